#pragma once

#include "decoding/DecodedAudio.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace sorvane::engine {

// Bounds on one whole-sound conversion, checked before any work starts.
struct SampleConversionLimits {
  // Most bytes the converted samples may occupy; above 4 GiB counts as 4 GiB.
  std::uint64_t outputBytes = std::uint64_t{4} << 30;
  // Most multiply-accumulate work (output samples × filter taps); above
  // 160,000,000,000 counts as 160,000,000,000.
  std::uint64_t filterWork = 160'000'000'000ULL;
  // Polled during the work; true cancels. May be empty.
  std::function<bool()> cancelled;
  // 2 or more lets the conversion use the one helper thread.
  std::uint32_t threads = 2;
};

// Fills `samples` with the interleaved input of samples.size() / channels
// frames starting at `firstFrame`.
using ConversionRead = std::function<void(std::uint64_t firstFrame, std::span<float> samples)>;
// Receives the converted interleaved samples in order, at most 4096 frames a call.
using ConversionWrite = std::function<void(std::span<const float> samples)>;

// Band-limited streaming conversion between rates of 8 to 192 kHz (windowed
// sinc with a Blackman window, 1025 tabulated phases, double accumulation).
// Output starts at `firstOutputFrame` of the converted sound. Throws
// std::runtime_error "Sample preparation cancelled." when `cancelled` says so;
// exceptions of `read` and `write` pass through unchanged.
void convertSampleSpan(std::uint64_t inputFrames, unsigned channels, std::uint32_t inputRate, std::uint32_t outputRate,
                       const ConversionRead& read, const ConversionWrite& write, const std::function<bool()>& cancelled,
                       std::uint64_t firstOutputFrame, std::uint32_t threads);

// The whole sound at `targetRate`; the same pointer when the rate already matches.
std::shared_ptr<const DecodedAudio> resample(std::shared_ptr<const DecodedAudio> audio, std::uint32_t targetRate,
                                             const SampleConversionLimits& limits);

namespace conversion_detail {

// Filter radius in input frames for a rate pair (taps = 2 × radius + 1).
std::uint64_t filterRadius(std::uint32_t inputRate, std::uint32_t outputRate);
// How many helper threads conversions have started in this process so far.
std::uint64_t helperStarts();

} // namespace conversion_detail

} // namespace sorvane::engine
