// The look again at defaults the server does not list yet, on a simulated
// clock and queue.
#include "platform/pulse/PendingDefaults.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/sim/ManualQueue.hpp"
#include "platform/sim/SimClock.hpp"

namespace mirevo::platform::pulse {
namespace {

constexpr double kStep = PendingDefaults::kLookSeconds / 4;  // exact in binary

class PendingDefaultsTest : public ::testing::Test {
 protected:
  // Runs the simulated time on to `seconds`; each look asks the rules again,
  // which the scripted server answers with listedFrom_.
  void runUntil(double seconds) {
    queue_->runPending();
    while (clock_.hostSeconds() < seconds - 1e-9) {
      clock_.advance(kStep);
      queue_->runPending();
    }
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

TEST_F(PendingDefaultsTest, LooksAgainUntilTheServerListsItsDefaults) {
  listedFrom_ = 1.0;
  pending_.looked(false);
  runUntil(3.0);
  ASSERT_FALSE(looks_.empty());
  EXPECT_DOUBLE_EQ(looks_.back(), 1.0);  // the first look that finds them listed
  for (std::size_t i = 1; i < looks_.size(); ++i) {
    EXPECT_LE(looks_[i] - looks_[i - 1], PendingDefaults::kLookSeconds + 1e-9) << i;
  }
  EXPECT_FALSE(pending_.looking());
}

TEST_F(PendingDefaultsTest, ListedDefaultsAskNoLook) {
  pending_.looked(true);
  runUntil(2.0);
  EXPECT_TRUE(looks_.empty());
}

TEST_F(PendingDefaultsTest, ADefaultNeverListedIsLeftToEventsAfterTheWindow) {
  pending_.looked(false);
  runUntil(PendingDefaults::kWindowSeconds + 5.0);
  ASSERT_FALSE(looks_.empty());
  EXPECT_LE(looks_.back(), PendingDefaults::kWindowSeconds + PendingDefaults::kLookSeconds);
  EXPECT_FALSE(pending_.looking());
  // Once listed, a default that goes again opens a new window.
  pending_.looked(true);
  looks_.clear();
  pending_.looked(false);
  runUntil(clock_.hostSeconds() + 1.0);
  EXPECT_GE(looks_.size(), 4u);
}

}  // namespace
}  // namespace mirevo::platform::pulse
