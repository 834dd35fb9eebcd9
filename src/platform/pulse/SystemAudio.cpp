/*
 * Keeps the default output's chosen source and a map of joined sources keyed by monitor, each
 * feeding the SystemMix under its own input number. applyRules takes one look at the devices and
 * lets leaving outputs go first. It then re-chooses the default output's source and joins the
 * monitors not yet joined, and keeps a repeating timer only while some output lingers. join and
 * leave keep MonitorEnds in step, so a monitor recorded again starts after its last stream's
 * audio. The lifecycle calls fan out over every source and then flush the mix.
 */
#include "platform/pulse/SystemAudio.hpp"

#include <algorithm>

#include "platform/Error.hpp"

namespace mirevo::platform::pulse {
namespace {

// Joined sources copy settings_ and change only rule, name and start, so every mix input shares
// this rate and channel count.
AudioFormat mixFormat(const ChosenSource::Settings& settings) {
  AudioFormat format;
  format.sampleRate = settings.sampleRate;
  format.channelCount = static_cast<std::uint32_t>(settings.channelCount);
  format.interleaved = true;
  format.sampleType = SampleType::float32;
  return format;
}

// The record streams hand over nothing but their own buffers.
std::shared_ptr<const PulseSampleBuffer> asPulseBuffer(std::shared_ptr<const SampleBuffer> buffer) {
  return std::static_pointer_cast<const PulseSampleBuffer>(std::move(buffer));
}

// Whatever rule or name the caller passed, the default output's source follows the default sink.
ChosenSource::Settings defaultOutputSettings(ChosenSource::Settings settings) {
  settings.rule = SourceRule::defaultOutput;
  settings.named.clear();
  return settings;
}

}  // namespace

SystemAudio::SystemAudio(const ChosenSource::Settings& settings, const Clock& clock,
                         std::shared_ptr<SerialQueue> worker, SystemMix::HandOver handOver,
                         ChosenSource::Ended ended, std::function<void()> lookAgain)
    : settings_(settings),
      clock_(clock),
      worker_(std::move(worker)),
      ended_(std::move(ended)),
      lookAgain_(std::move(lookAgain)),
      mix_(mixFormat(settings), std::move(handOver)),
      defaultOutput_(
          defaultOutputSettings(settings), clock,
          [this](std::shared_ptr<const SampleBuffer> buffer) {
            // Joined outputs take inputs from kDefaultInput + 1 on, so they never collide with
            // this one.
            mix_.add(SystemMix::kDefaultInput, asPulseBuffer(std::move(buffer)));
          },
          [this](int type, int code) { ended_(type, code); }) {}

template <class Action>
void SystemAudio::forEachSource(Action action) {
  action(defaultOutput_);
  for (auto& [monitor, joined] : joined_) action(*joined.source);
}

template <class Action>
void SystemAudio::forEachSource(Action action) const {
  action(defaultOutput_);
  for (const auto& [monitor, joined] : joined_) action(*joined.source);
}

void SystemAudio::handOverRead() {
  forEachSource([](ChosenSource& source) { source.handOverRead(); });
  // The flush comes after every source handed over, so the mix holds their last buffers when it
  // hands over.
  mix_.flush();
}

void SystemAudio::finish() {
  forEachSource([](ChosenSource& source) { source.finish(); });
  mix_.flush();
}

void SystemAudio::disconnect() {
  forEachSource([](ChosenSource& source) {
    if (source.stream() != nullptr) source.stream()->disconnect();
  });
}

bool SystemAudio::ended() const {
  bool allEnded = true;
  forEachSource([&](const ChosenSource& source) {
    // A source with no stream counts as ended, so with no streams at all the answer is true.
    allEnded = allEnded && (source.stream() == nullptr || source.stream()->ended());
  });
  return allEnded;
}

void SystemAudio::retire() {
  // The joined outputs leave first, so each one's end is noted in monitorEnds_ and its mix input
  // is closed before the mix flushes.
  leaveAll();
  defaultOutput_.retire();
  mix_.flush();
}

void SystemAudio::release() {
  forEachSource([](ChosenSource& source) { source.release(); });
  // Unlike leave, this neither notes monitor ends nor closes mix inputs.
  joined_.clear();
}

void SystemAudio::applyRules(PulseConnection& connection, const ServerDevices& devices,
                             bool chooseDefault) {
  ChosenSource& system = defaultOutput_;
  // When chooseDefault is false, the look is taken around whatever the default output records now,
  // such as the display's monitor.
  const OutputsLook look =
      lookAt(devices,
             chooseDefault ? chooseSource(SourceRule::defaultOutput, "", devices) : system.source(),
             clock_.hostSeconds());
  // Those that leave go first: a sink that became the default output is
  // recorded on from where its joined record stream ended.
  bool lingering = false;
  for (auto joined = joined_.begin(); joined != joined_.end();) {
    const RecordStream* stream = joined->second.source->stream();
    const bool recording = stream != nullptr && !stream->ended();
    const auto verdict = joined->second.presence.look(joined->first, recording, look);
    if (verdict == JoinedOutput::Verdict::leaves) {
      // The post-increment moves past the entry before leave erases it, and erasing from a
      // std::map invalidates only that entry.
      leave(joined++);
      continue;
    }
    lingering = lingering || verdict == JoinedOutput::Verdict::lingers;
    ++joined;
  }
  const std::string before = system.source();
  if (chooseDefault) {
    if (look.defaultMonitor) {
      // The floor is raised before recordChosen, so a monitor that was joined until now goes on
      // after its joined stream's audio.
      system.raiseFloor(monitorEnds_.floorFor(*look.defaultMonitor, system.floorSeconds()));
    }
    system.recordChosen(connection, devices);
    // When the source switched away from a non-empty one, the old monitor's end is noted for a
    // later recording of it.
    if (!before.empty() && system.source() != before) {
      monitorEnds_.ended(before, system.floorSeconds());
    }
  }
  const auto joined = [this](const std::string& monitor) { return joined_.count(monitor) != 0; };
  for (const std::string& monitor : joiningMonitors(look, system.source(), joined)) {
    join(connection, monitor, look.nowSeconds);
  }
  if (!lingering) {
    linger_.reset();
  } else if (!linger_) {
    // The timer is made once and kept while any output lingers; with none lingering it is dropped.
    linger_ = worker_->makeTimer(kLingerCheckSeconds, lookAgain_);
    linger_->resume();
  }
}

void SystemAudio::join(PulseConnection& connection, const std::string& monitor, double nowSeconds) {
  ChosenSource::Settings settings = settings_;
  settings.rule = SourceRule::named;
  settings.named = monitor;
  // For example, a monitor whose last stream ended at 12.5 s starts again no earlier than 12.5 s.
  settings.startSeconds = monitorEnds_.floorFor(monitor, settings.startSeconds);
  // The number is used up even if recording fails below, so input numbers are never reused.
  const int input = nextInput_++;
  auto source = std::make_unique<ChosenSource>(
      settings, clock_,
      [this, input](std::shared_ptr<const SampleBuffer> buffer) {
        mix_.add(input, asPulseBuffer(std::move(buffer)));
      },
      // A joined output whose stream ended has left; the next look says so.
      [this](int type, int code) { ended_(type, code); });
  try {
    source->record(connection, monitor);
  } catch (const Error&) {
    // Nothing enters joined_ or the mix, so the next look may try this monitor again.
    return;  // gone meanwhile
  }
  source->stream()->startDelivering();
  mix_.open(input, nowSeconds);
  joined_.emplace(monitor, Joined{std::move(source), input, JoinedOutput{}});
}

void SystemAudio::leave(std::map<std::string, Joined>::iterator joined) {
  ChosenSource& source = *joined->second.source;
  source.retire();
  monitorEnds_.ended(joined->first, source.floorSeconds());
  mix_.close(joined->second.input);
  // Erasing destroys the source, so it comes after every use of `source`.
  joined_.erase(joined);
}

void SystemAudio::leaveAll() {
  while (!joined_.empty()) leave(joined_.begin());
  linger_.reset();
}

}  // namespace mirevo::platform::pulse
