/*
 * Shows one bank of pads as a four-column grid and passes what the user does on it to the host,
 * except mute and solo, which go straight to the engine. Buttons are bound to slots, not pads: the
 * pad is the shown bank times the slots per bank plus the slot, so the same button serves another
 * pad after a bank change. refresh copies session and engine state into the buttons, and
 * refreshSelection then builds on the names and appearances it left there. Lights run separately:
 * showActivity stores end times and showLights hands the buttons the current time.
 */
#include "workspace/view/PadGrid.h"

#include "app/ui/PadKeyBindings.h"
#include "engine/SamplerAudio.h"
#include "kit/PadColours.h"

#include <algorithm>

namespace sorvane::prototype {
namespace {

// These are UTF-8 bytes, so the text must pass through String::fromUTF8 before it is joined.
constexpr const char* detailSeparator = " \xc2\xb7 ";

// A string_view need not end in a null, hence the explicit length.
juce::String nameOf(std::string_view text) {
  return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

// The name set in the kit wins over the sample's display name; a pad with neither gives an empty
// string.
juce::String loadedName(const workspace_state::State& state, int pad) {
  const auto index = static_cast<std::size_t>(pad);
  const auto& name = state.kit.pad(index).name();
  if (!name.empty())
    return juce::String::fromUTF8(name.c_str());
  return state.samples[index] ? state.samples[index]->displayName : juce::String();
}

} // namespace

PadGrid::PadGrid(workspace::Session& s, Host& h, juce::KeyListener& keys) : session(s), host(h) {
  // The grid itself takes no clicks, so the gaps between pads let them through, while the child
  // buttons still receive theirs.
  setInterceptsMouseClicks(false, true);
  for (int slot = 0; slot < slots; ++slot) {
    pads[static_cast<std::size_t>(slot)] = std::make_unique<ui::PadButton>();
    wire(slot);
    // JUCE stores only the pointer, so the listener must outlive the buttons it is added to.
    button(slot).addKeyListener(&keys);
    addAndMakeVisible(button(slot));
  }
  bankButtons.onBankSelected = [this](int bank) { host.chooseBank(bank); };
  bankButtons.addKeyListener(&keys);
  for (int bank = 0; bank < bankCount; ++bank)
    bankButtons.button(bank).addKeyListener(&keys);
}

PadGrid::~PadGrid() = default;

void PadGrid::wire(int slot) {
  auto& pad = button(slot);
  // Worked out at each call, not when wired, so the callbacks follow a bank change without being
  // wired again.
  const auto padOf = [this, slot] { return shownBank() * slots + slot; };
  // While selecting, the button toggles itself before onClick runs, so its toggle state is already
  // the new choice.
  pad.onClick = [this, &pad, padOf] {
    if (session.padSelection().active())
      host.setPadPicked(padOf(), pad.getToggleState());
    else
      host.playPad(padOf());
  };
  // The host gets the slot here, not the pad number that most other callbacks pass.
  pad.onPress = [this, slot] { host.holdPad(slot); };
  pad.onRelease = [this, slot] { host.releasePad(slot); };
  pad.onClickPad = [this, &pad](bool alreadyPlayed) { return host.clickPad(pad.padIndex, alreadyPlayed); };
  pad.onSelectClick = [this, padOf] { host.startSelectionStroke(padOf()); };
  // A plain press ends a selection that is not latched; a latched one survives it.
  pad.onPlainPress = [this] {
    if (session.padSelection().active() && !session.padSelection().latched())
      host.setSelectionMode(false, true);
  };
  pad.onSelectionDrag = [this](juce::Point<int> point) { host.continueSelectionStroke(point); };
  // The same limit as in PadActions::mayStartDrag: two or more selected pads cannot be dragged.
  pad.canDrag = [this] { return session.padSelection().pads().count() < 2; };
  pad.onContextMenu = [this, padOf] { host.openPadMenu(padOf()); };
  pad.onDragStart = [this, padOf] { return host.startPadDrag(padOf()); };
  pad.onDragMove = [this](juce::Point<int> point, bool copy) { host.movePadDrag(point, copy); };
  // The move runs first so that the destination belongs to the release point, not to the last drag
  // event.
  pad.onDrop = [this](juce::Point<int> point, bool copy) { host.dropPad(host.movePadDrag(point, copy), copy); };
  pad.muteButton().onClick = [this, slot] { mixClicked(slot, false); };
  pad.soloButton().onClick = [this, slot] { mixClicked(slot, true); };
}

// A pad inside the active selection stands for the whole selection; any other pad stands for
// itself. With pads 2 and 5 selected, a click on 5 affects both, and a click on 7 affects only 7.
// A pad out of range gives an empty set.
std::bitset<PadGrid::padCount> PadGrid::mixTargets(int pad) const {
  if (pad < 0 || pad >= padCount)
    return {};
  if (session.padSelection().active() && session.padSelection().pads().test(static_cast<std::size_t>(pad)))
    return session.padSelection().pads();
  std::bitset<padCount> one;
  one.set(static_cast<std::size_t>(pad));
  return one;
}

void PadGrid::mixClicked(int slot, bool solo) {
  auto& pad = button(slot);
  const auto picked = mixTargets(shownBank() * slots + slot);
  PadSet targets;
  for (std::size_t p = 0; p < picked.size(); ++p)
    if (picked.test(p))
      targets.set(p);
  auto& engine = session.engineAudio();
  // The clicked button has already toggled, and its new state is applied to every target, so a
  // mixed selection ends up uniform.
  if (solo)
    engine.setPadsSoloed(targets, pad.soloButton().getToggleState());
  else
    engine.setPadsMuted(targets, pad.muteButton().getToggleState());
  // The engine is read back for the whole shown bank because the click may have changed other pads
  // than its own. No notification is sent, so this does not count as more clicks.
  for (int s = 0; s < slots; ++s) {
    const auto n = static_cast<std::size_t>(shownBank() * slots + s);
    button(s).muteButton().setToggleState(engine.isPadMuted(n), juce::dontSendNotification);
    button(s).soloButton().setToggleState(engine.isPadSoloed(n), juce::dontSendNotification);
  }
}

void PadGrid::setRowGap(int gap) {
  if (gap == rowGap)
    return;
  rowGap = gap;
  // The grid's own bounds have not changed, so JUCE would not call this by itself.
  resized();
}

void PadGrid::resized() {
  // Four columns share what three gaps leave. With a gap of 10, a width of 430 gives pads 100 wide
  // at 0, 110, 220 and 330. Division drops up to 3 pixels at the right edge, and a grid too small
  // for its gaps gives size 0 rather than a negative one.
  const int w = std::max(0, (getWidth() - 3 * columnGap) / 4);
  const int h = std::max(0, (getHeight() - 3 * rowGap) / 4);
  for (int slot = 0; slot < slots; ++slot)
    button(slot).setBounds((w + columnGap) * (slot % 4), (h + rowGap) * (slot / 4), w, h);
}

void PadGrid::visibilityChanged() {
  for (auto& pad : pads)
    pad->setVisible(isVisible());
}

std::unique_ptr<juce::AccessibilityHandler> PadGrid::createAccessibilityHandler() {
  // The pads stand in the window's tree as its own buttons did.
  return createIgnoredAccessibilityHandler(*this);
}

// The point is in the grid's own coordinates; a gap between pads gives -1 just as a point outside
// does.
int PadGrid::slotAt(juce::Point<int> point) const {
  if (!isVisible())
    return -1;
  for (int slot = 0; slot < slots; ++slot)
    if (button(slot).isVisible() && button(slot).getBounds().contains(point))
      return slot;
  return -1;
}

int PadGrid::padAt(juce::Point<int> point) const {
  const int slot = slotAt(point);
  return slot < 0 ? -1 : shownBank() * slots + slot;
}

// Passing -1 clears every mark, since no slot matches it.
void PadGrid::markDropTarget(int slot) {
  for (int s = 0; s < slots; ++s)
    button(s).setDropTarget(s == slot);
}

int PadGrid::dropTarget() const {
  for (int s = 0; s < slots; ++s)
    if (button(s).isDropTarget)
      return s;
  return -1;
}

void PadGrid::refresh() {
  const int bank = shownBank();
  const auto& state = *session.state();
  auto& engine = session.engineAudio();
  bankButtons.setSelectedBank(bank);

  // One bit per slot and one mask per bank, over all banks and not just the shown one. With 16
  // slots, pad 18 sets bit 2 of mask 1. A pad still preparing counts as loaded here.
  std::array<juce::uint16, domain::PadAddress::bankCount> masks{};
  for (int pad = 0; pad < padCount; ++pad)
    if (state.padLoaded(pad) || session.preparations().isPadPreparing(pad))
      masks[static_cast<std::size_t>(pad / slots)] |= static_cast<juce::uint16>(1u << (pad % slots));
  describeBanks(masks);

  for (int slot = 0; slot < slots; ++slot) {
    auto& pad = button(slot);
    const int n = bank * slots + slot;
    const auto index = static_cast<std::size_t>(n);
    // True when the button is about to stand for another pad, as after a bank change; an ordinary
    // refresh leaves a running flash alone. The test must come before padIndex is overwritten.
    if (pad.padIndex != n)
      pad.flash(0.0);
    pad.padIndex = n;
    pad.isCurrentPad = n == session.selectedPad();
    pad.isLoading = session.preparations().isPadPreparing(n);
    const bool loaded = state.padLoaded(n);
    pad.hasSound = loaded || pad.isLoading;

    pad.muteButton().setToggleState(engine.isPadMuted(index), juce::dontSendNotification);
    pad.soloButton().setToggleState(engine.isPadSoloed(index), juce::dontSendNotification);
    for (auto* mix : {&pad.muteButton(), &pad.soloButton()}) {
      mix->setTitle((mix == &pad.muteButton() ? "Mute pad " : "Solo pad ") + juce::String(n + 1));
      mix->setTooltip(mix->getTitle());
    }

    const auto& kitPad = state.kit.pad(index);
    const auto& label = session.preparations().padLabel(n);
    // A pad being prepared shows the name and appearance kept with the preparation, when there are
    // any, because the kit state may still describe its former content.
    if (pad.isLoading && label) {
      pad.appearance = label->second;
      pad.padName = label->first;
    } else {
      pad.appearance = domain::packPadAppearance(kitPad.appearance().colour, kitPad.appearance().icon);
      pad.padName = loaded ? loadedName(state, n) : juce::String();
    }
    // Must follow the lines that set padName, hasSound and isLoading. Pad numbers count from 1 for
    // the user, so index 2 may read "Pad 3: Kick (loading)".
    pad.setTitle("Pad " + juce::String(n + 1) + (pad.hasSound ? ": " + pad.padName : juce::String(": empty")) +
                 (pad.isLoading ? " (loading)" : ""));

    const auto& playback = kitPad.playback();
    const auto mode = playback.mode();
    pad.holdMode = mode == domain::PadPlaybackMode::hold;
    pad.monoMode = mode == domain::PadPlaybackMode::mono;
    pad.chokeText = {};
    pad.voicesText = {};
    juce::StringArray details;
    if (loaded) {
      if (playback.chokeGroup() != 0) {
        pad.chokeText = juce::String(playback.chokeGroup());
        details.add("Choke group " + pad.chokeText);
      }
      // Only one-shot pads use the stored voice limit; the other modes count as one voice. A
      // one-shot pad with 16 voices shows nothing, one with 4 shows "4 voices", and a mono pad
      // shows "1 voice".
      const int voices = mode == domain::PadPlaybackMode::oneShot ? playback.voiceLimit() : 1;
      if (mode != domain::PadPlaybackMode::oneShot || voices != 16) {
        pad.voicesText = juce::String(voices);
        details.add(juce::String(voices) + (voices == 1 ? " voice" : " voices"));
      }
      if (pad.holdMode)
        details.add("Hold");
    }
    pad.detailText = details.joinIntoString(juce::String::fromUTF8(detailSeparator));
    pad.setTooltip({});
    pad.showChanges();
  }
}

void PadGrid::describeBanks(const std::array<juce::uint16, domain::PadAddress::bankCount>& masks) {
  for (int b = 1; b <= bankCount; ++b) {
    auto& bank = bankButtons.button(b - 1);
    const auto mask = masks[static_cast<std::size_t>(b - 1)];
    // A fresh selector shows no pads; describe it once all the same.
    if (bank.loadedPads == mask && bank.getTitle().isNotEmpty())
      continue;
    // Remembered so that the next refresh can skip a bank whose pads did not change.
    bank.loadedPads = mask;
    // Counts from 1: with 16 slots, bank 2 reads "pads 17 to 32".
    const auto range = "pads " + juce::String(slots * (b - 1) + 1) + " to " + juce::String(slots * b);
    bank.setTitle("Bank " + juce::String(b) + ", " + range);
    int loaded = 0;
    for (int bit = 0; bit < slots; ++bit)
      loaded += (mask >> bit) & 1;
    bank.setTooltip("Bank " + juce::String(b) + ": " + range + ". " + juce::String(loaded) + " of " +
                    juce::String(slots) + " pads loaded." +
                    (bankButtons.isControllerMode() ? " Read only in Controller view." : ""));
    bank.repaint();
  }
}

// Uses the appearance, name and loading flag stored in each button, so it has to run after refresh
// when those change.
void PadGrid::refreshSelection() {
  const bool mode = session.padSelection().active();
  const auto keys = ui::padKeyBindingsForLayout(ui::padKeyBindingsState().bindings);
  auto* focused = juce::Component::getCurrentlyFocusedComponent();
  ui::PadButton* refocus = nullptr;
  for (int slot = 0; slot < slots; ++slot) {
    auto& pad = button(slot);
    const auto index = static_cast<std::size_t>(shownBank() * slots + slot);
    pad.selectionMode = mode;
    pad.selectionLatched = session.padSelection().latched();
    pad.setMouseClickGrabsKeyboardFocus(false);
    // Must be tested before setClickingTogglesState, which overwrites the old mode that the test
    // compares.
    if (pad.getClickingTogglesState() != mode && &pad == focused)
      refocus = &pad;
    pad.setClickingTogglesState(mode);
    // Outside selection mode this turns off every toggle, so no tick outlives the selection.
    pad.setToggleState(mode && session.padSelection().pads().test(index), juce::dontSendNotification);
    juce::String description = "Color: " + nameOf(domain::padColourName(domain::padAppearanceColour(pad.appearance))) +
                               ". Icon: " + nameOf(domain::padIconName(domain::padAppearanceIcon(pad.appearance))) +
                               ".";
    description << " Keyboard: " << ui::padKeyName(keys[static_cast<std::size_t>(slot)]) << ".";
    if (pad.padName.isNotEmpty())
      description << " " << pad.padName << ".";
    if (pad.isLoading)
      description << " Loading sample.";
    if (mode)
      description << " Select this pad for a batch edit without playing it.";
    pad.setDescription(description);
    pad.showChanges();
  }
  // A pad that changes between a toggle and a push button loses its
  // accessibility focus; it takes it back.
  if (refocus != nullptr)
    if (auto* handler = refocus->getAccessibilityHandler())
      handler->grabFocus();
}

// The three sets cover all banks. Hidden pads reach the user only through the bank buttons, which
// get the flashing set as one mask per bank; the end times go to the shown pads alone.
void PadGrid::showActivity(const std::bitset<padCount>& hit, const std::bitset<padCount>& lit,
                           const std::bitset<padCount>& flashing, double now, double flashMs, double litMs) {
  const int bank = shownBank();
  std::array<juce::uint16, domain::PadAddress::bankCount> recentlyHit{};
  for (int pad = 0; pad < padCount; ++pad) {
    const auto index = static_cast<std::size_t>(pad);
    if (flashing.test(index))
      recentlyHit[static_cast<std::size_t>(pad / slots)] |= static_cast<juce::uint16>(1u << (pad % slots));
    if (pad / slots != bank)
      continue;
    auto& shown = button(pad % slots);
    if (hit.test(index))
      shown.flashUntil = now + flashMs;
    // A lit pad can only lengthen its light. With now 1000, flashMs 120 and litMs 50, a pad both
    // hit and lit keeps 1120 rather than dropping to 1050.
    if (lit.test(index))
      shown.flashUntil = std::max(shown.flashUntil, now + litMs);
  }
  for (int b = 0; b < bankCount; ++b) {
    bankButtons.button(b).showLitPads(recentlyHit[static_cast<std::size_t>(b)]);
  }
}

// Clears only the stored end times; the buttons are handed the time again at the next showLights.
void PadGrid::forgetLights() {
  for (auto& pad : pads)
    pad->flashUntil = 0.0;
}

void PadGrid::showLights(double now) {
  for (auto& pad : pads)
    pad->showLight(now);
}

} // namespace sorvane::prototype
