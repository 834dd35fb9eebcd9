// The trying again of a lost server: from the loss, an attempt at once and
// then every kRetrySeconds, for kReconnectSeconds. What ends it:
// - the server answers and every source has what its rule chooses (a named
//   microphone must be back): recovered;
// - the window's end: failed, with the lost connection's error, or, when a
//   server answered without the named microphone, with "No such entity";
// - a stop: nothing more is tried or told.
// A loss within the window (the new connection lost again) neither
// lengthens it nor changes the error told at its end. Every wait of an
// attempt ends with the window, so that a server that answers the
// connection and then hangs cannot hold the failure back.
//
// Plain C++: the connection's steps are given to it; time is the clock's,
// and the attempts are the ticks of a timer of the worker.
//
// Threads: every call and every step on the worker.
#pragma once

#include <functional>
#include <memory>

#include "platform/Clock.hpp"
#include "platform/SerialQueue.hpp"

namespace mirevo::platform::pulse {

class Reconnection {
 public:
  struct Steps {
    // Whether there is a connection now.
    std::function<bool()> connected;
    // Connects anew, waiting for the server at most `timeoutSeconds`; every
    // wait on the new connection ends within `waitsEndSeconds`. A server that
    // does not answer leaves no connection.
    std::function<void(double timeoutSeconds, double waitsEndSeconds)> connect;
    // Applies the rules on the connection; answers whether each source has
    // what its rule needs.
    std::function<bool()> recordAll;
    // The connection is whole again: its waits need end no more.
    std::function<void()> recovered;
    // The window ended without it, with libpulse's error. The owner may be
    // gone once this returns: nothing is touched afterwards.
    std::function<void(int code)> failed;
  };

  Reconnection(const Clock& clock, std::shared_ptr<SerialQueue> worker, Steps steps);
  Reconnection(const Reconnection&) = delete;
  Reconnection& operator=(const Reconnection&) = delete;

  // The connection was lost with libpulse's `code`: opens the window and
  // makes the first attempt, unless a window is open.
  void lost(int code);
  // Ends the trying: no attempt runs and nothing is told afterwards.
  void stop() { timer_.reset(); }
  bool trying() const { return timer_ != nullptr; }

  static constexpr double kReconnectSeconds = 10.0;
  static constexpr double kRetrySeconds = 0.25;
  // How long one attempt waits for an answer.
  static constexpr double kAttemptSeconds = 1.0;

 private:
  void attempt();

  const Clock& clock_;
  std::shared_ptr<SerialQueue> worker_;
  Steps steps_;
  std::unique_ptr<RepeatingTimer> timer_;  // while the window is open
  double untilSeconds_ = 0.0;
  int lostCode_ = 0;
};

}  // namespace mirevo::platform::pulse
