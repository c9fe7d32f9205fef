/*
 * Checks the application's look and feel: its colours and fonts in each appearance, tooltip layout
 * and placement, combo box and popup menu sizes, and the pixels it paints. Tests either call its
 * methods directly or attach it to widgets, paint them into an image and compare pixels at fixed
 * points with palette colours. The current appearance is shared state set through a free function,
 * and an existing look and feel must follow it. The painting tests also write snapshots of what
 * they drew.
 */
#include "app/ui/ParameterSlider.h"
#include "app/ui/SorvaneLookAndFeel.h"
#include "app/ui/ThemeColours.h"
#include "tests/app/GuiFixture.h"

#include <gmock/gmock.h>

namespace sorvane::test {
namespace {

using ui::Appearance;

class LookAndFeelTest : public GuiTest {
protected:
  // Google Test makes a new fixture object for each test, so every test gets a fresh look and
  // feel. Widgets local to a test are destroyed before it.
  ui::SorvaneLookAndFeel lookAndFeel;
};

TEST_F(LookAndFeelTest, ColourSchemeAndComboOutlineFollowTheAppearance) {
  // No appearance has been set yet, so these are the colours of the starting appearance, with the
  // combo box outline a little brighter than its base colour.
  EXPECT_EQ(lookAndFeel.findColour(juce::ComboBox::outlineColourId), juce::Colour(0xff303744).brighter(0.13f));
  EXPECT_EQ(lookAndFeel.findColour(juce::TextButton::buttonOnColourId).getARGB(), 0xfff0a83au);
  EXPECT_EQ(
      lookAndFeel.getCurrentColourScheme().getUIColour(juce::LookAndFeel_V4::ColourScheme::windowBackground).getARGB(),
      0xff111319u);

  // The object is not rebuilt after the switch; its own colour table and its colour scheme must
  // both change.
  ui::setAppearance(Appearance::Light);
  EXPECT_EQ(lookAndFeel.findColour(juce::ComboBox::outlineColourId).getARGB(), 0xff8091a5u);
  EXPECT_EQ(lookAndFeel.findColour(juce::TextEditor::outlineColourId).getARGB(), 0xff8091a5u);
  EXPECT_EQ(lookAndFeel.findColour(juce::TextButton::buttonOnColourId).getARGB(), 0xffad4f00u);
  EXPECT_EQ(lookAndFeel.findColour(juce::TextEditor::highlightColourId), juce::Colour(0xffad4f00).withAlpha(0.3f));
  EXPECT_EQ(
      lookAndFeel.getCurrentColourScheme().getUIColour(juce::LookAndFeel_V4::ColourScheme::windowBackground).getARGB(),
      0xffdfe5edu);

  ui::setAppearance(Appearance::Studio);
  EXPECT_EQ(lookAndFeel.findColour(juce::ComboBox::outlineColourId), juce::Colour(0xff353b46).brighter(0.13f));
  // The scroll bar thumb starts from the same base colour as the combo box outline but is
  // brightened further.
  EXPECT_EQ(lookAndFeel.findColour(juce::ScrollBar::thumbColourId), juce::Colour(0xff353b46).brighter(0.22f));
}

TEST_F(LookAndFeelTest, RetroFontsAreMonospacedAndKeepTheirBoldStyle) {
  juce::TextButton button("Load");
  button.setSize(80, 24);
  button.setLookAndFeel(&lookAndFeel);
  juce::TextButton quiet("Quiet");
  // Widgets tell the look and feel about their role through named component properties such as
  // this one.
  quiet.getProperties().set("quiet", true);
  quiet.setLookAndFeel(&lookAndFeel);
  button.setToggleState(true, juce::dontSendNotification); // the accent fill makes its text bold
  EXPECT_TRUE(lookAndFeel.getTextButtonFont(button, 24).isBold());
  EXPECT_FALSE(lookAndFeel.getTextButtonFont(quiet, 24).isBold());
  // The font height is capped: a 20 px button gives 9.6, which is 0.48 of its height, while the
  // same share of 40 px would be 19.2 and comes out as 13.
  EXPECT_FLOAT_EQ(lookAndFeel.getTextButtonFont(button, 40).getHeight(), 13.0f);
  EXPECT_FLOAT_EQ(lookAndFeel.getTextButtonFont(button, 20).getHeight(), 9.6f);
  // Shows that the menu font is not monospaced beforehand, so the matches below do come from the
  // switch to Retro.
  EXPECT_NE(lookAndFeel.getPopupMenuFont().getTypefaceName(), juce::Font::getDefaultMonospacedFontName());

  ui::setAppearance(Appearance::Retro);
  const auto mono = juce::Font::getDefaultMonospacedFontName();
  EXPECT_EQ(lookAndFeel.getTextButtonFont(button, 24).getTypefaceName(), mono);
  EXPECT_TRUE(lookAndFeel.getTextButtonFont(button, 24).isBold());
  EXPECT_EQ(lookAndFeel.getAlertWindowTitleFont().getTypefaceName(), mono);
  EXPECT_TRUE(lookAndFeel.getAlertWindowTitleFont().isBold());
  EXPECT_FLOAT_EQ(lookAndFeel.getAlertWindowTitleFont().getHeight(), 23.0f);
  EXPECT_EQ(lookAndFeel.getAlertWindowMessageFont().getTypefaceName(), mono);
  EXPECT_EQ(lookAndFeel.getPopupMenuFont().getTypefaceName(), mono);
  juce::TabbedButtonBar bar(juce::TabbedButtonBar::TabsAtTop);
  juce::TabBarButton tab("Play", bar);
  EXPECT_EQ(lookAndFeel.getTabButtonFont(tab, 30).getTypefaceName(), mono);
  EXPECT_TRUE(lookAndFeel.getTabButtonFont(tab, 30).isBold());
  juce::Label label("name", "Kick");
  // The label brings its own italic font; Retro must swap the typeface and keep the style.
  label.setFont(juce::Font(15.0f, juce::Font::italic));
  EXPECT_EQ(lookAndFeel.getLabelFont(label).getTypefaceName(), mono);
  EXPECT_TRUE(lookAndFeel.getLabelFont(label).isItalic());
  button.setLookAndFeel(nullptr);
  quiet.setLookAndFeel(nullptr);
}

TEST_F(LookAndFeelTest, TooltipTitleIsBoldOnlyWhenALineFeedFollowsIt) {
  // Flattens the layout into one pair of boldness and colour for each text run, in reading order,
  // so that a test can compare the first run with the last.
  const auto runs = [](const juce::String& text) {
    const auto layout = ui::SorvaneLookAndFeel::layoutTooltip(text, 300.0f);
    std::vector<std::pair<bool, juce::uint32>> found;
    for (const auto& line : layout)
      for (const auto* run : line.runs)
        found.emplace_back(run->font.isBold(), run->colour.getARGB());
    return found;
  };
  // The text before the line feed becomes a bold, bright title and the rest a regular, dimmer
  // body. Long lines may wrap into more runs, hence the look at the first and last only.
  const auto titled = runs("Normalize\nMatches the loudest peak to 0 dB");
  ASSERT_GE(titled.size(), 2u);
  EXPECT_EQ(titled.front(), std::make_pair(true, 0xfff3f1eau));
  EXPECT_EQ(titled.back(), std::make_pair(false, 0xffaeb4c0u));

  // With no line feed, or with one as the very first character, there is no title, so every run
  // must be regular and in the bright colour.
  for (const auto* text : {"One plain line", "\nStarts with a line feed"})
    for (const auto& run : runs(text))
      EXPECT_EQ(run, std::make_pair(false, 0xfff3f1eau)) << text;
}

TEST_F(LookAndFeelTest, TooltipBoundsSitBelowTheMouseOrAboveNearTheBottom) {
  const juce::Rectangle<int> screen(0, 0, 1000, 600);
  const auto below = lookAndFeel.getTooltipBounds("Hint", {100, 100}, screen);
  // The tip sits 14 px right of the mouse and 24 px below it.
  EXPECT_EQ(below.getX(), 114);
  EXPECT_EQ(below.getY(), 124);
  // Placed below, this tip would start at 590 + 24 = 614, past the screen's 600, so it goes above
  // and ends 16 px over the mouse.
  const auto above = lookAndFeel.getTooltipBounds("Hint", {100, 590}, screen);
  EXPECT_EQ(above.getBottom(), 590 - 16);
  const auto clamped = lookAndFeel.getTooltipBounds("A hint near the right edge", {995, 100}, screen);
  // The right edge keeps 6 px from the side of the screen, even with the mouse at 995.
  EXPECT_LE(clamped.getRight(), 994);
  const auto wide = lookAndFeel.getTooltipBounds(juce::String::repeatedString("long words ", 80), {10, 10}, screen);
  // Text wraps at 320 px at most, and the tip adds 24 px in all around it.
  EXPECT_LE(wide.getWidth(), 320 + 24);
}

TEST_F(LookAndFeelTest, NarrowComboBoxGivesItsTextNoWidth) {
  juce::ComboBox box;
  box.setLookAndFeel(&lookAndFeel);
  juce::Label label;
  box.setSize(30, 24);
  lookAndFeel.positionComboBoxText(box, label);
  // The label gets the box width less 31, which for 30 px would be -1 and must be held at 0. A 120
  // px box leaves 89.
  EXPECT_EQ(label.getBounds(), juce::Rectangle<int>(7, 1, 0, 22));
  box.setSize(120, 24);
  lookAndFeel.positionComboBoxText(box, label);
  EXPECT_EQ(label.getBounds(), juce::Rectangle<int>(7, 1, 89, 22));
  int width = 0, height = 0;
  // The suggested height of 40 does not decide the result: an item comes out at 26 px and a
  // separator at 5.
  lookAndFeel.getIdealPopupMenuItemSize("Item", false, 40, width, height);
  EXPECT_EQ(height, 26);
  lookAndFeel.getIdealPopupMenuItemSize({}, true, 40, width, height);
  EXPECT_EQ(height, 5);
  box.setLookAndFeel(nullptr);
}

TEST_F(LookAndFeelTest, NeutralDetentNeedsARotaryStyleADoubleClickValueInsideTheRange) {
  juce::Slider slider(juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
  slider.setRange(-12.0, 12.0);
  // A rotary style and a range are not enough; without a double-click value there is no detent.
  // Each step below changes the conditions a little at a time.
  EXPECT_FALSE(ui::neutralDetent(slider));
  slider.setDoubleClickReturnValue(true, 0.0);
  EXPECT_EQ(ui::neutralDetent(slider), 0.0);
  // The property can switch the detent off although the slider otherwise qualifies.
  slider.getProperties().set("neutralDetent", false);
  EXPECT_FALSE(ui::neutralDetent(slider));
  // Setting the property to true does not force a detent: the other conditions still apply.
  slider.getProperties().set("neutralDetent", true);
  slider.setDoubleClickReturnValue(true, 12.0);
  EXPECT_FALSE(ui::neutralDetent(slider)) << "the maximum is not strictly inside";
  // 3.0 lies well inside the range, so the linear style alone is the reason for the refusal here.
  slider.setDoubleClickReturnValue(true, 3.0);
  slider.setSliderStyle(juce::Slider::LinearHorizontal);
  EXPECT_FALSE(ui::neutralDetent(slider));
}

// The arc's colour at an angle (radians clockwise from twelve o'clock).
juce::Colour arcPixel(const juce::Image& image, float radius, float angle) {
  const auto centre = juce::Point<float>(image.getWidth() / 2.0f, image.getHeight() / 2.0f);
  const auto point = centre.getPointOnCircumference(radius, angle);
  // Pixel 40 covers 40.0 to 41.0 and has its middle at 40.5, so half a pixel is taken off before
  // rounding to an index.
  return image.getPixelAt(juce::roundToInt(point.x - 0.5f), juce::roundToInt(point.y - 0.5f));
}

TEST_F(LookAndFeelTest, RotaryKnobWithADetentFillsFromTheMiddleOnEitherSide) {
  juce::Component parent;
  // Set on the parent only; the knobs have none of their own and inherit it.
  parent.setLookAndFeel(&lookAndFeel);
  ui::ParameterSlider knob;
  knob.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
  knob.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
  parent.addAndMakeVisible(knob);
  parent.setSize(80, 80);
  knob.setBounds(parent.getLocalBounds());
  knob.setRange(-1.0, 1.0);
  knob.setDoubleClickReturnValue(true, 0.0);
  const auto params = knob.getRotaryParameters();
  const float start = params.startAngleRadians, end = params.endAngleRadians;
  // The arc is sampled at radius 40 - 5 = 35, measured from the middle of the 80 px knob.
  const float r = 80.0f / 2.0f - 5.0f;
  const auto track = juce::Colour(0xfff0a83a), rest = juce::Colour(0xff303744);

  for (double value : {0.6, -0.6}) {
    knob.setValue(value, juce::dontSendNotification);
    const auto image = paintComponent(parent);
    writeSnapshot(value > 0 ? "knob-detent-right" : "knob-detent-left", image);
    const float middle = (start + end) / 2.0f;
    // Both samples lie an eighth of the whole sweep from the middle. A value of 0.6 in -1 to 1
    // reaches 0.3 of the sweep from the middle, so the sample on its side is inside the fill and
    // the mirrored one is outside.
    const float towardsValue = middle + (value > 0 ? 0.25f : -0.25f) * (end - start) * 0.5f;
    const float otherSide = middle - (value > 0 ? 0.25f : -0.25f) * (end - start) * 0.5f;
    EXPECT_TRUE(near(arcPixel(image, r, towardsValue), track, 40)) << value;
    EXPECT_TRUE(near(arcPixel(image, r, otherSide), rest, 40)) << value;
  }
  // With the detent gone, 0.6 fills the first 80 percent of the sweep. The sample at 10 percent is
  // then filled, which it would not be if the fill began in the middle.
  knob.getProperties().set("bipolar", false);
  knob.setDoubleClickReturnValue(false, 0.0);
  knob.setValue(0.6, juce::dontSendNotification);
  const auto fromStart = paintComponent(parent);
  EXPECT_TRUE(near(arcPixel(fromStart, r, start + 0.1f * (end - start)), track, 40))
      << "without a detent the arc fills from the start";

  // Only the parameter knob has a detent: a plain rotary slider with the
  // same double-click value fills from its start.
  juce::Slider plain(juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
  // The knob is taken out so that the plain slider paints alone in the same bounds. The angles
  // read from the knob are used again for it.
  parent.removeChildComponent(&knob);
  parent.addAndMakeVisible(plain);
  plain.setBounds(parent.getLocalBounds());
  plain.setRange(-1.0, 1.0);
  plain.setDoubleClickReturnValue(true, 0.0);
  plain.setValue(0.6, juce::dontSendNotification);
  const auto plainImage = paintComponent(parent);
  writeSnapshot("knob-plain-rotary", plainImage);
  EXPECT_TRUE(near(arcPixel(plainImage, r, start + 0.1f * (end - start)), track, 40));
  parent.setLookAndFeel(nullptr);
}

TEST_F(LookAndFeelTest, VerticalSliderIsDrawnByTheBaseLookAndFeel) {
  // This reference gets its scheme spelled out and its slider colours copied from the tested
  // object, so a differing pixel points to the drawing and not to the colours.
  juce::LookAndFeel_V4 base(
      juce::LookAndFeel_V4::ColourScheme(juce::Colour(0xff111319), juce::Colour(0xff1d212a), juce::Colour(0xff1d212a),
                                         juce::Colour(0xff303744), juce::Colour(0xfff3f1ea), juce::Colour(0xff303744),
                                         juce::Colour(0xff111319), juce::Colour(0xfff0a83a), juce::Colour(0xfff3f1ea)));
  for (int id : {juce::Slider::backgroundColourId, juce::Slider::trackColourId, juce::Slider::thumbColourId})
    base.setColour(id, lookAndFeel.findColour(id));
  juce::Slider slider(juce::Slider::LinearVertical, juce::Slider::NoTextBox);
  slider.setSize(30, 120);
  // A JUCE slider's range is 0 to 10 unless set, so 3 puts the thumb between the ends.
  slider.setValue(3.0);
  slider.setLookAndFeel(&lookAndFeel);
  const auto ours = paintComponent(slider);
  // The same slider is painted twice with only the look and feel swapped, so value and size cannot
  // differ.
  slider.setLookAndFeel(&base);
  const auto theirs = paintComponent(slider);
  slider.setLookAndFeel(nullptr);
  // ASSERT stops at the first differing pixel; otherwise one change could report up to 3600
  // failures.
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 30; ++x)
      ASSERT_EQ(ours.getPixelAt(x, y), theirs.getPixelAt(x, y)) << x << "," << y;
}

// A panel of the widgets the look and feel draws, for snapshots.
struct WidgetPanel : juce::Component {
  juce::TextButton plain{"Load"}, accent{"Export"}, quiet{"Quiet"}, workspace{"Edit"};
  juce::ToggleButton tick{"Loop"};
  juce::Slider linear{juce::Slider::LinearHorizontal, juce::Slider::NoTextBox};
  juce::Slider knob{juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox};
  juce::ComboBox combo;
  juce::TextEditor editor;

  WidgetPanel() {
    for (juce::Component* c : std::initializer_list<juce::Component*>{&plain, &accent, &quiet, &workspace, &tick,
                                                                      &linear, &knob, &combo, &editor})
      addAndMakeVisible(c);
    // The toggle state is what gives this button its accent fill; its name does nothing.
    accent.setToggleState(true, juce::dontSendNotification);
    quiet.getProperties().set("quiet", true);
    workspace.getProperties().set("workspace", true);
    workspace.setToggleState(true, juce::dontSendNotification);
    tick.setToggleState(true, juce::dontSendNotification);
    linear.setRange(0.0, 1.0);
    linear.setValue(0.5);
    knob.setRange(0.0, 1.0);
    knob.setValue(0.7);
    combo.addItem("Factory drum kit", 1);
    combo.setSelectedId(1);
    // The text has characters outside ASCII, so the bytes must be marked as UTF-8 for JUCE to
    // decode them properly.
    editor.setText(juce::CharPointer_UTF8("Kick · 120 × 2 — ✓ …"));
    setSize(420, 200);
    // The pixel checks use fixed coordinates, so moving a widget changes what they read. For
    // example, (120, 30) lies in the accent button, 10 px from its left edge and 8 px above its
    // bottom.
    plain.setBounds(10, 10, 90, 28);
    accent.setBounds(110, 10, 90, 28);
    quiet.setBounds(210, 10, 90, 28);
    workspace.setBounds(310, 10, 90, 28);
    tick.setBounds(10, 50, 120, 24);
    combo.setBounds(140, 50, 160, 26);
    linear.setBounds(10, 90, 200, 24);
    knob.setBounds(220, 86, 80, 80);
    editor.setBounds(10, 130, 200, 26);
  }
  // The colour is given as its Dark value and mapped to its counterpart in the current appearance.
  void paint(juce::Graphics& g) override { g.fillAll(ui::currentAppearanceColour(juce::Colour(0xff111319))); }
};

TEST_F(LookAndFeelTest, WidgetsInEveryAppearanceUseTheirRoleColours) {
  for (auto appearance : allAppearances) {
    ui::setAppearance(appearance);
    const auto& palette = ui::appearancePalette(appearance);
    // The panel is built after the appearance is set and lasts one round, so no widget keeps
    // colours from the previous one.
    WidgetPanel panel;
    panel.setLookAndFeel(&lookAndFeel);
    ui::applyAppearance(panel);
    const auto image = paintComponent(panel);
    writeSnapshot(std::string("widgets-") + appearanceName(appearance), image);
    const auto name = appearanceName(appearance);

    // The toggled-on accent button is filled with the accent (Studio shades it).
    const auto accentFill = image.getPixelAt(120, 30);
    EXPECT_TRUE(near(accentFill, palette.accent(), appearance == Appearance::Studio ? 30 : 3))
        << name << " " << accentFill.toDisplayString(true);
    // The plain button's body is the outline role.
    EXPECT_TRUE(near(image.getPixelAt(20, 30), palette.outline(), appearance == Appearance::Studio ? 30 : 3)) << name;
    // The linear slider's filled track is accent left of the thumb and outline-coloured right of it.
    EXPECT_TRUE(near(image.getPixelAt(30, 102), palette.accent(), 3)) << name;
    // Light draws the unfilled track in the muted role. At value 0.5 the thumb is near x = 110, so
    // the samples at 30 and 190 fall on either side of it.
    const auto rest = appearance == Appearance::Light ? palette.muted() : palette.outline();
    EXPECT_TRUE(near(image.getPixelAt(190, 102), rest, 3)) << name;
    // The combo box body is the surface; the panel around it the background.
    EXPECT_TRUE(near(image.getPixelAt(150, 70), palette.surface(), 3)) << name;
    // No widget covers this corner, so the panel's own fill must match exactly.
    EXPECT_TRUE(near(image.getPixelAt(415, 195), palette.background(), 0)) << name;
    // The quiet button draws no body in Dark and Light; the workspace button gets its accent underline.
    if (appearance == Appearance::Dark || appearance == Appearance::Light) {
      // The point is 5 px inside the quiet button's top left corner; finding the bare background
      // there means no body was painted.
      EXPECT_TRUE(near(image.getPixelAt(215, 15), palette.background(), 0)) << name;
    }
    // The button ends at y = 38, so y = 36 falls on the underline along its lower edge.
    EXPECT_TRUE(near(image.getPixelAt(340, 36), palette.accent(), 3)) << name;
    panel.setLookAndFeel(nullptr);
  }
}

TEST_F(LookAndFeelTest, TooltipsAndAlertBoxesInEveryAppearance) {
  for (auto appearance : allAppearances) {
    ui::setAppearance(appearance);
    const auto& palette = ui::appearancePalette(appearance);
    const auto name = appearanceName(appearance);

    // The image starts out cleared, so a pixel the tooltip leaves alone keeps alpha 0, which the
    // corner check relies on.
    juce::Image tip(juce::Image::ARGB, 240, 70, true);
    {
      // The block destroys the graphics context, so drawing is finished before any pixel is read.
      juce::Graphics g(tip);
      lookAndFeel.drawTooltip(g, juce::CharPointer_UTF8("Clear pad\nRemoves the sound × 1 — ✓"), 240, 70);
    }
    writeSnapshot(std::string("tooltip-") + name, tip);
    EXPECT_TRUE(near(tip.getPixelAt(120, 64), palette.surface(), 0)) << name;
    if (appearance == Appearance::Dark || appearance == Appearance::Light) {
      EXPECT_EQ(tip.getPixelAt(0, 0).getAlpha(), 0) << name << ": the 8-pixel corners stay clear";
    }

    juce::AlertWindow alert("Couldn't complete this action", "The pad is busy. Please try again.",
                            juce::MessageBoxIconType::NoIcon);
    alert.setLookAndFeel(&lookAndFeel);
    alert.addButton("OK", 1);
    alert.setSize(420, 180);
    const auto image = paintComponent(alert);
    writeSnapshot(std::string("alert-") + name, image);
    // The body's gradient ends in the background role; Retro and Studio add the accent bar at the top.
    EXPECT_TRUE(near(image.getPixelAt(200, 170), palette.background(), 3)) << name;
    const auto top = ui::currentAppearanceColour(juce::Colour(0xff20252e));
    // The expected bar colour is worked out by laying the accent at 80 percent opacity over the
    // gradient's top colour. Dark and Light must show that top colour itself at the same pixel.
    const auto bar = top.overlaidWith(palette.accent().withAlpha(0.8f));
    if (appearance == Appearance::Retro || appearance == Appearance::Studio)
      EXPECT_TRUE(near(image.getPixelAt(100, 9), bar, 6)) << name << ": accent bar";
    else
      EXPECT_TRUE(near(image.getPixelAt(100, 9), top, 6)) << name << ": no accent bar";
    alert.setLookAndFeel(nullptr);
  }
}

} // namespace
} // namespace sorvane::test
