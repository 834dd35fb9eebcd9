/*
 * Turns a timing trace into a TimingTrace and back again, and finds onsets in samples as they are
 * read. The reader takes the text line by line: it drops `#` comments and blank lines, requires
 * the header before anything else, and turns each later line into either a setting of the trace or
 * one Event. The write functions produce lines the reader accepts. OnsetFinder keeps its count of
 * quiet frames between calls, so a quiet stretch that starts in one read can lead to an onset in
 * the next.
 */
#include "TimingTrace.hpp"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <istream>
#include <ostream>
#include <sstream>
#include <stdexcept>

namespace mirevo::testing {
namespace {

[[noreturn]] void unreadable(int number, const std::string& line) {
  throw std::runtime_error("trace line " + std::to_string(number) + ": " + line);
}

// Six decimals keep microseconds, so a time that is written and read back loses only what lies
// below a microsecond.
std::string seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", value);
  return text;
}

}  // namespace

TimingTrace readTimingTrace(std::istream& in) {
  TimingTrace trace;
  std::string line;
  int number = 0;
  bool headed = false;
  while (std::getline(in, line)) {
    ++number;
    if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream fields(line);
    std::string word;
    if (!(fields >> word)) continue;
    // The first line that is not blank must be `mirevo-timing-trace 1`; any other word or version
    // throws.
    if (!headed) {
      int version = 0;
      if (word != "mirevo-timing-trace" || !(fields >> version) || version != 1) {
        unreadable(number, line);
      }
      headed = true;
      continue;
    }
    TimingTrace::Event event;
    bool read = false;
    // `server` and `rate` set fields of the trace and add no event; if their value does not parse,
    // the line falls through and throws.
    if (word == "server") {
      read = static_cast<bool>(fields >> trace.server);
      if (read) continue;
    } else if (word == "rate") {
      read = static_cast<bool>(fields >> trace.rate);
      if (read) continue;
    } else if (word == "stream") {
      event.kind = TimingTrace::Event::Kind::stream;
      read = static_cast<bool>(fields >> event.stream >> event.seconds >> event.source);
    } else if (word == "deliver") {
      event.kind = TimingTrace::Event::Kind::deliver;
      read = static_cast<bool>(fields >> event.stream);
    } else if (word == "read") {
      event.kind = TimingTrace::Event::Kind::read;
      read =
          static_cast<bool>(fields >> event.stream >> event.seconds >> event.first >> event.frames);
      // Optional onset frames are read until extraction stops, usually at the end of the line.
      for (std::int64_t onset = 0; read && fields >> onset;) event.onsets.push_back(onset);
    } else if (word == "report") {
      event.kind = TimingTrace::Event::Kind::report;
      read = static_cast<bool>(fields >> event.stream >> event.seconds >> event.first >>
                               event.latencySeconds);
    } else if (word == "end") {
      event.kind = TimingTrace::Event::Kind::end;
      read = static_cast<bool>(fields >> event.stream);
    }
    // An unknown word leaves `read` false, so it throws just as a malformed line does.
    if (!read) unreadable(number, line);
    trace.events.push_back(std::move(event));
  }
  // Input that is empty or holds only comments has no header and throws.
  if (!headed) throw std::runtime_error("not a timing trace");
  return trace;
}

TimingTrace loadTimingTrace(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("no trace " + path);
  return readTimingTrace(in);
}

void OnsetFinder::find(const std::vector<float>& samples, std::int64_t firstFrame, int rate,
                       std::vector<std::int64_t>& onsets) {
  // At 48000 frames a second, 0.050 s comes to 2400 frames of quiet.
  const auto quiet = static_cast<std::int64_t>(kQuietSeconds * rate);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (std::fabs(samples[i]) < kLoud) {
      ++quietFrames_;
      continue;
    }
    // The counter starts at zero, so a loud sample at the very start of a stream is not an onset.
    // Every loud sample resets the counter, so only the first loud sample after enough quiet is
    // recorded.
    if (quietFrames_ >= quiet) onsets.push_back(firstFrame + static_cast<std::int64_t>(i));
    quietFrames_ = 0;
  }
}

void writeTraceHeader(std::ostream& out, const std::string& server, int rate) {
  out << "mirevo-timing-trace 1\nserver " << server << "\nrate " << rate << "\n";
}

void writeTraceRead(std::ostream& out, int stream, const platform::pulse::ReadPlacer::Read& read,
                    const std::vector<std::int64_t>& onsets) {
  // The frame count written is the number of samples, which matches a one-channel stream.
  out << "read " << stream << " " << seconds(read.arrivalSeconds) << " " << read.firstFrame << " "
      << read.samples.size();
  for (const std::int64_t onset : onsets) out << " " << onset;
  out << "\n";
}

void writeTraceReport(std::ostream& out, int stream,
                      const platform::pulse::ReadPlacer::Report& report) {
  out << "report " << stream << " " << seconds(report.momentSeconds) << " " << report.writeIndex
      << " " << seconds(report.latencySeconds) << "\n";
}

}  // namespace mirevo::testing
