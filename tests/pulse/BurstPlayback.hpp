// The playback stream the drifting tools play their bursts into: mono float
// at `rate`, with `bufferSeconds` of buffer. Give it a few hundred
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

}  // namespace mirevo::testing
