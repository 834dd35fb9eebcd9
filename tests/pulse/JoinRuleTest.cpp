// When an output joins the system's audio, lingers and leaves, and where a
// monitor recorded again goes on: on looks at the server at set moments.
#include "platform/pulse/JoinRule.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/pulse/MonitorEnds.hpp"

namespace mirevo::platform::pulse {
namespace {

using Verdict = JoinedOutput::Verdict;

constexpr double kJoinedSeconds = 100.0;
const std::string kPhones = "phones.monitor";

OutputsLook look(double nowSeconds, bool plays,
                 const std::string& defaultMonitor = "speakers.monitor", bool listed = true) {
  OutputsLook look;
  look.nowSeconds = nowSeconds;
  look.defaultMonitor = defaultMonitor;
  if (plays) look.playing = {kPhones};
  look.listed = {"speakers.monitor", "mic"};
  if (listed) look.listed.push_back(kPhones);
  return look;
}

struct LookCase {
  const char* name;
  double silentFor;  // since a look first found it silent; < 0: it plays
  bool isDefault;    // the output became the default one
  bool listed;
  bool recording;  // its record stream still runs
  Verdict verdict;
};

void PrintTo(const LookCase& lookCase, std::ostream* out) {
  *out << lookCase.name;
}

class JoinedOutputLook : public ::testing::TestWithParam<LookCase> {};

// An output that joined as it played, a minute ago, looked at again.
TEST_P(JoinedOutputLook, Judges) {
  const auto& c = GetParam();
  JoinedOutput output;
  ASSERT_EQ(output.look(kPhones, true, look(kJoinedSeconds, true)), Verdict::plays);
  double at = kJoinedSeconds + 60.0;
  const bool plays = c.silentFor < 0.0;
  if (!plays) {
    ASSERT_EQ(output.look(kPhones, true, look(at, false)), Verdict::lingers);
    at += c.silentFor;
  }
  EXPECT_EQ(output.look(kPhones, c.recording,
                        look(at, plays, c.isDefault ? kPhones : "speakers.monitor", c.listed)),
            c.verdict);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JoinedOutputLook,
    ::testing::Values(LookCase{"plays", -1.0, false, true, true, Verdict::plays},
                      LookCase{"silentJustNow", 0.0, false, true, true, Verdict::lingers},
                      LookCase{"silentAlmostTheLinger", 2.9, false, true, true, Verdict::lingers},
                      LookCase{"silentForTheLinger", 3.0, false, true, true, Verdict::leaves},
                      LookCase{"becameTheDefault", -1.0, true, true, true, Verdict::leaves},
                      LookCase{"monitorNoLongerListed", -1.0, false, false, true, Verdict::leaves},
                      LookCase{"recordStreamEnded", -1.0, false, true, false, Verdict::leaves},
                      LookCase{"lingeringAndUnlisted", 1.0, false, false, true, Verdict::leaves}),
    [](const auto& info) { return std::string(info.param.name); });

// No look comes while an output plays on undisturbed: the linger starts at
// the look that first finds it silent (its last stream's end), however long
// it played, and playing again ends it. Looks as the server prompts them:
// at each change of a stream, and every second while it lingers.
TEST(JoinedOutputLinger, RunsFromTheLookThatFirstFindsItSilent) {
  struct Step {
    double at;
    bool plays;
    Verdict verdict;
  };
  const std::vector<Step> steps = {
      {0.0, true, Verdict::plays},      // joins as its stream starts
      {60.0, false, Verdict::lingers},  // the stream ended after a minute
      {61.0, false, Verdict::lingers}, {62.0, false, Verdict::lingers},
      {62.5, true, Verdict::plays},     // another stream starts
      {90.0, false, Verdict::lingers},  // and ends
      {91.0, false, Verdict::lingers}, {92.0, false, Verdict::lingers},
      {92.9, false, Verdict::lingers}, {93.0, false, Verdict::leaves},
  };
  JoinedOutput output;
  for (const Step& step : steps) {
    EXPECT_EQ(output.look(kPhones, true, look(kJoinedSeconds + step.at, step.plays)), step.verdict)
        << "at " << step.at << " s";
  }
}

// Those that play join, unless the default output records them or they
// joined already; in the server's order.
TEST(JoiningMonitors, ArePlayingOnesNotRecordedYet) {
  OutputsLook server;
  server.playing = {"a.monitor", "b.monitor", "c.monitor", "d.monitor"};
  const auto joined = [](const std::string& monitor) { return monitor == "c.monitor"; };
  EXPECT_EQ(joiningMonitors(server, "b.monitor", joined),
            (std::vector<std::string>{"a.monitor", "d.monitor"}));
  // A default output that records nothing (no sink) leaves every other one.
  EXPECT_EQ(joiningMonitors(server, "", joined),
            (std::vector<std::string>{"a.monitor", "b.monitor", "d.monitor"}));
}

// The look carries what the server lists: the outputs that play besides the
// default (as mixedMonitors says) and every source.
TEST(JoiningMonitors, LookAtTheServersLists) {
  ServerDevices devices;
  devices.defaults = {"speakers", "mic"};
  devices.sinks = {{"speakers", "Speakers", "speakers.monitor", 0, {1, ""}},
                   {"phones", "Phones", "phones.monitor", 1, {2, ""}},
                   {"hdmi", "HDMI", "hdmi.monitor", 2, {3, ""}}};
  devices.sources = {{"speakers.monitor", "Monitor of Speakers", true, 0, {1, ""}},
                     {"phones.monitor", "Monitor of Phones", true, 1, {2, ""}},
                     {"hdmi.monitor", "Monitor of HDMI", true, 2, {3, ""}},
                     {"mic", "Microphone", false, 3, {4, ""}}};
  devices.sinkInputs = {{0, false, {}}, {1, false, {}}, {2, true, {}}};  // hdmi: paused
  const auto server = lookAt(devices, "speakers.monitor", 7.0);
  EXPECT_EQ(server.nowSeconds, 7.0);
  EXPECT_EQ(server.defaultMonitor, "speakers.monitor");
  EXPECT_EQ(server.playing, std::vector<std::string>{"phones.monitor"});
  EXPECT_EQ(server.listed, (std::vector<std::string>{"speakers.monitor", "phones.monitor",
                                                     "hdmi.monitor", "mic"}));
}

// A monitor recorded again goes on where its last recorded audio ended,
// whichever recorded it; an earlier end never moves that back.
TEST(MonitorEndsTest, AMonitorRecordedAgainGoesOnAfterItsLastAudio) {
  MonitorEnds ends;
  EXPECT_EQ(ends.floorFor(kPhones, 10.0), 10.0) << "never recorded: the recording's start";
  ends.ended(kPhones, 25.0);  // left the mix
  EXPECT_EQ(ends.floorFor(kPhones, 10.0), 25.0);
  EXPECT_EQ(ends.floorFor(kPhones, 30.0), 30.0) << "a later floor stands";
  ends.ended(kPhones, 20.0);  // an older record stream's end, told late
  EXPECT_EQ(ends.floorFor(kPhones, 10.0), 25.0);
  ends.ended(kPhones, 40.0);  // the default output's, after a switch away from it
  EXPECT_EQ(ends.floorFor(kPhones, 10.0), 40.0);
  EXPECT_EQ(ends.floorFor("speakers.monitor", 10.0), 10.0) << "each monitor its own";
}

}  // namespace
}  // namespace mirevo::platform::pulse
