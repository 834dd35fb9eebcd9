// The built agent on a private server: one sound that both sources hear at
// the same instant carries the same time in both. The microphone is a remap
// source of the speakers' monitor, so that it hears exactly what the
// system's audio holds, at the same moment; short tone bursts give sharp
// onsets to time in each source's chunks.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "AgentEvents.hpp"
#include "AgentProcess.hpp"
#include "LossWitness.hpp"
#include "MachineHoldUps.hpp"
#include "MonotonicTime.hpp"
#include "PrivatePulse.hpp"

namespace mirevo::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kHeardSpeakers = "mirevo_speakers_heard";
// How far apart the two times may be, for every burst. Each is rounded to
// whole milliseconds in each source (a millisecond of the bound). A PipeWire
// server that drops cycles from one stream and not the other under load
// tells it in its reports, and no audio is placed before they have told.
constexpr double kAlignedMs = 2.0;
// A burst every 200 ms.
constexpr double kBurstPeriodMs = 200.0;
// A minute of one-second chunks: PipeWire's lost cycles come every few
// seconds under load, now and then on a quiet machine.
constexpr int kFullChunks = 60;
// Bursts timed in both sources at least: a loaded machine starves the
// player too, which then plays fewer than the 300 a minute holds.
constexpr std::size_t kBurstsTimed = 150;
// A burst is judged when no hold-up of the machine's may have moved it
// (around one, the server lost audio where no report can say exactly:
// MachineHoldUps), nor a loss a witness of the sources saw (the agent can
// place it only to within its fragment: LossWitness); fewer bursts clear of
// both than this judge nothing.
constexpr std::size_t kBurstsJudged = 30;

struct Offset {
  double atMs;  // the onset in `later`
  double ms;    // how much after the nearest onset of `earlier`
};

// For each onset of `later`, how much after the nearest onset of `earlier`
// it lies, when that is within half the bursts' period.
std::vector<Offset> offsetsMs(const std::vector<double>& earlier,
                              const std::vector<double>& later) {
  std::vector<Offset> offsets;
  for (const double onset : later) {
    const double* nearest = nullptr;
    for (const double& candidate : earlier) {
      if (nearest == nullptr || std::fabs(candidate - onset) < std::fabs(*nearest - onset)) {
        nearest = &candidate;
      }
    }
    if (nearest != nullptr && std::fabs(onset - *nearest) < kBurstPeriodMs / 2) {
      offsets.push_back({onset, onset - *nearest});
    }
  }
  return offsets;
}

// The first onsets, and the first chunks of a source (start and length, ms):
// where a source began, for a burst off at the start.
std::string firstOf(const std::vector<double>& onsets) {
  std::ostringstream text;
  for (std::size_t i = 0; i < onsets.size() && i < 6; ++i) text << onsets[i] << " ";
  return text.str();
}

std::string firstChunks(const std::vector<json>& events, const char* source) {
  std::ostringstream text;
  text << source << ":";
  const auto chunks = chunksOf(events, source);
  for (std::size_t i = 0; i < chunks.size() && i < 3; ++i) {
    text << " " << chunks[i].at("startedAtMs") << "+" << chunks[i].at("durationMs");
  }
  return text.str();
}

class PulseAlignment : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!pulseaudioInstalled()) GTEST_SKIP() << "pulseaudio, pactl, pacat or sox is not installed";
    server_ = std::make_unique<PrivatePulse>();
    ASSERT_TRUE(server_->running()) << "the private audio server did not start"
                                    << ": " << server_->startFailure();
    ASSERT_TRUE(server_->pactl(std::string("load-module module-remap-source "
                                           "master=mirevo_speakers.monitor source_name=") +
                               kHeardSpeakers));
    agent_ = std::make_unique<AgentProcess>(MIREVO_AGENT_PATH);
  }

  void TearDown() override {
    if (!agent_) return;
    EXPECT_EQ(agent_->finish(10s), 0);
    EXPECT_EQ(agent_->standardError(), "");
  }

  std::unique_ptr<PrivatePulse> server_;
  std::unique_ptr<AgentProcess> agent_;
};

