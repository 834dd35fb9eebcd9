// The built agent on a private audio server, with a microphone whose clock
// drifts at 48000 * (1 + ppm / 1e6) frames per real second, while the same
// bursts play into the speakers at the same real moments:
// - on a classic server, a pipe source fed by mirevo-drifting-writer (a pipe
//   source has no clock: its writer is the device's);
// - on PipeWire, whose pipe source the graph pulls on its own clock, a node
//   of mirevo-driving-source that drives its own graph, as a card does.
// Over two minutes each burst of the microphone keeps the real moment it was
// sounded at, within 2 ms of where it stood at the start, once the
// microphone's clock is measured (about ten seconds of reports, then what
// drifted meanwhile is taken back); and each source's chunks follow each
// other without overlap or gap.
//
// Each source is measured against the tool's real moments rather than
// against the other: the speakers' bursts go through a playback stream,
// which on a loaded machine underruns now and then and really plays all
// that follows a little later, and on PipeWire the null sink loses the time
// the machine is held up. The tool says when either happened, and the
// speakers' bursts are measured afresh from there. What each source did is
// printed, ten seconds at a time.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "AgentEvents.hpp"
#include "AgentProcess.hpp"
#include "ChunkSamples.hpp"
#include "DeviceClock.hpp"
#include "DriftRig.hpp"
#include "PrivatePulse.hpp"

namespace mirevo::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kDriftingMic = "mirevo_drifting_mic";
constexpr double kBurstPeriodMs = 200.0;
constexpr int kRecordedSeconds = 120;
// From here on every burst of the microphone is within kAlignedMs.
constexpr double kSettledSeconds = 40.0;
// A classic server's null sink counts about 88 ppm fast until its rate is
// known; PipeWire's is on the host clock.
constexpr double kSpeakersPpm = 100.0;
// As the tools have it: their first burst 1.5 s after their clock began.
constexpr double kFirstBurstSeconds = 1.5;

class PulseDrift : public ::testing::TestWithParam<double> {
 protected:
  void SetUp() override {
    if (!pulseaudioInstalled()) GTEST_SKIP() << "pulseaudio, pactl, pacat or sox is not installed";
    server_ = std::make_unique<PrivatePulse>();
    ASSERT_TRUE(server_->running()) << "the private audio server did not start"
                                    << ": " << server_->startFailure();
    fifo_ = server_->folder() + "/microphone.fifo";
    go_ = server_->folder() + "/go";
    toolErrors_ = server_->folder() + "/tool.err";
    if (!onPipeWire()) {
      ASSERT_TRUE(server_->pactl(std::string("load-module module-pipe-source source_name=") +
                                 kDriftingMic + " file=" + fifo_ +
                                 " format=s16le rate=48000 channels=1"));
    }
    agent_ = std::make_unique<AgentProcess>(MIREVO_AGENT_PATH);
  }

  // The tool that is the microphone's clock. On PipeWire its node starts its
  // clock once it is recorded; on a classic server the writer starts once
  // `go_` exists, after the agent records the pipe source (audio written
  // before would wait in the pipe).
  std::unique_ptr<PacedTool> startDevice(double ppm) const {
    std::ostringstream ppmText;
    ppmText << ppm;
    const std::string seconds = std::to_string(kRecordedSeconds + 30);
    if (onPipeWire()) {
      // A client of PipeWire's own finds the private server by its runtime
      // folder (the agent, a pulse client, by PULSE_SERVER).
      ::setenv("PIPEWIRE_RUNTIME_DIR", (server_->folder() + "/runtime").c_str(), 1);
      return std::make_unique<PacedTool>(
          MIREVO_DRIVING_SOURCE_PATH,
          std::vector<std::string>{"--name", kDriftingMic, "--ppm", ppmText.str(), "--speakers",
                                   "mirevo_speakers", "--seconds", seconds},
          toolErrors_);
    }
    return std::make_unique<PacedTool>(
        MIREVO_DRIFTING_WRITER_PATH,
        std::vector<std::string>{"--fifo", fifo_, "--ppm", ppmText.str(), "--speakers",
                                 "mirevo_speakers", "--wait-for", go_, "--seconds", seconds},
        toolErrors_);
  }

