/*
 * Starts one watch thread on each processor this process may run on, each pinned there and at
 * real-time priority when allowed, sleeping to absolute deadlines every kStepSeconds. Each wake-up
 * later than kHeldUpSeconds is kept in seen_ under mutex_, which mayHaveMoved, seen and summary
 * read from any thread; the destructor sets stopping_ and joins every watch.
 */
#include "MachineHoldUps.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <sstream>

#include "MonotonicTime.hpp"

namespace mirevo::testing {

MachineHoldUps::MachineHoldUps(bool serverLosesTime) : serverLosesTime_(serverLosesTime) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  // When the affinity cannot be read, a single watch runs on processor 0.
  if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) CPU_SET(0, &allowed);
  std::atomic<int> started{0};
  int threads = 0;
  for (int processor = 0; processor < CPU_SETSIZE; ++processor) {
    if (!CPU_ISSET(processor, &allowed)) continue;
    ++threads;
    // `started` is a local: the threads touch it only before the constructor's wait below ends.
    threads_.emplace_back([this, processor, &started] {
      cpu_set_t only;
      CPU_ZERO(&only);
      CPU_SET(processor, &only);
      pthread_setaffinity_np(pthread_self(), sizeof(only), &only);
      sched_param parameters{};
      parameters.sched_priority = 1;
      // A refused real-time priority still leaves the watch running at its usual priority; summary
      // then says so.
      if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters) != 0) realTime_ = false;
      ++started;
      watch(processor);
    });
  }
  // realTime_ is settled before anyone may read it.
  while (started < threads) std::this_thread::yield();
}

MachineHoldUps::~MachineHoldUps() {
  stopping_ = true;
  for (std::thread& thread : threads_) thread.join();
}

void MachineHoldUps::watch(int processor) {
  double due = monotonicSeconds();
  while (!stopping_) {
    due += kStepSeconds;
    sleepUntil(due);
    const double woke = monotonicSeconds();
    // For example, due at 10.000 s and woken at 10.012 s is 12 ms late, above kHeldUpSeconds
    // (about 5.7 ms), so it is kept.
    const double late = woke - due;
    if (late > kHeldUpSeconds) {
      std::lock_guard lock(mutex_);
      seen_.push_back({due, late, processor});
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
    // True for a hold-up that began from kMovesBeforeSeconds (3 s) before the capture time to
    // kMovesAfterSeconds (0.5 s) after it.
    return holdUp.fromSeconds >= seconds - kMovesBeforeSeconds &&
           holdUp.fromSeconds <= seconds + kMovesAfterSeconds;
  });
}

std::string MachineHoldUps::summary() const {
  const auto holdUps = seen();
  double longest = 0.0;
  for (const HoldUp& holdUp : holdUps) longest = std::max(longest, holdUp.seconds);
  std::ostringstream text;
  text << "the machine held a processor up " << holdUps.size() << " times for over "
       << kHeldUpSeconds * 1000.0 << " ms, at most " << longest * 1000.0 << " ms"
       << (realTime_ ? "" : " (watched without a real-time priority)")
       << (serverLosesTime_ ? "" : "; this server loses no time to them");
  return text.str();
}

}  // namespace mirevo::testing
