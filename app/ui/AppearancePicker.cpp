/*
 * Shows one card per appearance and applies and saves the clicked one. A click runs choose, which
 * switches the shared appearance state, refreshes the cards and then writes the preference file.
 * The picker also listens to that state, so changes made elsewhere reach appearanceChanged and
 * move the selection. A failed save shows a status line, which takes height from the cards in
 * resized.
 */
#include "app/ui/AppearancePicker.h"

#include "app/ui/PreferenceFiles.h"
#include "app/ui/RowWidths.h"
#include "app/ui/SorvaneLookAndFeel.h"
#include "app/ui/ThemeColours.h"

namespace sorvane::ui {
namespace {

juce::Colour tr(juce::uint32 design) {
  return currentAppearanceColour(juce::Colour(design));
}

// Depends on the appearance in force, so the card frames change shape with the theme; the argument
// is the radius for Dark and Light.
float cornerFor(float otherwise) {
  switch (currentAppearance()) {
  case Appearance::Retro:
    return 1.0f;
  case Appearance::Studio:
    return 3.0f;
  default:
    return otherwise;
  }
}

} // namespace

AppearancePicker::Choice::Choice(Appearance a) : juce::TextButton(appearanceName(a)), appearance(a) {
  const auto name = appearanceName(a);
  setTitle(name + " appearance");
  setTooltip("Use " + name + " across Sorvane. Saved for future sessions.");
  setComponentID("appearance-" + name.toLowerCase());
  // On for the appearance in force, which only the picker changes.
  setToggleable(true);
  setClickingTogglesState(false);
  setWantsKeyboardFocus(true);
}

// The frame, name and tick use the current appearance, while the preview inside uses the card's
// own. The frame is drawn first and the rest on top of it.
void AppearancePicker::Choice::paintButton(juce::Graphics& g, bool highlighted, bool down) {
  const bool on = getToggleState();
  const auto card = getLocalBounds().toFloat().reduced(1.0f);
  const float corner = cornerFor(7.0f);
  g.setColour(tr(on ? 0xff303744 : 0xff1d212a));
  g.fillRoundedRectangle(card, corner);
  // A focused card gets the same accent outline as the selected one; the fill, the name's colour
  // and the tick still tell them apart.
  if (on || hasKeyboardFocus(false)) {
    g.setColour(tr(0xfff0a83a));
    g.drawRoundedRectangle(card, corner, 1.7f);
  } else {
    g.setColour(tr(highlighted || down ? 0xffaeb4c0 : 0xff535863));
    g.drawRoundedRectangle(card, corner, 1.0f);
  }

  // The preview shows the choice's own palette, whatever is in force.
  const auto& palette = appearancePalette(appearance);
  auto inner = getLocalBounds().toFloat().reduced(7.0f);
  // The name's strip is cut off before the preview is drawn, so the preview gets only the height
  // that remains.
  const auto strip = inner.removeFromBottom(std::min(20.0f, inner.getHeight()));
  const float previewCorner = appearance == Appearance::Retro ? 1.0f : appearance == Appearance::Studio ? 3.0f : 5.0f;
  g.setColour(palette.background());
  g.fillRoundedRectangle(inner, previewCorner);
  g.setColour(palette.muted());
  g.drawRoundedRectangle(inner, previewCorner, 0.7f);

  auto body = inner.reduced(6.0f);
  auto wave = body.removeFromLeft(body.getWidth() * 0.48f);
  g.setColour(palette[PaletteRole::textOnAccent]);
  g.fillRoundedRectangle(wave, 2.0f);
  g.setColour(palette[PaletteRole::emphasis]);
  const auto waveInner = wave.reduced(4.0f);
  for (int p = 0; p < 8; ++p) {
    const float x = waveInner.getX() + waveInner.getWidth() * (float)p / 7.0f;
    // The term (7 * p) % 9 gives 0, 7, 5, 3, 1, 8, 6, 4, so the eight bars all differ in height
    // without random numbers. The tallest has half = 10 / 28 of the height and so spans about 71
    // percent of it.
    const float half = wave.getHeight() * (float)(2 + (7 * p) % 9) / 28.0f;
    g.drawLine(x, wave.getCentreY() - half, x, wave.getCentreY() + half, 1.5f);
  }
  body.removeFromLeft(6.0f);
  // Two cells and a 4-pixel gap must fit both ways, so the smaller side decides; the lower bound
  // of 0 covers a body smaller than the gap.
  const float cell = std::max(0.0f, std::min((body.getWidth() - 4.0f) / 2.0f, (body.getHeight() - 4.0f) / 2.0f));
  const float gx = body.getCentreX() - cell - 2.0f, gy = body.getCentreY() - cell - 2.0f;
  // k % 2 is the column and k / 2 the row, so the accent cell is the top left one.
  for (int k = 0; k < 4; ++k) {
    g.setColour(k == 0 ? palette.accent() : palette.outline());
    g.fillRoundedRectangle(gx + (float)(k % 2) * (cell + 4.0f), gy + (float)(k / 2) * (cell + 4.0f), cell, cell,
                           previewCorner * 0.5f);
  }

  auto font = SorvaneLookAndFeel::themedFont(12.0f, on);
  g.setFont(font);
  g.setColour(tr(on ? 0xfff0a83a : 0xfff3f1ea));
  g.drawText(getButtonText(), strip, juce::Justification::centred, true);
  if (on) {
    const float cx = strip.getRight() - 10.0f, cy = strip.getCentreY();
    juce::Path tick;
    tick.startNewSubPath(cx - 4.0f, cy);
    tick.lineTo(cx - 1.0f, cy + 3.0f);
    tick.lineTo(cx + 4.0f, cy - 3.0f);
    g.strokePath(tick, juce::PathStrokeType(1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
  }
}

AppearancePicker::AppearancePicker(const juce::File& file) : appearanceFile(file) {
  setComponentID("appearance-picker");
  setTitle("Appearance");
  heading.setText("Appearance", juce::dontSendNotification);
  heading.setFont(SorvaneLookAndFeel::themedFont(14.0f, true));
  setThemeColour(heading, juce::Label::textColourId, juce::Colour(0xfff3f1ea));
  addAndMakeVisible(heading);
  saveStatus.setComponentID("appearance-save-status");
  saveStatus.setFont(SorvaneLookAndFeel::themedFont(11.5f));
  setThemeColour(saveStatus, juce::Label::textColourId, juce::Colour(0xffaeb4c0));
  addChildComponent(saveStatus);
  for (auto a : {Appearance::Dark, Appearance::Light, Appearance::Retro, Appearance::Studio}) {
    // The slot is the enum value, which choice() relies on when it indexes the array.
    auto& slot = choices[static_cast<size_t>(a)];
    slot = std::make_unique<Choice>(a);
    slot->onClick = [this, a] { choose(a); };
    addAndMakeVisible(*slot);
  }
  setSize(520, 122);
  appearanceState().listeners.add(this);
  // The cards must exist by now, because appearanceChanged dereferences each of them. It sets the
  // initial selection.
  appearanceChanged();
}

// The shared state is a function-local static that can be destroyed before a late picker; asking
// for it then would touch a dead object.
AppearancePicker::~AppearancePicker() {
  if (AppearanceState::alive())
    appearanceState().listeners.remove(this);
}

// Applies first and saves second, so a failed write leaves the new appearance in force. Clicking
// the card already in force still saves, which allows another try after a failure.
void AppearancePicker::choose(Appearance appearance) {
  setAppearance(appearance);
  // setAppearance returns early when nothing changes, so the refresh is made here as well.
  appearanceChanged();
  const auto message = saveAppearancePreference(appearance, appearanceFile);
  // A non-empty message is treated as a failure; its text goes into the tooltip, the label shows a
  // fixed sentence.
  if (message.isNotEmpty()) {
    saveStatus.setText("Preview applied. Could not save appearance.", juce::dontSendNotification);
    setThemeColour(saveStatus, juce::Label::textColourId, juce::Colour(0xffec8585));
    saveStatus.setTooltip(message);
    saveStatus.setVisible(true);
  } else {
    saveStatus.setText({}, juce::dontSendNotification);
    saveStatus.setTooltip({});
    setThemeColour(saveStatus, juce::Label::textColourId, juce::Colour(0xffaeb4c0));
    saveStatus.setVisible(false);
  }
  // Showing or hiding the status label does not lay out its parent, so the cards are resized by
  // hand.
  resized();
}

void AppearancePicker::appearanceChanged() {
  const auto current = currentAppearance();
  for (auto& choice : choices)
    choice->setToggleState(choice->appearance == current, juce::dontSendNotification);
  // The window this picker sits in may live outside the themed tree that
  // setAppearance reaches, so it is re-coloured from here too.
  if (auto* top = getTopLevelComponent())
    applyAppearance(*top);
}

void AppearancePicker::resized() {
  auto area = getLocalBounds();
  heading.setBounds(area.removeFromTop(22));
  area.removeFromTop(5);
  // At the default height of 122 the cards get 95 pixels, or 70 while the status line is shown.
  if (saveStatus.isVisible()) {
    saveStatus.setBounds(area.removeFromBottom(20));
    area.removeFromBottom(5);
  }
  // The gap of 8 must match the one removed after each card below.
  const auto widths = shareRowWidths(area.getWidth(), 4, 8);
  for (size_t i = 0; i < choices.size(); ++i) {
    choices[i]->setBounds(area.removeFromLeft(widths[i]));
    area.removeFromLeft(8);
  }
}

} // namespace sorvane::ui
