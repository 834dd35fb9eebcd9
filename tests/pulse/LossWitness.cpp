/*
 * Records each named source through its own PulseAudio stream on a threaded main loop, and from
 * the server's timing reports finds when frames went missing. The constructor connects and opens
 * the streams under the loop's lock. Each read triggers a timing request, and each answer goes to
 * judge, which feeds the source's CaptureOrigin and records a Loss between the last in-step moment
 * and the moment doubt began. seen, mayHaveMoved and summary copy those losses out under the lock.
 */
#include "LossWitness.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "MonotonicTime.hpp"

namespace mirevo::testing {

LossWitness::LossWitness(const std::vector<std::string>& sources) {
  // Any early return below leaves started_ unset, so seen reports nothing and never locks a loop
  // that failed to start.
  loop_ = pa_threaded_mainloop_new();
  if (loop_ == nullptr) return;
  context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "mirevo loss witness");
  if (context_ == nullptr) return;
  pa_context_set_state_callback(context_, &LossWitness::stateChanged, loop_);
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return;
  if (pa_threaded_mainloop_start(loop_) < 0) return;
  pa_threaded_mainloop_lock(loop_);
  // Connecting ends in ready, or in failed when the server is not there.
  pa_context_state_t state = pa_context_get_state(context_);
  // The state callback only signals, so each wait wakes on a state change; a failed or terminated
  // context ends the loop with started_ false.
  while (PA_CONTEXT_IS_GOOD(state) && state != PA_CONTEXT_READY) {
    pa_threaded_mainloop_wait(loop_);
    state = pa_context_get_state(context_);
  }
  started_ = state == PA_CONTEXT_READY;
  if (started_) {
    for (const std::string& source : sources) watch(source);
  }
  pa_threaded_mainloop_unlock(loop_);
}

LossWitness::~LossWitness() {
  if (loop_ == nullptr) return;
  pa_threaded_mainloop_lock(loop_);
  // Read callbacks are cleared first so no callback reaches a Watched after its stream is
  // released; all of this happens under the lock, before the loop thread stops.
  for (const auto& watched : watched_) {
    pa_stream_set_read_callback(watched->stream, nullptr, nullptr);
    pa_stream_disconnect(watched->stream);
    pa_stream_unref(watched->stream);
  }
  if (context_ != nullptr) {
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  pa_threaded_mainloop_unlock(loop_);
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
}

void LossWitness::stateChanged(pa_context*, void* loop) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

void LossWitness::watch(const std::string& source) {
  pa_sample_spec spec{};
  spec.format = PA_SAMPLE_FLOAT32LE;
  spec.rate = kRate;
  spec.channels = 1;
  // Watched is heap-owned so the pointer given to the callbacks stays valid as watched_ grows; on
  // a failed connect it is dropped with its stream.
  auto watched = std::make_unique<Watched>();
  watched->witness = this;
  watched->source = source;
  watched->stream = pa_stream_new(context_, "mirevo loss witness", &spec, nullptr);
  if (watched->stream == nullptr) return;
  pa_stream_set_read_callback(watched->stream, &LossWitness::readable, watched.get());
  pa_buffer_attr attributes{};
  attributes.maxlength = static_cast<std::uint32_t>(-1);
  attributes.tlength = static_cast<std::uint32_t>(-1);
  attributes.prebuf = static_cast<std::uint32_t>(-1);
  attributes.minreq = static_cast<std::uint32_t>(-1);
  // A small fragment asks the server for frequent reads, and so for frequent reports.
  attributes.fragsize = kFragmentFrames * sizeof(float);
  // DONT_MOVE keeps the stream on the named source, so its counts never mix two devices.
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
  if (pa_stream_connect_record(watched->stream, source.c_str(), &attributes, flags) < 0) {
    pa_stream_unref(watched->stream);
    return;
  }
  watched_.push_back(std::move(watched));
}

void LossWitness::readable(pa_stream* stream, std::size_t, void* self) {
  auto* watched = static_cast<Watched*>(self);
  // Every readable byte is drained and counted, because framesRead must match the write index the
  // next report gives.
  while (pa_stream_readable_size(stream) > 0) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) break;
    watched->framesRead += static_cast<std::int64_t>(bytes / sizeof(float));
    pa_stream_drop(stream);
  }
  // A report after every read: a loss is then placed between two reads.
  if (pa_operation* operation =
          pa_stream_update_timing_info(stream, &LossWitness::timingArrived, watched)) {
    // Only the reference is dropped; the request still completes and calls timingArrived.
    pa_operation_unref(operation);
  }
}

