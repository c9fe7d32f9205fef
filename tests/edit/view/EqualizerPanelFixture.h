#pragma once

#include "decoding/DecodedAudio.h"
#include "edit/view/SampleEqualizerPanel.h"
#include "kit/SampleEqualizerSettings.h"
#include "tests/app/GuiFixture.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace sorvane::test {

inline domain::SampleEqualizerBand eqBand(std::uint8_t shape, std::uint32_t frequency, std::int32_t gain = 0,
                                          std::uint16_t q = 1000) {
  domain::SampleEqualizerBand band;
  band.enabled = true;
  band.shape = shape;
  band.frequency = frequency;
  band.gain = gain;
  band.q = q;
  return band;
}

inline domain::SampleEqualizerBand dynamicBand(std::uint32_t frequency, std::int32_t gain, std::int32_t range) {
  auto band = eqBand(0, frequency, gain);
  band.dynamic = true;
  band.range = range;
  return band;
}

// Six bands: a low cut, two dynamic bells, a bypassed bell, a shelf and a notch.
inline domain::SampleEqualizerSettings sixBands() {
  domain::SampleEqualizerSettings settings;
  settings.bands[0] = eqBand(3, 40, 0, 700);
  settings.bands[1] = dynamicBand(180, 4000, -6000);
  settings.bands[2] = dynamicBand(900, -3000, 5000);
  settings.bands[3] = eqBand(0, 2500, 6000, 2000);
  settings.bands[3].bypass = true;
  settings.bands[4] = eqBand(2, 8000, 3000);
  settings.bands[5] = eqBand(5, 5000, 0, 4000);
  return settings;
}

// A stereo sound with a falling mixture of tones over noise, so the
// analyzer has a spectrum to show.
inline std::shared_ptr<const engine::DecodedAudio> testSound(std::uint32_t rate = 44100, double seconds = 1.0) {
  const auto frames = static_cast<std::size_t>(rate * seconds);
  std::vector<float> samples(frames * 2);
  std::uint32_t seed = 12345;
  for (std::size_t i = 0; i < frames; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.05;
    const double t = static_cast<double>(i) / rate;
    const double tone =
        0.3 * std::sin(2 * M_PI * 110 * t) + 0.15 * std::sin(2 * M_PI * 880 * t) + 0.05 * std::sin(2 * M_PI * 4400 * t);
    samples[2 * i] = static_cast<float>(tone + noise);
    samples[2 * i + 1] = static_cast<float>(tone - noise);
  }
  return std::make_shared<const engine::DecodedAudio>(rate, 2, std::move(samples));
}

// A click as the user makes one: the button delivers it through the message
// loop.
inline void click(juce::Button& button) {
  bool clicked = false;
  auto action = button.onClick;
  button.onClick = [&] {
    clicked = true;
    if (action)
      action();
  };
  button.triggerClick();
  pumpMessagesUntil([&] { return clicked; }, 2000);
  button.onClick = action;
}

// A panel with its plot laid out and the given settings loaded for a sound.
struct PanelUnderTest {
  explicit PanelUnderTest(int width = 800, int height = 430) { panel.setSize(width, height); }

  void load(const domain::SampleEqualizerSettings& settings, bool withSound = true) {
    if (withSound)
      panel.setSound(testSound(), domain::SampleEditSettings{}, "Kick");
    panel.setSettings(settings, true, true);
  }

  prototype::SampleEqualizerPanel panel;
};

} // namespace sorvane::test
