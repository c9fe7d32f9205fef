/*
 * Draws and runs the colour or icon choices inside a pad menu. The constructor builds one button
 * per choice, then refresh decides which of them show and has resized lay them out. A click ends
 * in choose, chooseReset or expand, which store the outcome in the object before they trigger the
 * menu item, so a caller that asks after the menu has closed finds it there. Expanding also notes
 * whether the keyboard focus was on the expansion button, and restoreChoiceFocus passes it to a
 * choice once the component is on screen again.
 */
#include "app/ui/PadIdentityChoices.h"

#include "app/ui/AppearanceState.h"
#include "app/ui/PadFaces.h"

#include <array>

namespace sorvane::ui {
namespace {

// The position in each table is the index written into the pad's appearance, so the order must
// hold, and the sizes must match the 10 and 15 buttons the constructor makes.
constexpr std::array<const char*, 10> colourNames{"Automatic", "Coral", "Amber",  "Lime", "Mint",
                                                  "Sky",       "Blue",  "Violet", "Rose", "Neutral"};
constexpr std::array<const char*, 15> iconNames{"None", "Kick", "Snare",      "Hi-hat", "Cymbal",
                                                "Tom",  "Clap", "Percussion", "Sample", "Vox",
                                                "Bass", "Keys", "Guitar",     "Synth",  "FX"};

// The half-pixel inset puts the one-pixel stroke inside the area instead of across its edge; the
// clamps keep a tiny area from giving a negative size.
void outline(juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour) {
  g.setColour(colour.withAlpha(0.8f));
  g.drawRoundedRectangle(area.getX() + 0.5f, area.getY() + 0.5f, juce::jmax(0.0f, area.getWidth() - 1.0f),
                         juce::jmax(0.0f, area.getHeight() - 1.0f), 4.5f, 1.0f);
}

bool focusInside(const juce::Component& component) {
  return component.hasKeyboardFocus(true);
}

} // namespace

// An index outside the table, such as the -1 of a mixed selection, gives an empty string.
juce::String PadIdentityChoices::choiceName(bool colourMode, int index) {
  if (colourMode)
    return index >= 0 && index < static_cast<int>(colourNames.size()) ? colourNames[static_cast<std::size_t>(index)]
                                                                      : "";
  return index >= 0 && index < static_cast<int>(iconNames.size()) ? iconNames[static_cast<std::size_t>(index)] : "";
}

PadIdentityChoices::ChoiceButton::ChoiceButton(bool colourMode, int index, juce::Colour c)
    : juce::Button(choiceName(colourMode, index)), colours(colourMode), choice(index), colour(c) {
  const auto name = choiceName(colourMode, index);
  setButtonText(name);
  setTitle(name);
  setTooltip(name);
  setWantsKeyboardFocus(true);
  setClickingTogglesState(true);
}

void PadIdentityChoices::ChoiceButton::paintButton(juce::Graphics& g, bool highlighted, bool down) {
  const auto area = getLocalBounds().reduced(2).toFloat();
  const bool toggled = getToggleState();
  // The toggled state wins over hover and press, so the current choice keeps its stronger tint
  // under the mouse.
  g.setColour(colour.withAlpha(toggled ? 0.19f : (highlighted || down ? 0.12f : 0.035f)));
  g.fillRoundedRectangle(area, 5.0f);
  if (toggled || focusInside(*this))
    outline(g, area, colour);
  if (colours) {
    const auto box = juce::Rectangle<float>(22.0f, 22.0f).withCentre(area.getCentre());
    g.setColour(colour);
    g.fillEllipse(box.getX() + 2.0f, box.getY() + 2.0f, 18.0f, 18.0f);
    if (choice == 0) {
      g.setColour(currentAppearanceColour(juce::Colour(0xff222832)));
      g.setFont(juce::Font(10.0f, juce::Font::bold));
      g.drawText("A", box, juce::Justification::centred, false);
    }
    return;
  }
  // The label starts 23 below the top of the icon box. In a cell 49 high the area is 45 high and
  // the label ends at 3 + 23 + 15 = 41, so both fit.
  const auto box = juce::Rectangle<float>(area.getCentreX() - 11.0f, area.getY() + 3.0f, 22.0f, 22.0f);
  if (choice > 0) {
    drawPadIcon(g, choice, box, colour);
  } else {
    g.setColour(colour);
    g.drawLine(box.getX() + 5.0f, box.getY() + 11.0f, box.getX() + 17.0f, box.getY() + 11.0f, 1.5f);
  }
  g.setColour(currentAppearanceColour(juce::Colour(toggled ? 0xfff3f1ea : 0xffbac4d0)));
  g.setFont(juce::Font(10.0f));
  // Only the painted label is shortened to fit the narrow cell; title and tooltip keep the full
  // name.
  g.drawText(choice == 7 ? juce::String("Perc.") : choiceName(false, choice),
             juce::Rectangle<float>(area.getX(), box.getY() + 23.0f, area.getWidth(), 15.0f),
             juce::Justification::centred, true);
}

PadIdentityChoices::ExpansionButton::ExpansionButton() : juce::Button("Show all icons") {}

void PadIdentityChoices::ExpansionButton::paintButton(juce::Graphics& g, bool highlighted, bool down) {
  const auto area = getLocalBounds().reduced(3).toFloat();
  const auto c = currentAppearanceColour(juce::Colour(0xffbec9d5));
  g.setColour(c.withAlpha(highlighted || down ? 0.12f : 0.04f));
  g.fillRoundedRectangle(area, 5.0f);
  if (hasKeyboardFocus(true))
    outline(g, area, c);
  const auto centre = area.getCentre();
  juce::Path chevron;
  chevron.startNewSubPath(centre.x - 2.0f, centre.y - 5.0f);
  chevron.lineTo(centre.x + 3.0f, centre.y);
  chevron.lineTo(centre.x - 2.0f, centre.y + 5.0f);
  g.setColour(c);
  g.strokePath(chevron, juce::PathStrokeType(1.5f));
}

// Passing false to CustomComponent stops the menu from triggering the item on a plain click, so
// the buttons must call triggerMenuItem themselves.
PadIdentityChoices::PadIdentityChoices(bool colourMode, domain::PadAppearance appearance, bool allIconsShown,
                                       bool mixed)
    : juce::PopupMenu::CustomComponent(false), colours(colourMode) {
  // With -1 no button matches, so a mixed selection shows nothing as chosen.
  selected = mixed ? -1 : (colourMode ? appearance.colour : appearance.icon);
  expanded = allIconsShown && !colourMode;
  setTitle(colourMode ? "Color" : "Icon");
  if (mixed)
    setDescription(juce::String("Selected pads have different ") + (colourMode ? "colors." : "icons."));
  const int n = colourMode ? 10 : 15;
  for (int i = 0; i < n; ++i) {
    // Only the offered half of the appearance is replaced, so each icon is previewed in the colour
    // the pad already has.
    auto look = appearance;
    if (colourMode)
      look.colour = static_cast<std::uint8_t>(i);
    else
      look.icon = static_cast<std::uint8_t>(i);
    auto button = std::make_unique<ChoiceButton>(
        colourMode, i, padIdentityChoiceColour(domain::packPadAppearance(look.colour, look.icon)));
    button->setToggleState(i == selected, juce::dontSendNotification);
    // Orders start at 1 because JUCE treats 0 as no explicit order.
    button->setExplicitFocusOrder(i + 1);
    button->onClick = [this, i] { choose(i); };
    // Added hidden; the refresh at the end of the constructor shows the right ones.
    addChildComponent(*button);
    choices.push_back(std::move(button));
  }
  if (colourMode) {
    reset.setTitle(reset.getButtonText());
    reset.setTooltip("Set every pad in every bank to Neutral. Undo available.");
    reset.setExplicitFocusOrder(n + 1);
    reset.onClick = [this] { chooseReset(); };
    addAndMakeVisible(reset);
  } else if (!expanded) {
    expansion.setWantsKeyboardFocus(true);
    expansion.setExplicitFocusOrder(n + 1);
    expansion.onClick = [this] { expand(); };
    addAndMakeVisible(expansion);
  }
  refresh();
}

PadIdentityChoices::~PadIdentityChoices() = default;

// Having a parent counts as being in a menu. Without this test, triggerMenuItem would assert when
// the component is used on its own.
bool PadIdentityChoices::inOpenMenu() const {
  return getParentComponent() != nullptr;
}

void PadIdentityChoices::choose(int index) {
  selected = index;
  // Clicking toggles a button by itself, which would switch off the current choice when it is
  // clicked again, so all states are set from the index.
  for (auto& button : choices)
    button->setToggleState(button->index() == index, juce::dontSendNotification);
  if (inOpenMenu())
    triggerMenuItem();
}

void PadIdentityChoices::chooseReset() {
  // One past the last colour index, 9, so a reset can't be confused with a colour.
  selected = resetIndex;
  if (inOpenMenu())
    triggerMenuItem();
}

void PadIdentityChoices::expand() {
  if (expanded)
    return;
  expanded = true;
  reopen = true;
  // Must be read before refresh, which hides and removes the expansion button and so takes its
  // focus away.
  restoreFocus = expansion.hasKeyboardFocus(true);
  refresh();
  if (inOpenMenu())
    triggerMenuItem();
}

void PadIdentityChoices::refresh() {
  // The collapsed row shows icons 0 to 3 and a fifth that keeps the current choice in view: with 9
  // selected it shows 0, 1, 2, 3 and 9; with 2 or -1 it shows 0 to 4.
  const int fifth = selected >= 5 ? selected : 4;
  for (int i = 0; i < choiceCount(); ++i)
    choice(i).setVisible(colours || expanded || i < 4 || i == fifth);
  if (expanded && expansion.getParentComponent() == this) {
    expansion.setVisible(false);
    removeChildComponent(&expansion);
  }
  expansion.setTitle(expansion.getName());
  expansion.setTooltip(expansion.getName());
  expansion.setDescription("Reveal all drum, vocal, instrument and effect icons.");
  resized();
}

void PadIdentityChoices::getIdealSize(int& idealWidth, int& idealHeight) {
  idealWidth = 312;
  if (colours)
    idealHeight = 76;
  else
    idealHeight = expanded ? (choiceCount() + 4) / 5 * 49 + 12 : 61;
}

void PadIdentityChoices::resized() {
  const auto inner = juce::Rectangle<int>(12, 6, juce::jmax(0, getWidth() - 24), juce::jmax(0, getHeight() - 12));
  const int w = inner.getWidth();
  if (colours) {
    const int resetHeight = juce::jmin(inner.getHeight(), 28);
    reset.setBounds(inner.getX(), inner.getBottom() - resetHeight, w, resetHeight);
    const int above = inner.getHeight() - resetHeight;
    const int rowHeight = above - juce::jmin(4, above);
    // Each width is the difference of two rounded edges, so the cells meet without gaps and fill
    // the row: for w = 288 the edges run 0, 28, 57, 86 up to 288.
    for (int i = 0; i < choiceCount(); ++i)
      choice(i).setBounds(inner.getX() + i * w / 10, inner.getY(), (i + 1) * w / 10 - i * w / 10, rowHeight);
    return;
  }
  const int columns = expanded ? 5 : 6;
  const int rows = expanded ? (choiceCount() + 4) / 5 : 1;
  const int h = inner.getHeight();
  int k = 0;
  for (int i = 0; i < choiceCount(); ++i) {
    auto& button = choice(i);
    if (!button.isVisible()) {
      button.setBounds({});
      continue;
    }
    // k counts visible buttons only, so icon 9 in the collapsed row takes column 4, directly
    // before the expansion button in the sixth.
    const int column = k % columns;
    const int row = k / columns;
    const int x0 = column * w / columns;
    const int x1 = (column + 1) * w / columns;
    button.setBounds(inner.getX() + x0, inner.getY() + h * row / rows, x1 - x0, h / rows);
    ++k;
  }
  if (expanded)
    expansion.setBounds({});
  else
    expansion.setBounds(inner.getX() + w * 5 / 6, inner.getY(), w - w * 5 / 6, h);
}

void PadIdentityChoices::visibilityChanged() {
  restoreChoiceFocus();
}

void PadIdentityChoices::parentHierarchyChanged() {
  restoreChoiceFocus();
}

// The flag stays set until the component is showing in a window, so a call that comes too early
// leaves the work to the next visibility or parent change.
void PadIdentityChoices::restoreChoiceFocus() {
  if (!restoreFocus)
    return;
  // The call runs later on the message thread, when the component may already be deleted; the safe
  // pointer then gives null.
  juce::Component::SafePointer<PadIdentityChoices> self(this);
  juce::MessageManager::callAsync([self] {
    auto* me = self.getComponent();
    if (me == nullptr || !me->restoreFocus || !me->isShowing() || me->getPeer() == nullptr)
      return;
    me->restoreFocus = false;
    // A mixed selection is -1, so the focus falls back to choice 0.
    me->choice(juce::jmax(me->selected, 0)).grabKeyboardFocus();
  });
}

} // namespace sorvane::ui