  // Whether the server lists the drifting microphone.
  bool microphoneListed() const {
    const auto sources = server_->pactl("list short sources");
    return sources && sources->find(kDriftingMic) != std::string::npos;
  }

  void TearDown() override {
    // The next test's server is another.
    ::unsetenv("PIPEWIRE_RUNTIME_DIR");
    if (!agent_) return;
    EXPECT_EQ(agent_->finish(10s), 0);
    EXPECT_EQ(agent_->standardError(), "");
  }

  // Whether a record stream reads the drifting microphone.
  bool microphoneRecorded() const {
    const auto sources = server_->pactl("list short sources");
    const auto outputs = server_->pactl("list short source-outputs");
    if (!sources || !outputs) return false;
    std::istringstream lines(*sources);
    std::string line;
    std::string index;
    while (std::getline(lines, line)) {
      if (line.find(kDriftingMic) != std::string::npos) index = line.substr(0, line.find('\t'));
    }
    std::istringstream streams(*outputs);
    while (std::getline(streams, line)) {
      std::istringstream fields(line);
      std::string id;
      std::string source;
      fields >> id >> source;
      if (!index.empty() && source == index) return true;
    }
    return false;
  }

  // Each source's chunks: how many, how many full, and where they break.
  std::string describeChunks() const {
    std::ostringstream text;
    for (const char* source : {"system", "microphone"}) {
      const auto chunks = chunksOf(agent_->events(), source);
      int full = 0;
      for (const auto& chunk : chunks) full += chunk.at("durationMs") == 1000 ? 1 : 0;
      text << source << ": " << chunks.size() << " chunks, " << full << " full, breaks";
      for (const int jump : breaksOf(chunks, 1)) text << " " << jump;
      text << "; ";
    }
    return text.str();
  }

  std::unique_ptr<PrivatePulse> server_;
  std::unique_ptr<AgentProcess> agent_;
  std::string fifo_;
  std::string go_;
  // What the tool said on stderr: where it moved the speakers' sounds.
  std::string toolErrors_;
};

