#include "platform/pulse/PendingDefaults.hpp"

namespace mirevo::platform::pulse {

PendingDefaults::PendingDefaults(const Clock& clock, std::shared_ptr<SerialQueue> worker,
                                 std::function<void()> lookAgain)
    : clock_(clock), worker_(std::move(worker)), lookAgain_(std::move(lookAgain)) {}

void PendingDefaults::looked(bool listed) {
  if (listed) {
    unlistedSince_.reset();
    timer_.reset();
    return;
  }
  const double now = clock_.hostSeconds();
  if (!unlistedSince_) unlistedSince_ = now;
  if (now - *unlistedSince_ >= kWindowSeconds) {
    timer_.reset();
    return;
  }
  if (timer_) return;
  timer_ = worker_->makeTimer(kLookSeconds, [this] { lookAgain_(); });
  timer_->resume();
}

}  // namespace mirevo::platform::pulse
