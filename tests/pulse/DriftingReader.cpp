// An output whose clock drifts, for tests on a private classic PulseAudio
// server: drains the FIFO of a `module-pipe-sink` at rate * (1 + ppm / 1e6)
// frames per real second, as a sound card plays them, and optionally plays
// tone bursts into sinks, at a fixed spacing of their samples.
//
//   mirevo-drifting-reader --fifo PATH [--ppm N] [--rate 48000]
//       [--frame-bytes 2] [--pipe-bytes 4096] [--seconds S]
//       [--play SINK]... [--every 0.6] [--apart 0.2] [--burst 0.002]
//       [--hertz 3000] [--amplitude 0.5]
//
// A classic server's pipe sink renders a block whenever its FIFO has room
// and not otherwise, so the reader of the FIFO is the device's clock. The
// pipe is shrunk to PIPE-BYTES (one page at least) so that the sink cannot
// render far ahead of what was read. The reader reads on DeviceClock's
// deadlines, every millisecond, what is due by each; what the sink did not have ready yet is
// read at the next steps, however late (a daemon stalled by a busy machine
// goes on where its device's clock has got to, as with a card's large
// buffer), and the most it fell behind is told at the end when it was more
// than two of the sink's blocks.
//
// Each sink of --play gets a playback stream of its own (mono float at the
// nominal rate, 600 ms of buffer), written as fast as it takes them: its
// bursts lie every EVERY seconds of its samples, one second into the
// stream, the n-th sink's APART * n seconds after the first's and half as
// loud as the one before. The streams fill their buffers together and so
// start together, so that the bursts of different sinks stay apart in a mix
// of them, and each sink's are told by their level. Each sink plays them at its
// own pace: a null sink at the host's, the pipe sink at the reader's.
//
// It prints one line when it starts reading ("reading at <monotonic s>") and
// runs until SECONDS have passed or it is stopped (SIGTERM, SIGINT).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <latch>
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
  Options() { bursts.every = 0.6; }
  int frameBytes = 2;
  int pipeBytes = 4096;
  std::vector<std::string> play;
  double apart = 0.2;
};

// What a classic pipe sink renders at a time (PIPE_BUF): 43 ms of s16 mono,
// 10.7 ms of float stereo.
constexpr long long kSinkBlockBytes = 4096;
// The reader's steps. A card's DMA moves on continuously; the sink renders a
// block whenever the pipe has room, so the moments it counts a block at
// fall on the reader's steps. At 5 ms steps the count's least late reports
// then moved a whole step at a time, every 5 ms / drift (17 s at 300 ppm),
// and no rate could be told between the steps; 1 ms steps make them five
// times finer and five times as often.
constexpr double kReadStepSeconds = 0.001;
// The players' buffer: more than a stall of a virtual machine held up by its
// host (200 ms seen), which underran a 200 ms buffer and played all that
// followed later.
constexpr double kPlayerBufferSeconds = 0.6;
// Where the first sink's first burst lies in its stream.
constexpr double kFirstBurstSeconds = 1.0;

std::optional<Options> parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--frame-bytes") {
      options.frameBytes = std::atoi(value);
    } else if (name == "--pipe-bytes") {
      options.pipeBytes = std::atoi(value);
    } else if (name == "--play") {
      options.play.emplace_back(value);
    } else if (name == "--apart") {
      options.apart = std::atof(value);
    } else if (!options.take(name, value)) {
      return std::nullopt;
    }
  }
  if (!options.valid() || options.fifo.empty() || options.frameBytes <= 0) return std::nullopt;
  return options;
}

// Plays the bursts into `sink` until the process ends, starting once every
// player has its stream (`ready`). Frame j of the stream holds the sound
// of j / rate seconds into it: the spacing is the samples', whatever pace
// the sink takes them at.
void play(const Options& options, const std::string& sink, const ToneBursts& bursts,
          double offsetSeconds, std::latch& ready) {
  const auto stream = mirevo::testing::BurstPlayback::open("mirevo-drifting-reader", sink,
                                                           options.rate, kPlayerBufferSeconds);
  ready.arrive_and_wait();
  if (!stream) return;
  std::vector<float> block(static_cast<std::size_t>(options.rate / 100.0));
  for (std::int64_t frame = 0; !stopping;) {
    for (std::size_t i = 0; i < block.size(); ++i, ++frame) {
      const double seconds = static_cast<double>(frame) / options.rate;
      block[i] = static_cast<float>(bursts.at(seconds - offsetSeconds));
    }
    if (!stream->write(block)) return;
  }
}

