/*
 * Turns pad playback values into short menu texts, with words in place of numbers at special
 * values.
 */
#include "app/ui/PadSettingTexts.h"

#include <cstdlib>

namespace sorvane::ui {

juce::String attackText(int milliseconds) {
  return milliseconds == 0 ? juce::String("Off") : juce::String(milliseconds) + " ms";
}

juce::String decayText(int milliseconds) {
  return milliseconds == 0 ? juce::String("Instant") : juce::String(milliseconds) + " ms";
}

juce::String balanceText(int percent) {
  if (percent == 0)
    return "Center";
  if (percent == 100)
    return "Full right";
  if (percent == -100)
    return "Full left";
  // The word carries the sign: -30 gives "30% left", 30 gives "30% right".
  return percent < 0 ? juce::String(std::abs(percent)) + "% left" : juce::String(percent) + "% right";
}

juce::String fadeMenuTitle(const juce::String& label, double milliseconds, bool mixed) {
  if (mixed)
    return label + ": Mixed";
  // Just an exact zero reads Off; 0.004 gives "0.00 ms".
  if (milliseconds == 0.0)
    return label + ": Off";
  return label + ": " + juce::String(milliseconds, 2) + " ms";
}

} // namespace sorvane::ui
