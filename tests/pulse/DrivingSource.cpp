// A microphone whose clock drifts, for tests on a private PipeWire: a source
// node (s16le mono) that drives its own graph at rate * (1 + ppm / 1e6)
// frames per real second, and optionally plays the same sounds into a sink
// (the speakers) at the nominal rate, so that both sources hear each sound at
// the same real moment.
//
//   mirevo-driving-source --name NODE [--ppm N] [--rate 48000]
//       [--speakers SINK] [--seconds S]
//       [--every 0.2] [--burst 0.002] [--hertz 3000] [--amplitude 0.5]
//
// mirevo-drifting-writer's pipe source does not drift on PipeWire: the graph
// pulls it on the clock of whatever drives it, and the pulse server counts
// the graph's frames whatever the writer gives. So this node is the driver
// itself, as a sound card is: a timer on absolute CLOCK_MONOTONIC deadlines
// starts each cycle once the drifting clock has captured a whole quantum
// (the graph's, 1024 frames unless it says otherwise), fills in the clock
// the graph reads (when, where, how fast), and triggers the cycle. Everything
// that records the node follows its count.
//
// One cycle runs at a time: the next is armed when the graph says the last is
// done, and one whose deadline has passed starts at once. A late wake-up
// (tens of milliseconds, on a busy or virtual machine) delays frames and never
// drops them, as a card's ring keeps them; triggered while the last cycle
// still ran, a cycle took no frames and its quantum was lost.
//
// The sounds are DeviceClock's bursts, one every `every` seconds of real time
// from 1.5 s after the clock starts; each frame holds the sound of the real
// moment the drifting clock samples it at. The speakers' side is the
// writer's: a playback stream of our own with 200 ms of buffer, written on
// 5 ms deadlines at the nominal rate, each sound a buffer ahead.
//
// On stderr it says each cycle that started a quantum or more late and each
// that took no frames (with its time on CLOCK_MONOTONIC), each underrun of
// the speakers' player, and a count of them all at the end.
//
// The clock starts when the graph first starts the node (someone records
// it); it prints one line then ("writing at <monotonic s>") and runs until
// SECONDS have passed from there or it is stopped (SIGTERM, SIGINT). A pause
// in between loses the frames the clock captured meanwhile, as a device
// would: frame j is always the sound at j / rate seconds.
//
// Threads: the main loop's (the timer, the stream's events and its process
// callback) and, with --speakers, one that plays into the sink.
#include <pipewire/pipewire.h>
#include <spa/node/io.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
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
using mirevo::testing::monotonicSeconds;
using mirevo::testing::stopping;

constexpr const char* kTool = "mirevo-driving-source";

struct Options : DeviceOptions {
  std::string name;
  std::string speakers;
};

// The sounds begin this long after the start, once the speakers play.
constexpr double kFirstBurstSeconds = 1.5;
// The speakers' buffer, as mirevo-drifting-writer's.
constexpr double kSpeakerBufferSeconds = 0.2;
// The quantum when the graph has not set one.
constexpr std::uint64_t kDefaultQuantum = 1024;

std::optional<Options> parse(int argc, char** argv) {
  Options options;
  // A node has no FIFO.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--name") {
      options.name = value;
    } else if (name == "--speakers") {
      options.speakers = value;
    } else if (name == "--fifo" || !options.take(name, value)) {
      return std::nullopt;
    }
  }
  if (!options.valid() || options.name.empty()) return std::nullopt;
  return options;
}

// The sound at `seconds` of real time after the start.
double soundAt(const Options& options, double seconds) {
  return options.bursts.at(seconds - kFirstBurstSeconds);
}

std::uint64_t nanoseconds(double seconds) {
  return static_cast<std::uint64_t>(std::llround(seconds * 1e9));
}

timespec timespecAt(double seconds) {
  timespec at{};
  at.tv_sec = static_cast<time_t>(std::floor(seconds));
  at.tv_nsec = static_cast<long>((seconds - std::floor(seconds)) * 1e9);
  return at;
}

class DrivingSource {
 public:
  DrivingSource(const Options& options, mirevo::testing::BurstPlayback* speakers)
      : options_(options), speakers_(speakers) {}

