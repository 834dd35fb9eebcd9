// Keeps one recorded stream on the host clock: its audio comes at the
// device's rate, which may be off the nominal rate by up to a few hundred
// ppm (a USB microphone's crystal), and goes out at the nominal rate on the
// host clock, so that its frame count tracks host time over hours.
//
// The device's rate is measured from the server's timing reports
// (DeviceRate). While the rate is not known to be off nominal, the audio
// goes through as it came: no copy, nothing computed. Once it is, steadily
// (kEngageMargin, kEngageSeconds, kSteadySeconds; kEarlyMargin before
// kEngageSpanSeconds), the audio is resampled (ClockResampler), as
// PulseAudio's loopback does; sooner when the rate agrees with one that
// another stream of the server was found off at (FollowedRates: the two may
// hear one clock): the ratio
// follows the measured rate, with a small correction of the time the output
// has gained or lost against the host clock so far (its time error),
// spread over kCorrectionSeconds and never faster than kMaxCorrection; the
// error the audio gathered before the rate was known is taken back that way
// too. The ratio moves towards that gradually (kMaxRatioChange). Once
// resampling, it goes on until reset().
//
// Once resampling at its own rate, a new measure that disagrees with the
// rate followed (further apart than their two uncertainties added) is taken
// up only when it has disagreed for kDisagreementSeconds, and one far less
// certain than the rate followed is let be. A rate another stream lent is
// followed only while the lender follows it, and while the stream's own
// measure agrees with it or with the lender's own measure (one clock, whose
// measures swing alike), or has parted from both for less than
// kLenderLagSeconds (the lender's may swing a report or a few later), or
// kDisagreementSeconds while the lender's own measure parted from its rate
// too: never let be, held for good, it would keep a stream on the host
// clock at a microphone's rate, its own measure never certain enough to
// displace it.
//
// A crystal's rate does not change within a recording, but a count that is
// not quite a clock's misleads the measure for seconds at a time: a pipe
// sink's monitor keeps the host's time for up to half a minute and then
// catches up a block at once, and before a catch-up the measure swings by
// hundreds of ppm for up to 10 s, certain of itself, or grows so uncertain
// that any swing would agree with it. The time error is reckoned at the rate
// followed over all the audio since the start, so following each swing moves
// the audio by the swing times the seconds recorded (by 9.5 ms at 30 s); a
// measure that disagrees for longer is the better one, and is taken.
//
// The time error is how much more host time the input consumed stands for
// (at the rate followed) than the output handed out (at the nominal rate).
// Every frame given counts as one of the device's: silence filled in for a
// loss counts as the frames lost, and reports count frames the same way.
//
// Threads: not synchronised; one thread uses it.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "platform/pulse/ClockResampler.hpp"
#include "platform/pulse/DeviceRate.hpp"
#include "platform/pulse/FollowedRates.hpp"

