#include "platform/pulse/ReadPlacer.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace mirevo::platform::pulse {

ReadPlacer::ReadPlacer(const Settings& settings, HandOver handOver)
    : rate_(settings.sampleRate),
      channels_(static_cast<std::size_t>(std::max(1, settings.channelCount))),
      countsLosses_(settings.countsLosses),
      framesKept_(settings.framesKept),
      handOver_(std::move(handOver)),
      origin_(settings.sampleRate, settings.countsLosses),
      follower_(channels_, settings.sampleRate, settings.countsLosses, settings.followedRates),
      timeline_(settings.sampleRate, settings.floorSeconds) {}

std::int64_t ReadPlacer::framesOf(const std::vector<float>& samples) const {
  return static_cast<std::int64_t>(samples.size() / channels_);
}

void ReadPlacer::count(std::int64_t frames) {
  if (framesKept_ != nullptr) framesKept_->fetch_add(frames, std::memory_order_relaxed);
}

bool ReadPlacer::read(const Read& read) {
  const std::int64_t frames = framesOf(read.samples);
  framesRead_ = read.firstFrame + frames;
  // Where the first frame handed on lies in the recorded audio: in step with
  // the read while the device keeps the host's time, a fraction off once it
  // is resampled.
  const double firstIndex = follower_.inputPosition();
  const std::span<const float> samples = follower_.follow(read.samples);
  // When its first frame was captured, by its arrival: before it by the
  // read's own length and by what the source still held.
  const double arrival =
      read.arrivalSeconds - static_cast<double>(frames) / rate_ - latencySeconds_;
  const CaptureTime captured = captureTimeOf(firstIndex, arrival);
  if (captured.countBroke) breakCount();
  // A read that came late may follow a loss: the reports will tell.
  const bool late = captured.counted && delivering_ && arrivedLate(arrival - captured.seconds);
  // A loss delays the fragment that holds it by its length: where cycles may
  // be lost, what was gathered waits for a report made after this read.
  if (late && countsLosses_) awaitingReport_ = true;
  if (delivering_ && !gathered_.samples.empty()) {
    // A gap between reads must not vanish inside one gathered buffer.
    const double gatheredEnd =
        gathered_.capturedSeconds + static_cast<double>(framesOf(gathered_.samples)) / rate_;
    if (std::fabs(captured.seconds - gatheredEnd) > TimingLimits::kGapSeconds) handOverGathered();
  }
  // Handing over what came before the gap did not anchor what follows it.
  if (captured.countBroke) anchoring_ = true;
  // Asked before this read may be handed over, so that the report that
  // anchors it is made after it was read.
  const bool wanted = late || wantsReports();
  if (!delivering_) return wanted;  // captured before the recording started
  count(static_cast<std::int64_t>(samples.size() / channels_));
  gather(samples, read.firstFrame, captured.seconds, firstIndex);
  if (gatheredEnough() && mayPlace()) handOverGathered();
  return wanted;
}

void ReadPlacer::gather(std::span<const float> samples, std::int64_t firstFrame,
                        double capturedSeconds, double firstIndex) {
  if (gathered_.samples.empty()) {
    gathered_.capturedSeconds = capturedSeconds;
    gathered_.firstFrame = firstFrame;
    gathered_.firstIndex = firstIndex;
  }
  gathered_.samples.insert(gathered_.samples.end(), samples.begin(), samples.end());
}

void ReadPlacer::report(const Report& report) {
  latencySeconds_ = report.latencySeconds;
  if (report.writeIndex < 0) return;
  // The loss lies before the frames the first report that doubted the count
  // had written, and after those of the report before it. A server that
  // misses its cycles answers late too: that report is mostly the first it
  // answered after the loss (as the traces show), so the loss is put there.
  const std::int64_t doubtedFrom = origin_.doubted() ? origin_.doubtedFrom() : report.writeIndex;
  const std::int64_t lost =
      origin_.report(report.momentSeconds, report.latencySeconds, report.writeIndex, framesRead_);
  // Before anything is placed, the loss is put right after the frames of
  // the last report in step: as a recording starts, PipeWire holds a stream
  // that runs already while it links the next one in (the speakers' monitor
  // wrote nothing for 60 ms after its first report, until the moment the
  // microphone's stream began), and the report that tells it is the next
  // one asked for, a read later.
  if (lost > 0) fillLoss(lost, timeline_.anchored() ? doubtedFrom : inStepUpTo_);
  if (!origin_.doubted()) inStepUpTo_ = report.writeIndex;
  // The newest frame the report counts was captured as it was made, but for
  // what the source still held.
  follower_.report(report.momentSeconds - report.latencySeconds,
                   report.writeIndex + origin_.lostFrames());
  if (!origin_.doubted() && origin_.covers(framesRead_)) awaitingReport_ = false;
  if (delivering_ && mayPlace() && gatheredEnough()) handOverGathered();
}

