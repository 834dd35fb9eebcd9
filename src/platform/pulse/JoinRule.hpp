// When an output joins the system's audio, lingers in it and leaves it. The
// default output is always recorded; every other sink that plays
// (mixedMonitors in SourceChoice says which) joins as soon as it plays, and
// leaves kLingerSeconds after it stopped playing, or at once when it becomes the
// default output (whose chosen source records it from then on), when the
// server no longer lists its monitor, or when its record stream ended.
//
// The server is looked at whenever an application's stream starts, ends, is
// paused or moves, and when a sink comes or goes, and every second while an
// output lingers: between those looks nothing that makes an output play
// changes. So an output stopped playing when a look first found it silent,
// however long ago the look before it was.
//
// Threads: plain values; any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/pulse/PulseQueries.hpp"

namespace mirevo::platform::pulse {

// What one look at the server's devices finds.
struct OutputsLook {
  double nowSeconds = 0.0;
  // What the default output's chosen source records (or is about to).
  std::optional<std::string> defaultMonitor;
  // The monitors of the other outputs that play, in the server's order.
  std::vector<std::string> playing;
  // Every source the server lists.
  std::vector<std::string> listed;
};

OutputsLook lookAt(const ServerDevices& devices, std::optional<std::string> defaultMonitor,
                   double nowSeconds);

// One output that joined (it played then): since when it is silent, and what
// a look makes of it.
class JoinedOutput {
 public:
  enum class Verdict { plays, lingers, leaves };

  // What `look` makes of the output recorded from `monitor`; `recording`
  // whether its record stream still runs.
  Verdict look(const std::string& monitor, bool recording, const OutputsLook& look);

  // How long an output that joined stays after it stopped playing, so that a
  // short pause between an application's sounds keeps its record stream.
  static constexpr double kLingerSeconds = 3.0;

 private:
  std::optional<double> silentSince_;  // the first look that found it silent
};

// The monitors that join at `look`: those that play, unless the default
// output's chosen source records them (`defaultRecords`; empty when it
// records nothing) or they have joined already.
std::vector<std::string> joiningMonitors(const OutputsLook& look, const std::string& defaultRecords,
                                         const std::function<bool(const std::string&)>& joined);

}  // namespace mirevo::platform::pulse
