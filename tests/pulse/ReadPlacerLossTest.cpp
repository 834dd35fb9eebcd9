// Lost cycles on a simulated PipeWire server that answers timing reports only
// when asked, as the record stream asks them: at every read the placer wants
// them, and every kTimingSeconds otherwise. (The recorded traces hold a
// report after every read, so they cannot show audio that goes out early
// because nobody asked.)
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include "PlacedOnsets.hpp"
#include "platform/pulse/ReadPlacer.hpp"
#include "platform/pulse/RecordStream.hpp"

namespace mirevo::platform::pulse {
namespace {

constexpr int kRate = 48000;
constexpr std::int64_t kCycleFrames = 512;
constexpr double kCycleSeconds = static_cast<double>(kCycleFrames) / kRate;
constexpr auto kFragmentFrames = static_cast<std::int64_t>(RecordStream::kFragmentSeconds * kRate);
// How long after the cycle that completes it a fragment arrives, and a report
// asked then is made: the reports put every frame that much late.
constexpr double kAnswerSeconds = 0.001;
// A burst every 200 ms, off the cycles lost below.
constexpr double kMarkPeriod = 0.2;
constexpr double kMarkPhase = 0.1;

// Cycles the server drops from the stream, by when they would have been
// written.
struct Lost {
  double atSeconds;
  int cycles;
};

class CycleServer {
 public:
  explicit CycleServer(std::vector<Lost> lost) : lost_(std::move(lost)) {
    ReadPlacer::Settings settings;
    settings.sampleRate = kRate;
    settings.floorSeconds = 0.0;
    settings.countsLosses = true;
    placer_ = std::make_unique<ReadPlacer>(settings, [this](ReadPlacer::Placed placed) {
      onsets_.add(placed.samples, placed.startSeconds);
    });
    placer_->startDelivering();
  }

  // Runs the graph's cycles until `seconds`, then hands everything over.
  void run(double seconds) {
    for (std::int64_t k = 1; static_cast<double>(k) * kCycleSeconds < seconds; ++k) cycle(k);
    placer_->flush();
  }

  // Where each burst was placed, against when it was heard (the report's
  // lateness taken off), by when it was heard.
  std::vector<std::pair<double, double>> errors() const {
    std::vector<std::pair<double, double>> result;
    for (const double placed : onsets_.onsets) {
      const double heard =
          std::round((placed - kMarkPhase) / kMarkPeriod) * kMarkPeriod + kMarkPhase;
      result.emplace_back(heard, placed - kAnswerSeconds - heard);
    }
    return result;
  }

 private:
  // Cycle k ends at k cycles and writes the frames heard in the cycle before.
  void cycle(std::int64_t k) {
    const double end = static_cast<double>(k) * kCycleSeconds;
    const double start = end - kCycleSeconds;
    for (const Lost& lost : lost_) {
      if (start >= lost.atSeconds && start < lost.atSeconds + lost.cycles * kCycleSeconds) return;
    }
    for (std::int64_t i = 0; i < kCycleFrames; ++i) {
      const double heard = start + static_cast<double>(i) / kRate;
      const double phase = std::fmod(heard - kMarkPhase + kMarkPeriod, kMarkPeriod);
      pending_.push_back(phase < 0.5 / kRate || kMarkPeriod - phase <= 0.5 / kRate ? 1.0f : 0.0f);
    }
    written_ += kCycleFrames;
    if (static_cast<std::int64_t>(pending_.size()) < kFragmentFrames) return;
    ReadPlacer::Read read;
    read.samples.assign(pending_.begin(), pending_.begin() + kFragmentFrames);
    pending_.erase(pending_.begin(), pending_.begin() + kFragmentFrames);
    read.firstFrame = readFrames_;
    readFrames_ += kFragmentFrames;
    read.arrivalSeconds = end + kAnswerSeconds;
    const bool wanted = placer_->read(read);
    if (wanted || read.arrivalSeconds - askedAt_ >= RecordStream::kTimingSeconds) {
      askedAt_ = read.arrivalSeconds;
      placer_->report({end + kAnswerSeconds, written_, 0.0});
    }
  }

  std::vector<Lost> lost_;
  std::unique_ptr<ReadPlacer> placer_;
  testing::PlacedOnsets onsets_{kRate};
  std::vector<float> pending_;
  std::int64_t written_ = 0;
  std::int64_t readFrames_ = 0;
  double askedAt_ = 0.0;
};

struct LossCase {
  const char* what;
  std::vector<Lost> lost;
};

// A loss is told, and filled, before the audio a fragment after it goes out.
// The reports place it only between the last one in step and the first
// that doubts the count, a fragment apart: the bursts between may be a loss
// off; every other burst keeps its time, also when a second loss follows
// one that is being told or was just filled, and when the timeline is
// being anchored or has just been.
TEST(ReadPlacerLosses, EveryLossIsFilledBeforeTheAudioAFragmentAfterItGoesOut) {
  const std::vector<LossCase> cases{
      {"one cycle", {{10.43, 1}}},
      {"two cycles, 0.4 s after another", {{10.43, 1}, {10.83, 2}}},
      {"a cycle, 1.2 s after another", {{10.43, 1}, {11.63, 1}}},
      {"a cycle while the timeline is anchored", {{0.33, 1}}},
      {"a cycle right after the timeline is anchored", {{0.93, 1}}},
  };
  constexpr double kPlacedBefore = RecordStream::kFragmentSeconds;
  constexpr double kPlacedAfter = 0.35;  // the fragment that holds it, and a cycle or two
  for (const LossCase& c : cases) {
    SCOPED_TRACE(c.what);
    CycleServer server(c.lost);
    server.run(20.0);
    const auto errors = server.errors();
    ASSERT_GE(errors.size(), 90u);
    std::ostringstream seen;
    for (const auto& [heard, error] : errors) seen << heard << ": " << error * 1000.0 << " ms\n";
    for (const auto& [heard, error] : errors) {
      bool nearLoss = false;
      for (const Lost& lost : c.lost) {
        nearLoss |= heard > lost.atSeconds - kPlacedBefore && heard < lost.atSeconds + kPlacedAfter;
      }
      if (nearLoss) continue;
      EXPECT_NEAR(error, 0.0, 0.0005) << "the burst heard at " << heard << "\n" << seen.str();
    }
  }
}

}  // namespace
}  // namespace mirevo::platform::pulse
