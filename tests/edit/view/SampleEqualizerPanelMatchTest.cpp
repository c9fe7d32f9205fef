/*
 * Checks matching one sound's tonal balance to another. Each case captures a reference from one
 * sound, and the matching cases then give the panel a second sound and ask for a match, either
 * through a menu answer tied to a context or directly. The reference lives in the panel and
 * survives the change of sound, so the capture has to come first. Refusals reach the tests through
 * showMessage, which the fixture turns into lines in messages.
 */
#include "tests/edit/view/EqualizerPanelFixture.h"

#include <gtest/gtest.h>

#include <map>

namespace sorvane::test {
namespace {

using Settings = domain::SampleEqualizerSettings;
using Panel = prototype::SampleEqualizerPanel;

// Noise leaning to the highs (or, with a negative tilt, to the lows): two
// sounds of different balance over the same range.
std::shared_ptr<const engine::DecodedAudio> brightNoise(float tilt = 0.6f, double seconds = 1.0) {
  const auto frames = static_cast<std::size_t>(44100 * seconds);
  std::vector<float> samples(frames * 2);
  std::uint32_t seed = 99;
  float previous = 0.0f;
  for (std::size_t i = 0; i < frames; ++i) {
    seed = seed * 1664525u + 1013904223u;
    // Dropping the low 8 bits leaves 24, and dividing by 2^24 puts the result in -0.5 up to but
    // not including 0.5. The unsigned arithmetic on the seed wraps by definition.
    const float white = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    // With tilt 0.6 a steady input is scaled by 0.4 * 0.4 = 0.16 and an alternating one by 0.4 *
    // 1.6 = 0.64, which lifts the highs. The peak is 0.5 * 0.64 = 0.32, well inside full scale.
    const float value = 0.4f * (white - tilt * previous);
    previous = tilt > 0.0f ? white : -value;
    samples[2 * i] = samples[2 * i + 1] = value;
  }
  return std::make_shared<const engine::DecodedAudio>(44100, 2, std::move(samples));
}

// Reading an absent id from the map through operator[] creates this default, a disabled and
// unticked entry with no text.
struct Item {
  juce::String text;
  bool enabled = false, ticked = false;
};

// Collects submenu entries too and leaves out those with id 0, such as separators. The first
// section header goes into header if that string is empty, so a caller reusing it has to clear it
// first.
std::map<int, Item> items(const juce::PopupMenu& menu, juce::String* header = nullptr) {
  std::map<int, Item> found;
  for (juce::PopupMenu::MenuItemIterator it(menu, true); it.next();) {
    const auto& item = it.getItem();
    if (item.isSectionHeader && header != nullptr && header->isEmpty())
      *header = item.text;
    if (item.itemID != 0)
      found[item.itemID] = {item.text, item.isEnabled, item.isTicked};
  }
  return found;
}

class SampleEqualizerPanelMatch : public GuiTest {
protected:
  SampleEqualizerPanelMatch() {
    panel().showMessage = [this](juce::MessageBoxIconType, const juce::String& title, const juce::String& text) {
      messages.add(title + ": " + text);
    };
  }
  Panel& panel() { return under.panel; }
  PanelUnderTest under{1000, 430};
  juce::StringArray messages;
};

TEST_F(SampleEqualizerPanelMatch, TheMenuOffersOnlyWhatItCanDo) {
  under.load({});
  juce::String header;
  auto menu = items(panel().makeMatchMenu(), &header);
  EXPECT_EQ(header, "Capture a stereo reference, then select a sound to match");
  EXPECT_TRUE(menu[1].enabled);
  EXPECT_FALSE(menu[2].enabled) << "no processed audio before the first Listen";
  // Ids 25 to 100 are match strengths in percent, 3 shows or hides the reference and 4 clears it;
  // none makes sense before a capture.
  for (const int id : {25, 50, 75, 100, 3, 4})
    EXPECT_FALSE(menu[id].enabled) << id;
  EXPECT_EQ(menu[50].text, juce::String(juce::CharPointer_UTF8("Match tonal balance \xc2\xb7 50%")));

  // The name of the sound, its processed audio, or none; at most 64
  // characters in the header.
  panel().captureReference(false);
  EXPECT_EQ(panel().referenceName(), "Kick");
  // The processed capture reads the Listen audio, so this has to be supplied before
  // captureReference(true).
  panel().setListening(true);
  panel().setListenAudio(testSound());
  panel().captureReference(true);
  EXPECT_EQ(panel().referenceName(), "Kick (processed)");
  const auto longName = juce::String::repeatedString("x", 80);
  panel().setSound(brightNoise(), {}, longName);
  panel().captureReference(false);
  header.clear();
  menu = items(panel().makeMatchMenu(), &header);
  EXPECT_EQ(header, "Reference: " + longName.substring(0, 64));
  for (const int id : {25, 50, 75, 100, 3, 4})
    EXPECT_TRUE(menu[id].enabled) << id;
  EXPECT_TRUE(menu[3].ticked);
  panel().setSound(testSound(), {}, "");
  panel().captureReference(false);
  EXPECT_EQ(panel().referenceName(), "Captured sound");

  // Silence has no spectrum to capture: the reference stays.
  panel().setSound(std::make_shared<const engine::DecodedAudio>(44100, 2, std::vector<float>(88200, 0.0f)), {},
                   "Silence");
  panel().captureReference(false);
  ASSERT_EQ(messages.size(), 1);
  EXPECT_EQ(messages[0],
            "Match EQ: This sound has no measurable spectrum. Choose another sound to use as the reference.");
  EXPECT_EQ(panel().referenceName(), "Captured sound");
}

TEST_F(SampleEqualizerPanelMatch, MatchingKeepsTheOutputGainInOneUndoStep) {
  panel().setSound(brightNoise(), {}, "Hat");
  panel().setSettings({}, true, true);
  // Moved off 0 first, so that the check after the capture sees a real change.
  panel().setAnalyzerChannel(1);
  panel().captureReference(false);
  EXPECT_EQ(panel().shownAnalyzerChannel(), 0) << "a capture shows the Stereo view";

  Settings before;
  before.outputGain = -3500;
  panel().setSound(brightNoise(-0.7f), {}, "Kick");
  panel().setSettings(before, true, true);
  ASSERT_FALSE(panel().reference().empty()) << "the reference outlives the sound it came from";
  panel().setAnalyzerChannel(2);
  panel().matchAnswered(100, panel().context());
  ASSERT_TRUE(messages.isEmpty()) << messages.joinIntoString("\n");
  const auto& matched = panel().workingSettings();
  // The fit changes bands and auto gain but must carry over the user's output gain; the single
  // undo below takes it all back together.
  EXPECT_EQ(matched.outputGain, -3500);
  EXPECT_TRUE(matched.autoGain);
  EXPECT_FALSE(matched.bypass);
  int enabled = 0;
  for (const auto& band : matched.bands)
    enabled += band.enabled ? 1 : 0;
  EXPECT_GT(enabled, 0);
  EXPECT_LE(enabled, 12);
  EXPECT_EQ(panel().focused(), 0) << "the lowest band is selected";
  EXPECT_EQ(panel().shownAnalyzerChannel(), 0);
  EXPECT_EQ(panel().undoDepth(), 1u);
  panel().undoEdit(false);
  EXPECT_EQ(panel().workingSettings(), before);

  // A late answer for another context does nothing; Clear keeps the display
  // switch.
  const auto stale = panel().context();
  // resetInteraction starts a new context, so the saved token no longer matches and the clear
  // request with id 4 is dropped.
  panel().resetInteraction();
  panel().matchAnswered(4, stale);
  EXPECT_FALSE(panel().reference().empty());
  panel().matchAnswered(3, panel().context());
  EXPECT_FALSE(panel().referenceShown());
  panel().matchAnswered(4, panel().context());
  EXPECT_TRUE(panel().reference().empty());
  EXPECT_FALSE(panel().referenceShown());
}

TEST_F(SampleEqualizerPanelMatch, ASpectrumTooNarrowToMatchLeavesTheSettings) {
  // A pure low tone shares too little content with broadband noise.
  panel().setSound(brightNoise(), {}, "Hat");
  panel().setSettings({}, true, true);
  panel().captureReference(false);
  const auto frames = std::size_t{44100};
  std::vector<float> tone(frames * 2);
  for (std::size_t i = 0; i < frames; ++i)
    tone[2 * i] = tone[2 * i + 1] =
        static_cast<float>(0.5 * std::sin(2 * M_PI * 60.0 * static_cast<double>(i) / 44100));
  panel().setSound(std::make_shared<const engine::DecodedAudio>(44100, 2, std::move(tone)), {}, "Sub");
  auto settings = sixBands();
  // Loading six bands gives the refused match something to damage; with default settings an
  // accidental reset would go unnoticed.
  panel().setSettings(settings, true, true);
  panel().matchTonalBalance(1.0);
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].startsWith("Match EQ: These sounds need more shared frequency content"));
  EXPECT_EQ(panel().workingSettings(), settings);
  EXPECT_EQ(panel().undoDepth(), 0u);
}

} // namespace
} // namespace sorvane::test
