/*
 * Builds a fixed 560 by 500 arrangement of widgets, each put into a chosen state without sending
 * notifications. The constructor configures and adds the children, and its closing setSize runs
 * resized(), which places them; sizing the waveform in turn rebuilds its peaks and drops its
 * cached image. Colours are looked up during painting, so they follow the current appearance.
 * Members are public so that tests can find a widget's bounds and sample pixels there.
 */
#pragma once

// Every shared parameter widget in one component, for the snapshots and the
// paint benchmark: knobs at the detent and off it, a caption with icon, the
// tempo control with and without its dash, the field in its three styles
// and "Mixed", the glyph and transport buttons, the loading indicator and a
// cached waveform with clipped columns.

#include "app/ui/AppearanceState.h"
#include "app/ui/ParameterLabel.h"
#include "app/ui/SampleLoadingIndicator.h"
#include "app/ui/SampleParameterControl.h"
#include "app/ui/SampleParameterField.h"
#include "app/ui/SorvaneLookAndFeel.h"
#include "app/ui/TempoControl.h"
#include "app/ui/TransportButton.h"
#include "app/ui/WaveformViewButton.h"
#include "decoding/images/WaveformRasterCache.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cmath>
#include <memory>

namespace sorvane::test {

// A waveform lane drawn through its raster cache.
class GalleryWaveform : public juce::Component {
public:
  // Design colours, translated to the current appearance at each paint rather than stored
  // translated.
  static constexpr juce::uint32 waveDesign = 0xff79b8ff;
  static constexpr juce::uint32 clipDesign = 0xffec8585;
  // Columns [clipFrom, clipTo) clip.
  static constexpr int clipFrom = 200, clipTo = 212;

  // Makes one peak pair per pixel column, so the peaks always match the width.
  void resized() override {
    peaks.clear();
    for (int i = 0; i < getWidth(); ++i) {
      // Ranges from 0.05 to 0.80, so ordinary columns are never empty and stay clear of full scale
      // at 1.0.
      const double v = 0.75 * std::abs(std::sin(i * 0.045)) + 0.05;
      peaks.emplace_back(-v, v);
    }
    // The bound on the width keeps a narrow lane from writing past the peaks; one of 200 px or
    // less simply has no clipping columns.
    for (int i = clipFrom; i < std::min(clipTo, getWidth()); ++i)
      peaks[static_cast<std::size_t>(i)] = {-1.3, 1.25};
    // The stored image was drawn from the old peaks and must not be reused.
    cache.invalidate();
  }
  void paint(juce::Graphics& g) override {
    // For the gallery's 90 px lane the factor is (90 - 10) * 0.5 = 40, half the height less 5 px
    // at either edge.
    cache.render(g, getLocalBounds(), peaks, static_cast<float>(getHeight() - 10) * 0.5f,
                 ui::currentAppearanceColour(juce::Colour(waveDesign)),
                 ui::currentAppearanceColour(juce::Colour(clipDesign)));
  }

  prototype::WaveformRasterCache cache;
  prototype::ColumnPeaks peaks;
};

class WidgetGallery : public juce::Component {
public:
  WidgetGallery() {
    setLookAndFeel(&lookAndFeel);
    const double knobValues[] = {0.0, 7.0, -15.0, 0.0};
    for (std::size_t i = 0; i < knobs.size(); ++i) {
      auto& knob = knobs[i];
      knob.setSliderStyle(juce::Slider::RotaryVerticalDrag);
      knob.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
      // Has to come before setValue, since a slider limits values to its range and JUCE's default
      // of 0 to 10 would turn -15 into 0.
      knob.setRange(-24.0, 24.0, 1.0);
      knob.setDoubleClickReturnValue(true, 0.0);
      knob.setValue(knobValues[i], juce::dontSendNotification);
      knob.compactKnob = i < 3;
      addAndMakeVisible(knob);
    }
    knobs[2].setEnabled(false);

    caption.setText("Stretch", juce::dontSendNotification);
    caption.setJustificationType(juce::Justification::centred);
    caption.icon = ui::MenuIcon::stretch;
    caption.showsIcon = true;
    caption.setClickAction([] {});
    addAndMakeVisible(caption);

    unknownTempo.showsUnknown = true;
    unknownTempo.refreshDisplay();
    tempo.setTempo(98.5, juce::dontSendNotification);
    addAndMakeVisible(tempo);
    addAndMakeVisible(unknownTempo);

    const char* fieldTexts[] = {"12", "-3", "7", "Mixed"};
    const int styles[] = {0, 1, 2, 0};
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // All four fields share knob 1 as partner; the last repeats style 0 to show "Mixed".
      fields[i].setPartner(&knobs[1], styles[i]);
      // The false suppresses the change message, so these texts do not act as user edits.
      fields[i].setText(fieldTexts[i], false);
      addAndMakeVisible(fields[i]);
    }

