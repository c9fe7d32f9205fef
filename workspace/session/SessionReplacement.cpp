/*
 * Checks requests to replace a pad's sound or to bounce it to a file, then hands them to
 * beginPreparation. Both methods return at once; the work itself happens in the background job.
 * Requests that make no sense at the moment are ignored silently, while those the user can act on
 * set a status text.
 */
#include "workspace/session/Session.h"

namespace sorvane::prototype::workspace {

// A policy of 0 keeps the pad's edits and 1 resets them; other values are refused with a message.
void Session::replaceSound(const juce::File& file, int pad, std::uint8_t policy,
                           const std::optional<domain::SampleEditSettings>& settings,
                           const std::optional<std::uint64_t>& expectedAuditionGeneration) {
  if (file == juce::File() || preparing.inFlight() || confirmationOpen || pad < 0 || pad >= padCount ||
      !currentState->padLoaded(pad))
    return;
  const juce::String changedText = "The audio output changed before replacing a sound. Please choose again.";
  if (!outputCurrent()) {
    setStatus("Wait for the audio output before replacing a sound.", true);
    return;
  }
  // Checked here for a clear message; beginPreparation checks it again under the engine lock, as
  // the output may change in between.
  if (expectedAuditionGeneration && !auditionGenerationHolds(*expectedAuditionGeneration)) {
    setStatus(changedText, true);
    return;
  }
  if (policy != 0 && policy != 1) {
    setStatus("Choose whether to keep or reset the pad edits.", true);
    return;
  }
  preparing.clearNotice();
  const bool started = beginPreparation(juce::StringArray(file.getFullPathName()), pad, nullptr,
                                        policy == 0 ? Change::replaceKeepEdits : Change::replaceResetEdits,
                                        "replace sound on pad " + juce::String(pad + 1), settings, std::nullopt,
                                        expectedAuditionGeneration);
  // beginPreparation does not say why it refused, so a guarded request reports an output change
  // and an unguarded one stays silent.
  if (!started && expectedAuditionGeneration)
    setStatus(changedText, true);
}

void Session::bounceSound(const juce::File& destination, int pad,
                          const std::optional<domain::SampleEditSettings>& settings) {
  if (destination == juce::File() || preparing.inFlight() || confirmationOpen || pad < 0 || pad >= padCount ||
      !currentState->padLoaded(pad))
    return;
  if (!outputCurrent()) {
    setStatus("Wait for the audio output before bouncing a sound.", true);
    return;
  }
  preparing.clearNotice();
  // The destination travels in the files argument, where loads put their source files.
  beginPreparation(juce::StringArray(destination.getFullPathName()), pad, nullptr, Change::bounce,
                   "bounce sound on pad " + juce::String(pad + 1), settings);
}

} // namespace sorvane::prototype::workspace
