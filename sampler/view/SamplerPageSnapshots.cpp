/*
 * Connects the sampler view to the session's menus, cue preview, labels and output refresh, and
 * saves and restores the page for undo steps. captureSamplerSnapshot joins the session's source
 * and tempo with the view's playback, pitch, engine and control values. restoreSamplerSnapshot has
 * the session adopt such a snapshot first and then brings the view into line with it. Playback
 * made for another output rate cannot be reused, so the restore then turns to prepared audio and
 * lets applySamplerPitch make the pitch again. The session can call the restore only after
 * initialiseMenus has registered it.
 */
#include "sampler/view/SamplerPage.h"

namespace sorvane::prototype {

// The view's part in the menus, the output refresh, the labels, the
// cue preview and the undo steps that bring a sampler page back.
void SamplerPage::initialiseMenus() {
  auto& view = samplerView;
  view.showCurrentSamplesMenu = [this](juce::Component* anchor) { chooseCurrentSamplerViewSource(anchor); };
  view.showRecentSamplesMenu = [this](juce::Component* anchor) { showRecentSamples(anchor); };
  view.showPadMenu = [this](int pad, juce::Component* cuePad) { chooseSamplerViewPadMenu(pad, cuePad); };
  view.previewCueEdit = [this](const LoadedSample& source, const std::vector<SamplerView::Cue>& cues) {
    session.cuePreview().preview(source, cues);
  };
  view.cuesChanged = [this] { session.cuePreview().end(); };
  // The view takes the labels only once the session has confirmed them. The snapshot is captured
  // before that, so it holds the page as it was.
  view.saveMusicAnnotations = [this](domain::SourceMusicAnnotations labels) {
    if (frame.interactionOpen() || !session.sourceLabels().confirm(labels, captureSamplerSnapshot()))
      return;
    samplerView.restoreMusicAnnotations(labels);
    frame.refreshProjectTitle();
  };

  session.samplerSnapshots().setRestore([this](const workspace_state::SamplerSourceSnapshot& snapshot,
                                               const std::optional<workspace_state::SamplerSourceSnapshot>& expected) {
    restoreSamplerSnapshot(snapshot, expected);
  });
  session.editPreviews().setEntryPendingCheck([this] { return frame.hasPendingNumericEntry(); });
  session.sourceLabels().setLivePreviewCheck([this] {
    const auto& shown = samplerView;
    return shown.pitchGesture.active || shown.stretchGesture.active;
  });

  workspace::SamplerOutputRefreshPart::Hooks output;
  // Filled anew at each call, so the refresh works from the view as it is at that moment, not as
  // it was when the hooks were set.
  output.read = [this] {
    const auto& shown = samplerView;
    workspace::SamplerOutputRefreshPart::View read;
    read.source = shown.source;
    read.playback = shown.sourcePlayback;
    read.orlithSource = shown.orlithSource;
    read.orlithMessage = shown.orlithMessage;
    read.orlithChosen = shown.stretchEngine == domain::StretchEngine::Orlith;
    read.playing = shown.sourcePlaying;
    read.playheadFrame = shown.playheadFrame;
    return read;
  };
  output.suspend = [this](bool on) { samplerView.setOutputSuspended(on); };
  output.install = [this](std::shared_ptr<const engine::DecodedAudio> playback, std::shared_ptr<StreamingPreview> stems,
                          std::shared_ptr<const orlith::PreparedSource> orlith, const juce::String& message) {
    return samplerView.installRefreshedPlayback(std::move(playback), std::move(stems), std::move(orlith), message);
  };

  output.setOrlith = [this](const std::shared_ptr<const engine::DecodedAudio>& playback,
                            std::shared_ptr<const orlith::PreparedSource> orlith, const juce::String& message) {
    return samplerView.setPreparedOrlithSource(playback, std::move(orlith), message);
  };
  // Takes the same path as a choice of the engine in the view. The prepared source must be in the
  // view by then, or chooseSamplerStretchEngine would request the analysis again instead of
  // switching.
  output.orlithReady = [this] {
    auto& shown = samplerView;
    SamplerView::fire(shown.changeStretchEngine, domain::StretchEngine::Orlith);
  };
  session.samplerOutput().setHooks(std::move(output));
}

std::optional<workspace_state::SamplerSourceSnapshot> SamplerPage::captureSamplerSnapshot() const {
  const auto& view = samplerView;
  const auto& sources = session.samplerSources();
  // A restore recognises the page by both the session's source and the view's, so a page lacking
  // either has no snapshot.
  if (!sources.source() || !view.source)
    return std::nullopt;
  const auto& tempo = sources.tempo();
  // The values are matched by position and must keep the order of the struct's fields. Tempo goes
  // in twice: first the session's, then what the view's controls show, which can differ from it.
  return workspace_state::SamplerSourceSnapshot{*sources.source(),  *view.source,       view.sourcePlayback,
                                                tempo.sourceBpm,    tempo.targetBpm,    tempo.followHostTempo,
                                                view.pitchCents,    view.stretchEngine, view.appliedSourceBpmKnown,
                                                view.sourceBpm,     view.targetBpm,     view.followHostTempo,
                                                view.sourceBpmKnown};
}

void SamplerPage::restoreSamplerSnapshot(const workspace_state::SamplerSourceSnapshot& snapshot,
                                         const std::optional<workspace_state::SamplerSourceSnapshot>& expected) {
  auto& view = samplerView;
  // The step brings back the page it left: not one the user moved on from.
  // Both of the page's sources count, by their identity.
  const auto& samplerSource = session.samplerSources().source();
  // Without an expected snapshot this test is skipped. With one, a source missing on either side
  // counts as a different page.
  if (expected && (!view.source || !samplerSource || view.source->source.id() != expected->viewSource.source.id() ||
                   samplerSource->source.id() != expected->workspaceSource.source.id()))
    return;
  session.samplerOutput().cancel();
  const int rate = session.engineOutputRate();
  // Playback at 44100 does not fit an engine running at 48000; the restore then depends on audio
  // already prepared for 48000.
  const bool fits = snapshot.viewPlayback != nullptr && static_cast<int>(snapshot.viewPlayback->sampleRate()) == rate;
  const auto prepared = session.preparedAudio().findSourceAudio(snapshot.viewSource, rate);
  // This return has to come before adoptSource, or the session would hold the restored source
  // while the view still showed the old one.
  if (!fits && prepared == nullptr)
    return;

  session.samplerSnapshots().adoptSource(snapshot);

  // If the view already has this same audio, source and playback, setSource is skipped and the
  // cues stay as they are.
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
  // Take a snapshot at -200 cents. If its playback fits, the view is set to -200 here. If not, the
  // view starts at 0 and applySamplerPitch makes the change to -200 below; should that method
  // refuse, for instance while an interaction is open, the pitch stays at 0.
  view.applyPitch(fits ? snapshot.pitchCents : 0, true);
  view.setTempoOptions(session.samplerSources().tempo(), snapshot.tempoOptionsFlag);
  if (!fits && snapshot.pitchCents != 0)
    applySamplerPitch(snapshot.pitchCents);
}

void SamplerPage::applySamplerPitch(int cents) {
  auto& view = samplerView;
  // A pitch beyond the limits is ignored rather than clamped; the limits themselves are accepted.
  if (!view.source || session.samplerSources().loadInFlight() || session.document().isConfirmationOpen() ||
      frame.interactionOpen() || !session.engineOutputReady() || cents < -SamplerView::maximumPitchCents ||
      cents > SamplerView::maximumPitchCents)
    return;
  session.waveformPreview().cancel();
  // The pads below follow only if the view accepts the pitch.
  if (!view.applyPitch(cents, false))
    return;
  // Each pad that plays the source alone hears the pitch at its own Time.
  const auto& kit = session.state()->kit;
  for (std::size_t pad = 0; pad < static_cast<std::size_t>(padCount); ++pad) {
    // An empty pad fails the size test before front() is read, and a pad that layers this source
    // with another is left alone. Matching pads get the same cents but their own time: one edited
    // to 1500 permille is started with 1500.
    const auto& layers = kit.pad(pad).layers();
    if (layers.size() == 1 && layers.front().sampleId() == view.source->source.id())
      session.liveElastic().setPadStart(pad, cents, layers.front().edit().timePermille);
  }
}

} // namespace sorvane::prototype
