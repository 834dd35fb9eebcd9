#include "MachineHoldUps.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <sstream>

#include "MonotonicTime.hpp"

namespace mirevo::testing {

MachineHoldUps::MachineHoldUps(bool serverLosesTime) : serverLosesTime_(serverLosesTime) {
  std::atomic<bool> started{false};
  thread_ = std::thread([this, &started] {
    sched_param parameters{};
    parameters.sched_priority = 1;
    realTime_ = pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters) == 0;
    started = true;
    watch();
  });
  // realTime_ is written once, before anyone may read it.
  while (!started) std::this_thread::yield();
}

MachineHoldUps::~MachineHoldUps() {
  stopping_ = true;
  thread_.join();
}

void MachineHoldUps::watch() {
  double due = monotonicSeconds();
  while (!stopping_) {
    due += kStepSeconds;
    sleepUntil(due);
    const double woke = monotonicSeconds();
    const double late = woke - due;
    if (late > kHeldUpSeconds) {
      std::lock_guard lock(mutex_);
      seen_.push_back({due, late});
    }
    // After a hold-up the next deadline is from now: the missed ones are one
    // hold-up, not many.
    if (late > kStepSeconds) due = woke;
  }
}

std::vector<MachineHoldUps::HoldUp> MachineHoldUps::seen() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

bool MachineHoldUps::mayHaveMoved(double seconds) const {
  if (!serverLosesTime_) return false;
  std::lock_guard lock(mutex_);
  return std::any_of(seen_.begin(), seen_.end(), [&](const HoldUp& holdUp) {
    return holdUp.fromSeconds >= seconds - kMovesBeforeSeconds &&
           holdUp.fromSeconds <= seconds + kMovesAfterSeconds;
  });
}

std::string MachineHoldUps::summary() const {
  const auto holdUps = seen();
  double longest = 0.0;
  for (const HoldUp& holdUp : holdUps) longest = std::max(longest, holdUp.seconds);
  std::ostringstream text;
  text << "the machine held this process up " << holdUps.size() << " times for over "
       << kHeldUpSeconds * 1000.0 << " ms, at most " << longest * 1000.0 << " ms"
       << (realTime_ ? "" : " (watched without a real-time priority)")
       << (serverLosesTime_ ? "" : "; this server loses no time to them");
  return text.str();
}

}  // namespace mirevo::testing
