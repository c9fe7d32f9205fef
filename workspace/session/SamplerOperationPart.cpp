/*
 * Carries sampler operations through cancel, their common ending and retry, and keeps the view's
 * stem display in step. cancel first makes the running job's result stale through dropRunningJob
 * and then goes through end, which clears the flags, refreshes the view and decides whether the
 * retry survives. A hook is tested before it is called, since the page may leave it empty. The
 * quality choice and the retry are refused while an operation runs.
 */
#include "workspace/session/SamplerOperationPart.h"
#include "workspace/session/Session.h"
#include "workspace/session/WavExportFlow.h"

#include "kit/SampleSourceLabels.h"
#include "stems/cache/SamplerStemWorker.h"
#include "stems/cache/StemDependencyManifest.h"

#include <cmath>

namespace sorvane::prototype::workspace {

namespace {
constexpr const char* cancelledText = "Processing cancelled. The source and cue pads are unchanged.";
}

void SamplerOperationPart::initialise() {
  // Asked once: setting the engine up takes a restart to be seen.
  bool ready = false;
  // A throw counts as an engine that is not set up, so building the workspace goes on without
  // stems.
  try {
    ready = stems::stemEngineIsReady(juce::File());
  } catch (...) {
    ready = false;
  }
  session.samplerStems().setSupported(ready);
  if (viewHooks.progress)
    viewHooks.progress(false, {}, false, ready, -1.0);
}

bool SamplerOperationPart::workspaceOperationRunning() const {
  return workspaceHeld || shared.preparations().inFlight() || session.document().isBusy() || session.wavExport().busy();
}

bool SamplerOperationPart::parameterChangePending() const {
  return session.samplerParameters().baseline().has_value() || !session.samplerParameters().queued().empty();
}

void SamplerOperationPart::relabelRenders(const domain::SampleSource& labels) {
  for (auto& entry : renders)
    domain::copyAnnotationsIfSameSource(entry.rendered.source, labels);
}

void SamplerOperationPart::end(const juce::String& text, bool alert) {
  operationBusy = false;
  session.samplerStems().setRenderMode(false);
  jobCancel.reset();
  processed.reset();
  session.samplerParameters().setPendingChange(std::nullopt);
  workspaceHeld = false;
  refreshStemState();
  if (viewHooks.tempoOptions)
    viewHooks.tempoOptions(session.samplerSources().tempo(), std::nullopt);
  if (viewHooks.progress)
    viewHooks.progress(false, text, session.samplerStems().available(), session.samplerStems().supported(), -1.0);
  if (viewHooks.operationEnded)
    viewHooks.operationEnded();
  restoreStemPreview();
  if (text.isNotEmpty())
    session.samplerStatus().show(text, alert);
  // The retry survives only an ending with an alert. A success or a cancel passes alert as false
  // and so drops the action, which would otherwise repeat an attempt that is no longer wanted.
  if (alert && retryAction) {
    if (viewHooks.retryableFailure)
      viewHooks.retryableFailure(text);
  } else {
    retryAction = nullptr;
  }
  shared.refreshPadButtons(true);
}

void SamplerOperationPart::cancel() {
  // The waiting requests are dropped even when nothing runs; otherwise a queued processing could
  // still start after the cancel.
  processingQueued = false;
  session.samplerParameters().clearQueue();
  if (!operationBusy)
    return;
  // This must come before end, which resets jobCancel and processed: after it the job's flag could
  // no longer be raised, nor a waiting pad update recognised.
  dropRunningJob();
  end(cancelledText, false);
}

void SamplerOperationPart::dropRunningJob() {
  if (jobCancel != nullptr)
    jobCancel->store(true);
  session.samplerStems().supersedeRequests();
  if (processed) {
    // The processed source's pad update is still waiting: drop it with it.
    shared.preparations().supersede();
    session.preparationFlow().abandonInFlight();
    processed.reset();
  }
}

void SamplerOperationPart::refreshStemState() {
  const int selection = session.samplerStems().selection();
  if (viewHooks.stemPreset)
    viewHooks.stemPreset(static_cast<int>(session.samplerStems().preset()), session.samplerStems().presetMatches());
  if (viewHooks.appliedMixCurrent)
    viewHooks.appliedMixCurrent(session.samplerStems().appliedMixCurrent());
  // Codes below 16 go to the solo display as they are; from 16 on the rest is a mask, so 21 shows
  // mask 5.
  if (selection < 16) {
    if (viewHooks.soloStem)
      viewHooks.soloStem(selection);
  } else if (viewHooks.stemMask) {
    viewHooks.stemMask(selection - 16);
  }
  // A live preview follows the same selection, so what is heard matches what is shown.
  if (const auto& preview = session.samplerStems().live().preview; preview != nullptr)
    preview->setAudibleSources(audibleSourcesOfSelection(selection));
}

// The first test is written as a negation so that NaN fails it too. Seconds are rounded up before
// the unit is chosen, and minutes are rounded up as well: 59.2 becomes 60 and reads 1 min, while
// 61 reads 2 min.
juce::String SamplerOperationPart::stemRenderEstimateText(double seconds, stems::DemucsPreset preset) {
  if (!(seconds > 0.0) || !std::isfinite(seconds))
    return {};
  const int s = static_cast<int>(std::ceil(estimatedStemSeconds(seconds, preset)));
  juce::String text = preset == stems::DemucsPreset::extended ? "High takes longer. About " : "Normal: about ";
  if (s < 60)
    text << s << " sec to render.";
  else
    text << (s + 59) / 60 << " min to render.";
  return text;
}

void SamplerOperationPart::chooseStemPreset(stems::DemucsPreset preset) {
  if (workspaceOperationRunning() || operationBusy)
    return;
  const bool matching = session.samplerStems().choosePreset(preset);
  if (viewHooks.stemPreset)
    viewHooks.stemPreset(static_cast<int>(preset), matching);
  juce::String text;
  if (!matching && session.samplerSources().source()) {
    const auto& fingerprint = session.samplerSources().source()->source.identity().fingerprint();
    // Rate and frame count come from the same place, the decoded audio or else the fingerprint,
    // because mixing the two could give a wrong length. 441000 frames at 44100 give 10 seconds.
    const double rate = session.samplerSources().source()->audio != nullptr
                            ? session.samplerSources().source()->audio->sampleRate()
                            : fingerprint.sampleRate();
    const double frames = session.samplerSources().source()->audio != nullptr
                              ? static_cast<double>(session.samplerSources().source()->audio->frameCount())
                              : static_cast<double>(fingerprint.frameCount());
    if (rate > 0.0)
      text = stemRenderEstimateText(frames / rate, preset);
  }
  if (viewHooks.progress)
    viewHooks.progress(false, text, session.samplerStems().available(), session.samplerStems().supported(), -1.0);
}

std::optional<int> SamplerOperationPart::stemSelectionOfMask(int mask) {
  // The range is tested before the conversion, so a mask with unknown bits never becomes a
  // selection code.
  if (mask < 0 || mask > stem_selection::allStems)
    return std::nullopt;
  return stem_selection::ofMask(mask);
}

void SamplerOperationPart::retry() {
  if (!retryAction || workspaceOperationRunning() || operationBusy)
    return;
  // A copy: the action starts an operation that replaces it.
  auto action = retryAction;
  action();
}

void SamplerOperationPart::discardFailed() {
  retryAction = nullptr;
  refreshStemState();
  if (viewHooks.progress)
    viewHooks.progress(false, {}, session.samplerStems().available(), session.samplerStems().supported(), -1.0);
}

} // namespace sorvane::prototype::workspace
