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
  double afterJoining;  // seconds from joining to the look
  bool plays;
  bool isDefault;  // the output became the default one
  bool listed;
  bool recording;  // its record stream still runs
  Verdict verdict;
};

void PrintTo(const LookCase& lookCase, std::ostream* out) {
  *out << lookCase.name;
}

class JoinedOutputLook : public ::testing::TestWithParam<LookCase> {};

// One look at an output that joined (and played then).
TEST_P(JoinedOutputLook, Judges) {
  const auto& c = GetParam();
  JoinedOutput output(kJoinedSeconds);
  const auto at = kJoinedSeconds + c.afterJoining;
  EXPECT_EQ(output.look(kPhones, c.recording,
                        look(at, c.plays, c.isDefault ? kPhones : "speakers.monitor", c.listed)),
            c.verdict);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JoinedOutputLook,
    ::testing::Values(
        LookCase{"plays", 0.5, true, false, true, true, Verdict::plays},
        LookCase{"playsLongAfterJoining", 600.0, true, false, true, true, Verdict::plays},
        LookCase{"silentJustNow", 0.5, false, false, true, true, Verdict::lingers},
        LookCase{"silentAlmostTheLinger", 2.9, false, false, true, true, Verdict::lingers},
        LookCase{"silentForTheLinger", 3.0, false, false, true, true, Verdict::leaves},
        LookCase{"becameTheDefault", 0.5, true, true, true, true, Verdict::leaves},
        LookCase{"monitorNoLongerListed", 0.5, true, false, false, true, Verdict::leaves},
        LookCase{"recordStreamEnded", 0.5, true, false, true, false, Verdict::leaves},
        LookCase{"lingeringAndUnlisted", 1.0, false, false, false, true, Verdict::leaves}),
    [](const auto& info) { return std::string(info.param.name); });

// The linger counts from the last look that found the output playing: a
// look while it plays starts it afresh.
TEST(JoinedOutputLinger, CountsFromTheLastLookThatFoundItPlaying) {
  JoinedOutput output(kJoinedSeconds);
  EXPECT_EQ(output.look(kPhones, true, look(kJoinedSeconds + 2.0, false)), Verdict::lingers);
  EXPECT_EQ(output.look(kPhones, true, look(kJoinedSeconds + 2.5, true)), Verdict::plays);
  EXPECT_EQ(output.look(kPhones, true, look(kJoinedSeconds + 5.0, false)), Verdict::lingers);
  EXPECT_EQ(output.look(kPhones, true, look(kJoinedSeconds + 5.4, false)), Verdict::lingers);
  EXPECT_EQ(output.look(kPhones, true, look(kJoinedSeconds + 5.5, false)), Verdict::leaves);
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
