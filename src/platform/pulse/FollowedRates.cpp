#include "platform/pulse/FollowedRates.hpp"

#include <algorithm>
#include <cmath>

namespace mirevo::platform::pulse {

std::size_t FollowedRates::add(const DeviceRate::Estimate& rate) {
  if (followed_.size() == kKept) followed_.erase(followed_.begin());
  followed_.push_back({nextId_, rate});
  return nextId_++;
}

void FollowedRates::update(std::size_t id, const std::optional<DeviceRate::Estimate>& rate) {
  const auto found = std::find_if(followed_.begin(), followed_.end(),
                                  [id](const Followed& followed) { return followed.id == id; });
  if (found == followed_.end()) return;
  if (rate) {
    found->rate = *rate;
  } else {
    followed_.erase(found);
  }
}

std::optional<DeviceRate::Estimate> FollowedRates::agreeing(const DeviceRate::Estimate& own) const {
  // A measure that may yet be nominal vouches for no other clock: the
  // speakers on the host clock, their measure 76 +- 316 ppm, took a
  // microphone's -300 ppm; resampled at it, they would drift by it until
  // their own measure parted from it.
  if (std::fabs(own.ppm) <= own.uncertaintyPpm) return std::nullopt;
  std::optional<DeviceRate::Estimate> best;
  for (const Followed& followed : followed_) {
    const DeviceRate::Estimate& rate = followed.rate;
    if (std::fabs(own.ppm - rate.ppm) > own.uncertaintyPpm + rate.uncertaintyPpm) continue;
    if (std::fabs(own.ppm - rate.ppm) >= std::fabs(own.ppm)) continue;
    if (rate.uncertaintyPpm >= own.uncertaintyPpm) continue;
    if (!best || rate.uncertaintyPpm < best->uncertaintyPpm) best = rate;
  }
  return best;
}

}  // namespace mirevo::platform::pulse
