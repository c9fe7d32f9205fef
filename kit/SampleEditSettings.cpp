/*
 * Checks a sample edit and computes how long its result lasts. validate tests what the fields show
 * by themselves, and validateForSource adds the rules that need the source's length without
 * repeating the first set, so forReplacement calls both. The fields are public, so an edit changed
 * after construction has to be validated again.
 */
#include "kit/SampleEditSettings.h"

#include "kit/SampleSource.h"

#include <limits>
#include <stdexcept>

namespace sorvane::domain {

SampleEditSettings::SampleEditSettings(std::uint64_t trimStart, std::optional<std::uint64_t> trimEnd,
                                       std::uint64_t fadeIn, std::uint64_t fadeOut, std::int32_t gain, bool reverse,
                                       std::int32_t pitchCents, bool normalized, const SampleEffectSettings& effects,
                                       std::uint16_t timePermille, const SampleEqualizerSettings& equalizer,
                                       std::uint8_t engine)
    : trimStart(trimStart), trimEnd(trimEnd), fadeIn(fadeIn), fadeOut(fadeOut), gain(gain), reverse(reverse),
      pitchCents(pitchCents), normalized(normalized), effects(effects), timePermille(timePermille),
      equalizer(equalizer), engine(static_cast<StretchEngine>(engine)) {
  validate();
}

void SampleEditSettings::validate() const {
  // The constructor casts a raw byte to the enumeration, so a value such as 2 gets this far and is
  // refused.
  if (engine != StretchEngine::Signalsmith && engine != StretchEngine::Orlith)
    throw std::invalid_argument("Unsupported pitch/time engine");
  // Without a stored end, the range can only be judged once the source length is known.
  if (trimEnd && trimStart >= *trimEnd)
    throw std::invalid_argument("Sample edit trim range must contain at least one frame");
  if (gain < -96000 || gain > 24000)
    throw std::invalid_argument("Sample edit gain must be in [-96000, 24000] milli-decibels");
  if (pitchCents < -2499 || pitchCents > 2499)
    throw std::invalid_argument("Sample edit pitch must be in [-2499, 2499] cents");
  if (timePermille < 67 || timePermille > 15000)
    throw std::invalid_argument("Stored sample Time must be between 6.7 and 1500 percent");
  effects.validate();
  equalizer.validate();
}

void SampleEditSettings::validateForSource(std::uint64_t sourceFrames) const {
  if (sourceFrames == 0)
    throw std::invalid_argument("Sample edits require a source containing at least one frame");
  if (trimEnd && sourceFrames < *trimEnd)
    throw std::invalid_argument("Sample edit trim range is outside the verified source");
  const std::uint64_t end = trimEnd.value_or(sourceFrames);
  if (trimStart >= end)
    throw std::invalid_argument("Sample edit trim range is outside the verified source");
  const std::uint64_t rendered = stretchedFrameCount(end - trimStart, timePermille);
  // The rendered count is at least 1, so the subtraction cannot wrap. For 1,000 trimmed frames at
  // 500 permille, 500 are rendered: a fade of 499 passes and 500 is refused. Each fade is tested
  // alone, so the two may overlap.
  if (fadeIn > rendered - 1 || fadeOut > rendered - 1)
    throw std::invalid_argument("Each sample edit fade must reach unity within the rendered range");
}

std::uint64_t SampleEditSettings::effectiveTrimEnd(std::uint64_t sourceFrames) const {
  validateForSource(sourceFrames);
  return trimEnd.value_or(sourceFrames);
}

std::uint64_t SampleEditSettings::renderedFrameCount(std::uint64_t sourceFrames) const {
  validateForSource(sourceFrames);
  return stretchedFrameCount(trimEnd.value_or(sourceFrames) - trimStart, timePermille);
}

SampleEditSettings SampleEditSettings::forReplacement(const SampleEditSettings& current, const SampleSource& source,
                                                      SampleReplacementEditPolicy policy) {
  SampleEditSettings edit;
  switch (policy) {
  case SampleReplacementEditPolicy::keepEdit:
    edit = current;
    // The gain is kept, but it was not derived from the new sample's peak.
    edit.normalized = false;
    break;
  case SampleReplacementEditPolicy::resetEdit:
    break;
  default:
    throw std::invalid_argument("Sample replacement has an unsupported edit policy");
  }
  edit.validate();
  edit.validateForSource(source.identity().fingerprint().frameCount());
  return edit;
}

// Splits off whole thousands so that frames times permille is never formed directly, as it could
// overflow. For 1,500 frames at 67 permille, the quotient gives 67 and the carry (500 * 67 + 500)
// / 1000 = 34, together 101 for an exact 100.5.
std::uint64_t stretchedFrameCount(std::uint64_t frames, std::uint16_t timePermille) {
  const std::uint64_t permille = timePermille;
  const std::uint64_t quotient = frames / 1000;
  const std::uint64_t remainder = frames % 1000;
  const std::uint64_t carry = (remainder * permille + 500) / 1000;
  constexpr std::uint64_t maximum = std::numeric_limits<std::uint64_t>::max();
  // Tests by division and subtraction, which cannot overflow; the zero test guards the division.
  if (permille != 0 && (quotient > maximum / permille || permille * quotient > maximum - carry))
    throw std::length_error("Sample Time duration exceeds the supported frame range");
  const std::uint64_t result = permille * quotient + carry;
  // One frame at 67 permille rounds to 0 and is raised to 1, which validateForSource relies on.
  return result == 0 ? 1 : result;
}

} // namespace sorvane::domain
