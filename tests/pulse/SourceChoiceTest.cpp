// Which source each rule records, on a table of servers' devices.
#include "platform/pulse/SourceChoice.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace mirevo::platform::pulse {
namespace {

// Two sinks (speakers, the default, and headphones), their monitors and two
// microphones, the first the default.
ServerDevices desktop() {
  // Returns the table by value, so each case edits a fresh copy and no change leaks into the next
  // case.
  ServerDevices devices;
  // The defaults name a sink and then a source: here the speakers and the first microphone.
  devices.defaults = {"speakers", "mic"};
  // Each sink lists its name, description, the name of its monitor, its index and its owner as
  // {module, link group}; the speakers belong to module 1 and the headphones to module 2.
  devices.sinks = {{"speakers", "Speakers", "speakers.monitor", 0, {1, ""}},
                   {"headphones", "Headphones", "headphones.monitor", 1, {2, ""}}};
  // Each source lists its name, description, whether it is a monitor, its index and its owner. The
  // monitors take source indices 0 and 1, the same as their sinks, and carry their sinks' owners.
  // The source outputs in the mix cases refer to sources by these indices.
  devices.sources = {{"speakers.monitor", "Monitor of Speakers", true, 0, {1, ""}},
                     {"headphones.monitor", "Monitor of Headphones", true, 1, {2, ""}},
                     {"mic", "Microphone", false, 2, {3, ""}},
                     {"usb", "USB Headset", false, 3, {4, ""}}};
  return devices;
}

// A case of chooseSource: `named` is only set for SourceRule::named, `change` edits the desktop
// table first, and `chosen` is the expected source name, or nullopt when no source fits the rule.
struct ChoiceCase {
  const char* name;
  SourceRule rule;
  const char* named;
  void (*change)(ServerDevices&);
  std::optional<std::string> chosen;
};

// Lets gtest print a failing case by its name instead of by the bytes of the struct.
void PrintTo(const ChoiceCase& choice, std::ostream* out) {
  *out << choice.name;
}

class SourceChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(SourceChoice, FollowsTheRule) {
  const auto& choice = GetParam();
  // Every case starts from the unchanged desktop and then applies only its own change.
  ServerDevices devices = desktop();
  choice.change(devices);
  EXPECT_EQ(chooseSource(choice.rule, choice.named, devices), choice.chosen);
}

// The last argument names each instance after its case, so every case name must be unique and
// usable as a gtest name.
INSTANTIATE_TEST_SUITE_P(
    Rules, SourceChoice,
    ::testing::Values(
        ChoiceCase{"defaultOutput", SourceRule::defaultOutput, "", [](ServerDevices&) {},
                   "speakers.monitor"},
        ChoiceCase{"switchedOutput", SourceRule::defaultOutput, "",
                   [](ServerDevices& d) { d.defaults.sink = "headphones"; }, "headphones.monitor"},
        ChoiceCase{"defaultOutputNotListedTakesTheFirstSink", SourceRule::defaultOutput, "",
                   [](ServerDevices& d) { d.defaults.sink = "gone"; }, "speakers.monitor"},
        ChoiceCase{"noSinkAtAll", SourceRule::defaultOutput, "",
                   [](ServerDevices& d) { d.sinks.clear(); }, std::nullopt},
        ChoiceCase{"defaultMicrophone", SourceRule::defaultMicrophone, "", [](ServerDevices&) {},
                   "mic"},
        ChoiceCase{"switchedMicrophone", SourceRule::defaultMicrophone, "",
                   [](ServerDevices& d) { d.defaults.source = "usb"; }, "usb"},
        ChoiceCase{"aMonitorAsDefaultIsNoMicrophone", SourceRule::defaultMicrophone, "",
                   [](ServerDevices& d) { d.defaults.source = "speakers.monitor"; }, std::nullopt},
        ChoiceCase{"noMicrophoneLeft", SourceRule::defaultMicrophone, "",
                   [](ServerDevices& d) {
                     // Removes every source that is not a monitor, so only the two monitors are
                     // left; the default "mic" is no longer listed and the microphone rule finds
                     // nothing.
                     std::erase_if(d.sources, [](const auto& s) { return !s.isMonitor; });
                   },
                   std::nullopt},
        ChoiceCase{"namedIsKeptWhateverTheDefault", SourceRule::named, "usb",
                   [](ServerDevices& d) { d.defaults.source = "mic"; }, "usb"},
        ChoiceCase{"namedGone", SourceRule::named, "usb",
                   [](ServerDevices& d) { d.sources.pop_back(); }, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// PipeWire names a removed default "@DEFAULT_SOURCE@" until the next one is
// chosen: that is a default the server does not list.
TEST(DefaultsListed, OnlyWhenEachDefaultIsNoneOrListed) {
  // The expected results show that an empty default counts as none and a monitor counts as a
  // listed source. A sink's name given as the default source is not found among the sources, so it
  // counts as unlisted.
  const struct {
    const char* name;
    void (*change)(ServerDevices&);
    bool listed;
  } cases[] = {
      {"both listed", [](ServerDevices&) {}, true},
      {"no defaults", [](ServerDevices& d) { d.defaults = {}; }, true},
      {"a monitor as default source",
       [](ServerDevices& d) { d.defaults.source = "speakers.monitor"; }, true},
      {"removed source", [](ServerDevices& d) { d.defaults.source = "@DEFAULT_SOURCE@"; }, false},
      {"removed sink", [](ServerDevices& d) { d.defaults.sink = "@DEFAULT_SINK@"; }, false},
      {"a sink's name as source", [](ServerDevices& d) { d.defaults.source = "speakers"; }, false},
  };
  // Each case edits its own copy of the desktop, so the cases are independent.
  for (const auto& c : cases) {
    ServerDevices devices = desktop();
    c.change(devices);
    EXPECT_EQ(defaultsListed(devices), c.listed) << c.name;
  }
}

// A new connection is told the defaults as they are; a client of PipeWire
// connected earlier may be told "@DEFAULT_SOURCE@", or defaults it has left.
TEST(TakeListedDefaults, TakesWhatTheOtherNamesWhereListed) {
  // `told` is what the connection reports, `other` is what another connection reports, and `taken`
  // is the expected result. In "other unlisted", neither "@DEFAULT_SINK@" nor "gone" is listed, so
  // both of the told names stay.
  const struct {
    const char* name;
    ServerDefaults told;
    ServerDefaults other;
    ServerDefaults taken;
  } cases[] = {
      {"the same", {"speakers", "mic"}, {"speakers", "mic"}, {"speakers", "mic"}},
      {"left", {"speakers", "speakers.monitor"}, {"speakers", "mic"}, {"speakers", "mic"}},
      {"unlisted source",
       {"speakers", "@DEFAULT_SOURCE@"},
       {"speakers", "usb"},
       {"speakers", "usb"}},
      {"unlisted sink", {"@DEFAULT_SINK@", "mic"}, {"headphones", "mic"}, {"headphones", "mic"}},
      {"none told", {"", ""}, {"headphones", "usb"}, {"headphones", "usb"}},
      {"other unlisted",
       {"speakers", "@DEFAULT_SOURCE@"},
       {"@DEFAULT_SINK@", "gone"},
       {"speakers", "@DEFAULT_SOURCE@"}},
  };
  for (const auto& c : cases) {
    ServerDevices devices = desktop();
    // The told defaults replace the desktop's defaults before the call, so only the desktop's sink
    // and source lists decide what is listed.
    devices.defaults = c.told;
    takeListedDefaults(devices, c.other);
    // Sink and source are checked one at a time, so a failure shows which default went wrong.
    EXPECT_EQ(devices.defaults.sink, c.taken.sink) << c.name;
    EXPECT_EQ(devices.defaults.source, c.taken.source) << c.name;
  }
}

// Which monitors join the system's mix, on tables of what the servers list.
// Owners as the queries report them: a client's stream has no module (the
// module of PulseAudio's protocol, which it names for every client's stream,
// is left out); a module's sink and the stream through which it passes its
// audio on have the same module; PipeWire gives the two sides of its own
// filters one link group.
constexpr std::uint32_t kNone = Owner::kNoModule;

// An uncorked stream into sink index `sink`, with no module and no link group, as a client's
// stream is reported.
SinkInputInfo application(std::uint32_t sink) {
  return {sink, false, {kNone, ""}};
}

// A loopback of `owner` from the monitor (source index) `monitor` into `sink`.
void addLoopback(ServerDevices& devices, std::uint32_t monitor, std::uint32_t sink, Owner owner) {
  // Both sides of the loopback carry the same owner, which is how the comment above describes the
  // two sides of a module or a filter.
  devices.sourceOutputs.push_back({monitor, owner});
  devices.sinkInputs.push_back({sink, false, owner});
}

// A third output, HDMI (index 5), that is not the default.
void addHdmi(ServerDevices& devices) {
  // The HDMI sink is owned by module 5. Its monitor takes source index 105, following the 100 +
  // index pattern of addVirtualSink, so it stays clear of the desktop's source indices 0 to 3.
  devices.sinks.push_back({"hdmi", "HDMI", "hdmi.monitor", 5, {5, ""}});
  devices.sources.push_back({"hdmi.monitor", "Monitor of HDMI", true, 105, {5, ""}});
}

// A virtual sink made by `module` (or of link group `group`), passing its
// audio on into each of `masters`.
void addVirtualSink(ServerDevices& devices, const std::string& name, std::uint32_t index,
                    Owner owner, std::vector<std::uint32_t> masters) {
  // The sink, its monitor ("<name>.monitor", source index 100 + index) and its streams all share
  // `owner`.
  devices.sinks.push_back({name, name, name + ".monitor", index, owner});
  devices.sources.push_back({name + ".monitor", "Monitor of " + name, true, 100 + index, owner});
  // One uncorked stream per master: masters {1, 0} give two streams, one into the headphones and
  // one into the speakers.
  for (const std::uint32_t master : masters) devices.sinkInputs.push_back({master, false, owner});
}

// `mixed` lists the expected monitor names. EXPECT_EQ on vectors also compares their order.
struct MixCase {
  const char* name;
  void (*change)(ServerDevices&);
  std::vector<std::string> mixed;
};

void PrintTo(const MixCase& mix, std::ostream* out) {
  *out << mix.name;
}

class MixedMonitors : public ::testing::TestWithParam<MixCase> {};

TEST_P(MixedMonitors, AreThoseThatPlayAndPassNothingOn) {
  const auto& mix = GetParam();
  ServerDevices devices = desktop();
  mix.change(devices);
  EXPECT_EQ(mixedMonitors(devices), mix.mixed);
}

using Monitors = std::vector<std::string>;

INSTANTIATE_TEST_SUITE_P(
    Sinks, MixedMonitors,
    ::testing::Values(
        MixCase{"nothingPlays", [](ServerDevices&) {}, Monitors{}},
        MixCase{"onlyTheDefaultPlays", [](ServerDevices& d) { d.sinkInputs = {application(0)}; },
                Monitors{}},
        MixCase{"anApplicationPlaysOnTheHeadphones",
                [](ServerDevices& d) {
                  // Applications play on the speakers (the default) and on the headphones; only
                  // the headphones' monitor is expected, not the default's.
                  d.sinkInputs = {application(0), application(1)};
                },
                Monitors{"headphones.monitor"}},
        MixCase{"aPipeWireClientHasNoModule",
                [](ServerDevices& d) {
                  // The same stream that application(1) builds, written out in full.
                  d.sinkInputs = {{1, false, {kNone, ""}}};
                },
                Monitors{"headphones.monitor"}},
        MixCase{"aPausedStreamPlaysNothing",
                [](ServerDevices& d) {
                  // The second field is `corked`: a paused stream alone leaves the headphones out
                  // of the mix.
                  d.sinkInputs = {{1, true, {kNone, ""}}};
                },
                Monitors{}},
        MixCase{"theDefaultSwitchedToTheHeadphones",
                [](ServerDevices& d) {
                  // With the headphones as the default, the speakers become the other output and
                  // their monitor is expected.
                  d.defaults.sink = "headphones";
                  d.sinkInputs = {application(0), application(1)};
                },
                Monitors{"speakers.monitor"}},
        MixCase{"aRemapOfTheDefaultIsRecordedThroughIt",
                [](ServerDevices& d) {
                  // Remap at sink index 2, module 7, passes its audio into the default; the
                  // application plays into the remap and nothing is expected.
                  addVirtualSink(d, "remap", 2, {7, ""}, {0});
                  d.sinkInputs.push_back(application(2));
                },
                Monitors{}},
        MixCase{"aRemapOfTheHeadphonesMakesThemPlay",
                [](ServerDevices& d) {
                  // The same remap passing into the headphones makes only the headphones' monitor
                  // expected, not the remap's.
                  addVirtualSink(d, "remap", 2, {7, ""}, {1});
                  d.sinkInputs.push_back(application(2));
                },
                Monitors{"headphones.monitor"}},
        MixCase{"anIdleRemapMakesNothingPlay",
                [](ServerDevices& d) {
                  // Only the remap's own stream reaches the headphones, and no monitor is expected
                  // from it.
                  addVirtualSink(d, "remap", 2, {7, ""}, {1});
                },
                Monitors{}},
        MixCase{"aPipeWireFilterIsKnownByItsLinkGroup",
                [](ServerDevices& d) {
                  // The filter has no module; its sink and its stream share the link group
                  // "loopback-1-2".
                  addVirtualSink(d, "filter", 2, {kNone, "loopback-1-2"}, {1});
                  d.sinkInputs.push_back(application(2));
                },
                Monitors{"headphones.monitor"}},
        MixCase{"aChainOfFiltersReachesTheHeadphones",
                [](ServerDevices& d) {
                  // A chain: echo_cancel (3) passes into the equaliser (2), which passes into the
                  // headphones (1). The application plays into 3, and the expected result is the
                  // headphones' monitor.
                  addVirtualSink(d, "equaliser", 2, {7, ""}, {1});
                  addVirtualSink(d, "echo_cancel", 3, {8, ""}, {2});
                  d.sinkInputs.push_back(application(3));
                },
                Monitors{"headphones.monitor"}},
        MixCase{"aCombineSinkIsRecordedThroughTheDefaultOnly",
                [](ServerDevices& d) {
                  // One of the combine sink's two streams goes into the default, and no monitor is
                  // expected.
                  addVirtualSink(d, "combined", 2, {9, ""}, {1, 0});
                  d.sinkInputs.push_back(application(2));
                },
                Monitors{}},
        MixCase{"aCombineSinkWithoutTheDefaultIsRecordedOnce",
                [](ServerDevices& d) {
                  // Combined passes into HDMI (5) and the headphones (1); only headphones.monitor
                  // is expected, not hdmi.monitor as well.
                  addHdmi(d);
                  addVirtualSink(d, "combined", 2, {9, ""}, {5, 1});
                  d.sinkInputs.push_back(application(2));
                },
                Monitors{"headphones.monitor"}},
        MixCase{"theDefaultsOwnRemapMakesItsMasterPlayNot",
                [](ServerDevices& d) {
                  // The default is now the remap, whose master is the headphones, and no monitor
                  // is expected.
                  addVirtualSink(d, "remap", 2, {7, ""}, {1});
                  d.defaults.sink = "remap";
                  d.sinkInputs.push_back(application(2));
                },
                Monitors{}},
        MixCase{"aLineIntoAVirtualMicrophoneIsNoOutput",
                [](ServerDevices& d) {
                  // virtual_mic (source 10, module 11) and a source output of module 11 recording
                  // source 1, the headphones' monitor, make a line from the headphones into the
                  // microphone.
                  d.sources.push_back({"virtual_mic", "Virtual", false, 10, {11, ""}});
                  d.sourceOutputs.push_back({1, {11, ""}});
                  d.sinkInputs = {application(1)};
                },
                Monitors{}},
        MixCase{"aPipeWireLineIntoAMicrophoneIsKnownByItsLinkGroup",
                [](ServerDevices& d) {
                  // The same line without modules, tied by the link group "loop-7".
                  d.sources.push_back({"virtual_mic", "Virtual", false, 10, {kNone, "loop-7"}});
                  d.sourceOutputs.push_back({1, {kNone, "loop-7"}});
                  d.sinkInputs = {application(1)};
                },
                Monitors{}},
        MixCase{"anApplicationRecordingTheHeadphonesMakesThemNoLine",
                [](ServerDevices& d) {
                  // An ownerless recording of the headphones' monitor matches no source's owner,
                  // and the headphones are still expected.
                  d.sourceOutputs.push_back({1, {kNone, ""}});
                  d.sinkInputs = {application(1)};
                },
                Monitors{"headphones.monitor"}},
        MixCase{"aLoopbackFromTheDefaultMakesTheOtherOutputPlayNot",
                [](ServerDevices& d) {
                  // A loopback of module 12 takes the speakers' monitor (source 0) into the
                  // headphones (1).
                  d.sinkInputs = {application(0)};
                  addLoopback(d, 0, 1, {12, ""});
                },
                Monitors{}},
        MixCase{"aPipeWireLoopbackIsKnownByItsLinkGroup",
                [](ServerDevices& d) {
                  // The same loopback tied only by a link group.
                  d.sinkInputs = {application(0)};
                  addLoopback(d, 0, 1, {kNone, "loopback-1-14"});
                },
                Monitors{}},
        MixCase{"aLoopbackBetweenOtherOutputsIsRecordedWhereItFirstPlayed",
                [](ServerDevices& d) {
                  // The headphones' monitor (source 1) is looped into HDMI (5): only
                  // headphones.monitor is expected, not hdmi.monitor.
                  addHdmi(d);
                  d.sinkInputs = {application(1)};
                  addLoopback(d, 1, 5, {12, ""});
                },
                Monitors{"headphones.monitor"}},
        MixCase{"aLoopbackIntoTheDefaultIsRecordedThere",
                [](ServerDevices& d) {
                  // Looped from the headphones into the default: no monitor is expected.
                  d.sinkInputs = {application(1)};
                  addLoopback(d, 1, 0, {12, ""});
                },
                Monitors{}},
        MixCase{"aLoopbackIntoAnOutputWhereApplicationsPlayIsRecordedThere",
                [](ServerDevices& d) {
                  // Applications play on both the headphones and HDMI, and with the loopback from
                  // 1 into 5 only hdmi.monitor is expected.
                  addHdmi(d);
                  d.sinkInputs = {application(1), application(5)};
                  addLoopback(d, 1, 5, {12, ""});
                },
                Monitors{"hdmi.monitor"}},
        MixCase{"aPausedLoopbackLeavesItsOriginIn",
                [](ServerDevices& d) {
                  // addLoopback pushes the loopback's stream last, so back() below is that stream;
                  // corking it brings the headphones' monitor back.
                  d.sinkInputs = {application(1)};
                  addLoopback(d, 1, 0, {12, ""});
                  d.sinkInputs.back().corked = true;
                },
                Monitors{"headphones.monitor"}},
        MixCase{"sinksPassingAudioToEachOtherEndTheSearch",
                [](ServerDevices& d) {
                  // "one" (2) passes into "two" (3) and "two" passes back into "one", a cycle; the
                  // case expects mixedMonitors to return with an empty list.
                  addVirtualSink(d, "one", 2, {7, ""}, {3});
                  addVirtualSink(d, "two", 3, {8, ""}, {2});
                  d.sinkInputs.push_back(application(2));
                },
                Monitors{}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mirevo::platform::pulse