// Reads what is in the pipe, up to `bytes`; how much it read (none when
// the pipe is empty), or -1 when the pipe failed or closed.
long long readUpTo(int fd, std::vector<char>& buffer, long long bytes) {
  long long total = 0;
  while (total < bytes) {
    buffer.resize(static_cast<std::size_t>(bytes - total));
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got > 0) {
      total += got;
      continue;
    }
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) break;
    return -1;
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: mirevo-drifting-reader --fifo PATH [--ppm N] [--rate 48000] "
                 "[--frame-bytes 2] [--pipe-bytes 4096] [--seconds S] [--play SINK]... "
                 "[--every 0.6] [--apart 0.2] [--burst 0.002] [--hertz 3000] "
                 "[--amplitude 0.5]\n");
    return 2;
  }
  mirevo::testing::stopOnSignals();

  // The sink holds the FIFO open for writing, so this opens at once.
  const int fifo = ::open(options->fifo.c_str(), O_RDONLY | O_NONBLOCK);
  if (fifo < 0) {
    std::fprintf(stderr, "drifting-reader: cannot open %s: %s\n", options->fifo.c_str(),
                 std::strerror(errno));
    return 1;
  }
  // The pipe shrinks only once it holds less than its new size: an idle
  // sink writes nothing, a running one may have filled it already.
  std::vector<char> buffer;
  while (::fcntl(fifo, F_SETPIPE_SZ, options->pipeBytes) < 0) {
    if (errno != EBUSY || readUpTo(fifo, buffer, 1 << 20) < 0) {
      std::fprintf(stderr, "drifting-reader: cannot size the pipe to %d bytes: %s\n",
                   options->pipeBytes, std::strerror(errno));
      return 1;
    }
  }

  const DeviceClock clock(options->rate, options->ppm, kReadStepSeconds);
  std::printf("reading at %.6f\n", clock.startSeconds());
  std::fflush(stdout);

  std::latch ready(static_cast<std::ptrdiff_t>(options->play.size()));
  ToneBursts bursts = options->bursts;
  for (std::size_t i = 0; i < options->play.size(); ++i) {
    const double offset = kFirstBurstSeconds + options->apart * static_cast<double>(i);
    std::thread(play, std::cref(*options), options->play[i], bursts, offset, std::ref(ready))
        .detach();
    bursts.amplitude /= 2.0;
  }

  const long long frameBytes = options->frameBytes;
  long long readBytes = 0;
  // Until the sink first renders (nothing plays there yet) the device owes
  // nothing; from then on it owes every frame its clock is due: a sink that
  // stalls is read at once when it goes on, up to a page a read.
  bool rendered = false;
  long long mostBehind = 0;
  for (std::int64_t step = 1; clock.waitFor(step); ++step) {
    if (options->seconds > 0.0 && clock.secondsAt(step) > options->seconds) break;
    const long long due = clock.framesDueBy(step) * frameBytes;
    const long long got = readUpTo(fifo, buffer, due - readBytes);
    if (got < 0) break;
    readBytes += got;
    rendered = rendered || got > 0;
    if (!rendered) readBytes = due;
    mostBehind = std::max(mostBehind, due - readBytes);
  }
  ::close(fifo);
  // Two blocks of the sink are the most a steady sink falls behind.
  const double mostBehindMs = static_cast<double>(mostBehind / frameBytes) / options->rate * 1000.0;
  if (mostBehind > 2 * kSinkBlockBytes) {
    std::fprintf(stderr, "drifting-reader: the sink fell behind its clock by up to %.1f ms\n",
                 mostBehindMs);
  }
  // The players may be blocked in a write the sink will never take.
  ::_exit(0);
}
