// What the tools that stand in for a drifting device share
// (mirevo-drifting-writer feeds a pipe source, mirevo-drifting-reader
// drains a pipe sink): the device's clock, the stop that SIGTERM and SIGINT
// ask for, the tone bursts they play, and the options they both take.
//
// The clock counts rate * (1 + ppm / 1e6) frames per real second on
// absolute CLOCK_MONOTONIC deadlines, every 5 ms unless told otherwise:
// each step moves the frames
// due by its deadline, and the fractional frame waits for the next step
// (carried on, never rounded away), so that the count never wanders from
// the device's time.
//
// Threads: the tool's main thread; `stopping` may be read anywhere.
#pragma once

#include <signal.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <string>

#include "MonotonicTime.hpp"

namespace mirevo::testing {

inline std::atomic<bool> stopping{false};

// SIGTERM and SIGINT ask the tool to stop, without SA_RESTART: a read or
// write blocked on a pipe returns, and the tool ends. A pipe nobody reads
// any more fails the write instead of ending the tool.
inline void stopOnSignals() {
  struct sigaction action {};
  action.sa_handler = [](int) { stopping = true; };
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

class DeviceClock {
 public:
  static constexpr double kStepSeconds = 0.005;

  // A clock that starts now.
  DeviceClock(double nominalRate, double ppm, double stepSeconds = kStepSeconds)
      : start_(monotonicSeconds()),
        rate_(nominalRate * (1.0 + ppm * 1e-6)),
        stepSeconds_(stepSeconds) {}

  double startSeconds() const { return start_; }
  // Frames per real second.
  double rate() const { return rate_; }
  // Seconds from the start to step `step`'s deadline.
  double secondsAt(std::int64_t step) const { return static_cast<double>(step) * stepSeconds_; }
  // Every frame due by step `step`'s deadline at `rate` frames a second.
  std::int64_t framesDueBy(std::int64_t step, double rate) const {
    return static_cast<std::int64_t>(std::floor(secondsAt(step) * rate));
  }
  std::int64_t framesDueBy(std::int64_t step) const { return framesDueBy(step, rate_); }

  // Sleeps until step `step`'s deadline; false when a stop was asked for.
  bool waitFor(std::int64_t step) const {
    while (!sleepUntil(start_ + secondsAt(step))) {
      if (stopping) return false;
    }
    return !stopping;
  }

 private:
  double start_;
  double rate_;
  double stepSeconds_;
};

// Short bursts of a tone, each starting at the sine's zero: sharp onsets to
// time.
struct ToneBursts {
  double every = 0.2;  // seconds from one burst's start to the next
  double burst = 0.002;
  double hertz = 3000.0;
  double amplitude = 0.5;

  // The sound `seconds` after a burst began (negative: none yet).
  double at(double seconds) const {
    if (seconds < 0.0) return 0.0;
    const double into = std::fmod(seconds, every);
    if (into >= burst) return 0.0;
    return amplitude * std::sin(2.0 * std::numbers::pi * hertz * into);
  }
};

// The options both tools take: --fifo PATH --ppm N --rate R --seconds S
// --every E --burst B --hertz H --amplitude A.
struct DeviceOptions {
  std::string fifo;
  double ppm = 0.0;
  double rate = 48000.0;
  double seconds = 0.0;  // 0: until stopped
  ToneBursts bursts;

  // Takes option `name` with `value`; false when it is none of these.
  bool take(const std::string& name, const char* value) {
    if (name == "--fifo") {
      fifo = value;
    } else if (name == "--ppm") {
      ppm = std::atof(value);
    } else if (name == "--rate") {
      rate = std::atof(value);
    } else if (name == "--seconds") {
      seconds = std::atof(value);
    } else if (name == "--every") {
      bursts.every = std::atof(value);
    } else if (name == "--burst") {
      bursts.burst = std::atof(value);
    } else if (name == "--hertz") {
      bursts.hertz = std::atof(value);
    } else if (name == "--amplitude") {
      bursts.amplitude = std::atof(value);
    } else {
      return false;
    }
    return true;
  }

  // A rate, and bursts shorter than their spacing.
  bool valid() const { return rate > 0.0 && bursts.every > bursts.burst; }
};

}  // namespace mirevo::testing
