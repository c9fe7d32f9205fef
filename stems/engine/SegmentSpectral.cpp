/*
 * Turns one segment into the model's two inputs, and the model's two predictions back into audio.
 * segmentSpectrogram() takes the wave before scaling, and segmentMoments() must run before
 * normalizeSegment(), which overwrites the array. The moments are needed again in
 * reconstructSegment(), which undoes the scaling, inverts the spectrogram with the mirrored
 * padding and cropping, and adds the two branches.
 */
#include "stems/engine/SegmentSpectral.h"

#include "stems/engine/OverlapAdd.h"

#include <torch/torch.h>

#include <cstring>

namespace sorvane::demucs::engine {
namespace {

const auto kFloat = torch::TensorOptions().dtype(torch::kFloat32).device(torch::kCPU);

at::Tensor wrap(std::vector<float>& values, at::IntArrayRef shape) {
  return torch::from_blob(values.data(), shape, kFloat);
}

bool isWave(const std::vector<float>& values) {
  return values.size() == kWaveValues;
}

} // namespace

at::Tensor segmentTensor(std::vector<float>& values) {
  // The data is on the CPU already, so to() returns the same storage, and later changes to the
  // array show in the tensor.
  if (isWave(values))
    return wrap(values, {1, 2, static_cast<std::int64_t>(kSegmentFrames)}).to(torch::kCPU);
  return wrap(values, {1, 4, kBins, kSpectralFrames}).to(torch::kCPU);
}

std::vector<float> tensorValues(const at::Tensor& tensor) {
  // Slices and permuted views can have gaps or another order in memory; contiguous() packs them so
  // that a single memcpy is right.
  const auto flat = tensor.to(torch::kCPU).contiguous();
  std::vector<float> values(static_cast<std::size_t>(flat.numel()));
  std::memcpy(values.data(), flat.data_ptr<float>(), values.size() * sizeof(float));
  return values;
}

std::vector<float> segmentSpectrogram(std::vector<float>& wave, std::vector<float>& window) {
  const auto input = wrap(wave, {1, 2, static_cast<std::int64_t>(kSegmentFrames)});
  const auto hann = wrap(window, {kFftSize});
  // 343980 + 1536 + 1620 = 347136 frames, which is 339 hops; the centred transform then yields 340
  // columns.
  const auto padded = torch::reflection_pad1d(input, {kPadBefore, kPadAfter}).reshape({2, kPaddedFrames});
  const auto spectrum = torch::stft(padded, kFftSize, kHop, kFftSize, hann, /*center=*/true, "reflect",
                                    /*normalized=*/true, /*onesided=*/true, /*return_complex=*/true);
  // Drops the last of 2049 bins and two columns at each end, leaving 2048 by 336.
  const auto kept =
      spectrum.slice(1, 0, kBins).slice(2, 2, 2 + kSpectralFrames).reshape({1, 2, kBins, kSpectralFrames});
  // The four planes are channel 0 real, channel 0 imaginary, channel 1 real, channel 1 imaginary;
  // reconstructSegment() relies on that order.
  const auto real = torch::view_as_real(kept).permute({0, 1, 4, 2, 3}).reshape({1, 4, kBins, kSpectralFrames});
  return tensorValues(real);
}

SegmentMoments segmentMoments(std::vector<float>& values) {
  const auto tensor = segmentTensor(values);
  const std::vector<std::int64_t> dims =
      isWave(values) ? std::vector<std::int64_t>{1, 2} : std::vector<std::int64_t>{1, 2, 3};
  const auto mean = tensor.mean(dims, /*keepdim=*/true);
  const auto deviation = tensor.std(dims, /*unbiased=*/true, /*keepdim=*/true);
  return {mean.item<float>(), deviation.item<float>()};
}

std::vector<float>& normalizeSegment(std::vector<float>& values, const SegmentMoments& moments) {
  const auto tensor = segmentTensor(values);
  const std::vector<std::int64_t> shape =
      isWave(values) ? std::vector<std::int64_t>{1, 1, 1} : std::vector<std::int64_t>{1, 1, 1, 1};
  const auto mean = torch::full(shape, moments.mean, kFloat);
  const auto deviation = torch::full(shape, moments.std, kFloat);
  // Keeps a silent segment, whose deviation is 0, from dividing zero by zero; it stays all zeros.
  const auto denominator = deviation + 1e-5;
  const auto difference = tensor - mean;
  const auto result = (difference / denominator).contiguous();
  std::memcpy(values.data(), result.data_ptr<float>(), values.size() * sizeof(float));
  return values;
}

std::vector<float> reconstructSegment(std::vector<float>& frequency, std::vector<float>& waveform,
                                      std::vector<float>& window, const SegmentMoments& spectral,
                                      const SegmentMoments& wave, std::int64_t sources) {
  const auto segment = static_cast<std::int64_t>(kSegmentFrames);
  auto freq = wrap(frequency, {1, sources, 4, kBins, kSpectralFrames});
  const auto waves = wrap(waveform, {1, sources, 2, segment});
  const auto hann = wrap(window, {kFftSize});
  const auto spectralStd = at::scalar_tensor(spectral.std, kFloat);
  const auto spectralMean = at::scalar_tensor(spectral.mean, kFloat);
  freq = freq * spectralStd;
  freq = freq + spectralMean;
  // view_as_complex needs the real and imaginary parts adjacent in the last dimension, hence the
  // permute and the packed copy.
  auto complex = torch::view_as_complex(
      freq.reshape({1, sources, 2, 2, kBins, kSpectralFrames}).permute({0, 1, 2, 4, 5, 3}).contiguous());
  // Puts back as zeros what the forward path cropped: two columns on each side and one top bin,
  // giving 2049 by 340.
  complex = torch::constant_pad_nd(complex, {2, 2, 0, 1});
  const auto signal =
      torch::istft(complex.reshape({2 * sources, kBins + 1, kSpectralFrames + 4}), kFftSize, kHop, kFftSize, hann,
                   /*center=*/true, /*normalized=*/true, /*onesided=*/true, kPaddedFrames, /*return_complex=*/false);
  // Cuts off the 1536 frames of front padding and the 1620 at the end.
  const auto frequencyBranch =
      signal.reshape({1, sources, 2, kPaddedFrames}).slice(3, kPadBefore, kPadBefore + segment);
  const auto waveStd = at::scalar_tensor(wave.std, kFloat);
  const auto waveMean = at::scalar_tensor(wave.mean, kFloat);
  auto waveBranch = waves * waveStd;
  waveBranch = waveBranch + waveMean;
  return tensorValues(frequencyBranch + waveBranch);
}

} // namespace sorvane::demucs::engine
