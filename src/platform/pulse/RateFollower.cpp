#include "platform/pulse/RateFollower.hpp"

#include <algorithm>
#include <cmath>

namespace mirevo::platform::pulse {

RateFollower::RateFollower(std::size_t channels, double nominalRate, bool countsLosses,
                           FollowedRates* followed)
    : channels_(std::max<std::size_t>(1, channels)),
      nominalRate_(nominalRate),
      rate_(nominalRate, countsLosses),
      followed_(followed),
      resampler_(channels_) {}

void RateFollower::report(double hostSeconds, std::int64_t frames) {
  rate_.report(hostSeconds, frames);
  narrowAllowedRates();
  keepRecentMeasures(hostSeconds);
  updateFollowedRate(hostSeconds);
  shareRate();
}

bool RateFollower::keepsLentRate(const DeviceRate::Estimate& own, double hostSeconds) {
  if (!resampler_.started() || !followingLent_ || !followedRate_ || followed_ == nullptr) {
    return false;
  }
  const auto lender = followed_->nearest(*followedRate_, followedId_);
  if (!lender) return false;
  if (agree(own, lender->rate) || agree(own, lender->measure)) {
    disagreeingSince_.reset();
  } else {
    if (!disagreeingSince_) disagreeingSince_ = hostSeconds;
    // A lender whose own measure parted from the rate it holds sees the
    // swing too, and holds its rate through it as long as this stream may.
    const bool lenderSwings = !agree(lender->measure, lender->rate);
    const double held = lenderSwings ? kDisagreementSeconds : kLenderLagSeconds;
    if (hostSeconds - *disagreeingSince_ >= held) return false;
  }
  followedRate_ = lender->rate;
  return true;
}

bool RateFollower::agree(const DeviceRate::Estimate& a, const DeviceRate::Estimate& b) {
  return std::fabs(a.ppm - b.ppm) <= a.uncertaintyPpm + b.uncertaintyPpm;
}

void RateFollower::updateFollowedRate(double hostSeconds) {
  const auto own = rate_.estimate();
  if (own && keepsLentRate(*own, hostSeconds)) return;
  const auto lent =
      own && followed_ != nullptr ? followed_->agreeing(*own, followedId_) : std::nullopt;
  const auto measured = lent ? lent : own;
  if (!measured) {
    followedRate_.reset();
    followingLent_ = false;
    disagreeingSince_.reset();
    return;
  }
  // Until resampling begins nothing was followed, and a rate another stream
  // lent is taken as it comes (and then kept while the lender follows it,
  // keepsLentRate): the stream's own rate is held against swings.
  // A rate taken early is held so only until the measure spans as long as
  // one taken at once would: on a loaded machine a classic null sink's count
  // fell behind in its first seconds and measured -303 +- 68 ppm at 7 s (its
  // rate was +85); taken early, and then held against the measures of 10 s
  // for 15 s more, it moved one stream 9.6 ms from the other.
  const bool earlyRateDue = followedRate_ && followedRate_->spanSeconds < kEngageSpanSeconds &&
                            measured->spanSeconds >= kEngageSpanSeconds;
  const bool holding = resampler_.started() && followedRate_ && !followingLent_ && !earlyRateDue;
  if (holding && measured->uncertaintyPpm >
                     std::max(2.0 * followedRate_->uncertaintyPpm, kSureUncertaintyPpm)) {
    return;
  }
  if (holding && !agree(*measured, *followedRate_)) {
    if (!disagreeingSince_) disagreeingSince_ = hostSeconds;
    if (hostSeconds - *disagreeingSince_ < kDisagreementSeconds) return;
  }
  followedRate_ = measured;
  followingLent_ = lent.has_value();
  disagreeingSince_.reset();
}

void RateFollower::shareRate() {
  if (followed_ == nullptr || !resampler_.started()) return;
  const auto& rate = followedRate_;
  const bool sure =
      rate && !followingLent_ && std::fabs(rate->ppm) > kEngageMargin * rate->uncertaintyPpm;
  const std::optional<DeviceRate::Estimate> certain = sure ? rate : std::nullopt;
  const auto measure = rate_.estimate();
  if (followedId_) followed_->update(*followedId_, certain, measure);
  if (!certain) {
    followedId_.reset();
  } else if (!followedId_) {
    followedId_ = followed_->add(*certain, measure);
  }
}

double RateFollower::framesPerSecond() const {
  const auto& rate = followedRate_;
  return rate ? nominalRate_ * (1.0 + rate->ppm * 1e-6) : nominalRate_;
}

double RateFollower::timeErrorSeconds() const {
  return position_ / framesPerSecond() - static_cast<double>(outputFrames_) / nominalRate_;
}

std::span<const float> RateFollower::follow(std::span<const float> input) {
  const auto frames = static_cast<std::int64_t>(input.size() / channels_);
  if (!resampler_.started() && shouldEngage()) engage();
  if (!resampler_.started()) {
    keepTail(input);
    inputFrames_ += frames;
    outputFrames_ += frames;
    position_ += static_cast<double>(frames);
    return input;
  }
  steer(frames);
  output_.clear();
  const double ratio = resampler_.ratio();
  const std::size_t made = resampler_.process(input, output_);
  inputFrames_ += frames;
  outputFrames_ += static_cast<std::int64_t>(made);
  position_ += static_cast<double>(made) * ratio;
  return output_;
}

bool RateFollower::measuring() const {
  if (resampler_.started()) return false;
  const auto estimate = rate_.estimate();
  return !estimate || estimate->spanSeconds < kDenseReportSeconds;
}

void RateFollower::narrowAllowedRates() {
  const auto own = rate_.estimate();
  if (!own) return;
  const double allowance = kEarlyAllowance * own->uncertaintyPpm;
  const Range allowed{own->ppm - allowance, own->ppm + allowance};
  if (!allowedRates_) {
    allowedRates_ = allowed;
    return;
  }
  // Once empty, it stays so.
  allowedRates_->low = std::max(allowedRates_->low, allowed.low);
  allowedRates_->high = std::min(allowedRates_->high, allowed.high);
}

bool RateFollower::certain(const DeviceRate::Estimate& estimate) const {
  const double ppm = std::fabs(estimate.ppm);
  if (ppm > kMaxFollowedPpm) return false;
  if (estimate.spanSeconds >= kEngageSpanSeconds)
    return ppm > kEngageMargin * estimate.uncertaintyPpm;
  // A count that fell behind and caught up, or a server that lost cycles,
  // swings the measure; a crystal's measure only narrows.
  const bool measuresParted = allowedRates_ && allowedRates_->low > allowedRates_->high;
  return !measuresParted && ppm <= kEarlyMaxPpm && ppm > kEarlyMargin * estimate.uncertaintyPpm;
}

void RateFollower::keepRecentMeasures(double hostSeconds) {
  const auto estimate = rate_.estimate();
  if (!estimate) {
    recentMeasures_.clear();
    return;
  }
  recentMeasures_.push_back({hostSeconds, *estimate});
  // The newest measure kSteadySeconds old stays first.
  while (recentMeasures_.size() > 1 &&
         recentMeasures_[1].hostSeconds <= hostSeconds - kSteadySeconds) {
    recentMeasures_.pop_front();
  }
}

bool RateFollower::steady(const DeviceRate::Estimate& estimate) const {
  if (recentMeasures_.empty()) return false;
  const Measure& before = recentMeasures_.front();
  return recentMeasures_.back().hostSeconds - before.hostSeconds >= kSteadySeconds &&
         certain(before.estimate) && agree(estimate, before.estimate);
}

bool RateFollower::shouldEngage() const {
  const auto estimate = rate_.estimate();
  if (!estimate || std::fabs(estimate->ppm) > kMaxFollowedPpm) return false;
  const double timeError = std::fabs(timeErrorSeconds());
  // Short of certain on its own, a measure that agrees with a rate followed
  // is taken to be that clock, also early: streams of one clock are
  // followed from one moment on, not as each becomes certain.
  if (followed_ != nullptr && followed_->agreeing(*estimate)) return timeError > kEngageSeconds;
  if (!certain(*estimate) || !steady(*estimate)) return false;
  const bool early = estimate->spanSeconds < kEngageSpanSeconds;
  return timeError > (early ? kEarlyEngageSeconds : kEngageSeconds);
}

void RateFollower::engage() {
  // The first output frame lies a fraction of a frame after the audio
  // passed through.
  position_ += resampler_.start(1.0, tail_);
  shareRate();
  tail_.clear();
  tail_.shrink_to_fit();
}

void RateFollower::steer(std::int64_t frames) {
  // Behind by the error (fewer frames out than the input's time): less input
  // per output frame makes more of them.
  const double correction =
      std::clamp(timeErrorSeconds() / kCorrectionSeconds, -kMaxCorrection, kMaxCorrection);
  // No device runs further off than DeviceRate believes; whatever the
  // estimate, the ratio stays within that.
  const double limit = DeviceRate::kMaxPpm * 1e-6 + kMaxCorrection;
  const double target =
      std::clamp(framesPerSecond() / nominalRate_ * (1.0 - correction), 1.0 - limit, 1.0 + limit);
  const double step = kMaxRatioChange * static_cast<double>(frames) / nominalRate_;
  const double now = resampler_.ratio();
  resampler_.setRatio(std::clamp(target, now - step, now + step));
}

void RateFollower::keepTail(std::span<const float> input) {
  const std::size_t keep = resampler_.historyFrames() * channels_;
  if (input.size() >= keep) {
    tail_.assign(input.end() - static_cast<std::ptrdiff_t>(keep), input.end());
    return;
  }
  tail_.insert(tail_.end(), input.begin(), input.end());
  if (tail_.size() > keep) {
    tail_.erase(tail_.begin(), tail_.end() - static_cast<std::ptrdiff_t>(keep));
  }
}

void RateFollower::passOver(std::int64_t frames) {
  inputFrames_ += frames;
  outputFrames_ += frames;
  position_ += static_cast<double>(frames);
}

void RateFollower::reset() {
  rate_.reset();
  followedRate_.reset();
  followingLent_ = false;
  disagreeingSince_.reset();
  allowedRates_.reset();
  recentMeasures_.clear();
  if (followedId_) followed_->update(*followedId_, std::nullopt);
  followedId_.reset();
  resampler_.stop();
  inputFrames_ = 0;
  outputFrames_ = 0;
  position_ = 0.0;
  tail_.clear();
  output_.clear();
}

}  // namespace mirevo::platform::pulse
