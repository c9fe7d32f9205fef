/*
 * Turns the replacement or the bounce of a loaded pad into a single preparation request. Both
 * methods pass the same silent gate first, then report an output that is not current on the status
 * line, and clear the old preparation notice only when the request is about to be made. A
 * replacement can also be tied to an audition generation, which is checked here and passed on with
 * the request.
 */
#include "workspace/session/SoundReplacementPart.h"

#include "workspace/session/Session.h"

namespace sorvane::prototype::workspace {
namespace {

// Nothing to do, silently: no file, no loaded pad there, or the workspace busy.
bool ignored(const SessionShared& shared, const ProjectDocument& document, const juce::File& file, int pad) {
  // The order matters: the pad's range is tested before padLoaded() is asked about it.
  return file == juce::File() || shared.preparations().inFlight() || document.isConfirmationOpen() || pad < 0 ||
         pad >= Session::padCount || !shared.state()->padLoaded(pad);
}

} // namespace

void SoundReplacementPart::replace(const juce::File& file, int pad, std::uint8_t policy,
                                   const std::optional<domain::SampleEditSettings>& settings,
                                   const std::optional<std::uint64_t>& expectedAuditionGeneration) {
  if (ignored(shared, document, file, pad))
    return;
  const juce::String changedText = "The audio output changed before replacing a sound. Please choose again.";
  if (!shared.outputCurrent()) {
    shared.setStatus("Wait for the audio output before replacing a sound.", true);
    return;
  }
  // Without an expected generation this check is skipped and the current output is enough.
  if (expectedAuditionGeneration && !shared.auditionGenerationHolds(*expectedAuditionGeneration)) {
    shared.setStatus(changedText, true);
    return;
  }
  // The policy arrives as a plain number. Without this test a value such as 2 would count as a
  // reset below, since only 0 is compared there.
  if (policy != 0 && policy != 1) {
    shared.setStatus("Choose whether to keep or reset the pad edits.", true);
    return;
  }
  shared.preparations().clearNotice();
  // Pads count from 0 in the code and from 1 in the undo text, so pad 0 reads "pad 1".
  const bool started = preparationFlow.request(
      juce::StringArray(file.getFullPathName()), pad, nullptr,
      policy == 0 ? workspace_state::Change::replaceKeepEdits : workspace_state::Change::replaceResetEdits,
      "replace sound on pad " + juce::String(pad + 1), settings, std::nullopt, expectedAuditionGeneration);
  // A request can still fail after the check above. The changed-output text is shown only if the
  // caller tied the replacement to a generation.
  if (!started && expectedAuditionGeneration)
    shared.setStatus(changedText, true);
}

void SoundReplacementPart::bounce(const juce::File& destination, int pad,
                                  const std::optional<domain::SampleEditSettings>& settings) {
  if (ignored(shared, document, destination, pad))
    return;
  if (!shared.outputCurrent()) {
    shared.setStatus("Wait for the audio output before bouncing a sound.", true);
    return;
  }
  shared.preparations().clearNotice();
  preparationFlow.request(juce::StringArray(destination.getFullPathName()), pad, nullptr,
                          workspace_state::Change::bounce, "bounce sound on pad " + juce::String(pad + 1), settings);
}

} // namespace sorvane::prototype::workspace
