/*
 * Builds one look at the server's sources and judges outputs by it: lookAt keeps the time, the
 * default's monitor, the monitors mixedMonitors says play, and every listed source name.
 * joiningMonitors picks new monitors from a look, and each joined output's JoinedOutput carries
 * across looks when it was first found silent.
 */
#include "platform/pulse/JoinRule.hpp"

#include <algorithm>

#include "platform/pulse/SourceChoice.hpp"

namespace mirevo::platform::pulse {
namespace {

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

OutputsLook lookAt(const ServerDevices& devices, std::optional<std::string> defaultMonitor,
                   double nowSeconds) {
  OutputsLook look;
  look.nowSeconds = nowSeconds;
  look.defaultMonitor = std::move(defaultMonitor);
  look.playing = mixedMonitors(devices);
  for (const SourceInfo& source : devices.sources) look.listed.push_back(source.name);
  return look;
}

JoinedOutput::Verdict JoinedOutput::look(const std::string& monitor, bool recording,
                                         const OutputsLook& look) {
  const bool plays = contains(look.playing, monitor);
  // A look that finds it playing clears the silence, so a pause shorter than kLingerSeconds leaves
  // no trace; only the first silent look sets the time.
  if (plays) {
    silentSince_.reset();
  } else if (!silentSince_) {
    silentSince_ = look.nowSeconds;
  }
  const bool gone = monitor == look.defaultMonitor || !contains(look.listed, monitor) || !recording;
  // Example: first found silent at 10.0 s, a look at 12.9 s lingers and one at 13.0 s leaves; a
  // gone output leaves at once, silent or not.
  if (gone || (silentSince_ && look.nowSeconds - *silentSince_ >= kLingerSeconds)) {
    return Verdict::leaves;
  }
  return plays ? Verdict::plays : Verdict::lingers;
}

std::vector<std::string> joiningMonitors(const OutputsLook& look, const std::string& defaultRecords,
                                         const std::function<bool(const std::string&)>& joined) {
  std::vector<std::string> joining;
  // Keeps the server's order of the playing monitors.
  for (const std::string& monitor : look.playing) {
    if (monitor != defaultRecords && !joined(monitor)) joining.push_back(monitor);
  }
  return joining;
}

}  // namespace mirevo::platform::pulse
