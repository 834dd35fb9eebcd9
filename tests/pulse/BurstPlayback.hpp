// The playback stream the drifting tools play their bursts into (mono float
// at `rate`, with `bufferSeconds` of buffer), and the speakers' side of the
// tools that are a microphone: the same sounds played at their real
// moments. Give it a few hundred milliseconds: a shorter buffer underruns
// now and then on a busy machine, and each underrun delays all that follows.
//
// Each underrun is said on stderr, with when it began and how long the
// server played silence: a jump in the recorded speakers can then be told
// from a fault of the recorder.
//
// Threads: `write` on the thread that plays; libpulse's own loop thread runs
// the stream's callbacks, which only note what happened and wake `write`.
#pragma once

#include <pulse/error.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "DeviceClock.hpp"

namespace mirevo::testing {

class BurstPlayback {
 public:
  // The stream, or nullptr (with the reason on stderr) when the server
  // refuses it.
  static std::unique_ptr<BurstPlayback> open(const char* tool, const std::string& sink, double rate,
                                             double bufferSeconds) {
    std::unique_ptr<BurstPlayback> playback(new BurstPlayback(tool));
    if (!playback->connect(sink, rate, bufferSeconds)) {
      std::fprintf(stderr, "%s: no playback on %s: %s\n", tool, sink.c_str(),
                   pa_strerror(playback->error()));
      return nullptr;
    }
    return playback;
  }

