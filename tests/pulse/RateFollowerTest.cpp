// A stream from a device whose clock drifts, kept on the host clock: a tone
// the device heard keeps its host time over an hour, the correction adds no
// spur a listener could hear (nor a click where it begins), and a device on
// the host's clock goes through untouched. Everything runs on simulated
// time: an hour of reports and reads takes a few seconds.
#include "platform/pulse/RateFollower.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <iostream>
#include <numbers>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "DriftingDevice.hpp"
#include "TimingTrace.hpp"

namespace mirevo::platform::pulse {
namespace {

using mirevo::testing::DriftingDevice;
using mirevo::testing::ReportLateness;

// Reports come with the reads, twice a second, unless a test asks for more.
constexpr double kReportEvery = 0.5;
constexpr double kReadSeconds = 0.020;
constexpr double kAmplitude = 0.5;
// A pipe source fed every 5 ms: half its reports on time, half late by up
// to 5 ms.
constexpr ReportLateness kPipeSourceLateness{0.0002, 0.5, 0.005, 0.0};

// Records `seconds` of a tone of `hertz` (on the host clock) from `device`
// through `follower`: reads of 20 ms, each as it arrives, with the reports
// made by then given first. `heard` gets each read's output.
void record(RateFollower& follower, DriftingDevice& device, double nominalRate, double seconds,
            double hertz, const std::function<void(std::span<const float>)>& heard,
            double reportEvery = kReportEvery) {
  const auto readFrames = static_cast<std::int64_t>(kReadSeconds * nominalRate);
  std::vector<float> read(static_cast<std::size_t>(readFrames));
  const std::complex<double> turn = std::polar(1.0, 2.0 * std::numbers::pi * hertz / device.rate());
  std::complex<double> phase = 1.0;
  double nextReport = DriftingDevice::kStartSeconds + reportEvery;
  for (std::int64_t first = 0;
       device.capturedSeconds(static_cast<double>(first)) < DriftingDevice::kStartSeconds + seconds;
       first += readFrames) {
    const double arrival = device.capturedSeconds(static_cast<double>(first + readFrames));
    for (; nextReport <= arrival; nextReport = device.nextReport(nextReport, reportEvery)) {
      follower.report(nextReport, device.reportedFrames(nextReport));
    }
    if (hertz > 0.0) {
      for (float& sample : read) {
        sample = static_cast<float>(kAmplitude * phase.imag());
        phase *= turn;
      }
      phase /= std::abs(phase);
    }
    heard(follower.follow(read));
  }
}

// How far the tone in the output is from where the host clock puts it, in
// one-second windows that start at the asked output seconds: output frame m
// should hold the tone as it sounded at m / rate after the start.
class ToneTime {
 public:
  ToneTime(double rate, double hertz, std::vector<double> windowsAt)
      : rate_(rate), omega_(2.0 * std::numbers::pi * hertz / rate), windowsAt_(windowsAt) {}

  void add(std::span<const float> samples) {
    for (const float sample : samples) {
      const double at = static_cast<double>(frame_) / rate_;
      if (next_ < windowsAt_.size() && at >= windowsAt_[next_]) {
        const double phase = omega_ * static_cast<double>(frame_);
        sine_ += sample * std::sin(phase);
        cosine_ += sample * std::cos(phase);
        if (at + 1.0 / rate_ >= windowsAt_[next_] + 1.0) {
          errors_.push_back(std::atan2(cosine_, sine_) / (omega_ * rate_));
          sine_ = cosine_ = 0.0;
          ++next_;
        }
      }
      ++frame_;
    }
  }
  // Seconds the tone is late in each window, in the order asked.
  const std::vector<double>& errors() const { return errors_; }

