// The device rates that the record streams of one server are followed at,
// for their other streams.
//
// Two streams may hear one clock: a microphone and the speakers of one USB
// headset or one laptop's codec, or a virtual source that remaps a sink's
// monitor. Each stream measures the rate from its own reports, and is
// resampled once its own measure is certain enough (RateFollower). Until
// then its audio drifts with the clock; once resampled, what it drifted is
// taken back within seconds. Should one of the two be certain much later
// than the other (its reports are fewer, or later), the two would be apart
// meanwhile by what the later one drifted: 3 ms on a classic server whose
// two streams of one null sink were certain 20 s apart. So a stream whose
// own measure agrees with a rate that another stream is followed at takes
// that stream to hear its clock: it is followed as soon, at the more
// certain of the two rates, and both take back as much. A measure that may
// yet be nominal takes no other stream's rate (a stream on the host clock
// would drift by the lent rate until its own measure parted from it),
// unless it lies nearer the rate than the rate is known and than a quarter
// of its own uncertainty, and half its own uncertainty off nominal: the
// streams of a classic null sink measured one rate within 1 ppm, one of
// them certain, the other not for 3 s more.
//
// Threads: not synchronised; the connection's loop thread uses it.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "platform/pulse/DeviceRate.hpp"

namespace mirevo::platform::pulse {

class FollowedRates {
 public:
  // At most this many rates are kept, the newest: a recording meets a few
  // clocks.
  static constexpr std::size_t kKept = 16;

  // A stream is followed at `rate`, its own and certain, and measures
  // `measure` now (`rate` when not given); answers the id by which it tells
  // how both go on.
  std::size_t add(const DeviceRate::Estimate& rate,
                  const std::optional<DeviceRate::Estimate>& measure = {});
  // The stream `id` is now followed at `rate` and measures `measure`; no
  // rate (not its own or not certain any more, or a new stream) withdraws
  // it.
  void update(std::size_t id, const std::optional<DeviceRate::Estimate>& rate,
              const std::optional<DeviceRate::Estimate>& measure = {});
  // The most certain rate followed that vouches for `own`, but the one the
  // stream `self` shares.
  std::optional<DeviceRate::Estimate> agreeing(const DeviceRate::Estimate& own,
                                               std::optional<std::size_t> self = {}) const;
  // A rate followed, and what the stream followed at it measures now.
  struct Shared {
    DeviceRate::Estimate rate;
    DeviceRate::Estimate measure;
  };
  // The rate followed nearest `rate`, within both uncertainties of it, but
  // the one the stream `self` shares: where the stream that lent `rate` now
  // follows, while it does.
  std::optional<Shared> nearest(const DeviceRate::Estimate& rate,
                                std::optional<std::size_t> self = {}) const;

 private:
  // Whether `rate` agrees with `own` within both uncertainties, lies nearer
  // to it than nominal does, and is more certain than it; while `own` may
  // yet be nominal (within its uncertainty), only when it also lies nearer
  // the rate than the rate's uncertainty and a quarter of its own, and half
  // its own off nominal.
  static bool vouchesFor(const DeviceRate::Estimate& rate, const DeviceRate::Estimate& own);

  struct Followed {
    std::size_t id;
    Shared shared;
  };
  std::vector<Followed> followed_;
  std::size_t nextId_ = 0;
};

}  // namespace mirevo::platform::pulse