namespace mirevo::platform::pulse {

class RateFollower {
 public:
  // Resampling begins once the rate is off nominal by more than this many
  // times its uncertainty (a device on the host clock must not be resampled
  // because its estimate strayed once), and passing the audio through would
  // have moved it by more than kEngageSeconds.
  static constexpr double kEngageMargin = 2.0;
  static constexpr double kEngageSeconds = 0.0002;
  // Nor before the rate was measured over this long: a classic server's
  // null sink that falls behind on a loaded machine renders slower than the
  // host clock for tens of seconds (its count ran 1400 ppm slow for 30 s)
  // and then catches up at once.
  static constexpr double kEngageSpanSeconds = 10.0;
  // And only when the measure of this long before was certain too, and
  // agrees: on a loaded machine a classic null sink's count, behind for
  // seconds, measured -649 +- 78 ppm at 18 s for one report, the measures
  // before it as far off but uncertain (its rate was +85); followed at it,
  // the audio moved 26 ms from the other stream's.
  static constexpr double kSteadySeconds = 0.5;
  // Sooner, when the rate is one a crystal may have (within kEarlyMaxPpm:
  // the null sinks that fell behind ran 788 to 1400 ppm slow), off nominal
  // by more than kEarlyMargin times its uncertainty, and every measure so
  // far allowed it within kEarlyAllowance times its uncertainty (the first
  // measures, of a few seconds of reports, are often surer of themselves
  // than they should be: 128 +- 62 ppm at 4 s of a microphone 300 ppm
  // fast), and only once passing the audio through would have moved it by
  // more than kEarlyEngageSeconds: a classic null sink, 88 ppm fast, has
  // drifted less by 10 s, and one of its two streams taken up early (at
  // 9.9 s, the other's measure a little less certain) moved 2 ms from the
  // other. Where its reports were quiet, a microphone 300 ppm fast was
  // known so at 4 to 8 s, when it had drifted 1.2 to 2.4 ms, not 3.
  static constexpr double kEarlyMaxPpm = 500.0;
  static constexpr double kEarlyMargin = 4.0;
  static constexpr double kEarlyAllowance = 2.0;
  static constexpr double kEarlyEngageSeconds = 0.0012;
  // Reports are wanted more often for this long at first: the sooner the
  // rate is known, the less the audio drifts before it is followed.
  static constexpr double kDenseReportSeconds = 60.0;
  // A crystal is not this far off; a count that is, is not a clock's (a
  // sink that fell behind), and is left to the timeline.
  static constexpr double kMaxFollowedPpm = 1000.0;
  static constexpr double kCorrectionSeconds = 5.0;
  // 1 ms per second: a pitch change of 1.7 cents, which nobody hears.
  static constexpr double kMaxCorrection = 0.001;
  // How fast the ratio may change, per second of audio: a sudden change of
  // rate spreads a tone's spectrum (a step of 1000 ppm puts a spur at -45 dB
  // 10 Hz from a 1 kHz tone); a ramp does not.
  static constexpr double kMaxRatioChange = 0.0002;
  // How long a measure must disagree with the rate followed to be taken up:
  // half as long again as the longest swing seen before a monitor's
  // catch-up (8 to 10 s).
  static constexpr double kDisagreementSeconds = 15.0;
  // How long a rate another stream lent is held against a measure that
  // parted from it and from the lender's own measure, while the lender's
  // measure agrees with the rate it holds: two streams of one clock see a
  // swing a report or a few apart (0.3 s apart in a loaded classic run, the
  // lender the later; 1.7 s in a simulated one).
  static constexpr double kLenderLagSeconds = 3.0;
  // A measure far less certain than the rate followed (twice its
  // uncertainty, and more than this) tells nothing new, and is let be.
  static constexpr double kSureUncertaintyPpm = 30.0;

  // `countsLosses`: as DeviceRate's. `followed`, when given, is shared by
  // the server's streams and outlives the follower.
  RateFollower(std::size_t channels, double nominalRate, bool countsLosses,
               FollowedRates* followed = nullptr);

  // A timing report: at `hostSeconds` the device had written `frames`, in
  // the count of the frames given to follow().
  void report(double hostSeconds, std::int64_t frames);
  // The next interleaved frames of the stream; answers them on the host
  // clock: `input` itself while the rate is nominal, else a span of an
  // internal buffer, valid until the next call.
  std::span<const float> follow(std::span<const float> input);

  bool resampling() const { return resampler_.started(); }
  // Whether the rate is still being measured at first (kDenseReportSeconds).
  bool measuring() const;
  const DeviceRate& rate() const { return rate_; }
  // The rate the audio is followed at: its own measure, or one another
  // stream lent.
  const std::optional<DeviceRate::Estimate>& followedRate() const { return followedRate_; }
  // Seconds the output is behind the host clock (positive: it has fewer
  // frames than the time the input stood for), by the measured rate.
  double timeErrorSeconds() const;
  // Frames given and handed out since the start.
  std::int64_t inputFrames() const { return inputFrames_; }
  std::int64_t outputFrames() const { return outputFrames_; }
  // Where the next output frame lies in the input, in frames since the start.
  double inputPosition() const { return position_; }
  // Counts `frames` frames of silence filled in for audio the server lost,
  // which go out as they are: the count of input frames stays the count
  // the reports make.
  void passOver(std::int64_t frames);
  // Starts anew: another stream of the device, or of another device.
  void reset();

