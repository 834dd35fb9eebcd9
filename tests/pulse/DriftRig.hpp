// What the drift tests share: the tool that stands in for a drifting device
// (mirevo-drifting-writer or mirevo-drifting-reader) run for as long as an
// object lives, offsets of bursts summed up over time and held to their
// bound, and the names of their ppm cases.
//
// Threads: the test's thread.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace mirevo::testing {

// A tool run with `arguments` until the object goes (SIGTERM, then waited
// for); its stderr goes to `errors` when given, else to the test's.
class PacedTool {
 public:
  PacedTool(const char* path, const std::vector<std::string>& arguments,
            const std::string& errors = "") {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    int out[2] = {-1, -1};
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      if (!errors.empty()) {
        const int file = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (file >= 0) ::dup2(file, STDERR_FILENO);
      }
      ::close(out[0]);
      ::close(out[1]);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    output_ = ::fdopen(out[0], "r");
  }
  ~PacedTool() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (output_ != nullptr) ::fclose(output_);
  }
  PacedTool(const PacedTool&) = delete;
  PacedTool& operator=(const PacedTool&) = delete;

  bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  // When its clock started, on CLOCK_MONOTONIC: it says so once it did
  // ("writing at S", "reading at S").
  std::optional<double> startedSeconds() {
    double seconds = 0.0;
    if (output_ == nullptr || std::fscanf(output_, "%*s at %lf", &seconds) != 1) {
      return std::nullopt;
    }
    return seconds;
  }

 private:
  pid_t pid_ = -1;
  FILE* output_ = nullptr;
};

struct Offset {
  double atMs;  // where the burst lies
  double ms;    // how far from where it belongs
};

inline double medianOf(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// Offsets over time: the mean of every ten seconds, how fast they move (a
// least-squares line) and the largest.
struct Trend {
  std::string tenSecondMeans;
  double msPerSecond = 0.0;
  double worstMs = 0.0;
};

inline Trend trendOf(const std::vector<Offset>& offsets) {
  Trend trend;
  if (offsets.empty()) return trend;
  std::ostringstream means;
  means << std::fixed << std::setprecision(2);
  const double firstMs = offsets.front().atMs;
  double sumT = 0.0, sumO = 0.0, sumTT = 0.0, sumTO = 0.0;
  double windowSum = 0.0;
  int windowCount = 0;
  int window = 0;
  for (const auto& offset : offsets) {
    const double t = (offset.atMs - firstMs) / 1000.0;
    sumT += t;
    sumO += offset.ms;
    sumTT += t * t;
    sumTO += t * offset.ms;
    trend.worstMs = std::max(trend.worstMs, std::fabs(offset.ms));
    if (static_cast<int>(t / 10.0) != window) {
      if (windowCount > 0) means << " " << window * 10 << "s:" << windowSum / windowCount;
      window = static_cast<int>(t / 10.0);
      windowSum = 0.0;
      windowCount = 0;
    }
    windowSum += offset.ms;
    ++windowCount;
  }
  if (windowCount > 0) means << " " << window * 10 << "s:" << windowSum / windowCount;
  trend.tenSecondMeans = means.str();
  const auto n = static_cast<double>(offsets.size());
  const double spread = n * sumTT - sumT * sumT;
  trend.msPerSecond = spread > 0.0 ? (n * sumTO - sumT * sumO) / spread : 0.0;
  return trend;
}

// The largest of the offsets from `seconds` after the first on.
inline double worstFrom(const std::vector<Offset>& offsets, double seconds) {
  double worst = 0.0;
  for (const auto& offset : offsets) {
    if (offset.atMs - offsets.front().atMs >= seconds * 1000.0) {
      worst = std::max(worst, std::fabs(offset.ms));
    }
  }
  return worst;
}

// A device's bursts are held to their real moments within kAlignedMs once
// its rate is known and what it drifted meanwhile is taken back (from
// `settledSeconds` in); before, by kAlignedMs plus what `ppm` drifts in
// `measuredSeconds`. `offsets` are from the bursts' place at the start.
constexpr double kAlignedMs = 2.0;
struct DriftBound {
  double settledSeconds;
  double measuredSeconds;
};

// The offsets beyond that bound.
inline std::vector<Offset> beyondBound(const std::vector<Offset>& offsets, double ppm,
                                       DriftBound bound) {
  std::vector<Offset> beyond;
  for (const auto& offset : offsets) {
    const double in = (offset.atMs - offsets.front().atMs) / 1000.0;
    const double allowed = in < bound.settledSeconds
                               ? kAlignedMs + std::fabs(ppm) * 1e-6 * bound.measuredSeconds * 1000.0
                               : kAlignedMs;
    if (std::fabs(offset.ms) > allowed + 1e-6) beyond.push_back(offset);
  }
  return beyond;
}

// `some` of the offsets as "at S s: MS ms", S from the first burst, for a
// message.
inline std::string describe(const std::vector<Offset>& some, double firstMs) {
  std::ostringstream text;
  text.precision(3);
  for (const auto& offset : some) {
    text << " at " << (offset.atMs - firstMs) / 1000.0 << " s: " << offset.ms << " ms;";
  }
  return text.str();
}

// Where the rig itself moved the speakers' sounds, as the tool said on
// stderr, in seconds on CLOCK_MONOTONIC: each underrun of its player ("ran
// dry at S s"), after which every sound plays that much later, and each
// cycle of a driving source that started a quantum or more late ("late at
// S s"): the machine was held up, and PipeWire's null sink, on the graph's
// timers, lost that time.
inline std::vector<double> speakerMovesOf(const std::string& toolErrors) {
  std::vector<double> moves;
  std::istringstream lines(toolErrors);
  std::string line;
  while (std::getline(lines, line)) {
    const auto at = line.rfind(" at ");
    const bool moved =
        line.find(" ran dry ") != std::string::npos || line.find(" late ") != std::string::npos;
    if (moved && at != std::string::npos) moves.push_back(std::atof(line.c_str() + at + 4));
  }
  return moves;
}

// `offsets` measured afresh after each of `movesMs` (where the rig moved the
// sounds, on the offsets' time): those within half a second of a move are
// left out (when the server noticed it is known to a few cycles), and
// those after it are taken from their median over the second after that.
inline std::vector<Offset> acrossMoves(const std::vector<Offset>& offsets,
                                       std::vector<double> movesMs) {
  constexpr double kMarginMs = 500.0;
  std::sort(movesMs.begin(), movesMs.end());
  std::vector<double> cuts{-1e300};
  cuts.insert(cuts.end(), movesMs.begin(), movesMs.end());
  cuts.push_back(1e300);
  std::vector<Offset> result;
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
    std::vector<Offset> piece;
    for (const auto& offset : offsets) {
      if (offset.atMs > cuts[i] + kMarginMs && offset.atMs < cuts[i + 1] - kMarginMs) {
        piece.push_back(offset);
      }
    }
    if (piece.empty()) continue;
    std::vector<double> after;
    for (const auto& offset : piece) {
      if (offset.atMs < piece.front().atMs + 1000.0) after.push_back(offset.ms);
    }
    const double base = i == 0 ? 0.0 : medianOf(after);
    for (auto offset : piece) {
      offset.ms -= base;
      result.push_back(offset);
    }
  }
  return result;
}

// The name of a ppm case: Plus300, Minus100.
inline std::string ppmCaseName(double ppm) {
  const auto whole = static_cast<int>(ppm);
  return whole < 0 ? "Minus" + std::to_string(-whole) : "Plus" + std::to_string(whole);
}

}  // namespace mirevo::testing
