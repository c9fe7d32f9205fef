/*
 * Paints the header's title, audio format and buttons, and gives the edited-sound button its
 * press-and-hold behaviour. The painting reads the widgets' state without changing it; toggled,
 * highlighted, pressed and enabled states select colours, opacity and a one-pixel shift.
 * EditedActionButton keeps a single hold in held and heldKey, started by the mouse or a key and
 * ended by the matching release, a loss of focus or clearHold. The flags change before onPress or
 * onRelease runs, so code called from there already sees the new state.
 */
#include "edit/view/EditView.h"

#include "app/ui/AppearanceState.h"
#include "app/ui/ControlGlyph.h"
#include "app/ui/MenuIcons.h"
#include "app/ui/ThemeColours.h"

#include <cmath>

namespace sorvane::prototype {

namespace {

// Adapts a fixed design colour to the current appearance. Pass the original design value, not one
// that has been adapted before.
juce::Colour design(juce::uint32 argb) {
  return ui::currentAppearanceColour(juce::Colour(argb));
}

bool onlyDigits(const juce::String& text) {
  // containsOnly accepts an empty string, so emptiness is tested separately.
  return text.isNotEmpty() && text.containsOnly("0123456789");
}

} // namespace

void EditView::TitleLabel::paint(juce::Graphics& g) {
  const auto text = getText();
  const juce::String separator = juce::CharPointer_UTF8(" \xc2\xb7 ");
  const int at = text.indexOf(separator);
  // Only a title that begins with digits and the separator is split. In "12 · Kick" the separator
  // is at 2 and three characters long, so "12 · " is the number part and the name starts at 5.
  // "Kick · 12" is painted as an ordinary label.
  if (at <= 0 || !onlyDigits(text.substring(0, at))) {
    juce::Label::paint(g);
    return;
  }
  auto area = getBorderSize().subtractedFrom(getLocalBounds());
  const auto number = text.substring(0, at + separator.length());
  const juce::Font numberFont(16.0f);
  // Rounding up keeps the last character from being cut, and the cap keeps the number inside a
  // narrow label. The name gets what is left and may end in an ellipsis.
  const int numberWidth =
      std::min(area.getWidth(), static_cast<int>(std::ceil(numberFont.getStringWidthFloat(number))));
  g.setFont(numberFont);
  g.setColour(design(0xffaeb4c0));
  g.drawText(number, area.removeFromLeft(numberWidth), juce::Justification::centredLeft, false);
  g.setFont(getFont());
  g.setColour(findColour(juce::Label::textColourId));
  g.drawText(text.substring(at + separator.length()), area, juce::Justification::centredLeft, true);
}

void EditView::AudioFormatLabel::paint(juce::Graphics& g) {
  // setSound stores 0 here when there is no sound, so nothing is drawn.
  if (channelCount == 0)
    return;
  const auto bounds = getLocalBounds().toFloat();
  const float x = bounds.getX();
  const float y = bounds.getY();
  const float w = bounds.getWidth();
  const float h = bounds.getHeight();
  const float glyphWidth = std::min(w, 20.0f);
  g.setColour(findColour(juce::Label::textColourId));
  // The circles are centred in a column up to 20 wide. At full width x0 is x + 5, so a single
  // circle covers x + 5 to x + 15, and the overlapping pair covers x + 2 to x + 18.
  const float x0 = x + 4.0f + (glyphWidth - 18.0f) / 2.0f;
  const float y0 = y + 2.0f + (h - 14.0f) / 2.0f;
  if (channelCount == 1) {
    g.drawEllipse(x0, y0, 10.0f, 10.0f, 1.3f);
  } else {
    g.drawEllipse(x0 - 3.0f, y0, 10.0f, 10.0f, 1.3f);
    g.drawEllipse(x0 + 3.0f, y0, 10.0f, 10.0f, 1.3f);
  }
  auto textArea = getLocalBounds();
  textArea.removeFromLeft(static_cast<int>(glyphWidth));
  textArea.removeFromLeft(std::min(4, textArea.getWidth()));
  g.setFont(getLookAndFeel().getLabelFont(*this));
  g.drawText(getText(), textArea, juce::Justification::centredLeft, false);
}

void EditView::HeaderButton::paintButton(juce::Graphics& g, bool highlighted, bool down) {
  const auto r = getLocalBounds().toFloat().reduced(1.0f);
  const bool toggled = getToggleState();
  const bool enabled = isEnabled();
  // Style 1 is flat and gets a background only while toggled, focused, hovered or pressed. Other
  // styles use the theme's button background and mark the toggled state with a line along the
  // bottom.
  if (style == 1) {
    if (toggled || highlighted || down || hasKeyboardFocus(false)) {
      const float alpha = !enabled ? 0.04f : (down ? 0.2f : 0.12f);
      g.setColour(design(0xffaeb4c0).withAlpha(alpha));
      g.fillRoundedRectangle(r, 4.0f);
    }
  } else {
    getLookAndFeel().drawButtonBackground(
        g, *this, findColour(toggled ? juce::TextButton::buttonOnColourId : juce::TextButton::buttonColourId),
        highlighted, down);
    if (toggled) {
      g.setColour(design(0xfff0a83a).withAlpha(enabled ? 1.0f : 0.4f));
      g.fillRoundedRectangle(r.getX(), r.getBottom() - 1.5f, r.getWidth(), 1.5f, 0.75f);
    }
  }
  juce::Colour content;
  if (style == 1)
    content = design(highlighted || toggled ? 0xfff3f1ea : 0xffaeb4c0).withAlpha(enabled ? 0.85f : 0.3f);
  else
    content = ui::buttonTextColour(*this, highlighted);
  g.setColour(content);
  // A glyph takes the place of both icon and text, so painting ends here.
  if (glyph != 0) {
    ui::drawControlGlyph(g, glyph, down ? r.translated(0.0f, 1.0f) : r);
    return;
  }
  // A pressed button of 80 by 24 gives an area at 4, 2 of 72 by 22. The lower limit of 0 keeps
  // tiny buttons from getting negative sizes.
  auto area = juce::Rectangle<int>(4, 1 + (down ? 1 : 0), std::max(0, getWidth() - 8), std::max(0, getHeight() - 2));
  if (icon) {
    const auto slot = area.removeFromLeft(std::min(area.getWidth(), 20));
    const auto image = ui::createMenuIcon(static_cast<ui::MenuIcon>(*icon), content);
    g.drawImage(image, slot.toFloat().withSizeKeepingCentre(16.0f, 16.0f), juce::RectanglePlacement::stretchToFit);
  }
  g.setColour(content);
  g.setFont(juce::Font(style == 0 ? 12.0f : 10.5f));
  g.drawFittedText(getButtonText(), area, juce::Justification::centred, 1);
}

void EditView::IdentityButton::paintButton(juce::Graphics& g, bool highlighted, bool down) {
  // At rest nothing is painted, so whatever lies beneath the button shows unchanged.
  if (!highlighted && !down && !hasKeyboardFocus(false))
    return;
  g.setColour(juce::Colours::white.withAlpha(down ? 0.22f : 0.12f));
  g.fillRoundedRectangle(getLocalBounds().toFloat(), 6.0f);
}

void EditView::SourceActionButton::paintButton(juce::Graphics& g, bool highlighted, bool down) {
  const bool toggled = getToggleState();
  const bool enabled = isEnabled();
  getLookAndFeel().drawButtonBackground(g, *this, findColour(juce::TextButton::buttonColourId), highlighted, down);
  if (toggled) {
    g.setColour(design(0xfff0a83a).withAlpha(enabled ? 0.12f : 0.05f));
    g.fillRoundedRectangle(getLocalBounds().toFloat().reduced(1.0f), 4.0f);
  }
  const auto content =
      toggled ? design(0xfff0a83a).withAlpha(enabled ? 1.0f : 0.4f) : ui::buttonTextColour(*this, highlighted);
  const juce::Font font(12.0f);
  const int textWidth = static_cast<int>(std::ceil(font.getStringWidthFloat(getButtonText())));
  // Triangle and text are centred as one block, with 18 pixels for the triangle's column. In a
  // button 100 wide with text 40 wide, the block is 58, left is 21, the triangle runs from 25 to
  // 33 and the text starts at 39.
  const int blockWidth = std::max(0, std::min(textWidth + 18, getWidth() - 6));
  const int left = (getWidth() - blockWidth) / 2;
  const float shift = (getHeight() - 14) / 2.0f + (down ? 1.0f : 0.0f);
  juce::Path triangle;
  triangle.addTriangle(left + 4.0f, 2.0f + shift, left + 12.0f, 7.0f + shift, left + 4.0f, 12.0f + shift);
  g.setColour(content);
  g.fillPath(triangle);
  g.setFont(font);
  g.drawFittedText(getButtonText(),
                   juce::Rectangle<int>(left + 18, down ? 1 : 0, std::max(0, blockWidth - 18), getHeight()),
                   juce::Justification::centredLeft, 1);
}

void EditView::EditedActionButton::mouseDown(const juce::MouseEvent& event) {
  // A hold already started by a key is not started a second time by the mouse.
  if (!isEnabled() || !event.mods.isLeftButtonDown() || held)
    return;
  held = true;
  setState(juce::Button::buttonDown);
  if (onPress)
    onPress();
}

void EditView::EditedActionButton::mouseUp(const juce::MouseEvent&) {
  // A hold begun with a key ends with that key, so a mouse release in between is ignored.
  if (!held || heldKey != 0)
    return;
  held = false;
  setState(juce::Button::buttonNormal);
  if (onRelease)
    onRelease();
}

bool EditView::EditedActionButton::keyPressed(const juce::KeyPress& key) {
  const auto mods = key.getModifiers();
  if (!isEnabled() || mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown())
    return false;
  const int code = key.getKeyCode();
  if (code != juce::KeyPress::spaceKey && code != juce::KeyPress::returnKey)
    return false;
  // Key repeat sends further presses while the key is down. They are consumed without another
  // onPress.
  if (held)
    return true;
  held = true;
  heldKey = code;
  setState(juce::Button::buttonDown);
  if (onPress)
    onPress();
  return true;
}

bool EditView::EditedActionButton::keyStateChanged(bool) {
  if (heldKey == 0)
    return false;
  // This runs for changes of other keys too, so the hold goes on while its own key is still down.
  // If isKeyDown is empty, the key counts as released.
  if (isKeyDown && isKeyDown(heldKey))
    return true;
  heldKey = 0;
  if (held) {
    held = false;
    setState(juce::Button::buttonNormal);
    if (onRelease)
      onRelease();
  }
  return true;
}

void EditView::EditedActionButton::focusLost(FocusChangeType cause) {
  const bool wasHeld = held;
  // The hold is cleared before onRelease, so the release is reported once. That call may delete
  // the button, hence the guarded pointer before the base class gets its turn.
  heldKey = 0;
  held = false;
  juce::Component::SafePointer<EditedActionButton> self(this);
  if (wasHeld) {
    setState(juce::Button::buttonNormal);
    if (onRelease)
      onRelease();
  }
  if (self != nullptr)
    SourceActionButton::focusLost(cause);
}

// Ends the hold without calling onRelease and reports whether there was one. stopAudition uses the
// answer to make that call itself.
bool EditView::EditedActionButton::clearHold() {
  const bool wasHeld = held;
  held = false;
  heldKey = 0;
  if (wasHeld)
    setState(juce::Button::buttonNormal);
  return wasHeld;
}

} // namespace sorvane::prototype
