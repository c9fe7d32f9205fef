/*
 * Turns a text editor into a number field that hands pointer events to a partner slider until text
 * entry begins. Gaining focus starts the entry and makes the field modal, so a press elsewhere
 * arrives in inputAttemptWhenModal and applies the text. The textEntry flag and the modal state
 * are ended together in leaveTextEntry, whether by a key, a lost focus, disabling or hiding.
 * Callbacks and focus changes can delete the field, so methods that go on using it afterwards
 * check a SafePointer first. In styles 0 and 2 the editor's own text is transparent without focus,
 * and paint draws segment digits in its place.
 */
#include "app/ui/SampleParameterField.h"

#include "app/ui/AppearanceState.h"
#include "app/ui/ReadoutPanel.h"
#include "app/ui/ThemeColours.h"

#include <algorithm>

namespace sorvane::ui {
namespace {

constexpr float farDragPixels = 3.0f;

juce::Colour design(juce::uint32 argb, float alpha = 1.0f) {
  return currentAppearanceColour(juce::Colour(argb)).withMultipliedAlpha(alpha);
}

// Button flags are removed first, and the equality then rejects Alt combined with another modifier
// key.
bool exactlyAlt(const juce::ModifierKeys& mods) {
  return mods.withoutMouseButtons() == juce::ModifierKeys(juce::ModifierKeys::altModifier);
}

// Segment lines of one 12 x 17 cell, a to g.
struct SegmentLine {
  float x1, y1, x2, y2;
};
constexpr SegmentLine segmentLines[7] = {
    {1.7f, 0.0f, 7.3f, 0.0f},   {9.0f, 1.7f, 9.0f, 6.8f}, {9.0f, 10.2f, 9.0f, 15.3f}, {1.7f, 17.0f, 7.3f, 17.0f},
    {0.0f, 10.2f, 0.0f, 15.3f}, {0.0f, 1.7f, 0.0f, 6.8f}, {1.7f, 8.5f, 7.3f, 8.5f}};
constexpr int digitMasks[10] = {63, 6, 91, 79, 102, 109, 125, 7, 127, 111};

// Bit s of the result lights segmentLines[s]: '=' gives 9, bits 0 and 3, the top and bottom lines,
// and '-' gives 64, the middle line. Any other non-digit gives 0, a cell with nothing lit.
int segmentMask(juce::juce_wchar c) {
  if (c >= '0' && c <= '9')
    return digitMasks[c - '0'];
  if (c == '=')
    return 9;
  if (c == '-')
    return 64;
  return 0;
}

// Draws an up and a down arrowhead mirrored about the centre; `inner` is the distance to their
// open ends and `outer` to their tips.
void strokeChevrons(juce::Graphics& g, juce::Point<float> centre, float spread, float inner, float outer, float width) {
  juce::Path path;
  path.startNewSubPath(centre.x - spread, centre.y - inner);
  path.lineTo(centre.x, centre.y - outer);
  path.lineTo(centre.x + spread, centre.y - inner);
  path.startNewSubPath(centre.x - spread, centre.y + inner);
  path.lineTo(centre.x, centre.y + outer);
  path.lineTo(centre.x + spread, centre.y + inner);
  g.strokePath(path, juce::PathStrokeType(width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

} // namespace

void drawSegmentNumber(juce::Graphics& g, juce::Rectangle<float> area, const juce::String& text, bool enabled,
                       bool warm) {
  if (text.isEmpty())
    return;
  const float k = enabled ? 1.0f : 0.3f;
  const bool mixed = text == "Mixed";
  // The number must survive a round trip through int: "-12" passes, while "007" reads back as "7"
  // and "1.5" as "1", so both go to the fitted text below.
  const bool segmentText = mixed || text == "-" || (text.length() <= 3 && juce::String(text.getIntValue()) == text);
  if (!segmentText) {
    g.setColour(design(warm ? 0xffff7565 : 0xffd7e5df, k));
    g.setFont(juce::Font(juce::Font::getDefaultMonospacedFontName(), 19.0f, juce::Font::plain));
    g.drawFittedText(text, area.toNearestInt(), juce::Justification::centred, 1, 0.6f);
    return;
  }
  const auto shown = mixed ? juce::String("===") : text;
  const int n = shown.length();
  // Each cell is 12 wide with 3 of it spacing, and the last spacing is not counted: three digits
  // span 33 and start 16.5 left of the centre.
  const float left = area.getCentreX() - (12.0f * n - 3.0f) / 2.0f;
  const float top = area.getCentreY() - 8.5f;
  juce::Path unlit, lit;
  bool anyUnlit = false;
  for (int i = 0; i < n; ++i) {
    const auto c = shown[i];
    const int mask = segmentMask(c);
    const float x = left + 12.0f * static_cast<float>(i);
    for (int s = 0; s < 7; ++s) {
      const auto& line = segmentLines[s];
      auto& path = (mask & (1 << s)) != 0 ? lit : unlit;
      // A lone dash skips its unlit lines, so it appears as a bar without a ghost digit behind it.
      if ((mask & (1 << s)) == 0) {
        if (c == '-')
          continue;
        anyUnlit = true;
      }
      path.startNewSubPath(x + line.x1, top + line.y1);
      path.lineTo(x + line.x2, top + line.y2);
    }
  }
  if (anyUnlit) {
    g.setColour(design(warm ? 0xffd13e38 : 0xff93afa1, 0.1f * k));
    g.strokePath(unlit, juce::PathStrokeType(1.35f));
  }
  if (lit.isEmpty())
    return;
  const auto stroke = [&g, &lit](juce::Colour colour, float width) {
    g.setColour(colour);
    g.strokePath(lit, juce::PathStrokeType(width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
  };
  // The strokes go from wide and faint to narrow and strong, so the bright core lies on top of its
  // glow.
  stroke(design(warm ? 0xffff352a : 0xff93afa1, 0.12f * k), 4.0f);
  stroke(design(warm ? 0xffff493c : 0xffb8cec4, 0.22f * k), 2.7f);
  stroke(design(warm ? 0xffff7565 : 0xffd7e5df, k), 1.45f);
}

// JUCE 7 keeps the editor's own text interface private, so the field
// mirrors it here; setting text through it drops the display text.
class SampleParameterField::Accessibility : public juce::AccessibilityHandler {
public:
  // The role is picked once, when the handler is built, whereas Text::isReadOnly asks the field on
  // each call.
  explicit Accessibility(SampleParameterField& field)
      : juce::AccessibilityHandler(
            field, field.isReadOnly() ? juce::AccessibilityRole::staticText : juce::AccessibilityRole::editableText, {},
            juce::AccessibilityHandler::Interfaces{std::make_unique<Text>(field)}),
        field_(field) {}

  juce::String getDescription() const override { return field_.getTooltip(); }

private:
  class Text : public juce::AccessibilityTextInterface {
  public:
    explicit Text(SampleParameterField& field) : field_(field) {}
    bool isDisplayingProtectedText() const override { return field_.getPasswordCharacter() != 0; }
    bool isReadOnly() const override { return field_.isReadOnly(); }
    int getTotalNumCharacters() const override { return field_.getTotalNumChars(); }
    juce::Range<int> getSelection() const override { return field_.getHighlightedRegion(); }
    void setSelection(juce::Range<int> range) override { field_.setHighlightedRegion(range); }
    int getTextInsertionOffset() const override { return field_.getCaretPosition(); }
    juce::String getText(juce::Range<int> range) const override { return field_.getTextInRange(range); }
    // Both flags are cleared before the text is set, so a later focus change cannot swap the new
    // text for the stored display or edit text. Passing true reports the change to the editor's
    // listeners.
    void setText(const juce::String& text) override {
      field_.showingDisplayText = false;
      field_.hasDisplayText = false;
      field_.setText(text, true);
    }
    // The interface works in screen coordinates, so bounds are converted on the way out and
    // getOffsetAtPoint converts its point on the way in.
    juce::RectangleList<int> getTextBounds(juce::Range<int> range) const override {
      juce::RectangleList<int> bounds;
      for (auto r : field_.getTextBounds(range))
        bounds.add(field_.localAreaToGlobal(r));
      return bounds;
    }
    int getOffsetAtPoint(juce::Point<int> point) const override {
      return field_.getTextIndexAt(field_.getLocalPoint(nullptr, point));
    }

  private:
    SampleParameterField& field_;
  };

  SampleParameterField& field_;
};

SampleParameterField::SampleParameterField() : juce::TextEditor({}, 0), juce::ComponentMovementWatcher(this) {
  setMultiLine(false);
}

SampleParameterField::~SampleParameterField() {
  if (isCurrentlyModal(false))
    exitModalState(0);
}

// Text already in the editor keeps the colour it was inserted with, so changing the colour ids is
// not enough and the new colour is applied to the existing text too.
void SampleParameterField::setTextColours(juce::Colour text, juce::Colour highlight, juce::Colour highlightedText) {
  setThemeColour(*this, juce::TextEditor::textColourId, text);
  setThemeColour(*this, juce::TextEditor::highlightColourId, highlight);
  setThemeColour(*this, juce::TextEditor::highlightedTextColourId, highlightedText);
  applyColourToAllText(findColour(juce::TextEditor::textColourId), true);
}

// Hides the editor's own text so that it does not show beneath the segment digits. Plain style and
// a field without a partner keep theirs visible.
void SampleParameterField::clearTextColours() {
  if (partner != nullptr && style != 1)
    setTextColours(juce::Colours::transparentBlack, juce::Colours::transparentBlack, juce::Colours::transparentBlack);
}

void SampleParameterField::setPartner(ParameterSlider* slider, int newStyle) {
  partner = slider;
  style = newStyle;
  if (style == 1) {
    applyFontToAllText(juce::Font(12.0f), true);
    setBorder(juce::BorderSize<int>(1, 2, 1, 2));
    setThemeColour(*this, juce::TextEditor::focusedOutlineColourId, juce::Colour(0xfff0a83a));
    setThemeColour(*this, juce::TextEditor::textColourId, juce::Colour(0xfff3f1ea));
    applyColourToAllText(findColour(juce::TextEditor::textColourId), true);
  } else {
    setTextColours(juce::Colours::transparentBlack, juce::Colours::transparentBlack, juce::Colours::transparentBlack);
    applyFontToAllText(
        juce::Font(juce::Font::getDefaultMonospacedFontName(), style == 0 ? 19.0f : 14.0f, juce::Font::plain), true);
    // The wide right border keeps the text clear of the chevrons, which paint centres 6 px from
    // the right edge.
    setBorder(juce::BorderSize<int>(2, 3, 2, style == 0 ? 12 : 10));
    setColour(juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
  }
  setJustification(juce::Justification::centred);
  setSelectAllWhenFocused(true);
  setIndents(0, 0);
  setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
  setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
  // A press must not take focus, because focusGained opens text entry and the press would no
  // longer be a drag. mouseDoubleClick grabs the focus explicitly instead.
  setMouseClickGrabsKeyboardFocus(false);
  setMouseCursor(juce::MouseCursor::UpDownResizeCursor);
  repaint();
}

// Needs a partner; callers check for one, directly or through dragMode().
juce::MouseEvent SampleParameterField::forPartner(const juce::MouseEvent& event) const {
  return event.getEventRelativeTo(partner);
}

void SampleParameterField::beginTextEntry() {
  if (partner == nullptr || suppressCallbacks || !isEnabled() || !isShowing() || getPeer() == nullptr ||
      isCurrentlyModal(false) || isCurrentlyBlockedByAnotherModalComponent())
    return;
  // Set before entering the modal state, so anything that runs during that call already finds
  // dragMode() false.
  textEntry = true;
  setMouseCursor(juce::MouseCursor::IBeamCursor);
  juce::Component::SafePointer<SampleParameterField> self(this);
  // Passing false leaves the focus where it is, so the caller must have focused the field
  // beforehand. If the field is found disabled, hidden or unfocused afterwards, the entry is
  // undone.
  enterModalState(false);
  if (self != nullptr && (!isEnabled() || !isShowing() || !hasKeyboardFocus(false)))
    leaveTextEntry();
}

// Can be called at any time, since each half acts only if its state is still set. It runs neither
// key callback, so callers that want the text applied or cancelled use finishTextEntry.
void SampleParameterField::leaveTextEntry() {
  if (textEntry) {
    textEntry = false;
    setMouseCursor(juce::MouseCursor::UpDownResizeCursor);
  }
  if (isCurrentlyModal(false))
    exitModalState(0);
}

void SampleParameterField::finishTextEntry(bool apply) {
  // The callback is copied because it may delete the field, and the std::function member with it,
  // while it is running.
  auto callback = apply ? onReturnKey : onEscapeKey;
  juce::Component::SafePointer<SampleParameterField> self(this);
  // While this is set, focusLost does not call onFocusLostWithCause, so one entry is not reported
  // twice, and beginTextEntry refuses to start a new one.
  suppressCallbacks = true;
  // The entry ends before the callback runs, so the callback sees inTextEntry() as false and the
  // field no longer modal.
  leaveTextEntry();
  if (callback)
    callback();
  if (self == nullptr)
    return;
  if (apply && isEnabled() && isShowing() && isCurrentlyBlockedByAnotherModalComponent()) {
    // A dialog opened by the callback: keep the focus for when it closes.
    suppressCallbacks = false;
    return;
  }
  // Focus is given away while callbacks are still suppressed, so the resulting focusLost stays
  // silent; the flag is lowered after that.
  if (hasKeyboardFocus(true))
    giveAwayKeyboardFocus();
  if (self == nullptr)
    return;
  suppressCallbacks = false;
  clearTextColours();
  repaint();
}

void SampleParameterField::mouseEnter(const juce::MouseEvent& event) {
  if (!dragMode())
    juce::TextEditor::mouseEnter(event);
  repaint();
}

void SampleParameterField::mouseExit(const juce::MouseEvent& event) {
  if (dragMode()) {
    juce::Component::SafePointer<SampleParameterField> self(this);
    partner->mouseExit(forPartner(event));
    if (self == nullptr)
      return;
  } else {
    juce::TextEditor::mouseExit(event);
  }
  repaint();
}

void SampleParameterField::mouseDown(const juce::MouseEvent& event) {
  if (textEntry && event.mods.isLeftButtonDown() && exactlyAlt(event.mods)) {
    // An Alt-press cancels the entry and then resets the partner.
    juce::Component::SafePointer<SampleParameterField> self(this);
    // This clears textEntry, so with a partner set dragMode() holds again and the same press
    // carries on to the partner below.
    finishTextEntry(false);
    if (self == nullptr)
      return;
  }
  if (!dragMode()) {
    juce::TextEditor::mouseDown(event);
    return;
  }
  // A popup press goes to the editor and never sets `pressing`, so no drag or release from it
  // reaches the partner.
  if (event.mods.isPopupMenu()) {
    juce::TextEditor::mouseDown(event);
    return;
  }
  if (!event.mods.isLeftButtonDown() || !isEnabled())
    return;
  pressing = true;
  draggedFar = false;
  // Remembered for the whole press: mouseDrag ignores an Alt-press, so a small slip of the pointer
  // does not move the value just reset.
  altPress = exactlyAlt(event.mods);
  partner->mouseDown(forPartner(event));
}

void SampleParameterField::mouseDrag(const juce::MouseEvent& event) {
  if (!dragMode()) {
    juce::TextEditor::mouseDrag(event);
    return;
  }
  if (!pressing || !isEnabled() || altPress)
    return;
  // Stays set until the next press, so a drag that returns to its starting point still rules out a
  // double-click. A distance of 3 does not count, 4 does.
  if (event.getDistanceFromDragStart() > farDragPixels)
    draggedFar = true;
  partner->mouseDrag(forPartner(event));
}

void SampleParameterField::mouseUp(const juce::MouseEvent& event) {
  // Tests `pressing`, not dragMode(), so the partner gets the release that matches its mouseDown
  // even if the field was disabled or entered text entry during the drag.
  if (pressing) {
    pressing = false;
    if (partner != nullptr)
      partner->mouseUp(forPartner(event));
    return;
  }
  if (!dragMode())
    juce::TextEditor::mouseUp(event);
}

void SampleParameterField::mouseDoubleClick(const juce::MouseEvent& event) {
  if (!dragMode()) {
    juce::TextEditor::mouseDoubleClick(event);
    return;
  }
  // An Alt double-click is left out because Alt-presses are resets, handled in mouseDown.
  if (!event.mods.isLeftButtonDown() || event.mods.isAltDown() || draggedFar || event.mouseWasDraggedSinceMouseDown() ||
      !isEnabled() || !isShowing() || getPeer() == nullptr)
    return;
  juce::Component::SafePointer<SampleParameterField> self(this);
  // The partner closes its gesture before typing starts. That may change the field's state, so the
  // conditions are tested again.
  partner->finishPendingGesture();
  if (self == nullptr || !isEnabled() || !isShowing() || isCurrentlyBlockedByAnotherModalComponent())
    return;
  grabKeyboardFocus();
  if (self == nullptr)
    return;
  selectAll();
  // If the grab above brought new focus, focusGained has already begun the entry and this call
  // returns at once. It matters when the field held the focus before the double-click.
  beginTextEntry();
}

void SampleParameterField::mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) {
  // With a partner the wheel goes there even during text entry, and a disabled field swallows it
  // instead of scrolling the editor.
  if (partner != nullptr) {
    if (isEnabled())
      partner->mouseWheelMove(forPartner(event), wheel);
    return;
  }
  juce::TextEditor::mouseWheelMove(event, wheel);
}

bool SampleParameterField::keyPressed(const juce::KeyPress& key) {
  const int code = key.getKeyCode();
  if (code == juce::KeyPress::returnKey || code == juce::KeyPress::escapeKey) {
    const bool apply = code == juce::KeyPress::returnKey;
    if (textEntry) {
      finishTextEntry(apply);
    } else if (auto callback = apply ? onReturnKey : onEscapeKey) {
      callback();
    }
    return true;
  }
  return juce::TextEditor::keyPressed(key);
}

void SampleParameterField::focusGained(FocusChangeType cause) {
  // With display text "12" and edit text "12.34", focus swaps in "12.34", but text that has been
  // changed since is left alone. The swap comes before the base call so that its select-all covers
  // the exact text, and it sends no change message.
  if (showingDisplayText && getText() == displayText) {
    showingDisplayText = false;
    setText(editText, false);
  }
  if (partner != nullptr && style != 1) {
    if (style == 2)
      setTextColours(juce::Colour(0xffd7e5df), juce::Colour(0xff365349), juce::Colour(0xfff3f1ea));
    else
      setTextColours(juce::Colour(0xffff7565), juce::Colour(0xff80272c), juce::Colour(0xffffc4b9));
  }
  juce::Component::SafePointer<SampleParameterField> self(this);
  juce::TextEditor::focusGained(cause);
  if (self == nullptr)
    return;
  beginTextEntry();
  if (self != nullptr)
    repaint();
}

void SampleParameterField::focusLost(FocusChangeType cause) {
  juce::Component::SafePointer<SampleParameterField> self(this);
  // When another modal component has taken over, the entry is kept open instead of being ended by
  // the loss of focus.
  const bool blocked = isCurrentlyBlockedByAnotherModalComponent();
  if (!blocked)
    leaveTextEntry();
  if (!suppressCallbacks && onFocusLostWithCause) {
    onFocusLostWithCause(cause);
    if (self == nullptr)
      return;
  }
  juce::TextEditor::focusLost(cause);
  if (self == nullptr)
    return;
  // The short text returns only if the exact one is still unchanged, so a newly typed value is not
  // hidden behind an old display text.
  if (hasDisplayText && !showingDisplayText && !isCurrentlyBlockedByAnotherModalComponent() && getText() == editText) {
    showingDisplayText = true;
    setText(displayText, false);
  }
  clearTextColours();
  repaint();
}

void SampleParameterField::inputAttemptWhenModal() {
  if (textEntry)
    finishTextEntry(true);
  else
    juce::TextEditor::inputAttemptWhenModal();
}

bool SampleParameterField::canModalEventBeSentToComponent(const juce::Component* target) {
  // A null target is refused explicitly, because an unset or deleted modalPartner also reads as
  // null and would match it.
  return target != nullptr && target == modalPartner.get();
}

void SampleParameterField::enablementChanged() {
  if (!isEnabled())
    leaveTextEntry();
  juce::TextEditor::enablementChanged();
  repaint();
}

void SampleParameterField::componentPeerChanged() {
  // A field without a window must not stay modal, as it would go on blocking input to other
  // components.
  if (getPeer() == nullptr)
    leaveTextEntry();
}

void SampleParameterField::componentVisibilityChanged() {
  // isShowing() also covers hidden parents, so hiding a whole panel ends the entry as well.
  if (!isShowing())
    leaveTextEntry();
}

void SampleParameterField::paint(juce::Graphics& g) {
  const auto bounds = getLocalBounds().toFloat();
  const bool enabled = isEnabled();
  if (partner != nullptr && style == 2)
    drawReadoutPanel(g, bounds, enabled);
  // The order matters: the readout panel lies beneath the editor, and the digits and chevrons are
  // drawn over it.
  juce::TextEditor::paint(g);
  if (partner == nullptr || style == 1 || bounds.isEmpty())
    return;
  const bool focused = hasKeyboardFocus(true);
  const bool hovered = isMouseOver(true);
  const float x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();
  const juce::Point<float> chevronCentre(x + w - 6.0f, bounds.getCentreY());
  if (style == 0) {
    const float opacity = enabled ? 1.0f : 0.4f;
    // With focus the editor's own text is coloured and visible, so drawing the digits too would
    // show the number twice.
    if (!focused)
      drawSegmentNumber(g, {x + 3.0f, y, std::max(w - 3.0f - 12.0f, 0.0f), h}, getText(), enabled, true);
    g.setColour(design(0xffff7565, (enabled && hovered ? 0.8f : 0.42f) * opacity));
    strokeChevrons(g, chevronCentre, 1.6f, 3.0f, 4.8f, 0.9f);
    if (enabled && focused) {
      g.setColour(design(0xffff7565, 0.7f));
      g.drawRoundedRectangle(bounds.reduced(1.5f), 4.0f, 0.8f);
    }
    return;
  }
  if (!focused) {
    constexpr float scale = 0.72f;
    g.saveState();
    g.addTransform(juce::AffineTransform::scale(scale));
    const float width = std::max(std::max(w - 3.0f, 0.0f) - 10.0f, 0.0f);
    // Dividing by the scale cancels the transform for the area but not for the digits: they stay
    // centred in the same place while their height shrinks from 17 to about 12.2 px.
    drawSegmentNumber(g, {(x + 3.0f) / scale, y / scale, width / scale, h / scale}, getText(), enabled, false);
    // Restored before the chevrons and the focus outline, which are given in unscaled pixels.
    g.restoreState();
  }
  g.setColour(design(0xffd7e5df, !enabled ? 0.2f : hovered ? 0.85f : 0.5f));
  strokeChevrons(g, chevronCentre, 1.5f, 2.5f, 4.0f, 0.8f);
  if (enabled && focused) {
    g.setColour(design(0xffd7e5df, 0.6f));
    g.drawRoundedRectangle(bounds.reduced(1.5f), 4.0f, 0.8f);
  }
}

std::unique_ptr<juce::AccessibilityHandler> SampleParameterField::createAccessibilityHandler() {
  return std::make_unique<Accessibility>(*this);
}

} // namespace sorvane::ui