 private:
  // Takes up the device's rate now, the most certain of its own measure and
  // a rate followed that agrees with it (FollowedRates), unless it
  // disagrees with its own rate followed and has not for long
  // (kDisagreementSeconds).
  void updateFollowedRate(double hostSeconds);
  // Whether the rate another stream lent is kept, at the lender's value now:
  // while the lender follows it, and the stream's own measure agrees with
  // it or with the lender's own measure, or parted from both lately. Two
  // streams of one clock measure alike, so that when a count that caught up
  // swings both measures, the lender's choice (to hold its rate, or not) is
  // theirs; a stream whose measure parts from both hears another clock. Let
  // go as soon as its measure parted, the lent rate of a classic null sink's
  // remap, whose measure swung a report or three before its monitor's, went
  // 145 ppm from the rate the monitor held for 15 s: 5.5 ms apart.
  bool keepsLentRate(const DeviceRate::Estimate& own, double hostSeconds);
  // Whether two measures agree within both uncertainties.
  static bool agree(const DeviceRate::Estimate& a, const DeviceRate::Estimate& b);
  double framesPerSecond() const;
  // Tells the server's other streams the rate this one is followed at, and
  // its measure now, while that rate is its own and was off nominal beyond
  // doubt when taken (only such a rate vouches for another's): held against
  // a swing of the measure, it is still shared.
  void shareRate();
  bool shouldEngage() const;
  // Narrows the rates every measure so far allowed to the latest measure's.
  void narrowAllowedRates();
  // Whether `estimate` is off nominal beyond doubt: by kEngageMargin times
  // its uncertainty, or before kEngageSpanSeconds by the early rules.
  bool certain(const DeviceRate::Estimate& estimate) const;
  // Keeps the measures of the last kSteadySeconds, and the newest before.
  void keepRecentMeasures(double hostSeconds);
  // Whether the measure of kSteadySeconds before was certain too, and
  // agrees with `estimate`.
  bool steady(const DeviceRate::Estimate& estimate) const;
  void engage();
  void steer(std::int64_t frames);
  void keepTail(std::span<const float> input);

  std::size_t channels_;
  double nominalRate_;
  DeviceRate rate_;
  FollowedRates* followed_;
  // Its id among the followed rates while it shares its own.
  std::optional<std::size_t> followedId_;
  // The rate the audio is followed at, and since when the measure has
  // disagreed with it.
  std::optional<DeviceRate::Estimate> followedRate_;
  std::optional<double> disagreeingSince_;
  // Whether the rate followed is one another stream lent (FollowedRates).
  bool followingLent_ = false;
  ClockResampler resampler_;
  // The rates, in ppm, that every measure since the start allowed (each
  // within kEarlyAllowance times its uncertainty); empty (low above high)
  // once two measures parted.
  struct Range {
    double low;
    double high;
  };
  std::optional<Range> allowedRates_;
  // The measures since the newest one kSteadySeconds old, with when each
  // was made.
  struct Measure {
    double hostSeconds;
    DeviceRate::Estimate estimate;
  };
  std::deque<Measure> recentMeasures_;
  std::int64_t inputFrames_ = 0;
  std::int64_t outputFrames_ = 0;
  double position_ = 0.0;
  // The last frames passed through: the resampler's first history.
  std::vector<float> tail_;
  std::vector<float> output_;
};

}  // namespace mirevo::platform::pulse
