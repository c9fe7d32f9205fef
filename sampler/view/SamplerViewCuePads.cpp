/*
 * Connects two rows of pad buttons, cue pads and detection destinations, to the sampler view and
 * copies the view's per-pad state back onto them. Each button stands for a slot; adding
 * visibleBankOffset, or destinationBankOffset for the destinations, gives the pad, and the
 * callbacks read that offset when they run. Presses and drags change the per-pad arrays and
 * bitsets, and syncCuePadStates then brings the buttons into line with them. Both rows share
 * paintGesture, which follows one drag at a time.
 */
#include "sampler/view/SamplerView.h"

#include <cmath>

namespace sorvane::prototype {

namespace {

constexpr std::size_t at(int index) {
  return static_cast<std::size_t>(index);
}

} // namespace

void SamplerView::initialiseCuePads() {
  destinationAllButton.onClick = [this] { chooseDestinations(0); };
  destinationUnassignedButton.onClick = [this] { chooseDestinations(1); };
  destinationNoneButton.onClick = [this] { chooseDestinations(2); };
  for (int slot = 0; slot < slots; ++slot) {
    auto& pad = cuePads[at(slot)];
    pad.setWantsKeyboardFocus(true);
    pad.setMouseClickGrabsKeyboardFocus(false);
    pad.setTriggeredOnMouseDown(true);
    addAndMakeVisible(pad);
    const auto gestureStart = [this](sampler_view_controls::CuePad& from) {
      // Clears the last gesture and starts the path at the pad's centre. It has to run before
      // onSelectPress: run after it, the reset would wipe pressToggled, and a drag that began by
      // deselecting a pad would select instead.
      paintGesture.active = paintGesture.pressToggled = false;
      paintGesture.visited = 0;
      const auto b = from.getBounds();
      paintGesture.lastX = static_cast<float>(b.getX() + b.getWidth() / 2);
      paintGesture.lastY = static_cast<float>(b.getY() + b.getHeight() / 2);
    };
    pad.onRelease = [this, slot] {
      stopPadAudition(slot, false);
      fire(releasePad, slot);
    };
    pad.onMenu = [this, slot] { fire(showPadMenu, visibleBankOffset + slot, &cuePads[at(slot)]); };
    pad.onSelectPress = [this, slot](bool shift) {
      paintGesture.pressToggled = true;
      fire(selectPad, visibleBankOffset + slot, shift);
    };
    pad.onGestureStart = [this, slot, gestureStart] { gestureStart(cuePads[at(slot)]); };
    pad.onSelectDrag = [this, slot](juce::Point<float> p) { paintSelectAcrossPads(slot, p, false); };
    pad.onPlainPress = [this] { fire(leaveSelectionMode); };
    pad.isSingleSelection = [this] { return padSelection.count() < 2; };
    pad.onDragStart = [this, slot] { return startPadDrag ? startPadDrag(visibleBankOffset + slot) : false; };
    pad.onDragMove = [this](juce::Point<float> p, bool copy) { fire(padDragMoved, p.roundToInt(), copy); };
    pad.onDragEnd = [this](juce::Point<float> p, bool copy) { dropPadAt(p, copy); };
    pad.onClick = [this, slot] { capturePadCue(visibleBankOffset + slot, false); };

    auto& destination = detectionCuePads[at(slot)];
    destination.compactStyle = destination.toggleStyle = true;
    destination.setClickingTogglesState(true);
    destination.setTriggeredOnMouseDown(true);
    destination.setMouseClickGrabsKeyboardFocus(false);
    addChildComponent(destination);
    destination.onAltPress = [this, slot] {
      auditionDestinationPadCue(destinationBankOffset + slot, {TriggerOwner::gui, 17});
    };
    destination.onGestureStart = [this, slot, gestureStart] { gestureStart(detectionCuePads[at(slot)]); };
    destination.onSelectDrag = [this, slot](juce::Point<float> p) { paintSelectAcrossPads(slot, p, true); };
    destination.onClick = [this, slot] {
      // The button has already flipped its toggle state when onClick runs, so the new state is
      // copied to the pad behind the slot.
      padDestination[at(destinationBankOffset + slot)] = detectionCuePads[at(slot)].getToggleState();
      assignDetectedCues();
      requestDetectionForDestinations();
      updateControls();
    };
  }
}

void SamplerView::chooseDestinations(int which) {
  for (int slot = 0; slot < slots; ++slot) {
    const int p = destinationBankOffset + slot;
    // 0 marks every slot, 1 only pads neither loaded nor holding a cue, 2 none. Marks outside the
    // destination bank on show stay as they are.
    padDestination[at(p)] = which == 0 || (which == 1 && !padLoaded[at(p)] && findCue(p) == nullptr);
  }
  assignDetectedCues();
  requestDetectionForDestinations();
  updateControls();
}

void SamplerView::showBankOfPad(int pad) {
  // Integer division finds the bank, so pad number slots + 3 lies in bank 1. A pad out of range
  // ends up in the first or last bank.
  const int bank = std::clamp(pad / slots, 0, bankCount - 1);
  if (bank * slots != visibleBankOffset)
    stopCueDetection(false);
  visibleBankOffset = bank * slots;
  if (detectionWindow == nullptr || !detectionWindow->isShowing())
    initialiseDetectionDestinations();
  updateControls();
}

void SamplerView::showDestinationBank(int bank) {
  // The visited bits and the painted value belong to the bank the gesture began in; kept, they
  // would carry over to other pads after the change.
  paintGesture.active = paintGesture.pressToggled = false;
  paintGesture.visited = 0;
  destinationBankOffset = std::clamp(bank, 0, bankCount - 1) * slots;
  updateControls();
}

void SamplerView::setLoadedPads(std::bitset<padCount> loaded) {
  // The comparison must come before the copy below, which makes both sets equal. An unchanged set
  // leaves a running detection alone.
  bool differs = false;
  for (int p = 0; p < padCount; ++p)
    differs = differs || padLoaded[at(p)] != loaded.test(at(p));
  if (differs)
    stopCueDetection(false);
  for (int p = 0; p < padCount; ++p)
    padLoaded[at(p)] = loaded.test(at(p));
  if (temporaryStartCue && padLoaded[at(temporaryStartCue->pad)])
    dropTemporaryStartCue();
  updateControls();
}

// Stores the values without refreshing a button; syncCuePadStates shows them later. A pad that
// starts preparing loses the temporary start cue proposed for it.
void SamplerView::setPadSummary(int pad, std::uint16_t appearance, const juce::String& name, bool preparing) {
  if (pad < 0 || pad >= padCount)
    return;
  padAppearance[at(pad)] = appearance;
  padNames[at(pad)] = name;
  padPreparing[at(pad)] = preparing;
  if (preparing && temporaryStartCue && temporaryStartCue->pad == pad)
    temporaryStartCue.reset();
}

// Writes the stored flag and, if the pad's bank is on show, its button, so a light changes without
// a full refresh. Were only the button written, the next syncCuePadStates would undo it.
void SamplerView::setPadLit(int pad, bool lit) {
  if (pad < 0 || pad >= padCount)
    return;
  padLit[at(pad)] = lit;
  const int slot = pad - visibleBankOffset;
  if (slot >= 0 && slot < slots && cuePads[at(slot)].lit != lit) {
    cuePads[at(slot)].lit = lit;
    cuePads[at(slot)].repaint();
  }
}

void SamplerView::setPadSelectionMode(bool on, std::bitset<padCount> selection) {
  for (auto& pad : cuePads)
    pad.selectionMode = on;
  if (selection != padSelection) {
    padSelection = selection;
    updateControls();
  }
}

// Marks at most one button. A pad outside the visible bank, such as the -1 findCuePadAt returns
// for a miss, matches no slot and so clears the highlight.
void SamplerView::highlightCuePad(int pad) {
  for (int slot = 0; slot < slots; ++slot) {
    auto& cuePad = cuePads[at(slot)];
    const bool target = visibleBankOffset + slot == pad;
    if (cuePad.dropTarget != target) {
      cuePad.dropTarget = target;
      cuePad.repaint();
    }
  }
}

int SamplerView::findCuePadAt(juce::Point<int> point) const {
  for (int slot = 0; slot < slots; ++slot)
    if (cuePadBounds[at(slot)].contains(point))
      return visibleBankOffset + slot;
  return -1;
}

juce::Rectangle<int> SamplerView::getCuePadBounds(int pad) const {
  const int slot = pad - visibleBankOffset;
  return slot >= 0 && slot < slots ? cuePadBounds[at(slot)] : juce::Rectangle<int>();
}

bool SamplerView::isCuePadPressed() const {
  return std::any_of(cuePads.begin(), cuePads.end(), [](const auto& pad) { return pad.held; });
}

// Handles one drag step for either row. The first step of a gesture fixes the value to paint; each
// step then walks from the last position to this one and gives that value to pads not yet visited.
// The position must use the same coordinates as the buttons' bounds.
void SamplerView::paintSelectAcrossPads(int slot, juce::Point<float> position, bool destinationRow) {
  if (sourceBusy || operationRunning || slot < 0 || slot >= slots)
    return;
  const int offset = destinationRow ? destinationBankOffset : visibleBankOffset;
  auto& row = destinationRow ? detectionCuePads : cuePads;
  bool changed = false;
  const auto apply = [&](int s) {
    const auto pad = at(offset + s);
    if (destinationRow) {
      changed = changed || padDestination[pad] != paintGesture.value;
      padDestination[pad] = paintGesture.value;
    } else {
      changed = changed || padSelection.test(pad) != paintGesture.value;
      padSelection.set(pad, paintGesture.value);
    }
  };
  if (!paintGesture.active) {
    paintGesture.active = true;
    paintGesture.visited = static_cast<std::uint16_t>(paintGesture.visited | (1u << slot));
    if (destinationRow) {
      // The press has already switched this destination through onClick, so its present state is
      // the value to spread and the pad itself needs no apply.
      paintGesture.value = padDestination[at(offset + slot)];
    } else {
      // After a selecting press the drag spreads the state the pad now has, so starting on a
      // deselected pad deselects. A drag without such a press selects.
      paintGesture.value = paintGesture.pressToggled ? padSelection.test(at(offset + slot)) : true;
      apply(slot);
      fire(releasePad, slot);
    }
  }
  const juce::Point<float> from(paintGesture.lastX, paintGesture.lastY);
  // Testing points at most 4 units apart keeps a fast drag from jumping over pads. A move of 10
  // units gives ceil(2.5) = 3 steps, the last on the position itself; no movement still tests one
  // point.
  const int steps = std::max(1, static_cast<int>(std::ceil(from.getDistanceFrom(position) / 4.0f)));
  for (int i = 1; i <= steps; ++i) {
    const auto point = from + (position - from) * (static_cast<float>(i) / static_cast<float>(steps));
    for (int s = 0; s < slots; ++s) {
      // One bit per slot lets a gesture paint a pad once, so going back over it changes nothing.
      // The 16-bit field limits slots to 16.
      if ((paintGesture.visited & (1u << s)) != 0 || !row[at(s)].getBounds().toFloat().contains(point))
        continue;
      paintGesture.visited = static_cast<std::uint16_t>(paintGesture.visited | (1u << s));
      apply(s);
    }
  }
  paintGesture.lastX = position.x;
  paintGesture.lastY = position.y;
  if (!destinationRow) {
    fire(selectPads, padSelection);
    updateControls();
  } else if (changed) {
    assignDetectedCues();
    updateControls();
  }
}

// A drop outside the visible pads is reported too, with target -1, so the receiver still learns
// that the drag ended.
void SamplerView::dropPadAt(juce::Point<float> position, bool copy) {
  int target = -1;
  for (int slot = 0; slot < slots; ++slot)
    if (cuePadBounds[at(slot)].toFloat().contains(position))
      target = visibleBankOffset + slot;
  fire(dropPadTransfer, target, copy);
}

void SamplerView::syncCuePadStates() {
  // Capture is possible as the heartbeat found it (`captureArmed`); the
  // texts follow each pad's state.
  const bool canEdit = source.has_value() && !loadingSession && !sourceBusy && !operationRunning;
  // One pass finds the cue for each slot. The pointers lead into cues, so they must not outlive
  // this call or a change to that list.
  std::array<const Cue*, domain::PadAddress::slotsPerBank> shown{};
  for (const auto& cue : cues)
    if (cue.pad >= visibleBankOffset && cue.pad < visibleBankOffset + slots)
      shown[at(cue.pad - visibleBankOffset)] = &cue;
  for (int slot = 0; slot < slots; ++slot) {
    auto& cuePad = cuePads[at(slot)];
    const int p = visibleBankOffset + slot;
    const auto* cue = shown[at(slot)];
    const bool temporary = temporaryStartCue && temporaryStartCue->pad == p;
    const bool ready = canEdit && !padLoaded[at(p)] && cue == nullptr && !padPreparing[at(p)];
    const bool candidate = overwriteArmed && canAssignPad(p);
    const bool armed = captureArmed && !padPreparing[at(p)] && (ready || candidate);
    // Formatting a time is the costly part of a refresh: a cue's text is
    // made again only when its start moved.
    juce::String status = "Empty";
    // The first matching state wins. The old text is reused only if the button last showed a real
    // cue of this pad at this start. Without the hasCue test, a button with no cue, whose cueStart
    // is 0, would lend its text to a cue at frame 0.
    if (temporary)
      status = "Temporary start";
    else if (cue != nullptr)
      status = cuePad.hasCue && !cuePad.temporaryStart && cuePad.cueStart == cue->startFrame && cuePad.padIndex == p
                   ? cuePad.statusText
                   : formatSourceSeconds(cue->startFrame);
    else if (padLoaded[at(p)])
      status = "Occupied";
    else if (ready)
      status = rangeSelection.valid ? "Selection" : "Capture cue";
    // A field copied below has to be compared here, or a change to it alone would be skipped.
    // cueStart is left out because it shows only through statusText.
    const bool changed = cuePad.padIndex != p || cuePad.hasCue != (cue != nullptr) ||
                         cuePad.loaded != padLoaded[at(p)] || cuePad.preparing != padPreparing[at(p)] ||
                         cuePad.selected != (selectedPad == p) || cuePad.lit != padLit[at(p)] ||
                         cuePad.inSelection != padSelection.test(at(p)) || cuePad.appearance != padAppearance[at(p)] ||
                         cuePad.temporaryStart != temporary || cuePad.armed != armed ||
                         cuePad.nameText != padNames[at(p)] || cuePad.captureReady != ready ||
                         cuePad.overwriteCandidate != candidate || cuePad.statusText != status;
    if (!changed)
      continue;
    cuePad.padIndex = p;
    cuePad.hasCue = cue != nullptr;
    cuePad.loaded = padLoaded[at(p)];
    cuePad.preparing = padPreparing[at(p)];
    cuePad.selected = selectedPad == p;
    cuePad.lit = padLit[at(p)];
    cuePad.inSelection = padSelection.test(at(p));
    cuePad.appearance = padAppearance[at(p)];
    cuePad.nameText = padNames[at(p)];
    cuePad.temporaryStart = temporary;
    cuePad.captureReady = ready;
    cuePad.armed = armed;
    cuePad.overwriteCandidate = candidate;
    cuePad.statusText = status;
    cuePad.cueStart = cue != nullptr ? cue->startFrame : 0;
    cuePad.setAlpha(temporary ? 0.45f : 1.0f);
    cuePad.repaint();
  }
  for (int slot = 0; slot < slots; ++slot) {
    auto& destination = detectionCuePads[at(slot)];
    const int p = destinationBankOffset + slot;
    destination.padIndex = p;
    destination.hasCue = findCue(p) != nullptr;
    destination.loaded = padLoaded[at(p)];
    destination.preparing = padPreparing[at(p)];
    destination.inSelection = padDestination[at(p)];
    destination.appearance = padAppearance[at(p)];
    // No notification is sent: a click message would run onClick, which assigns cues and calls
    // updateControls in the middle of a refresh.
    destination.setToggleState(padDestination[at(p)], juce::dontSendNotification);
  }
}

} // namespace sorvane::prototype
