/*
 * Answers true for every server or application-stream event and every new or removed object,
 * whatever its facility.
 */
#include "platform/pulse/DeviceEvents.hpp"

namespace mirevo::platform::pulse {

bool asksTheRulesAgain(pa_subscription_event_type_t event) {
  const auto facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  const auto type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  // Only a change event on any other facility, such as a sink's state change, answers false.
  return facility == PA_SUBSCRIPTION_EVENT_SERVER || facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT ||
         type != PA_SUBSCRIPTION_EVENT_CHANGE;
}

}  // namespace mirevo::platform::pulse
