// Which of the server's events ask the sources' rules again, on a table of
// events as libpulse delivers them (a facility and a type).
#include "platform/pulse/DeviceEvents.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace mirevo::platform::pulse {
namespace {

struct EventCase {
  const char* name;
  int facility;
  int type;
  bool asks;
};

// Lets gtest print a failing row by its name instead of the struct's raw bytes.
void PrintTo(const EventCase& event, std::ostream* out) {
  *out << event.name;
}

// Carries no state; TEST_P needs a fixture parametrized by EventCase.
class DeviceEvents : public ::testing::TestWithParam<EventCase> {};

TEST_P(DeviceEvents, AskTheRulesAgainWhenAChoiceMayChange) {
  const auto& event = GetParam();
  // Facility and type are separate bit fields of one libpulse event value, so OR-ing them rebuilds
  // the value as delivered (for example SINK | NEW); the cast is needed because the OR yields an
  // int.
  EXPECT_EQ(
      asksTheRulesAgain(static_cast<pa_subscription_event_type_t>(event.facility | event.type)),
      event.asks);
}

// The lambda names each instance after its row, so row names must stay unique and valid test
// names. Only the change rows of sinks and sources expect false; a sink input's change still
// expects true.
INSTANTIATE_TEST_SUITE_P(
    Events, DeviceEvents,
    ::testing::Values(
        EventCase{"defaultsChanged", PA_SUBSCRIPTION_EVENT_SERVER, PA_SUBSCRIPTION_EVENT_CHANGE,
                  true},
        EventCase{"sinkAdded", PA_SUBSCRIPTION_EVENT_SINK, PA_SUBSCRIPTION_EVENT_NEW, true},
        EventCase{"sinkRemoved", PA_SUBSCRIPTION_EVENT_SINK, PA_SUBSCRIPTION_EVENT_REMOVE, true},
        EventCase{"sinkStateChanged", PA_SUBSCRIPTION_EVENT_SINK, PA_SUBSCRIPTION_EVENT_CHANGE,
                  false},
        EventCase{"sourceAdded", PA_SUBSCRIPTION_EVENT_SOURCE, PA_SUBSCRIPTION_EVENT_NEW, true},
        EventCase{"sourceRemoved", PA_SUBSCRIPTION_EVENT_SOURCE, PA_SUBSCRIPTION_EVENT_REMOVE,
                  true},
        EventCase{"sourceStateChanged", PA_SUBSCRIPTION_EVENT_SOURCE, PA_SUBSCRIPTION_EVENT_CHANGE,
                  false},
        EventCase{"streamStarted", PA_SUBSCRIPTION_EVENT_SINK_INPUT, PA_SUBSCRIPTION_EVENT_NEW,
                  true},
        EventCase{"streamEnded", PA_SUBSCRIPTION_EVENT_SINK_INPUT, PA_SUBSCRIPTION_EVENT_REMOVE,
                  true},
        EventCase{"streamPausedOrMoved", PA_SUBSCRIPTION_EVENT_SINK_INPUT,
                  PA_SUBSCRIPTION_EVENT_CHANGE, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mirevo::platform::pulse
