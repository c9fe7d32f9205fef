/*
 * Closes sampler operations and reports their state to the page through optional callbacks.
 * Cancelling first signals the running job and then goes through the common end, which clears the
 * busy state before any callback runs. A failure leaves its action in samplerRetryAction until it
 * is retried or discarded.
 */
#include "workspace/session/Session.h"

#include "stems/cache/SamplerStemWorker.h"
#include "stems/cache/StemDependencyManifest.h"

#include <cmath>

namespace sorvane::prototype::workspace {

namespace {
constexpr const char* cancelledText = "Processing cancelled. The source and cue pads are unchanged.";
}

void Session::initialiseSamplerProcessing() {
  // Asked once: setting the engine up takes a restart to be seen.
  bool ready = false;
  try {
    ready = stems::stemEngineIsReady(juce::File());
  } catch (...) {
    // A throw counts as not ready: stems are shown as unsupported and start-up carries on.
    ready = false;
  }
  sourceStems.setSupported(ready);
  if (samplerProcessing.progress)
    samplerProcessing.progress(false, {}, false, ready, -1.0);
}

void Session::endSamplerOperation(const juce::String& text, bool alert) {
  // All operation state is cleared before the callbacks below, so one that reads the session or
  // starts new work finds it idle.
  samplerBusy = false;
  sourceStems.setRenderMode(false);
  samplerJobCancel.reset();
  processedSource.reset();
  pendingParameterChange.reset();
  operationInProgress = false;
  refreshStemState();
  if (samplerProcessing.tempoOptions)
    samplerProcessing.tempoOptions(sources.tempo(), std::nullopt);
  if (samplerProcessing.progress)
    samplerProcessing.progress(false, text, sourceStems.available(), sourceStems.supported(), -1.0);
  if (samplerProcessing.operationEnded)
    samplerProcessing.operationEnded();
  restoreStemPreview();
  if (text.isNotEmpty() && onSamplerStatus)
    onSamplerStatus(text, alert);
  // Only an alert keeps the stored action and offers a retry. A quiet end or a cancel drops it,
  // and retrySamplerOperation then does nothing.
  if (alert && samplerRetryAction) {
    if (samplerProcessing.retryableFailure)
      samplerProcessing.retryableFailure(text);
  } else {
    samplerRetryAction = nullptr;
  }
  refreshPadButtons(true);
}

void Session::cancelSamplerOperation() {
  // Queued work is dropped even when nothing is running, or it could still start after the cancel.
  sourceProcessingQueued = false;
  samplerParameterQueue.clear();
  if (!samplerBusy)
    return;
  // Must come before endSamplerOperation, which lets go of this flag and would leave nothing to
  // signal the job with.
  if (samplerJobCancel != nullptr)
    samplerJobCancel->store(true);
  sourceStems.supersedeRequests();
  if (processedSource) {
    // The processed source's pad update is still waiting: drop it with it.
    preparing.supersede();
    abandonPreparationInFlight();
  }
  endSamplerOperation(cancelledText, false);
}

void Session::refreshStemState() {
  const int selection = sourceStems.selection();
  if (samplerProcessing.stemPreset)
    samplerProcessing.stemPreset(static_cast<int>(sourceStems.preset()), sourceStems.presetMatches());
  if (samplerProcessing.appliedMixCurrent)
    samplerProcessing.appliedMixCurrent(sourceStems.appliedMixCurrent());
  // Selections below 16 are passed on as a solo choice; from 16 up the value is a mask plus 16, so
  // 21 reports mask 5.
  if (selection < 16) {
    if (samplerProcessing.soloStem)
      samplerProcessing.soloStem(selection);
  } else if (samplerProcessing.stemMask) {
    samplerProcessing.stemMask(selection - 16);
  }
  if (const auto& preview = sourceStems.live().preview; preview != nullptr)
    preview->setAudibleSources(audibleSourcesOfSelection(selection));
}

juce::String Session::stemRenderEstimateText(double seconds, stems::DemucsPreset preset) {
  // Written as a negated comparison so that NaN is turned away too, along with zero and negative
  // lengths.
  if (!(seconds > 0.0) || !std::isfinite(seconds))
    return {};
  const int s = static_cast<int>(std::ceil(estimatedStemSeconds(seconds, preset)));
  juce::String text = preset == stems::DemucsPreset::extended ? "High takes longer. About " : "Normal: about ";
  // Minutes round up: 60 seconds gives (60 + 59) / 60 = 1 minute, 61 seconds gives 2.
  if (s < 60)
    text << s << " sec to render.";
  else
    text << (s + 59) / 60 << " min to render.";
  return text;
}

void Session::chooseStemPreset(stems::DemucsPreset preset) {
  if (operationInProgress || samplerBusy)
    return;
  const bool matching = sourceStems.choosePreset(preset);
  if (samplerProcessing.stemPreset)
    samplerProcessing.stemPreset(static_cast<int>(preset), matching);
  juce::String text;
  // An estimate is only worked out when the stems at hand do not match the new preset. The length
  // comes from the decoded audio, or from the fingerprint when there is none, and a rate of zero
  // leaves the text empty instead of dividing by it.
  if (!matching && sources.source()) {
    const auto& fingerprint = sources.source()->source.identity().fingerprint();
    const double rate =
        sources.source()->audio != nullptr ? sources.source()->audio->sampleRate() : fingerprint.sampleRate();
    const double frames = sources.source()->audio != nullptr
                              ? static_cast<double>(sources.source()->audio->frameCount())
                              : static_cast<double>(fingerprint.frameCount());
    if (rate > 0.0)
      text = stemRenderEstimateText(frames / rate, preset);
  }
  if (samplerProcessing.progress)
    samplerProcessing.progress(false, text, sourceStems.available(), sourceStems.supported(), -1.0);
}

std::optional<int> Session::stemSelectionOfMask(int mask) {
  // Masks outside 0 to allStems have no selection, so callers must handle the empty result.
  if (mask < 0 || mask > stem_selection::allStems)
    return std::nullopt;
  return stem_selection::ofMask(mask);
}

void Session::retrySamplerOperation() {
  if (!samplerRetryAction || operationInProgress || samplerBusy)
    return;
  // A copy: the action starts an operation that replaces it.
  auto action = samplerRetryAction;
  action();
}

void Session::discardFailedSamplerOperation() {
  samplerRetryAction = nullptr;
  refreshStemState();
  if (samplerProcessing.progress)
    samplerProcessing.progress(false, {}, sourceStems.available(), sourceStems.supported(), -1.0);
}

} // namespace sorvane::prototype::workspace
