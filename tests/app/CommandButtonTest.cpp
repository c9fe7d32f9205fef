/*
 * Paints command, history, project name, sampler action and warm switch buttons straight into
 * transparent images and judges them by their pixels. The fixture's paint makes one image for a
 * given highlight and press state, and pixelsLike counts the pixels near a colour, for ink whose
 * exact place is not fixed. Most checks compare two images of the same control, such as resting
 * and flashing or off and on. The flash runs on a timer, so the message loop must be pumped before
 * a button can be seen to settle again.
 */
#include "app/ui/CommandButton.h"
#include "app/ui/SorvaneLookAndFeel.h"
#include "app/ui/ThemeColours.h"
#include "tests/app/GuiFixture.h"

#include <gmock/gmock.h>

namespace sorvane::test {
namespace {

class CommandButtonTest : public GuiTest {
protected:
  ui::SorvaneLookAndFeel lookAndFeel;

  // Paints the button alone, as its owner's look and feel would.
  template <typename ButtonType> juce::Image paint(ButtonType& button, bool highlighted = false, bool down = false) {
    // paintButton is called directly so that a test can choose the highlighted and pressed states
    // without a mouse. Once the look and feel is taken away again, findColour answers from colours
    // set on the button itself or from the default look and feel.
    button.setLookAndFeel(&lookAndFeel);
    juce::Image image(juce::Image::ARGB, button.getWidth(), button.getHeight(), true);
    juce::Graphics g(image);
    button.paintButton(g, highlighted, down);
    button.setLookAndFeel(nullptr);
    return image;
  }

  // Glyphs and icons have blended edges, so a pixel counts when it is within the tolerance;
  // callers raise that for thin strokes and compare the count with a small minimum.
  static int pixelsLike(const juce::Image& image, juce::Colour colour, int tolerance = 24) {
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
      for (int x = 0; x < image.getWidth(); ++x)
        if (near(image.getPixelAt(x, y), colour, tolerance))
          ++count;
    return count;
  }
};

TEST_F(CommandButtonTest, TheStopButtonFlashesAndReturnsToItsColour) {
  ui::CommandButton stop(0, "Stop all sounds", "Stop all");
  stop.setSize(110, 30);
  EXPECT_EQ(stop.getTitle(), "Stop all sounds");
  EXPECT_EQ(stop.getTooltip(), "Stop all sounds");
  EXPECT_TRUE(static_cast<bool>(stop.getProperties()["quiet"]));
  // Colours set on the button itself take precedence over those of any look and feel, so the
  // pixels can be compared with these exact values.
  const juce::Colour plain(0xff303744), on(0xfff0a83a);
  stop.setColour(juce::TextButton::buttonColourId, plain);
  stop.setColour(juce::TextButton::buttonOnColourId, on);
  stop.setColour(juce::TextButton::textColourOffId, juce::Colours::white);
  stop.setColour(juce::TextButton::textColourOnId, juce::Colours::black);

  const auto resting = paint(stop);
  writeSnapshot("command-stop", resting);
  EXPECT_TRUE(near(resting.getPixelAt(3, 15), plain, 1)) << "no flash at first";

  stop.flash();
  EXPECT_TRUE(stop.isTimerRunning());
  // No messages are pumped between flash() and this paint, so no timer callback has run yet and
  // the flash is at its start.
  const auto flashing = paint(stop);
  writeSnapshot("command-stop-flash", flashing);
  EXPECT_TRUE(near(flashing.getPixelAt(3, 15), on, 12)) << flashing.getPixelAt(3, 15).toDisplayString(false);
  // On the bright flash the icon and label switch to the on text colour.
  EXPECT_GT(pixelsLike(flashing, juce::Colours::black, 30), 20);

  pumpMessages(900);
  // A timer callback can come late on a busy machine, so the fixed wait is followed by one on the
  // timer itself; painting sooner could still catch the flash.
  EXPECT_TRUE(pumpMessagesUntil([&] { return !stop.isTimerRunning(); })) << "the timer stops 900 ms after the flash";
  const auto after = paint(stop);
  EXPECT_TRUE(near(after.getPixelAt(3, 15), plain, 1));
  EXPECT_GT(pixelsLike(after, juce::Colours::white, 30), 20);
}

TEST_F(CommandButtonTest, OtherIconsFlashAsAnOverlayAndTinyButtonsDrawNoIcon) {
  ui::CommandButton gear(2, "Settings");
  gear.setSize(30, 30);
  gear.setColour(juce::TextButton::buttonOnColourId, juce::Colour(0xfff0a83a));
  const auto resting = paint(gear);
  writeSnapshot("command-gear", resting);
  gear.flash();
  const auto flashing = paint(gear);
  writeSnapshot("command-gear-flash", flashing);
  // Brightness runs from 0 to 1, so the flash must lift this corner pixel by more than a tenth of
  // the whole range.
  EXPECT_GT(flashing.getPixelAt(4, 4).getBrightness(), resting.getPixelAt(4, 4).getBrightness() + 0.1f);

  // A smaller side of 10 px leaves room for no icon: only the background.
  ui::CommandButton tiny(2, "Settings");
  tiny.setSize(40, 10);
  ui::CommandButton empty(4, "Pad actions");
  empty.setSize(40, 10);
  // The reference has an icon of its own, number 4, which does draw at 32 px in the loop below.
  // The two images can match only if neither icon leaves a mark of its own.
  const auto withIcon = paint(tiny), withoutIcon = paint(empty);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 40; ++x)
      ASSERT_EQ(withIcon.getPixelAt(x, y), withoutIcon.getPixelAt(x, y)) << x << "," << y;

