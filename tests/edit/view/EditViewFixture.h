#pragma once

#include "app/ui/SorvaneLookAndFeel.h"
#include "decoding/DecodedAudio.h"
#include "edit/view/EditView.h"
#include "tests/app/GuiFixture.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>
#include <vector>

namespace sorvane::test {

// A sound of `frames` frames of a quiet ramp.
inline std::shared_ptr<const engine::DecodedAudio> makeSound(std::uint64_t frames, std::uint32_t rate = 48000,
                                                             std::uint16_t channels = 1) {
  std::vector<float> samples(static_cast<std::size_t>(frames * channels));
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = 0.25f * static_cast<float>(i % 100) / 100.0f;
  return std::make_shared<const engine::DecodedAudio>(rate, channels, std::move(samples));
}

// Stands in for the workspace: records every callback with the edit source
// the view names while it runs.
struct RecordingOwner {
  struct Apply {
    domain::SampleEditSettings settings;
    std::optional<int> origin;
  };
  std::vector<Apply> applies;
  std::vector<Apply> liveChanges;
  std::vector<domain::SampleEditSettings> normalizes;
  int cancels = 0;
  int playOriginal = 0;
  int playEdited = 0;
  int stopEdited = 0;
  int tempoClicks = 0;
  int identityClicks = 0;

  void bind(prototype::EditView& view) {
    auto* v = &view;
    view.onApply = [this, v](domain::SampleEditSettings s) { applies.push_back({s, v->commitOrigin}); };
    view.onLiveChange = [this, v](domain::SampleEditSettings s) { liveChanges.push_back({s, v->commitOrigin}); };
    view.onLiveChangeCancelled = [this] { ++cancels; };
    view.onNormalize = [this](domain::SampleEditSettings s) { normalizes.push_back(s); };
    view.onPlayOriginal = [this] { ++playOriginal; };
    view.onPlayEdited = [this] { ++playEdited; };
    view.onStopEdited = [this] { ++stopEdited; };
    view.onTempoClicked = [this] { ++tempoClicks; };
    view.onIdentityClicked = [this] { ++identityClicks; };
  }
};

// The view in a window of its own, with the program's look and feel.
class EditViewTest : public GuiTest {
protected:
  void SetUp() override {
    GuiTest::SetUp();
    juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
    view = std::make_unique<prototype::EditView>();
    view->setBounds(0, 0, 900, 320);
    view->addToDesktop(0);
    view->setVisible(true);
    owner.bind(*view);
  }
  void TearDown() override {
    view.reset();
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    GuiTest::TearDown();
  }

  void load(std::uint64_t frames, domain::SampleEditSettings settings = {}, std::uint32_t rate = 48000,
            std::uint16_t channels = 1) {
    view->setSound(makeSound(frames, rate, channels), settings, juce::CharPointer_UTF8("07 \xc2\xb7 Kick"));
  }

  ui::SampleParameterField& field(int index) { return view->parameterFields[static_cast<std::size_t>(index)]; }
  ui::SampleParameterControl& knob(int index) { return view->parameterKnobs[static_cast<std::size_t>(index)]; }

  // Gives the field the keyboard focus, as a click into it would.
  // The window's own focus arrives late from the X server and would take
  // the focus back, so it is awaited first.
  bool focus(int index) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      view->toFront(true);
      pumpMessagesUntil([&] { return view->getPeer() != nullptr && view->getPeer()->isFocused(); }, 3000);
      pumpMessages(50);
      field(index).grabKeyboardFocus();
      if (pumpMessagesUntil([&] { return field(index).hasKeyboardFocus(false); }, 2000)) {
        pumpMessages(50);
        if (field(index).hasKeyboardFocus(false))
          return true;
      }
    }
    return false;
  }

  // Types `text` over the field's text and presses Return in it.
  void typeAndReturn(int index, const juce::String& text) {
    field(index).setText(text, true);
    field(index).keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
  }

  ui::SorvaneLookAndFeel lookAndFeel;
  RecordingOwner owner;
  std::unique_ptr<prototype::EditView> view;
};

} // namespace sorvane::test
