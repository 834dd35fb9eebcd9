// The playback stream the drifting tools play their bursts into (mono float
// at `rate`, with `bufferSeconds` of buffer), and the speakers' side of the
// tools that are a microphone: the same sounds played at their real moments. Give it a few hundred
// milliseconds: a shorter buffer underruns now and then on a busy machine,
// and each underrun delays all that follows.
//
// Threads: the thread that plays into it.
#pragma once

#include <pulse/error.h>
#include <pulse/simple.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "DeviceClock.hpp"

namespace mirevo::testing {

// The stream, or nullptr (with the reason on stderr) when the server
// refuses it.
inline pa_simple* openBurstPlayback(const char* tool, const std::string& sink, double rate,
                                    double bufferSeconds) {
  pa_sample_spec spec{};
  spec.format = PA_SAMPLE_FLOAT32LE;
  spec.rate = static_cast<std::uint32_t>(rate);
  spec.channels = 1;
  pa_buffer_attr attributes{};
  attributes.maxlength = static_cast<std::uint32_t>(-1);
  attributes.tlength = static_cast<std::uint32_t>(
      pa_usec_to_bytes(static_cast<pa_usec_t>(bufferSeconds * 1e6), &spec));
  attributes.prebuf = static_cast<std::uint32_t>(-1);
  attributes.minreq = static_cast<std::uint32_t>(-1);
  attributes.fragsize = static_cast<std::uint32_t>(-1);
  int error = 0;
  pa_simple* stream = pa_simple_new(nullptr, tool, PA_STREAM_PLAYBACK, sink.c_str(), "bursts",
                                    &spec, nullptr, &attributes, &error);
  if (stream == nullptr) {
    std::fprintf(stderr, "%s: no playback on %s: %s\n", tool, sink.c_str(), pa_strerror(error));
  }
  return stream;
}

// Plays into `stream` at the nominal `rate`, on `clock`'s steps, until a stop
// is asked for or the stream fails: each step writes the frames due by it, so
// that they play a constant time after they are written (about the stream's
// `bufferSeconds`: the server takes them on the host clock, as they are
// given). Its frame j holds `soundAt(j / rate + bufferSeconds)`, the sound of
// the real moment it plays at, as far as the buffer tells.
template <typename SoundAt>
void playOnClock(pa_simple* stream, const DeviceClock& clock, double rate, double bufferSeconds,
                 const SoundAt& soundAt, const char* tool) {
  std::int64_t written = 0;
  std::vector<float> samples;
  for (std::int64_t step = 1; clock.waitFor(step); ++step) {
    const auto due = clock.framesDueBy(step, rate);
    samples.resize(static_cast<std::size_t>(due - written));
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const double real =
          static_cast<double>(written + static_cast<std::int64_t>(i)) / rate + bufferSeconds;
      samples[i] = static_cast<float>(soundAt(real));
    }
    int error = 0;
    if (pa_simple_write(stream, samples.data(), samples.size() * sizeof(float), &error) < 0) {
      std::fprintf(stderr, "%s: playback failed: %s\n", tool, pa_strerror(error));
      return;
    }
    written = due;
  }
}

}  // namespace mirevo::testing