 private:
  double rate_;
  double omega_;
  std::vector<double> windowsAt_;
  std::size_t next_ = 0;
  std::int64_t frame_ = 0;
  double sine_ = 0.0;
  double cosine_ = 0.0;
  std::vector<double> errors_;
};

// One-second windows starting at every whole second before `seconds`.
std::vector<double> secondsBefore(double seconds) {
  std::vector<double> windows;
  for (double at = 0.0; at < seconds; at += 1.0) windows.push_back(at);
  return windows;
}

// The reports of a pipe sink's monitor drained 300 ppm fast or slow, as the
// agent's record stream saw them in six runs of the output drift test: the
// count keeps the host's time for up to half a minute at a time and then
// catches up with the reader a 512-frame block (10.7 ms) at once. The
// device's frames are taken to lie on the line under the reports at the
// reader's rate, and a tone on the host clock is recorded through the
// follower with those reports. The rate is followed from about 12 s; what
// the tone drifted until then (3.2 ms) is to be taken back by 20 s, and
// from then on it should keep the line's time within 2 ms.
// - Before a catch-up the measure swings by hundreds of ppm for up to 10 s,
//   certain of itself (to +10 ppm in the first, to -135 ppm in the second).
//   Following each swing moved the tone by 9.5, 8.3, 4.5 and 3.1 ms in the
//   first, second, fifth and fourth.
// - In the third the measure grew so uncertain before a swing (+-514 ppm)
//   that the swing agreed with it; holding the swing then moved the tone by
//   19 ms, as in that run.
// - In the sixth the measure was certain and wrong (241 ppm +-6) from 14 to
//   39 s, with no catch-up for 24 s: no measure could tell it, and the tone
//   moves by its error until then, 3.2 ms (4.5 ms following each measure).
struct MonitorTrace {
  const char* name;
  double ppm;
  double boundAfter = 0.002;
};

// A tone on a device's clock recorded through the follower with the reports
// of the trace `name` (moments less latency): the device's frames are taken
// to lie on the line under the reports at `ppm` off nominal.
struct TracedTone {
  std::size_t reports = 0;
  std::vector<double> windows;  // one-second windows, from the first report
  std::vector<double> errors;   // the tone's time error in each
  bool resampled = false;
  // The furthest a rate followed lay from `ppm`.
  double furthestPpm = 0.0;
};

TracedTone followTraceReports(const std::string& name, double ppm) {
  constexpr double kRate = 48000.0;
  constexpr double kHertz = 20.0;
  const auto trace =
      mirevo::testing::loadTimingTrace(std::string(MIREVO_TRACES_DIR) + "/" + name + ".trace");
  std::vector<std::pair<double, std::int64_t>> reports;
  for (const auto& event : trace.events) {
    if (event.kind == mirevo::testing::TimingTrace::Event::Kind::report && event.first > 0) {
      reports.emplace_back(event.seconds - event.latencySeconds, event.first);
    }
  }
  TracedTone traced;
  traced.reports = reports.size();
  if (reports.empty()) return traced;
  // Frame n lies at start + n / rate: the line every report is on or after.
  const double rate = kRate * (1.0 + ppm * 1e-6);
  double start = reports.front().first;
  for (const auto& [seconds, frames] : reports) {
    start = std::min(start, seconds - static_cast<double>(frames) / rate);
  }
  const double seconds = reports.back().first - start;
  traced.windows = secondsBefore(seconds - 1.0);
  ToneTime tone(kRate, kHertz, traced.windows);
  RateFollower follower(1, kRate, false);
  const auto readFrames = static_cast<std::int64_t>(kReadSeconds * kRate);
  std::vector<float> read(static_cast<std::size_t>(readFrames));
  std::size_t next = 0;
  for (std::int64_t first = 0;
       start + static_cast<double>(first + readFrames) / rate < reports.back().first;
       first += readFrames) {
    const double arrival = start + static_cast<double>(first + readFrames) / rate;
    for (; next < reports.size() && reports[next].first <= arrival; ++next) {
      follower.report(reports[next].first, reports[next].second);
    }
    for (std::int64_t i = 0; i < readFrames; ++i) {
      const double at = static_cast<double>(first + i) / rate;
      read[static_cast<std::size_t>(i)] =
          static_cast<float>(kAmplitude * std::sin(2.0 * std::numbers::pi * kHertz * at));
    }
    tone.add(follower.follow(read));
    if (follower.resampling()) {
      traced.furthestPpm =
          std::max(traced.furthestPpm, std::fabs(follower.followedRate()->ppm - ppm));
    }
  }
  traced.errors = tone.errors();
  traced.resampled = follower.resampling();
  return traced;
}

TEST(RateFollower, AMonitorWhoseCountCatchesUpInBlocksKeepsItsDevicesTime) {
  const MonitorTrace monitors[] = {
      {"pulseaudio-drift-output-agent-1", 300.0},
      {"pulseaudio-drift-output-agent-2", 300.0},
      {"pulseaudio-drift-output-agent-3", 300.0},
      {"pulseaudio-drift-output-agent-4", -300.0},
      {"pulseaudio-drift-output-agent-5", 300.0},
      {"pulseaudio-drift-output-agent-6", 300.0, 0.0035},
  };
  for (const auto& [name, ppm, boundAfter] : monitors) {
    SCOPED_TRACE(name);
    const TracedTone traced = followTraceReports(name, ppm);
    ASSERT_GT(traced.reports, 1000u);
    ASSERT_TRUE(traced.resampled);
    // The worst while the drift before is taken back (to 20 s), and after.
    double worst[2] = {0.0, 0.0};
    double worstAt[2] = {0.0, 0.0};
    for (std::size_t i = 0; i < traced.errors.size(); ++i) {
      if (traced.windows[i] < 12.0) continue;
      const int stage = traced.windows[i] < 20.0 ? 0 : 1;
      if (std::fabs(traced.errors[i]) > worst[stage]) {
        worst[stage] = std::fabs(traced.errors[i]);
        worstAt[stage] = traced.windows[i];
      }
    }
    std::cout << name << ": the tone off the device's time by at most " << worst[0] * 1000.0
              << " ms from 12 to 20 s, " << worst[1] * 1000.0 << " ms (at " << worstAt[1]
              << " s) after\n";
    EXPECT_LE(worst[0], 0.0035);
    EXPECT_LE(worst[1], boundAfter);
  }
}

// One stream of a classic null sink 85 ppm fast, in an alignment run under
// two busy loops (its reports, to the millisecond): its count fell behind
// for seconds, and at one report, at 18 s, the measure was certain of a
// rate the sink did not have, -645 +- 180 ppm, the measures before as far
// off but uncertain. Followed at it, and held against the measures that
// came next for 15 s, the tone moved 25 ms off the sink's time. Never
// followed, it drifts with the sink (3.7 ms by the end: the measure of
// these reports is not certain before then).
TEST(RateFollower, AMeasureCertainForAMomentIsNotFollowed) {
  const TracedTone traced = followTraceReports("pulseaudio-loaded-null-sink", 85.0);
  ASSERT_GT(traced.reports, 350u);
  double worst = 0.0;
  for (const double error : traced.errors) worst = std::max(worst, std::fabs(error));
  std::cout << "the tone off the sink's time by at most " << worst * 1000.0
            << " ms; a rate followed at most " << traced.furthestPpm << " ppm off the sink's\n";
  EXPECT_LE(traced.furthestPpm, 100.0);
  EXPECT_LE(worst, 0.004);
}

TEST(RateFollower, KeepsATonesTimeOnTheHostClockForAnHour) {
  // At 4 kHz, so that an hour takes a few seconds (reports count whole
  // frames, so that a lower rate would make them later). A 20 Hz tone tells
  // errors up to 25 ms apart.
  constexpr double kRate = 4000.0;
  constexpr double kHertz = 20.0;
  std::vector<double> windows;
  for (double at = 0.0; at < 120.0; at += 2.0) windows.push_back(at);
  for (double at = 120.0; at < 300.0; at += 10.0) windows.push_back(at);
  for (double at = 300.0; at < 3598.0; at += 30.0) windows.push_back(at);
  struct Reports {
    const char* name;
    ReportLateness lateness;
    double every;
    std::vector<double> ppms;
  };
  const std::vector<Reports> reportses{
      // A source that posts what it has at once (a pipe source fed every
      // 5 ms), a report with each read.
      {"late by up to 5 ms, twice a second",
       {0.005, 0.05, 0.030, 0.0},
       0.5,
       {300.0, -300.0, 1000.0}},
      // A processing cycle late, now and then more; reports asked for more
      // often.
      {"late by up to 20 ms, five times a second", {0.020, 0.05, 0.030, 0.0}, 0.2, {300.0, -100.0}},
  };
  for (const auto& [name, lateness, every, ppms] : reportses) {
    for (const double ppm : ppms) {
      SCOPED_TRACE(::testing::Message() << ppm << " ppm, reports " << name);
      DriftingDevice device(kRate, ppm, lateness);
      RateFollower follower(1, kRate, true);
      ToneTime tone(kRate, kHertz, windows);
      record(
          follower, device, kRate, 3600.0, kHertz, [&](auto samples) { tone.add(samples); }, every);
      ASSERT_TRUE(follower.resampling());
      ASSERT_EQ(tone.errors().size(), windows.size());
      // The worst error in the first two minutes, from then to five, and from
      // then to the hour.
      double worst[3] = {0.0, 0.0, 0.0};
      double settledAt = 0.0;
      for (std::size_t i = 0; i < windows.size(); ++i) {
        const double error = std::fabs(tone.errors()[i]);
        const int stage = windows[i] < 120.0 ? 0 : windows[i] < 300.0 ? 1 : 2;
        worst[stage] = std::max(worst[stage], error);
        if (stage == 0 && error > 0.0005) settledAt = windows[i] + 1.0;
      }
      std::cout << ppm << " ppm, reports " << name << ": the tone's time error at most "
                << worst[0] * 1000.0 << " ms in the first two minutes (within 0.5 ms from "
                << settledAt << " s), " << worst[1] * 1000.0 << " ms to five, " << worst[2] * 1000.0
                << " ms from then to an hour; the rate off by "
                << follower.rate().estimate()->ppm - ppm << " ppm at the end\n";
      // Before the rate is known, the audio drifts as it came. Once it is,
      // the error gathered is taken back within a minute or so; while the
      // estimate still improves, the output moves with it, and from five
      // minutes on it keeps host time closely for the rest of the hour.
      EXPECT_LE(settledAt, 120.0);
      EXPECT_LE(worst[1], 0.001);
      EXPECT_LE(worst[2], 0.0005);
    }
  }
}

// A device 300 ppm off whose reports come five times a second (as they are
// asked for at first), half of them on time and half late by up to 5 ms (a
// pipe source fed every 5 ms): its measure is certain within the first
// seconds, and it is followed from then, not from 10 s, when the tone had
// drifted 3 ms. The tone is off its host time by no more than it drifted
// until then, and what the ratio's ramp adds (0.3 ms at 300 ppm). A device
// 90 ppm off (a classic null sink) drifts less than 1 ms by 10 s, and waits
// for 10 s of reports as before.
TEST(RateFollower, FollowsARateCertainInItsFirstSecondsFromThen) {
  constexpr double kRate = 48000.0;
  constexpr double kHertz = 20.0;
  const std::vector<double> windows = secondsBefore(58.0);
  for (const double ppm : {300.0, -300.0, 90.0}) {
    for (const unsigned seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(::testing::Message() << ppm << " ppm, seed " << seed);
      DriftingDevice device(kRate, ppm, kPipeSourceLateness, seed);
      RateFollower follower(1, kRate, false);
      ToneTime tone(kRate, kHertz, windows);
      std::optional<double> followedFrom;
      record(
          follower, device, kRate, 60.0, kHertz,
          [&](auto samples) {
            tone.add(samples);
            if (!followedFrom && follower.resampling()) {
              followedFrom = static_cast<double>(follower.inputFrames()) / kRate;
            }
          },
          0.2);
      ASSERT_TRUE(followedFrom);
      double worst = 0.0;
      for (const double error : tone.errors()) worst = std::max(worst, std::fabs(error));
      std::cout << ppm << " ppm, seed " << seed << ": followed from " << *followedFrom
                << " s; the tone off its host time by at most " << worst * 1000.0 << " ms\n";
      const bool early = std::fabs(ppm) * 1e-6 * RateFollower::kEngageSpanSeconds >
                         RateFollower::kEarlyEngageSeconds;
      EXPECT_EQ(*followedFrom < RateFollower::kEngageSpanSeconds, early);
      EXPECT_LE(worst, std::fabs(ppm) * 1e-6 * *followedFrom + 0.0003);
    }
  }
}

// A device 85 ppm fast (a classic null sink) whose count falls behind in
// the first seconds of a loaded machine: its reports lag more and more,
// 390 ppm's worth, for 7 s, and catch up within 2 s. Its measure is
// certain of about -300 ppm in those seconds, and the rate is followed
// early; once 10 s of reports are weighed, the measure of them is taken,
// as a rate is taken at 10 s from the start. The tone is then off its time
// by what the count lagged (2.7 ms) and what the ramp to the rate of 10 s
// adds: within 4.5 ms. Held against the measures of 10 s for 15 s more,
// the early rate moved it 9.6 ms.
TEST(RateFollower, ARateTakenEarlyGivesWayToTheMeasureOf10s) {
  constexpr double kRate = 48000.0;
  constexpr double kHertz = 20.0;
  constexpr double kPpm = 85.0;
  const std::vector<double> windows = secondsBefore(38.0);
  for (const unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    DriftingDevice device(kRate, kPpm, ReportLateness{0.0005, 0.0, 0.0, 0.0}, seed);
    // How far the count lags the device at `seconds` after the start.
    const auto behind = [](double seconds) {
      constexpr double kBehind = 390e-6 * 7.0;
      if (seconds < 7.0) return 390e-6 * seconds;
      return seconds < 9.0 ? kBehind * (9.0 - seconds) / 2.0 : 0.0;
    };
    RateFollower follower(1, kRate, false);
    ToneTime tone(kRate, kHertz, windows);
    const auto readFrames = static_cast<std::int64_t>(kReadSeconds * kRate);
    std::vector<float> read(static_cast<std::size_t>(readFrames));
    double nextReport = 0.1;
    std::optional<double> followedFrom;
    double earlyPpm = 0.0;
    for (std::int64_t first = 0;
         device.capturedSeconds(static_cast<double>(first)) < DriftingDevice::kStartSeconds + 40.0;
         first += readFrames) {
      const double arrival = device.capturedSeconds(static_cast<double>(first + readFrames));
      for (; DriftingDevice::kStartSeconds + nextReport <= arrival; nextReport += 0.1) {
        const double at = DriftingDevice::kStartSeconds + nextReport;
        follower.report(at, device.reportedFrames(at - behind(nextReport)));
      }
      for (std::int64_t i = 0; i < readFrames; ++i) {
        const double at = device.capturedSeconds(static_cast<double>(first + i));
        read[static_cast<std::size_t>(i)] =
            static_cast<float>(kAmplitude * std::sin(2.0 * std::numbers::pi * kHertz * at));
      }
      tone.add(follower.follow(read));
      if (!followedFrom && follower.resampling()) {
        followedFrom = nextReport;
        earlyPpm = follower.followedRate()->ppm;
      }
    }
    ASSERT_TRUE(followedFrom);
    double worst = 0.0;
    for (const double error : tone.errors()) worst = std::max(worst, std::fabs(error));
    std::cout << "seed " << seed << ": followed from " << *followedFrom << " s at " << earlyPpm
              << " ppm; the tone off its time by at most " << worst * 1000.0 << " ms\n";
    EXPECT_LT(*followedFrom, RateFollower::kEngageSpanSeconds) << "followed early";
    EXPECT_LT(earlyPpm, 0.0) << "at the rate of the count that fell behind";
    EXPECT_LE(worst, 0.0045);
  }
}

// Two streams of one clock 300 ppm fast (a headset's microphone and its
// speakers' monitor), whose reports are late each in its own way, so that
// one's measure is certain seconds before the other's: the other takes the
// rate up at once, since its measure agrees, and the tone keeps one time in
// both. Each taken up when its own measure was certain, the two were
// 1.9 ms apart for seconds.
TEST(RateFollower, TwoStreamsOfOneClockAreFollowedFromOneMoment) {
  constexpr double kRate = 48000.0;
  constexpr double kHertz = 20.0;
  constexpr double kPpm = 300.0;
  const std::vector<double> windows = secondsBefore(28.0);
  FollowedRates rates;
  struct Stream {
    DriftingDevice device;
    RateFollower follower;
    ToneTime tone;
    double nextReport;
    std::optional<double> followedFrom;
  };
  const double firstReport = DriftingDevice::kStartSeconds + 0.2;
  // Seeds whose measures were certain at 4.5 and 8.3 s, followed alone.
  Stream streams[] = {
      {DriftingDevice(kRate, kPpm, kPipeSourceLateness, 2), RateFollower(1, kRate, false, &rates),
       ToneTime(kRate, kHertz, windows), firstReport, std::nullopt},
      {DriftingDevice(kRate, kPpm, kPipeSourceLateness, 3), RateFollower(1, kRate, false, &rates),
       ToneTime(kRate, kHertz, windows), firstReport, std::nullopt},
  };
  const auto readFrames = static_cast<std::int64_t>(kReadSeconds * kRate);
  std::vector<float> read(static_cast<std::size_t>(readFrames));
  const DriftingDevice& clock = streams[0].device;
  for (std::int64_t first = 0;
       clock.capturedSeconds(static_cast<double>(first)) < DriftingDevice::kStartSeconds + 30.0;
       first += readFrames) {
    const double arrival = clock.capturedSeconds(static_cast<double>(first + readFrames));
    for (std::int64_t i = 0; i < readFrames; ++i) {
      const double at = static_cast<double>(first + i) / clock.rate();
      read[static_cast<std::size_t>(i)] =
          static_cast<float>(kAmplitude * std::sin(2.0 * std::numbers::pi * kHertz * at));
    }
    for (Stream& stream : streams) {
      for (; stream.nextReport <= arrival;
           stream.nextReport = stream.device.nextReport(stream.nextReport, 0.2)) {
        stream.follower.report(stream.nextReport, stream.device.reportedFrames(stream.nextReport));
      }
      stream.tone.add(stream.follower.follow(read));
      if (!stream.followedFrom && stream.follower.resampling()) {
        stream.followedFrom = static_cast<double>(first + readFrames) / kRate;
      }
    }
  }
  ASSERT_TRUE(streams[0].followedFrom && streams[1].followedFrom);
  ASSERT_EQ(streams[0].tone.errors().size(), streams[1].tone.errors().size());
  double apart = 0.0;
  for (std::size_t i = 0; i < streams[0].tone.errors().size(); ++i) {
    apart = std::max(apart, std::fabs(streams[0].tone.errors()[i] - streams[1].tone.errors()[i]));
  }
  std::cout << "followed from " << *streams[0].followedFrom << " and " << *streams[1].followedFrom
            << " s; the tone's times in the two at most " << apart * 1000.0 << " ms apart\n";
  EXPECT_NEAR(*streams[0].followedFrom, *streams[1].followedFrom, 0.1);
  EXPECT_LE(apart, 0.00025);
}

// A count that is not quite a clock's, heard by two streams (a classic
// null sink's monitor and a remap of it, on a loaded machine): it runs
// `firstPpm` fast until `changeAt` seconds, and `thenPpm` fast from then.
// The measure of each stream keeps the first rate until the reports since
// the change outweigh those before, and then moves to the second within a
// few seconds, in both streams about together.
struct SwingingCount {
  double rate;
  double firstPpm;
  double thenPpm;
  double changeAt;

