#include "sampler/view/SamplerPage.h"

namespace sorvane::prototype {

// The processing controls of the sampler view. The view's callbacks and the
// controls they stand for: trimSource, trim; changeKitTempo, the playback tempo changed;
// selectStemSource, a source part chosen; mixStems, a stem mix applied;
// chooseStemPreset, a stem preset chosen; separateStems, separate stems;
// cancelProcessing, cancel; retryOperation, retry; discardFailedMix, discard
// the failed attempt. The trim, the parameter previews, the tempo options,
// Apply tempo and the choice of a source part belong to the source
// processing, which sets them: cancelPendingProcessing, a live preview
// ended unapplied; storeTempoOptions, a tempo preview; applyTempoOptions,
// Apply tempo.
void SamplerPage::initialiseProcessing() {
  auto& view = samplerView;
  session.samplerOperations().setStartCondition(
      [this] { return !frame.interactionOpen() && frame.requireAppliedEditEntry(); });
  session.samplerOperations().initialise();
  view.changeKitTempo = [this](double bpm, bool followHost) {
    const auto state = session.state();
    const bool follow =
        session.isHosted() ? followHost : state != nullptr && state->kit.playbackTempo().followExternalTempo;
    session.sampleEdits().changePlaybackTempo(bpm, follow);
  };
  // The view shows the kit's tempo from the start.
  tempoChanged();
  view.mixStems = [&view](int mask) {
    if (const auto code = workspace::SamplerOperationPart::stemSelectionOfMask(mask); code && view.selectStemSource)
      view.selectStemSource(*code);
  };
  view.chooseStemPreset = [this](int preset) {
    session.samplerOperations().chooseStemPreset(preset == 1 ? stems::DemucsPreset::extended
                                                             : stems::DemucsPreset::normal);
  };
  view.cancelPendingProcessing = [this] { session.samplerParameters().revert(true); };
  view.storeTempoOptions = [this](SamplerView::TempoOptions options) {
    session.samplerParameters().previewTempo(options);
  };
  view.applyTempoOptions = [this, &view](SamplerView::TempoOptions options) {
    if (!session.samplerParameters().previewTempo(options))
      return;
    const bool changed = !(view.sourceBpmKnown && options.sourceBpm == view.sourceBpm);
    session.samplerOperations().processSource(session.samplerStems().selection(), options, false, changed,
                                              view.appliedSourceBpmKnown || !changed);
  };
  view.selectStemSource = [this, &view](int selection) {
    session.samplerOperations().processSource(selection, {view.sourceBpm, view.targetBpm, view.followHostTempo}, true,
                                              true, false);
  };
  workspace::SamplerParameterPart::Hooks parameters;
  parameters.capture = [this] { return captureSamplerSnapshot(); };
  parameters.viewSource = [&view] { return view.source; };
  parameters.applyTimeStretch = [&view](const SamplerView::TempoOptions& options) {
    return view.applyTimeStretch(options, false);
  };
  parameters.setEngine = [&view](domain::StretchEngine engine) { view.setStretchEngine(engine, true); };
  parameters.applyPitch = [&view](int cents) { view.applyPitch(cents, true); };
  parameters.syncTempoControls = [&view](const SamplerView::TempoOptions& options, bool known) {
    view.syncTempoControls(options, known);
  };
  parameters.viewTempo = [&view] {
    return SamplerView::TempoOptions{view.sourceBpm, view.targetBpm, view.followHostTempo};
  };
  parameters.tempoOptionsFlag = [&view] { return view.appliedSourceBpmKnown; };
  parameters.sourceBpmKnown = [&view] { return view.sourceBpmKnown; };
  parameters.orlithNotice = [&view] { return view.orlithMessage; };
  parameters.chooserPending = [this] { return frame.interactionOpen(); };
  parameters.interactionPending = [this] { return frame.interactionOpen() || frame.hasPendingNumericEntry(); };
  session.samplerParameters().setHooks(std::move(parameters));
  view.trimSource = [this](std::uint64_t start, std::uint64_t end) { session.samplerOperations().trim(start, end); };
  session.samplerOperations().setCueStarts([&view] {
    std::vector<std::uint64_t> starts;
    for (const auto& cue : view.cues)
      starts.push_back(cue.startFrame);
    return starts;
  });
  session.samplerOperations().setPlaybackStop([&view] { view.stopSourcePlayback(); });
  view.separateStems = [this] { session.samplerOperations().runStemJob(false); };
  view.cancelProcessing = [this] { session.samplerOperations().cancel(); };
  view.retryOperation = [this] { session.samplerOperations().retry(); };
  view.discardFailedMix = [this] { session.samplerOperations().discardFailed(); };
}

} // namespace sorvane::prototype
