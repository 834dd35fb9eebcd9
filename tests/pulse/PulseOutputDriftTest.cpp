// The built agent on a private classic PulseAudio, with two outputs playing
// at once on different clocks: the speakers (a null sink, on the host's
// clock) and a pipe sink drained by mirevo-drifting-reader at
// 48000 * (1 + ppm / 1e6) frames per real second. The sink is stereo float,
// so that it renders 512 frames (10.7 ms) at a time, as a card's period.
// The reader plays tone bursts into both, every 28800 samples (0.6 s at
// the nominal rate), the pipe sink's 9600 samples after the speakers' and
// half as loud. Each output plays them at its own pace, so in the system's
// audio the speakers' bursts must lie 0.6 s of host time apart and the pipe
// sink's 0.6 / (1 + ppm / 1e6) s: over two minutes, each output's onsets
// stay within 2 ms of where they lay at the start, once the output's rate
// is known and what it drifted meanwhile is taken back (kBound).
//
// A record stream that places audio by its count alone puts the pipe
// sink's bursts 0.6 s apart instead, a drift of the device's error (0.3 ms
// a second at 300 ppm).
//
// Classic PulseAudio alone: PipeWire's pipe sink follows the graph's clock,
// whoever reads its FIFO.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "AgentEvents.hpp"
#include "AgentProcess.hpp"
#include "DriftRig.hpp"
#include "PrivatePulse.hpp"

namespace mirevo::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kDriftingOutput = "mirevo_drifting_output";
constexpr double kNominalRate = 48000.0;
// The bursts, as the reader plays them into each output: every kEveryFrames
// of its samples, the drifting output's kApartFrames after the speakers'.
constexpr double kEveryFrames = 28800.0;
constexpr double kApartFrames = 9600.0;
constexpr double kAmplitude = 0.5;  // the speakers'; the drifting output's half that
// Two minutes; MIREVO_DRIFT_SECONDS asks for longer (an hour, by hand).
int recordedSeconds() {
  const char* asked = std::getenv("MIREVO_DRIFT_SECONDS");
  const int seconds = asked != nullptr ? std::atoi(asked) : 0;
  return std::max(seconds, 120);
}
// Where the bursts lie at the start: five of them.
constexpr double kStartSeconds = 3.0;
// An output's rate is known from about 20 s of reports (a pipe sink's
// monitor counts 512 frames at a time as the reader frees the pipe, so the
// least late of its reports lie up to 4 ms either side of the clock's line,
// not only late), and what it drifted meanwhile is taken back by 40 s. Until
// the estimate has settled too, what is taken back is off by as much as the
// rate is (the error times the seconds recorded): recorded traces of such an
// output at -300 ppm had it off by 34 ppm at 30 s and 10 ppm at 45 s, and a
// run on CI put the bursts 2 ms late from 30 to 40 s and 1.25 ms from 40 to
// 50 s. So 2 ms holds from 60 s on.
// Before that, the bound is what the output drifts in 20 s (8 ms in all at
// 300 ppm): as the agent's record stream sees it, this monitor's count
// keeps the host's time for up to half a minute and then catches up a block
// at once, and the estimate may be wrong, certain of itself, until a
// catch-up shows it (241 ppm from 14 to 39 s in one run here at 300 ppm,
// which put the bursts 2.85 ms off; the rate follower's replays of such
// reports). A stream whose rate is not followed at all is 18 ms off by 60 s
// and 36 ms by the end.
constexpr DriftBound kBound{.settledSeconds = 60.0, .measuredSeconds = 20.0};

// The two outputs' bursts slide past each other by the drifting output's
// error (at 300 ppm by 0.3 ms a second: once every 2000 s). Where a burst
// of one lies within kCrowdedMs of a burst of the other, the mix cannot
// tell them apart: an onset needs 50 ms of quiet before it, and a burst's
// loudness is taken over its first 10 ms, so that a soft burst just before
// a loud one is heard as a loud one at the soft one's moment (an hour at
// 300 ppm showed the speakers' bursts "moving" by 0.3 ms a second from 780
// to 815 s, and each output's missing for minutes, twice). Such bursts are
// left out of both; in two minutes the outputs stay 160 ms apart or more,
// and none is.
constexpr double kCrowdedMs = 60.0;

