/*
 * Builds pad changes and hands them on. Copy, swap, move and clear edit a copy of the current
 * State and pass it to preparationFlow.request, so a failure on the way leaves the live kit as it
 * was; appearance and name changes go to undoHistory.commitUnpreparedEdit without a preparation. A
 * drag spans several calls: capturePadDrag records the situation, padTransferAsks tells whether
 * the destination holds edits to ask about, and commitPadTransfer checks the record again before
 * it builds the new State.
 */
#include "workspace/session/PadOperationPart.h"

#include "workspace/session/Session.h"

#include "kit/PadStoredEdit.h"
#include "platform/Random.h"

namespace sorvane::prototype::workspace {
namespace {

using workspace_state::State;

// Pads count from 0 in the code and from 1 in the texts: index 0 reads "1".
juce::String number(int pad) {
  return juce::String(pad + 1);
}

juce::String errorText(const std::exception& error) {
  // what() gives plain bytes; decoding them as UTF-8 keeps characters beyond ASCII intact in the
  // status text.
  return juce::String::fromUTF8(error.what());
}

const domain::Pad& kitPad(const State& state, int pad) {
  return state.kit.pad(static_cast<std::size_t>(pad));
}

// setLayerEdit finds a layer by its ID alone, without a pad, so a copied layer needs an ID of its
// own; otherwise an edit could not tell the copy from its source.
domain::LayerId freshLayerId() {
  return domain::LayerId(platform::randomUuidBytes());
}

// The pad's contents put onto `destination`, sharing the sample sources:
// new layer IDs, the same playback, look and name, and the loaded sound.
void copyPadContents(State& state, int source, int destination) {
  // Taken by value, so the changes made to the kit below cannot disturb what is being copied.
  const auto from = kitPad(state, source);
  const auto to = static_cast<std::size_t>(destination);
  state.kit.clearPad(to);
  for (const auto& layer : from.layers())
    state.kit.addLayer(to, domain::Layer(freshLayerId(), layer.sampleId(), layer.edit()));
  state.kit.setPadPlayback(to, from.playback());
  state.kit.setPadAppearance(to, from.appearance());
  state.kit.setPadName(to, from.name());
  state.samples[to] = state.samples[static_cast<std::size_t>(source)];
}

void swapPads(State& state, int a, int b) {
  state.kit.swapPadContents(static_cast<std::size_t>(a), static_cast<std::size_t>(b));
  // The kit and the loaded samples are parallel per-pad data; both must be swapped, or a pad would
  // play the other one's sound.
  std::swap(state.samples[static_cast<std::size_t>(a)], state.samples[static_cast<std::size_t>(b)]);
}

} // namespace

bool PadOperationPart::canArrangePads(int source, int destination) const {
  return canArrangePads(*shared.state(), source, destination);
}

bool PadOperationPart::canArrangePads(const State& state, int source, int destination) {
  // The range test must come before kitPad, which casts the index to an unsigned type: -1 would
  // become a huge index.
  if (source < 0 || source >= padCount || destination < 0 || destination >= padCount || source == destination)
    return false;
  const auto& from = kitPad(state, source);
  const auto& to = kitPad(state, destination);
  if (!state.padLoaded(source) || from.layers().size() != 1)
    return false;
  // The destination is either loaded with exactly one layer or wholly empty. A pad that has a
  // layer but no loaded sound is refused.
  return state.padLoaded(destination) ? to.layers().size() == 1 : to.layers().empty();
}

// The given settings become the source pad's edit as part of the same change. True means that the
// preparation was accepted, not that the pads have changed yet.
bool PadOperationPart::arrangePads(int source, int destination, bool copy, const domain::SampleEditSettings& settings,
                                   bool callerSuspended) {
  // A busy session refuses without a status text; the tests after it explain themselves to the
  // user.
  if (shared.preparations().inFlight() || document.isConfirmationOpen())
    return false;
  if (!canArrangePads(source, destination)) {
    shared.setStatus("Choose a loaded source and a different destination pad.", true);
    return false;
  }
  if (!shared.outputCurrent()) {
    shared.setStatus("Wait for the audio output before arranging pads.", true);
    return false;
  }
  try {
    const domain::SampleEditSettings edit(settings);
    edit.validate();
    auto next = std::make_shared<State>(*shared.state());
    // Written before the copy or swap, so that a copy receives these settings too and a swap
    // carries them to the destination.
    next->kit.setLayerEdit(kitPad(*next, source).layers().front().id(), edit);
    if (copy)
      copyPadContents(*next, source, destination);
    else
      swapPads(*next, source, destination);
    shared.preparations().clearNotice();
    const auto label = copy ? "copy pad " + number(source) + " to pad " + number(destination)
                            : "swap pad " + number(source) + " with pad " + number(destination);
    return preparationFlow.request(
        {}, source, std::move(next), copy ? Session::Change::copyPad : Session::Change::swapPads, label, std::nullopt,
        std::nullopt, shared.engineAuditionGeneration(), {},
        workspace_state::PadTransferOperation{source, destination, static_cast<std::uint8_t>(copy ? 1 : 0),
                                              static_cast<std::uint8_t>(callerSuspended ? 1 : 0)});
  } catch (const std::exception& error) {
    shared.setStatus("Could not arrange pads: " + errorText(error), true);
    // With callerSuspended set, the controls are left alone here and their refresh is the caller's
    // to do.
    if (!callerSuspended)
      shared.refreshControls(true);
    return false;
  }
}

// An empty or out-of-range pad and a busy session return false silently; an output that is not
// current and an exception set a status.
bool PadOperationPart::clearPad(int pad) {
  if (shared.preparations().inFlight() || document.isConfirmationOpen() || pad < 0 || pad >= padCount ||
      !shared.state()->padLoaded(pad))
    return false;
  if (!shared.outputCurrent()) {
    shared.setStatus("Wait for the audio output before clearing a pad.", true);
    return false;
  }
  try {
    auto next = std::make_shared<State>(*shared.state());
    if (!next->kit.clearPad(static_cast<std::size_t>(pad)))
      return false;
    // The loaded sound is dropped along with the kit's layers, so that the pad is empty in both.
    next->samples[static_cast<std::size_t>(pad)].reset();
    shared.preparations().clearNotice();
    return preparationFlow.request({}, pad, std::move(next), Session::Change::clearPad, "clear pad " + number(pad));
  } catch (const std::exception& error) {
    shared.setStatus("Could not clear pad: " + errorText(error), true);
    shared.refreshControls(true);
    return false;
  }
}

bool PadOperationPart::changePadAppearance(int pad, domain::PadAppearance appearance) {
  // Taken before the checks and held to the end, so the commit runs under the same lock as the
  // tests that allowed it.
  const auto lock = shared.lockEngineState();
  if (!hosting.recallCurrent() || shared.preparations().inFlight() || document.isConfirmationOpen() || pad < 0 ||
      pad >= padCount)
    return false;
  // An unchanged appearance returns before any commit, so choosing the same look again adds no
  // undo step.
  if (kitPad(*shared.state(), pad).appearance() == appearance)
    return false;
  try {
    auto next = std::make_shared<State>(*shared.state());
    next->kit.setPadAppearance(static_cast<std::size_t>(pad), appearance);
    undoHistory.commitUnpreparedEdit(std::move(next), "change appearance on pad " + number(pad));
    return true;
  } catch (const std::exception& error) {
    shared.setStatus("Could not change pad appearance: " + errorText(error), true);
    return false;
  }
}

bool PadOperationPart::renamePadSample(int pad, const juce::String& name) {
  const auto lock = shared.lockEngineState();
  if (!hosting.recallCurrent() || shared.preparations().inFlight() || document.isConfirmationOpen() || pad < 0 ||
      pad >= padCount || !shared.state()->padLoaded(pad))
    return false;
  const auto trimmed = name.trim();
  const auto index = static_cast<std::size_t>(pad);
  // Compared after trimming: " Kick " on a sound already shown as "Kick" changes nothing, and a
  // name of blanks only is refused rather than stored as empty.
  if (trimmed.isEmpty() || trimmed == shared.state()->samples[index]->displayName)
    return false;
  try {
    auto next = std::make_shared<State>(*shared.state());
    next->kit.setPadName(index, trimmed.toStdString());
    next->samples[index]->displayName = trimmed;
    undoHistory.commitUnpreparedEdit(std::move(next), "rename sample on pad " + number(pad));
    return true;
  } catch (const std::exception& error) {
    shared.setStatus("Could not rename sample: " + errorText(error), true);
    return false;
  }
}

bool PadOperationPart::resetAllPadColours() {
  // Sets the bit of every pad and uses the same path as a colour change on a selection, empty pads
  // included.
  return selectedPadEdits.setSelectedPadColour(std::bitset<padCount>().set(), 9);
}

bool PadOperationPart::clearSelectedPads(const std::bitset<padCount>& pads, std::uint64_t outputGeneration) {
  // The result is read from the preparation generation: if it is the same after the call as
  // before, false is returned.
  const auto before = shared.preparations().generation();
  selectedPadEdits.clearOrNormalizeSelectedPads(pads, true, outputGeneration);
  return shared.preparations().generation() != before;
}

// Alters the caller's selection: empty pads are removed from it, and those already removed stay
// out even when a later pad makes the call fail.
bool PadOperationPart::bounceSelectedPads(const juce::File& folder, std::bitset<padCount>& pads) {
  if (folder == juce::File() || shared.preparations().inFlight() || document.isConfirmationOpen() ||
      !shared.outputCurrent())
    return false;
  for (int pad = 0; pad < padCount; ++pad) {
    const auto index = static_cast<std::size_t>(pad);
    if (!pads.test(index))
      continue;
    // Three cases: no sound and no layers drops the pad from the selection, one loaded sound in
    // one layer keeps it, and anything else refuses the whole bounce.
    const auto layers = kitPad(*shared.state(), pad).layers().size();
    if (!shared.state()->padLoaded(pad) && layers == 0) {
      pads.reset(index);
      continue;
    }
    if (!shared.state()->padLoaded(pad) || layers != 1) {
      shared.setStatus("Each selected pad must contain one loaded sound before bouncing.", true);
      return false;
    }
  }
  // Tested after the loop because a selection made up of empty pads becomes empty only there.
  if (pads.none()) {
    shared.setStatus("Select at least one loaded pad before bouncing.", true);
    return false;
  }
  shared.preparations().clearNotice();
  // No new State is passed, since a bounce request starts from the folder and the pads. With pads
  // 1, 2 and 3 selected and pad 2 empty, the label reads "bounce 2 selected pads".
  return preparationFlow.request(juce::StringArray(folder.getFullPathName()), shared.currentPad(), nullptr,
                                 Session::Change::bounce,
                                 "bounce " + juce::String(static_cast<int>(pads.count())) + " selected pads",
                                 std::nullopt, std::nullopt, shared.engineAuditionGeneration(), pads);
}

bool PadOperationPart::mayStartPadDrag(int source) const {
  return source >= 0 && source < padCount && !shared.preparations().inFlight() && !document.isConfirmationOpen() &&
         shared.outputCurrent() && shared.state()->padLoaded(source) &&
         !kitPad(*shared.state(), source).layers().empty();
}

PadOperationPart::Drag PadOperationPart::capturePadDrag(int source,
                                                        std::optional<domain::SampleEditSettings> editSettings) const {
  return {shared.state(), source, shared.currentPad(), shared.choiceGeneration(), std::move(editSettings)};
}

bool PadOperationPart::padDragCurrent(const Drag& drag) const {
  // The State is compared by pointer, so any commit since the drag began ends it, even one that
  // did not touch the dragged pad.
  return drag.state == shared.state() && drag.currentPad == shared.currentPad() && !shared.preparations().inFlight();
}

// True when the destination holds layers whose edit differs from the defaults, that is, when
// replacing the sound raises the question of keeping that edit.
bool PadOperationPart::padTransferAsks(const Drag& drag, int destination) const {
  if (destination < 0 || destination >= padCount)
    return false;
  const auto& pad = kitPad(*shared.state(), destination);
  if (pad.layers().empty())
    return false;
  // For the selected pad the settings captured from the Edit view take precedence, because they
  // may not be stored in the kit yet.
  const auto settings =
      destination == drag.currentPad && drag.editSettings ? *drag.editSettings : domain::storedEdit(pad);
  return !(settings == domain::SampleEditSettings{});
}

bool PadOperationPart::commitPadTransfer(const Drag& drag, int destination, bool copy,
                                         std::optional<domain::SampleReplacementEditPolicy> policy) {
  // The drag may have lasted a while, so everything captured at its start is tested again before a
  // State is built from it.
  const bool same = padDragCurrent(drag);
  if (!same || !shared.outputCurrent() || !shared.choiceGenerationHolds(drag.outputGeneration)) {
    shared.setStatus("The kit, selected pad or audio output changed while moving the pad. Please drag it again.", true);
    return false;
  }
  const int source = drag.source;
  if (destination < 0 || destination >= padCount || destination == source)
    return false;
  try {
    auto next = std::make_shared<State>(*shared.state());
    const auto& currentLayers = kitPad(*next, drag.currentPad).layers();
    // Goes in before anything is moved, so the selected pad's edit is kept whichever role that pad
    // has: as source it travels along, as destination it is what keepEdit reads, and as a third
    // pad it stays in place.
    if (drag.editSettings && !currentLayers.empty()) {
      const domain::SampleEditSettings edit(*drag.editSettings);
      edit.validate();
      next->kit.setLayerEdit(currentLayers.front().id(), edit);
    }
    // Must be read before the destination is cleared below. Without a policy it stays empty, and
    // the sound arrives with the source's own edit.
    std::optional<domain::SampleEditSettings> chosen;
    if (policy == domain::SampleReplacementEditPolicy::keepEdit) {
      chosen = domain::storedEdit(kitPad(*next, destination));
      // The trim and other settings are kept, but not the normalized mark, which was set for the
      // sound being replaced.
      chosen->normalized = false;
    } else if (policy == domain::SampleReplacementEditPolicy::resetEdit) {
      chosen = domain::SampleEditSettings{};
    }
    // Emptying the destination first turns the swap below into a move: the source receives the
    // empty contents and the destination's old sound is gone from the new State.
    next->kit.clearPad(static_cast<std::size_t>(destination));
    next->samples[static_cast<std::size_t>(destination)].reset();
    if (copy)
      copyPadContents(*next, source, destination);
    else
      swapPads(*next, source, destination);
    if (chosen) {
      try {
        for (const auto& layer : kitPad(*next, destination).layers())
          next->kit.setLayerEdit(layer.id(), *chosen);
      } catch (const std::exception&) {
        // A kept trim or fade can be too long for the arriving sound. The error is replaced by one
        // that names the way out, and the outer handler shows it; only the unpublished copy was
        // altered.
        throw std::runtime_error("The destination trim or fades do not fit this sound. Your pads are unchanged. "
                                 "Choose Reset edits, or use a longer sound.");
      }
    }
    shared.preparations().clearNotice();
    // The selection follows the sound: dragging the selected pad 1 to pad 5 selects pad 5, while
    // dragging any other pad leaves the selection where it is.
    const int selected = source == shared.currentPad() ? destination : shared.currentPad();
    const auto label = (copy ? "copy pad " : "move pad ") + number(source) + " to pad " + number(destination);
    // The drag's Edit settings are already in the new State; handing them
    // on as a draft edit would apply them to the selected pad again.
    const bool started = preparationFlow.request(
        {}, selected, std::move(next), copy ? Session::Change::copyPad : Session::Change::movePad, label, std::nullopt,
        std::nullopt, shared.engineAuditionGeneration(), {},
        workspace_state::PadTransferOperation{source, destination, static_cast<std::uint8_t>(copy ? 1 : 0), 1});
    if (!started)
      shared.setStatus("The audio output changed before moving the pad. Please drag it again.", true);
    return started;
  } catch (const std::exception& error) {
    shared.setStatus("Could not move the pad: " + errorText(error), true);
    return false;
  }
}

} // namespace sorvane::prototype::workspace
