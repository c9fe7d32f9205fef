/*
 * Mixes selected stems from disk one block at a time and can collect a waveform outline on the
 * way. The constructor checks and opens all four files; read() then seeks in each selected one,
 * separates its interleaved samples into the output buffers and adds them up. The finished block
 * goes to gatherPeaks, which carries its position over from call to call, so with a callback the
 * blocks must follow one another without gaps or repeats.
 */
#include "decoding/StemMixReader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace sorvane::prototype {
namespace {

constexpr double largestFloat = 3.4028234663852886e38;

void checkCancelled(const std::atomic<bool>& cancel) {
  if (cancel.load())
    throw std::runtime_error("Stem mixing cancelled.");
}

// Where peak entry k of n ends, for any frame count.
std::uint64_t peakEnd(std::size_t k, std::uint64_t frames, std::size_t n) {
  // The 128-bit product cannot overflow. For 20000 frames and 8192 entries the first three end at
  // 2, 4 and 7, and the last ends exactly at 20000.
  return static_cast<std::uint64_t>((static_cast<unsigned __int128>(k + 1) * frames) / n);
}

} // namespace

// Keeps a reference to the cancel flag, which must therefore outlive the reader.
StemMixReader::StemMixReader(const Stems& stems, int mask, const std::atomic<bool>& cancel, PeakCallback peaks)
    : cancel_(cancel), mask_(mask), peakCallback_(std::move(peaks)) {
  if (mask < 0 || mask > 15)
    throw std::invalid_argument("Choose a valid stem combination.");
  for (std::size_t i = 0; i < stems.size(); ++i) {
    checkCancelled(cancel_);
    const auto& stem = stems[i];
    const auto& vocals = stems[0];
    if (!stem || !vocals || stem->sampleRate() != 44100 || stem->frames() != vocals->frames() ||
        stem->channels() != vocals->channels())
      throw std::runtime_error("The verified stems have missing or mismatched audio. Render them again.");
    auto stream = std::make_unique<juce::FileInputStream>(stem->file());
    if (!stream->openedOk() || static_cast<std::uint64_t>(stream->getTotalLength()) != stem->byteSize())
      throw std::runtime_error("The verified stem audio is missing or incomplete. Render stems again.");
    streams_[i] = std::move(stream);
  }
  channels_ = stems[0]->channels();
  frames_ = stems[0]->frames();
  readBuffer_.assign(blockFrames * 2, 0.0f);
  // Each entry starts with its minimum above its maximum, so the first sample seen sets both.
  if (peakCallback_)
    peaks_.assign(static_cast<std::size_t>(std::min(frames_, maxPeaks)),
                  Peak{std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()});
}

void StemMixReader::read(float* const* output, std::uint64_t first, std::uint64_t count) {
  checkCancelled(cancel_);
  // Comparing count with frames_ - first avoids an overflowing sum; the test before it keeps that
  // subtraction from wrapping.
  if (count > blockFrames || first > frames_ || count > frames_ - first)
    throw std::logic_error("A stem mix block lies outside the stems.");
  // With no stem selected nothing below would write to the output, so silence is filled in here.
  if (mask_ == 0)
    for (std::uint16_t c = 0; c < channels_; ++c)
      std::fill(output[c], output[c] + count, 0.0f);
  bool firstStem = true;
  const std::size_t bytes = static_cast<std::size_t>(count) * channels_ * 4;
  for (std::size_t i = 0; i < streams_.size(); ++i) {
    // Bit i selects stem i: a mask of 5 (binary 0101) mixes stems 0 and 2.
    if ((mask_ & (1 << i)) == 0)
      continue;
    auto& stream = *streams_[i];
    if (!stream.setPosition(static_cast<juce::int64>(first * channels_ * 4)) ||
        stream.read(readBuffer_.data(), static_cast<int>(bytes)) != static_cast<int>(bytes))
      throw std::runtime_error("Could not read a complete verified stem.");
    for (std::uint16_t c = 0; c < channels_; ++c) {
      float* out = output[c];
      const float* in = readBuffer_.data() + c;
      // The first selected stem overwrites whatever the caller's buffers held; later ones add to
      // it. The sum is formed in double and limited, so two huge samples give the largest float
      // instead of infinity.
      if (firstStem) {
        for (std::uint64_t f = 0; f < count; ++f)
          out[f] = in[f * channels_];
      } else {
        for (std::uint64_t f = 0; f < count; ++f) {
          const double sum = static_cast<double>(out[f]) + static_cast<double>(in[f * channels_]);
          out[f] = static_cast<float>(std::clamp(sum, -largestFloat, largestFloat));
        }
      }
    }
    firstStem = false;
  }
  if (!peakCallback_)
    return;
  gatherPeaks(output, first, count);
  // Reaching the last frame hands the peaks over and leaves the list empty.
  if (first + count == frames_) {
    auto peaks = std::move(peaks_);
    peaks_.clear();
    peakCallback_(std::move(peaks));
  }
}

void StemMixReader::gatherPeaks(float* const* output, std::uint64_t first, std::uint64_t count) {
  const std::size_t n = peaks_.size();
  std::uint64_t frame = first;
  const std::uint64_t end = first + count;
  // An entry may span two blocks. With 20000 frames, entry 3355 covers frames 8190 to 8192, so the
  // first block ends inside it and the index advances only in the next call.
  while (frame < end && peakIndex_ < n) {
    const std::uint64_t entryEnd = peakEnd(peakIndex_, frames_, n);
    const std::uint64_t stop = std::min(entryEnd, end);
    Peak& peak = peaks_[peakIndex_];
    for (; frame < stop; ++frame)
      for (std::uint16_t c = 0; c < channels_; ++c) {
        const float v = output[c][frame - first];
        peak.min = std::min(peak.min, v);
        peak.max = std::max(peak.max, v);
      }
    if (frame == entryEnd)
      ++peakIndex_;
  }
}

} // namespace sorvane::prototype
