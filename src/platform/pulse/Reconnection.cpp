#include "platform/pulse/Reconnection.hpp"

#include <pulse/def.h>

#include <algorithm>

namespace mirevo::platform::pulse {

Reconnection::Reconnection(const Clock& clock, std::shared_ptr<SerialQueue> worker, Steps steps)
    : clock_(clock), worker_(std::move(worker)), steps_(std::move(steps)) {}

void Reconnection::lost(int code) {
  if (timer_) return;  // still within the window of an earlier loss
  lostCode_ = code;
  untilSeconds_ = clock_.hostSeconds() + kReconnectSeconds;
  // The timer belongs to this object, which it outlives by no tick.
  timer_ = worker_->makeTimer(kRetrySeconds, [this] { attempt(); });
  timer_->resume();
}

void Reconnection::attempt() {
  const double left = untilSeconds_ - clock_.hostSeconds();
  if (!steps_.connected() && left > 0.0) steps_.connect(std::min(left, kAttemptSeconds), left);
  const bool connected = steps_.connected();
  if (connected && steps_.recordAll()) {
    timer_.reset();
    steps_.recovered();
    return;
  }
  if (left > 0.0) return;
  timer_.reset();
  // The owner, and this object with it, may be gone once the step has run:
  // it runs from a copy.
  const auto failed = steps_.failed;
  // A server that answered without the named microphone is missing that.
  failed(connected ? PA_ERR_NOENTITY : lostCode_);
}

}  // namespace mirevo::platform::pulse
