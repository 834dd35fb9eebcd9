#include "platform/pulse/CaptureOrigin.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

namespace mirevo::platform::pulse {

void CaptureOrigin::keep(double origin) {
  origins_.push_back(origin);
  if (origins_.size() > TimingLimits::kReportsKept) origins_.pop_front();
}

std::int64_t CaptureOrigin::report(double reportSeconds, double latencySeconds,
                                   std::int64_t framesWritten, std::int64_t framesRead) {
  if (framesWritten <= 0) return 0;
  cycleFrames_ = std::gcd(cycleFrames_, framesWritten);
  const double origin = reportSeconds - latencySeconds -
                        static_cast<double>(framesWritten + lostFrames_) / sampleRate_;
  framesRead_ = framesRead;
  const auto earliest = std::min_element(origins_.begin(), origins_.end());
  if (earliest == origins_.end() || origin <= *earliest + TimingLimits::kJumpSeconds ||
      !countsLosses_) {
    // In step: whatever was doubted was a late report.
    later_.clear();
    keep(origin);
    return 0;
  }
  later_.push_back(Late{origin, framesRead, framesWritten});
  return laterTellLoss() ? takeLoss() : 0;
}

bool CaptureOrigin::laterTellLoss() const {
  // Reports of one read, or of one busy moment of the server's, may all be
  // late alike.
  std::size_t reads = 1;
  for (std::size_t i = 1; i < later_.size(); ++i) {
    if (later_[i].framesRead != later_[i - 1].framesRead) ++reads;
  }
  const auto span = static_cast<double>(later_.back().framesWritten - later_.front().framesWritten);
  return reads >= TimingLimits::kLossReads && span >= TimingLimits::kLossSpanSeconds * sampleRate_;
}

std::int64_t CaptureOrigin::takeLoss() {
  const double earliest = *std::min_element(origins_.begin(), origins_.end());
  double laterOrigin = later_.front().origin;
  for (const Late& late : later_) laterOrigin = std::min(laterOrigin, late.origin);
  const double lost = laterOrigin - earliest;
  std::int64_t lostFrames = 0;
  if (lost < TimingLimits::kMaxLossSeconds) {
    lostFrames = cyclesLost(std::llround(lost * sampleRate_));
    lostFrames_ += lostFrames;
  } else {
    origins_.clear();  // a gap: the count starts anew
  }
  const double moved = static_cast<double>(lostFrames) / sampleRate_;
  // Reports later still tell a second loss: they stay doubted, so that it is
  // told too before the audio after it is placed.
  std::vector<Late> stillLater;
  for (const Late& late : later_) {
    const bool second = lostFrames > 0 && late.origin > laterOrigin + TimingLimits::kJumpSeconds;
    if (second) {
      stillLater.push_back(Late{late.origin - moved, late.framesRead, late.framesWritten});
    } else {
      keep(late.origin - moved);
    }
  }
  later_ = std::move(stillLater);
  return lostFrames;
}

std::optional<std::int64_t> CaptureOrigin::nearWholeCycles(std::int64_t frames) const {
  const std::int64_t cycles = (frames + cycleFrames_ / 2) / cycleFrames_;
  const std::int64_t whole = cycles * cycleFrames_;
  // Never so far off that another number of cycles could be taken for
  // these: the write indices may share a step of several cycles.
  const std::int64_t near = std::min<std::int64_t>(
      cycleFrames_ / 4, std::llround(TimingLimits::kWholeCyclesSeconds * sampleRate_));
  if (cycles > 0 && std::llabs(frames - whole) <= near) return whole;
  return std::nullopt;
}

std::int64_t CaptureOrigin::cyclesLost(std::int64_t frames) const {
  if (cycleFrames_ < kLeastCycleFrames) return frames;
  if (const auto whole = nearWholeCycles(frames)) return *whole;
  // With the losses told before it, whole cycles: one loss told in two
  // pieces, the first by a report late still, is one number of cycles.
  if (const auto total = nearWholeCycles(lostFrames_ + frames); total && *total > lostFrames_) {
    return *total - lostFrames_;
  }
  // Longer than whole cycles by more: the reports that told it were late
  // still (reports are never early), and the cycles below were lost.
  const std::int64_t below = frames / cycleFrames_ * cycleFrames_;
  const std::int64_t late = std::min<std::int64_t>(
      cycleFrames_ * 3 / 8, std::llround(TimingLimits::kHeldLateSeconds * sampleRate_));
  return below > 0 && frames - below <= late ? below : frames;
}

std::optional<double> CaptureOrigin::capturedSeconds(double index) const {
  if (origins_.empty()) return std::nullopt;
  const double origin = *std::min_element(origins_.begin(), origins_.end());
  return origin + index / sampleRate_;
}

void CaptureOrigin::forget() {
  origins_.clear();
  later_.clear();
}

}  // namespace mirevo::platform::pulse
