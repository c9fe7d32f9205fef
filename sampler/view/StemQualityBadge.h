#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>

namespace sorvane::sampler_view_controls {

// One of the two radio badges choosing the stem quality: Normal or High.
// The High badge glows and sweeps a light band while hovered, and pulses
// with sparkles while chosen; the view's timer drives it through
// advanceAnimation. Message thread only.
class StemQualityBadge : public juce::Button {
public:
  enum Variant : std::uint8_t { normal = 0, high = 1 };
  static constexpr double firstTickMs = 1000.0 / 30.0;
  static constexpr double longestTickMs = 100.0;

  explicit StemQualityBadge(Variant variant);

  Variant getVariant() const { return variant; }
  // One tick of the animation at `nowMs`; repaints when anything moved.
  void advanceAnimation(double nowMs);
  // The box the badge draws in: its bounds less the variant's insets.
  juce::Rectangle<float> badgeBox() const;

  // The hover state of the last tick (the mouse over the enabled badge);
  // tests may stand in for the mouse.
  std::function<bool()> mouseIsOver;

  float hoverGlow = 0.0f;
  float sweep = 0.0f;
  double animationTime = 0.0;
  double lastTick = 0.0;
  bool hovered = false;

  void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

private:
  Variant variant;
};

} // namespace sorvane::sampler_view_controls
