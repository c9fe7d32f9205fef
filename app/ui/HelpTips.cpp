/*
 * Shows six tip cards in two columns above a row with a hover hint switch, the current pad key
 * layout and a Done button. The constructor turns the `tips` table into TipCards, and a card's
 * index in that table also picks the glyph it draws. Colours are kept as design values and mapped
 * to the current appearance when used. The page listens to the pad key bindings for as long as it
 * lives, and the switch writes its preference as soon as it is clicked.
 */
#include "app/ui/HelpTips.h"

#include "app/ui/PreferenceFiles.h"

#include "app/ui/ContextHelpWindow.h"
#include "app/ui/ThemeColours.h"

#include <algorithm>

namespace sorvane::ui {
namespace {

struct Tip {
  const char* title;
  const char* body;
  const char* keys;
  juce::uint32 accent;
};

// The order matters: TipCard::paint() picks the glyph by position, so moving a tip means moving
// its case too. HelpTips::resized() also counts on six entries.
const std::array<Tip, 6> tips{{
    {"Select in silence", "Select pads without playing them. Switch banks to build a selection across the whole kit.",
     "Ctrl + click", 0xfff0b45a},
    {"Dial it in", "Shift-drag a sample or PAD knob for finer control. Alt-click restores its default.", "Shift + drag",
     0xfff0b45a},
    {"Make hats cut each other", "Give open and closed hi-hats the same choke group. Either hit stops the other.",
     "Right-click pad  /  Choke", 0xff9fcac1},
    {"Hear the whole pad",
     "Edited previews the full pad sound, including envelope and balance. In Hold mode, press and hold to play.",
     "Edit  /  Edited", 0xff9fcac1},
    {"Know what your WAV contains",
     "Exports include sample edits, effects, the pad envelope and balance, but not the Master level. Choose what "
     "goes in under Export WAVs.",
     "Project  /  Export edited samples", 0xffb6bce5},
    {"Take the sounds with you",
     "Save keeps links to your source files. Collect project and samples copies the audio too, ready to move.",
     "Project  /  Collect project and samples", 0xffb6bce5},
}};

// Labels let the mouse through to what lies below, and without a border their text starts right at
// the bounds set in resized().
void styleLabel(juce::Label& label, const juce::Font& font, juce::uint32 design) {
  label.setFont(font);
  label.setBorderSize({});
  label.setInterceptsMouseClicks(false, false);
  setThemeColour(label, juce::Label::textColourId, juce::Colour(design));
}

juce::Colour tr(juce::uint32 design) {
  return currentAppearanceColour(juce::Colour(design));
}

} // namespace

HelpTips::TipCard::TipCard(int i, const juce::String& titleText, const juce::String& bodyText,
                           const juce::String& keysText, juce::Colour accentColour)
    : index(i), accent(accentColour) {
  title.setText(titleText, juce::dontSendNotification);
  styleLabel(title, juce::Font(17.0f, juce::Font::bold), 0xfff3f1ea);
  body.setText(bodyText, juce::dontSendNotification);
  styleLabel(body, juce::Font(14.5f), 0xffc0c5cf);
  body.setJustificationType(juce::Justification::topLeft);
  keys.setText(keysText, juce::dontSendNotification);
  // `accent` stays a design value: setThemeColour() gets it unmapped here, and paint() maps it for
  // itself.
  styleLabel(keys, juce::Font(12.0f, juce::Font::bold), accent.getARGB());
  keys.setJustificationType(juce::Justification::centred);
  for (auto* label : {&title, &body, &keys})
    addAndMakeVisible(*label);
}

void HelpTips::TipCard::resized() {
  // Starting at 47 clears the glyph, which is drawn from 18 and is about 20 wide.
  title.setBounds(47, 17, getWidth() - 63, 23);
  body.setBounds(18, 50, getWidth() - 36, 53);
  // Rounded up so the text is not cut, plus 10 of padding on each side: a text 90.3 wide gives a
  // chip of 91 + 20 = 111.
  const int keysWidth = (int)std::ceil(keys.getFont().getStringWidthFloat(keys.getText())) + 20;
  keys.setBounds(18, getHeight() - 34, keysWidth, 22);
}

void HelpTips::TipCard::paint(juce::Graphics& g) {
  const auto r = getLocalBounds().toFloat().reduced(0.5f);
  g.setGradientFill(juce::ColourGradient(tr(0xff20252e), r.getTopLeft(), tr(0xff1a1e26), r.getBottomRight(), false));
  g.fillRoundedRectangle(r, 10.0f);
  g.setColour(tr(0xff343b46));
  g.drawRoundedRectangle(r, 10.0f, 1.0f);

  const auto colour = currentAppearanceColour(accent);
  // The chip is painted at the label's bounds; children are drawn after their parent, so the text
  // lands on top.
  const auto chip = keys.getBounds().toFloat();
  g.setColour(colour.withMultipliedAlpha(0.08f));
  g.fillRoundedRectangle(chip, 4.0f);
  g.setColour(colour.withMultipliedAlpha(0.2f));
  g.drawRoundedRectangle(chip, 4.0f, 0.7f);

  // Each glyph is built in a box of roughly 20 x 20 at the origin and moved into place when it is
  // stroked.
  juce::Path glyph;
  switch (index) {
  case 0:
    for (float x : {1.0f, 12.0f})
      for (float y : {1.0f, 12.0f})
        glyph.addRoundedRectangle(x, y, 7.0f, 7.0f, 1.5f);
    break;
  case 1:
    // JUCE measures arc angles clockwise from the top, so -2.4 to 2.4 radians leaves the gap of a
    // knob at the bottom. The line from the centre is its pointer.
    glyph.addCentredArc(10.0f, 10.0f, 8.0f, 8.0f, 0.0f, -2.4f, 2.4f, true);
    glyph.startNewSubPath(10.0f, 10.0f);
    glyph.lineTo(14.0f, 4.0f);
    break;
  case 2:
    // Two open outlines, an arrow to the right above one to the left.
    glyph.startNewSubPath(1.0f, 6.0f);
    glyph.lineTo(13.0f, 6.0f);
    glyph.lineTo(13.0f, 2.0f);
    glyph.lineTo(19.0f, 10.0f);
    glyph.startNewSubPath(19.0f, 14.0f);
    glyph.lineTo(7.0f, 14.0f);
    glyph.lineTo(7.0f, 18.0f);
    glyph.lineTo(1.0f, 10.0f);
    break;
  case 3: {
    const std::array<float, 5> reach{2.0f, 5.0f, 9.0f, 5.0f, 2.0f};
    // Five upright bars at x = 2, 6, 10, 14 and 18, each centred on y = 10; the middle one runs
    // from 1 to 19.
    for (size_t k = 0; k < reach.size(); ++k) {
      const float x = 2.0f + 4.0f * (float)k;
      glyph.startNewSubPath(x, 10.0f - reach[k]);
      glyph.lineTo(x, 10.0f + reach[k]);
    }
    break;
  }
  case 4:
    // An open tray with an arrow pointing down into it.
    glyph.startNewSubPath(2.0f, 12.0f);
    glyph.lineTo(2.0f, 18.0f);
    glyph.lineTo(18.0f, 18.0f);
    glyph.lineTo(18.0f, 12.0f);
    glyph.startNewSubPath(10.0f, 1.0f);
    glyph.lineTo(10.0f, 12.0f);
    glyph.startNewSubPath(6.0f, 8.0f);
    glyph.lineTo(10.0f, 12.0f);
    glyph.lineTo(14.0f, 8.0f);
    break;
  // Index 5, the last tip, ends up here and gets a folder outline.
  default:
    glyph.startNewSubPath(1.0f, 4.0f);
    glyph.lineTo(8.0f, 4.0f);
    glyph.lineTo(11.0f, 7.0f);
    glyph.lineTo(19.0f, 7.0f);
    glyph.lineTo(19.0f, 17.0f);
    glyph.lineTo(1.0f, 17.0f);
    glyph.closeSubPath();
    break;
  }
  g.setColour(colour);
  g.strokePath(glyph, juce::PathStrokeType(1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded),
               juce::AffineTransform::translation(18.0f, 19.0f));
}

HelpTips::HelpTips() {
  setLookAndFeel(&lookAndFeel);
  titleLabel.setText("SORVANE TIPS", juce::dontSendNotification);
  styleLabel(titleLabel, juce::Font(11.0f, juce::Font::bold), 0xfff0b45a);
  subtitleLabel.setText("Good to know", juce::dontSendNotification);
  styleLabel(subtitleLabel, juce::Font(29.0f, juce::Font::bold), 0xfff3f1ea);
  keyboardLabel.setComponentID("keyboard-layout-hint");
  styleLabel(keyboardLabel, juce::Font(12.0f), 0xffc0c5cf);
  for (auto* label : {&titleLabel, &subtitleLabel, &keyboardLabel})
    addAndMakeVisible(*label);
  for (size_t i = 0; i < tips.size(); ++i) {
    cards[i] =
        std::make_unique<TipCard>((int)i, tips[i].title, tips[i].body, tips[i].keys, juce::Colour(tips[i].accent));
    addAndMakeVisible(*cards[i]);
  }
  doneButton.addShortcut(juce::KeyPress(juce::KeyPress::returnKey));
  doneButton.onClick = [this] {
    if (onDone)
      onDone();
  };
  addAndMakeVisible(doneButton);
  hoverHintToggle.setTitle("Show hover hints");
  hoverHintToggle.setTooltip("Show short hints when the pointer rests over a control.");
  // The stored state is shown without a notification and before onClick is set, so opening the
  // page does not write the preference back.
  hoverHintToggle.setToggleState(ContextHelpWindow::Preferences::get().hoverHints(), juce::dontSendNotification);
  hoverHintToggle.onClick = [this] {
    auto& file = ContextHelpWindow::Preferences::get().file();
    file.setValue("hoverHints", hoverHintToggle.getToggleState());
    file.saveIfNeeded();
  };
  addAndMakeVisible(hoverHintToggle);
  padKeyBindingsState().listeners.add(this);
  // The listener hears only of later changes, so the label is filled once by hand.
  padKeyBindingsChanged();
  // Comes last because it runs resized(), which uses every entry of `cards`.
  setSize(820, 650);
}

HelpTips::~HelpTips() {
  // The bindings state outlasts this page and would otherwise go on calling a deleted listener.
  padKeyBindingsState().listeners.remove(this);
  setLookAndFeel(nullptr);
}

void HelpTips::padKeyBindingsChanged() {
  keyboardLabel.setText("Keyboard: " + padKeyLayoutName(padKeyBindingsState().bindings.preset) +
                            "  /  Settings > Keyboard",
                        juce::dontSendNotification);
}

void HelpTips::paint(juce::Graphics& g) {
  g.fillAll(tr(0xff111319));
  g.setColour(tr(0xff30353e));
  // The line sits 15 above the bottom row of controls, which starts at getHeight() - 44.
  g.drawHorizontalLine(getHeight() - 59, 28.0f, (float)getWidth() - 28.0f);
  const auto amber = tr(0xfff0b45a);
  for (int row = 0; row < 4; ++row)
    for (int column = 0; column < 4; ++column) {
      // Both diagonals of the 4 x 4 grid are bright, 8 squares of 16. Row 0, column 3 is one of
      // them, as 3 == 3 - 0.
      const bool diagonal = column == row || column == 3 - row;
      g.setColour(amber.withMultipliedAlpha(diagonal ? 0.8f : 0.14f));
      g.fillRoundedRectangle((float)(getWidth() - 76 + 11 * column), (float)(30 + 11 * row), 7.0f, 7.0f, 2.0f);
    }
}

void HelpTips::resized() {
  const int W = getWidth(), H = getHeight();
  titleLabel.setBounds(28, 24, 300, 16);
  subtitleLabel.setBounds(27, 44, W - 130, 38);
  // At 820 x 650 a card is 375 wide and (468 - 28) / 3 = 146 high. The columns start at 28 and
  // 417, the rows at 104, 264 and 424, so the last card ends at 570, above the line at 591.
  const int g = (W - 70) / 2;
  const int h = (std::max(H - 182, 0) - 28) / 3;
  for (int i = 0; i < 6; ++i) {
    const int column = i % 2, row = i / 2;
    // In a very short window h can fall to -9; the height is then held at 0.
    cards[(size_t)i]->setBounds(column == 0 ? 28 : g + 42, 104 + row * (h + 14), g, std::max(0, h));
  }
  doneButton.setBounds(W - 124, H - 44, 96, 30);
  hoverHintToggle.setBounds(28, H - 44, 180, 30);
  // Fits between the switch, which ends at 208, and Done, stopping 30 short of the button.
  keyboardLabel.setBounds(226, H - 44, W - 380, 30);
}

} // namespace sorvane::ui
