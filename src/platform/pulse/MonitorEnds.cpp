/*
 * Keeps, for each monitor name, the latest end reported.
 */
#include "platform/pulse/MonitorEnds.hpp"

#include <algorithm>

namespace mirevo::platform::pulse {

void MonitorEnds::ended(const std::string& monitor, double endSeconds) {
  // try_emplace adds only an unknown monitor; a known one keeps the later of its two ends.
  const auto [end, added] = ends_.try_emplace(monitor, endSeconds);
  if (!added) end->second = std::max(end->second, endSeconds);
}

double MonitorEnds::floorFor(const std::string& monitor, double floorSeconds) const {
  const auto end = ends_.find(monitor);
  return end == ends_.end() ? floorSeconds : std::max(floorSeconds, end->second);
}

}  // namespace mirevo::platform::pulse