// `onsets` less those within kCrowdedMs of a burst of the other output,
// which lie every `otherEveryMs` from `otherFirstMs`.
std::vector<double> clearOfOther(const std::vector<double>& onsets, double otherFirstMs,
                                 double otherEveryMs) {
  std::vector<double> clear;
  for (const double onset : onsets) {
    const double since = onset - otherFirstMs;
    const double fromNearest = since - std::round(since / otherEveryMs) * otherEveryMs;
    if (std::fabs(fromNearest) >= kCrowdedMs) clear.push_back(onset);
  }
  return clear;
}

// The onsets of the bursts at `amplitude` and of those half as loud.
std::pair<std::vector<double>, std::vector<double>> loudAndSoft(const std::vector<Burst>& bursts,
                                                                double amplitude) {
  std::vector<double> loud;
  std::vector<double> soft;
  for (const auto& burst : bursts) {
    (burst.peak > amplitude * 0.75 * 32767.0 ? loud : soft).push_back(burst.onsetMs);
  }
  return {loud, soft};
}

// How far each onset lies from a burst every `everyMs` from the first, less
// where they lay at the start: the median of the first kStartSeconds, each
// less what it had drifted by then. Until its rate is measured (10 s at the
// soonest) an output's audio goes through as it came, `ppm` off the host
// clock: at 300 ppm its onsets move by 0.9 ms in those seconds, and their
// bare median would lie 0.45 ms off where the output began.
std::vector<Offset> offsetsFromLine(const std::vector<double>& onsets, double everyMs, double ppm) {
  std::vector<Offset> offsets;
  if (onsets.empty()) return offsets;
  std::vector<double> atStart;
  for (const double onset : onsets) {
    const double burst = std::round((onset - onsets.front()) / everyMs);
    const double in = onset - onsets.front();
    offsets.push_back({onset, in - burst * everyMs});
    if (in < kStartSeconds * 1000.0) atStart.push_back(offsets.back().ms - in * ppm * 1e-6);
  }
  const double constant = medianOf(atStart);
  for (auto& offset : offsets) offset.ms -= constant;
  return offsets;
}

class PulseOutputDrift : public ::testing::TestWithParam<double> {
 protected:
  void SetUp() override {
    if (!pulseaudioInstalled()) GTEST_SKIP() << "pulseaudio, pactl, pacat or sox is not installed";
    if (onPipeWire()) GTEST_SKIP() << "PipeWire's pipe sink follows the graph's clock";
    server_ = std::make_unique<PrivatePulse>();
    ASSERT_TRUE(server_->running()) << "the private audio server did not start"
                                    << ": " << server_->startFailure();
    fifo_ = server_->folder() + "/output.fifo";
    ASSERT_TRUE(server_->pactl(std::string("load-module module-pipe-sink sink_name=") +
                               kDriftingOutput + " file=" + fifo_ +
                               " format=float32le rate=48000 channels=2"));
    agent_ = std::make_unique<AgentProcess>(MIREVO_AGENT_PATH);
  }

  void TearDown() override {
    if (!agent_) return;
    EXPECT_EQ(agent_->finish(10s), 0);
    EXPECT_EQ(agent_->standardError(), "");
  }

  std::unique_ptr<PrivatePulse> server_;
  std::unique_ptr<AgentProcess> agent_;
  std::string fifo_;
};

