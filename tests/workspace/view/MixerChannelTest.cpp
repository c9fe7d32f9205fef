/*
 * Drives a MixerChannel through hand-built mouse events, typed text and painted images, and checks
 * the gains its callback reports. A Strip holds the channel together with the list its callback
 * fills, so a test makes a gesture and then reads the list. Gains cross the callback as integer
 * thousandths of a decibel, while the fader itself works in decibels. The last test leaves the
 * channel and checks how a bank menu row paints its slot mask.
 */
#include "workspace/view/MixerChannel.h"

#include "app/ui/BankMenuSelector.h"
#include "tests/app/GuiFixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace sorvane::prototype {
namespace {

// The static counter gives successive events strictly later times, even when they are built within
// the same millisecond. The final argument tells JUCE the mouse has moved since the press; it is
// derived from the two points, so a drag event must pass the original press point as downAt.
juce::MouseEvent eventAt(juce::Component& component, juce::Point<float> at, juce::Point<float> downAt, int clicks = 1,
                         juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier) {
  static juce::int64 ms = juce::Time::currentTimeMillis();
  const juce::Time time(++ms);
  return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                          &component, &component, time, downAt, time, clicks, at != downAt);
}

struct Strip {
  std::vector<std::int32_t> reports;
  MixerChannel channel;
  // The callback captures this, so a Strip must stay where it was built. reports is declared
  // before channel, which means the list exists before the channel can call back and is destroyed
  // after it.
  explicit Strip(int pad = 0, std::int32_t gain = 0)
      : channel(pad, "Kick", gain, [this](std::int32_t g) { reports.push_back(g); }) {
    channel.setSize(104, 600);
  }
};

class MixerChannelTest : public test::GuiTest {};

TEST_F(MixerChannelTest, TypedValuesReportAtOnceAndADragReportsOnceAtItsEnd) {
  {
    Strip strip;
    // The fader's first child is expected to be the slider's value box. The cast yields null if
    // the child order changes, and the assertion then stops the test before the pointer is used.
    auto* box = dynamic_cast<juce::Label*>(strip.channel.fader().getChildComponent(0));
    ASSERT_NE(box, nullptr);
    box->showEditor();
    ASSERT_NE(box->getCurrentTextEditor(), nullptr);
    box->getCurrentTextEditor()->setText("-6", false);
    // False means the typed text is kept rather than discarded, so closing the editor is what
    // applies -6 and reports -6000.
    box->hideEditor(false);
    EXPECT_EQ(strip.reports, std::vector<std::int32_t>{-6000}) << "typed";
  }
  {
    Strip strip;
    auto& fader = strip.channel.fader();
    const float x = static_cast<float>(fader.getWidth()) / 2;
    const juce::Point<float> down(x, static_cast<float>(fader.getPositionOfValue(0.0)));
    fader.mouseDown(eventAt(fader, down, down));
    for (const double db : {-2.0, -4.0, -6.0})
      fader.mouseDrag(eventAt(fader, {x, static_cast<float>(fader.getPositionOfValue(db))}, down));
    EXPECT_TRUE(strip.reports.empty()) << "nothing while dragging";
    fader.setValue(-6.0); // lands the drag exactly
    fader.mouseUp(eventAt(fader, {x, static_cast<float>(fader.getPositionOfValue(-6.0))}, down));
    EXPECT_EQ(strip.reports, std::vector<std::int32_t>{-6000}) << "dragged";
  }
  {
    // Starting at -12 dB makes the reset to 0 a real change, so exactly one report of 0 proves the
    // double-click worked.
    Strip strip(0, -12000);
    auto& fader = strip.channel.fader();
    const juce::Point<float> at(static_cast<float>(fader.getWidth()) / 2,
                                static_cast<float>(fader.getPositionOfValue(-12.0)));
    fader.mouseDoubleClick(eventAt(fader, at, at, 2));
    EXPECT_EQ(strip.reports, std::vector<std::int32_t>{0}) << "double-click";
  }
}