  ~DrivingSource() {
    stopping = true;
    if (speakerThread_.joinable()) speakerThread_.join();
    if (stream_ != nullptr) pw_stream_destroy(stream_);
    if (loop_ != nullptr) pw_main_loop_destroy(loop_);
  }

  bool run() {
    loop_ = pw_main_loop_new(nullptr);
    if (loop_ == nullptr) return false;
    pw_loop* loop = pw_main_loop_get_loop(loop_);
    cycleTimer_ = pw_loop_add_timer(loop, &DrivingSource::onCycle, this);
    // The signals only set `stopping` (they interrupt no poll of the loop's
    // own): a look every 50 ms notices, and the end of --seconds too.
    watchTimer_ = pw_loop_add_timer(loop, &DrivingSource::onWatch, this);
    timespec first{0, 50'000'000};
    timespec every{0, 50'000'000};
    pw_loop_update_timer(loop, watchTimer_, &first, &every, false);

    pw_properties* properties = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_CLASS,
        "Audio/Source", PW_KEY_NODE_NAME, options_.name.c_str(), PW_KEY_NODE_DESCRIPTION,
        options_.name.c_str(), PW_KEY_PRIORITY_DRIVER, "2000", nullptr);
    pw_properties_setf(properties, PW_KEY_NODE_LATENCY, "%u/%u",
                       static_cast<unsigned>(kDefaultQuantum),
                       static_cast<unsigned>(options_.rate));
    pw_properties_setf(properties, PW_KEY_NODE_RATE, "1/%u", static_cast<unsigned>(options_.rate));
    static const pw_stream_events events = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      e.state_changed = &DrivingSource::onStateChanged;
      e.io_changed = &DrivingSource::onIoChanged;
      e.process = &DrivingSource::onProcess;
      e.trigger_done = &DrivingSource::onTriggerDone;
      return e;
    }();
    stream_ = pw_stream_new_simple(loop, options_.name.c_str(), properties, &events, this);
    if (stream_ == nullptr) return false;

    std::uint8_t buffer[1024];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, buffer, sizeof(buffer));
    spa_audio_info_raw raw{};
    raw.format = SPA_AUDIO_FORMAT_S16;
    raw.rate = static_cast<std::uint32_t>(options_.rate);
    raw.channels = 1;
    raw.position[0] = SPA_AUDIO_CHANNEL_MONO;
    const spa_pod* params[] = {
        spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &raw),
    };
    // No AUTOCONNECT: a source waits for someone to record it.
    const auto flags =
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS);
    if (pw_stream_connect(stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) < 0) {
      return false;
    }
    pw_main_loop_run(loop_);
    // What a run's numbers need to be read with.
    std::fprintf(stderr,
                 "%s: %llu cycles, %llu started a quantum or more late, %llu took no frames, "
                 "%llu fell due while another node drove\n",
                 kTool, static_cast<unsigned long long>(cycles_),
                 static_cast<unsigned long long>(lateCycles_),
                 static_cast<unsigned long long>(emptyCycles_),
                 static_cast<unsigned long long>(notDriving_));
    return !failed_;
  }

 private:
  static void onStateChanged(void* data, pw_stream_state, pw_stream_state state,
                             const char* error) {
    auto& self = *static_cast<DrivingSource*>(data);
    if (state == PW_STREAM_STATE_ERROR) {
      std::fprintf(stderr, "%s: stream failed: %s\n", kTool, error != nullptr ? error : "?");
      self.failed_ = true;
      pw_main_loop_quit(self.loop_);
    } else if (state == PW_STREAM_STATE_STREAMING) {
      self.start();
    } else {
      // Paused or gone: the device stops being read until the graph starts it
      // again.
      self.running_ = false;
      self.triggered_ = false;
      self.wanted_ = false;
      pw_loop_update_timer(pw_main_loop_get_loop(self.loop_), self.cycleTimer_, nullptr, nullptr,
                           false);
    }
  }

  static void onIoChanged(void* data, std::uint32_t id, void* area, std::uint32_t size) {
    auto& self = *static_cast<DrivingSource*>(data);
    if (id == SPA_IO_Clock) {
      self.clockIo_ = size >= sizeof(spa_io_clock) ? static_cast<spa_io_clock*>(area) : nullptr;
    } else if (id == SPA_IO_Position) {
      self.position_ =
          size >= sizeof(spa_io_position) ? static_cast<spa_io_position*>(area) : nullptr;
    }
  }

  void start() {
    if (!clock_) {
      clock_.emplace(options_.rate, options_.ppm);
      if (speakers_ != nullptr) {
        // As mirevo-drifting-writer plays them, on a thread of its own since
        // a write blocks while the stream's buffer is full.
        speakerThread_ = std::thread([this] {
          mirevo::testing::playOnClock(*speakers_, *clock_, options_.rate, kSpeakerBufferSeconds,
                                       [this](double real) { return soundAt(options_, real); });
        });
      }
      std::printf("writing at %.6f\n", clock_->startSeconds());
      std::fflush(stdout);
    } else {
      // After a pause the frames captured meanwhile are lost, so that frame j
      // stays the sound at j / rate.
      const double elapsed = monotonicSeconds() - clock_->startSeconds();
      cycleStart_ =
          std::max(cycleStart_, static_cast<std::uint64_t>(std::floor(elapsed * clock_->rate())));
    }
    running_ = true;
    armCycle();
  }

  std::uint64_t quantum() const {
    if (position_ != nullptr && position_->clock.duration > 0) return position_->clock.duration;
    return kDefaultQuantum;
  }

  // The real moment the drifting clock has captured `frames`.
  double secondsAtFrame(std::uint64_t frames) const {
    return clock_->startSeconds() + static_cast<double>(frames) / clock_->rate();
  }

  // The next cycle is due once a whole quantum past its start is captured.
  void armCycle() {
    cycleFrames_ = quantum();
    timespec at = timespecAt(secondsAtFrame(cycleStart_ + cycleFrames_));
    pw_loop_update_timer(pw_main_loop_get_loop(loop_), cycleTimer_, &at, nullptr, true);
  }

  // Starts the cycle whose frames the clock has now captured. One cycle at a
  // time: a trigger while the last cycle still runs is no cycle of its own
  // (its frames would be lost), so the next is armed once this one is done.
  static void onCycle(void* data, std::uint64_t) {
    auto& self = *static_cast<DrivingSource*>(data);
    if (!self.running_ || self.triggered_) return;
    if (self.stream_ == nullptr || !pw_stream_is_driving(self.stream_)) {
      // Another node drives the graph for now: the frames go unread.
      ++self.notDriving_;
      self.cycleStart_ += self.cycleFrames_;
      self.armCycle();
      return;
    }
    const double now = monotonicSeconds();
    const double late = now - self.secondsAtFrame(self.cycleStart_ + self.cycleFrames_);
    if (late * self.options_.rate > static_cast<double>(self.cycleFrames_)) {
      // The machine held the tool up: whatever runs on the graph's timers
      // (a null sink) may have lost that time meanwhile.
      ++self.lateCycles_;
      std::fprintf(stderr, "%s: a cycle started %.1f ms late at %.3f s (monotonic)\n", kTool,
                   late * 1000.0, now);
    }
    ++self.cycles_;
    self.publishClock();
    self.triggered_ = true;
    self.wanted_ = true;
    pw_stream_trigger_process(self.stream_);
  }

  // The cycle ran through the graph. Its frames were taken, or (no buffer to
  // fill) they wait for the next cycle, which is due at once: a card's ring
  // holds what the driver has not read yet.
  static void onTriggerDone(void* data) {
    auto& self = *static_cast<DrivingSource*>(data);
    self.triggered_ = false;
    if (self.wanted_) {
      ++self.emptyCycles_;
      std::fprintf(stderr, "%s: a cycle took no frames at %.3f s (monotonic)\n", kTool,
                   monotonicSeconds());
      self.wanted_ = false;
    }
    if (self.running_) self.armCycle();
  }

  // The clock a driver owns, as a sound card's fills it in: when the cycle's
  // frames were all captured, where they begin, how many, and how fast the
  // clock runs against CLOCK_MONOTONIC.
  void publishClock() {
    spa_io_clock* clock = clockIo_;
    if (clock == nullptr && position_ != nullptr) clock = &position_->clock;
    if (clock == nullptr) return;
    const auto end = cycleStart_ + cycleFrames_;
    clock->nsec = nanoseconds(secondsAtFrame(end));
    clock->rate = SPA_FRACTION(1, static_cast<std::uint32_t>(options_.rate));
    clock->position = cycleStart_;
    clock->duration = cycleFrames_;
    clock->delay = 0;
    clock->rate_diff = 1.0 + options_.ppm * 1e-6;
    clock->next_nsec = nanoseconds(secondsAtFrame(end + cycleFrames_));
  }

  // Fills the cycle's frames: frame j holds the sound at j / rate seconds.
  static void onProcess(void* data) {
    auto& self = *static_cast<DrivingSource*>(data);
    // The stream asks again whenever a buffer comes free; only a cycle we
    // started takes frames.
    if (!self.wanted_) return;
    pw_buffer* buffer = pw_stream_dequeue_buffer(self.stream_);
    if (buffer == nullptr) return;
    spa_data& plane = buffer->buffer->datas[0];
    if (plane.data == nullptr || !self.clock_) {
      pw_stream_queue_buffer(self.stream_, buffer);
      return;
    }
    const std::uint64_t fits = plane.maxsize / sizeof(std::int16_t);
    const std::uint64_t frames = std::min<std::uint64_t>(self.cycleFrames_, fits);
    auto* samples = static_cast<std::int16_t*>(plane.data);
    for (std::uint64_t i = 0; i < frames; ++i) {
      const double real = static_cast<double>(self.cycleStart_ + i) / self.clock_->rate();
      samples[i] = static_cast<std::int16_t>(std::lround(soundAt(self.options_, real) * 32767.0));
    }
    plane.chunk->offset = 0;
    plane.chunk->stride = sizeof(std::int16_t);
    plane.chunk->size = static_cast<std::uint32_t>(frames * sizeof(std::int16_t));
    pw_stream_queue_buffer(self.stream_, buffer);
    self.wanted_ = false;
    self.cycleStart_ += frames;
  }

  static void onWatch(void* data, std::uint64_t) {
    auto& self = *static_cast<DrivingSource*>(data);
    const bool over = self.clock_ && self.options_.seconds > 0.0 &&
                      monotonicSeconds() - self.clock_->startSeconds() > self.options_.seconds;
    if (stopping || over) pw_main_loop_quit(self.loop_);
  }

  const Options& options_;
  mirevo::testing::BurstPlayback* speakers_;
  pw_main_loop* loop_ = nullptr;
  pw_stream* stream_ = nullptr;
  spa_source* cycleTimer_ = nullptr;
  spa_source* watchTimer_ = nullptr;
  spa_io_clock* clockIo_ = nullptr;
  spa_io_position* position_ = nullptr;
  std::optional<DeviceClock> clock_;
  std::thread speakerThread_;
  bool running_ = false;
  bool failed_ = false;
  std::uint64_t cycleStart_ = 0;
  std::uint64_t cycleFrames_ = kDefaultQuantum;
  bool triggered_ = false;  // a cycle runs
  bool wanted_ = false;     // and has not taken its frames yet
  std::uint64_t cycles_ = 0;
  std::uint64_t lateCycles_ = 0;
  std::uint64_t emptyCycles_ = 0;
  std::uint64_t notDriving_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: %s --name NODE [--ppm N] [--rate 48000] [--speakers SINK] "
                 "[--seconds S] [--every 0.2] [--burst 0.002] [--hertz 3000] "
                 "[--amplitude 0.5]\n",
                 kTool);
    return 2;
  }
  mirevo::testing::stopOnSignals();
  std::unique_ptr<mirevo::testing::BurstPlayback> speakers;
  if (!options->speakers.empty()) {
    speakers = mirevo::testing::BurstPlayback::open(kTool, options->speakers, options->rate,
                                                    kSpeakerBufferSeconds);
    if (!speakers) return 1;
  }
  pw_init(&argc, &argv);
  bool ok = false;
  {
    DrivingSource source(*options, speakers.get());
    ok = source.run();
  }
  speakers.reset();
  pw_deinit();
  return ok ? 0 : 1;
}