void LossWitness::timingArrived(pa_stream* stream, int success, void* self) {
  const pa_timing_info* timing = pa_stream_get_timing_info(stream);
  // A corrupt write index would make the written count meaningless, so that report is skipped.
  if (success == 0 || timing == nullptr || timing->write_index_corrupt) return;
  auto* watched = static_cast<Watched*>(self);
  watched->witness->judge(*watched, *timing);
}

void LossWitness::judge(Watched& watched, const pa_timing_info& timing) {
  // The report was made transport_usec before now, and its newest frame was captured a source
  // latency before that.
  const double moment = monotonicSeconds() - static_cast<double>(timing.transport_usec) / 1e6;
  const double latency = static_cast<double>(timing.source_usec) / 1e6;
  const auto written = static_cast<std::int64_t>(timing.write_index / sizeof(float));
  // When the newest frame the report counts was captured, near enough.
  const double captured = moment - latency;
  platform::pulse::CaptureOrigin& origin = watched.origin;
  const bool wasDoubted = origin.doubted();
  const auto before = origin.capturedSeconds(0);
  const std::int64_t lost = origin.report(moment, latency, written, watched.framesRead);
  const auto after = origin.capturedSeconds(0);
  if (!wasDoubted && origin.doubted()) watched.doubtedSeconds = captured;
  // A gap is too long to fill: the reports before it are let go, and the
  // origin moves on by it.
  const bool gap = wasDoubted && lost == 0 && before && after &&
                   *after > *before + platform::pulse::TimingLimits::kJumpSeconds;
  if (lost > 0 || gap) {
    // The loss lies between the last moment the origin was in step and the moment it first
    // doubted, and its length is lost / kRate seconds.
    seen_.push_back(Loss{watched.source, watched.inStepSeconds, watched.doubtedSeconds,
                         static_cast<double>(lost) / kRate});
    // A second loss among the same reports stays doubted: it lies after the
    // first.
    watched.inStepSeconds = watched.doubtedSeconds;
    watched.doubtedSeconds = captured;
  }
  // While doubted, inStepSeconds holds still and marks the earliest moment a later loss can begin.
  if (!origin.doubted()) watched.inStepSeconds = captured;
}

std::vector<LossWitness::Loss> LossWitness::seen() const {
  if (!started_) return {};
  pa_threaded_mainloop_lock(loop_);
  // seen_ is written on the loop thread, so a copy is taken under the lock.
  std::vector<Loss> seen = seen_;
  pa_threaded_mainloop_unlock(loop_);
  return seen;
}

bool LossWitness::mayHaveMoved(double seconds) const {
  const auto losses = seen();
  return std::any_of(losses.begin(), losses.end(), [&](const Loss& loss) {
    // The window is widened by kMovesBeforeSeconds and kMovesAfterSeconds on either side of each
    // loss.
    return seconds >= loss.fromSeconds - kMovesBeforeSeconds &&
           seconds <= loss.toSeconds + kMovesAfterSeconds;
  });
}

std::string LossWitness::summary(double originSeconds) const {
  const auto losses = seen();
  std::ostringstream text;
  text << "the witness saw " << losses.size() << " losses";
  for (const Loss& loss : losses) {
    // The length is shown in ms to two decimals: 0.0123456 s gives lround(1234.56) = 1235, so
    // 12.35 ms; the ends are shown in whole ms from originSeconds.
    text << (&loss == &losses.front() ? ": " : "; ") << loss.source << " "
         << std::lround(loss.seconds * 1e3 * 100.0) / 100.0 << " ms between "
         << std::lround((loss.fromSeconds - originSeconds) * 1e3) << " and "
         << std::lround((loss.toSeconds - originSeconds) * 1e3) << " ms";
  }
  return text.str();
}

}  // namespace mirevo::testing
