#include "platform/pulse/FollowedRates.hpp"

#include <algorithm>
#include <cmath>

namespace mirevo::platform::pulse {

std::size_t FollowedRates::add(const DeviceRate::Estimate& rate,
                               const std::optional<DeviceRate::Estimate>& measure) {
  if (followed_.size() == kKept) followed_.erase(followed_.begin());
  followed_.push_back({nextId_, {rate, measure.value_or(rate)}});
  return nextId_++;
}

void FollowedRates::update(std::size_t id, const std::optional<DeviceRate::Estimate>& rate,
                           const std::optional<DeviceRate::Estimate>& measure) {
  const auto found = std::find_if(followed_.begin(), followed_.end(),
                                  [id](const Followed& followed) { return followed.id == id; });
  if (found == followed_.end()) return;
  if (rate) {
    found->shared = {*rate, measure.value_or(*rate)};
  } else {
    followed_.erase(found);
  }
}

std::optional<DeviceRate::Estimate> FollowedRates::agreeing(const DeviceRate::Estimate& own,
                                                            std::optional<std::size_t> self) const {
  std::optional<DeviceRate::Estimate> best;
  for (const Followed& followed : followed_) {
    const DeviceRate::Estimate& rate = followed.shared.rate;
    if (followed.id == self || !vouchesFor(rate, own)) continue;
    if (!best || rate.uncertaintyPpm < best->uncertaintyPpm) best = rate;
  }
  return best;
}

std::optional<FollowedRates::Shared> FollowedRates::nearest(const DeviceRate::Estimate& rate,
                                                            std::optional<std::size_t> self) const {
  std::optional<Shared> best;
  for (const Followed& followed : followed_) {
    const DeviceRate::Estimate& shared = followed.shared.rate;
    const double apart = std::fabs(shared.ppm - rate.ppm);
    if (followed.id == self || apart > shared.uncertaintyPpm + rate.uncertaintyPpm) continue;
    if (!best || apart < std::fabs(best->rate.ppm - rate.ppm)) best = followed.shared;
  }
  return best;
}

bool FollowedRates::vouchesFor(const DeviceRate::Estimate& rate, const DeviceRate::Estimate& own) {
  const double apart = std::fabs(own.ppm - rate.ppm);
  if (apart > own.uncertaintyPpm + rate.uncertaintyPpm || apart >= std::fabs(own.ppm) ||
      rate.uncertaintyPpm >= own.uncertaintyPpm) {
    return false;
  }
  // A measure that may yet be nominal vouches for no other clock: the
  // speakers on the host clock, their measure 76 +- 316 ppm, took a
  // microphone's -300 ppm; resampled at it, they would drift by it until
  // their own measure parted from it. Unless it lies nearer the rate than
  // the rate's own uncertainty and a quarter of its own (where a measure of
  // the host clock would hardly fall by chance), and off nominal by half its
  // own: a second, later measure of one clock (a remap of a classic null
  // sink's monitor measured 77 +- 150 ppm for seconds beside the monitor's
  // certain 78 +- 27; the monitor, followed alone, took back the 1.5 ms it
  // had drifted 2.7 s before the remap did).
  if (std::fabs(own.ppm) > own.uncertaintyPpm) return true;
  return apart <= std::min(rate.uncertaintyPpm, own.uncertaintyPpm / 4.0) &&
         std::fabs(own.ppm) > own.uncertaintyPpm / 2.0;
}

}  // namespace mirevo::platform::pulse
