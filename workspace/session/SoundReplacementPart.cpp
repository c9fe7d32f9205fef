#include "workspace/session/SoundReplacementPart.h"

#include "workspace/session/Session.h"

namespace sorvane::prototype::workspace {
namespace {

// Nothing to do, silently: no file, no loaded pad there, or the workspace busy.
bool ignored(const Session& session, const juce::File& file, int pad) {
  return file == juce::File() || session.preparations().inFlight() || session.document().isConfirmationOpen() ||
         pad < 0 || pad >= Session::padCount || !session.state()->padLoaded(pad);
}

} // namespace

void SoundReplacementPart::replace(const juce::File& file, int pad, std::uint8_t policy,
                                   const std::optional<domain::SampleEditSettings>& settings,
                                   const std::optional<std::uint64_t>& expectedAuditionGeneration) {
  if (ignored(session, file, pad))
    return;
  const juce::String changedText = "The audio output changed before replacing a sound. Please choose again.";
  if (!session.outputCurrent()) {
    session.setStatus("Wait for the audio output before replacing a sound.", true);
    return;
  }
  if (expectedAuditionGeneration && !session.auditionGenerationHolds(*expectedAuditionGeneration)) {
    session.setStatus(changedText, true);
    return;
  }
  if (policy != 0 && policy != 1) {
    session.setStatus("Choose whether to keep or reset the pad edits.", true);
    return;
  }
  session.preparations().clearNotice();
  const bool started = session.preparationFlow().request(
      juce::StringArray(file.getFullPathName()), pad, nullptr,
      policy == 0 ? workspace_state::Change::replaceKeepEdits : workspace_state::Change::replaceResetEdits,
      "replace sound on pad " + juce::String(pad + 1), settings, std::nullopt, expectedAuditionGeneration);
  if (!started && expectedAuditionGeneration)
    session.setStatus(changedText, true);
}

void SoundReplacementPart::bounce(const juce::File& destination, int pad,
                                  const std::optional<domain::SampleEditSettings>& settings) {
  if (ignored(session, destination, pad))
    return;
  if (!session.outputCurrent()) {
    session.setStatus("Wait for the audio output before bouncing a sound.", true);
    return;
  }
  session.preparations().clearNotice();
  session.preparationFlow().request(juce::StringArray(destination.getFullPathName()), pad, nullptr,
                                    workspace_state::Change::bounce, "bounce sound on pad " + juce::String(pad + 1),
                                    settings);
}

} // namespace sorvane::prototype::workspace
