/*
 * Puts an error card over the content of the requester's window and keeps it modal there. show()
 * attaches the popup to that content as a child and listener, and dismiss() takes back the
 * attachment, the modal state and the timer. While it is up, a 100 ms timer compares the
 * requester's present window with `anchor`, the component now covered, and calls show() again with
 * the same text when they differ. The listener callbacks keep the size in step and detach the
 * popup before the covered component goes.
 */
#include "app/ui/ErrorPopup.h"

#include "app/ui/AppearanceState.h"
#include "app/ui/ThemeColours.h"

#include <algorithm>

namespace sorvane::ui {
namespace {

// The popup covers the content of the requester's window, not its frame.
juce::Component* coverTarget(juce::Component* requester) {
  if (requester == nullptr)
    return nullptr;
  // A top-level component that is no ResizableWindow, or one without content, is covered itself.
  auto* top = requester->getTopLevelComponent();
  if (auto* window = dynamic_cast<juce::ResizableWindow*>(top))
    if (auto* content = window->getContentComponent())
      return content;
  return top;
}

} // namespace

ErrorPopup::ErrorPopup() {
  setLookAndFeel(&lookAndFeel);
  setTitle("Sorvane error");
  setWantsKeyboardFocus(true);
  setFocusContainerType(juce::Component::FocusContainerType::keyboardFocusContainer);
  setAlwaysOnTop(true);

  titleLabel.setFont(juce::Font(23.0f, juce::Font::bold));
  setThemeColour(titleLabel, juce::Label::textColourId, juce::Colour(0xfff3f1ea));
  titleLabel.setBorderSize({});
  titleLabel.setInterceptsMouseClicks(false, false);

  detailsEditor.setTitle("Error details");
  detailsEditor.setMultiLine(true, true);
  detailsEditor.setReadOnly(true);
  detailsEditor.setScrollbarsShown(true);
  detailsEditor.setCaretVisible(false);
  detailsEditor.setFont(juce::Font(15.0f));
  detailsEditor.setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
  detailsEditor.setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
  setThemeColour(detailsEditor, juce::TextEditor::focusedOutlineColourId, juce::Colour(0xfff0a83a).withAlpha(0.45f));
  setThemeColour(detailsEditor, juce::TextEditor::textColourId, juce::Colour(0xffd5d8df));
  detailsEditor.setIndents(0, 3);
  detailsEditor.setPopupMenuEnabled(false);
  // OK comes first in the Tab order and the text box second, although the text box is added as a
  // child first.
  detailsEditor.setExplicitFocusOrder(2);
  // Return and Escape close the popup even from inside the text box.
  detailsEditor.setEscapeAndReturnKeysConsumed(false);

  setThemeColour(okButton, juce::TextButton::buttonColourId, juce::Colour(0xfff0a83a));
  setThemeColour(okButton, juce::TextButton::textColourOffId, juce::Colour(0xff111319));
  okButton.setExplicitFocusOrder(1);
  okButton.addShortcut(juce::KeyPress(juce::KeyPress::returnKey));
  okButton.addShortcut(juce::KeyPress(juce::KeyPress::escapeKey));
  okButton.onClick = [this] { dismiss(true); };

  addAndMakeVisible(titleLabel);
  addAndMakeVisible(detailsEditor);
  addAndMakeVisible(okButton);
  setVisible(false);
}

ErrorPopup::~ErrorPopup() {
  dismiss(false);
  // `lookAndFeel` is a member and is destroyed before the Component base, so the base must let go
  // of it here.
  setLookAndFeel(nullptr);
}

void ErrorPopup::show(juce::Component* newRequester, const juce::String& title, const juce::String& newDetails) {
  if (newDetails.isEmpty())
    return;
  applyAppearance(*this);
  requester = newRequester;
  auto* target = coverTarget(newRequester);
  if (target == nullptr || target == this)
    return;
  // This is a copy of the child list, because dismissing another popup removes it from the
  // target's children while the loop runs. One content thus carries one popup at a time.
  const auto siblings = target->getChildren();
  for (int i = siblings.size(); --i >= 0;)
    if (auto* other = dynamic_cast<ErrorPopup*>(siblings[i]); other != nullptr && other != this)
      other->dismiss(true);
  // Moving to other content detaches from the old one first, which also clears `previousFocus`, so
  // the focus owner is noted afresh below.
  if (anchor.getComponent() != target) {
    dismiss(false);
    anchor = target;
    target->addComponentListener(this);
    target->addAndMakeVisible(this);
  }
  // A repeated show() on the same content keeps the component noted the first time. By then the
  // focus is normally on the popup's own OK button, which would be useless to return to.
  if (!isVisible() || previousFocus == nullptr)
    previousFocus = juce::Component::getCurrentlyFocusedComponent();

  // When timerCallback() calls, `newDetails` is this very member. dismiss() must therefore leave
  // `details` uncleared, or the text would be lost on a move to another window.
  details = newDetails;
  titleLabel.setText(title, juce::dontSendNotification);
  setTitle(titleLabel.getText());
  setDescription(details);
  detailsEditor.setText(details, false);
  detailsEditor.setCaretPosition(0);

  setBounds(anchor->getLocalBounds());
  setVisible(true);
  toFront(false);
  startTimer(100);
  // A popup that is not on screen yet is left non-modal; timerCallback() calls takeModalFocus()
  // once it shows.
  if (isShowing()) {
    if (!isCurrentlyModal(false)) {
      enterModalState(false, nullptr, false);
      okButton.grabKeyboardFocus();
    }
    // Covers a popup that was already modal when show() was called again. If another modal
    // component is on top, the focus stays there.
    if (!isCurrentlyBlockedByAnotherModalComponent())
      okButton.grabKeyboardFocus();
  }
}

// Each step copes with a popup that is not attached or not modal, so show() and the destructor can
// call this in whatever state they find.
void ErrorPopup::dismiss(bool returnFocus) {
  stopTimer();
  auto focus = previousFocus;
  previousFocus = nullptr;
  if (isCurrentlyModal(false))
    exitModalState(0);
  setVisible(false);
  // The listener has to be removed before `anchor` is cleared, as that pointer is the only way
  // back to the covered component.
  if (auto* covered = anchor.getComponent())
    covered->removeComponentListener(this);
  anchor = nullptr;
  if (auto* parent = getParentComponent())
    parent->removeChildComponent(this);
  // Focus goes back last, when the popup is no longer modal or attached. If the old owner is
  // hidden, disabled or blocked by another modal component, the focus is left alone.
  if (returnFocus && focus != nullptr && focus->isShowing() && focus->isEnabled() &&
      !focus->isCurrentlyBlockedByAnotherModalComponent())
    focus->grabKeyboardFocus();
}

void ErrorPopup::takeModalFocus() {
  enterModalState(false, nullptr, false);
  okButton.grabKeyboardFocus();
}

void ErrorPopup::timerCallback() {
  // The SafePointer turns null when the requester is deleted, and the error closes with it.
  if (requester == nullptr) {
    dismiss(true);
    return;
  }
  auto* target = coverTarget(requester.getComponent());
  if (target == anchor.getComponent()) {
    if (isShowing() && !isCurrentlyModal(false))
      takeModalFocus();
    return;
  }
  show(requester.getComponent(), titleLabel.getText(), details);
}

bool ErrorPopup::keyPressed(const juce::KeyPress& key) {
  if (key == juce::KeyPress::escapeKey || key == juce::KeyPress::returnKey) {
    dismiss(true);
    return true;
  }
  // Compares the key code alone so that Shift+Tab is caught too and steps backwards.
  if (key.getKeyCode() == juce::KeyPress::tabKey) {
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused != nullptr && (focused == this || isParentOf(focused)))
      focused->moveKeyboardFocusToSibling(!key.getModifiers().isShiftDown());
  }
  // Nothing reaches the window below while the popup is up.
  return true;
}