  for (int icon = 0; icon <= 6; ++icon) {
    ui::CommandButton button(icon, "Icon");
    button.setSize(32, 32);
    const auto image = paint(button);
    writeSnapshot("command-icon-" + std::to_string(icon), image);
    // The stop button picks its own text colour against its face.
    const auto ink =
        icon == 0 ? button.findColour(juce::TextButton::textColourOffId) : ui::buttonTextColour(button, false);
    // The stop button may use either of its two text colours, so pixels near both are added up for
    // icon 0; the other icons have one ink colour.
    EXPECT_GT(pixelsLike(image, ink, 60) +
                  (icon == 0 ? pixelsLike(image, button.findColour(juce::TextButton::textColourOnId), 60) : 0),
              4)
        << icon;
  }
  EXPECT_NE(ui::commandIconOutline(5, false).toString(), ui::commandIconOutline(5, true).toString())
      << "expand and collapse point their heads differently";
}

TEST_F(CommandButtonTest, RedoIsTheUndoArrowMirrored) {
  const auto undo = ui::historyArrow(0);
  auto mirrored = ui::historyArrow(1);
  // This maps x to 25 - x, a mirror about x = 12.5: a point at x = 5 lands on 20. Without the
  // shift the arrow would end up at negative x.
  mirrored.applyTransform(juce::AffineTransform::scale(-1.0f, 1.0f).translated(25.0f, 0.0f));
  EXPECT_EQ(undo.getBounds(), mirrored.getBounds());
  // Equal bounds do not prove equal shapes, so one point is also tested for being inside or
  // outside both.
  EXPECT_TRUE(undo.contains(undo.getBounds().getCentre()) == mirrored.contains(undo.getBounds().getCentre()));
  ui::HistoryButton undoButton(0), redoButton(1);
  EXPECT_EQ(undoButton.getTitle(), "Undo");
  EXPECT_EQ(redoButton.getTitle(), "Redo");
  undoButton.setSize(30, 30);
  redoButton.setSize(30, 30);
  const auto left = paint(undoButton), right = paint(redoButton);
  writeSnapshot("history-undo", left);
  writeSnapshot("history-redo", right);
  const auto arrowColour = undoButton.findColour(juce::TextButton::textColourOffId);
  // The arrow head sits on the left for undo and on the right for redo.
  EXPECT_TRUE(near(left.getPixelAt(9, 12), arrowColour, 90) || near(left.getPixelAt(10, 12), arrowColour, 90));
  // In a 30 px wide image column x mirrors to 29 - x, so 20 and 19 here answer to 9 and 10 above.
  // Two neighbouring columns are tried because the edge of the head may fall on either.
  EXPECT_TRUE(near(right.getPixelAt(20, 12), arrowColour, 90) || near(right.getPixelAt(19, 12), arrowColour, 90));
}

TEST_F(CommandButtonTest, TheProjectStarStaysVisibleNextToAShortenedName) {
  ui::ProjectNameButton name;
  EXPECT_EQ(name.getName(), "Recent projects");
  name.setButtonText("A very long project name that cannot fit *");
  name.setSize(90, 30);
  const auto image = paint(name);
  writeSnapshot("project-name-star", image);
  // The last 12 px of the text area hold the star.
  bool starInk = false;
  // The text area starts at x 4 and is 90 - 8 = 82 px wide, so it ends at 86 and the columns
  // searched are 74 to 85. Alpha above 100 passes over faint edge pixels.
  for (int y = 0; y < 30; ++y)
    for (int x = 4 + 90 - 8 - 12; x < 4 + 90 - 8; ++x)
      starInk = starInk || image.getPixelAt(x, y).getAlpha() > 100;
  EXPECT_TRUE(starInk);
}

TEST_F(CommandButtonTest, SamplerActionsShowIconsExceptANarrowTempoButton) {
  ui::SamplerActionButton tempo("BPM / Key");
  tempo.kind = 3;
  tempo.setSize(99, 30);
  const auto narrow = paint(tempo);
  tempo.setSize(100, 30);
  const auto wide = paint(tempo);
  writeSnapshot("sampler-action-tempo-narrow", narrow);
  writeSnapshot("sampler-action-tempo-wide", wide);
  const auto ink = ui::buttonTextColour(tempo, false);
  // The label may put some ink into columns 10 to 27 as well, so the two widths are compared with
  // each other instead of expecting none in the narrow one.
  auto inkInStrip = [&](const juce::Image& image) {
    int n = 0;
    for (int y = 0; y < 30; ++y)
      for (int x = 10; x < 28; ++x)
        n += near(image.getPixelAt(x, y), ink, 60) ? 1 : 0;
    return n;
  };
  EXPECT_GT(inkInStrip(wide), inkInStrip(narrow) + 10) << "the stopwatch appears at 100 px";

  ui::SamplerActionButton load("Load sample");
  load.emphasised = true;
  load.setSize(140, 32);
  const auto suggested = paint(load);
  writeSnapshot("sampler-action-emphasised", suggested);
  EXPECT_GT(pixelsLike(suggested, juce::Colour(0xff71dc9c), 40), 30);
}

TEST_F(CommandButtonTest, TheWarmSwitchPressedMovesOnlyTheLeverPlate) {
  ui::WarmClipperSwitch warm;
  EXPECT_EQ(warm.getButtonText(), "Warm");
  EXPECT_EQ(warm.getTitle(), "Warm master clipper");
  warm.setSize(110, 36);
  const auto off = paint(warm);
  warm.setToggleState(true, juce::dontSendNotification);
  const auto on = paint(warm);
  // The switch is still on here, so the press is all that separates this image from the one
  // before.
  const auto pressed = paint(warm, false, true);
  writeSnapshot("warm-off", off);
  writeSnapshot("warm-on", on);
  writeSnapshot("warm-on-pressed", pressed);
  // The LED lights when on.
  const int lx = (int)(1 + 108 - 11.5f) + 2, ly = (int)(1 + 17 - 2.5f) + 2;
  // The casts drop the fraction before 2 is added: 97.5 becomes 99 and 15.5 becomes 17, so the
  // pixel read is (99, 17).
  EXPECT_GT(on.getPixelAt(lx, ly).getBrightness(), off.getPixelAt(lx, ly).getBrightness() + 0.3f);
  // Pressing changes pixels inside the lever well only.
  for (int y = 0; y < 36; ++y)
    for (int x = 0; x < 110; ++x)
      if (x < 7 || x > 31 || y < 18 - 11 || y > 18 + 11) {
        // Columns 7 to 31 and rows 7 to 29 are exempt; every other pixel must be identical.
        ASSERT_EQ(on.getPixelAt(x, y), pressed.getPixelAt(x, y)) << x << "," << y;
      }
}

} // namespace
} // namespace sorvane::test
