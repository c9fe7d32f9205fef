/*
 * Applies one edit to a set of pads as a single step. The clear, playback and sound edits first
 * ask openingRefusal whether they may start. Edits are made on a private copy of the state, which
 * is handed on only when something in it really changed, so a refusal or an exception halfway
 * drops the copy and leaves the shared state as it was. Most copies go through the preparation
 * flow together with the audition generation; normalizing sends only the pads, and colours are
 * committed straight to the undo history.
 */
#include "workspace/session/SelectedPadEditPart.h"

#include "workspace/session/Session.h"

#include "kit/PadPlaybackFields.h"
#include "kit/PadPlaybackSettingsFactory.h"

#include <array>

namespace sorvane::prototype::workspace {
namespace {

using workspace_state::State;
using Pads = SelectedPadEditPart::Pads;

juce::String errorText(const std::exception& error) {
  return juce::String::fromUTF8(error.what());
}

// Why a batch edit does not start: nothing (silently) or a text.
struct Refusal {
  bool silent = false;
  juce::String text;
};

// `wait` is shown while the output is not current, `changed` when the generation the user chose
// under no longer holds.
struct OpeningTexts {
  const char* wait;
  const char* changed;
};

// The order decides which reason wins: a preparation in flight, an open confirmation or an empty
// selection stays silent even when the output is out of date as well. Without an expected
// generation the last check is skipped.
std::optional<Refusal> openingRefusal(const SessionShared& shared, const ProjectDocument& document, const Pads& pads,
                                      const std::optional<std::uint64_t>& expected, const OpeningTexts& texts) {
  if (shared.preparations().inFlight() || document.isConfirmationOpen() || pads.none())
    return Refusal{true, {}};
  if (!shared.outputCurrent())
    return Refusal{false, texts.wait};
  if (expected && !shared.choiceGenerationHolds(*expected))
    return Refusal{false, texts.changed};
  return std::nullopt;
}

constexpr OpeningTexts clearTexts{"Wait for the audio output before changing selected pads.",
                                  "The audio output changed before editing selected pads. Please choose again."};
constexpr OpeningTexts playbackTexts{"Wait for the audio output before changing selected pad playback.",
                                     "The audio output changed before editing selected pads. Please choose again."};
constexpr OpeningTexts soundTexts{"Wait for the audio output before editing selected sounds.",
                                  "The audio output changed before editing selected sounds. Please choose again."};

// The playback kinds of the menu, in their order, as playback fields.
constexpr std::array<domain::PlaybackField, 9> playbackKindFields{
    domain::PlaybackField::voices,  domain::PlaybackField::choke,   domain::PlaybackField::mode,
    domain::PlaybackField::release, domain::PlaybackField::balance, domain::PlaybackField::attack,
    domain::PlaybackField::decay,   domain::PlaybackField::sustain, domain::PlaybackField::all};

// The cases follow the order of playbackKindFields: kind 1 is the choke group with 0 to 10, kind 4
// the balance with -100 to 100. Any kind outside 0 to 8 is refused, and the lookups by kind in
// applySelectedPadPlayback rely on that.
bool playbackValueAccepted(int kind, std::int64_t value) {
  switch (kind) {
  case 0:
    return value >= 1 && value <= 256;
  case 1:
    return value >= 0 && value <= 10;
  case 2:
    return value >= 0 && value <= 2;
  case 3:
    return value >= 1 && value <= 2000;
  case 4:
    return value >= -100 && value <= 100;
  case 5:
  case 6:
    return value >= 0 && value <= 2000;
  case 7:
    return value >= 0 && value <= 100;
  // A full reset carries no value, so only 0 is taken.
  case 8:
    return value == 0;
  default:
    return false;
  }
}

// `kind` must have passed playbackValueAccepted; 9 would read past the end of the array.
const char* playbackLabel(int kind) {
  static constexpr std::array<const char*, 9> labels{
      "set selected pad voice limits", "set selected pad choke groups",   "set selected pad playback modes",
      "set selected pad releases",     "set selected pad balance",        "set selected pad attacks",
      "set selected pad decays",       "set selected pad sustain levels", "reset selected pad playback"};
  return labels[static_cast<std::size_t>(kind)];
}

// Checks what can be judged without looking at a pad. Rules that depend on a pad's own gain or
// length are left to editedSound.
bool soundValueAccepted(int kind, std::int32_t value) {
  switch (kind) {
  case 0:
    // Any step passes, as the limit applies to the sum with each pad's present gain.
    return true;
  case 1:
  case 11:
  case 12:
    // The resets carry no value.
    return value == 0;
  case 2:
  case 10:
    return value == 0 || value == 1;
  case 3:
  case 4:
    // Fade lengths in milliseconds; 0 takes the fade away.
    return value == 0 || value == 1 || value == 2 || value == 5 || value == 10;
  case 5:
  case 7:
  case 8:
  case 9:
    return value >= 0 && value <= 100;
  case 6:
    // The upper bound also fits the 16-bit field the value is stored in later.
    return value >= 20 && value <= 20000;
  default:
    return false;
  }
}

juce::String soundLabel(int kind, std::int32_t value) {
  switch (kind) {
  case 0:
    return "adjust selected sample gains";
  case 1:
    return "reset selected sample gains";
  case 2:
    return value != 0 ? "reverse selected sounds" : "set selected sounds forward";
  case 3:
    return "set selected sample fade-ins";
  case 4:
    return "set selected sample fade-outs";
  case 12:
    return "reset selected sample edits";
  default:
    // Kinds 5 to 11, the effect settings, share one label.
    return "change selected effects";
  }
}

// A failed rule of one pad: the whole edit stops with nothing changed.
struct PadRefusal {
  juce::String text;
};

// Returns the pad's edit with one change made and leaves the state untouched, so the caller can
// compare before it writes. The first layer is read without a test: the pad must hold a sound, and
// `kind` and `value` must have passed soundValueAccepted.
domain::SampleEditSettings editedSound(const State& state, int pad, int kind, std::int32_t value) {
  const auto& layer = state.kit.pad(static_cast<std::size_t>(pad)).layers().front();
  auto edit = layer.edit();
  const auto padNumber = juce::String(pad + 1);
  auto& fx = edit.effects;
  switch (kind) {
  case 0:
  case 1: {
    // In 64 bits: a direct caller's step must not overflow before the check.
    const std::int64_t gain = kind == 0 ? std::int64_t{edit.gain} + value : 0;
    // Gain counts thousandths of a decibel: a pad at 23000 with a step of 2000 would reach 25000,
    // above the 24000 limit, and the whole batch stops.
    if (gain < -96000 || gain > 24000)
      throw PadRefusal{"Pad " + padNumber +
                       " would exceed the -96 to +24 dB sample gain range. No selected sounds were changed."};
    // The normalized mark falls only when the gain moves. A step of 0, or a reset of a gain
    // already at 0, leaves the edit equal to the old one, so it does not count as a change.
    if (gain != edit.gain) {
      edit.gain = static_cast<std::int32_t>(gain);
      edit.normalized = false;
    }
    break;
  }
  case 2:
    edit.reverse = value != 0;
    break;
  case 3:
  case 4: {
    // Fades count frames of the layer's source, at the source's rate.
    // The kit hands out its source by value: keep it alive while it is read.
    const auto sampleSource = state.kit.source(layer.sampleId());
    const auto& source = sampleSource.identity().fingerprint();
    // Adding 500 rounds to the nearest frame: 5 ms at 44100 Hz is (220500 + 500) / 1000 = 221
    // frames. The product is taken in 64 bits.
    const std::uint64_t frames = (static_cast<std::uint64_t>(value) * source.sampleRate() + 500) / 1000;
    // The fade is held against the rendered length, not the source's. It must stay shorter than
    // that: 221 frames on a sound of 221 are refused.
    const auto rendered = edit.renderedFrameCount(source.frameCount());
    if (rendered > 0 && frames >= rendered)
      throw PadRefusal{"Pad " + padNumber + " is too short for a " + juce::String(value) +
                       " ms fade. No selected sounds were changed."};
    (kind == 3 ? edit.fadeIn : edit.fadeOut) = frames;
    break;
  }
  case 5:
    // Choosing an amount also lifts this effect's own bypass, so the new amount is not stored
    // behind it. The common `bypassed` switch of kind 10 stays as it is.
    fx.reverbPercent = static_cast<std::uint16_t>(value);
    fx.reverbBypassed = false;
    break;
  case 6:
    fx.lowPassHertz = static_cast<std::uint16_t>(value);
    fx.lowPassBypassed = false;
    break;
  case 7:
    fx.drivePercent = static_cast<std::uint16_t>(value);
    fx.driveBypassed = false;
    break;
  case 8:
    fx.delayPercent = static_cast<std::uint16_t>(value);
    fx.delayBypassed = false;
    // Delay and echo turn this on whatever the amount, 0 included; reverb leaves it alone.
    fx.extendedTails = true;
    break;
  case 9:
    fx.echoPercent = static_cast<std::uint16_t>(value);
    fx.echoBypassed = false;
    fx.extendedTails = true;
    break;
  case 10:
    fx.bypassed = value != 0;
    break;
  case 11:
    fx = {};
    break;
  case 12: {
    // Starts from the defaults and carries over gain, effects and equalizer, so trim, direction
    // and fades fall back. A field added to SampleEditSettings is reset here too unless it is
    // copied like these three.
    domain::SampleEditSettings reset;
    reset.gain = edit.gain;
    reset.effects = edit.effects;
    reset.equalizer = edit.equalizer;
    edit = reset;
    break;
  }
  default:
    break;
  }
  // Runs after the change for every kind, so the settings are checked as a whole before they can
  // reach the kit.
  edit.validate();
  return edit;
}

// A full playback reset takes the pad's sample gain back to 0 dB too; false
// when it was there already.
bool resetSampleGain(State& state, int pad) {
  // Also guards the read of the first layer below.
  if (!state.padHoldsSound(pad))
    return false;
  const auto& layer = state.kit.pad(static_cast<std::size_t>(pad)).layers().front();
  auto edit = layer.edit();
  // Leaves before `normalized` is touched, so a pad normalized at a gain of 0 keeps its mark.
  if (edit.gain == 0)
    return false;
  edit.gain = 0;
  edit.normalized = false;
  state.kit.setLayerEdit(layer.id(), edit);
  return true;
}

} // namespace

// Clearing hands the flow a finished state. Normalizing hands it none and only names the pads,
// once at least one of them is known to hold a sound.
void SelectedPadEditPart::clearOrNormalizeSelectedPads(const Pads& pads, bool clear,
                                                       std::optional<std::uint64_t> expected) {
  if (const auto refusal = openingRefusal(shared, document, pads, expected, clearTexts)) {
    if (!refusal->silent)
      shared.setStatus(refusal->text, true);
    return;
  }
  // Read before any work starts, so the request carries the generation this edit began under.
  const auto generation = shared.engineAuditionGeneration();
  try {
    if (clear) {
      auto next = std::make_shared<State>(*shared.state());
      bool changed = false;
      for (std::size_t pad = 0; pad < State::padCount; ++pad) {
        if (!pads.test(pad))
          continue;
        // clearPad has to stand first: after a true `has_value()` the `||` would skip it, and the
        // kit's pad would stay filled.
        if (next->kit.clearPad(pad) || next->samples[pad].has_value())
          changed = true;
        next->samples[pad].reset();
      }
      if (!changed) {
        shared.setStatus("Selected pads are already empty.", false);
        return;
      }
      shared.preparations().clearNotice();
      preparationFlow.request({}, shared.currentPad(), std::move(next), Session::Change::clearSelectedPads,
                              "clear selected pads", std::nullopt, std::nullopt, generation, pads);
      return;
    }
    bool anyLoaded = false;
    // One loaded pad is enough; empty pads in the selection do not stop the request.
    for (int pad = 0; pad < padCount && !anyLoaded; ++pad)
      anyLoaded = pads.test(static_cast<std::size_t>(pad)) && shared.state()->padHoldsSound(pad);
    if (!anyLoaded) {
      shared.setStatus("Select a loaded pad to normalize.", false);
      return;
    }
    shared.preparations().clearNotice();
    preparationFlow.request({}, shared.currentPad(), nullptr, Session::Change::normalizeSelectedPads,
                            "normalize selected peaks", std::nullopt, std::nullopt, generation, pads);
  } catch (const std::exception& error) {
    shared.setStatus("Could not change selected pads: " + errorText(error), true);
  }
}

// Passes the one field that `kind` stands for, together with each pad's own settings, so pads that
// differ are not made alike in the rest.
void SelectedPadEditPart::applySelectedPadPlayback(const Pads& pads, int kind, std::int64_t value,
                                                   std::optional<std::uint64_t> expected) {
  if (const auto refusal = openingRefusal(shared, document, pads, expected, playbackTexts)) {
    if (!refusal->silent)
      shared.setStatus(refusal->text, true);
    return;
  }
  // Has to come before the lookup in playbackKindFields below, which does not test its index.
  if (!playbackValueAccepted(kind, value)) {
    shared.setStatus("Choose a mode, envelope setting, balance, voice limit or choke group for the selected pads.",
                     true);
    return;
  }
  const auto generation = shared.engineAuditionGeneration();
  const auto field = playbackKindFields[static_cast<std::size_t>(kind)];
  try {
    auto next = std::make_shared<State>(*shared.state());
    bool changed = false;
    // Only a lone pad is exempt from the voice limit: with two or more selected, Hold and Mono
    // pads get it as well.
    const bool single = pads.count() == 1;
    for (int pad = 0; pad < padCount; ++pad) {
      const auto index = static_cast<std::size_t>(pad);
      if (!pads.test(index))
        continue;
      const auto current = next->kit.pad(index).playback();
      // A lone Hold or Mono pad plays one voice: its limit is not the user's to set here.
      if (field == domain::PlaybackField::voices && single && current.mode() != domain::PadPlaybackMode::oneShot)
        continue;
      const auto settings = domain::withPlaybackField(current, field, value);
      // The gain counts as a change of its own: a pad with default playback but a gain of 3000
      // would otherwise be reported as unchanged and the reset lost.
      if (field == domain::PlaybackField::all && resetSampleGain(*next, pad))
        changed = true;
      if (settings != current) {
        next->kit.setPadPlayback(index, settings);
        changed = true;
      }
    }
    if (!changed) {
      shared.setStatus("Selected pad playback settings are unchanged.", false);
      return;
    }
    shared.preparations().clearNotice();
    // `next` is moved away here and must not be read afterwards. When the request is not taken,
    // the user is asked to choose again.
    if (!preparationFlow.request({}, shared.currentPad(), std::move(next), Session::Change::selectedPadPlayback,
                                 playbackLabel(kind), std::nullopt, std::nullopt, generation, pads))
      shared.setStatus("The audio output changed before editing selected pads. Please choose again.", true);
  } catch (const std::exception& error) {
    shared.setStatus("Could not change selected pad playback: " + errorText(error), true);
  }
}

// Empty pads are skipped, but one loaded pad that breaks a rule stops the batch: with pads at
// gains of 0 and 23000, a step of 2000 changes neither.
void SelectedPadEditPart::applySelectedSoundEdit(const Pads& pads, int kind, std::int32_t value,
                                                 std::optional<std::uint64_t> expected) {
  if (const auto refusal = openingRefusal(shared, document, pads, expected, soundTexts)) {
    if (!refusal->silent)
      shared.setStatus(refusal->text, true);
    return;
  }
  if (!soundValueAccepted(kind, value)) {
    shared.setStatus("Choose a gain adjustment, direction or fade for the selected sounds.", true);
    return;
  }
  const auto generation = shared.engineAuditionGeneration();
  try {
    auto next = std::make_shared<State>(*shared.state());
    bool changed = false, anyLoaded = false;
    for (int pad = 0; pad < padCount; ++pad) {
      if (!pads.test(static_cast<std::size_t>(pad)) || !next->padHoldsSound(pad))
        continue;
      anyLoaded = true;
      const auto& layer = next->kit.pad(static_cast<std::size_t>(pad)).layers().front();
      // `layer` refers into `next`, so the new edit is built as a separate value and compared
      // before it is written there.
      const auto edit = editedSound(*next, pad, kind, value);
      if (edit != layer.edit()) {
        next->kit.setLayerEdit(layer.id(), edit);
        changed = true;
      }
    }
    if (!changed) {
      // Tells two causes apart: the loaded pads already had this setting, or no selected pad holds
      // a sound.
      shared.setStatus(anyLoaded ? "Selected sound edits are unchanged." : "Select a loaded pad to edit its sound.",
                       false);
      return;
    }
    shared.preparations().clearNotice();
    if (!preparationFlow.request({}, shared.currentPad(), std::move(next), Session::Change::selectedSampleEdits,
                                 soundLabel(kind, value), std::nullopt, std::nullopt, generation, pads))
      shared.setStatus("The audio output changed before editing selected sounds. Please choose again.", true);
  } catch (const PadRefusal& refusal) {
    // PadRefusal is not a std::exception and needs its own handler. Pads before the failing one
    // were edited only in `next`, which is gone by now, so the text's "No selected sounds were
    // changed" holds.
    shared.setStatus(refusal.text, true);
  } catch (const std::exception& error) {
    shared.setStatus("Could not edit selected sounds: " + errorText(error), true);
  }
}

// True only when an edit was committed. An opening refusal or a colour all the pads already have
// gives false without a message; an exception is shown in the status.
bool SelectedPadEditPart::setSelectedPadColour(const Pads& pads, int colour) {
  // Taken before the checks and kept until the return, so they, the copy and the commit happen
  // under one lock.
  const auto lock = shared.lockEngineState();
  if (!hosting.recallCurrent() || shared.preparations().inFlight() || document.isConfirmationOpen() || pads.none() ||
      colour < 0 || colour > 9)
    return false;
  try {
    auto next = std::make_shared<State>(*shared.state());
    bool changed = false;
    for (std::size_t pad = 0; pad < State::padCount; ++pad) {
      if (!pads.test(pad))
        continue;
      auto look = next->kit.pad(pad).appearance();
      if (look.colour == colour)
        continue;
      // The range check above limits the colour to 0 to 9, so the narrowing loses nothing.
      look.colour = static_cast<std::uint8_t>(colour);
      next->kit.setPadAppearance(pad, look);
      changed = true;
    }
    if (!changed)
      return false;
    undoHistory.commitUnpreparedEdit(std::move(next),
                                     "change color on " + juce::String(static_cast<int>(pads.count())) + " pads");
    return true;
  } catch (const std::exception& error) {
    shared.setStatus("Could not change selected pad colors: " + errorText(error), true);
    return false;
  }
}

// Sets the playback and the sample edit of one pad in the same copy, so both land as one change.
// True means the preparation flow took the request.
bool SelectedPadEditPart::changePadPlayback(int pad, const domain::PadPlaybackSettings& playback,
                                            const domain::SampleEditSettings& settings) {
  // The range test precedes padHoldsSound, which is given the index, and a held sound is what lets
  // the first layer be read further down.
  if (shared.preparations().inFlight() || document.isConfirmationOpen() || pad < 0 || pad >= padCount ||
      !shared.state()->padHoldsSound(pad))
    return false;
  if (!shared.outputCurrent()) {
    shared.setStatus("Wait for the audio output before changing pad playback.", true);
    return false;
  }
  try {
    const auto index = static_cast<std::size_t>(pad);
    const domain::SampleEditSettings edit(settings);
    edit.validate();
    // Writes the limit back through withPlaybackField, so what is compared and stored is that
    // function's result, not the caller's raw settings.
    const auto checked = domain::withPlaybackField(playback, domain::PlaybackField::voices, playback.voiceLimit());
    // Settings can be valid by themselves and still not fit this sound, hence the second check
    // with the pad's frame count.
    edit.validateForSource(shared.state()->padFrames(pad));
    const auto& kitPad = shared.state()->kit.pad(index);
    if (kitPad.playback() == checked && kitPad.layers().front().edit() == edit) {
      shared.refreshControls(true);
      shared.setStatus("Pad playback settings are unchanged.", false);
      return false;
    }
    auto next = std::make_shared<State>(*shared.state());
    // `kitPad` belongs to the shared state, not to `next`; its layer id finds the same layer in
    // the copy.
    next->kit.setLayerEdit(kitPad.layers().front().id(), edit);
    next->kit.setPadPlayback(index, checked);
    shared.preparations().clearNotice();
    return preparationFlow.request({}, pad, std::move(next), Session::Change::padPlayback,
                                   "change playback on pad " + juce::String(pad + 1));
  } catch (const std::exception& error) {
    shared.setStatus("Could not change pad playback: " + errorText(error), true);
    shared.refreshControls(true);
    return false;
  }
}

// An active selection goes before the current pad. Its pads are passed on as they are, which is
// why padPlaybackView tests for none.
Pads SelectedPadEditPart::playbackTargets() const {
  if (padSelection.active())
    return padSelection.pads();
  Pads one;
  one.set(static_cast<std::size_t>(shared.currentPad()));
  return one;
}

// Sums up the targets for display: the settings of one reference pad and a mask of the fields in
// which other targets differ from it. The current pad is the reference when it is a target, else
// the lowest target: with current pad 5 and targets 2 and 7, pad 2 is shown.
SelectedPadEditPart::PadPlaybackView SelectedPadEditPart::padPlaybackView() const {
  PadPlaybackView view;
  const auto targets = playbackTargets();
  view.count = targets.count();
  if (targets.none())
    return view;
  view.pad = shared.currentPad();
  if (!targets.test(static_cast<std::size_t>(shared.currentPad())))
    for (int pad = 0; pad < padCount; ++pad)
      if (targets.test(static_cast<std::size_t>(pad))) {
        view.pad = pad;
        break;
      }
  view.settings = shared.state()->kit.pad(static_cast<std::size_t>(view.pad)).playback();
  for (int pad = 0; pad < padCount; ++pad) {
    const auto index = static_cast<std::size_t>(pad);
    if (!targets.test(index))
      continue;
    const auto& kitPad = shared.state()->kit.pad(index);
    // Differences only add up: if one target differs in its mode and another in its release, both
    // fields end up marked. The reference pad compared with itself adds nothing.
    view.mixed =
        static_cast<std::uint8_t>(view.mixed | domain::differingPlaybackFields(view.settings, kitPad.playback()));
    // A full reset takes the gain back too, so a gain on any target is noted even where the
    // playback settings are all at their defaults.
    if (shared.state()->padHoldsSound(pad) && kitPad.layers().front().edit().gain != 0)
      view.gainPresent = true;
  }
  return view;
}

// Copies one field of `values` to the given pads, while `editSettings` goes to the current pad
// alone, whether or not it is among them. A bad field, a stale generation or an edit that changes
// nothing returns false without a message; only exceptions reach the status.
bool SelectedPadEditPart::commitSelectedPadPlayback(const Pads& pads, const domain::PadPlaybackSettings& values,
                                                    int field,
                                                    const std::optional<domain::SampleEditSettings>& editSettings,
                                                    std::uint64_t outputGeneration) {
  // The range is tested on the integer, before the cast, with `all` as the highest field taken.
  if (field < 0 || field > static_cast<int>(domain::PlaybackField::all) ||
      !shared.choiceGenerationHolds(outputGeneration))
    return false;
  const auto playbackField = static_cast<domain::PlaybackField>(field);
  try {
    auto next = std::make_shared<State>(*shared.state());
    bool changed = false;
    // Edits for a current pad without a sound are passed over, and the playback part still runs.
    if (editSettings && next->padHoldsSound(shared.currentPad())) {
      const domain::SampleEditSettings edit(*editSettings);
      edit.validate();
      edit.validateForSource(next->padFrames(shared.currentPad()));
      const auto& layer = next->kit.pad(static_cast<std::size_t>(shared.currentPad())).layers().front();
      if (edit != layer.edit()) {
        next->kit.setLayerEdit(layer.id(), edit);
        changed = true;
      }
    }
    for (int pad = 0; pad < padCount; ++pad) {
      const auto index = static_cast<std::size_t>(pad);
      if (!pads.test(index))
        continue;
      const auto current = next->kit.pad(index).playback();
      const auto settings = domain::applyPlaybackField(current, values, playbackField);
      if (settings != current) {
        next->kit.setPadPlayback(index, settings);
        changed = true;
      }
      // Comes after the sample edit above, so in `next` a full reset has the last word: a gain of
      // 3000 just given to the current pad is back at 0 if that pad is in `pads`.
      if (playbackField == domain::PlaybackField::all && resetSampleGain(*next, pad))
        changed = true;
    }
    if (!changed)
      return false;
    shared.preparations().clearNotice();
    // The audition generation is read only here; the choice itself was checked against
    // `outputGeneration` on entry.
    return preparationFlow.request({}, shared.currentPad(), std::move(next), Session::Change::selectedPadPlayback,
                                   "change playback on selected pads", editSettings, std::nullopt,
                                   shared.engineAuditionGeneration(), pads);
  } catch (const std::exception& error) {
    shared.setStatus("Could not change selected pad playback: " + errorText(error), true);
    shared.refreshControls(true);
    return false;
  }
}

} // namespace sorvane::prototype::workspace