  ~BurstPlayback() {
    if (loop_ == nullptr) return;
    pa_threaded_mainloop_stop(loop_);
    if (stream_ != nullptr) {
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
    if (context_ != nullptr) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    pa_threaded_mainloop_free(loop_);
  }
  BurstPlayback(const BurstPlayback&) = delete;
  BurstPlayback& operator=(const BurstPlayback&) = delete;

  // Writes every sample, waiting while the buffer is full; false (with the
  // reason on stderr) when the stream failed.
  bool write(const std::vector<float>& samples) {
    pa_threaded_mainloop_lock(loop_);
    sayUnderruns();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(samples.data());
    std::size_t left = samples.size() * sizeof(float);
    bool ok = true;
    while (left > 0 && (ok = streamGood())) {
      const std::size_t writable = pa_stream_writable_size(stream_);
      if (writable == 0 || writable == static_cast<std::size_t>(-1)) {
        pa_threaded_mainloop_wait(loop_);
        continue;
      }
      const std::size_t now = std::min(left, writable);
      if (pa_stream_write(stream_, bytes, now, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
        ok = false;
        break;
      }
      bytes += now;
      left -= now;
    }
    if (!ok) std::fprintf(stderr, "%s: playback failed: %s\n", tool_, pa_strerror(error()));
    pa_threaded_mainloop_unlock(loop_);
    return ok;
  }

 private:
  explicit BurstPlayback(const char* tool) : tool_(tool) {}

  bool connect(const std::string& sink, double rate, double bufferSeconds) {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) return false;
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), tool_);
    if (context_ == nullptr) return false;
    pa_context_set_state_callback(context_, &BurstPlayback::onChange, this);
    pa_threaded_mainloop_lock(loop_);
    const bool ok = pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) >= 0 &&
                    pa_threaded_mainloop_start(loop_) >= 0 &&
                    waitUntilReady(sink, rate, bufferSeconds);
    pa_threaded_mainloop_unlock(loop_);
    return ok;
  }

  // With the loop locked.
  bool waitUntilReady(const std::string& sink, double rate, double bufferSeconds) {
    while (pa_context_get_state(context_) != PA_CONTEXT_READY) {
      if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) return false;
      pa_threaded_mainloop_wait(loop_);
    }
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32LE;
    spec.rate = static_cast<std::uint32_t>(rate);
    spec.channels = 1;
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(
        pa_usec_to_bytes(static_cast<pa_usec_t>(bufferSeconds * 1e6), &spec));
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    attributes.fragsize = static_cast<std::uint32_t>(-1);
    stream_ = pa_stream_new(context_, "bursts", &spec, nullptr);
    if (stream_ == nullptr) return false;
    pa_stream_set_state_callback(stream_, &BurstPlayback::onChange, this);
    pa_stream_set_write_callback(stream_, &BurstPlayback::onWritable, this);
    pa_stream_set_underflow_callback(stream_, &BurstPlayback::onUnderflow, this);
    pa_stream_set_started_callback(stream_, &BurstPlayback::onStarted, this);
    // The whole buffer is the stream's own (no PA_STREAM_ADJUST_LATENCY,
    // which would leave it about 100 ms on PipeWire, 130 ms on a classic
    // server): it plays once that much is written, and a hiccup of the
    // player shorter than that never runs it dry.
    if (pa_stream_connect_playback(stream_, sink.c_str(), &attributes, PA_STREAM_NOFLAGS, nullptr,
                                   nullptr) < 0) {
      return false;
    }
    while (pa_stream_get_state(stream_) != PA_STREAM_READY) {
      if (!streamGood()) return false;
      pa_threaded_mainloop_wait(loop_);
    }
    return true;
  }

  bool streamGood() const { return PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)); }
  int error() const { return context_ != nullptr ? pa_context_errno(context_) : PA_ERR_UNKNOWN; }

  // Each underrun that ended since the last call, once; with the loop locked.
  void sayUnderruns() {
    if (underrunEnded_ <= underrunBegan_) return;
    std::fprintf(stderr, "%s: the speakers ran dry at %.3f s (monotonic) for %.1f ms\n", tool_,
                 underrunBegan_, (underrunEnded_ - underrunBegan_) * 1000.0);
    underrunBegan_ = underrunEnded_ = 0.0;
  }

  // The callbacks, on libpulse's loop thread.
  static void onChange(pa_context*, void* self) { static_cast<BurstPlayback*>(self)->wake(); }
  static void onChange(pa_stream*, void* self) { static_cast<BurstPlayback*>(self)->wake(); }
  static void onWritable(pa_stream*, std::size_t, void* self) {
    static_cast<BurstPlayback*>(self)->wake();
  }
  static void onUnderflow(pa_stream*, void* data) {
    auto& self = *static_cast<BurstPlayback*>(data);
    if (self.underrunBegan_ == 0.0) self.underrunBegan_ = monotonicSeconds();
  }
  // Playing again: after an underrun, its silence ends here.
  static void onStarted(pa_stream*, void* data) {
    auto& self = *static_cast<BurstPlayback*>(data);
    if (self.underrunBegan_ != 0.0) self.underrunEnded_ = monotonicSeconds();
  }
  void wake() { pa_threaded_mainloop_signal(loop_, 0); }

  const char* tool_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  // When the server last ran out of frames and when it played again, on
  // CLOCK_MONOTONIC; 0 for none. Under the loop's lock.
  double underrunBegan_ = 0.0;
  double underrunEnded_ = 0.0;
};

// Plays into `stream` at the nominal `rate`, on `clock`'s steps, until a stop
// is asked for or the stream fails: each step writes the frames due by it, so
// that they play a constant time after they are written (about the stream's
// `bufferSeconds`: the server takes them on the host clock, as they are
// given). Its frame j holds `soundAt(j / rate + bufferSeconds)`, the sound of
// the real moment it plays at, as far as the buffer tells.
template <typename SoundAt>
void playOnClock(BurstPlayback& stream, const DeviceClock& clock, double rate, double bufferSeconds,
                 const SoundAt& soundAt) {
  std::int64_t written = 0;
  std::vector<float> samples;
  for (std::int64_t step = 1; clock.waitFor(step); ++step) {
    const auto due = clock.framesDueBy(step, rate);
    samples.resize(static_cast<std::size_t>(due - written));
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const double real =
          static_cast<double>(written + static_cast<std::int64_t>(i)) / rate + bufferSeconds;
      samples[i] = static_cast<float>(soundAt(real));
    }
    if (!stream.write(samples)) return;
    written = due;
  }
}

}  // namespace mirevo::testing
