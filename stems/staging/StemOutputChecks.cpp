/*
 * Judges the four stem files of an engine run by reading them whole as float samples.
 * verifyReferenceInference compares each with its reference stem; verifyPreparationOutput has no
 * reference and asks only for the expected length, the canonical form and finite values. Both
 * check for cancellation before each stem and pass the same flags to the sources they open. The
 * first failure throws, so later stems are not read.
 */
#include "stems/staging/StemOutputChecks.h"

#include "stems/canonical/WavReader.h"

#include <cmath>
#include <stdexcept>
#include <vector>

namespace sorvane::stems {

namespace {

struct Tolerance {
  double largest;
  double rms;
};
// Indexed by position in kCheckedStemFiles, so both lists must keep the same order and length: the
// first pair is for vocals.wav, the last for other.wav.
constexpr Tolerance kTolerances[] = {{5e-6, 2e-7}, {6e-6, 3e-7}, {3e-6, 2e-7}, {4e-6, 3e-7}};

demucs::canonical::Callbacks callbacksOf(const CancelFlags& flags) {
  demucs::canonical::Callbacks callbacks;
  // The copied flags still hold pointers, so the atomics must outlive the source that keeps this
  // callback.
  callbacks.cancel = [flags] { return flags.cancelled(); };
  return callbacks;
}

bool canonicalForm(const demucs::canonical::PcmSource& source) {
  return source.channels() == 2 && source.rate() == 44100 && source.isFloat();
}

std::vector<float> readAll(demucs::canonical::PcmSource& source) {
  std::vector<float> samples(2 * source.frames());
  source.readFrames(0, source.frames(), samples.data());
  return samples;
}

} // namespace

void verifyReferenceInference(const std::filesystem::path& referenceFolder, const std::filesystem::path& outputFolder,
                              const CancelFlags& flags) {
  for (std::size_t stem = 0; stem < std::size(kCheckedStemFiles); ++stem) {
    flags.throwIfCancelled();
    auto reference = demucs::canonical::openPcmSource(referenceFolder / kCheckedStemFiles[stem], callbacksOf(flags));
    auto output = demucs::canonical::openPcmSource(outputFolder / kCheckedStemFiles[stem], callbacksOf(flags));
    // Checked before reading: 65536 frames cap each buffer at 131072 floats, and the minimum of 2
    // keeps the rms divisor above zero.
    if (reference->frames() != output->frames() || reference->frames() < 2 || reference->frames() > 65536 ||
        !canonicalForm(*output))
      throw std::runtime_error("The stem engine failed its audio format check.");
    const auto expected = readAll(*reference);
    const auto actual = readAll(*output);
    double largest = 0.0;
    double squares = 0.0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      // Must precede the limits: comparisons with NaN are false, so a NaN difference would pass
      // both.
      if (!std::isfinite(expected[i]) || !std::isfinite(actual[i]))
        throw std::runtime_error("The stem engine produced non-finite audio.");
      const double difference = static_cast<double>(actual[i]) - static_cast<double>(expected[i]);
      largest = std::max(largest, std::abs(difference));
      squares += difference * difference;
    }
    const double rms = std::sqrt(squares / static_cast<double>(expected.size()));
    // Both limits must hold. For vocals, one difference of 4e-6 among 4 samples is within 5e-6,
    // but its rms of 2e-6 exceeds 2e-7 and fails.
    if (largest > kTolerances[stem].largest || rms > kTolerances[stem].rms)
      throw std::runtime_error(
          "The stem engine failed its reference inference check. Repair or reinstall the dependencies.");
  }
}

void verifyPreparationOutput(const std::filesystem::path& outputFolder, std::uint64_t frames,
                             const CancelFlags& flags) {
  // Bounds the caller's count first, so the equality test below also bounds what readAll
  // allocates.
  if (frames < 2 || frames > 65536)
    throw std::runtime_error("The stem preparation input has an invalid size.");
  for (const char* name : kCheckedStemFiles) {
    flags.throwIfCancelled();
    auto output = demucs::canonical::openPcmSource(outputFolder / name, callbacksOf(flags));
    if (output->frames() != frames || !canonicalForm(*output))
      throw std::runtime_error("The stem engine failed its preparation audio check.");
    for (float sample : readAll(*output))
      if (!std::isfinite(sample))
        throw std::runtime_error("The stem engine produced non-finite preparation audio.");
  }
}

} // namespace sorvane::stems