  // Frames written by `seconds` after the start.
  double frames(double seconds) const {
    const double first = rate * (1.0 + firstPpm * 1e-6);
    if (seconds <= changeAt) return seconds * first;
    return changeAt * first + (seconds - changeAt) * rate * (1.0 + thenPpm * 1e-6);
  }
  // When frame `frame` was written.
  double seconds(double frame) const {
    const double first = rate * (1.0 + firstPpm * 1e-6);
    if (frame <= changeAt * first) return frame / first;
    return changeAt + (frame - changeAt * first) / (rate * (1.0 + thenPpm * 1e-6));
  }
};

// Two streams of that count, reports asked of both at once ten times a
// second: one's come on time, the other's up to 5 ms late. Their measures
// agree, and one follows the rate the other lent. When the count's rate
// moves, both measures move, a report or a few apart, and the lender holds
// its rate against the swing for 15 s: the other holds the lent rate as
// long. Let go as soon as its own measure moved (before the lender's did,
// or further), the lent rate parted from the one the lender held, and the
// two were 1.1 to 5.2 ms apart (a classic null sink's monitor and its remap
// on a loaded machine, 5.5 ms).
TEST(RateFollower, TwoStreamsOfOneSwingingCountMoveTogether) {
  constexpr double kRate = 48000.0;
  constexpr double kHertz = 20.0;
  constexpr double kSeconds = 80.0;
  const SwingingCount count{kRate, 272.0, 127.0, 20.0};
  const std::vector<double> windows = secondsBefore(kSeconds - 2.0);
  for (const unsigned seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> share(0.0, 1.0);
    FollowedRates rates;
    struct Stream {
      RateFollower follower;
      ToneTime tone;
      ReportLateness lateness;
    };
    bool lent = false;
    // The one whose reports come late reports first.
    Stream streams[] = {
        {RateFollower(1, kRate, false, &rates), ToneTime(kRate, kHertz, windows),
         kPipeSourceLateness},
        {RateFollower(1, kRate, false, &rates), ToneTime(kRate, kHertz, windows),
         ReportLateness{0.0002, 0.0, 0.0, 0.0}},
    };
    const auto readFrames = static_cast<std::int64_t>(kReadSeconds * kRate);
    std::vector<float> read(static_cast<std::size_t>(readFrames));
    double nextReport = 0.1;
    for (std::int64_t first = 0; count.seconds(static_cast<double>(first)) < kSeconds;
         first += readFrames) {
      const double arrival = count.seconds(static_cast<double>(first + readFrames));
      for (; nextReport <= arrival; nextReport += 0.1) {
        for (Stream& stream : streams) {
          double late = stream.lateness.upToSeconds * share(random);
          if (share(random) < stream.lateness.outlierShare) {
            late += stream.lateness.outlierSeconds * share(random);
          }
          stream.follower.report(DriftingDevice::kStartSeconds + nextReport,
                                 static_cast<std::int64_t>(count.frames(nextReport - late)));
        }
      }
      for (std::int64_t i = 0; i < readFrames; ++i) {
        const double at = count.seconds(static_cast<double>(first + i));
        read[static_cast<std::size_t>(i)] =
            static_cast<float>(kAmplitude * std::sin(2.0 * std::numbers::pi * kHertz * at));
      }
      for (Stream& stream : streams) stream.tone.add(stream.follower.follow(read));
      if (first < static_cast<std::int64_t>(35.0 * kRate) &&
          first + readFrames >= static_cast<std::int64_t>(35.0 * kRate)) {
        // Before the swing: whether one follows the other's rate.
        const auto& mine = streams[0].follower.followedRate();
        const auto& theirs = streams[1].follower.followedRate();
        lent = mine && theirs && mine->ppm == theirs->ppm &&
               mine->uncertaintyPpm == theirs->uncertaintyPpm;
      }
    }
    ASSERT_EQ(streams[0].tone.errors().size(), streams[1].tone.errors().size());
    double apart = 0.0;
    double apartAt = 0.0;
    for (std::size_t i = 0; i < streams[0].tone.errors().size(); ++i) {
      const double gap = std::fabs(streams[0].tone.errors()[i] - streams[1].tone.errors()[i]);
      if (gap > apart) {
        apart = gap;
        apartAt = windows[i];
      }
    }
    std::cout << "seed " << seed << ": the tone's times in the two at most " << apart * 1000.0
              << " ms apart, at " << apartAt << " s\n";
    EXPECT_TRUE(lent) << "one stream followed the other's rate before the swing";
    EXPECT_LE(apart, 0.0005);
  }
}

// Spurs of a tone: the loudest component of the spectrum farther than 10 Hz
// from the tone, in dB against the tone, through a 4-term Blackman-Harris
// window (side lobes at -92 dB).
double loudestSpurDb(std::span<const float> samples, double rate, double hertz) {
  std::size_t size = 1;
  while (size * 2 <= samples.size()) size *= 2;
  std::vector<std::complex<double>> bins(size);
  for (std::size_t i = 0; i < size; ++i) {
    const double x = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(size);
    const double window =
        0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
    bins[i] = samples[i] * window;
  }
  // In-place radix-2 FFT.
  for (std::size_t i = 1, j = 0; i < size; ++i) {
    std::size_t bit = size >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(bins[i], bins[j]);
  }
  for (std::size_t length = 2; length <= size; length <<= 1) {
    const std::complex<double> turn = std::polar(1.0, -2.0 * std::numbers::pi / length);
    for (std::size_t start = 0; start < size; start += length) {
      std::complex<double> w = 1.0;
      for (std::size_t k = 0; k < length / 2; ++k) {
        const auto even = bins[start + k];
        const auto odd = bins[start + k + length / 2] * w;
        bins[start + k] = even + odd;
        bins[start + k + length / 2] = even - odd;
        w *= turn;
      }
    }
  }
  const double binHertz = rate / static_cast<double>(size);
  double tone = 0.0;
  double spur = 0.0;
  for (std::size_t k = 1; k < size / 2; ++k) {
    const double power = std::norm(bins[k]);
    if (std::fabs(static_cast<double>(k) * binHertz - hertz) <= 10.0) {
      tone = std::max(tone, power);
    } else {
      spur = std::max(spur, power);
    }
  }
  return 10.0 * std::log10(spur / tone);
}

TEST(RateFollower, A1kHzToneThroughTheCorrectionKeepsItsSpursBelow60Db) {
  constexpr double kRate = 48000.0;
  constexpr double kHertz = 1000.0;
  for (const double ppm : {300.0, -300.0, 1000.0}) {
    SCOPED_TRACE(::testing::Message() << ppm << " ppm");
    DriftingDevice device(kRate, ppm);
    RateFollower follower(1, kRate, true);
    std::vector<float> output;
    std::size_t engagedAt = 0;
    record(follower, device, kRate, 90.0, kHertz, [&](auto samples) {
      if (engagedAt == 0 && follower.resampling()) engagedAt = output.size();
      output.insert(output.end(), samples.begin(), samples.end());
    });
    ASSERT_GT(engagedAt, 32768u) << "the follower began resampling";
    // Where the resampling begins, while it takes back the error gathered
    // before, and at the end.
    const std::span<const float> all(output);
    const double atStart = loudestSpurDb(all.subspan(engagedAt - 32768, 65536), kRate, kHertz);
    const double catchingUp = loudestSpurDb(all.subspan(engagedAt + 48000, 65536), kRate, kHertz);
    const double settled = loudestSpurDb(all.last(65536), kRate, kHertz);
    std::cout << ppm << " ppm: loudest spur " << atStart << " dB where resampling begins (at "
              << static_cast<double>(engagedAt) / kRate << " s), " << catchingUp
              << " dB a second later, " << settled << " dB at the end\n";
    EXPECT_LT(atStart, -60.0);
    EXPECT_LT(catchingUp, -60.0);
    EXPECT_LT(settled, -60.0);
  }
}

TEST(RateFollower, PassesADeviceOnTheHostClockThroughUntouchedForAnHour) {
  constexpr double kRate = 4000.0;
  const std::vector<ReportLateness> latenesses{{0.020, 0.05, 0.030, 0.0}, {0.005, 0.0, 0.0, 0.025}};
  for (std::size_t model = 0; model < latenesses.size(); ++model) {
    SCOPED_TRACE(::testing::Message() << "lateness model " << model);
    DriftingDevice device(kRate, 0.0, latenesses[model], static_cast<unsigned>(model + 7));
    RateFollower follower(2, kRate, model == 0);
    std::vector<float> read(static_cast<std::size_t>(kReadSeconds * kRate) * 2, 0.25f);
    double nextReport = DriftingDevice::kStartSeconds + kReportEvery;
    std::size_t changed = 0;
    const auto readFrames = static_cast<std::int64_t>(read.size() / 2);
    for (std::int64_t first = 0; first < static_cast<std::int64_t>(3600 * kRate);
         first += readFrames) {
      const double arrival = device.capturedSeconds(static_cast<double>(first + readFrames));
      for (; nextReport <= arrival; nextReport = device.nextReport(nextReport, kReportEvery)) {
        follower.report(nextReport, device.reportedFrames(nextReport));
      }
      const auto out = follower.follow(read);
      if (out.data() != read.data() || out.size() != read.size()) ++changed;
    }
    EXPECT_EQ(changed, 0u) << "reads not handed back as they came";
    EXPECT_FALSE(follower.resampling());
    EXPECT_EQ(follower.outputFrames(), follower.inputFrames());
  }
}

// A stream on the host clock whose first reports happen to lag more and
// more (a loaded server's count falling behind) measures -300 ppm for its
// first 12 s, as a microphone followed at -300 ppm does: it is followed at
// the microphone's rate, lent. Its later reports are late by up to 30 ms
// each, twice a second, so that its own measure comes back towards nominal
// while still too uncertain to hold against: it lets the lent rate go once
// its own measure has parted from it for kLenderLagSeconds (at 29.6 s; at
// 26.6 s when let go at once), the lender's measure agreeing with its rate
// all along. Held, the lent rate kept such a stream (the speakers) 300 ppm
// off, 35 ms in two minutes.
TEST(RateFollower, LetsARateAnotherStreamLentGoOnceItsOwnMeasurePartsFromIt) {
  constexpr double kRate = 48000.0;
  constexpr double kLentPpm = -300.0;
  FollowedRates rates;
  rates.add({kLentPpm, 3.0, 60.0});
  RateFollower follower(1, kRate, false, &rates);
  std::mt19937 random(11);
  std::uniform_real_distribution<double> lateness(0.0, 0.030);
  const std::vector<float> read(static_cast<std::size_t>(kReadSeconds * kRate), 0.0f);
  bool lent = false;
  double nextReport = 0.1;
  for (std::int64_t first = 0; first < static_cast<std::int64_t>(90.0 * kRate);
       first += static_cast<std::int64_t>(read.size())) {
    const double arrival = static_cast<double>(first) / kRate + kReadSeconds;
    for (; nextReport <= arrival; nextReport += nextReport < 12.0 ? 0.1 : 0.5) {
      const double late = nextReport < 12.0 ? -kLentPpm * 1e-6 * nextReport : lateness(random);
      follower.report(nextReport + late, static_cast<std::int64_t>(nextReport * kRate));
    }
    follower.follow(read);
    const auto& followed = follower.followedRate();
    if (follower.resampling() && followed && followed->ppm == kLentPpm) lent = true;
  }
  ASSERT_TRUE(lent) << "followed at the lent rate at first";
  const auto own = follower.rate().estimate();
  ASSERT_TRUE(own && follower.followedRate());
  std::cout << "own measure at the end: " << own->ppm << " +- " << own->uncertaintyPpm << " ppm\n";
  EXPECT_GT(std::fabs(own->ppm - kLentPpm), own->uncertaintyPpm + 3.0) << "parted from it";
  EXPECT_GT(own->uncertaintyPpm, RateFollower::kSureUncertaintyPpm);
  EXPECT_EQ(follower.followedRate()->ppm, own->ppm);
}

// The speakers on the host clock, beside a microphone followed at -300 ppm
// (its rate lent), their first reports lagging more and more (a loaded
// server's count falling behind) and scattered: at 11 s their own measure
// agrees with the microphone's rate and lies nearer to it than nominal, but
// is uncertain enough to be nominal too. They go through untouched. Taken
// up, the lent rate drifted a 20 Hz tone by 0.6 to 1.2 ms here before their
// own measure parted from it (two CI runs' speakers, likely so, by 3 to
// 15 ms).
TEST(RateFollower, ADeviceOnTheHostClockTakesNoLentRateWhileItsOwnMeasureMayBeNominal) {
  constexpr double kRate = 48000.0;
  constexpr double kHertz = 20.0;
  constexpr double kLentPpm = -300.0;
  struct Lagging {
    double ppm;             // how fast the first 12 s of reports fall behind
    double scatterSeconds;  // each up to this much later again, at random
  };
  for (const auto& lagging : {Lagging{-100.0, 0.008}, Lagging{-130.0, 0.012},
                              Lagging{-170.0, 0.008}, Lagging{-170.0, 0.012}}) {
    SCOPED_TRACE(::testing::Message() << "reports lagging at " << lagging.ppm
                                      << " ppm, scattered by " << lagging.scatterSeconds << " s");
    FollowedRates rates;
    rates.add({kLentPpm, 5.0, 60.0});
    RateFollower follower(1, kRate, false, &rates);
    std::mt19937 random(5);
    std::uniform_real_distribution<double> scattered(0.0, lagging.scatterSeconds);
    std::uniform_real_distribution<double> later(0.0, 0.002);
    ToneTime tone(kRate, kHertz, {12.0, 20.0, 30.0, 45.0, 60.0, 88.0});
    const std::complex<double> turn = std::polar(1.0, 2.0 * std::numbers::pi * kHertz / kRate);
    std::complex<double> phase = 1.0;
    std::vector<float> read(static_cast<std::size_t>(kReadSeconds * kRate));
    std::optional<DeviceRate::Estimate> ownAt11;
    double nextReport = 0.1;
    for (std::int64_t first = 0; first < static_cast<std::int64_t>(90.0 * kRate);
         first += static_cast<std::int64_t>(read.size())) {
      const double arrival = static_cast<double>(first) / kRate + kReadSeconds;
      for (; nextReport <= arrival; nextReport += nextReport < 12.0 ? 0.1 : 0.5) {
        const double late = nextReport < 12.0 ? -lagging.ppm * 1e-6 * nextReport + scattered(random)
                                              : later(random);
        follower.report(nextReport + late, static_cast<std::int64_t>(nextReport * kRate));
      }
      if (!ownAt11 && arrival >= 11.0) ownAt11 = follower.rate().estimate();
      for (float& sample : read) {
        sample = static_cast<float>(kAmplitude * phase.imag());
        phase *= turn;
      }
      tone.add(follower.follow(read));
    }
    ASSERT_TRUE(ownAt11);
    EXPECT_LE(std::fabs(ownAt11->ppm), ownAt11->uncertaintyPpm) << "may yet be nominal";
    EXPECT_LT(std::fabs(ownAt11->ppm - kLentPpm), std::fabs(ownAt11->ppm)) << "nearer the lent";
    EXPECT_FALSE(follower.resampling());
    for (const double error : tone.errors()) EXPECT_LT(std::fabs(error), 0.0001);
  }
}

TEST(RateFollower, StartsAnewAfterReset) {
  constexpr double kRate = 8000.0;
  DriftingDevice device(kRate, 1000.0);
  RateFollower follower(1, kRate, true);
  record(follower, device, kRate, 60.0, 0.0, [](auto) {});
  ASSERT_TRUE(follower.resampling());
  follower.reset();
  EXPECT_FALSE(follower.resampling());
  EXPECT_FALSE(follower.rate().estimate());
  std::vector<float> read(160, 0.1f);
  EXPECT_EQ(follower.follow(read).data(), read.data());
  EXPECT_EQ(follower.outputFrames(), 160);
}

}  // namespace
}  // namespace mirevo::platform::pulse