bool ReadPlacer::wantsReports() const {
  if (origin_.doubted() || awaitingReport_) return true;
  if (!delivering_) return false;
  // Until enough reads tell how late one comes, a late one is not seen:
  // where cycles may be lost, the reports watch for a loss instead.
  if (countsLosses_ && lateness_.size() < TimingLimits::kLatenessKept / 2) return true;
  return anchoring_ &&
         (origin_.reports() < TimingLimits::kAnchorReports || !origin_.covers(framesRead_));
}

ReadPlacer::CaptureTime ReadPlacer::captureTimeOf(double index, double arrivalSeconds) const {
  const auto counted = origin_.capturedSeconds(index);
  if (!counted) return {arrivalSeconds, false, false};
  // A read may arrive late by a loss the reports have yet to tell, and by
  // however long it waited besides: only more than both breaks the count at
  // once. A read later by more than a gap breaks it too when the reads
  // before it were as late: the reports would have told a loss by then.
  const double late = arrivalSeconds - *counted;
  constexpr std::size_t kRecent = TimingLimits::kLatenessKept / 2;
  const bool lateAsBefore =
      lateness_.size() >= kRecent &&
      *std::min_element(lateness_.end() - kRecent, lateness_.end()) > TimingLimits::kGapSeconds;
  if (late > TimingLimits::kGapSeconds + TimingLimits::kMaxLossSeconds ||
      (late > TimingLimits::kGapSeconds && lateAsBefore) || -late > TimingLimits::kGapSeconds) {
    return {arrivalSeconds, false, true};
  }
  return {*counted, true, false};
}

void ReadPlacer::breakCount() {
  origin_.forget();
  lateness_.clear();
  anchoring_ = true;
}

bool ReadPlacer::arrivedLate(double lateness) {
  // A read is late by however long the server gathered its fragment and this
  // process took to take it; a loss makes every read after it later by the
  // loss.
  const bool late =
      lateness_.size() >= TimingLimits::kLatenessKept / 2 &&
      lateness > *std::min_element(lateness_.begin(), lateness_.end()) + TimingLimits::kJumpSeconds;
  lateness_.push_back(lateness);
  if (lateness_.size() > TimingLimits::kLatenessKept) lateness_.pop_front();
  return late;
}

bool ReadPlacer::gatheredEnough() const {
  return static_cast<double>(framesOf(gathered_.samples)) >= TimingLimits::kHandOverSeconds * rate_;
}

bool ReadPlacer::mayPlace() const {
  const auto held = static_cast<double>(framesOf(gathered_.samples));
  if (anchoring_) {
    // The newest report was made after the first of these frames was read:
    // it counts only across them and what the server still held. A loss
    // those reports doubt is waited for too: a cycle lost in the audio that
    // anchors the timeline would move all that follows.
    const bool timed = origin_.reports() >= TimingLimits::kAnchorReports &&
                       origin_.covers(gathered_.firstFrame + 1);
    if (timed && lossesTold()) return true;
    const double wait =
        lossesTold() ? TimingLimits::kReportWaitSeconds : TimingLimits::kLongestWaitSeconds;
    return held >= wait * rate_;
  }
  return lossesTold() || held >= TimingLimits::kLongestWaitSeconds * rate_;
}

bool ReadPlacer::lossesTold() const {
  // A loss makes every report after it late by its length: a report made
  // after the late read, in step with the count, shows that none lies in
  // the gathered audio.
  return !awaitingReport_ && !origin_.doubted();
}

