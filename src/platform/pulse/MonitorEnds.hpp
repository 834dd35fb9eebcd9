// Where the audio last recorded from each monitor ended, so that a monitor
// recorded again (by the default output's chosen source after a switch of
// the default, or by an output that joins the system's audio again) goes on
// after it: no moment of a monitor is handed over twice.
//
// Threads: a plain value; one thread at a time.
#pragma once

#include <map>
#include <string>

namespace mirevo::platform::pulse {

class MonitorEnds {
 public:
  // The audio recorded from `monitor` reached `endSeconds`; an earlier end
  // than one known already changes nothing.
  void ended(const std::string& monitor, double endSeconds);
  // Where audio recorded from `monitor` may start: at `floorSeconds`, or
  // later, where its last recorded audio ended.
  double floorFor(const std::string& monitor, double floorSeconds) const;

 private:
  std::map<std::string, double> ends_;
};

}  // namespace mirevo::platform::pulse
