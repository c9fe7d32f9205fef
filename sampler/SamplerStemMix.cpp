/*
 * Checks a stem mix against the memory budget, reserves its memory, then has the reader's blocks
 * written and published as a 44100 Hz WAV.
 */
#include "sampler/SamplerStemMix.h"

#include "decoding/memory/AudioProcessingMemory.h"
#include "sampler/SourceWavPublication.h"

#include <stdexcept>

namespace sorvane::prototype {

LoadedSample mixSamplerStems(const StemMixReader::Stems& stems, int mask, const juce::File& output,
                             const std::atomic<bool>& cancel, std::uint64_t budgetBytes, std::optional<double> tempo,
                             StemMixReader::PeakCallback peaks) {
  StemMixReader reader(stems, mask, cancel, std::move(peaks));
  const std::uint16_t channels = reader.channels();
  const std::uint64_t frames = reader.frames();
  // Four bytes per sample; dividing the budget avoids overflow, and 8000000 bytes allow 1000000
  // stereo frames.
  if (budgetBytes / 4 / channels < frames)
    throw std::length_error(
        "The stem mix exceeds the available audio memory budget. Clear undo history or use a shorter source.");
  // Held until the function returns, so the reservation covers both writing and reading back.
  engine::AudioProcessingMemory::Scoped memory(engine::AudioProcessingMemory::reservationBytes(frames * channels * 4),
                                               "Stem mix preparation");
  return writeStemMixWav(
      output, 44100, channels, frames, reader, [&cancel] { return cancel.load(); }, tempo);
}

} // namespace sorvane::prototype
