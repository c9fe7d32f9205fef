/*
 * Positions, selections and sample edits move between frame counts by integer arithmetic alone, so
 * no floating-point error creeps in. Scaling rests on scaleFrames, a bitwise multiply and divide;
 * convertFramePosition extends it to positions beyond one unit of the source rate and adds a cap.
 * The two edit functions validate their input, move the trims, fit the fades to the new length and
 * validate the result. No state is kept between calls.
 */
#include "sampler/FrameConversions.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace sorvane {
namespace {

// a + b modulo d for a, b < d, without overflow; reports the wrap.
std::uint64_t addModulo(std::uint64_t a, std::uint64_t b, std::uint64_t d, bool& wrapped) {
  // As b < d, d - b is at least 1 and a + b is never formed when it would wrap: 7 + 5 modulo 10
  // tests 7 >= 5 and gives 7 - 5 = 2.
  wrapped = a >= d - b;
  return wrapped ? a - (d - b) : a + b;
}

void validateFor(const domain::SampleEditSettings& edit, std::uint64_t frames) {
  edit.validate();
  edit.validateForSource(frames);
}

} // namespace

std::uint64_t scaleFrames(std::uint64_t value, std::uint64_t denominator, std::uint64_t numerator) {
  if (denominator == 0)
    throw std::invalid_argument("Frame scaling needs a non-zero denominator");
  const std::uint64_t q = numerator / denominator;
  const std::uint64_t r = numerator % denominator;
  std::uint64_t quotient = 0;
  std::uint64_t remainder = 0;
  bool wrapped = false;
  // Bits of value enter from the top; after each one, quotient x denominator + remainder equals
  // the bits so far x numerator. For 3 x 10 / 4, q and r are both 2: the first bit gives 2 rest 2,
  // the second doubles that to 5 rest 0, then adds up to 7 rest 2.
  for (int bit = 63 - std::countl_zero(value | 1); bit >= 0; --bit) {
    quotient *= 2;
    remainder = addModulo(remainder, remainder, denominator, wrapped);
    quotient += wrapped ? 1 : 0;
    if ((value >> bit) & 1) {
      quotient += q;
      remainder = addModulo(remainder, r, denominator, wrapped);
      quotient += wrapped ? 1 : 0;
    }
  }
  // Half or more rounds up, tested without doubling the remainder: 2 >= 4 - 2 turns that 7 into 8.
  return quotient + (remainder >= denominator - remainder ? 1 : 0);
}

std::uint64_t convertFramePosition(std::uint64_t position, std::uint64_t fromRate, std::uint64_t toRate,
                                   std::uint64_t limit) {
  if (fromRate == 0 || toRate == 0)
    throw std::invalid_argument("Frame conversion needs non-zero sample rates");
  const std::uint64_t q = position / fromRate;
  // True exactly when toRate x q would pass limit, so the product and the subtraction below cannot
  // wrap.
  if (limit / toRate < q)
    return limit;
  // 66150 frames from 44100 to 48000: q is 1, the rest of 22050 scales to 24000, and the sum is
  // 72000.
  const std::uint64_t f = scaleFrames(position % fromRate, fromRate, toRate);
  if (limit - toRate * q < f)
    return limit;
  return toRate * q + f;
}

std::pair<std::uint64_t, std::uint64_t> convertSourceSelection(std::uint64_t start, std::uint64_t end,
                                                               std::uint64_t fromRate, std::uint64_t toRate,
                                                               std::uint64_t frameCount) {
  if (start >= end || fromRate == 0 || toRate == 0 || frameCount == 0)
    throw std::invalid_argument("Choose a non-empty selection inside the source waveform.");
  const auto first = convertFramePosition(start, fromRate, toRate, frameCount);
  const auto last = convertFramePosition(end, fromRate, toRate, frameCount);
  // Rounding or the cap can bring both ends together: frames 1 and 2 at 48000 both become 0 at
  // 8000.
  if (first >= last)
    throw std::invalid_argument("Choose a longer selection to retain audio at every source sample rate.");
  return {first, last};
}

domain::SampleEditSettings trimSampleEdit(const domain::SampleEditSettings& edit, std::uint64_t sourceFrames,
                                          std::uint64_t start, std::uint64_t end) {
  validateFor(edit, sourceFrames);
  if (!(start < end && end <= sourceFrames && start <= edit.trimStart && edit.trimStart < end))
    throw std::invalid_argument("The selection must contain every cue start point.");
  domain::SampleEditSettings result = edit;
  result.trimStart -= start;
  // An open trim end stays open. Keeping [100, 500) of a trim from 150 to 600 gives 50 to 400.
  if (edit.trimEnd)
    result.trimEnd = std::min(end, *edit.trimEnd) - start;
  result.fadeIn = 0;
  result.fadeOut = 0;
  // Counted with the fades cleared, so the old ones play no part; the caps below need at least 1.
  const std::uint64_t rendered = result.renderedFrameCount(end - start);
  result.fadeIn = std::min(rendered - 1, edit.fadeIn);
  result.fadeOut = std::min(rendered - 1, edit.fadeOut);
  validateFor(result, end - start);
  return result;
}

domain::SampleEditSettings rescaleSampleEdit(const domain::SampleEditSettings& edit, std::uint64_t oldLength,
                                             std::uint64_t newLength) {
  validateFor(edit, oldLength);
  if (newLength == 0)
    throw std::invalid_argument("The transformed source must contain audio");
  domain::SampleEditSettings result = edit;
  // From 1000 frames to 10, a start at 999 rounds to 10 and is pulled back to 9, leaving room for
  // one frame.
  result.trimStart = std::min(newLength - 1, scaleFrames(edit.trimStart, oldLength, newLength));
  const std::uint64_t end = scaleFrames(edit.effectiveTrimEnd(oldLength), oldLength, newLength);
  // A trim of 500 to 510 at that ratio scales to 5 and 5, so the end is raised to 6.
  if (edit.trimEnd)
    result.trimEnd = end > newLength ? newLength : end < result.trimStart + 1 ? result.trimStart + 1 : end;
  result.fadeIn = 0;
  result.fadeOut = 0;
  const std::uint64_t last = result.renderedFrameCount(newLength) - 1;
  // The lengths serve as rates here because this call caps at last and, unlike scaleFrames, takes
  // a position beyond oldLength.
  result.fadeIn = convertFramePosition(edit.fadeIn, oldLength, newLength, last);
  result.fadeOut = convertFramePosition(edit.fadeOut, oldLength, newLength, last);
  validateFor(result, newLength);
  return result;
}

} // namespace sorvane
