#pragma once

// The numeric path around the neural model for one segment: spectrogram,
// per-segment standardisation and, from the model's two predictions, one
// waveform per kept source. Every step is a float32 tensor operation on the
// CPU in a fixed order.

#include <ATen/core/Tensor.h>

#include <cstdint>
#include <vector>

namespace sorvane::demucs::engine {

inline constexpr std::int64_t kFftSize = 4096;
inline constexpr std::int64_t kHop = 1024;
inline constexpr std::int64_t kBins = 2048;
inline constexpr std::int64_t kSpectralFrames = 336;
inline constexpr std::int64_t kPaddedFrames = 347136;
inline constexpr std::int64_t kPadBefore = 1536;
inline constexpr std::int64_t kPadAfter = 1620;
inline constexpr std::size_t kWaveValues = 2 * 343980;
inline constexpr std::size_t kSpectrogramValues = 4 * 2048 * 336;

struct SegmentMoments {
  float mean = 0;
  float std = 0;
};

// Arrays of exactly kWaveValues values are waveforms, all others
// spectrograms. Tensors wrap the arrays without copying, so the arrays must
// outlive them.
std::vector<float> segmentSpectrogram(std::vector<float>& wave, std::vector<float>& window);
SegmentMoments segmentMoments(std::vector<float>& values);
std::vector<float>& normalizeSegment(std::vector<float>& values, const SegmentMoments& moments);
at::Tensor segmentTensor(std::vector<float>& values);
std::vector<float> tensorValues(const at::Tensor& tensor);
std::vector<float> reconstructSegment(std::vector<float>& frequency, std::vector<float>& waveform,
                                      std::vector<float>& window, const SegmentMoments& spectral,
                                      const SegmentMoments& wave, std::int64_t sources);

} // namespace sorvane::demucs::engine
