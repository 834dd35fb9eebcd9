#include "MachineHoldUps.hpp"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <sstream>

namespace mirevo::testing {
namespace {

double secondsOf(const timespec& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

void advance(timespec& time, long nanoseconds) {
  time.tv_nsec += nanoseconds;
  while (time.tv_nsec >= 1'000'000'000L) {
    time.tv_nsec -= 1'000'000'000L;
    ++time.tv_sec;
  }
}

}  // namespace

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

double MachineHoldUps::nowSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return secondsOf(now);
}

void MachineHoldUps::watch() {
  const auto step = static_cast<long>(kStepSeconds * 1e9);
  timespec due{};
  clock_gettime(CLOCK_MONOTONIC, &due);
  while (!stopping_) {
    advance(due, step);
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
    timespec woke{};
    clock_gettime(CLOCK_MONOTONIC, &woke);
    const double late = secondsOf(woke) - secondsOf(due);
    if (late > kHeldUpSeconds) {
      std::lock_guard lock(mutex_);
      seen_.push_back({secondsOf(due), late});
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