TEST_F(MixerChannelTest, ThePeakReadsAtTheFaderGainAndTurnsRedAboveZero) {
  struct Case {
    std::optional<double> peak;
    std::int32_t gain;
    const char* text;
    juce::uint32 colour;
  };
  // A linear peak of 0.5 is about -6.02 dB, shown as -6.0. With a gain of 6100, or +6.1 dB, the
  // same peak lands at about +0.08 dB, which rounds to 0.1 and takes the red colour. No peak and a
  // peak of zero are separate cases with different texts.
  const Case cases[] = {
      {std::nullopt, 0, "\xe2\x80\x94", 0xffaeb4c0},
      {0.0, 0, "\xe2\x88\x92\xe2\x88\x9e", 0xffaeb4c0},
      {0.5, 0, "-6.0", 0xffaeb4c0},
      {0.5, 6100, "0.1", 0xffec8585},
  };
  for (const auto& c : cases) {
    // Pads count from zero here and from one in texts, so pad 4 is described as Pad 5.
    Strip strip(4, c.gain);
    strip.channel.setPeak(c.peak);
    const auto& label = strip.channel.peakLabel();
    EXPECT_EQ(label.getText(), juce::String::fromUTF8(c.text));
    EXPECT_EQ(label.findColour(juce::Label::textColourId), juce::Colour(c.colour)) << c.text;
    if (!c.peak) {
      EXPECT_EQ(label.getDescription(), "Pad 5 maximum peak is being calculated.");
    }
    // Neither building the strip with a gain nor showing a peak may count as a user edit.
    EXPECT_TRUE(strip.reports.empty());
  }
}

TEST_F(MixerChannelTest, ThePadNumberAndBankBadgeCoverTheFirstAndLastPad) {
  for (const auto& [pad, name] : {std::pair{0, "first"}, std::pair{127, "last"}}) {
    Strip strip(pad);
    strip.channel.setSize(104, 560);
    const auto image = test::paintComponent(strip.channel);
    test::writeSnapshot(std::string("mixer-channel-") + name, image);
    // The number's glyphs light the top left; the badge sits top right.
    bool numberInk = false;
    // One bright pixel in the 40 by 20 area is enough, so the check does not depend on exact glyph
    // shapes. Both loops stop at the first hit.
    for (int x = 10; x < 50 && !numberInk; ++x)
      for (int y = 14; y < 34 && !numberInk; ++y)
        numberInk = image.getPixelAt(x, y).getBrightness() > 0.8f;
    EXPECT_TRUE(numberInk) << name;
    EXPECT_TRUE(test::near(image.getPixelAt(104 - 34, 16), juce::Colour(0xff11161d), 6)) << name;
  }
  Strip first(0), last(127);
  EXPECT_EQ(first.channel.getTitle(), "Pad 1 volume");
  EXPECT_EQ(last.channel.getTitle(), "Pad 128 volume");
}

TEST_F(MixerChannelTest, ABankRowCountsItsLoadedSlots) {
  // The mask 0b111 loads slots 0 to 2. Slot 15 is sampled 18 pixels right of and below slot 0, the
  // opposite corner of a four by four grid with 6 pixel steps.
  ui::BankMenuSelector::BankRow row("Bank 2", 0b111, false, false);
  row.setSize(226, 42);
  int w = 0, h = 0;
  row.getIdealSize(w, h);
  EXPECT_EQ(w, 226);
  EXPECT_EQ(h, 42);
  const auto image = test::paintComponent(row);
  EXPECT_TRUE(test::near(image.getPixelAt(14, 11), juce::Colour(0xffaeb4c0), 6)) << "slot 0 loaded";
  EXPECT_TRUE(test::near(image.getPixelAt(14 + 18, 11 + 18), juce::Colour(0xff3a414e), 6)) << "slot 15 empty";
}

} // namespace
} // namespace sorvane::prototype
