/*
 * Opens a window of kWindowSeconds of looks, each kLookSeconds, on one repeating worker timer that
 * closes itself once the window has passed.
 */
#include "platform/pulse/PendingDefaults.hpp"

namespace mirevo::platform::pulse {

PendingDefaults::PendingDefaults(const Clock& clock, std::shared_ptr<SerialQueue> worker,
                                 std::function<void()> lookAgain)
    : clock_(clock), worker_(std::move(worker)), lookAgain_(std::move(lookAgain)) {}

void PendingDefaults::looked(bool listed) {
  // Only the look that starts a run of unlisted defaults opens the window; later ones in the run
  // leave it as it is.
  if (!listed && !unlisted_) lookFor();
  unlisted_ = !listed;
}

void PendingDefaults::lookFor() {
  windowEndSeconds_ = clock_.hostSeconds() + kWindowSeconds;
  // A timer already running goes on; only the window's end moves.
  if (timer_) return;
  timer_ = worker_->makeTimer(kLookSeconds, [this] { tick(); });
  timer_->resume();
}

void PendingDefaults::tick() {
  if (clock_.hostSeconds() > windowEndSeconds_) {
    timer_.reset();  // the tick running holds what it needs
    return;
  }
  lookAgain_();
}

}  // namespace mirevo::platform::pulse
