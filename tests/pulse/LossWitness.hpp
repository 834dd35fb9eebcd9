// Watches sources of a PipeWire server for the cycles it loses from them, to
// tell where each loss lay to a fragment of two cycles (21 ms): a record
// stream of each source with that fragment and a timing report asked after
// every read, whose reports CaptureOrigin judges as the agent's own do.
//
// The agent's streams, with 250 ms fragments and reports only when their
// placer wants them, can tell a loss only to within the fragment that holds
// it; the placer fills it at that fragment's end, so the audio of the
// fragment after the loss point goes out a cycle early, and no client can
// tell better from what the server sends. A loss of the source's own (a
// remap source that missed a cycle) reaches every stream of the source
// alike: a test that times the agent's audio to milliseconds judges what
// lay clear of the losses the witness saw. A loss in one stream alone is
// not seen here, and is judged. It runs a plain libpulse loop of its own:
// PulseConnection batches what arrives, which would hold its reads back.
//
// Threads: its own libpulse loop thread records; any thread may ask.
#pragma once

#include <pulse/context.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/pulse/CaptureOrigin.hpp"

namespace mirevo::testing {

class LossWitness {
 public:
  static constexpr int kRate = 48000;
  // Two of PipeWire's cycles at its default quantum.
  static constexpr std::uint32_t kFragmentFrames = 1024;
  // How long after the witnessed window a loss may still move the agent's
  // audio: its fragment (250 ms), and the lateness of its read.
  static constexpr double kMovesAfterSeconds = 0.35;
  // How much earlier than the loss an agent's audio may seem to lie: the
  // audio moved a cycle or two early, and the test's reckoning of the
  // agent's times on the host clock (from before the agent took its start),
  // off by up to 90 ms in paired runs.
  static constexpr double kMovesBeforeSeconds = 0.25;

  struct Loss {
    std::string source;
    double fromSeconds;  // CLOCK_MONOTONIC: the last report in step before it
    double toSeconds;    // the first report that was late by it
    double seconds;      // how much was lost (0: a gap, too long to fill)
  };

  // Starts recording `sources` on the server PULSE_SERVER names; records
  // nothing when it cannot connect (started() says so).
  explicit LossWitness(const std::vector<std::string>& sources);
  ~LossWitness();
  LossWitness(const LossWitness&) = delete;
  LossWitness& operator=(const LossWitness&) = delete;

  bool started() const { return started_; }
  std::vector<Loss> seen() const;
  // Whether a loss the witness saw may have moved audio captured at
  // `seconds` (CLOCK_MONOTONIC) in an agent's stream.
  bool mayHaveMoved(double seconds) const;
  // The losses, for a test's output.
  std::string summary(double originSeconds) const;

 private:
  // One source's stream and what its reports told.
  struct Watched {
    LossWitness* witness;
    std::string source;
    pa_stream* stream = nullptr;
    platform::pulse::CaptureOrigin origin{kRate, true};
    std::int64_t framesRead = 0;
    double inStepSeconds = 0.0;   // when the last report in step was captured
    double doubtedSeconds = 0.0;  // when the first doubted report was
  };

  void watch(const std::string& source);
  static void stateChanged(pa_context* context, void* self);
  static void readable(pa_stream* stream, std::size_t bytes, void* self);
  static void timingArrived(pa_stream* stream, int success, void* self);
  void judge(Watched& watched, const pa_timing_info& timing);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool started_ = false;
  std::vector<std::unique_ptr<Watched>> watched_;
  std::vector<Loss> seen_;  // under the loop's lock
};

}  // namespace mirevo::testing
