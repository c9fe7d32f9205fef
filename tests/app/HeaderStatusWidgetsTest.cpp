#include "app/ui/AudioStatusButton.h"
#include "app/ui/BankSelector.h"
#include "tests/app/GuiFixture.h"

#include <gmock/gmock.h>

#include <cmath>
#include <limits>

namespace sorvane::test {
namespace {

class HeaderStatusWidgetsTest : public GuiTest {};

TEST_F(HeaderStatusWidgetsTest, AudioStatusTextsForValidAndMissingOutputs) {
  ui::AudioStatusButton status;
  status.setSize(240, 36);
  EXPECT_EQ(status.rate(), "No audio");
  EXPECT_EQ(status.device(), "No device");

  struct Case {
    double rate;
    int buffer;
    const char *rateText, *bufferText, *latencyText;
  };
  const Case cases[] = {
      {48000.0, 256, "48 kHz", "256 samples", "5.3 ms"},
      {44100.0, 512, "44.1 kHz", "512 samples", "11.6 ms"},
      {0.0, 256, "No audio", "-- samples", "-- ms"},
      {-48000.0, 256, "No audio", "-- samples", "-- ms"},
      {std::numeric_limits<double>::infinity(), 256, "No audio", "-- samples", "-- ms"},
      {48000.0, 0, "No audio", "-- samples", "-- ms"},
  };
  for (const auto& c : cases) {
    status.setStatus("sorvane-test", c.rate, c.buffer, 0);
    EXPECT_EQ(status.rate(), c.rateText) << c.rate;
    EXPECT_EQ(status.buffer(), c.bufferText) << c.rate;
    EXPECT_EQ(status.latency(), c.latencyText) << c.rate;
    const bool valid = c.rateText[0] != 'N';
    EXPECT_EQ(status.bufferButton().getTooltip(),
              valid ? "Change buffer size. Current buffer: " + juce::String(c.bufferText) + ", " + c.latencyText
                    : juce::String("Open audio device settings"));
  }

  status.setStatus("sorvane-test", 48000.0, 256, 3);
  EXPECT_EQ(status.settingsButton().getTooltip(),
            juce::String(juce::CharPointer_UTF8(
                "Open audio device settings. Current device: sorvane-test, 48 kHz \xc2\xb7 3 dropped events.")));
  EXPECT_EQ(status.settingsButton().getTitle(), "Audio settings: sorvane-test, 48 kHz");
  EXPECT_EQ(status.bufferButton().getTitle(), "Audio buffer: 256 samples, 5.3 ms");
  const int repaints = status.repaintCount();
  status.setStatus("sorvane-test", 48000.0, 256, 3);
  EXPECT_EQ(status.repaintCount(), repaints) << "the same values repaint nothing";

  // The settings segment takes 11 + 46 % of what is left over 39 px.
  EXPECT_EQ(status.settingsButton().getWidth(), 11 + (int)std::floor(0.46 * (240 - 39)));
  EXPECT_EQ(status.bufferButton().getRight(), 240);

  int settings = 0, buffer = 0;
  status.onAudioSettings = [&settings] { ++settings; };
  status.onBufferSize = [&buffer] { ++buffer; };
  status.bufferButton().triggerClick();
  EXPECT_TRUE(pumpMessagesUntil([&] { return buffer > 0; }));
  EXPECT_EQ(buffer, 1);
  EXPECT_EQ(settings, 0);

  const auto image = paintComponent(status);
  writeSnapshot("header-audio-status", image);
  EXPECT_TRUE(near(image.getPixelAt(5, 18), juce::Colour(0xff202630), 3));
  EXPECT_TRUE(near(image.getPixelAt(status.bufferButton().getX(), 18), juce::Colour(0xff35404e), 3))
      << "the separator before the buffer segment";
}

// Every pad refresh sets the bank shown: the same bank paints nothing again.
TEST_F(HeaderStatusWidgetsTest, SettingTheBankShownAgainRepaintsNothing) {
  ui::BankSelector selector;
  selector.setSize(440, 36);
  PaintProbe label, marks;
  selector.addAndMakeVisible(label);
  selector.addAndMakeVisible(marks);
  label.setBounds(0, 0, 30, 36);
  marks.setBounds(selector.button(1).getBounds().getCentreX(), 2, 2, 2);
  selector.addToDesktop(0);
  selector.setVisible(true);
  ASSERT_TRUE(pumpMessagesUntil([&] { return label.paints > 0 && marks.paints > 0; }));
  ASSERT_TRUE(pumpMessagesUntilQuiet({&label, &marks}));

  // A late expose of the new window paints it all; a repaint the refresh
  // asks for comes on every try.
  bool leftAlone = false;
  for (int attempt = 0; attempt < 3 && !leftAlone; ++attempt) {
    label.paints = marks.paints = 0;
    for (int refresh = 0; refresh < 3; ++refresh)
      selector.setSelectedBank(0);
    pumpMessages(150);
    leftAlone = label.paints == 0 && marks.paints == 0;
  }
  EXPECT_TRUE(leftAlone);

  selector.setSelectedBank(1);
  EXPECT_TRUE(pumpMessagesUntil([&] { return label.paints > 0 && marks.paints > 0; }))
      << "another bank repaints its range and the buttons that changed";
  selector.removeFromDesktop();
}

TEST_F(HeaderStatusWidgetsTest, BankSelectionNotifiesOnlyUserChanges) {
  ui::BankSelector selector;
  selector.setSize(440, 36);
  std::vector<int> selected;
  selector.onBankSelected = [&selected](int bank) { selected.push_back(bank); };
  EXPECT_TRUE(selector.button(0).getToggleState());

  selector.setSelectedBank(8);
  selector.setSelectedBank(-1);
  EXPECT_EQ(selector.selected(), 0);
  selector.setSelectedBank(2);
  EXPECT_EQ(selector.selected(), 2);
  EXPECT_TRUE(selector.button(2).getToggleState());
  EXPECT_FALSE(selector.button(0).getToggleState());
  EXPECT_TRUE(selected.empty()) << "setting the bank from outside never notifies";

  selector.button(2).triggerClick();
  pumpMessages(30);
  EXPECT_TRUE(selected.empty()) << "the bank already shown";
  selector.button(3).triggerClick();
  EXPECT_TRUE(pumpMessagesUntil([&] { return !selected.empty(); }));
  EXPECT_THAT(selected, ::testing::ElementsAre(3));

  EXPECT_TRUE(selector.button(3).keyPressed(juce::KeyPress(juce::KeyPress::endKey)));
  EXPECT_EQ(selector.selected(), 7);
  EXPECT_TRUE(selector.button(7).keyPressed(juce::KeyPress(juce::KeyPress::rightKey)));
  EXPECT_EQ(selector.selected(), 7);
  EXPECT_TRUE(selector.button(7).keyPressed(juce::KeyPress(juce::KeyPress::homeKey)));
  EXPECT_TRUE(selector.button(0).keyPressed(juce::KeyPress(juce::KeyPress::leftKey)));
  EXPECT_EQ(selector.selected(), 0);
  EXPECT_THAT(selected, ::testing::ElementsAre(3, 7, 0));
  EXPECT_FALSE(
      selector.button(0).keyPressed(juce::KeyPress(juce::KeyPress::rightKey, juce::ModifierKeys::shiftModifier, 0)));

  int menuBank = -1;
  selector.onBankMenuRequested = [&menuBank](int bank, juce::Component*) { menuBank = bank; };
  selector.button(5).onMenuRequested();
  EXPECT_EQ(menuBank, 5);
  EXPECT_EQ(selector.selected(), 5);

  selector.setControllerMode(true);
  EXPECT_FALSE(selector.button(1).isEnabled());
  EXPECT_THAT(selector.button(1).getTooltip().toStdString(), ::testing::EndsWith(" Read only in Controller view."));
  selector.button(1).triggerClick();
  pumpMessages(30);
  EXPECT_EQ(selector.selected(), 5) << "read only on the Controller page";
  selector.setControllerMode(false);
  EXPECT_TRUE(selector.button(1).isEnabled());
}

TEST_F(HeaderStatusWidgetsTest, BankButtonsDescribeAndDrawTheirPads) {
  ui::BankSelector selector;
  selector.setSize(440, 36);
  EXPECT_EQ(selector.button(1).getTitle(), "Bank 2, pads 17 to 32");
  std::array<juce::uint16, 8> masks{};
  masks[0] = 0x0003;
  masks[1] = 0x0007;
  selector.setLoadedPads(masks);
  EXPECT_EQ(selector.button(1).getTooltip(), "Bank 2: pads 17 to 32. 3 of 16 pads loaded.");
  selector.button(0).litPads = 0x0001;

  // Wide: a 40 px label, 2 px gaps, 36 px buttons.
  EXPECT_EQ(selector.button(0).getX(), 40);
  EXPECT_EQ(selector.button(1).getX(), 40 + 36 + 2);
  EXPECT_EQ(selector.button(0).getWidth(), 36);

  const auto image = paintComponent(selector);
  writeSnapshot("header-bank-selector", image);
  // Bank 1's map: slot 0 lit, slot 1 loaded (selected, so in the accent),
  // slot 2 empty. The number box ends at 18, so the map starts at 20.
  const float centre = 40 + 18.0f;
  auto slot = [&](int i) {
    return image.getPixelAt((int)(centre - 5.5f + 3.0f * (float)(i % 4) + 1.0f), 20 + 3 * (i / 4) + 1);
  };
  EXPECT_TRUE(near(slot(0), juce::Colour(0xfffff4d8), 40)) << slot(0).toDisplayString(true);
  EXPECT_TRUE(near(slot(1), juce::Colour(0xfff0a83a), 40)) << slot(1).toDisplayString(true);
  EXPECT_LT(slot(2).getBrightness(), 0.5f);

  // Narrow: no range text, 1 px gaps, a 32 px label.
  selector.setSize(300, 36);
  EXPECT_EQ(selector.button(0).getX(), 32);
  EXPECT_EQ(selector.button(1).getX() - selector.button(0).getRight(), 1);
  paintComponent(selector);
}

} // namespace
} // namespace sorvane::test
