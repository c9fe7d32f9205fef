/*
 * Checks the small widgets in the edit view's header by how they paint and how they react to
 * input. Labels and buttons are painted into an image over a known background, and chosen pixels
 * or areas are compared with expected colours. The button that plays the edited sound is driven
 * with direct key and mouse calls against a fake keyboard, then once more inside the real view,
 * where a press and a release must start and stop the audition exactly once. A final gallery puts
 * the widgets side by side for snapshots.
 */
#include "tests/edit/view/EditViewFixture.h"

#include "app/ui/AppearancePalette.h"
#include "app/ui/AppearanceState.h"
#include "app/ui/ThemeColours.h"

#include <gtest/gtest.h>

#include <set>

namespace sorvane::test {
namespace {

using prototype::EditView;

// Maps a design colour to the appearance in force at the time of the call, so it has to be called
// after setAppearance().
juce::Colour themed(juce::uint32 design) {
  return ui::currentAppearanceColour(juce::Colour(design));
}

// Paints a component without a window. The component must have its size already, as the image
// takes it over, and the fill stands in for the parent that would show through transparent parts.
juce::Image paintOn(juce::Component& component, juce::Colour background) {
  juce::Image image(juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
  juce::Graphics g(image);
  g.fillAll(background);
  component.paintEntireComponent(g, true);
  return image;
}

// Whether any pixel of the area is within `tolerance` of the colour.
bool anyNear(const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance) {
  // Clipping keeps the scan inside the image. An area wholly outside it becomes empty and gives
  // false.
  area = area.getIntersection(image.getBounds());
  for (int y = area.getY(); y < area.getBottom(); ++y)
    for (int x = area.getX(); x < area.getRight(); ++x)
      if (near(image.getPixelAt(x, y), colour, tolerance))
        return true;
  return false;
}

// The strict counterpart of anyNear(), with a fixed tolerance of 1. An empty area gives true, so
// the caller has to pass one that overlaps the image.
bool allNear(const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour) {
  area = area.getIntersection(image.getBounds());
  for (int y = area.getY(); y < area.getBottom(); ++y)
    for (int x = area.getX(); x < area.getRight(); ++x)
      if (!near(image.getPixelAt(x, y), colour, 1))
        return false;
  return true;
}

class EditViewHeader : public EditViewTest {};

// A title is split when digits stand before the middle dot (\xc2\xb7 in UTF-8). "A7" is not a
// plain number and " \xc2\xb7 Kick" has none, so both are drawn whole in the label's own colour,
// like a text without a dot.
TEST_F(EditViewHeader, ATitleWithAPadNumberDrawsTheNumberApart) {
  const auto background = juce::Colour(0xff15171c);
  struct Case {
    const char* text;
    bool split;
  };
  for (const auto& c : {Case{"07 \xc2\xb7 Kick", true}, Case{"Select a sound", false}, Case{"A7 \xc2\xb7 Kick", false},
                        Case{" \xc2\xb7 Kick", false}}) {
    EditView::TitleLabel label;
    label.setFont(juce::Font(18.0f, juce::Font::bold));
    // Without a border the text starts at x = 0, which the measured areas below rely on.
    label.setBorderSize({});
    label.setColour(juce::Label::textColourId, juce::Colour(0xfff3f1ea));
    label.setText(juce::CharPointer_UTF8(c.text), juce::dontSendNotification);
    label.setSize(200, 26);
    const auto image = paintOn(label, background);
    // Measures the prefix in the 16 point plain font, not the label's bold 18, to find where the
    // name begins.
    const int numberWidth =
        static_cast<int>(std::ceil(juce::Font(16.0f).getStringWidthFloat(juce::CharPointer_UTF8("07 \xc2\xb7 "))));
    // The digits in the secondary colour, the name in the label's own.
    EXPECT_EQ(anyNear(image, {0, 0, numberWidth - 4, 26}, juce::Colour(0xffaeb4c0), 8), c.split) << c.text;
    EXPECT_TRUE(anyNear(image, {numberWidth, 0, 200 - numberWidth, 26}, juce::Colour(0xfff3f1ea), 40)) << c.text;
  }
}

// A channel count left at its default draws nothing at all, even though a text is set. With a
// count given, the rings are found at the points where they cross the middle row.
TEST_F(EditViewHeader, TheFormatLineDrawsOneRingPerChannelAndNothingEmpty) {
  const auto background = juce::Colour(0xff15171c);
  EditView::AudioFormatLabel label;
  label.setColour(juce::Label::textColourId, juce::Colours::white);
  label.setText("48000 Hz", juce::dontSendNotification);
  label.setSize(160, 16);
  EXPECT_TRUE(allNear(paintOn(label, background), label.getLocalBounds(), background)) << "no sound: nothing";

  // The ring centres lie at x0 + 5 (mono) and x0 - 3 + 5, x0 + 3 + 5 (stereo);
  // the rings cross the middle row at their left and right edges.
  const float x0 = 4.0f + (20.0f - 18.0f) / 2.0f;
  // Half of the label's height of 16. With x0 = 5 the mono ring is centred at 10 and its left edge
  // falls at about 5; the stereo centres are 7 and 13, so the outer edges fall at about 2 and 18.
  const int middle = 8;
  label.channelCount = 1;
  auto mono = paintOn(label, background);
  EXPECT_TRUE(anyNear(mono, {static_cast<int>(x0), middle - 1, 2, 3}, juce::Colours::white, 120));
  // The columns at 2 and 3 are where the left stereo ring begins, so ink there would mean two
  // rings were drawn for a mono sound.
  EXPECT_FALSE(anyNear(mono, {static_cast<int>(x0) - 3, middle - 1, 2, 3}, juce::Colours::white, 120));
  label.channelCount = 2;
  auto stereo = paintOn(label, background);
  EXPECT_TRUE(anyNear(stereo, {static_cast<int>(x0) - 3, middle - 1, 2, 3}, juce::Colours::white, 120));
  EXPECT_TRUE(anyNear(stereo, {static_cast<int>(x0) + 12, middle - 1, 2, 3}, juce::Colours::white, 120));
}

// Pixel (3, 3) lies in the corner, clear of the centred text, so it shows the button's fill or the
// background.
TEST_F(EditViewHeader, ToolButtonsShowABackgroundOnlyWhenActive) {
  const auto background = juce::Colour(0xff15171c);
  EditView::HeaderButton button;
  button.style = 1;
  button.setButtonText("ms");
  button.setSize(40, 22);
  auto idle = paintOn(button, background);
  EXPECT_TRUE(near(idle.getPixelAt(3, 3), background, 1)) << "idle: no background";
  button.setToggleState(true, juce::dontSendNotification);
  auto toggled = paintOn(button, background);
  EXPECT_FALSE(near(toggled.getPixelAt(3, 3), background, 2)) << "toggled: the light fill";
  // The fill is the secondary colour at 12 percent over the background. For red that is 21 + 0.12
  // * (174 - 21), or about 39.
  const auto expected = background.interpolatedWith(juce::Colour(0xffaeb4c0), 0.12f);
  EXPECT_TRUE(near(toggled.getPixelAt(3, 3), expected, 3));
}

TEST_F(EditViewHeader, ADisabledToggledTabHasItsUnderlineAtFortyPercent) {
  const auto background = juce::Colour(0xff15171c);
  EditView::HeaderButton tab;
  tab.style = 0;
  tab.setButtonText("EQ");
  // Both button colours are made transparent, so that the underline is measured against the bare
  // background.
  tab.setColour(juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
  tab.setColour(juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
  tab.setSize(60, 28);
  tab.setToggleState(true, juce::dontSendNotification);
  const int underlineY = 28 - 2; // the bar's last row above the one-pixel margin
  const auto enabled = paintOn(tab, background);
  EXPECT_TRUE(near(enabled.getPixelAt(30, underlineY), juce::Colour(0xfff0a83a), 40));
  // Disabled, the underline is blended at 40 percent: red goes from 240 to 21 + 0.4 * (240 - 21),
  // about 109. That is far beyond the tolerance of 40 from the enabled colour, so the two checks
  // cannot both pass on one look.
  tab.setEnabled(false);
  const auto disabled = paintOn(tab, background);
  EXPECT_TRUE(
      near(disabled.getPixelAt(30, underlineY), background.interpolatedWith(juce::Colour(0xfff0a83a), 0.4f), 40));
}

// Counts presses and releases, and replaces the real keyboard with a set of key codes, so a test
// decides which keys appear to be down.
struct HoldRecorder {
  int presses = 0;
  int releases = 0;
  std::set<int> keysDown;
  void bind(EditView::EditedActionButton& button) {
    button.onPress = [this] { ++presses; };
    button.onRelease = [this] { ++releases; };
    button.isKeyDown = [this](int code) { return keysDown.count(code) > 0; };
  }
};

// Key repeat sends keyPressed() again and again while a key is held; one hold must still give one
// press and one release. The button remembers the holding key and ignores others until that key is
// up.
TEST_F(EditViewHeader, SpaceHoldsTheEditedButtonOncePerPress) {
  EditView::EditedActionButton button;
  HoldRecorder r;
  r.bind(button);
  const juce::KeyPress space(juce::KeyPress::spaceKey);
  // The fake keyboard has to show the key as down first, since keyStateChanged() asks it whether
  // the hold goes on.
  r.keysDown.insert(juce::KeyPress::spaceKey);
  for (int repeat = 0; repeat < 5; ++repeat) {
    EXPECT_TRUE(button.keyPressed(space));
    EXPECT_TRUE(button.keyStateChanged(true));
  }
  EXPECT_EQ(r.presses, 1);
  EXPECT_EQ(r.releases, 0);
  EXPECT_EQ(button.getState(), juce::Button::buttonDown);
  EXPECT_TRUE(button.keyPressed(juce::KeyPress(juce::KeyPress::returnKey))) << "swallowed while Space holds it";
  EXPECT_EQ(r.presses, 1);
  EXPECT_EQ(button.heldKey, juce::KeyPress::spaceKey);
  // A release is seen in two steps: the key leaves the set, then keyStateChanged() notices that
  // the held key is no longer down.
  r.keysDown.clear();
  EXPECT_TRUE(button.keyStateChanged(false));
  EXPECT_EQ(r.releases, 1);
  EXPECT_FALSE(button.held);
  EXPECT_FALSE(button.keyStateChanged(false)) << "no key holds it";
  EXPECT_FALSE(button.getToggleState()) << "a press never toggles";

  // Space with Ctrl and ordinary letters are not taken; returning false leaves them for other key
  // handlers.
  EXPECT_FALSE(button.keyPressed(juce::KeyPress(juce::KeyPress::spaceKey, juce::ModifierKeys::ctrlModifier, 0)));
  EXPECT_FALSE(button.keyPressed(juce::KeyPress('a')));
  EXPECT_EQ(r.presses, 1);
  button.setEnabled(false);
  EXPECT_FALSE(button.keyPressed(space));
}

// Mouse and key holds are kept apart: a mouse-up does not end a hold begun by a key. Losing the
// focus does end it, because the key-up might then never reach the button.
TEST_F(EditViewHeader, TheMouseCannotReleaseAKeyHoldAndFocusLossReleases) {
  EditView::EditedActionButton button;
  button.setSize(80, 24);
  HoldRecorder r;
  r.bind(button);
  r.keysDown.insert(juce::KeyPress::returnKey);
  ASSERT_TRUE(button.keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
  const juce::MouseEvent up(juce::Desktop::getInstance().getMainMouseSource(), {10, 10}, {}, 1.0f, 0, 0, 0, 0, &button,
                            &button, juce::Time::getCurrentTime(), {10, 10}, juce::Time::getCurrentTime(), 1, false);
  button.mouseUp(up);
  EXPECT_EQ(r.releases, 0);
  EXPECT_TRUE(button.held);
  button.focusLost(juce::Component::focusChangedDirectly);
  EXPECT_EQ(r.releases, 1);
  EXPECT_FALSE(button.held);
  EXPECT_EQ(button.heldKey, 0);

  const juce::MouseEvent down(juce::Desktop::getInstance().getMainMouseSource(), {10, 10},
                              juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 1.0f, 0, 0, 0, 0, &button,
                              &button, juce::Time::getCurrentTime(), {10, 10}, juce::Time::getCurrentTime(), 1, false);
  // A second mouse-down during the same hold adds nothing. The count of 2 is the earlier key press
  // plus this one.
  button.mouseDown(down);
  button.mouseDown(down);
  EXPECT_EQ(r.presses, 2);
  button.mouseUp(up);
  EXPECT_EQ(r.releases, 2);
}

// Here the view's own press and release handlers are in place, so the counts come from the owner's
// callbacks, and editedAuditionRunning must follow them.
TEST_F(EditViewHeader, TheViewsEditedButtonStartsAndStopsTheAudition) {
  load(48000);
  auto& edited = view->editedButton;
  ASSERT_TRUE(edited.isEnabled());
  std::set<int> keys{juce::KeyPress::spaceKey};
  // Replaces the keyboard query alone; the handlers the view installed stay as they are.
  edited.isKeyDown = [&keys](int code) { return keys.count(code) > 0; };
  edited.keyPressed(juce::KeyPress(juce::KeyPress::spaceKey));
  EXPECT_EQ(owner.playEdited, 1);
  EXPECT_TRUE(view->editedAuditionRunning);
  keys.clear();
  edited.keyStateChanged(false);
  EXPECT_EQ(owner.stopEdited, 1);
  EXPECT_FALSE(view->editedAuditionRunning);

  // The page's stop releases a held button through the same path.
  keys.insert(juce::KeyPress::spaceKey);
  edited.keyPressed(juce::KeyPress(juce::KeyPress::spaceKey));
  // Stopping from the page ends the hold as well. The key-up that arrives afterwards finds nothing
  // held, so the owner is not told to stop a second time.
  view->stopAudition();
  EXPECT_EQ(owner.stopEdited, 2);
  EXPECT_FALSE(edited.held);
  keys.clear();
  edited.keyStateChanged(false);
  EXPECT_EQ(owner.stopEdited, 2) << "already released";

  // A click plays a one-shot pad and releases its trigger at once.
  edited.triggerClick();
  pumpMessagesUntil([&] { return owner.playEdited == 3; }, 2000);
  EXPECT_EQ(owner.playEdited, 3);
  EXPECT_EQ(owner.stopEdited, 3);
  EXPECT_FALSE(view->editedAuditionRunning);
}

// A gallery of the header widgets and the controls panel with a field
// message, in Dark and Retro.
TEST_F(EditViewHeader, Snapshots) {
  for (const auto appearance : {ui::Appearance::Dark, ui::Appearance::Retro}) {
    ui::setAppearance(appearance);
    const std::string suffix = appearanceName(appearance);

    juce::Component gallery;
    // Declared before its children, so they are destroyed first and detach themselves from it.
    gallery.setSize(420, 150);
    EditView::TitleLabel title;
    title.setFont(juce::Font(18.0f, juce::Font::bold));
    title.setBorderSize({});
    // Uses the theme's setter in place of setColour(), so that the colour follows the appearance
    // chosen for this pass.
    ui::setThemeColour(title, juce::Label::textColourId, juce::Colour(0xfff3f1ea));
    title.setText(juce::CharPointer_UTF8("07 \xc2\xb7 Kick"), juce::dontSendNotification);
    title.setBounds(8, 4, 200, 26);
    gallery.addAndMakeVisible(title);
    EditView::AudioFormatLabel mono, stereo;
    for (auto* label : {&mono, &stereo}) {
      ui::setThemeColour(*label, juce::Label::textColourId, juce::Colour(0xffaeb4c0));
      label->setFont(juce::Font(11.0f));
      gallery.addAndMakeVisible(*label);
    }
    mono.channelCount = 1;
    mono.setText(juce::CharPointer_UTF8("44100 Hz \xc2\xb7 Mono"), juce::dontSendNotification);
    mono.setBounds(8, 32, 180, 16);
    stereo.channelCount = 2;
    stereo.setText(juce::CharPointer_UTF8("48000 Hz \xc2\xb7 Stereo"), juce::dontSendNotification);
    stereo.setBounds(210, 32, 180, 16);
    std::array<EditView::HeaderButton, 4> tools;
    const char* texts[] = {"ms", "s", "frames", ""};
    for (std::size_t i = 0; i < tools.size(); ++i) {
      tools[i].style = 1;
      tools[i].setButtonText(texts[i]);
      // The buttons stand 56 apart: the second, which is toggled below, starts at 8 + 56 = 64, and
      // that is where the fill is sampled later.
      tools[i].setBounds(8 + static_cast<int>(i) * 56, 56, 52, 24);
      gallery.addAndMakeVisible(tools[i]);
    }
    tools[1].setToggleState(true, juce::dontSendNotification);
    tools[2].setEnabled(false);
    tools[3].glyph = 3;
    EditView::HeaderButton tab;
    tab.icon = 16;
    tab.setButtonText("EQ");
    tab.setToggleState(true, juce::dontSendNotification);
    tab.setBounds(240, 56, 64, 26);
    gallery.addAndMakeVisible(tab);
    EditView::SourceActionButton original;
    original.setButtonText("Original");
    original.setBounds(8, 100, 90, 28);
    gallery.addAndMakeVisible(original);
    EditView::EditedActionButton edited;
    edited.setButtonText("Edited");
    edited.setToggleState(true, juce::dontSendNotification);
    // The key is reported as down for good, so the hold begun on the next line is still in force
    // when the gallery is painted.
    edited.isKeyDown = [](int) { return true; };
    edited.keyPressed(juce::KeyPress(juce::KeyPress::spaceKey));
    edited.setBounds(110, 100, 90, 28);
    gallery.addAndMakeVisible(edited);

    const auto background = ui::currentAppearanceColour(juce::Colour(0xff15171c));
    const auto image = paintOn(gallery, background);
    writeSnapshot("edit-header-widgets-" + suffix, image);
    // The toggled tool button's fill, the held Edited button's accent
    // triangle, the tab's underline.
    EXPECT_FALSE(near(image.getPixelAt(64 + 3, 56 + 3), background, 2)) << suffix;
    EXPECT_TRUE(anyNear(image, {110, 100, 90, 28}, themed(0xfff0a83a), 30)) << suffix;
    // The tab spans y from 56 to 82, so this area covers rows 79 and 80, just above its last row,
    // and leaves out one pixel at either side.
    EXPECT_TRUE(anyNear(image, {241, 56 + 26 - 3, 62, 2}, themed(0xfff0a83a), 30)) << suffix;
    EXPECT_TRUE(anyNear(image, {8, 4, 30, 26}, themed(0xffaeb4c0), 60)) << suffix;

    load(48000, {}, 48000, 2);
    // "++3" is not a number, so Return makes the field's message appear in the status label, which
    // the snapshot is meant to show.
    field(prototype::Gain).setText("++3", true);
    field(prototype::Gain).keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    ASSERT_TRUE(view->statusLabel.isVisible());
    const auto panel = paintComponent(*view);
    writeSnapshot("edit-controls-" + suffix, panel);
    // Taken from the view's layout, so the check follows the label if it moves; the text colour is
    // looked for within these bounds alone.
    const auto status = view->statusLabel.getBounds();
    EXPECT_TRUE(anyNear(panel, status, themed(0xffaeb4c0), 60)) << suffix;
    // The page background, clear of its rounded corner and frame.
    EXPECT_TRUE(near(panel.getPixelAt(view->getWidth() / 2, view->getHeight() - 4), themed(0xff1d212a), 2)) << suffix;
  }
}

} // namespace
} // namespace sorvane::test
