// The look again at defaults a client may not be told, on a simulated clock
// and queue.
#include "platform/pulse/PendingDefaults.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/sim/ManualQueue.hpp"
#include "platform/sim/SimClock.hpp"

namespace mirevo::platform::pulse {
namespace {

constexpr double kStep = PendingDefaults::kLookSeconds / 4;  // exact in binary
constexpr double kWindow = PendingDefaults::kWindowSeconds;

class PendingDefaultsTest : public ::testing::Test {
 protected:
  // Runs the simulated time on to `seconds`; each look asks the rules again,
  // which the scripted server answers with listedFrom_.
  void runUntil(double seconds) {
    queue_->runPending();
    while (clock_.hostSeconds() < seconds) {
      clock_.advance(kStep);
      queue_->runPending();
    }
  }

  // Every look came within kLookSeconds of the one before, and the last at
  // most one interval after `windowEnd`.
  void expectLooksThrough(double windowEnd) const {
    ASSERT_FALSE(looks_.empty());
    for (std::size_t i = 1; i < looks_.size(); ++i) {
      EXPECT_LE(looks_[i] - looks_[i - 1], PendingDefaults::kLookSeconds) << i;
    }
    EXPECT_GE(looks_.back(), windowEnd - PendingDefaults::kLookSeconds);
    EXPECT_LE(looks_.back(), windowEnd + PendingDefaults::kLookSeconds);
  }

  sim::SimClock clock_;
  std::shared_ptr<sim::ManualQueue> queue_ = std::make_shared<sim::ManualQueue>(clock_);
  double listedFrom_ = 1e9;  // when the server lists its defaults again
  std::vector<double> looks_;
  PendingDefaults pending_{clock_, queue_, [this] {
                             looks_.push_back(clock_.hostSeconds());
                             pending_.looked(clock_.hostSeconds() >= listedFrom_);
                           }};
};

// The defaults the server lists again may still be stale (a client is not
// told the next default): the looks go on through the window.
TEST_F(PendingDefaultsTest, ADefaultNotListedOpensAWindowOfLooks) {
  listedFrom_ = 1.0;
  pending_.looked(false);
  runUntil(kWindow + 5.0);
  expectLooksThrough(kWindow);
  EXPECT_FALSE(pending_.looking());
}

TEST_F(PendingDefaultsTest, AConnectionOpensAWindowOfLooks) {
  listedFrom_ = 0.0;
  pending_.connected();
  runUntil(kWindow + 5.0);
  expectLooksThrough(kWindow);
  EXPECT_FALSE(pending_.looking());
}

TEST_F(PendingDefaultsTest, ListedDefaultsOpenNoWindow) {
  pending_.looked(true);
  runUntil(2.0);
  EXPECT_TRUE(looks_.empty());
  EXPECT_FALSE(pending_.looking());
}

// A server without any microphone may name its default source so for good.
TEST_F(PendingDefaultsTest, ADefaultNeverListedIsLeftToEventsAfterOneWindow) {
  pending_.looked(false);
  runUntil(kWindow + 5.0);
  expectLooksThrough(kWindow);
  EXPECT_FALSE(pending_.looking());
  // Once listed, a default that goes again opens a new window.
  pending_.looked(true);
  looks_.clear();
  const double from = clock_.hostSeconds();
  pending_.looked(false);
  runUntil(from + kWindow + 5.0);
  expectLooksThrough(from + kWindow);
}

}  // namespace
}  // namespace mirevo::platform::pulse
