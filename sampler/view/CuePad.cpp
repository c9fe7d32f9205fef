/*
 * Draws one sampler pad and sorts mouse input into gestures. mouseDown decides what a press is and
 * records it in private flags, which mouseDrag and mouseUp then follow, so a gesture keeps its
 * meaning when the modifiers change midway. Plain clicks go on to juce::Button, while menus, grid
 * selections and drags end before its mouseUp. The colour and text helpers derive what paintButton
 * shows from the public state fields, which the view sets.
 */
#include "sampler/view/CuePad.h"

#include "app/ui/AdaptedColour.h"
#include "app/ui/PadFaces.h"
#include "kit/PadColours.h"

namespace sorvane::sampler_view_controls {

namespace {

// JUCE reports the drag distance in whole pixels, so a drag begins at 5.
constexpr float dragThreshold = 4.0f;

juce::Colour themed(std::uint32_t argb) {
  return ui::adaptColourToTheme(juce::Colour(argb));
}

} // namespace

CuePad::CuePad() : juce::Button("Sampler pad") {}

juce::Colour CuePad::faceColour() const {
  if (preparing)
    return themed(0xffaeb4c0);
  const auto icon = domain::padAppearanceIcon(appearance);
  // Handed to padColour as the colour to fall back on: a neutral one, or the default colour of the
  // pad's icon when that icon says more.
  auto fallback = juce::Colour(0xffbec9d5);
  // The Sample icon's own colour would hide that the pad has none chosen.
  if (icon != 0 && icon != domain::padIconSample)
    fallback = ui::padColour(domain::padAppearanceColour(domain::defaultPadAppearanceForIcon(icon)), fallback);
  return ui::padColour(domain::padAppearanceColour(appearance), fallback);
}

juce::String CuePad::numberText() const {
  const auto number = juce::String(padIndex + 1);
  // padIndex 8 reads "09" on the grid and "9" in the compact style; padIndex 9 reads "10" in both.
  return compactStyle || number.length() > 1 ? number : "0" + number;
}

// The order of the tests is the priority: preparing hides a temporary start, which hides an armed
// capture, which hides an ordinary cue.
juce::String CuePad::statusLine() const {
  if (preparing)
    return "Loading...";
  if (temporaryStart)
    return statusText;
  if (armed)
    return captureReady ? statusText : juce::String("Capture cue");
  return hasCue ? statusText : juce::String();
}

juce::String CuePad::nameLine() const {
  if (temporaryStart)
    return "Start cue";
  // A preparing pad is handled here too, as hasContent counts it, so it keeps its name while the
  // status line says "Loading...".
  if (hasContent())
    return nameText;
  return captureReady ? "Hit to assign" : "Drop a sound";
}

bool CuePad::usable() const {
  if (!isEnabled())
    return false;
  // While some other component is modal the pad takes no actions, unless the pad sits inside that
  // modal component.
  const auto* modal = juce::Component::getCurrentlyModalComponent();
  return modal == nullptr || modal == this || modal->isParentOf(this);
}

juce::Point<float> CuePad::inParent(const juce::MouseEvent& e) const {
  // The view gets drag points in the parent's coordinates, where it can compare them with other
  // pads; a pad without a parent reports its own.
  return getParentComponent() != nullptr ? e.getEventRelativeTo(getParentComponent()).position : e.position;
}

// Sorts the press in a fixed order: preparing pad, Alt press on a toggle pad, selection, menu,
// then the plain button press. An earlier match returns, so the later ones don't see it.
void CuePad::mouseDown(const juce::MouseEvent& e) {
  const auto& mods = e.mods;
  const bool left = mods.isLeftButtonDown(), right = mods.isPopupMenu() || mods.isRightButtonDown();
  const bool shift = mods.isShiftDown(), ctrl = mods.isCtrlDown() || mods.isCommandDown(), alt = mods.isAltDown();
  // Kept from the press, because preparing may end before the button is released and the rest of
  // that gesture must still be ignored.
  pressedWhilePreparing = preparing;
  if (preparing) {
    held = false;
    // A preparing pad still reaches its click, which lets the view play what
    // the workspace has for it.
    if (!toggleStyle && usable() && left && !right && !shift && !ctrl && !alt)
      juce::Button::mouseDown(e);
    return;
  }
  held = !toggleStyle && isEnabled() && left && !right;
  if (toggleStyle && left && alt && !right && !shift && !ctrl) {
    altPress = true;
    if (usable() && onAltPress)
      onAltPress();
    return;
  }
  altPress = false;
  // Asked before the callbacks below, which may change the selection. With no isSingleSelection
  // set, nothing blocks the drag.
  dragBlocked = isSingleSelection && !isSingleSelection();
  if (onGestureStart)
    onGestureStart();
  dragStarted = dragAllowed = false;
  rightPress = right;
  if (!right && !shift && !ctrl && usable() && onPlainPress)
    onPlainPress();
  // A toggle pad counts any press without the right button as a selection, so dragging from it
  // paints; a grid pad needs selectionMode, Shift, Ctrl or Command.
  selectionGesture = !right && (toggleStyle || selectionMode || shift || ctrl);
  // A toggle pad passes this test by and reaches Button::mouseDown for its normal click; a grid
  // pad stops here, so selecting it doesn't trigger it.
  if (!toggleStyle && selectionGesture) {
    if (usable() && onSelectPress)
      onSelectPress(shift);
    return;
  }
  if (rightPress) {
    if (usable() && onMenu)
      onMenu();
    return;
  }
  juce::Button::mouseDown(e);
}

void CuePad::mouseDrag(const juce::MouseEvent& e) {
  if (pressedWhilePreparing || preparing || altPress || rightPress || !usable())
    return;
  const bool far = e.getDistanceFromDragStart() > dragThreshold;
  if (selectionGesture) {
    if (far && onSelectDrag)
      onSelectDrag(inParent(e));
    return;
  }
  if (far && e.mods.isLeftButtonDown()) {
    if (!dragStarted) {
      // Set before the callbacks so that they run once per gesture; later moves go straight to
      // onDragMove.
      dragStarted = true;
      setState(juce::Button::buttonNormal);
      // Released here because mouseUp returns early after a drag and would not call onRelease.
      if (onRelease)
        onRelease();
      // Refused drags keep dragStarted set, so they stay silent and don't turn back into a click.
      dragAllowed = !dragBlocked && (hasCue || loaded) && onDragStart && onDragStart();
    }
    if (dragAllowed && onDragMove)
      onDragMove(inParent(e), e.mods.isAltDown());
    return;
  }
  if (!dragStarted)
    juce::Button::mouseDrag(e);
}

void CuePad::mouseUp(const juce::MouseEvent& e) {
  held = false;
  if (std::exchange(pressedWhilePreparing, false)) {
    setState(juce::Button::buttonNormal);
    return;
  }
  // Alt and menu presses never reached Button::mouseDown, so Button::mouseUp and onRelease are
  // skipped for them too.
  if (std::exchange(altPress, false) || std::exchange(rightPress, false))
    return;
  if (std::exchange(selectionGesture, false) && !toggleStyle)
    return;
  if (std::exchange(dragStarted, false)) {
    // A refused drag clears its flags like the others but reports no end to the view.
    if (std::exchange(dragAllowed, false) && onDragEnd)
      onDragEnd(inParent(e), e.mods.isAltDown());
    return;
  }
  juce::Button::mouseUp(e);
  if (onRelease)
    onRelease();
}

void CuePad::paintButton(juce::Graphics& g, bool highlighted, bool down) {
  const auto bounds = getLocalBounds();
  const auto face = faceColour();
  ui::PadFaceFlags flags;
  // hasContent is true for a preparing pad, so preparing has to be excluded here for the face to
  // show no sound yet.
  flags.hasSound = hasContent() && !preparing;
  flags.explicitColour = !preparing && domain::padAppearanceColour(appearance) != 0;
  flags.emphasised = dropTarget || inSelection || selected || isMouseOverOrDragging(true);
  flags.lit = down || lit;
  flags.mouseOver = highlighted;
  flags.selected = overwriteCandidate || inSelection;
  const auto faceBounds = bounds.reduced(1);
  ui::drawPadFace(
      g, faceBounds.withSize(std::max(0, faceBounds.getWidth()), std::max(0, faceBounds.getHeight())).toFloat(), face,
      flags);

  const auto light = themed(0xfff3f1ea);
  const auto dim = themed(0xffaeb4c0);
  if (compactStyle) {
    if (toggleStyle && selected) {
      g.setColour(light);
      g.drawRoundedRectangle(bounds.reduced(5).toFloat(), 5.0f, 1.5f);
    }
    g.setColour(light);
    g.setFont(juce::Font(13.0f, juce::Font::bold));
    g.drawText(numberText(), bounds, juce::Justification::centred);
    if (preparing) {
      // The spinner is centred in a strip of up to 16 px at the right: 60 px wide gives x = 60 -
      // 16 + 2 = 46.
      const int part = std::min(bounds.getWidth(), 16);
      getLookAndFeel().drawSpinningWaitAnimation(g, light, bounds.getRight() - part + (part - 12) / 2,
                                                 bounds.getCentreY() - 6, 12, 12);
    }
    return;
  }

  const juce::Rectangle<int> content(bounds.getX() + 8, bounds.getY() + 5, std::max(0, bounds.getWidth() - 16),
                                     std::max(0, bounds.getHeight() - 10));
  const int top = std::min(16, content.getHeight());
  const auto textColour = hasContent() ? light : dim;
  g.setColour(textColour);
  g.setFont(11.0f);
  g.drawText(numberText(), content.withHeight(top), juce::Justification::centredLeft, false);
  int iconWidth = content.getWidth();
  if (preparing) {
    const int part = std::min(content.getWidth(), 16);
    getLookAndFeel().drawSpinningWaitAnimation(g, light, content.getRight() - part + (part - 14) / 2,
                                               content.getY() + (top - 14) / 2, 14, 14);
    // The icon is centred in what the spinner leaves: with 60 px its offset is 22, and while
    // preparing 14.
    iconWidth -= part;
  }
  ui::drawPadIcon(g, domain::padAppearanceIcon(appearance),
                  juce::Rectangle<float>(static_cast<float>(content.getX() + (iconWidth - 15) / 2),
                                         static_cast<float>(content.getY() + (top - 15) / 2), 15.0f, 15.0f),
                  face);
  // Number and status take their heights first and the name gets the rest: a pad 56 high has 46 of
  // content, split into 16, 16 and 14.
  const int statusHeight = std::max(0, std::min(14, content.getHeight() - top));
  const auto statusArea = content.withTop(content.getBottom() - statusHeight);
  g.setColour(armed ? themed(0xfff0a83a) : dim);
  g.setFont(10.5f);
  g.drawText(statusLine(), statusArea, juce::Justification::centredLeft, true);
  g.setColour(textColour);
  g.setFont(12.0f);
  g.drawFittedText(nameLine(), content.withTop(content.getY() + top).withBottom(statusArea.getY()),
                   juce::Justification::centredLeft, 1, 1.0f);
}

} // namespace sorvane::sampler_view_controls
