// The trying again of a lost server, on a simulated clock and queue: a
// scripted server that answers (or not) from a moment on, with or without the
// named microphone.
#include "platform/pulse/Reconnection.hpp"

#include <gtest/gtest.h>
#include <pulse/def.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "platform/sim/ManualQueue.hpp"
#include "platform/sim/SimClock.hpp"

namespace mirevo::platform::pulse {
namespace {

constexpr double kNever = std::numeric_limits<double>::infinity();
constexpr double kLossSeconds = 50.0;  // the host clock when the connection is lost
constexpr double kWindowEnd = kLossSeconds + Reconnection::kReconnectSeconds;
constexpr double kStep = Reconnection::kRetrySeconds / 4;  // exact in binary

struct ConnectAttempt {
  double atSeconds;
  double timeoutSeconds;
  double waitsEndSeconds;
};

class ReconnectionTest : public ::testing::Test {
 protected:
  ReconnectionTest() { clock_.setHostSeconds(kLossSeconds); }

  // Runs the simulated time on to `seconds`, in steps shorter than the retry
  // interval.
  void runUntil(double seconds) {
    queue_->runPending();
    while (clock_.hostSeconds() < seconds) {
      clock_.advance(kStep);
      queue_->runPending();
    }
  }

  sim::SimClock clock_;
  std::shared_ptr<sim::ManualQueue> queue_ = std::make_shared<sim::ManualQueue>(clock_);
  // The scripted server: it answers a connection from answersFrom on, and
  // has the named microphone from microphoneFrom on.
  double answersFrom_ = kNever;
  double microphoneFrom_ = 0.0;
  bool connected_ = false;
  std::vector<ConnectAttempt> connects_;
  std::optional<double> recoveredAt_;
  std::optional<double> failedAt_;
  int failedCode_ = 0;
  Reconnection reconnection_{clock_, queue_, [this] {
                               Reconnection::Steps steps;
                               steps.connected = [this] { return connected_; };
                               steps.connect = [this](double timeout, double waitsEnd) {
                                 const double now = clock_.hostSeconds();
                                 connects_.push_back({now, timeout, waitsEnd});
                                 connected_ = now >= answersFrom_;
                               };
                               steps.recordAll = [this] {
                                 return clock_.hostSeconds() >= microphoneFrom_;
                               };
                               steps.recovered = [this] { recoveredAt_ = clock_.hostSeconds(); };
                               steps.failed = [this](int code) {
                                 failedAt_ = clock_.hostSeconds();
                                 failedCode_ = code;
                               };
                               return steps;
                             }()};
};

struct WindowCase {
  const char* name;
  double answersFrom;
  double microphoneFrom;
  std::optional<double> recoveredAt;
  std::optional<double> failedAt;
  int code;  // told at failedAt; 0 when nothing is
};

void PrintTo(const WindowCase& window, std::ostream* out) {
  *out << window.name;
}

class ReconnectionWindow : public ReconnectionTest,
                           public ::testing::WithParamInterface<WindowCase> {};

// The window ends at the first attempt that finds every source back, or
// at its deadline; until then a connection is tried at every attempt, and
// none waits beyond the window.
TEST_P(ReconnectionWindow, EndsAsTheServerAnswers) {
  const auto& window = GetParam();
  answersFrom_ = kLossSeconds + window.answersFrom;
  microphoneFrom_ = kLossSeconds + window.microphoneFrom;
  reconnection_.lost(PA_ERR_CONNECTIONTERMINATED);
  runUntil(kWindowEnd + 2.0);

  const auto offset = [](std::optional<double> seconds) {
    return seconds ? std::optional<double>(*seconds - kLossSeconds) : std::nullopt;
  };
  EXPECT_EQ(offset(recoveredAt_), window.recoveredAt);
  EXPECT_EQ(offset(failedAt_), window.failedAt);
  EXPECT_EQ(failedCode_, window.code);
  EXPECT_FALSE(reconnection_.trying());

  ASSERT_FALSE(connects_.empty());
  EXPECT_EQ(connects_.front().atSeconds, kLossSeconds) << "the first attempt waits for nothing";
  for (std::size_t i = 0; i < connects_.size(); ++i) {
    const auto& connect = connects_[i];
    EXPECT_EQ(connect.atSeconds + connect.waitsEndSeconds, kWindowEnd);
    EXPECT_EQ(connect.timeoutSeconds,
              std::min(Reconnection::kAttemptSeconds, connect.waitsEndSeconds));
    if (i > 0) {
      EXPECT_EQ(connect.atSeconds - connects_[i - 1].atSeconds, Reconnection::kRetrySeconds);
    }
  }
  const double lastConnect =
      std::min(window.answersFrom, Reconnection::kReconnectSeconds - Reconnection::kRetrySeconds);
  EXPECT_EQ(connects_.back().atSeconds - kLossSeconds, lastConnect)
      << "connected, no connection is tried again";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReconnectionWindow,
    ::testing::Values(WindowCase{"backAtOnce", 0.0, 0.0, 0.0, std::nullopt, 0},
                      WindowCase{"backAfterThreeSeconds", 3.0, 0.0, 3.0, std::nullopt, 0},
                      WindowCase{"backAtTheLastAttempt", 9.75, 0.0, 9.75, std::nullopt, 0},
                      WindowCase{"neverBack", kNever, 0.0, std::nullopt, 10.0,
                                 PA_ERR_CONNECTIONTERMINATED},
                      WindowCase{"backWhenTheWindowHasEnded", 10.0, 0.0, std::nullopt, 10.0,
                                 PA_ERR_CONNECTIONTERMINATED},
                      WindowCase{"microphoneBackLater", 2.0, 6.5, 6.5, std::nullopt, 0},
                      WindowCase{"backWithoutTheNamedMicrophone", 2.0, kNever, std::nullopt, 10.0,
                                 PA_ERR_NOENTITY}),
    [](const auto& info) { return std::string(info.param.name); });

// A loss within the window (the new connection lost again) neither
// lengthens it nor changes the error told at its end.
TEST_F(ReconnectionTest, ALossWithinTheWindowKeepsItsEndAndError) {
  reconnection_.lost(PA_ERR_CONNECTIONTERMINATED);
  runUntil(kLossSeconds + 5.0);
  reconnection_.lost(PA_ERR_TIMEOUT);
  runUntil(kWindowEnd + 5.0);
  EXPECT_EQ(failedAt_, kWindowEnd);
  EXPECT_EQ(failedCode_, PA_ERR_CONNECTIONTERMINATED);
}

// A stop ends the trying: no attempt after it, nothing told.
TEST_F(ReconnectionTest, AStopEndsTheTrying) {
  reconnection_.lost(PA_ERR_CONNECTIONTERMINATED);
  runUntil(kLossSeconds + 4.0);
  reconnection_.stop();
  const auto attempts = connects_.size();
  runUntil(kWindowEnd + 2.0);
  EXPECT_EQ(connects_.size(), attempts);
  EXPECT_FALSE(failedAt_);
  EXPECT_FALSE(recoveredAt_);
}

// Each loss after a recovery has a window of its own, and its own error.
TEST_F(ReconnectionTest, ALossAfterARecoveryOpensANewWindow) {
  answersFrom_ = kLossSeconds + 3.0;
  reconnection_.lost(PA_ERR_CONNECTIONTERMINATED);
  runUntil(kLossSeconds + 20.0);
  ASSERT_EQ(recoveredAt_, kLossSeconds + 3.0);

  connected_ = false;
  answersFrom_ = kNever;
  reconnection_.lost(PA_ERR_KILLED);
  runUntil(kLossSeconds + 40.0);
  EXPECT_EQ(failedAt_, kLossSeconds + 20.0 + Reconnection::kReconnectSeconds);
  EXPECT_EQ(failedCode_, PA_ERR_KILLED);
}

// The owner may let go of everything, the reconnection too, when it is told
// of the failure (the delegate lets go of the stream): nothing is touched
// afterwards (a sanitizer build sees it).
TEST(ReconnectionOwner, MayLetGoWhenToldOfTheFailure) {
  sim::SimClock clock;
  auto queue = std::make_shared<sim::ManualQueue>(clock);
  std::unique_ptr<Reconnection> reconnection;
  int told = 0;
  Reconnection::Steps steps;
  steps.connected = [] { return false; };
  steps.connect = [](double, double) {};
  steps.recordAll = [] { return false; };
  steps.recovered = [] {};
  steps.failed = [&](int) {
    ++told;
    reconnection.reset();
  };
  reconnection = std::make_unique<Reconnection>(clock, queue, std::move(steps));
  reconnection->lost(PA_ERR_CONNECTIONTERMINATED);
  for (double at = 0.0; at < Reconnection::kReconnectSeconds + 1.0; at += kStep) {
    clock.advance(kStep);
    queue->runPending();
  }
  EXPECT_EQ(told, 1);
  EXPECT_EQ(reconnection, nullptr);
}

}  // namespace
}  // namespace mirevo::platform::pulse
