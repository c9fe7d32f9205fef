#pragma once

#include "engine/orlith/BandFilters.h"
#include "engine/orlith/Cancelled.h"
#include "engine/orlith/TransientDetection.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace sorvane::orlith {

// The caller's description of the audio to prepare; owns nothing.
struct SourceView {
  static constexpr unsigned maxChannels = 8;

  std::array<const float*, maxChannels> channels{}; // each channel's first sample of the range
  unsigned channelCount = 0;
  std::uint64_t frameCount = 0;
  std::uint64_t stride = 1; // samples between frames of one channel
  double sampleRate = 48000.0;

  float sample(unsigned channel, std::uint64_t frame) const noexcept { return channels[channel][frame * stride]; }

  // `frames` interleaved frames of `channelCount` channels (1 to maxChannels)
  // from `first`; the samples must outlive the view.
  static SourceView interleaved(const float* first, unsigned channelCount, std::uint64_t frames,
                                double sampleRate) noexcept {
    SourceView view;
    view.channelCount = channelCount;
    view.stride = channelCount;
    view.frameCount = frames;
    view.sampleRate = sampleRate;
    for (unsigned c = 0; c < channelCount && c < maxChannels; ++c)
      view.channels[c] = first + c;
    return view;
  }
};

// Frames [first, first + length) of the source, at `offset` of every band
// channel.
struct BandSpan {
  std::uint64_t first = 0;
  std::uint64_t length = 0;
  std::uint64_t offset = 0;
};

// A source analysed once for every stream that renders it. Immutable once
// made and shared as a pointer to const. It reads the samples through `view`
// for as long as it lives, so its owner keeps that audio alive beside it.
struct PreparedSource {
  PreparedSource() = default;
  PreparedSource(const PreparedSource&) = delete;
  PreparedSource& operator=(const PreparedSource&) = delete;

  SourceView view;
  double gain = 1.0;                         // band signals are stored divided by it
  Channels highPart;                         // above 700 Hz; empty when silent or when no event was found
  Channels midBand;                          // between 700 Hz and the mid cut-off; only when an onset needs it
  std::vector<BandSpan> bandSpans;           // the frames both bands hold, in order
  std::vector<double> window;                // periodic Hann, windowLength long
  std::vector<double> highWeights;           // spectral twin of highPart, per bin
  std::vector<double> midWeights;            // spectral twin of midBand, per bin
  std::array<DirectionAnalysis, 2> analyses; // [0] forward, [1] reverse

  // The bytes it holds, counted from the capacities of its vectors.
  std::uint64_t memoryBytes() const noexcept;
  // The span of the bands that holds `frame`, or null.
  const BandSpan* spanHolding(std::uint64_t frame) const noexcept;
};

struct AnalysisEstimate {
  std::uint64_t retainedBytes = 0;
  std::uint64_t workingBytes = 0;
};

// Throws std::invalid_argument for a view that cannot be analysed.
void validateSourceView(const SourceView& view);

// The analysis and vocoder window for a sample rate: 4096 at 44.1 and 48 kHz,
// scaled by powers of two with the rate.
std::uint64_t windowLength(double sampleRate);

// Throws std::invalid_argument (bad view, non-finite PCM), std::overflow_error
// (a band leaves the float range), Cancelled, or the allocation failure.
// The bands keep only the frames a stream's splices can read, around the
// onsets and transients.
std::unique_ptr<PreparedSource> analyseSource(const SourceView& view, const CancelCheck& isCancelled);
// The same analysis with the bands whole.
std::unique_ptr<PreparedSource> analyseSourceWhole(const SourceView& view, const CancelCheck& isCancelled);

// Memory that analyseSource keeps and needs at its peak, from the view's
// dimensions alone. Throws std::length_error when it does not fit 64 bits.
AnalysisEstimate estimateAnalysis(const SourceView& view);
std::uint64_t retainedAnalysisBytes(const SourceView& view);
std::uint64_t workingAnalysisBytes(const SourceView& view);

} // namespace sorvane::orlith
