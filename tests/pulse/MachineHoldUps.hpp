// Watches for the moments the machine held the audio server up: a virtual
// machine whose host pauses it, or pauses one of its processors (seen on our
// test machines for 10 to 200 ms, several times a second on a bad day),
// stops the server's threads that ran there, and a PipeWire graph that
// misses its cycle does not run it later: that time is lost from a stream.
// Where it was lost, the server's reports place it only between two of
// them, a fragment apart, and two streams lose it unlike (a remap source's
// own buffer loses more), so no recorder times the audio around such a
// moment to milliseconds.
//
// A thread on each processor, pinned there, sleeps to absolute deadlines
// every kStepSeconds on CLOCK_MONOTONIC, at a real-time priority when it may
// have one (as the audio server's threads have), so that busy loops do not
// hold it up; each wake-up later than kHeldUpSeconds is a hold-up. One
// thread alone missed the hold-ups of the other processor: a PipeWire remap
// lost a cycle with none seen. Tests that time audio to milliseconds judge
// what lay clear of them.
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
  // A PipeWire cycle at its default quantum: a hold-up as long may cost the
  // server a cycle.
  static constexpr double kCycleSeconds = 512.0 / 48000.0;
  // A watch wakes late by the hold-up less what it would have slept anyway,
  // up to a step: a wake-up later than this may have been held a cycle.
  // (PipeWire remaps lost cycles at wake-ups 10 to 13 ms late.)
  static constexpr double kHeldUpSeconds = kCycleSeconds - kStepSeconds;
  static constexpr double kMovesBeforeSeconds = 3.0;
  static constexpr double kMovesAfterSeconds = 0.5;

  struct HoldUp {
    double fromSeconds;  // on CLOCK_MONOTONIC, when the missed wake-up was due
    double seconds;      // how long it came late
    int processor;       // where the watch that saw it runs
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
  // CLOCK_MONOTONIC, monotonicSeconds()): one began up to kMovesBeforeSeconds
  // before it (the reports that tell a loss come up to a second after it, the
  // audio waits for them 1.45 s at most, and a hold-up delays them too; when
  // a second loss soon after a first, or one while the timeline was
  // anchored, went untold, audio went out a loss early for 1.6 and 2.5 s),
  // or up to kMovesAfterSeconds after it, within the fragment where the
  // server may put the loss.
  bool mayHaveMoved(double seconds) const;
  // How many hold-ups, the longest, and whether the watches had a real-time
  // priority, for a test's output.
  std::string summary() const;

 private:
  void watch(int processor);

  mutable std::mutex mutex_;
  std::vector<HoldUp> seen_;
  std::atomic<bool> stopping_{false};
  bool serverLosesTime_;
  std::atomic<bool> realTime_{true};
  std::vector<std::thread> threads_;
};

}  // namespace mirevo::testing
