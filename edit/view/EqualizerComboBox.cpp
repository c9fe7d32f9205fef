/*
 * Draws a combo box whose item icons follow the text colour, and opens its menu asynchronously
 * while guarding against stale requests. A click or Return key snapshots the current token and
 * popup generation, and showPopup opens the menu only if both still match. The menu callback
 * checks them again before it applies a selection. Raising the generation cancels pending openings
 * and callbacks.
 */
#include "edit/view/EqualizerComboBox.h"

namespace sorvane::prototype {
namespace {

std::unique_ptr<juce::Drawable> recoloured(const juce::Drawable& icon, juce::Colour colour) {
  auto copy = icon.createCopy();
  copy->replaceColour(juce::Colours::black, colour);
  return copy;
}

} // namespace

EqualizerComboBox::~EqualizerComboBox() {
  // Raised before the menus are dismissed, so a callback arriving from that dismissal sees a
  // mismatched generation and returns early.
  ++popupGeneration;
  if (popupActive) {
    popupActive = false;
    juce::PopupMenu::dismissAllActiveMenus();
  }
  hidePopup();
}

void EqualizerComboBox::disownPopup() {
  ++popupGeneration;
  if (popupActive) {
    popupActive = false;
    juce::PopupMenu::dismissAllActiveMenus();
  }
  hidePopup();
}

void EqualizerComboBox::noteContext() {
  // The base class opens the popup through a later message, so the state at the time of input is
  // kept for showPopup to compare.
  captured = true;
  capturedToken = currentToken();
  capturedGeneration = popupGeneration;
}

void EqualizerComboBox::mouseDown(const juce::MouseEvent& event) {
  if (isEnabled() && !event.mods.isPopupMenu() && !isPopupActive())
    noteContext();
  juce::ComboBox::mouseDown(event);
}

bool EqualizerComboBox::keyPressed(const juce::KeyPress& key) {
  if (isEnabled() && key.getKeyCode() == juce::KeyPress::returnKey && !isPopupActive())
    noteContext();
  return juce::ComboBox::keyPressed(key);
}

void EqualizerComboBox::paint(juce::Graphics& g) {
  juce::ComboBox::paint(g);
  if (!showsIcons)
    return;
  for (juce::PopupMenu::MenuItemIterator it(*getRootMenu()); it.next();) {
    const auto& item = it.getItem();
    if (item.itemID != getSelectedId() || item.image == nullptr)
      continue;
    auto icon = recoloured(*item.image, findColour(juce::ComboBox::textColourId));
    // Centres a 16-pixel-high icon vertically: a height of 30 puts its top at 7.
    icon->drawWithin(g, juce::Rectangle<float>(7.0f, (getHeight() - 16) / 2.0f, 20.0f, 16.0f),
                     juce::RectanglePlacement::centred, isEnabled() ? 1.0f : 0.4f);
    break;
  }
}

void EqualizerComboBox::resized() {
  juce::ComboBox::resized();
  if (!showsIcons)
    return;
  for (auto* child : getChildren())
    if (auto* label = dynamic_cast<juce::Label*>(child))
      label->setBounds(31, 1, std::max(0, getWidth() - 55), std::max(0, getHeight() - 2));
}

void EqualizerComboBox::showPopup() {
  const auto token = captured ? capturedToken : currentToken();
  const auto generation = captured ? capturedGeneration : popupGeneration;
  captured = false;
  if (!isEnabled() || currentToken() != token || popupGeneration != generation) {
    // Resets the base class's menu-active flag, which would otherwise block later clicks from
    // opening the popup.
    hidePopup();
    return;
  }
  if (popupActive)
    return;

  juce::PopupMenu menu;
  const auto textColour = getLookAndFeel().findColour(juce::PopupMenu::textColourId);
  for (juce::PopupMenu::MenuItemIterator it(*getRootMenu()); it.next();) {
    auto item = it.getItem();
    // An ID of 0 means no selection, so such items are never ticked.
    item.isTicked = item.itemID != 0 && item.itemID == getSelectedId();
    if (item.image != nullptr)
      item.image = recoloured(*item.image, textColour);
    menu.addItem(std::move(item));
  }
  juce::Label* label = nullptr;
  for (auto* child : getChildren())
    if ((label = dynamic_cast<juce::Label*>(child)) != nullptr)
      break;
  juce::Label fallback;
  auto options = getLookAndFeel().getOptionsForComboBoxPopupMenu(*this, label != nullptr ? *label : fallback);
  menu.setLookAndFeel(&getLookAndFeel());
  popupActive = true;
  juce::Component::SafePointer<EqualizerComboBox> self(this);
  menu.showMenuAsync(options, [self, token, generation](int result) {
    // popupActive stays untouched here because whoever raised the generation has already cleared
    // it.
    if (self == nullptr || self->popupGeneration != generation)
      return;
    self->popupActive = false;
    self->hidePopup();
    if (self->currentToken() != token || !self->isEnabled())
      return;
    if (result != 0)
      self->setSelectedId(result, juce::sendNotificationSync);
    if (auto* handler = self->getAccessibilityHandler())
      handler->grabFocus();
  });
}

} // namespace sorvane::prototype
