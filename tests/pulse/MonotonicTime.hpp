// Host time as the servers' timing reports give it (CLOCK_MONOTONIC), in
// seconds, and sleeping to an absolute moment of it: a sleep to a deadline
// does not gather the lateness of each wake-up, as relative sleeps do.
//
// Threads: any.
#pragma once

#include <time.h>

#include <cmath>

namespace mirevo::testing {

inline double monotonicSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Sleeps until CLOCK_MONOTONIC reads `seconds`; false when a signal woke it
// before then.
inline bool sleepUntil(double seconds) {
  timespec deadline{};
  deadline.tv_sec = static_cast<time_t>(std::floor(seconds));
  deadline.tv_nsec = static_cast<long>((seconds - std::floor(seconds)) * 1e9);
  return ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == 0;
}

}  // namespace mirevo::testing
