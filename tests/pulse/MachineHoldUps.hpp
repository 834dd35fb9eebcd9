// Watches for the moments the whole machine held its processes up: a
// virtual machine whose host pauses it (seen on our test machines for 30 to
// 200 ms, several times a second on a bad day) stops the audio server with
// everything else, and a PipeWire driver does not run the cycles it missed:
// that time is lost from every stream. Where it was lost, the server's
// reports place it only between two of them, a fragment apart, and two
// streams lose it unlike (a remap source's own buffer loses more), so no
// recorder times the audio around such a moment to milliseconds.
//
// A thread of its own sleeps to absolute deadlines every kStepSeconds on
// CLOCK_MONOTONIC, at a real-time priority when it may have one (as the
// audio server's thread has), so that busy loops on every core do not hold
// it up; each wake-up later than kHeldUpSeconds is a hold-up. Tests that
// time audio to milliseconds judge what lay clear of them.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mirevo::testing {

class MachineHoldUps {
 public:
  static constexpr double kStepSeconds = 0.005;
  // Longer than a PipeWire cycle at its default quantum (10.7 ms): a hold-up
  // of this length may cost the server a cycle.
  static constexpr double kHeldUpSeconds = 0.015;
  static constexpr double kMovesBeforeSeconds = 3.0;
  static constexpr double kMovesAfterSeconds = 0.5;

  struct HoldUp {
    double fromSeconds;  // on CLOCK_MONOTONIC, when the missed wake-up was due
    double seconds;      // how long it came late
  };

  // `serverLosesTime`: whether the audio server loses the time the machine
  // was held (a PipeWire driver); classic PulseAudio renders the missed time
  // at once, and there nothing is excused.
  explicit MachineHoldUps(bool serverLosesTime);
  ~MachineHoldUps();
  MachineHoldUps(const MachineHoldUps&) = delete;
  MachineHoldUps& operator=(const MachineHoldUps&) = delete;

  std::vector<HoldUp> seen() const;
  // Whether a hold-up may have moved or cut audio captured at `seconds` (on
  // CLOCK_MONOTONIC, monotonicSeconds()): one began up to kMovesBeforeSeconds before it (the
  // reports that tell a loss come up to a second after it, and a cycle lost
  // while the timeline was anchored was seen to move the audio for 2.5 s),
  // or up to kMovesAfterSeconds after it, within the fragment where the
  // server may put the loss.
  bool mayHaveMoved(double seconds) const;
  // How many hold-ups, the longest, and whether the watch had a real-time
  // priority, for a test's output.
  std::string summary() const;

 private:
  void watch();

  mutable std::mutex mutex_;
  std::vector<HoldUp> seen_;
  std::atomic<bool> stopping_{false};
  bool serverLosesTime_;
  bool realTime_ = false;
  std::thread thread_;
};

}  // namespace mirevo::testing