TEST_P(PulseOutputDrift, EachOutputsBurstsKeepItsClockInTheSystemMixForTwoMinutes) {
  const double ppm = GetParam();
  const int recorded = recordedSeconds();
  json start = {{"type", "start"}, {"sessionId", "s-1"}, {"jobId", "j-1"}};
  start["microphoneDeviceId"] = "mirevo_mic";
  agent_->send(start);
  ASSERT_TRUE(agent_->until([](const json& e) { return isChunkOf(e, "system"); }, 10s))
      << "the system's audio is recorded";

  std::ostringstream ppmText;
  ppmText << ppm;
  PacedTool reader(
      MIREVO_DRIFTING_READER_PATH,
      {"--fifo", fifo_, "--ppm", ppmText.str(), "--frame-bytes", "8", "--play", "mirevo_speakers",
       "--play", kDriftingOutput, "--every", std::to_string(kEveryFrames / kNominalRate), "--apart",
       std::to_string(kApartFrames / kNominalRate), "--amplitude", std::to_string(kAmplitude),
       "--seconds", std::to_string(recorded + 30)});
  ASSERT_TRUE(reader.startedSeconds()) << "the reader began";

  int full = 0;
  ASSERT_TRUE(agent_->until(
      [&](const json& event) {
        if (isChunkOf(event, "system") && event.at("durationMs") == 1000) ++full;
        return full >= recorded;
      },
      std::chrono::seconds(recorded + 40)))
      << recorded << " full chunks of the system's audio";
  agent_->send({{"type", "stop"}, {"sessionId", "s-1"}});
  ASSERT_TRUE(agent_->until([](const json& e) { return isType(e, "completed"); }, 10s));
  for (const auto& event : agent_->events()) EXPECT_FALSE(isType(event, "failed")) << event.dump();

  const auto chunks = chunksOf(agent_->events(), "system");
  EXPECT_TRUE(contiguous(chunks));
  EXPECT_EQ(breaksOf(chunks, 1), std::vector<int>{}) << "chunks that do not follow on";
  const auto bursts = burstsOf(chunks);
  ASSERT_FALSE(bursts.empty()) << "bursts in the system's audio";
  const double everyMs = kEveryFrames / kNominalRate * 1000.0;
  const auto [loud, soft] = loudAndSoft(bursts, kAmplitude);
  ASSERT_FALSE(loud.empty() || soft.empty()) << "bursts of both outputs";
  // Each output's bursts, every kEveryFrames of its own clock.
  const double driftingEveryMs = everyMs / (1.0 + ppm * 1e-6);
  struct Output {
    const char* name;
    const std::vector<double>& heard;
    std::vector<double> clear;  // of the other's
    double ppm;
  };
  const Output outputs[] = {
      {"speakers", loud, clearOfOther(loud, soft.front(), driftingEveryMs), 0.0},
      {"drifting output", soft, clearOfOther(soft, loud.front(), everyMs), ppm}};
  for (const auto& [name, heard, clear, trainPpm] : outputs) {
    const double deviceEveryMs = everyMs / (1.0 + trainPpm * 1e-6);
    const auto offsets = offsetsFromLine(clear, deviceEveryMs, trainPpm);
    const Trend trend = trendOf(offsets);
    std::cout << ppm << " ppm, " << name
              << ": onsets off its clock (ms), means of ten seconds:" << trend.tenSecondMeans
              << "; moving " << trend.msPerSecond << " ms/s (" << trend.msPerSecond * 1000.0
              << " ppm); worst " << trend.worstMs << " ms over " << offsets.size() << " bursts, "
              << worstFrom(offsets, 20.0) << " ms from 20 s\n";
    // At least one a second (they come every 0.6 s), those left out
    // included.
    EXPECT_GE(heard.size(), static_cast<std::size_t>(recorded))
        << name << ": bursts heard, of " << bursts.size() << " in all";
    const auto beyond = beyondBound(offsets, trainPpm, kBound);
    EXPECT_EQ(beyond.size(), 0u) << name << " at " << trainPpm
                                 << " ppm: bursts off their clock by more than allowed:"
                                 << describe(beyond, offsets.front().atMs);
  }
}

// The drifting output's clock 300 ppm off either way, in every run; both
// outputs on one clock on request (--gtest_also_run_disabled_tests): that a
// stream on the host's clock is left alone is shown by the rate follower's
// and the recorded traces' unit tests, and by the alignment tests.
const auto ppmName = [](const auto& info) { return ppmCaseName(info.param); };
INSTANTIATE_TEST_SUITE_P(Ppm, PulseOutputDrift, ::testing::Values(300.0, -300.0), ppmName);
INSTANTIATE_TEST_SUITE_P(DISABLED_OneClock, PulseOutputDrift, ::testing::Values(0.0), ppmName);

}  // namespace
}  // namespace mirevo::testing
