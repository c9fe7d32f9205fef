/*
 * Draws a caption that behaves as a label or a button depending on whether an action is stored.
 * Left clicks, the three accepted keys and the accessibility press all end in click(), which
 * checks for an action and the enabled state. Hover and focus changes merely repaint, since
 * paint() reads both to decide on the underline.
 */
#include "app/ui/ParameterLabel.h"

#include <algorithm>
#include <cmath>

namespace sorvane::ui {

ParameterLabel::~ParameterLabel() = default;

void ParameterLabel::setClickAction(std::function<void()> action) {
  onClick = std::move(action);
  const bool clickable = static_cast<bool>(onClick);
  // The label takes mouse events even without an action, so it stays a hover target, for instance
  // for its tooltip.
  setInterceptsMouseClicks(true, false);
  setWantsKeyboardFocus(clickable);
  setMouseClickGrabsKeyboardFocus(false);
  setMouseCursor(clickable ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
  repaint();
}

void ParameterLabel::click() {
  if (onClick && isEnabled())
    onClick();
}

void ParameterLabel::mouseEnter(const juce::MouseEvent& event) {
  juce::Label::mouseEnter(event);
  repaint();
}

void ParameterLabel::mouseExit(const juce::MouseEvent& event) {
  juce::Label::mouseExit(event);
  repaint();
}

void ParameterLabel::mouseUp(const juce::MouseEvent& event) {
  if (!onClick) {
    juce::Label::mouseUp(event);
    return;
  }
  // JUCE's mouse-up event still carries the released button. A drag or a release outside the label
  // does not count as a click.
  if (event.mods.isLeftButtonDown() && event.mouseWasClicked() && getLocalBounds().contains(event.getPosition()))
    click();
}

bool ParameterLabel::keyPressed(const juce::KeyPress& key) {
  if (!onClick)
    return false;
  const int code = key.getKeyCode();
  if (code != juce::KeyPress::returnKey && code != juce::KeyPress::spaceKey && code != juce::KeyPress::downKey)
    return false;
  // A disabled label still consumes the key, though click() then runs nothing.
  click();
  return true;
}

void ParameterLabel::focusGained(FocusChangeType cause) {
  juce::Label::focusGained(cause);
  repaint();
}

void ParameterLabel::focusLost(FocusChangeType cause) {
  juce::Label::focusLost(cause);
  repaint();
}

namespace {

// JUCE 7 keeps the label's own handler private: the caption reads its text
// as the title, as a plain label does.
class CaptionAccessibility : public juce::AccessibilityHandler {
public:
  CaptionAccessibility(ParameterLabel& label, juce::AccessibilityRole role, juce::AccessibilityActions actions)
      : juce::AccessibilityHandler(label, role, std::move(actions)), label_(label) {}

  juce::String getTitle() const override {
    // An explicitly set title wins over the visible text.
    const auto title = label_.getTitle();
    return title.isNotEmpty() ? title : label_.getText();
  }
  juce::String getHelp() const override { return label_.getTooltip(); }

private:
  ParameterLabel& label_;
};

} // namespace

std::unique_ptr<juce::AccessibilityHandler> ParameterLabel::createAccessibilityHandler() {
  if (!onClick)
    return std::make_unique<CaptionAccessibility>(*this, juce::AccessibilityRole::label, juce::AccessibilityActions());
  // The press action captures this; the component owns its handler, so the capture does not
  // outlive the label.
  return std::make_unique<CaptionAccessibility>(
      *this, juce::AccessibilityRole::button,
      juce::AccessibilityActions().addAction(juce::AccessibilityActionType::press, [this] { click(); }));
}

void ParameterLabel::paint(juce::Graphics& g) {
  // While the text is being edited the base draws alone, without icon or underline.
  if (isBeingEdited()) {
    juce::Label::paint(g);
    return;
  }
  const auto area = getBorderSize().subtractedFrom(getLocalBounds());
  const auto font = getFont();
  const auto colour = findColour(juce::Label::textColourId);
  const int textWidth = static_cast<int>(std::round(font.getStringWidthFloat(getText()))) + 1;
  if (showsIcon) {
    // The icon and its gap take 16 pixels. With an area 100 wide and text of 40, group is 56, left
    // is 22 and the text starts at 38. With an area of 10, shown would be -6, so it becomes 0 and
    // the icon alone is centred.
    int shown = std::min(textWidth, area.getWidth() - 16);
    const int group = shown > 0 ? shown + 16 : 16;
    shown = std::max(shown, 0);
    const int left = area.getX() + (area.getWidth() - group) / 2;
    const auto image = createMenuIcon(icon, colour.withMultipliedAlpha(isEnabled() ? 1.0f : 0.5f));
    const juce::Rectangle<float> box(static_cast<float>(left), area.toFloat().getCentreY() - 6.0f, 13.0f, 13.0f);
    g.drawImage(image, box, juce::RectanglePlacement::centred);
    g.setColour(colour.withMultipliedAlpha(isEnabled() ? 1.0f : 0.5f));
    g.setFont(font);
    g.drawFittedText(getText(), {left + 16, area.getY(), shown, area.getHeight()}, juce::Justification::centred, 1,
                     0.7f);
  } else {
    juce::Label::paint(g);
  }
  if (onClick && isEnabled() && (isMouseOver(true) || hasKeyboardFocus(true))) {
    const int width = std::min(textWidth, area.getWidth());
    g.setColour(colour);
    g.fillRect(area.getX() + (area.getWidth() - width) / 2, area.getBottom() - 1, width, 1);
  }
}

} // namespace sorvane::ui