TEST_P(PulseDrift, TheMicrophoneKeepsTheHostClocksTimeForTwoMinutes) {
  const double ppm = GetParam();
  const auto device = startDevice(ppm);
  const auto listed = std::chrono::steady_clock::now() + 10s;
  while (!microphoneListed() && std::chrono::steady_clock::now() < listed) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(microphoneListed()) << "the server lists the drifting microphone";
  json start = {{"type", "start"}, {"sessionId", "s-1"}, {"jobId", "j-1"}};
  start["microphoneDeviceId"] = kDriftingMic;
  // The recording's clock starts about now.
  const double startSentSeconds = monotonicSeconds();
  agent_->send(start);
  if (!onPipeWire()) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!microphoneRecorded() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(microphoneRecorded()) << "the agent records the drifting microphone";
    std::ofstream(go_).put('\n');
  }
  const auto writingSeconds = device->startedSeconds();
  ASSERT_TRUE(writingSeconds) << "the microphone's clock began";

  std::map<std::string, int> full;
  ASSERT_TRUE(agent_->until(
      [&](const json& event) {
        if (isType(event, "audio_chunk") && event.at("durationMs") == 1000) {
          ++full[event.at("source")];
        }
        return full["system"] >= kRecordedSeconds && full["microphone"] >= kRecordedSeconds;
      },
      std::chrono::seconds(kRecordedSeconds + 40)))
      << kRecordedSeconds << " full chunks of each source; " << describeChunks();
  agent_->send({{"type", "stop"}, {"sessionId", "s-1"}});
  ASSERT_TRUE(agent_->until([](const json& e) { return isType(e, "completed"); }, 10s));
  for (const auto& event : agent_->events()) EXPECT_FALSE(isType(event, "failed")) << event.dump();

  const auto systemChunks = chunksOf(agent_->events(), "system");
  const auto microphoneChunks = chunksOf(agent_->events(), "microphone");
  // Each burst against the real moment the writer sounded it, from the median
  // of the first second (the rig's constant: the recording's start is known
  // to a few milliseconds, and the speakers play a buffer late; the drift
  // adds at most 0.3 ms in that second).
  const double firstBurstMs = (*writingSeconds + kFirstBurstSeconds - startSentSeconds) * 1000.0;
  // Each burst is matched to the moment nearest to where the first one lay
  // against its own: the speakers' bursts lie about half a period late at
  // the start (their playback buffer), and matched to the nearest moment
  // instead, one 15 ms later still was taken for the next burst's, 185 ms
  // early.
  const auto lateness = [&](const std::vector<json>& chunks) {
    std::vector<Offset> late;
    const auto onsets = burstOnsetsMs(chunks);
    const auto fromNearest = [&](double onset, double shiftMs) {
      const double since = onset - firstBurstMs - shiftMs;
      return since - std::round(since / kBurstPeriodMs) * kBurstPeriodMs;
    };
    const double firstMs = onsets.empty() ? 0.0 : fromNearest(onsets.front(), 0.0);
    for (const double onset : onsets)
      late.push_back({onset, firstMs + fromNearest(onset, firstMs)});
    std::vector<double> atStart;
    for (const auto& offset : late) {
      if (offset.atMs < late.front().atMs + 1000.0) atStart.push_back(offset.ms);
    }
    const double constantMs = atStart.empty() ? 0.0 : medianOf(atStart);
    for (auto& offset : late) offset.ms -= constantMs;
    return std::pair{late, constantMs};
  };
  const auto [microphone, microphoneConstantMs] = lateness(microphoneChunks);
  const auto [system, systemConstantMs] = lateness(systemChunks);
  ASSERT_GE(microphone.size(), static_cast<std::size_t>(kRecordedSeconds * 4));
  ASSERT_GE(system.size(), static_cast<std::size_t>(kRecordedSeconds * 4));
  for (const auto& [name, offsets, constantMs] :
       {std::tuple{"microphone", &microphone, microphoneConstantMs},
        std::tuple{"system", &system, systemConstantMs}}) {
    std::cout << ppm << " ppm, " << name << " after the real moments, from " << constantMs
              << " ms at the start (means of ten seconds, ms):" << trendOf(*offsets).tenSecondMeans
              << "\n";
  }
  // The microphone's clock is measured over its first ten seconds of
  // reports; until then it drifts, and what it gathered is taken back at a
  // millisecond a second at most.
  EXPECT_EQ(beyondBound(microphone, ppm, {kSettledSeconds, 15.0}).size(), 0u)
      << "microphone bursts off their real moments by more than allowed, of " << microphone.size();
  // So do the speakers', but where the rig moved them in truth (an underrun
  // of the tool's player; on PipeWire a hold-up that the null sink lost):
  // there they are measured afresh.
  std::ifstream toolErrors(toolErrors_);
  const std::string toolSaid{std::istreambuf_iterator<char>(toolErrors), {}};
  std::vector<double> movesMs;
  for (const double at : speakerMovesOf(toolSaid)) {
    movesMs.push_back((at - startSentSeconds) * 1000.0);
  }
  const auto speakers = acrossMoves(system, movesMs);
  EXPECT_EQ(beyondBound(speakers, kSpeakersPpm, {kSettledSeconds, 15.0}).size(), 0u)
      << "system bursts off their real moments by more than allowed, of " << speakers.size()
      << "; the tool said:\n"
      << toolSaid;
  for (const auto& [name, chunks] :
       {std::pair{"system", &systemChunks}, std::pair{"microphone", &microphoneChunks}}) {
    EXPECT_TRUE(contiguous(*chunks)) << name;
    // PipeWire's null sink stands still while a virtual machine's host holds
    // the machine up for 100 ms and more, and the time it lost is a real gap
    // in the speakers' audio: there only the microphone must not break.
    if (onPipeWire() && chunks == &systemChunks) continue;
    EXPECT_EQ(breaksOf(*chunks, 1), std::vector<int>{}) << name << ": chunks that do not follow on";
  }
}

// The largest drift, in every run; the milder ones on request
// (--gtest_also_run_disabled_tests), two minutes each.
const auto ppmName = [](const auto& info) { return ppmCaseName(info.param); };
INSTANTIATE_TEST_SUITE_P(Ppm, PulseDrift, ::testing::Values(300.0, -300.0), ppmName);
INSTANTIATE_TEST_SUITE_P(DISABLED_MorePpm, PulseDrift, ::testing::Values(0.0, 100.0, -100.0),
                         ppmName);

}  // namespace
}  // namespace mirevo::testing
