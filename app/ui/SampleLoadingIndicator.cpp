/*
 * Animates a loading overlay from a timer that follows the component's visible flag. A tick
 * requests a repaint and nothing more. Painting works out the whole picture from the current
 * clock, so no animation state is kept and a late tick makes the wave jump ahead instead of
 * slowing down.
 */
#include "app/ui/SampleLoadingIndicator.h"

#include "app/ui/AppearanceState.h"

#include <cmath>

namespace sorvane::ui {

SampleLoadingIndicator::~SampleLoadingIndicator() {
  stopTimer();
}

void SampleLoadingIndicator::visibilityChanged() {
  if (isVisible())
    startTimerHz(30);
  else
    stopTimer();
}

void SampleLoadingIndicator::timerCallback() {
  repaint();
}

void SampleLoadingIndicator::paint(juce::Graphics& g) {
  paintAt(g, juce::Time::getMillisecondCounterHiRes() / 1000.0);
}

void SampleLoadingIndicator::paintAt(juce::Graphics& g, double seconds) {
  const bool compact = getHeight() < 170;
  const float cx = static_cast<float>(getWidth()) / 2.0f;
  const float cy = static_cast<float>(getHeight()) / 2.0f;
  const double t = seconds * 3.8;
  const float row = cy - (compact ? 27.0f : 37.0f);
  const auto accent = currentAppearanceColour(juce::Colour(0xfff0a83a));

  g.setGradientFill(
      juce::ColourGradient(accent.withMultipliedAlpha(0.07f), cx, row, accent.withAlpha(0.0f), cx + 106.0f, row, true));
  g.fillEllipse(cx - 106.0f, row - 53.0f, 212.0f, 106.0f);

  const float tallest = compact ? 22.0f : 34.0f;
  for (int i = 0; i < 25; ++i) {
    const int v = i - 12;
    // The phase drops by 0.45 radians per bar, so the pulse travels to the right; s stays between
    // 0 and 1.
    const float s = static_cast<float>(std::sin(t - 0.45 * i) / 2.0 + 0.5);
    // At s = 1 with the 34 px size, the centre bar is 34 + 5 = 39 px high and the outermost, v =
    // 12, is 34 * 0.2 + 5 = 11.8 px.
    const float height = tallest * (1.0f - static_cast<float>(std::abs(v)) / 15.0f) * (0.7f * s + 0.3f) + 5.0f;
    g.setColour(accent.withMultipliedAlpha(0.65f * s + 0.3f));
    g.fillRoundedRectangle(cx + 6.0f * static_cast<float>(v) - 1.5f, row - height / 2.0f, 3.0f, height, 1.5f);
  }

  const int width = std::max(0, getWidth() - 16);
  const int titleTop = static_cast<int>(cy) + (compact ? 1 : 9);
  g.setColour(currentAppearanceColour(juce::Colour(0xfff3f1ea)));
  g.setFont(juce::Font(compact ? 17.0f : 20.0f, juce::Font::bold));
  g.drawText("Preparing your sample", 8, titleTop, width, 28, juce::Justification::centred, true);
  g.setColour(currentAppearanceColour(juce::Colour(0xffaeb4c0)));
  g.setFont(juce::Font(12.0f));
  g.drawText("Getting your sound ready to play", 8, titleTop + 30, width, 20, juce::Justification::centred, true);
}

} // namespace sorvane::ui
