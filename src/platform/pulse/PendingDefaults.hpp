// The look again at a server whose defaults a client may not be told.
// PipeWire's pulse server (0.3.65):
// - names a default it has just removed "@DEFAULT_SOURCE@" (or
//   "@DEFAULT_SINK@") until its session manager has chosen the next one,
//   and may tell no event once it has;
// - may keep telling a client that connected while it started (as ours
//   does after a restart) the defaults of that moment, with no event, while
//   a new client is told those the session manager chose.
// So for kWindowSeconds after a reconnection to such a server, and after the
// server first names a default it does not list, the rules are asked again
// every kLookSeconds (and each look asks a new connection for the defaults:
// see ServerRecording). A server that names such a default for good (one
// without any microphone may) is then left to its events.
//
// Plain C++: time is the clock's, and the looks are the ticks of a timer of
// the worker.
//
// Threads: every call and every look on the worker.
#pragma once

#include <functional>
#include <memory>

#include "platform/Clock.hpp"
#include "platform/SerialQueue.hpp"

namespace mirevo::platform::pulse {

class PendingDefaults {
 public:
  PendingDefaults(const Clock& clock, std::shared_ptr<SerialQueue> worker,
                  std::function<void()> lookAgain);
  PendingDefaults(const PendingDefaults&) = delete;
  PendingDefaults& operator=(const PendingDefaults&) = delete;

  // A connection was made again to a server whose defaults a client may not
  // be told: the window of looks opens.
  void connected() { lookFor(); }
  // The rules were asked; `listed` tells whether the server listed the
  // defaults it named (defaultsListed). The first of a run of unlisted ones
  // opens the window.
  void looked(bool listed);
  // No look runs afterwards.
  void stop() { timer_.reset(); }
  bool looking() const { return timer_ != nullptr; }

  static constexpr double kLookSeconds = 0.25;
  static constexpr double kWindowSeconds = 10.0;

 private:
  void lookFor();
  void tick();

  const Clock& clock_;
  std::shared_ptr<SerialQueue> worker_;
  std::function<void()> lookAgain_;
  std::unique_ptr<RepeatingTimer> timer_;  // while the window is open
  double windowEndSeconds_ = 0.0;
  bool unlisted_ = false;  // the last look found a default not listed
};

}  // namespace mirevo::platform::pulse
