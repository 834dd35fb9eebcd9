// The rates a server's streams are followed at, as the other streams ask for
// them: which one vouches for a stream's own measure.
#include "platform/pulse/FollowedRates.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace mirevo::platform::pulse {
namespace {

DeviceRate::Estimate rate(double ppm, double uncertaintyPpm) {
  DeviceRate::Estimate estimate;
  estimate.ppm = ppm;
  estimate.uncertaintyPpm = uncertaintyPpm;
  estimate.spanSeconds = 20.0;
  return estimate;
}

struct AgreeingCase {
  const char* what;
  std::vector<DeviceRate::Estimate> followed;
  DeviceRate::Estimate own;
  std::optional<double> expectedPpm;  // of the rate answered; none: none
};

class FollowedRatesAgreeing : public ::testing::TestWithParam<AgreeingCase> {};

TEST_P(FollowedRatesAgreeing, AnswersTheMostCertainRateThatAgreesAndIsMoreCertain) {
  FollowedRates rates;
  for (const auto& followed : GetParam().followed) rates.add(followed);
  const auto answered = rates.agreeing(GetParam().own);
  ASSERT_EQ(answered.has_value(), GetParam().expectedPpm.has_value());
  if (answered) {
    EXPECT_DOUBLE_EQ(answered->ppm, *GetParam().expectedPpm);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FollowedRatesAgreeing,
    ::testing::Values(
        AgreeingCase{"none followed", {}, rate(88, 90), std::nullopt},
        AgreeingCase{"within both uncertainties", {rate(88, 30)}, rate(70, 60), 88.0},
        // The speakers on the host clock, their own measure still uncertain.
        AgreeingCase{"own may yet be nominal", {rate(-300, 5)}, rate(88, 315), std::nullopt},
        AgreeingCase{"own nearer nominal than it", {rate(-300, 80)}, rate(-120, 110), std::nullopt},
        // A second measure of one clock, less certain: a remap of the
        // monitor that is followed already.
        AgreeingCase{"own may be nominal but lies within its uncertainty",
                     {rate(78, 27)},
                     rate(77, 150),
                     78.0},
        AgreeingCase{
            "and within half its own of nominal", {rate(78, 27)}, rate(70, 150), std::nullopt},
        AgreeingCase{
            "but beyond the rates uncertainty", {rate(78, 10)}, rate(90, 150), std::nullopt},
        // The speakers beside a pipe sink's uncertain measure.
        AgreeingCase{"or a quarter of its own", {rate(272, 134)}, rate(160, 300), std::nullopt},
        AgreeingCase{"beyond them", {rate(300, 30)}, rate(40, 90), std::nullopt},
        AgreeingCase{"no more certain than its own", {rate(88, 30)}, rate(85, 20), std::nullopt},
        AgreeingCase{"the most certain of two",
                     {rate(90, 40), rate(86, 10), rate(-200, 5)},
                     rate(80, 60),
                     86.0}),
    [](const auto& info) {
      std::string name = info.param.what;
      for (char& c : name) {
        if (c == ' ') c = '_';
      }
      return name;
    });

TEST(FollowedRates, AStreamsUpdatesReplaceItsRateAndNoneWithdrawsIt) {
  FollowedRates rates;
  const std::size_t id = rates.add(rate(88, 30));
  rates.update(id, rate(120, 10));
  EXPECT_DOUBLE_EQ(rates.agreeing(rate(100, 50))->ppm, 120.0);
  rates.update(id, std::nullopt);
  EXPECT_FALSE(rates.agreeing(rate(100, 50)).has_value());
  // An id withdrawn stays so.
  rates.update(id, rate(120, 10));
  EXPECT_FALSE(rates.agreeing(rate(100, 50)).has_value());
}

// A stream that took a lent rate finds where its lender follows now, and
// what the lender measures: its own rate held against a swing of its
// measure, then nothing once the lender lets it go.
TEST(FollowedRates, TheNearestRateIsTheLendersNowWithItsMeasure) {
  FollowedRates rates;
  const std::size_t lender = rates.add(rate(-788, 130));
  const std::size_t own = rates.add(rate(-300, 5));
  rates.update(lender, rate(-788, 130), rate(-106, 2045));
  const auto nearest = rates.nearest(rate(-790, 140), own);
  ASSERT_TRUE(nearest.has_value());
  EXPECT_DOUBLE_EQ(nearest->rate.ppm, -788.0);
  EXPECT_DOUBLE_EQ(nearest->measure.ppm, -106.0);
  // Never the stream's own, nor one beyond both uncertainties.
  EXPECT_FALSE(rates.nearest(rate(-300, 5), own).has_value());
  EXPECT_FALSE(rates.nearest(rate(-100, 20), own).has_value());
  rates.update(lender, std::nullopt);
  EXPECT_FALSE(rates.nearest(rate(-790, 140), own).has_value());
}

TEST(FollowedRates, KeepsTheNewestRates) {
  FollowedRates rates;
  rates.add(rate(500, 5));
  for (std::size_t i = 1; i < FollowedRates::kKept; ++i) rates.add(rate(-500, 5));
  EXPECT_TRUE(rates.agreeing(rate(500, 50)).has_value());
  rates.add(rate(-500, 5));
  EXPECT_FALSE(rates.agreeing(rate(500, 50)).has_value());
}

}  // namespace
}  // namespace mirevo::platform::pulse
