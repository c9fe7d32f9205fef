/*
 * Ties the sampler page's view to the kit session and moves the page's state into and out of
 * snapshots. View callbacks lead to menus, cue previews and label changes, while session hooks
 * read the view's playback and install refreshed audio in it. A restore first puts the session's
 * source and tempo back, then brings the view into line with them. Pitch goes through
 * applySamplerPitch, which changes the view and then the live pads that play the same source.
 */
#include "workspace/window/AppWorkspace.h"

#include "edit/view/EditPage.h"

namespace sorvane::prototype {

// The sampler view's part in the menus, the output refresh, the labels, the
// cue preview and the undo steps that bring a sampler page back.
void AppWorkspace::initialiseSamplerMenus() {
  auto& view = samplerPage->view();
  view.showCurrentSamplesMenu = [this](juce::Component* anchor) { chooseCurrentSamplerViewSource(anchor); };
  view.showRecentSamplesMenu = [this](juce::Component* anchor) { showRecentSamples(anchor); };
  view.showPadMenu = [this](int pad, juce::Component* cuePad) { chooseSamplerViewPadMenu(pad, cuePad); };
  view.previewCueEdit = [this](const LoadedSample& source, const std::vector<SamplerView::Cue>& cues) {
    kitSession.previewSamplerCuePositions(source, cues);
  };
  view.cuesChanged = [this] { kitSession.endSamplerCuePreview(); };
  // The snapshot passed along is taken while the view still has its old labels. The view takes the
  // new ones after the session has accepted them, so a refusal leaves the page and the title as
  // they were.
  view.saveMusicAnnotations = [this](domain::SourceMusicAnnotations labels) {
    if (interactionOpen || !kitSession.confirmSourceMusicAnnotations(labels, captureSamplerSnapshot()))
      return;
    samplerPage->view().restoreMusicAnnotations(labels);
    refreshProjectTitle();
  };

  // A handler set earlier stays in place; this one fills the gap when there is none.
  if (!kitSession.hasSamplerStatusHandler())
    kitSession.setSamplerStatusHandler(
        [this](const juce::String& text, bool alert) { samplerPage->view().showStatus(text, alert); });
  kitSession.onRestoreSamplerSnapshot = [this](const workspace_state::SamplerSourceSnapshot& snapshot,
                                               const std::optional<workspace_state::SamplerSourceSnapshot>& expected) {
    restoreSamplerSnapshot(snapshot, expected);
  };
  kitSession.editEntryPending = [this] { return editPage != nullptr && editPage->hasPendingNumericEntry(); };
  kitSession.samplerLivePreviewPending = [this] {
    const auto& shown = samplerPage->view();
    return shown.pitchGesture.active || shown.stretchGesture.active;
  };

  auto& output = kitSession.samplerOutput;
  output.read = [this] {
    const auto& shown = samplerPage->view();
    workspace::Session::SamplerOutputView read;
    read.source = shown.source;
    read.playback = shown.sourcePlayback;
    read.orlithSource = shown.orlithSource;
    read.orlithMessage = shown.orlithMessage;
    read.orlithChosen = shown.stretchEngine == domain::StretchEngine::Orlith;
    read.playing = shown.sourcePlaying;
    read.playheadFrame = shown.playheadFrame;
    return read;
  };
  output.suspend = [this](bool on) { samplerPage->view().setOutputSuspended(on); };
  output.install = [this](std::shared_ptr<const engine::DecodedAudio> playback, std::shared_ptr<StreamingPreview> stems,
                          std::shared_ptr<const orlith::PreparedSource> orlith, const juce::String& message) {
    return samplerPage->view().installRefreshedPlayback(std::move(playback), std::move(stems), std::move(orlith),
                                                        message);
  };

  output.setOrlith = [this](const std::shared_ptr<const engine::DecodedAudio>& playback,
                            std::shared_ptr<const orlith::PreparedSource> orlith, const juce::String& message) {
    return samplerPage->view().setPreparedOrlithSource(playback, std::move(orlith), message);
  };
  // Goes through the same callback as a choice made in the view, so chooseSamplerStretchEngine
  // runs again once the analysis is there.
  output.orlithReady = [this] {
    auto& shown = samplerPage->view();
    SamplerView::fire(shown.changeStretchEngine, domain::StretchEngine::Orlith);
  };
}

// Gives nothing unless both the session and the view have a source. The session's tempo and the
// view's are stored side by side because the two can differ.
std::optional<workspace_state::SamplerSourceSnapshot> AppWorkspace::captureSamplerSnapshot() const {
  const auto& view = samplerPage->view();
  if (!kitSession.samplerSource || !view.source)
    return std::nullopt;
  const auto& tempo = kitSession.samplerTempo;
  // The values are matched by position, so their order has to follow the snapshot type's.
  workspace_state::SamplerSourceSnapshot snapshot{*kitSession.samplerSource, *view.source,      view.sourcePlayback,
                                                  tempo.sourceBpm,           tempo.targetBpm,   tempo.followHostTempo,
                                                  view.pitchCents,           view.stretchEngine};
  snapshot.tempoOptionsFlag = view.appliedSourceBpmKnown;
  snapshot.viewSourceBpm = view.sourceBpm;
  snapshot.viewTargetBpm = view.targetBpm;
  snapshot.viewFollowTempo = view.followHostTempo;
  snapshot.sourceBpmKnown = view.sourceBpmKnown;
  return snapshot;
}

void AppWorkspace::restoreSamplerSnapshot(const workspace_state::SamplerSourceSnapshot& snapshot,
                                          const std::optional<workspace_state::SamplerSourceSnapshot>& expected) {
  auto& view = samplerPage->view();
  // The step brings back the page it left: not one the user moved on from.
  if (expected && (!view.source || view.source->audio != expected->viewSource.audio))
    return;
  kitSession.cancelSamplerOutputRefresh();
  const int rate = kitSession.engineOutputRate();
  // The saved playback can be used again only at the engine's present rate. Saved at 44100 with
  // the engine now at 48000, it does not fit, and audio already prepared at 48000 has to stand in.
  // With neither at hand the page keeps its present source.
  const bool fits = snapshot.viewPlayback != nullptr && static_cast<int>(snapshot.viewPlayback->sampleRate()) == rate;
  const auto prepared = kitSession.findPreparedSourceAudio(snapshot.viewSource, rate);
  if (!fits && prepared == nullptr)
    return;

  // Playback held by the session belongs to the source it has now, so it goes when the audio
  // changes. The comparison needs the old source and must come before the assignment below.
  if (!kitSession.samplerSource || kitSession.samplerSource->audio != snapshot.workspaceSource.audio)
    kitSession.sourcePlayback.reset();
  kitSession.samplerSource = snapshot.workspaceSource;
  kitSession.syncSourceAnnotations(snapshot.workspaceSource.source);
  kitSession.syncSourceAnnotations(snapshot.viewSource.source);
  // A page without a known source tempo keeps playing at the tempo it has.
  const double sourceBpm = snapshot.sourceBpm.value_or(kitSession.samplerTempo.sourceBpm);
  kitSession.samplerTempo = {sourceBpm, snapshot.targetBpm, false};

  // True when the view already has this very source and playback. Setting it again would clear the
  // cues for nothing, so that step is then skipped.
  const bool shown = view.source && view.source->audio == snapshot.viewSource.audio &&
                     view.source->source == snapshot.viewSource.source && fits &&
                     view.sourcePlayback == snapshot.viewPlayback;
  if (!shown) {
    view.setSource(snapshot.viewSource, fits ? snapshot.viewPlayback : prepared, false, nullptr, {});
    // A new source starts without cues: the pads of the restored kit that
    // play it show theirs again.
    syncSamplerViewPads();
  }
  view.restoreMusicAnnotations(snapshot.workspaceSource.source.annotations());
  // The tempo controls show what they showed; playback takes the page's tempo.
  view.syncTempoControls({snapshot.viewSourceBpm, snapshot.viewTargetBpm, false},
                         snapshot.sourceBpmKnown && snapshot.sourceBpm.has_value());
  view.setStretchEngine(snapshot.engine, true);
  view.applyPitch(fits ? snapshot.pitchCents : 0, true);
  view.setTempoOptions(kitSession.samplerTempo, snapshot.tempoOptionsFlag);
  if (!fits && snapshot.pitchCents != 0)
    applySamplerPitch(snapshot.pitchCents);
}

// A pitch outside the range is refused, not clamped. The pads are reached only if the view accepts
// the change, so a refused pitch leaves them as they sound.
void AppWorkspace::applySamplerPitch(int cents) {
  auto& view = samplerPage->view();
  if (!view.source || kitSession.samplerLoadInFlight || kitSession.isConfirmationOpen() || interactionOpen ||
      !kitSession.engineOutputReady() || cents < -SamplerView::maximumPitchCents ||
      cents > SamplerView::maximumPitchCents)
    return;
  kitSession.cancelWaveformPreview();
  if (!view.applyPitch(cents, false))
    return;
  // Each pad that plays the source alone hears the pitch at its own Time.
  const auto& kit = kitSession.state()->kit;
  for (std::size_t pad = 0; pad < static_cast<std::size_t>(padCount); ++pad) {
    const auto& layers = kit.pad(pad).layers();
    if (layers.size() == 1 && layers.front().sampleId() == view.source->source.id())
      kitSession.setLivePadStart(pad, cents, layers.front().edit().timePermille);
  }
}

} // namespace sorvane::prototype