TEST_F(PulseAlignment, ASoundBothSourcesHearCarriesOneTimeInBoth) {
  TonePlayer speakers("mirevo_speakers", TonePlayer::Bursts{});
  const MachineHoldUps holdUps(onPipeWire());
  // A PipeWire server that loses a cycle from a source tells no client where
  // in a fragment it lay: the witness tells it to a few milliseconds.
  std::unique_ptr<LossWitness> witness;
  if (onPipeWire()) {
    witness = std::make_unique<LossWitness>(
        std::vector<std::string>{kHeardSpeakers, "mirevo_speakers.monitor"});
    ASSERT_TRUE(witness->started()) << "the loss witness could not connect";
  }
  // The recording's origin, near enough for windows seconds wide.
  const double startedSeconds = monotonicSeconds();
  json start = {{"type", "start"}, {"sessionId", "s-1"}, {"jobId", "j-1"}};
  start["microphoneDeviceId"] = kHeardSpeakers;
  agent_->send(start);
  std::map<std::string, int> full;
  ASSERT_TRUE(agent_->until(
      [&](const json& event) {
        if (isType(event, "audio_chunk") && event.at("durationMs") == 1000) {
          ++full[event.at("source")];
        }
        return full["system"] >= kFullChunks && full["microphone"] >= kFullChunks;
      },
      90s))
      << kFullChunks << " full chunks of each source";
  agent_->send({{"type", "stop"}, {"sessionId", "s-1"}});
  ASSERT_TRUE(agent_->until([](const json& e) { return isType(e, "completed"); }, 10s));
  for (const auto& event : agent_->events()) EXPECT_FALSE(isType(event, "failed")) << event.dump();

  const auto system = burstOnsetsMs(chunksOf(agent_->events(), "system"));
  const auto microphone = burstOnsetsMs(chunksOf(agent_->events(), "microphone"));
  ASSERT_FALSE(microphone.empty());
  const auto offsets = offsetsMs(system, microphone);
  std::ostringstream seen;
  for (const auto& offset : offsets) seen << offset.ms << " ";
  std::cout << "microphone minus system (ms): " << seen.str() << "\n";
  EXPECT_GE(offsets.size(), kBurstsTimed) << system.size() << " onsets in the system's audio, "
                                          << microphone.size() << " in the microphone's";
  // The bursts beyond the bound, judged or excused, for the output.
  std::ostringstream apart;
  std::ostringstream nearHoldUps;
  std::ostringstream nearLosses;
  std::size_t beyond = 0;
  std::size_t judged = 0;
  for (const auto& offset : offsets) {
    const bool aligned = std::fabs(offset.ms) <= kAlignedMs + 1e-6;
    const double capturedSeconds = startedSeconds + offset.atMs / 1000.0;
    if (holdUps.mayHaveMoved(capturedSeconds)) {
      if (!aligned) nearHoldUps << offset.ms << " ms at " << offset.atMs << "; ";
      continue;
    }
    if (witness && witness->mayHaveMoved(capturedSeconds)) {
      if (!aligned) nearLosses << offset.ms << " ms at " << offset.atMs << "; ";
      continue;
    }
    ++judged;
    if (aligned) continue;
    ++beyond;
    apart << offset.ms << " ms at " << offset.atMs << "; ";
  }
  std::cout << holdUps.summary() << "\n"
            << "beyond " << kAlignedMs << " ms near hold-ups: " << nearHoldUps.str() << "\n";
  if (witness) {
    std::cout << witness->summary(startedSeconds) << "\n"
              << "beyond " << kAlignedMs << " ms near them: " << nearLosses.str() << "\n";
  }
  std::cout << beyond << " of " << judged << " bursts clear of them beyond " << kAlignedMs
            << " ms\n";
  if (judged < kBurstsJudged) {
    GTEST_SKIP() << "only " << judged << " of " << offsets.size()
                 << " bursts lay clear of the machine's hold-ups and the losses seen: "
                 << holdUps.summary();
  }
  std::ostringstream heldAt;
  for (const auto& holdUp : holdUps.seen()) {
    heldAt << std::lround((holdUp.fromSeconds - startedSeconds) * 1000.0) << " ms for "
           << std::lround(holdUp.seconds * 1000.0) << " on " << holdUp.processor << "; ";
  }
  EXPECT_EQ(beyond, 0u) << apart.str() << "\nheld up at " << heldAt.str() << "\n"
                        << "the first onsets (ms), system: " << firstOf(system)
                        << "; microphone: " << firstOf(microphone) << "\nthe first chunks, "
                        << firstChunks(agent_->events(), "system") << "; "
                        << firstChunks(agent_->events(), "microphone");
}

}  // namespace
}  // namespace mirevo::testing
