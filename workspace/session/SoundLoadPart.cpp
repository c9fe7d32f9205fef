/*
 * Works out which pads the chosen, dropped or browsed sound files land on and starts their load,
 * and guards the current pad's replacement and bounce choosers. A chooser load runs from capture()
 * through chosenFiles(), which compares the session with that capture, to start(), which hands the
 * plan to the preparation flow. A Plan carries either pads, a refusal text, or neither when the
 * request is dropped silently. The planning methods only read the session, so a plan describes the
 * moment it was made and should be started without delay.
 */
#include "workspace/session/SoundLoadPart.h"

#include "workspace/BounceFileName.h"
#include "workspace/session/Session.h"

namespace sorvane::prototype::workspace {
namespace {

int firstPadOf(const SoundLoadPart::Pads& pads) {
  for (int p = 0; p < SoundLoadPart::padCount; ++p)
    if (pads.test(static_cast<std::size_t>(p)))
      return p;
  return -1;
}

} // namespace

SoundLoadPart::Context SoundLoadPart::capture() const {
  return {shared.state(), shared.currentPad(), shared.choiceGeneration()};
}

bool SoundLoadPart::isCurrent(const Context& context) const {
  // The zero-rate check is separate from the generation: a context taken while no output ran is
  // not current either, even if its generation still holds.
  return !busy() && shared.state() == context.state && shared.currentPad() == context.pad && outputAvailable() &&
         shared.choiceGenerationHolds(context.outputGeneration);
}

bool SoundLoadPart::busy() const {
  return shared.preparations().inFlight() || document.isConfirmationOpen();
}

bool SoundLoadPart::outputAvailable() const {
  return shared.engineOutputRate() != 0;
}

SoundLoadPart::Pads SoundLoadPart::chooserTargets() const {
  // The current pad must be a valid index here, because std::bitset::set throws std::out_of_range
  // for any other, including a negative one after the cast.
  return padSelection.active() ? padSelection.pads() : Pads().set(static_cast<std::size_t>(shared.currentPad()));
}

SoundLoadPart::Plan SoundLoadPart::chosenFiles(const Context& context, const Pads& asked,
                                               const juce::StringArray& files) const {
  // Tested before the context, so closing the chooser without a file stays silent even if the kit
  // changed meanwhile.
  if (files.isEmpty())
    return {};
  // The selection is compared separately because isCurrent() looks only at the current pad;
  // selecting other pads alone would otherwise go unnoticed.
  if (!isCurrent(context) || chooserTargets() != asked)
    return {{}, -1, "The kit, selected pads or audio output changed. Please choose the files again."};
  const auto count = static_cast<int>(asked.count());
  if (files.size() > count)
    return {{},
            -1,
            "Choose no more than " + juce::String(count) +
                (count == 1 ? " sample for the selected pad." : " samples for the selected pads.")};
  Pads targets;
  // With pads 2, 5 and 7 asked for, one file goes to all three, while two files take pads 2 and 5
  // and leave 7 untouched. The first pad is 2 both times.
  if (files.size() == 1) {
    targets = asked;
  } else {
    int placed = 0;
    for (int p = 0; p < padCount && placed < files.size(); ++p)
      if (asked.test(static_cast<std::size_t>(p))) {
        targets.set(static_cast<std::size_t>(p));
        ++placed;
      }
  }
  return {targets, firstPadOf(targets), {}};
}

SoundLoadPart::Plan SoundLoadPart::ontoPads(const juce::StringArray& files, int startPad, bool choiceOpen) const {
  if (files.isEmpty())
    return {};
  if (busy() || choiceOpen)
    return {{}, -1, "Finish the current operation before loading more sounds."};
  const int start = startPad < 0 ? shared.currentPad() : startPad;
  // The range of `start` is tested first, so the subtraction gives the pads left from there on.
  // From the last but one pad two files fit and three are refused; nothing wraps round to the
  // first pad.
  if (start < 0 || start >= padCount || files.size() > padCount - start)
    return {{}, -1, "These sounds do not fit from this pad. Choose an earlier pad or fewer files."};
  if (!outputAvailable())
    return {{}, -1, unavailableOutputText};
  Pads targets;
  for (int i = 0; i < files.size(); ++i)
    targets.set(static_cast<std::size_t>(start + i));
  return {targets, start, {}};
}

SoundLoadPart::Plan SoundLoadPart::browserFile(const juce::File& file, int pad, bool choiceOpen) const {
  // Every refusal in this method is an empty plan without text, unlike ontoPads(), which explains
  // itself.
  if (file == juce::File() || !browsing.conditionsHold() || choiceOpen)
    return {};
  const int target = pad < 0 ? shared.currentPad() : pad;
  if (target < 0 || target >= padCount)
    return {};
  return {Pads().set(static_cast<std::size_t>(target)), target, {}};
}

bool SoundLoadPart::padHasOwnEdit(int pad, const std::optional<domain::SampleEditSettings>& settings) const {
  if (pad < 0 || pad >= padCount)
    return false;
  const auto& layers = shared.state()->kit.pad(static_cast<std::size_t>(pad)).layers();
  if (layers.empty())
    return false;
  // Only the first layer's edit counts. Given `settings` win over it, so default settings passed
  // for an edited pad give false; a pad without layers has already given false whatever was
  // passed.
  return !(settings.value_or(layers.front().edit()) == domain::SampleEditSettings{});
}

bool SoundLoadPart::asksEdits(const Pads& targets) const {
  // Passing no settings makes this look at the edits stored in the kit; an edit not yet applied
  // does not raise the question.
  for (int p = 0; p < padCount; ++p)
    if (targets.test(static_cast<std::size_t>(p)) && padHasOwnEdit(p, std::nullopt))
      return true;
  return false;
}

bool SoundLoadPart::start(const Context& context, const juce::StringArray& files, const Plan& plan, bool keepEdits,
                          std::optional<domain::SampleEditSettings> pendingEdit) {
  // Checked before the notice is cleared, so a refused start leaves the earlier notice standing.
  // Only the output generation is checked again here; the caller must have made sure that the kit
  // and pads still match.
  if (!shared.choiceGenerationHolds(context.outputGeneration))
    return false;
  shared.preparations().clearNotice();
  const auto policy =
      keepEdits ? domain::SampleReplacementEditPolicy::keepEdit : domain::SampleReplacementEditPolicy::resetEdit;
  // The pad sent with the pending edit is the one captured in the context, not whichever is
  // current now. The audition generation, in contrast, is read at this moment.
  return preparationFlow.request(files, plan.firstPad, nullptr, workspace_state::Change::loadSounds, "load sounds",
                                 std::move(pendingEdit), context.pad, shared.engineAuditionGeneration(), plan.targets,
                                 std::nullopt, policy);
}

std::optional<SoundLoadPart::PadSoundChoice> SoundLoadPart::padSoundChoice(PadSoundChoice::Kind kind,
                                                                           const domain::SampleEditSettings& settings,
                                                                           bool choiceOpen) const {
  // The pad's loaded state is read last, after the cheaper reasons to refuse. The settings are
  // copied into the choice, so edits made while the chooser is open do not alter it.
  if (busy() || choiceOpen || !shared.outputCurrent() || !shared.state()->padLoaded(shared.currentPad()))
    return std::nullopt;
  return PadSoundChoice{kind, shared.state(), shared.currentPad(), settings, false};
}

bool SoundLoadPart::stillApplies(const PadSoundChoice& choice) const {
  // Looser than isCurrent(): the choice carries its own pad, so moving to another pad does not end
  // it, and neither does an open confirmation, such as the keep-or-reset question.
  return shared.state() == choice.state && !shared.preparations().inFlight();
}

juce::String SoundLoadPart::chosenFileRefusal(const PadSoundChoice& choice) const {
  if (stillApplies(choice))
    return {};
  return choice.kind == PadSoundChoice::Kind::replacement
             ? "The kit changed while choosing a sound. Please choose the replacement again."
             : "The kit changed while choosing a bounce filename. Please choose again.";
}

juce::File SoundLoadPart::chooserStart(const PadSoundChoice& choice) const {
  if (choice.pad < 0 || choice.pad >= padCount)
    return {};
  // Read from the state kept in the choice, not from the session, so the start file belongs to the
  // kit the choice was made for.
  const auto& sample = choice.state->samples[static_cast<std::size_t>(choice.pad)];
  if (!sample)
    return {};
  return choice.kind == PadSoundChoice::Kind::replacement ? sample->file : proposedBounceFile(sample->file);
}

} // namespace sorvane::prototype::workspace
