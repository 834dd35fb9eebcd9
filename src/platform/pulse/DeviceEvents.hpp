// Which of the server's events ask the sources' rules again: a change of the
// defaults (the server's own events), a sink or source that came or went, or
// any change of an application's stream (it started, ended, was paused or
// moved to another sink: each may make an output play or fall silent). A
// sink or source that merely changed its state (as each one does when a
// stream starts on it) chooses nothing new.
//
// Threads: pure; any thread.
#pragma once

#include <pulse/def.h>

namespace mirevo::platform::pulse {

// The facilities a recording watches.
inline constexpr auto kWatchedEvents = static_cast<pa_subscription_mask_t>(
    PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
    PA_SUBSCRIPTION_MASK_SINK_INPUT);

bool asksTheRulesAgain(pa_subscription_event_type_t event);

}  // namespace mirevo::platform::pulse
