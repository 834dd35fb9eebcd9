// The placement of reads, replayed from traces recorded on both servers
// (tests/pulse/record-traces.sh): every buffer handed over follows the one
// before without overlap, a gap is left only where the reads show audio
// missing, and a burst that the speakers' monitor and a remap of it heard at
// one moment has one time in both.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "PlacedOnsets.hpp"
#include "TimingTrace.hpp"
#include "platform/pulse/ReadPlacer.hpp"
#include "platform/pulse/TimingLimits.hpp"

namespace mirevo::platform::pulse {
namespace {

using testing::TimingTrace;
using Kind = TimingTrace::Event::Kind;

// A burst's onset is marked by this sample in the audio replayed; every other
// sample is silence.
constexpr float kOnsetMark = 1.0f;

struct Buffer {
  double startSeconds;
  std::int64_t frames;
  // How long after its last frame was captured it was handed over: the
  // moment of the read or report that let it go, less its end.
  double waitedSeconds;
};

// What one source's streams gave and were handed over, in order.
struct Source {
  std::vector<Buffer> buffers;
  testing::PlacedOnsets onsets{48000.0};  // where the placed onsets lie on the host clock
  struct Read {
    double arrivalSeconds;
    std::int64_t frames;
  };
  std::vector<Read> reads;
  // Whether its audio was resampled onto the host clock by the end.
  bool followed = false;
};

struct Replay {
  double rate = 48000.0;
  std::map<std::string, Source> sources;
};

Replay replay(const TimingTrace& trace) {
  Replay result;
  result.rate = trace.rate;
  std::map<int, std::unique_ptr<ReadPlacer>> placers;
  std::map<int, std::string> names;
  FollowedRates followedRates;  // the server's
  double now = 0.0;             // the moment of the event replayed
  for (const auto& event : trace.events) {
    if (event.kind == Kind::read || event.kind == Kind::report) now = event.seconds;
    if (event.kind == Kind::stream) {
      ReadPlacer::Settings settings;
      settings.sampleRate = trace.rate;
      settings.floorSeconds = event.seconds;
      settings.countsLosses = trace.dropsCycles();
      settings.followedRates = &followedRates;
      Source& source = result.sources[event.source];
      names[event.stream] = event.source;
      placers[event.stream] = std::make_unique<ReadPlacer>(
          settings, [&source, &now, &trace](ReadPlacer::Placed placed) {
            source.onsets.add(placed.samples, placed.startSeconds);
            const auto frames = static_cast<std::int64_t>(placed.samples.size());
            const double end = placed.startSeconds + static_cast<double>(frames) / trace.rate;
            source.buffers.push_back(Buffer{placed.startSeconds, frames, now - end});
          });
      continue;
    }
    ReadPlacer& placer = *placers.at(event.stream);
    switch (event.kind) {
      case Kind::deliver:
        placer.startDelivering();
        break;
      case Kind::read: {
        ReadPlacer::Read read;
        read.firstFrame = event.first;
        read.arrivalSeconds = event.seconds;
        read.samples.assign(static_cast<std::size_t>(event.frames), 0.0f);
        for (const std::int64_t onset : event.onsets) {
          read.samples.at(static_cast<std::size_t>(onset - event.first)) = kOnsetMark;
        }
        if (placer.delivering()) {
          result.sources[names.at(event.stream)].reads.push_back({event.seconds, event.frames});
        }
        placer.read(read);
        break;
      }
      case Kind::report:
        placer.report(ReadPlacer::Report{event.seconds, event.first, event.latencySeconds});
        break;
      case Kind::end:
        placer.flush();
        result.sources[names.at(event.stream)].followed |= placer.follower().resampling();
        placers.erase(event.stream);
        break;
      case Kind::stream:
        break;
    }
  }
  // A trace cut short ends where it was cut.
  for (auto& [id, placer] : placers) {
    placer->flush();
    result.sources[names.at(id)].followed |= placer->follower().resampling();
  }
  return result;
}

TimingTrace loadTrace(const std::string& name) {
  return testing::loadTimingTrace(std::string(MIREVO_TRACES_DIR) + "/" + name + ".trace");
}

// A test's name for a fixture: the trace's name, with '_' for '-'.
std::string traceTestName(std::string name) {
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

// The longest stretch of audio missing between consecutive reads, as their
// arrivals tell: the time between them beyond the audio the later one held.
double longestMissing(const Source& source) {
  double longest = 0.0;
  for (std::size_t i = 1; i < source.reads.size(); ++i) {
    const auto& read = source.reads[i];
    const double missing = read.arrivalSeconds - source.reads[i - 1].arrivalSeconds -
                           static_cast<double>(read.frames) / 48000.0;
    longest = std::max(longest, missing);
  }
  return longest;
}

struct Fixture {
  const char* name;
  // Gaps in the placed audio are expected: the source had none to give.
  bool audioMissing;
  // How long the bursts of the two sources may stay apart after a loss: the
  // reports place a loss only between two of them (a fragment, 250 ms). A
  // machine held up whole loses time in both streams, and unlike (a remap
  // more than the monitor it remaps); there they stayed apart for up to
  // 1.23 s after a hold-up. Held up every 0.2 to 1 s, the reports right
  // after each hold-up come late by milliseconds: a loss taken as they told
  // it left the two 2 ms apart for the last 20 s of the trace.
  double lossPlacedSeconds = 0.25;
};

class ReadPlacerTrace : public ::testing::TestWithParam<Fixture> {};

// Each source's buffers follow each other without overlap (beyond the
// timeline's slew), and leave a gap only where the reads show audio missing.
void expectContinuous(const Replay& result, bool audioMissing) {
  for (const auto& [name, source] : result.sources) {
    SCOPED_TRACE(name);
    ASSERT_GE(source.buffers.size(), 10u);
    const double missing = longestMissing(source);
    if (!audioMissing) {
      EXPECT_LT(missing, TimingLimits::kGapSeconds) << "the trace shows audio missing";
    }
    for (std::size_t i = 1; i < source.buffers.size(); ++i) {
      const Buffer& before = source.buffers[i - 1];
      const double seconds = static_cast<double>(before.frames) / result.rate;
      const double step = source.buffers[i].startSeconds - (before.startSeconds + seconds);
      // The timeline follows drift by slewing at most this much.
      const double slew = TimingLimits::kMaxSlew * seconds + 1e-6;
      SCOPED_TRACE(::testing::Message() << "buffer " << i << " at "
                                        << source.buffers[i].startSeconds << ", step " << step);
      EXPECT_GE(step, -slew) << "overlaps the buffer before";
      // A gap needs audio missing from the reads, about as much.
      if (step > slew) {
        EXPECT_LE(step, missing + TimingLimits::kGapSeconds);
      }
      if (!audioMissing) {
        EXPECT_LE(step, slew);
      }
    }
  }
}

TEST_P(ReadPlacerTrace, BuffersFollowEachOtherAndGapsAreOnlyWhereAudioWasMissing) {
  const Replay result = replay(loadTrace(GetParam().name));
  ASSERT_EQ(result.sources.size(), 2u);
  expectContinuous(result, GetParam().audioMissing);
}

// PipeWire drives the speakers' null sink from the host clock: neither it nor
// the remap of its monitor is resampled, however the server's reports of
// them stray. (A classic server's null sink counts about 88 ppm fast.)
TEST_P(ReadPlacerTrace, APipeWireNullSinkIsNotResampled) {
  const TimingTrace trace = loadTrace(GetParam().name);
  if (!trace.dropsCycles()) GTEST_SKIP() << "a classic server's null sink is not on the host clock";
  const Replay result = replay(trace);
  for (const auto& [name, source] : result.sources) EXPECT_FALSE(source.followed) << name;
}

// However long a buffer waits for its reports, the system mix waits for it:
// it goes out no later than kLateSeconds after its last frame was captured
// (a flush at the end of a stream hands over the rest at once).
TEST_P(ReadPlacerTrace, NoBufferWaitsLongerThanTheMixWaitsForIt) {
  const Replay result = replay(loadTrace(GetParam().name));
  for (const auto& [name, source] : result.sources) {
    double longest = 0.0;
    double total = 0.0;
    for (const Buffer& buffer : source.buffers) {
      EXPECT_LE(buffer.waitedSeconds, TimingLimits::kLateSeconds)
          << name << " at " << buffer.startSeconds;
      longest = std::max(longest, buffer.waitedSeconds);
      total += buffer.waitedSeconds;
    }
    std::cout << GetParam().name << " " << name << ": buffers went out after their last frame by "
              << 1000.0 * total / static_cast<double>(source.buffers.size()) << " ms on average, "
              << 1000.0 * longest << " ms at most\n";
  }
}

// How far the onsets of `later` lie from the nearest of `earlier`, for each
// within half the bursts' period (100 ms).
std::vector<std::pair<double, double>> offsets(const std::vector<double>& earlier,
                                               const std::vector<double>& later) {
  std::vector<std::pair<double, double>> result;
  for (const double onset : later) {
    const auto nearest = std::min_element(earlier.begin(), earlier.end(), [&](double a, double b) {
      return std::fabs(a - onset) < std::fabs(b - onset);
    });
    if (nearest != earlier.end() && std::fabs(*nearest - onset) < 0.1) {
      result.emplace_back(onset, onset - *nearest);
    }
  }
  return result;
}

// A burst heard by the speakers' monitor and its remap has one time in both:
// within 2 ms, the alignment the agent promises, but for stretches of at
// most `lossPlaced` seconds (below).
void expectOneTimeInBoth(const Replay& result, double lossPlaced, const std::string& name) {
  const auto& system = result.sources.at("mirevo_speakers.monitor").onsets.onsets;
  const auto& heard = result.sources.at("mirevo_speakers_heard").onsets.onsets;
  const auto apart = offsets(system, heard);
  ASSERT_GE(apart.size(), 20u) << system.size() << " onsets in the monitor, " << heard.size()
                               << " in its remap";
  std::ostringstream seen;
  for (const auto& [at, ms] : apart) seen << ms * 1000.0 << " ";
  // A loss that a PipeWire server dropped from one stream is told before
  // the audio after it is placed, but the reports place it only between two
  // of them (a fragment, 250 ms, apart): the bursts between where it was and
  // where it is filled are apart by the loss, and the stretch ends within
  // `lossPlaced`.
  constexpr double kAligned = 0.002;
  double apartSince = -1.0;
  for (const auto& [at, offset] : apart) {
    if (std::fabs(offset) <= kAligned) {
      apartSince = -1.0;
      continue;
    }
    if (apartSince < 0.0) apartSince = at;
    EXPECT_LE(at - apartSince, lossPlaced) << "offsets (ms): " << seen.str();
  }
  std::cout << name << ": remap minus monitor (ms): " << seen.str() << "\n";
}

TEST_P(ReadPlacerTrace, ABurstHeardByBothSourcesHasOneTimeInBoth) {
  expectOneTimeInBoth(replay(loadTrace(GetParam().name)), GetParam().lossPlacedSeconds,
                      GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Traces, ReadPlacerTrace,
    ::testing::Values(Fixture{"pulseaudio-quiet", false}, Fixture{"pipewire-quiet", false},
                      Fixture{"pulseaudio-load", false}, Fixture{"pipewire-load", false},
                      Fixture{"pipewire-loss", false}, Fixture{"pulseaudio-suspend", true},
                      Fixture{"pipewire-suspend", true}, Fixture{"pulseaudio-restart", true},
                      Fixture{"pipewire-restart", true}, Fixture{"pipewire-held", true, 1.25},
                      Fixture{"pipewire-held-often", true, 1.25},
                      Fixture{"pulseaudio-minute", false}, Fixture{"pipewire-minute", false}),
    [](const auto& info) { return traceTestName(info.param.name); });

// Two streams of one clock, one of them measured later than the other: the
// minute on a classic server, whose speakers' null sink counts 88 ppm fast,
// with only every third report of the remap kept, from the third (as for a
// stream whose reports come less often, or later). On its own, the remap's
// rate would be certain 20 s after the monitor's: both drift with the clock
// until then, and the monitor, followed and taking back what it drifted,
// would be 3 ms apart from the remap. The remap's measure agrees with the
// rate the monitor is followed at, so it is followed as soon.
TEST(ReadPlacerOneClockTrace, TwoStreamsOfOneClockStayTogetherThoughOneIsMeasuredLater) {
  TimingTrace trace = loadTrace("pulseaudio-minute");
  std::set<int> remap;
  std::size_t reports = 0;
  std::erase_if(trace.events, [&](const TimingTrace::Event& event) {
    if (event.kind == Kind::stream && event.source == "mirevo_speakers_heard") {
      remap.insert(event.stream);
    }
    return event.kind == Kind::report && remap.count(event.stream) != 0 && reports++ % 3 != 2;
  });
  const Replay result = replay(trace);
  for (const auto& [name, source] : result.sources) EXPECT_TRUE(source.followed) << name;
  expectOneTimeInBoth(result, 0.0, "pulseaudio-minute, the remap's reports thinned");
}

// Two streams of one clock, as the agent recorded them in the classic
// alignment test: the speakers' monitor and its remap, which move apart by
// no more than 0.25 ms.
// - pulseaudio-one-clock: the remap's measure was 77 +- 150 ppm while the
//   monitor's was certain at 78 +- 27. The monitor, followed alone, took
//   back the 1.5 ms it had drifted while the remap kept them for 2.7 s more,
//   and the two were 0.8 ms apart for 20 s. The remap's measure lies within
//   the monitor's uncertainty of it, so it is followed as soon.
// - pulseaudio-one-clock-caught-up: on a loaded machine the null sink fell
//   behind at first (both measured -788 ppm, and the remap was followed at
//   the monitor's rate), then caught up, and both measures swung to -106 +-
//   2045 ppm. The monitor held its rate against the swing for 25 s, the remap
//   let the lent rate go, and the two were 35 ms apart at 42 s. The remap's
//   measure agrees with the monitor's own, so it keeps the rate the monitor
//   holds, and lets it go with it.
class ReadPlacerOneClockRecording : public ::testing::TestWithParam<const char*> {};

TEST_P(ReadPlacerOneClockRecording, TwoStreamsOfOneClockStayTogether) {
  const Replay result = replay(loadTrace(GetParam()));
  for (const auto& [name, source] : result.sources) EXPECT_TRUE(source.followed) << name;
  const auto apart = offsets(result.sources.at("mirevo_speakers.monitor").onsets.onsets,
                             result.sources.at("mirevo_speakers_heard").onsets.onsets);
  ASSERT_GE(apart.size(), 250u);
  for (const auto& [at, offset] : apart) {
    EXPECT_NEAR(offset, apart.front().second, 0.00025) << "at " << at;
  }
}

INSTANTIATE_TEST_SUITE_P(Traces, ReadPlacerOneClockRecording,
                         ::testing::Values("pulseaudio-one-clock",
                                           "pulseaudio-one-clock-caught-up"),
                         [](const auto& info) { return traceTestName(info.param); });

// As a recording starts, PipeWire holds a stream that runs already while it
// links the next one in: the speakers' monitor wrote nothing for 60 ms from
// its first report on, until the moment the remap's stream began, and the
// next report, a read later, told the loss. Put where that report was, the
// loss left the monitor's first two bursts 60 ms early (as the agent's
// alignment test saw them); put right after the report before it, every
// burst has one time in both from the first.
TEST(ReadPlacerOneClockTrace, AStreamHeldWhileTheNextIsLinkedInKeepsItsTimeFromTheFirstBurst) {
  const Replay result = replay(loadTrace("pipewire-start"));
  const auto& system = result.sources.at("mirevo_speakers.monitor").onsets.onsets;
  const auto& heard = result.sources.at("mirevo_speakers_heard").onsets.onsets;
  const auto apart = offsets(system, heard);
  ASSERT_GE(apart.size(), 12u) << system.size() << " onsets in the monitor, " << heard.size()
                               << " in its remap";
  for (const auto& [at, offset] : apart) EXPECT_NEAR(offset, 0.0, 0.002) << "at " << at;
}

// Two streams of one clock whose timelines were anchored apart: the minute on
// a classic server, with every report of the remap in its first second late
// by 3 ms more (its least late report before the anchor late by that much,
// as a busy server may make them). The reports after that second put the
// remap 3 ms earlier than its timeline does, and reports are only ever late,
// so the timeline is late by that much at least: within 10 s it should be
// back within 2 ms of the monitor. Registered disabled: nothing takes back
// a constant error that small (the timeline slews only an average beyond
// 20 ms, the follower only what it reckons the rate put off), and the two
// stay 3 ms apart for the whole minute. The agent's alignment test saw this
// once, with nine private servers starting at once: the microphone 3 ms
// after the system's audio from the first burst to the last.
TEST(ReadPlacerOneClockTrace, DISABLED_AStreamAnchoredOnLateReportsComesBackInStep) {
  TimingTrace trace = loadTrace("pulseaudio-minute");
  std::set<int> remap;
  double firstReport = -1.0;
  for (TimingTrace::Event& event : trace.events) {
    if (event.kind == Kind::stream && event.source == "mirevo_speakers_heard") {
      remap.insert(event.stream);
    }
    if (event.kind != Kind::report || remap.count(event.stream) == 0) continue;
    if (firstReport < 0.0) firstReport = event.seconds;
    // Less latency told is a later capture.
    if (event.seconds < firstReport + 1.0) event.latencySeconds -= 0.003;
  }
  expectOneTimeInBoth(replay(trace), 10.0, "pulseaudio-minute, the remap anchored 3 ms late");
}

// How far each onset lies off a burst every `periodSeconds` from the first,
// printed in milliseconds as `seen`; every one from `settledSeconds` in is
// expected within 2 ms (until the rate is measured the bursts drift; then
// what they drifted is taken back at 1 ms a second at most).
std::string expectOnScheduleOnceSettled(const std::vector<double>& onsets, double periodSeconds,
                                        double settledSeconds) {
  std::ostringstream seen;
  std::vector<std::pair<double, double>> offsets;  // seconds in, off the schedule
  for (const double onset : onsets) {
    const double in = onset - onsets.front();
    offsets.emplace_back(in, in - std::round(in / periodSeconds) * periodSeconds);
    seen << offsets.back().second * 1000.0 << " ";
  }
  for (const auto& [in, offset] : offsets) {
    if (in < settledSeconds) continue;
    EXPECT_NEAR(offset, 0.0, 0.002) << "at " << in << " s; off the schedule (ms): " << seen.str();
  }
  return seen.str();
}

// A pipe source written 300 ppm fast on a classic server (the writer is its
// clock) writes a burst every 200 ms of the host clock. Until the
// microphone's rate is measured its bursts drift by the clock's 0.3 ms a
// second; then its audio is resampled, and the drift gathered so far is
// taken back, so that the bursts keep the writer's schedule again. On a
// quiet machine the rate is certain at 5 s, and the bursts stay within 2 ms
// throughout (1.1 ms at most; 2.8 ms when it was taken up at 10 s); on a
// loaded one, whose reports came 5 s apart at first, it is taken up at 11 s,
// 3.1 ms off by then. The
// speakers' null sink is on the host clock and is never resampled, even
// where (on a loaded machine) the server's count of it fell behind the host
// clock for 30 s at a time and then caught up by 41 ms. (Its bursts are no
// reference: the writer's player into the speakers underruns now and then.)
struct DriftFixture {
  const char* name;
  // From when the bursts are within 2 ms of the schedule.
  double settledSeconds;
};

class ReadPlacerDriftTrace : public ::testing::TestWithParam<DriftFixture> {};

TEST_P(ReadPlacerDriftTrace, AFastMicrophoneKeepsItsWritersScheduleOnceItsRateIsMeasured) {
  const auto& [name, settledSeconds] = GetParam();
  const Replay result = replay(loadTrace(name));
  const auto& microphone = result.sources.at("mirevo_drifting_mic").onsets.onsets;
  ASSERT_GE(microphone.size(), 250u);
  const std::string seen = expectOnScheduleOnceSettled(microphone, 0.200, settledSeconds);
  std::cout << name << ": the microphone off its writer's schedule (ms): " << seen << "\n";
  EXPECT_TRUE(result.sources.at("mirevo_drifting_mic").followed);
  EXPECT_FALSE(result.sources.at("mirevo_speakers.monitor").followed);
}

TEST_P(ReadPlacerDriftTrace, AFastMicrophoneIsContinuous) {
  expectContinuous(replay(loadTrace(GetParam().name)), false);
}

INSTANTIATE_TEST_SUITE_P(Traces, ReadPlacerDriftTrace,
                         ::testing::Values(DriftFixture{"pulseaudio-drift", 0.0},
                                           DriftFixture{"pulseaudio-drift-loaded", 30.0}),
                         [](const auto& info) { return traceTestName(info.param.name); });

// Recorded on a virtual machine whose host held it up for 100 to 200 ms
// several times a second: reports late by tens of milliseconds, reads in
// bursts. Disabled: the earliest of the last six reports moves with the
// stalls by tens of milliseconds, reads that seem earlier than the count
// break it at once, and the microphone is re-anchored 0.1 to 0.2 s off
// (as in an hour's soak on such a machine). Weighing every report of the
// last ten seconds at the device's measured rate, and breaking the count
// only for reads early or late as the ones before, kept this trace's bursts
// within 2 ms, but agent tests on PipeWire failed with it on that machine
// and passed without it: not in yet.
INSTANTIATE_TEST_SUITE_P(DISABLED_Frozen, ReadPlacerDriftTrace,
                         ::testing::Values(DriftFixture{"pulseaudio-drift-frozen", 30.0}),
                         [](const auto& info) { return traceTestName(info.param.name); });

// Two outputs on a classic server, each with a burst every 9600 of its
// samples: the speakers (a null sink, on the host clock) and a pipe sink
// drained 300 ppm fast or slow (its reader is its clock). Each monitor's
// bursts keep their own device's spacing on the host clock, the pipe sink's
// once its rate is measured and what it drifted meanwhile is taken back; the
// speakers are never resampled. The pipe sink's monitor counts 512 frames
// at a time as the reader frees its pipe, so the least late of its reports
// lie up to 4 ms either side of the clock's line and its rate is known
// slowly: in the fast trace it is taken up at 33 s (10 ms off by then) and
// the bursts are back within 2 ms at 47 s; in the slow one at 20 s, and the
// estimate, still 10 to 34 ppm off until 45 s, puts them up to 1 ms late
// until the end.
struct OutputDriftFixture {
  const char* name;
  double ppm;
};

class ReadPlacerOutputDriftTrace : public ::testing::TestWithParam<OutputDriftFixture> {};

TEST_P(ReadPlacerOutputDriftTrace, EachOutputKeepsItsDevicesSpacingOnceItsRateIsMeasured) {
  const Replay result = replay(loadTrace(GetParam().name));
  const std::tuple<const char*, double, bool> outputs[] = {
      {"mirevo_speakers.monitor", 0.0, false},
      {"mirevo_drifting_output.monitor", GetParam().ppm, true}};
  for (const auto& [name, ppm, followed] : outputs) {
    SCOPED_TRACE(name);
    const auto& onsets = result.sources.at(name).onsets.onsets;
    ASSERT_GE(onsets.size(), 250u);
    const double period = 9600.0 / (48000.0 * (1.0 + ppm * 1e-6));
    const std::string seen = expectOnScheduleOnceSettled(onsets, period, 50.0);
    std::cout << name << " off its device's spacing (ms): " << seen << "\n";
    EXPECT_EQ(result.sources.at(name).followed, followed);
  }
}

INSTANTIATE_TEST_SUITE_P(Traces, ReadPlacerOutputDriftTrace,
                         ::testing::Values(OutputDriftFixture{"pulseaudio-drift-output", 300.0},
                                           OutputDriftFixture{"pulseaudio-drift-output-slow",
                                                              -300.0}),
                         [](const auto& info) { return traceTestName(info.param.name); });

}  // namespace
}  // namespace mirevo::platform::pulse
