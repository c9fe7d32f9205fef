/*
 * Merges one sample edit into settings that may have moved on since the edit began. Fields that
 * differ between base and edit overwrite the target's, and the rest start from the target. The
 * last touched control is then forced through, frame positions taken from the edit are converted
 * to the target's rate, and trims and fades are clamped to the target's length. That order
 * matters: rescaling replaces what the earlier steps wrote, and clamping must see positions in the
 * target's frames.
 */
#include "workspace/SampleEditMerge.h"

#include <cmath>
#include <limits>

namespace sorvane::workspace_state {
namespace {

// With base 10 and target 15, an edit of 20 gives 20, while an edit of 10 leaves 15. For an
// optional value, going from set to empty is also a change and empties the target.
template <typename T> void carry(const T& base, const T& edit, T& target) {
  if (!(base == edit))
    target = edit;
}

// Settings merge one by one, so a changed reverb amount leaves the target's delay alone. A setting
// without a line here would not be carried, so a new one needs its own.
void carryEffects(const domain::SampleEffectSettings& b, const domain::SampleEffectSettings& e,
                  domain::SampleEffectSettings& t) {
  carry(b.shiftMilliseconds, e.shiftMilliseconds, t.shiftMilliseconds);
  carry(b.reverbPercent, e.reverbPercent, t.reverbPercent);
  carry(b.delayPercent, e.delayPercent, t.delayPercent);
  carry(b.delayMilliseconds, e.delayMilliseconds, t.delayMilliseconds);
  carry(b.delayFeedbackPercent, e.delayFeedbackPercent, t.delayFeedbackPercent);
  carry(b.echoPercent, e.echoPercent, t.echoPercent);
  carry(b.echoMilliseconds, e.echoMilliseconds, t.echoMilliseconds);
  carry(b.echoFeedbackPercent, e.echoFeedbackPercent, t.echoFeedbackPercent);
  carry(b.lowPassHertz, e.lowPassHertz, t.lowPassHertz);
  carry(b.drivePercent, e.drivePercent, t.drivePercent);
  carry(b.warmDrive, e.warmDrive, t.warmDrive);
  carry(b.echoTonePercent, e.echoTonePercent, t.echoTonePercent);
  carry(b.bypassed, e.bypassed, t.bypassed);
  carry(b.reverbBypassed, e.reverbBypassed, t.reverbBypassed);
  carry(b.lowPassBypassed, e.lowPassBypassed, t.lowPassBypassed);
  carry(b.driveBypassed, e.driveBypassed, t.driveBypassed);
  carry(b.delayBypassed, e.delayBypassed, t.delayBypassed);
  carry(b.echoBypassed, e.echoBypassed, t.echoBypassed);
  carry(b.reverbDecayMilliseconds, e.reverbDecayMilliseconds, t.reverbDecayMilliseconds);
  carry(b.reverbPreDelayMilliseconds, e.reverbPreDelayMilliseconds, t.reverbPreDelayMilliseconds);
  carry(b.reverbTonePercent, e.reverbTonePercent, t.reverbTonePercent);
  carry(b.outputGain, e.outputGain, t.outputGain);
  carry(b.delaySync, e.delaySync, t.delaySync);
  carry(b.echoSync, e.echoSync, t.echoSync);
  carry(b.delayDivision, e.delayDivision, t.delayDivision);
  carry(b.echoDivision, e.echoDivision, t.echoDivision);
  carry(b.delayFeel, e.delayFeel, t.delayFeel);
  carry(b.echoFeel, e.echoFeel, t.echoFeel);
  carry(b.extendedTails, e.extendedTails, t.extendedTails);
  carry(b.lowPassResonancePercent, e.lowPassResonancePercent, t.lowPassResonancePercent);
  carry(b.lowPassSlope, e.lowPassSlope, t.lowPassSlope);
  carry(b.delayPingPong, e.delayPingPong, t.delayPingPong);
}

// Bands are matched by index, and each field within a band merges separately: a new frequency in
// one band keeps the target's gain there.
void carryEqualizer(const domain::SampleEqualizerSettings& b, const domain::SampleEqualizerSettings& e,
                    domain::SampleEqualizerSettings& t) {
  for (std::size_t i = 0; i < domain::SampleEqualizerSettings::bandCount; ++i) {
    const auto& bb = b.bands[i];
    const auto& eb = e.bands[i];
    auto& tb = t.bands[i];
    carry(bb.enabled, eb.enabled, tb.enabled);
    carry(bb.bypass, eb.bypass, tb.bypass);
    carry(bb.shape, eb.shape, tb.shape);
    carry(bb.channel, eb.channel, tb.channel);
    carry(bb.frequency, eb.frequency, tb.frequency);
    carry(bb.gain, eb.gain, tb.gain);
    carry(bb.q, eb.q, tb.q);
    carry(bb.slope, eb.slope, tb.slope);
    carry(bb.dynamic, eb.dynamic, tb.dynamic);
    carry(bb.range, eb.range, tb.range);
    carry(bb.threshold, eb.threshold, tb.threshold);
    carry(bb.attack, eb.attack, tb.attack);
    carry(bb.release, eb.release, tb.release);
  }
  carry(b.bypass, e.bypass, t.bypass);
  carry(b.outputGain, e.outputGain, t.outputGain);
  carry(b.autoGain, e.autoGain, t.autoGain);
}

// Covers what carry cannot see: a control moved and returned to its base value. With base and edit
// gain both 3 and target gain 5, carry leaves 5 and this writes 3. A control without a case
// changes nothing.
void force(int control, const domain::SampleEditSettings& edit, domain::SampleEditSettings& target,
           std::int32_t targetGain) {
  auto& t = target.effects;
  const auto& e = edit.effects;
  switch (static_cast<EditControl>(control)) {
  case EditControl::trimStart:
    target.trimStart = edit.trimStart;
    break;
  case EditControl::trimEnd:
    target.trimEnd = edit.trimEnd;
    break;
  case EditControl::fadeIn:
    target.fadeIn = edit.fadeIn;
    break;
  case EditControl::fadeOut:
    target.fadeOut = edit.fadeOut;
    break;
  case EditControl::gain:
    target.gain = edit.gain;
    // Needed here as well, because the gain comparison in the merge does not fire when the gain
    // ended at its base value.
    target.normalized = false;
    break;
  case EditControl::time:
    target.timePermille = edit.timePermille;
    break;
  // Both pitch controls share one stored value in cents, so touching either takes the edit's whole
  // pitch.
  case EditControl::pitchSemitones:
  case EditControl::pitchFine:
    target.pitchCents = edit.pitchCents;
    break;
  case EditControl::startShift:
    t.shiftMilliseconds = e.shiftMilliseconds;
    break;
  case EditControl::reverbAmount:
    t.reverbPercent = e.reverbPercent;
    break;
  case EditControl::lowPassCutoff:
    t.lowPassHertz = e.lowPassHertz;
    break;
  case EditControl::drive:
    t.drivePercent = e.drivePercent;
    break;
  case EditControl::delayAmount:
    t.delayPercent = e.delayPercent;
    break;
  case EditControl::delayTime:
    t.delayMilliseconds = e.delayMilliseconds;
    break;
  case EditControl::delayFeedback:
    t.delayFeedbackPercent = e.delayFeedbackPercent;
    break;
  case EditControl::echoAmount:
    t.echoPercent = e.echoPercent;
    break;
  case EditControl::echoTime:
    t.echoMilliseconds = e.echoMilliseconds;
    break;
  case EditControl::echoFeedback:
    t.echoFeedbackPercent = e.echoFeedbackPercent;
    break;
  case EditControl::echoTone:
    t.echoTonePercent = e.echoTonePercent;
    break;
  case EditControl::reverbDecay:
    t.reverbDecayMilliseconds = e.reverbDecayMilliseconds;
    break;
  case EditControl::reverbPreDelay:
    t.reverbPreDelayMilliseconds = e.reverbPreDelayMilliseconds;
    break;
  case EditControl::reverbTone:
    t.reverbTonePercent = e.reverbTonePercent;
    break;
  case EditControl::effectOutputGain:
    t.outputGain = e.outputGain;
    break;
  case EditControl::lowPassResonance:
    t.lowPassResonancePercent = e.lowPassResonancePercent;
    break;
  // Takes every effect value from the edit, even those equal to the base. The start shift is
  // stored among the effects but is not reset with them, so the merged shift is put back
  // afterwards.
  case EditControl::resetEffects: {
    const auto shift = t.shiftMilliseconds;
    t = e;
    t.shiftMilliseconds = shift;
    break;
  }
  // Clears the effects, equalizer and engine choice too. The gain comes from the target as it was
  // before the merge, since the merged settings may already hold a carried gain.
  case EditControl::resetEdits:
    target = domain::SampleEditSettings{};
    target.gain = targetGain;
    break;
  }
}

// Converts a frame position between rates, rounding to the nearest frame: 1000 at 44100 Hz becomes
// 1088 at 48000 Hz. The current rate must not be zero, which the caller checks.
std::uint64_t rescale(std::uint64_t position, const EditRatePair& rates) {
  const double scaled = std::round(static_cast<double>(position) * static_cast<double>(rates.target) /
                                   static_cast<double>(rates.current));
  // 2^64: the first value an unsigned 64-bit position cannot hold.
  if (scaled >= 18446744073709551616.0)
    return std::numeric_limits<std::uint64_t>::max();
  // The bound above keeps this cast defined; a double too large for the integer type would be
  // undefined behaviour.
  return static_cast<std::uint64_t>(scaled);
}

} // namespace

// Positions in base and edit count frames at the current rate, while those in target, and
// targetFrames, count at the target rate. Without rates, the edit's positions are used unscaled.
domain::SampleEditSettings mergeSampleEdit(const domain::SampleEditSettings& base,
                                           const domain::SampleEditSettings& edit,
                                           const domain::SampleEditSettings& target, std::uint64_t targetFrames,
                                           std::optional<int> lastChangedControl, std::optional<EditRatePair> rates) {
  domain::SampleEditSettings result = target;
  carry(base.trimStart, edit.trimStart, result.trimStart);
  carry(base.trimEnd, edit.trimEnd, result.trimEnd);
  carry(base.fadeIn, edit.fadeIn, result.fadeIn);
  carry(base.fadeOut, edit.fadeOut, result.fadeOut);
  carry(base.gain, edit.gain, result.gain);
  carry(base.reverse, edit.reverse, result.reverse);
  carry(base.pitchCents, edit.pitchCents, result.pitchCents);
  carry(base.normalized, edit.normalized, result.normalized);
  carry(base.timePermille, edit.timePermille, result.timePermille);
  carryEffects(base.effects, edit.effects, result.effects);
  carryEqualizer(base.equalizer, edit.equalizer, result.equalizer);
  carry(base.engine, edit.engine, result.engine);

  // A carried gain is no longer the target's normalisation result.
  if (base.gain != edit.gain)
    result.normalized = false;

  // -1 means no control was named, so only real differences are carried.
  const int control = lastChangedControl.value_or(-1);
  if (control >= 0 && control <= static_cast<int>(EditControl::resetEdits))
    force(control, edit, result, target.gain);

  // Only positions that came from the edit are converted; the target's own are already in its
  // frames. Reading from the edit rather than the result keeps a value from being scaled twice.
  if (rates && rates->current != 0 && rates->target != 0 && rates->current != rates->target) {
    if (base.trimStart != edit.trimStart || control == static_cast<int>(EditControl::trimStart))
      result.trimStart = rescale(edit.trimStart, *rates);
    // An empty trim end has no position to scale, and carry or force has already copied the
    // emptiness.
    if (edit.trimEnd && (base.trimEnd != edit.trimEnd || control == static_cast<int>(EditControl::trimEnd)))
      result.trimEnd = rescale(*edit.trimEnd, *rates);
    if (base.fadeIn != edit.fadeIn || control == static_cast<int>(EditControl::fadeIn))
      result.fadeIn = rescale(edit.fadeIn, *rates);
    if (base.fadeOut != edit.fadeOut || control == static_cast<int>(EditControl::fadeOut))
      result.fadeOut = rescale(edit.fadeOut, *rates);
  }

  const std::uint64_t length = targetFrames;
  // A length of zero gives nothing to clamp against, so positions stay as merged.
  if (length != 0) {
    // Keeps the end between 1 and the length. For 1000 frames, 1500 becomes 1000 and 0 becomes 1.
    if (result.trimEnd) {
      const std::uint64_t end = *result.trimEnd;
      result.trimEnd = length < end ? length : (end == 0 ? 1 : end);
    }
    // At least 1 by now, so subtracting 1 below cannot wrap. The start then leaves at least one
    // frame: with an end of 1000, a start of 1200 becomes 999.
    const std::uint64_t endBound = result.trimEnd.value_or(length);
    if (result.trimStart > endBound - 1)
      result.trimStart = endBound - 1;
    // The length is measured on a copy with zeroed fades, so fades not yet clamped cannot affect
    // their own limit.
    auto unfaded = result;
    unfaded.fadeIn = 0;
    unfaded.fadeOut = 0;
    const std::uint64_t rendered = unfaded.renderedFrameCount(length);
    // Fades are bounded by the rendered length, not the source length: 500 rendered frames allow
    // at most 499. Zero rendered frames give a limit of 0 instead of wrapping. Each fade is
    // limited on its own.
    const std::uint64_t fadeLimit = rendered > 0 ? rendered - 1 : 0;
    if (result.fadeIn > fadeLimit)
      result.fadeIn = fadeLimit;
    if (result.fadeOut > fadeLimit)
      result.fadeOut = fadeLimit;
  }
  return result;
}

} // namespace sorvane::workspace_state