void ErrorPopup::componentMovedOrResized(juce::Component& component, bool, bool) {
  if (&component == anchor.getComponent())
    setBounds(component.getLocalBounds());
}

// The component still exists during this call, so dismiss() can remove the listener and the child
// link. No focus is given back, as the window may be closing.
void ErrorPopup::componentBeingDeleted(juce::Component& component) {
  if (&component == anchor.getComponent())
    dismiss(false);
}

// In a 1000 x 700 window the card is 560 x 306 at (220, 197) and its inside 504 x 250. The title
// takes 36 and a gap 12, leaving 202; the button takes 36 and another gap 20, so the details get
// 146. The min and max calls keep sizes from going negative in a tiny window.
void ErrorPopup::resized() {
  const int w = getWidth();
  const int h = getHeight();
  const int cardWidth = std::clamp(w - 32, 1, 560);
  const int cardHeight = std::clamp(h - 32, 1, 306);
  cardBounds = {w / 2 - cardWidth / 2, h / 2 - cardHeight / 2, cardWidth, cardHeight};

  auto inner = cardBounds.reduced(std::min(28, cardWidth / 2), std::min(28, cardHeight / 2));
  inner.setSize(std::max(0, inner.getWidth()), std::max(0, inner.getHeight()));
  auto titleArea = inner.removeFromTop(std::min(36, inner.getHeight()));
  // The 40 taken off the width keeps the title clear of the badge: it ends 68 from the card's
  // right edge, while the badge starts at 56.
  titleLabel.setBounds(titleArea.withWidth(std::max(0, inner.getWidth() - 40)));
  inner.removeFromTop(std::min(12, inner.getHeight()));
  const int buttonHeight = std::min(36, inner.getHeight());
  const int buttonWidth = std::min(100, inner.getWidth());
  okButton.setBounds(inner.getRight() - buttonWidth, inner.getBottom() - buttonHeight, buttonWidth, buttonHeight);
  const int gap = std::min(20, inner.getHeight() - buttonHeight);
  detailsEditor.setBounds(inner.withHeight(std::max(0, inner.getHeight() - buttonHeight - gap)));
}

