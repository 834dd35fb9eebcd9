// A microphone whose clock drifts, for tests on a private classic PulseAudio
// server: writes the FIFO of a `module-pipe-source` (s16le mono) at
// rate * (1 + ppm / 1e6) frames per real second, and optionally plays the
// same sounds into a sink (the speakers) at the nominal rate, so that both
// sources hear each sound at the same real moment.
//
//   mirevo-drifting-writer --fifo PATH [--ppm N] [--rate 48000]
//       [--speakers SINK] [--wait-for FILE] [--seconds S]
//       [--every 0.2] [--burst 0.002] [--hertz 3000] [--amplitude 0.5]
//
// A pipe source has no clock of its own: what is written is what it
// delivers, so the writer is the device's clock. It writes on absolute
// CLOCK_MONOTONIC deadlines every 5 ms, as many frames as are due by each
// (the fractional frame carried on, never rounded away). The sounds are
// bursts of a tone, one every `every` seconds of real time from 1.5 s after
// the start; each frame holds the sound of the real moment the drifting
// clock samples it at.
//
// It starts writing only once FILE exists (with --wait-for): a pipe source
// reads only while it is recorded, and audio written before would wait in
// the pipe and come late.
//
// The speakers' side is a playback stream of our own (200 ms of buffer,
// each underrun said on stderr), written at the nominal rate on the same deadlines, each sound a
// buffer ahead: they play at a constant time from the microphone's, close to
// the same moment, and the test measures what is left at the start. (Following the stream's latency
// instead moved the sounds by milliseconds whenever its answers wandered.)
//
// The speakers are written on a thread of their own, so that their stream
// never holds the microphone's writes back.
//
// It prints one line when it starts writing ("writing at <monotonic s>") and
// runs until SECONDS have passed or it is stopped (SIGTERM, SIGINT). Its
// pacing is DeviceClock's, which mirevo-drifting-reader shares.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BurstPlayback.hpp"
#include "DeviceClock.hpp"

namespace {

using mirevo::testing::DeviceClock;
using mirevo::testing::DeviceOptions;
using mirevo::testing::stopping;
using mirevo::testing::ToneBursts;

struct Options : DeviceOptions {
  std::string speakers;
  std::string waitFor;
};

// The sounds begin this long after the start, once the speakers play.
constexpr double kFirstBurstSeconds = 1.5;

std::optional<Options> parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--speakers") {
      options.speakers = value;
    } else if (name == "--wait-for") {
      options.waitFor = value;
    } else if (!options.take(name, value)) {
      return std::nullopt;
    }
  }
  if (!options.valid() || options.fifo.empty()) return std::nullopt;
  return options;
}

// The sound at `seconds` of real time after the start.
double soundAt(const Options& options, double seconds) {
  return options.bursts.at(seconds - kFirstBurstSeconds);
}

bool writeAll(int fd, const void* data, std::size_t bytes) {
  const auto* from = static_cast<const char*>(data);
  while (bytes > 0) {
    const ssize_t written = ::write(fd, from, bytes);
    if (written < 0) {
      if (errno == EINTR && !stopping.load()) continue;
      return false;
    }
    from += written;
    bytes -= static_cast<std::size_t>(written);
  }
  return true;
}

// The speakers' buffer: a constant time between writing a sound and its
// playing.
constexpr double kSpeakerBufferSeconds = 0.2;

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: mirevo-drifting-writer --fifo PATH [--ppm N] [--rate 48000] "
                 "[--speakers SINK] [--wait-for FILE] [--seconds S] [--every 0.2] "
                 "[--burst 0.002] [--hertz 3000] [--amplitude 0.5]\n");
    return 2;
  }
  mirevo::testing::stopOnSignals();

  const int fifo = ::open(options->fifo.c_str(), O_WRONLY);
  if (fifo < 0) {
    std::fprintf(stderr, "drifting-writer: cannot open %s: %s\n", options->fifo.c_str(),
                 std::strerror(errno));
    return 1;
  }
  while (!options->waitFor.empty() && ::access(options->waitFor.c_str(), F_OK) != 0) {
    if (stopping) return 0;
    ::usleep(5000);
  }

  const DeviceClock clock(options->rate, options->ppm);
  std::unique_ptr<mirevo::testing::BurstPlayback> speakers;
  if (!options->speakers.empty()) {
    speakers = mirevo::testing::BurstPlayback::open("mirevo-drifting-writer", options->speakers,
                                                    options->rate, kSpeakerBufferSeconds);
    if (!speakers) return 1;
  }
  std::printf("writing at %.6f\n", clock.startSeconds());
  std::fflush(stdout);

  // The speakers play on a thread of their own: a write into the playback
  // stream blocks while its buffer is full, and after the machine stalled
  // it would hold the microphone's writes back, as no device's clock is.
  std::thread player;
  if (speakers) {
    player = std::thread([&] {
      mirevo::testing::playOnClock(*speakers, clock, options->rate, kSpeakerBufferSeconds,
                                   [&](double real) { return soundAt(*options, real); });
    });
  }
  std::int64_t written = 0;
  std::vector<std::int16_t> samples;
  for (std::int64_t step = 1; clock.waitFor(step); ++step) {
    if (options->seconds > 0.0 && clock.secondsAt(step) > options->seconds) break;
    const auto due = clock.framesDueBy(step);
    samples.resize(static_cast<std::size_t>(due - written));
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const double real =
          static_cast<double>(written + static_cast<std::int64_t>(i)) / clock.rate();
      samples[i] = static_cast<std::int16_t>(std::lround(soundAt(*options, real) * 32767.0));
    }
    if (!writeAll(fifo, samples.data(), samples.size() * sizeof(std::int16_t))) break;
    written = due;
  }
  stopping = true;
  if (player.joinable()) player.join();
  speakers.reset();
  ::close(fifo);
  return 0;
}
