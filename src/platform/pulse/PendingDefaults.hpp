// The look again at a server whose defaults are not known yet. PipeWire's
// pulse server names a default it has just removed "@DEFAULT_SOURCE@" (or
// "@DEFAULT_SINK@") until its session manager has chosen the next one, and
// tells no event once it has: a microphone that went would then wait for the
// next change of any device. So while the server names a default it does not
// list, the rules are asked again every kLookSeconds (each look asks a new
// connection too: see ServerRecording), for at most kWindowSeconds from when
// that was first seen; a server that names such a default for good (one
// without any microphone may) is then left to its events.
//
// Plain C++: time is the clock's, and the looks are the ticks of a timer of
// the worker.
//
// Threads: every call and every look on the worker.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/Clock.hpp"
#include "platform/SerialQueue.hpp"

namespace mirevo::platform::pulse {

class PendingDefaults {
 public:
  PendingDefaults(const Clock& clock, std::shared_ptr<SerialQueue> worker,
                  std::function<void()> lookAgain);
  PendingDefaults(const PendingDefaults&) = delete;
  PendingDefaults& operator=(const PendingDefaults&) = delete;

  // The rules were asked; `listed` tells whether the server listed the
  // defaults it named (defaultsListed).
  void looked(bool listed);
  // No look runs afterwards.
  void stop() { timer_.reset(); }
  bool looking() const { return timer_ != nullptr; }

  static constexpr double kLookSeconds = 0.25;
  static constexpr double kWindowSeconds = 10.0;

 private:
  const Clock& clock_;
  std::shared_ptr<SerialQueue> worker_;
  std::function<void()> lookAgain_;
  std::unique_ptr<RepeatingTimer> timer_;  // while a default is not listed
  std::optional<double> unlistedSince_;
};

}  // namespace mirevo::platform::pulse
