/*
 * Draws one sound pad and turns mouse input into callbacks for playing, selecting, dragging and
 * opening a menu. mouseDown classifies the press and stores the result in flags, mouseDrag may
 * turn it into a drag, and mouseUp ends whichever of these it became, so the three must be changed
 * together. For drawing, faceNow() gathers the visible state into a Face that serves as repaint
 * test and as cache key, and paintButton() redraws through drawFace() when the key or the pixel
 * size no longer matches. The light is kept apart from the Face and is switched by showLight().
 */
#include "app/ui/PadButton.h"

#include "app/ui/AppearanceState.h"
#include "app/ui/PadFaces.h"
#include "kit/PadColours.h"

#include <algorithm>
#include <cmath>

namespace sorvane::ui {
namespace {

juce::Colour tr(juce::uint32 design) {
  return currentAppearanceColour(juce::Colour(design));
}

int roundNearest(double value) {
  return static_cast<int>(std::lround(value));
}

// Two rings side by side: the pad shares a choke group.
void drawChokeGlyph(juce::Graphics& g, juce::Rectangle<float> square, juce::Colour colour) {
  const float s = square.getWidth();
  const float stroke = std::max(0.09f * s, 1.0f);
  g.setColour(colour);
  // The rings span 0.05 to 0.59 and 0.41 to 0.95 of the square, so they overlap by 0.18.
  for (float left : {0.05f, 0.41f})
    g.drawEllipse(square.getX() + left * s, square.getY() + 0.23f * s, 0.54f * s, 0.54f * s, stroke);
}

// Stacked frames: the pad's voice limit.
void drawVoicesGlyph(juce::Graphics& g, juce::Rectangle<float> square, juce::Colour colour) {
  const float s = square.getWidth();
  const float x = square.getX(), y = square.getY();
  const float stroke = std::max(0.09f * s, 1.0f);
  g.setColour(colour);
  // Two open corners and then a full frame, each shifted by 0.14 of the square to the right and
  // down.
  juce::Path corners;
  corners.startNewSubPath(x + 0.10f * s, y + 0.62f * s);
  corners.lineTo(x + 0.10f * s, y + 0.17f * s);
  corners.lineTo(x + 0.64f * s, y + 0.17f * s);
  corners.startNewSubPath(x + 0.24f * s, y + 0.76f * s);
  corners.lineTo(x + 0.24f * s, y + 0.31f * s);
  corners.lineTo(x + 0.78f * s, y + 0.31f * s);
  g.strokePath(corners, juce::PathStrokeType(stroke, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
  g.drawRoundedRectangle(x + 0.38f * s, y + 0.45f * s, 0.54f * s, 0.42f * s, 0.05f * s, stroke);
}

} // namespace

PadButton::MixButton::MixButton(const juce::String& text, juce::Colour design)
    : juce::TextButton(text), colour(appearanceColour(design, currentAppearance())) {
  setClickingTogglesState(true);
  setMouseClickGrabsKeyboardFocus(false);
  setTooltip({});
}

void PadButton::MixButton::paintButton(juce::Graphics& g, bool highlighted, bool down) {
  const bool light = currentAppearance() == Appearance::Light;
  const bool on = getToggleState();
  const auto area = getLocalBounds().toFloat();
  g.setColour(colour.withAlpha(on ? 0.9f : (highlighted || down) ? 0.22f : 0.08f));
  g.fillRoundedRectangle(area.reduced(1.0f), 3.0f);
  juce::Colour text;
  if (on)
    text = light ? juce::Colour(0xff111319) : tr(0xff111319);
  else
    text = (light ? colour.darker(0.65f) : colour).withAlpha(0.8f);
  g.setColour(text);
  g.setFont(juce::Font(11.0f, juce::Font::bold));
  g.drawText(getButtonText(), getLocalBounds(), juce::Justification::centred, false);
  if (hasKeyboardFocus(false)) {
    g.drawRoundedRectangle(area.reduced(1.5f), 3.0f, 1.0f);
  }
}

PadButton::PadButton()
    : juce::Button("Sound pad"), mute("M", juce::Colour(0xffe78478)), solo("S", juce::Colour(0xfff0c567)) {
  setWantsKeyboardFocus(true);
  setMouseClickGrabsKeyboardFocus(false);
  addAndMakeVisible(mute);
  addAndMakeVisible(solo);
}

void PadButton::setDropTarget(bool on) {
  if (isDropTarget == on)
    return;
  isDropTarget = on;
  showChanges();
}

// The time is on the clock of getMillisecondCounterHiRes(). Nothing here schedules the end, so
// showLight() has to be called again at or after that time to put the light out.
void PadButton::flash(double until) {
  flashUntil = until;
  showLight(juce::Time::getMillisecondCounterHiRes());
}

void PadButton::showLight(double now) {
  // Zero means no flash is pending. With flashUntil at 1100, a call at 1099 keeps the light and
  // one at 1100 ends it.
  if (flashUntil != 0.0 && now >= flashUntil)
    flashUntil = 0.0;
  const bool litNow = flashUntil > now;
  // A loading pad is repainted on every call, which is what turns its spinner. A change of light
  // repaints without comparing faces, because a Face does not record the light.
  if (litNow == lit && !isLoading) {
    showChanges();
    return;
  }
  lit = litNow;
  shown = faceNow(false, false);
  requestRepaint();
}

void PadButton::showChanges() {
  // Hover and press are left out of both sides of the comparison; the button base class repaints
  // for those itself.
  auto face = faceNow(false, false);
  if (face == shown)
    return;
  shown = std::move(face);
  requestRepaint();
}

void PadButton::requestRepaint() {
  ++repaints;
  repaint();
}

// Whatever drawFace() reads from the pad's state has to appear here, otherwise paintButton() goes
// on showing a stale image. The light is the exception, as it selects the cache slot. The toggle
// state counts in selection mode alone, as it does in drawFace().
PadButton::Face PadButton::faceNow(bool highlighted, bool down) const {
  return {padIndex,
          getWidth(),
          getHeight(),
          appearance,
          static_cast<int>(currentAppearance()),
          isCurrentPad,
          isDropTarget,
          selectionMode,
          selectionMode && getToggleState(),
          hasSound,
          isLoading,
          holdMode,
          highlighted,
          down,
          padName,
          chokeText,
          voicesText};
}

bool PadButton::usable() const {
  return isEnabled() && !isCurrentlyBlockedByAnotherModalComponent();
}

void PadButton::takeFocus() {
  if (onFocusRequest)
    onFocusRequest();
  grabKeyboardFocus();
}

juce::Point<int> PadButton::inParent(const juce::MouseEvent& event) const {
  auto point = event.getPosition();
  return getParentComponent() != nullptr ? getParentComponent()->getLocalPoint(this, point) : point + getPosition();
}

juce::String PadButton::getTooltip() {
  // The area comes from the latest paint, so the tip belongs to the details actually drawn and not
  // to the whole pad.
  if (hasSound && !isLoading && detailArea.contains(getMouseXYRelative()))
    return detailText;
  return {};
}

void PadButton::mouseDown(const juce::MouseEvent& event) {
  // Kept for mouseUp(), which ignores the click when the pad has been given another index in the
  // meantime.
  pressIndex = padIndex;
  holding = false;
  dragging = false;
  dragStarted = false;
  focusDeferred = false;
  selectionClick = false;
  rightPress = event.mods.isRightButtonDown();
  // Asked before onPlainPress runs, so the drag decision in mouseDrag() rests on the state before
  // the press.
  severalSelected = canDrag && !canDrag();

  const bool ctrl = event.mods.isCommandDown();
  if (!rightPress && !ctrl && usable() && onPlainPress)
    onPlainPress();

  // Selection presses return before the base class sees them, so they neither put the button down
  // nor produce a click.
  if (event.mods.isLeftButtonDown() && (ctrl || selectionLatched) && !rightPress) {
    selectionClick = true;
    if (usable() && onSelectClick)
      onSelectClick();
    return;
  }
  if (rightPress) {
    if (usable() && onContextMenu)
      onContextMenu();
    return;
  }

  // Focus waits for mouseUp() when the press may become a click or a drag; a drag then clears the
  // flag and leaves focus where it was.
  if (onClickPad || (hasSound && onDragStart))
    focusDeferred = true;
  else if (!selectionMode && usable() && isShowing())
    takeFocus();
  juce::Button::mouseDown(event);
  // Hold pads sound from press to release. The flag is set even without onPress, and mouseUp()
  // reports it to onClickPad as already played.
  if (holdMode && !selectionMode && usable() && event.mods.isLeftButtonDown() && !holding) {
    if (onPress)
      onPress();
    holding = true;
  }
}

void PadButton::mouseDrag(const juce::MouseEvent& event) {
  if (rightPress || !usable())
    return;
  if (selectionClick) {
    if (onSelectionDrag)
      onSelectionDrag(inParent(event));
    return;
  }
  const auto offset = event.getOffsetFromDragStart();
  if (!dragging && event.mods.isLeftButtonDown() &&
      offset.x * offset.x + offset.y * offset.y > dragThreshold * dragThreshold) {
    // A drag ends a held sound at once, and clearing the flag keeps mouseUp() from releasing it
    // again.
    if (holding && onRelease)
      onRelease();
    holding = false;
    dragging = true;
    setState(juce::Button::buttonNormal);
    // onDragStart comes last so that it runs when the other conditions hold. If it refuses, the
    // press still counts as a drag, so no click follows, but onDragMove and onDrop are not called.
    dragStarted = !severalSelected && hasSound && onDragStart && onDragStart();
  }
  if (!dragging)
    juce::Button::mouseDrag(event);
  else if (dragStarted && onDragMove)
    onDragMove(inParent(event), event.mods.isAltDown());
}

void PadButton::mouseUp(const juce::MouseEvent& event) {
  // These presses skipped the base mouseDown(), so its mouseUp() is skipped too.
  if (rightPress || selectionClick) {
    rightPress = false;
    selectionClick = false;
    return;
  }
  if (dragging) {
    if (dragStarted && onDrop)
      onDrop(inParent(event), event.mods.isAltDown());
    dragging = false;
    dragStarted = false;
    focusDeferred = false;
    return;
  }
  // Worked out before the base mouseUp(), which takes the button out of its down state.
  const bool inside = onClickPad && padIndex == pressIndex && getState() == juce::Button::buttonDown &&
                      getLocalBounds().contains(event.getPosition()) && usable();
  const bool played = holding;
  if (holding && onRelease)
    onRelease();
  holding = false;

  // The base class would send onClick, which is kept for keyboard activation.
  const juce::Component::SafePointer<PadButton> self(this);
  auto keyboardClick = std::move(onClick);
  // A moved-from std::function has unspecified content, so it is emptied explicitly before the
  // base class looks at it.
  onClick = nullptr;
  juce::Button::mouseUp(event);
  // Button listeners may delete the pad during that call, after which no member may be touched.
  if (self == nullptr)
    return;
  onClick = std::move(keyboardClick);

  // Without a click handler the press counts as handled, so focus can follow. With one, focus
  // needs a release inside the pad and a handler that returned true.
  bool handled = !onClickPad;
  if (inside)
    handled = onClickPad(played);
  if (self == nullptr)
    return;
  if (focusDeferred && (!onClickPad || handled) && usable() && isShowing())
    takeFocus();
  focusDeferred = false;
}

void PadButton::resized() {
  // At 120 x 100 the pair is 42 wide: mute spans 73 to 93 and solo 95 to 115, both from y 75. At
  // 40 wide just 30 remain, so mute keeps 20 and solo shrinks to 10.
  const int height = std::min(getHeight() - 10, 20);
  const int pair = std::min(getWidth() - 10, 42);
  if (height <= 0 || pair <= 0) {
    mute.setBounds({});
    solo.setBounds({});
    return;
  }
  const int right = getWidth() - 5;
  const int top = getHeight() - 5 - height;
  const int muteWidth = std::min(pair, 20);
  const int soloWidth = std::min(pair - muteWidth, 20);
  mute.setBounds(right - pair, top, muteWidth, height);
  solo.setBounds(right - soloWidth, top, soloWidth, height);
}

void PadButton::paintButton(juce::Graphics& g, bool highlighted, bool down) {
  shown = faceNow(false, false);
  // The spinner turns on every paint: a loading pad is drawn afresh.
  if (isLoading || getWidth() <= 0 || getHeight() <= 0) {
    drawFace(g, highlighted, down || lit);
    return;
  }
  const bool litNow = down || lit;
  // Four slots, by light and by current pad, let a flashing pad switch between finished images.
  // Hover and press share these slots and force a redraw through the Face.
  auto& cached = faces[(litNow ? 1 : 0) + (isCurrentPad ? 2 : 0)];
  auto face = faceNow(highlighted, down);
  // The image has physical resolution to stay sharp: 117 x 98 at scale 1.5 makes 176 x 147.
  const float scale = std::max(1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
  const int imageWidth = roundNearest(getWidth() * scale), imageHeight = roundNearest(getHeight() * scale);
  if (!(cached.face == face) || cached.image.getWidth() != imageWidth || cached.image.getHeight() != imageHeight) {
    cached.image = juce::Image(juce::Image::ARGB, imageWidth, imageHeight, true);
    juce::Graphics image(cached.image);
    image.addTransform(juce::AffineTransform::scale(scale));
    drawFace(image, highlighted, litNow);
    cached.face = std::move(face);
    // drawFace() does not run on a cache hit, so the tooltip area is stored with its image.
    cached.detailArea = detailArea;
  }
  detailArea = cached.detailArea;
  if (scale == 1.0f)
    g.drawImageAt(cached.image, 0, 0);
  else
    g.drawImageTransformed(cached.image, juce::AffineTransform::scale(1.0f / scale));
}

void PadButton::drawFace(juce::Graphics& g, bool highlighted, bool litNow) {
  const bool light = currentAppearance() == Appearance::Light;
  const auto bounds = getLocalBounds();
  const float w = static_cast<float>(getWidth());
  const float h = static_cast<float>(getHeight());

  detailArea = {};
  const bool selectedMark = selectionMode && getToggleState();
  const bool emphasised = isDropTarget || (selectionMode ? selectedMark : isCurrentPad);
  const auto colourIndex = domain::padAppearanceColour(appearance);
  const juce::Colour padTone =
      isLoading ? tr(0xffaeb4c0) : currentAppearanceColour(padIdentityChoiceColour(appearance));

  PadFaceFlags flags;
  flags.hasSound = hasSound && !isLoading;
  flags.explicitColour = colourIndex != 0;
  flags.emphasised = emphasised;
  flags.lit = litNow;
  flags.mouseOver = highlighted;
  flags.selected = selectedMark;
  drawPadFace(g, bounds.toFloat().reduced(1.0f), padTone, flags);

  if (isDropTarget) {
    const auto mark = tr(0xfff0a83a);
    g.setColour(mark.withAlpha(0.14f));
    g.fillRoundedRectangle(bounds.toFloat().reduced(2.0f), 6.0f);
    g.setColour(mark);
    g.drawRoundedRectangle(bounds.toFloat().reduced(1.0f), 7.0f, 2.0f);
  }

  // The tighter dimension decides. A pad of 116 x 96 has scale 1, margins of 8, a header from y 8
  // to 26, a bottom row from 71 to 88 and 45 pixels between them for the name.
  const float scale = std::clamp(std::min(h / 96.0f, w / 116.0f), 0.85f, 1.5f);
  const int marginX = std::clamp(roundNearest(0.07 * w), 8, 18);
  const int marginY = getHeight() > 75 ? std::clamp(roundNearest(0.085 * h), 7, 12) : 5;
  const int headerHeight =
      std::max(0, std::min(std::clamp(roundNearest(18.0 * scale), 16, 24), getHeight() - 2 * marginY));
  const int contentWidth = std::max(0, getWidth() - 2 * marginX);
  const auto ink = juce::Colour(0xff17212b);
  const bool darkInk = light && hasSound;

  // Header: number, spinner, then the selection mark or the icon.
  auto header = juce::Rectangle<int>(marginX, marginY, contentWidth, headerHeight);
  const float numberFont = std::clamp(11.0f * scale, 10.0f, 12.5f);
  juce::Colour numberColour =
      hasSound ? tr(isCurrentPad ? 0xfffff0d7 : 0xfff3f1ea) : tr(isCurrentPad ? 0xfff0a83a : 0xffaeb4c0);
  if (darkInk)
    numberColour = ink;
  g.setColour(numberColour);
  g.setFont(juce::Font(numberFont));
  g.drawText(juce::String(padIndex + 1).paddedLeft('0', 2), header, juce::Justification::centredLeft, false);

  // A loading pad gives 16 pixels on the right to the spinner and centres the icon in the rest, so
  // the two keep apart.
  auto iconRow = header;
  if (isLoading) {
    const auto spinnerSlot = iconRow.removeFromRight(std::min(16, iconRow.getWidth()));
    const auto spinner = juce::Rectangle<int>(14, 14).withCentre(spinnerSlot.getCentre());
    getLookAndFeel().drawSpinningWaitAnimation(g, padTone, spinner.getX(), spinner.getY(), spinner.getWidth(),
                                               spinner.getHeight());
  }
  if (selectedMark) {
    g.setColour(numberColour);
    g.drawText(juce::String::fromUTF8("\xe2\x9c\x93"), header, juce::Justification::centred, false);
  } else {
    const float side = std::clamp(17.0f * scale, 14.0f, 20.0f);
    const auto iconArea = juce::Rectangle<float>(side, side).withCentre(iconRow.toFloat().getCentre());
    auto iconColour = padTone;
    if (light)
      iconColour = retonedPadColour(padTone).darker(0.6f);
    drawPadIcon(g, domain::padAppearanceIcon(appearance), iconArea, iconColour);
  }

  // Bottom row: loading text, or choke, voices and Hold details.
  const float detailFont = std::clamp(10.5f * scale, 9.5f, 12.0f);
  const int underHeader = header.getBottom();
  const int bottomLimit = getHeight() - marginY;
  const int bottomHeight = std::max(0, std::min(roundNearest(detailFont + 6.0f), bottomLimit - underHeader));
  // The 42 pixels on the right are left to the mute and solo pair placed in resized().
  auto bottom = juce::Rectangle<int>(marginX, bottomLimit - bottomHeight, std::max(0, contentWidth - 42), bottomHeight);
  const auto detailColour = darkInk ? ink.withAlpha(0.82f) : tr(0xffa8afb8);
  g.setFont(juce::Font(detailFont));
  if (isLoading) {
    g.setColour(padTone.brighter(0.25f));
    g.drawText("Loading...", bottom, juce::Justification::centredLeft, false);
  } else if (hasSound && getHeight() >= 76) {
    const auto font = g.getCurrentFont();
    int x = bottom.getX();
    const int glyph = roundNearest(detailFont);
    // Draws an entry whole or not at all. At 116 x 96 the row runs from 8 to 66: a 20-pixel text
    // with glyph and gap takes 34 and moves x to 48, so a second such entry would end at 82 and is
    // dropped. A dropped entry leaves x alone, and a shorter one after it can still fit.
    auto detail = [&](const juce::String& text, bool choke) {
      if (text.isEmpty())
        return;
      const int textWidth = font.getStringWidth(text);
      const int width = glyph + 3 + textWidth;
      if (x + width > bottom.getRight())
        return;
      const auto square = juce::Rectangle<float>((float)x, (float)bottom.getCentreY() - (float)glyph / 2.0f,
                                                 (float)glyph, (float)glyph);
      if (choke)
        drawChokeGlyph(g, square, detailColour);
      else
        drawVoicesGlyph(g, square, detailColour);
      g.setColour(detailColour);
      g.drawText(text, x + glyph + 3, bottom.getY(), textWidth + 1, bottom.getHeight(),
                 juce::Justification::centredLeft, false);
      // JUCE returns the other rectangle when one is empty, so the first entry does not stretch
      // the area to the origin.
      detailArea = detailArea.getUnion({x, bottom.getY(), width, bottom.getHeight()});
      x += width + 6;
    };
    detail(chokeText, true);
    detail(voicesText, false);
    if (holdMode) {
      const int width = font.getStringWidth("Hold");
      if (x + width <= bottom.getRight()) {
        g.setColour(detailColour);
        g.drawText("Hold", x, bottom.getY(), width + 1, bottom.getHeight(), juce::Justification::centredLeft, false);
        detailArea = detailArea.getUnion({x, bottom.getY(), width, bottom.getHeight()});
      }
    }
  }

  // Name between header and bottom row.
  const auto nameArea =
      juce::Rectangle<int>(marginX, underHeader, contentWidth, std::max(0, bottom.getY() - underHeader));
  const int lines = getHeight() < 76 ? 1 : 2;
  // Each line's share of the height limits the font: at 116 x 96 two lines offer 22.5 each, so the
  // full 16 stands.
  const float nameFont = std::min((float)nameArea.getHeight() / (float)lines, (hasSound ? 16.0f : 14.0f) * scale);
  if (nameFont > 0.0f) {
    g.setFont(juce::Font(nameFont));
    g.setColour(hasSound ? (darkInk ? ink : tr(0xfff3f1ea)) : tr(0xffaeb4c0));
    g.drawFittedText(hasSound ? padName : juce::String("Drop a sound"), nameArea, juce::Justification::centredLeft,
                     lines, 1.0f);
  }
}

} // namespace sorvane::ui