    for (std::size_t i = 0; i < glyphs.size(); ++i) {
      // Glyph numbers run from 1 to 9, whereas the transport kinds below start at 0.
      glyphs[i].glyph = static_cast<int>(i) + 1;
      glyphs[i].setClickingTogglesState(true);
      addAndMakeVisible(glyphs[i]);
    }
    glyphs[1].setToggleState(true, juce::dontSendNotification);
    for (std::size_t i = 0; i < transport.size(); ++i) {
      transport[i].kind = static_cast<int>(i);
      transport[i].setClickingTogglesState(true);
      addAndMakeVisible(transport[i]);
    }
    transport[0].setToggleState(true, juce::dontSendNotification);
    playWithText.showsText = true;
    playWithText.setButtonText("Play");
    addAndMakeVisible(playWithText);

    addAndMakeVisible(waveform);
    addAndMakeVisible(loading);
    // Comes last because it calls resized() at once, when all children should be configured.
    setSize(560, 500);
  }
  // The look and feel is a member and is destroyed before the Component base, so the base must
  // stop referring to it first.
  ~WidgetGallery() override { setLookAndFeel(nullptr); }

  void resized() override {
    for (std::size_t i = 0; i < 3; ++i)
      knobs[i].setBounds(10 + 54 * static_cast<int>(i), 10, 45, 45);
    knobs[3].setBounds(172, 4, 60, 60);
    caption.setBounds(250, 20, 120, 22);
    tempo.setBounds(10, 70, 170, 36);
    unknownTempo.setBounds(190, 70, 170, 36);
    fields[0].setBounds(10, 120, 70, 30);
    fields[1].setBounds(90, 124, 60, 22);
    fields[2].setBounds(160, 123, 60, 24);
    fields[3].setBounds(230, 120, 80, 30);
    // The last of the nine buttons spans x 250 to 276, clear of the transport row that starts at
    // 290.
    for (std::size_t i = 0; i < glyphs.size(); ++i)
      glyphs[i].setBounds(10 + 30 * static_cast<int>(i), 165, 26, 26);
    for (std::size_t i = 0; i < transport.size(); ++i)
      transport[i].setBounds(290 + 48 * static_cast<int>(i), 163, 44, 30);
    playWithText.setBounds(290, 200, 100, 30);
    waveform.setBounds(10, 240, 540, 90);
    loading.setBounds(10, 335, 540, 160);
  }

  void paint(juce::Graphics& g) override { g.fillAll(ui::appearancePalette(ui::currentAppearance()).background()); }

  // Declared ahead of the widgets so that it is destroyed after them, as they use it through their
  // parent.
  ui::SorvaneLookAndFeel lookAndFeel;
  std::array<ui::SampleParameterControl, 4> knobs;
  ui::ParameterLabel caption;
  ui::TempoControl tempo, unknownTempo;
  std::array<ui::SampleParameterField, 4> fields;
  std::array<ui::WaveformViewButton, 9> glyphs;
  std::array<sampler_view_controls::TransportButton, 5> transport;
  sampler_view_controls::TransportButton playWithText;
  GalleryWaveform waveform;
  ui::SampleLoadingIndicator loading;
};

} // namespace sorvane::test
