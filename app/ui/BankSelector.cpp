/*
 * Shows a row of bank buttons and keeps one selected bank. Clicks, right clicks and keys on a
 * button come back through lambdas to selectAndNotify or navigate, which update the selection and
 * then tell the owner. Calls from the owner go through setSelectedBank, which never calls back, so
 * the owner can set the bank from inside its own callback. Controller mode disables the buttons
 * and blocks selection by the user, while setSelectedBank still works. Lit pads change often, so
 * they have a narrow repaint path that showLitPads and paintButton must agree on.
 */
#include "app/ui/BankSelector.h"

#include "app/ui/AppearanceState.h"

#include <algorithm>

namespace sorvane::ui {
namespace {

constexpr juce::uint32 accent = 0xfff0a83a;

juce::Colour tr(juce::uint32 argb) {
  return currentAppearanceColour(juce::Colour(argb));
}

constexpr const char* playDescription = "Choose the visible bank of sixteen pads without playing a sound.";
constexpr const char* controllerDescription = "Current play bank and pad occupancy. Read only in Controller view.";

} // namespace

void drawBankButtonFace(juce::Graphics& g, float centreX, float top, juce::uint16 loadedPads, bool selected,
                        float alpha, juce::uint16 litPads) {
  for (int i = 0; i < BankSelector::slots; ++i) {
    const auto bit = (juce::uint16)(1u << i);
    juce::Colour colour;
    // Lit wins over loaded, so a lit pad shows as lit even when its loaded bit is clear.
    if ((litPads & bit) != 0)
      colour = tr(0xfffff4d8);
    else if ((loadedPads & bit) != 0)
      colour = selected ? tr(accent) : tr(0xffaeb4c0);
    else
      colour = selected ? tr(accent).withMultipliedAlpha(0.19f) : tr(0xff303744);
    g.setColour(colour.withMultipliedAlpha(alpha));
    // Squares of 2 px at a pitch of 3 span 4 * 3 - 1 = 11 px, hence the start 5.5 px left of the
    // centre.
    g.fillRoundedRectangle(centreX - 5.5f + 3.0f * (float)(i % 4), top + 3.0f * (float)(i / 4), 2.0f, 2.0f, 0.7f);
  }
}

BankSelector::BankButton::BankButton(int bankIndex) : juce::Button("Bank"), bank(bankIndex) {
  setButtonText(juce::String(bankIndex + 1));
  setWantsKeyboardFocus(true);
}

void BankSelector::BankButton::mouseDown(const juce::MouseEvent& event) {
  // A right press asks for the menu and never reaches the base class, so it cannot also count as a
  // click.
  if (event.mods.isRightButtonDown() && isEnabled() && !isCurrentlyBlockedByAnotherModalComponent()) {
    if (onMenuRequested)
      onMenuRequested();
    return;
  }
  juce::Button::mouseDown(event);
}

bool BankSelector::BankButton::keyPressed(const juce::KeyPress& key) {
  const auto mods = key.getModifiers();
  // Combinations with Shift, Ctrl or Alt are left to the base class.
  if (isEnabled() && !mods.isShiftDown() && !mods.isCtrlDown() && !mods.isAltDown()) {
    const int code = key.getKeyCode();
    int delta = 0;
    if (code == juce::KeyPress::spaceKey) {
      triggerClick();
      return true;
    }
    // Home and End are sent as minus and plus bankCount, values the arrow keys cannot produce;
    // navigate decodes them as the first and last bank.
    if (code == juce::KeyPress::homeKey)
      delta = -BankSelector::bankCount;
    else if (code == juce::KeyPress::endKey)
      delta = BankSelector::bankCount;
    else if (code == juce::KeyPress::leftKey)
      delta = -1;
    else if (code == juce::KeyPress::rightKey)
      delta = 1;
    if (delta != 0) {
      if (onNavigate)
        onNavigate(delta);
      return true;
    }
  }
  return juce::Button::keyPressed(key);
}

juce::Rectangle<int> BankSelector::BankButton::padMarksArea() const {
  // Repeats the layout in paintButton: 3 px above the number, up to 15 px for it and 2 px below. A
  // button 36 wide and 40 tall has marks from y 20 and an area of 14 x 14 at (11, 19). Change both
  // places together, or partial repaints will miss the marks.
  const int top = std::min(std::max(getHeight() - 6, 0), 15) + 3 + 2;
  const int centre = getWidth() / 2;
  return {centre - 7, top - 1, 14, 14};
}

void BankSelector::BankButton::showLitPads(juce::uint16 pads) {
  if (pads == litPads)
    return;
  litPads = pads;
  // The marks sit on the flat inside of the face, clear of its corners,
  // outline, focus ring and number.
  const auto marks = padMarksArea();
  if (getLocalBounds().reduced(8, 4).contains(marks))
    repaint(marks);
  else
    repaint();
}

void BankSelector::BankButton::paintButton(juce::Graphics& g, bool highlighted, bool down) {
  // A read-only button is disabled but keeps full strength, since it still serves as a display.
  const float a = isEnabled() || readOnlyDisplay ? 1.0f : 0.4f;
  const bool selected = getToggleState();
  auto r = getLocalBounds().toFloat().reduced(1.0f);
  r.setSize(std::max(0.0f, r.getWidth()), std::max(0.0f, r.getHeight()));
  auto fill = selected ? tr(0xff1d212a).interpolatedWith(tr(accent), 0.18f) : tr(0xff1d212a);
  if (down)
    fill = fill.brighter(0.15f);
  else if (highlighted)
    fill = fill.brighter(0.08f);
  const juce::Rectangle<int> number(4, 3, std::max(getWidth() - 8, 0), std::min(std::max(getHeight() - 6, 0), 15));
  // Only the marks repaint while pads light: the face under them is flat.
  const auto marks = padMarksArea();
  // Taken only when the clip lies within the marks and they keep clear of the edges, which needs a
  // button at least 30 px wide and 37 tall. On smaller ones the outline or focus ring could cross
  // the area, so everything is drawn.
  if (marks.contains(g.getClipBounds()) && getLocalBounds().reduced(8, 4).contains(marks)) {
    g.setColour(fill.withMultipliedAlpha(a));
    g.fillRect(marks);
    drawBankButtonFace(g, (float)getWidth() / 2.0f, (float)number.getBottom() + 2.0f, loadedPads, selected, a, litPads);
    return;
  }
  g.setColour(fill.withMultipliedAlpha(a));
  g.fillRoundedRectangle(r, 7.0f);
  const auto outline =
      selected ? tr(accent).withMultipliedAlpha(0.8f) : tr(0xff303744).withMultipliedAlpha(highlighted ? 1.0f : 0.5f);
  g.setColour(outline.withMultipliedAlpha(a));
  g.drawRoundedRectangle(r, 7.0f, 1.0f);
  if (hasKeyboardFocus(false)) {
    auto ring = r.reduced(2.0f);
    ring.setSize(std::max(0.0f, ring.getWidth()), std::max(0.0f, ring.getHeight()));
    g.setColour(tr(0xfff3f1ea).withMultipliedAlpha(a));
    g.drawRoundedRectangle(ring, 5.0f, 1.0f);
  }
  g.setColour((selected ? tr(accent) : loadedPads != 0 ? tr(0xfff3f1ea) : tr(0xffaeb4c0)).withMultipliedAlpha(a));
  g.setFont(juce::Font(12.0f, juce::Font::bold));
  g.drawText(juce::String(bank + 1), number, juce::Justification::centred, false);
  drawBankButtonFace(g, (float)getWidth() / 2.0f, (float)number.getBottom() + 2.0f, loadedPads, selected, a, litPads);
}

BankSelector::BankSelector() {
  setTitle("Play banks");
  setDescription(playDescription);
  for (int i = 0; i < bankCount; ++i) {
    auto button = std::make_unique<BankButton>(i);
    button->setRadioGroupId(1);
    // A click does not toggle the button by itself; the toggle states follow from setSelectedBank.
    button->onClick = [this, i] { selectAndNotify(i); };
    button->onMenuRequested = [this, i] {
      // Selects first, so the menu opens for the bank that is now shown.
      selectAndNotify(i);
      if (onBankMenuRequested)
        onBankMenuRequested(i, buttons[(size_t)i].get());
    };
    button->onNavigate = [this, i](int delta) { navigate(i, delta); };
    addAndMakeVisible(*button);
    buttons[(size_t)i] = std::move(button);
    // Has to come after the move, because describe finds the button through the array.
    describe(i);
  }
  for (int i = 0; i < bankCount; ++i)
    buttons[(size_t)i]->setToggleState(i == 0, juce::dontSendNotification);
  repaint();
}

void BankSelector::setSelectedBank(int bank) {
  if (bank < 0 || bank >= bankCount)
    return;
  // Every pad refresh sets the bank shown: only a change repaints the range,
  // and a button repaints itself when its state changes.
  const bool changed = bank != selectedBank;
  selectedBank = bank;
  for (int i = 0; i < bankCount; ++i)
    buttons[(size_t)i]->setToggleState(i == bank, juce::dontSendNotification);
  if (changed)
    repaint();
}

void BankSelector::selectAndNotify(int bank) {
  if (controllerMode)
    return;
  // Compared before setSelectedBank overwrites the old value. Choosing the current bank again does
  // not notify the owner.
  const bool changed = bank != selectedBank;
  setSelectedBank(bank);
  if (changed && onBankSelected)
    onBankSelected(bank);
}

void BankSelector::navigate(int from, int delta) {
  // Arrows stop at the ends without wrapping: right from bank index 7 stays at 7, and Home from 3
  // goes to 0.
  const int target = delta == -bankCount  ? 0
                     : delta == bankCount ? bankCount - 1
                                          : std::clamp(from + delta, 0, bankCount - 1);
  auto& button = *buttons[(size_t)target];
  // Focus moves along with the selection, so the next arrow key starts from the new bank.
  if (button.isShowing())
    button.grabKeyboardFocus();
  selectAndNotify(target);
}

void BankSelector::setLoadedPads(const std::array<juce::uint16, domain::PadAddress::bankCount>& masks) {
  for (int i = 0; i < bankCount; ++i) {
    auto& button = *buttons[(size_t)i];
    if (button.loadedPads == masks[(size_t)i])
      continue;
    button.loadedPads = masks[(size_t)i];
    describe(i);
    button.repaint();
  }
}

// Every button is described again because the tooltip carries the read-only note.
void BankSelector::setControllerMode(bool controller) {
  controllerMode = controller;
  setDescription(controller ? controllerDescription : playDescription);
  for (int i = 0; i < bankCount; ++i) {
    auto& button = *buttons[(size_t)i];
    button.readOnlyDisplay = controller;
    button.setEnabled(!controller);
    describe(i);
  }
}

void BankSelector::describe(int bank) {
  auto& button = *buttons[(size_t)bank];
  // Pads are numbered from 1 across all banks: bank index 2 covers pads 33 to 48.
  const juce::String range = "pads " + juce::String(slots * bank + 1) + " to " + juce::String(slots * bank + slots);
  button.setTitle("Bank " + juce::String(bank + 1) + ", " + range);
  const int loaded = juce::countNumberOfBits((juce::uint32)button.loadedPads);
  button.setTooltip("Bank " + juce::String(bank + 1) + ": " + range + ". " + juce::String(loaded) + " of " +
                    juce::String(slots) + " pads loaded." + (controllerMode ? " Read only in Controller view." : ""));
}

void BankSelector::paint(juce::Graphics& g) {
  const int w = getWidth();
  g.setColour(tr(0xffaeb4c0));
  g.setFont(juce::Font(10.0f, juce::Font::bold));
  g.drawText("BANK", juce::Rectangle<int>(0, 0, w >= 428 ? 34 : 28, getHeight()), juce::Justification::centredLeft,
             false);
  // The same threshold as the wide layout in resized. At 428 px the buttons end at 342 and the
  // range text starts at 350.
  if (w > 427) {
    g.setFont(juce::Font(11.0f));
    const juce::String range = "Pads " + juce::String(slots * selectedBank + 1) +
                               juce::String(juce::CharPointer_UTF8("\xe2\x80\x93")) +
                               juce::String(slots * selectedBank + slots);
    g.drawText(range, juce::Rectangle<int>(w - 78, 0, 78, getHeight()), juce::Justification::centredRight, false);
  }
}

void BankSelector::resized() {
  const int w = getWidth();
  const bool wide = w >= 428;
  const int label = wide ? 40 : 32;
  const int gap = wide ? 2 : 1;
  // At a width of 328 this is (328 - 32 - 7) / 8 = 36, which is also the upper limit; extra room
  // stays empty on the right.
  const int width = std::clamp((w - label - (bankCount - 1) * gap) / bankCount, 0, 36);
  int x = label;
  for (auto& button : buttons) {
    // Trims a button that would pass the right edge, down to zero width.
    const int take = std::max(0, std::min(width, w - x));
    button->setBounds(x, 0, take, getHeight());
    x += width + gap;
  }
}

} // namespace sorvane::ui