void ErrorPopup::paint(juce::Graphics& g) {
  g.fillAll(juce::Colours::black.withAlpha(0.52f));
  juce::DropShadow(juce::Colours::black.withAlpha(0.45f), 24, {0, 8}).drawForRectangle(g, cardBounds);
  const auto card = cardBounds.toFloat();
  g.setGradientFill(juce::ColourGradient(currentAppearanceColour(juce::Colour(0xff20252e)), card.getTopLeft(),
                                         currentAppearanceColour(juce::Colour(0xff111319)), card.getBottomRight(),
                                         false));
  g.fillRoundedRectangle(card, 14.0f);
  // Half a pixel inwards, so that the one pixel outline falls inside the card.
  auto edge = card.reduced(0.5f);
  edge.setSize(std::max(0.0f, edge.getWidth()), std::max(0.0f, edge.getHeight()));
  g.setColour(currentAppearanceColour(juce::Colour(0xff343943)));
  g.drawRoundedRectangle(edge, 14.0f, 1.0f);

  const juce::Rectangle<float> badge(card.getRight() - 56.0f, card.getY() + 32.0f, 28.0f, 28.0f);
  const auto badgeColour = currentAppearanceColour(juce::Colour(0xffec8585));
  g.setColour(badgeColour.withAlpha(0.13f));
  g.fillEllipse(badge);
  g.setColour(badgeColour);
  g.setFont(juce::Font(19.0f, juce::Font::bold));
  g.drawText("!", badge, juce::Justification::centred, false);
}

std::unique_ptr<juce::AccessibilityHandler> ErrorPopup::createAccessibilityHandler() {
  return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::dialogWindow);
}

} // namespace sorvane::ui