void ReadPlacer::fillLoss(std::int64_t frames, std::int64_t atFrame) {
  // The reads weighed since the loss arrived later by its length; those
  // before it still say how late a read comes, so that a loss soon after
  // this one is seen too.
  if (!lateness_.empty()) {
    const double least = *std::min_element(lateness_.begin(), lateness_.end());
    std::erase_if(lateness_, [least](double l) { return l > least + TimingLimits::kJumpSeconds; });
  }
  // The silence goes out as it is, and the device's count goes on after it.
  follower_.passOver(frames);
  if (!delivering_) return;
  if (gathered_.samples.empty()) {
    // Before the next read, whose index already counts the silence.
    gathered_.firstFrame = framesRead_;
    gathered_.firstIndex = follower_.inputPosition() - static_cast<double>(frames);
    const auto counted = origin_.capturedSeconds(gathered_.firstIndex);
    gathered_.capturedSeconds = counted ? *counted : timeline_.endSeconds();
    insertSilence(frames, 0);
    return;
  }
  // Where it lies in the gathered audio, the silence filled before it
  // counted; before all of it when that was handed over already.
  const std::int64_t at = std::llround(
      static_cast<double>(atFrame + origin_.lostFrames() - frames) - gathered_.firstIndex);
  insertSilence(frames, std::clamp<std::int64_t>(at, 0, framesOf(gathered_.samples)));
}

void ReadPlacer::insertSilence(std::int64_t frames, std::int64_t at) {
  // Counted with what is read, as it is delivered with it.
  count(frames);
  gathered_.samples.insert(gathered_.samples.begin() + static_cast<std::ptrdiff_t>(at) *
                                                           static_cast<std::ptrdiff_t>(channels_),
                           static_cast<std::size_t>(frames) * channels_, 0.0f);
}

void ReadPlacer::fillLossAcrossBreak(double& captured) {
  if (!countsLosses_ || !timeline_.anchored()) return;
  const double late = captured - timeline_.endSeconds();
  if (late <= TimingLimits::kJumpSeconds || late >= TimingLimits::kGapSeconds) return;
  const std::int64_t frames = std::llround(late * rate_);
  insertSilence(frames, 0);
  captured -= static_cast<double>(frames) / rate_;
}

void ReadPlacer::leaveOutBeforeFloor(double& captured) {
  const std::int64_t early = timeline_.framesBeforeFloor(framesOf(gathered_.samples), captured);
  if (early == 0) return;
  gathered_.samples.erase(
      gathered_.samples.begin(),
      gathered_.samples.begin() + static_cast<std::ptrdiff_t>(early * channels_));
  captured += static_cast<double>(early) / rate_;
  // Never part of the recording.
  count(-early);
}

void ReadPlacer::handOverGathered() {
  if (gathered_.samples.empty()) return;
  const bool anchors = anchoring_;
  anchoring_ = false;  // unless the count breaks here
  // Timed again: the reports that came while it was gathered count it.
  const CaptureTime time = captureTimeOf(gathered_.firstIndex, gathered_.capturedSeconds);
  if (time.countBroke) breakCount();
  double captured = time.seconds;
  if (anchors && time.counted) fillLossAcrossBreak(captured);
  leaveOutBeforeFloor(captured);
  const std::int64_t frames = framesOf(gathered_.samples);
  if (frames == 0) {
    anchoring_ = anchoring_ || anchors;  // nothing was placed
    return;
  }
  std::vector<float> samples = std::move(gathered_.samples);
  gathered_.samples = std::vector<float>();
  gathered_.samples.reserve(static_cast<std::size_t>(2 * TimingLimits::kHandOverSeconds * rate_) *
                            channels_);
  handOver(timeline_.place(frames, captured, std::move(samples)));
}

void ReadPlacer::flush() {
  if (!delivering_) return;
  handOverGathered();
  handOver(timeline_.flush());
}

void ReadPlacer::stop() {
  delivering_ = false;
  gathered_ = Gathered{};
}

void ReadPlacer::handOver(std::vector<Placed> placed) {
  const auto maxFrames = static_cast<std::size_t>(TimingLimits::kMaxBufferSeconds * rate_);
  for (Placed& buffer : placed) {
    const std::size_t frames = buffer.samples.size() / channels_;
    if (frames <= maxFrames) {
      handOver_(std::move(buffer));
      continue;
    }
    for (std::size_t first = 0; first < frames; first += maxFrames) {
      const std::size_t count = std::min(maxFrames, frames - first);
      const auto from = buffer.samples.begin() + static_cast<std::ptrdiff_t>(first * channels_);
      std::vector<float> piece(from, from + static_cast<std::ptrdiff_t>(count * channels_));
      handOver_(Placed{std::move(piece), buffer.startSeconds + static_cast<double>(first) / rate_});
    }
  }
}

}  // namespace mirevo::platform::pulse
