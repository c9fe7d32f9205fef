/*
 * Checks the colour system: the palettes, the mapping of a design colour onto a palette, and the
 * global switch that re-colours open windows. Design colours are the Dark ones; appearanceColour
 * sends them to a role, a brightness ramp or a hue, and setThemeColour stores them as tags on a
 * component. On a change of appearance, components under a SorvaneLookAndFeel take their colours
 * from those tags again. The palette and mapping tests call plain functions, while the state tests
 * change global state and so use the GUI fixture.
 */
#include "app/ui/AppearanceState.h"
#include "app/ui/SorvaneLookAndFeel.h"
#include "app/ui/ThemeColours.h"
#include "tests/app/GuiFixture.h"

#include <gmock/gmock.h>

namespace sorvane::test {
namespace {

using ui::Appearance;
using ui::PaletteRole;

juce::Colour role(Appearance appearance, PaletteRole which) {
  return ui::appearancePalette(appearance)[which];
}

TEST(AppearancePalette, GivesEachAppearanceItsRoleColoursAndDarkForUnknownValues) {
  struct Case {
    Appearance appearance;
    PaletteRole role;
    juce::uint32 argb;
  };
  const Case cases[] = {
      {Appearance::Dark, PaletteRole::background, 0xff111319},
      {Appearance::Dark, PaletteRole::emphasis, 0xfff3f1ea},
      {Appearance::Light, PaletteRole::surface, 0xffffffff},
      {Appearance::Light, PaletteRole::accent, 0xffad4f00},
      {Appearance::Light, PaletteRole::textOnAccent, 0xffedf2f7},
      {Appearance::Retro, PaletteRole::muted, 0xff65714e},
      {Appearance::Retro, PaletteRole::emphasis, 0xff1b3421},
      {Appearance::Studio, PaletteRole::accent, 0xfff65a46},
      {Appearance::Studio, PaletteRole::danger, 0xffff8a80},
      {Appearance::Studio, PaletteRole::emphasis, 0xffb4f1c1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(role(c.appearance, c.role).getARGB(), c.argb) << (int)c.appearance << " role " << (int)c.role;
  // Values outside the enum, 7 and -1 here, select the Dark colours; the whole colour list is
  // compared.
  EXPECT_EQ(ui::appearancePalette(static_cast<Appearance>(7)).colours, ui::appearancePalette(Appearance::Dark).colours);
  EXPECT_EQ(ui::appearancePalette(static_cast<Appearance>(-1)).colours,
            ui::appearancePalette(Appearance::Dark).colours);
}

TEST(AppearanceColour, MapsEveryDesignColourOfTheRoleTableToItsRoleKeepingAlpha) {
  // Several design colours share a role, so near shades merge: 07090d, 080b10, 090b10 and 111319
  // become one background. The mapping cannot be reversed, so going back to Dark needs the design
  // colour itself, which the theme tags keep.
  const std::pair<juce::uint32, PaletteRole> table[] = {
      {0xff07090d, PaletteRole::background},    {0xff080b10, PaletteRole::background},
      {0xff090b10, PaletteRole::background},    {0xff111319, PaletteRole::background},
      {0xff171b23, PaletteRole::surface},       {0xff1a1e26, PaletteRole::surface},
      {0xff1b2029, PaletteRole::surface},       {0xff1d212a, PaletteRole::surface},
      {0xff222832, PaletteRole::outline},       {0xff282e39, PaletteRole::outline},
      {0xff303744, PaletteRole::outline},       {0xff535863, PaletteRole::muted},
      {0xffd7e5df, PaletteRole::text},          {0xffe5ebe9, PaletteRole::text},
      {0xfff3f1ea, PaletteRole::text},          {0xffa3adbd, PaletteRole::secondaryText},
      {0xffaeb4c0, PaletteRole::secondaryText}, {0xffe9bd72, PaletteRole::accent},
      {0xfff0a83a, PaletteRole::accent},        {0xfff0b45a, PaletteRole::accent},
      {0xff79b8ff, PaletteRole::info},          {0xff79c9df, PaletteRole::info},
      {0xff68d9b5, PaletteRole::success},       {0xff6fc89d, PaletteRole::success},
      {0xff75c99a, PaletteRole::success},       {0xffe36a6a, PaletteRole::danger},
      {0xffec8585, PaletteRole::danger},        {0xffff655f, PaletteRole::danger},
  };
  // Dark is left out because it returns design colours unchanged, as the next test shows.
  for (auto appearance : {Appearance::Light, Appearance::Retro, Appearance::Studio})
    for (const auto& [design, which] : table) {
      const auto translucent = juce::Colour(design).withAlpha(static_cast<juce::uint8>(0x80));
      EXPECT_EQ(ui::appearanceColour(translucent, appearance).getARGB(),
                role(appearance, which).withAlpha(static_cast<juce::uint8>(0x80)).getARGB())
          << std::hex << design << " in " << appearanceName(appearance);
    }
  // A spelled-out result beside the computed ones: 303744 is an outline, c2cddb in Light, and the
  // alpha of 80 survives.
  EXPECT_EQ(ui::appearanceColour(juce::Colour(0x80303744), Appearance::Light).getARGB(), 0x80c2cddbu);
}

TEST(AppearanceColour, LeavesDarkAndFullyTransparentColoursUnchanged) {
  for (juce::uint32 argb : {0xff303744u, 0xff123456u, 0x40ff0000u, 0xffffffffu})
    EXPECT_EQ(ui::appearanceColour(juce::Colour(argb), Appearance::Dark).getARGB(), argb);
  // Zero alpha stops the mapping: in Light, 00303744 stays as it is and does not become 00c2cddb.
  for (auto appearance : allAppearances)
    for (juce::uint32 argb : {0x00303744u, 0x00ffffffu, 0x00ff0000u, 0x00000000u})
      EXPECT_EQ(ui::appearanceColour(juce::Colour(argb), appearance).getARGB(), argb) << appearanceName(appearance);
  // An unknown appearance counts as Dark here too, so nothing is mapped.
  EXPECT_EQ(ui::appearanceColour(juce::Colour(0xff123456), static_cast<Appearance>(9)).getARGB(), 0xff123456u);
}

TEST(AppearanceColour, MapsNeutralsOntoTheBrightnessRampIncludingBlackAndWhite) {
  for (auto appearance : {Appearance::Light, Appearance::Retro, Appearance::Studio}) {
    // Neutrals are placed by brightness on a ramp that runs from background through muted and
    // secondary text to text.
    const auto& palette = ui::appearancePalette(appearance);
    const auto name = appearanceName(appearance);
    EXPECT_EQ(ui::appearanceColour(juce::Colours::black, appearance), palette.background()) << name;
    // 0x0d is 13 / 255 = 0.051, below the second stop, where the ramp is still flat.
    EXPECT_EQ(ui::appearanceColour(juce::Colour(0xff0d0d0d), appearance), palette.background()) << name;
    // 0x1a is brightness 0.102: a sliver past the second stop, still almost background.
    EXPECT_TRUE(near(ui::appearanceColour(juce::Colour(0xff1a1a1a), appearance), palette.background(), 3)) << name;
    EXPECT_EQ(ui::appearanceColour(juce::Colours::white, appearance), palette.text()) << name;
    EXPECT_EQ(ui::appearanceColour(juce::Colour(0x80ffffff), appearance), palette.text().withAlpha((juce::uint8)0x80))
        << name;
    // Brightness 0.57 lies halfway between muted (0.39) and secondary text (0.75).
    const auto grey = juce::Colour::greyLevel(0.57f);
    // The level is read back because it is stored in eight bits: 0.57 becomes 145 / 255 = 0.5686,
    // so the mix is 0.496 and not exactly a half.
    const float v = (float)grey.getRed() / 255.0f;
    const auto expected = palette.muted().interpolatedWith(palette.secondaryText(), (v - 0.39f) / 0.36f);
    EXPECT_TRUE(near(ui::appearanceColour(grey, appearance), expected, 1)) << name;
    // A bluish grey (hue 0.6, saturation 0.5) counts as neutral too.
    const auto slate = juce::Colour(0.6f, 0.5f, 1.0f, 1.0f);
    EXPECT_EQ(ui::appearanceColour(slate, appearance), palette.text()) << name;
  }
}

TEST(AppearanceColour, MapsSaturatedColoursByHue) {
  // In Retro, red (hue 0) and pink (hue 0.9) share one colour, while green (0.33) and blue (0.6)
  // get their own. Saturation decides whether hue counts at all: at hue 0.6 a saturation of 0.9 is
  // a colour, whereas 0.5 was neutral in the test above.
  EXPECT_EQ(ui::appearanceColour(juce::Colour(0xffff0000), Appearance::Retro).getARGB(), 0xffefbf6bu);
  EXPECT_EQ(ui::appearanceColour(juce::Colour(0.33f, 1.0f, 1.0f, 1.0f), Appearance::Retro).getARGB(), 0xff9cda72u);
  EXPECT_EQ(ui::appearanceColour(juce::Colour(0.6f, 0.9f, 1.0f, 1.0f), Appearance::Retro).getARGB(), 0xff7bc9d4u);
  EXPECT_EQ(ui::appearanceColour(juce::Colour(0.9f, 1.0f, 1.0f, 1.0f), Appearance::Retro).getARGB(), 0xffefbf6bu);

  const auto orange = juce::Colour(0.08f, 0.4f, 0.9f, 1.0f);
  // Orange keeps its hue. Its saturation of 0.4 is under the floor and rises to 0.48, and its
  // brightness is set by the appearance: from 0.9 down to 0.56 in Light, and 0.9 in Studio.
  for (auto [appearance, brightness] : {std::pair{Appearance::Light, 0.56f}, std::pair{Appearance::Studio, 0.9f}}) {
    const auto mapped = ui::appearanceColour(orange, appearance);
    EXPECT_NEAR(mapped.getHue(), 0.08f, 0.01f);
    EXPECT_NEAR(mapped.getSaturation(), 0.48f, 0.01f) << "saturation is raised to at least 0.48";
    EXPECT_NEAR(mapped.getBrightness(), brightness, 0.01f);
  }
  // A dark saturated colour sinks into the surface.
  const auto darkRed = juce::Colour(0.0f, 1.0f, 0.2f, 0.5f);
  // Brightness 0.2 gives a mix of 0.18 + 0.35 * 0.2 = 0.25: a quarter of the way from the surface
  // to red at brightness 0.9. The mix is made with opaque red, and the input's alpha of 0.5 is put
  // back last.
  const auto expected = ui::appearancePalette(Appearance::Studio)
                            .surface()
                            .interpolatedWith(juce::Colour(0.0f, 1.0f, 0.9f, 1.0f), 0.18f + 0.35f * 0.2f)
                            .withAlpha(darkRed.getAlpha());
  EXPECT_TRUE(near(ui::appearanceColour(darkRed, Appearance::Studio), expected, 2));
}

class AppearanceStateTest : public GuiTest {};

struct CountingListener : ui::AppearanceListener {
  int calls = 0;
  void appearanceChanged() override { ++calls; }
};

TEST_F(AppearanceStateTest, SettingTheCurrentAppearanceCallsNoListenerAndTouchesNoComponent) {
  CountingListener listener;
  // The state outlives this test, so the listener has to be removed again before it goes out of
  // scope.
  ui::appearanceState().listeners.add(&listener);
  ui::SorvaneLookAndFeel lookAndFeel;
  juce::Label label;
  label.setLookAndFeel(&lookAndFeel);
  ui::setThemeColour(label, juce::Label::textColourId, juce::Colour(0xfff3f1ea));
  label.addToDesktop(0);
  // A colour set by hand stays until a real change re-colours from the tags.
  label.setColour(juce::Label::textColourId, juce::Colours::red);

  // Dark is in force already, so this must do nothing: the red would be lost if the tags were
  // applied again.
  ui::setAppearance(Appearance::Dark);
  EXPECT_EQ(listener.calls, 0);
  EXPECT_EQ(label.findColour(juce::Label::textColourId), juce::Colours::red);

  ui::setAppearance(Appearance::Light);
  EXPECT_EQ(listener.calls, 1);
  EXPECT_EQ(ui::currentAppearance(), Appearance::Light);
  // The Light text colour comes from the tag f3f1ea; the red set by hand leaves no trace.
  EXPECT_EQ(label.findColour(juce::Label::textColourId).getARGB(), 0xff152235u);

  ui::appearanceState().listeners.remove(&listener);
  label.removeFromDesktop();
  // JUCE components do not own their look and feel, so it is detached before it is destroyed.
  label.setLookAndFeel(nullptr);
}

TEST_F(AppearanceStateTest, ThemeColourTagsRoundTripFromDarkToStudioAndBack) {
  ui::SorvaneLookAndFeel lookAndFeel;
  juce::Component window;
  window.setLookAndFeel(&lookAndFeel);
  juce::TextButton button;
  juce::TextEditor editor;
  window.addAndMakeVisible(button);
  window.addAndMakeVisible(editor);
  ui::setThemeColour(button, juce::TextButton::buttonColourId, juce::Colour(0xff303744));
  // 4a7bd0 is in no row of the role table, so the test asks only that Studio changes it. Back in
  // Dark it must return exactly, which the stored tag makes possible.
  ui::setThemeColour(button, juce::TextButton::textColourOffId, juce::Colour(0xff4a7bd0));
  ui::setThemeColour(editor, juce::TextEditor::textColourId, juce::Colour(0xffaeb4c0));
  editor.setText("kick");
  EXPECT_TRUE(button.getProperties().contains("sorvaneColour" + juce::String(juce::TextButton::buttonColourId)));
  // 0xff303744 has its top bit set, so as an int it is negative; the two casts bring the unsigned
  // value back.
  EXPECT_EQ((juce::uint32)(int)button.getProperties()["sorvaneColour16777472"], 0xff303744u)
      << "the tag of buttonColourId 0x1000100 ends in its decimal number";
  window.addToDesktop(0);

  ui::setAppearance(Appearance::Studio);
  EXPECT_EQ(button.findColour(juce::TextButton::buttonColourId), role(Appearance::Studio, PaletteRole::outline));
  EXPECT_EQ(editor.findColour(juce::TextEditor::textColourId), role(Appearance::Studio, PaletteRole::secondaryText));
  EXPECT_NE(button.findColour(juce::TextButton::textColourOffId).getARGB(), 0xff4a7bd0u);

  ui::setAppearance(Appearance::Dark);
  EXPECT_EQ(button.findColour(juce::TextButton::buttonColourId).getARGB(), 0xff303744u);
  EXPECT_EQ(button.findColour(juce::TextButton::textColourOffId).getARGB(), 0xff4a7bd0u);
  EXPECT_EQ(editor.findColour(juce::TextEditor::textColourId).getARGB(), 0xffaeb4c0u);
  window.removeFromDesktop();
  window.setLookAndFeel(nullptr);
}

TEST_F(AppearanceStateTest, TreesWithoutAThemedLookAndFeelAreLeftAlone) {
  juce::Component window;
  juce::Label plain;
  window.addAndMakeVisible(plain);
  // Tagged as in the first state test, where the same colour turned into 152235 in Light. Here no
  // SorvaneLookAndFeel is set on the tree, and the tag alone changes nothing.
  ui::setThemeColour(plain, juce::Label::textColourId, juce::Colour(0xfff3f1ea));
  window.addToDesktop(0);
  ui::setAppearance(Appearance::Light);
  EXPECT_EQ(plain.findColour(juce::Label::textColourId).getARGB(), 0xfff3f1eau);
  window.removeFromDesktop();
}

TEST_F(AppearanceStateTest, CornerRadiusFollowsTheAppearance) {
  // Retro gives a radius of 1, raising 0.5 as well as cutting 8. Studio caps it at 3, so 8 becomes
  // 3 and 2 stays. Dark and Light pass 8 through.
  const std::tuple<Appearance, float, float> cases[] = {
      {Appearance::Dark, 8, 8},   {Appearance::Light, 8, 8},  {Appearance::Retro, 8, 1},
      {Appearance::Studio, 8, 3}, {Appearance::Studio, 2, 2}, {Appearance::Retro, 0.5f, 1},
  };
  for (const auto& [appearance, given, expected] : cases) {
    ui::setAppearance(appearance);
    EXPECT_EQ(ui::appearanceCornerRadius(given), expected) << appearanceName(appearance) << " " << given;
  }
}

TEST_F(AppearanceStateTest, ButtonTextColourOfQuietAndPlainButtons) {
  ui::SorvaneLookAndFeel lookAndFeel;
  juce::TextButton quiet;
  quiet.setLookAndFeel(&lookAndFeel);
  quiet.getProperties().set("quiet", true);
  // A quiet button shows the dimmer secondary text, or the brighter text colour when the second
  // argument is true.
  EXPECT_EQ(ui::buttonTextColour(quiet, false).getARGB(), 0xffaeb4c0u);
  EXPECT_EQ(ui::buttonTextColour(quiet, true).getARGB(), 0xfff3f1eau);

  quiet.setToggleState(true, juce::dontSendNotification);
  quiet.setEnabled(false);
  // Toggled on, it takes the brighter colour even with the argument false. Disabling shows in the
  // alpha, 0.4, so the colour is compared with the alpha put back to 1.
  const auto disabledOn = ui::buttonTextColour(quiet, false);
  EXPECT_EQ(disabledOn.withAlpha(1.0f).getARGB(), 0xfff3f1eau);
  EXPECT_NEAR(disabledOn.getFloatAlpha(), 0.4f, 0.01f);

  // A colour of its own wins over the quiet rule.
  quiet.setEnabled(true);
  // The button is still toggled on, so the colour is set under the On id.
  quiet.setColour(juce::TextButton::textColourOnId, juce::Colour(0xff79b8ff));
  EXPECT_EQ(ui::buttonTextColour(quiet, false).getARGB(), 0xff79b8ffu);

  // "workspace" makes a button quiet even when "quiet" says false.
  juce::TextButton workspace;
  workspace.setLookAndFeel(&lookAndFeel);
  workspace.getProperties().set("workspace", true);
  workspace.getProperties().set("quiet", false);
  EXPECT_TRUE(ui::isQuietButton(workspace));
  EXPECT_EQ(ui::buttonTextColour(workspace, false).getARGB(), 0xffaeb4c0u);

  // A plain button takes the look and feel's colour for its state.
  juce::TextButton plain;
  plain.setLookAndFeel(&lookAndFeel);
  EXPECT_EQ(ui::buttonTextColour(plain, true).getARGB(), 0xfff3f1eau);
  // Toggled on, a plain button switches to the near-black 111319, where the quiet one went
  // brighter.
  plain.setToggleState(true, juce::dontSendNotification);
  EXPECT_EQ(ui::buttonTextColour(plain, true).getARGB(), 0xff111319u);
  quiet.setLookAndFeel(nullptr);
  workspace.setLookAndFeel(nullptr);
  plain.setLookAndFeel(nullptr);
}

} // namespace
} // namespace sorvane::test
