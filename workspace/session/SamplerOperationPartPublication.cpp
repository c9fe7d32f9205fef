/*
 * Turns the finished render held in `processed` into the session's current source. The contents
 * move into a local record first; then the method decides whether the pitch, engine and tempo now
 * in the view must survive. A retained previous source goes back into the session before the
 * history entry is made, and the view receives the new playback after that. end() closes the
 * operation ahead of the last step, which puts the kept parameters back. The view is reached
 * through optional hooks, and each is tested before it is called.
 */
#include "workspace/session/SamplerOperationPart.h"
#include "workspace/session/Session.h"

#include "stems/cache/SamplerStemCache.h"

namespace sorvane::prototype::workspace {

void SamplerOperationPart::publishSource() {
  if (!processed)
    return;
  // The contents move out; the plain settings stay for the operations that
  // read them until the operation ends.
  auto& member = *processed;
  ProcessedSamplerSource record{std::move(member.source), std::move(member.playback)};
  record.renderDirectory = std::move(member.renderDirectory);
  record.pitchContext = std::move(member.pitchContext);
  record.prepared = std::move(member.prepared);
  record.previous = std::move(member.previous);
  // A moved-from optional still holds a value, so the reset is what empties it.
  member.previous.reset();
  record.stems = std::move(member.stems);
  record.orlith = std::move(member.orlith);
  record.orlithNotice = std::move(member.orlithNotice);
  // A tempo or key confirmed for this source since the render began holds.
  session.sourceLabels().adoptKitLabels(record.source.source);
  const int selection = member.selection;
  const auto tempo = member.tempo;
  const auto pitch = member.pitch;
  const auto stretch = member.engine;
  const bool tempoFlag = member.tempoOptionsFlag;

  // Where a hook is missing, the rendered value stands in for the view's. The comparison below
  // then finds no difference, so a missing hook cannot cause parameters to be kept.
  const auto& hooks = viewHooks;
  // A live preview or a queued change keeps what the view plays now, when
  // the record was made for other session.samplerParameters().
  const int viewPitch = hooks.pitch ? hooks.pitch() : pitch;
  const auto viewEngine = hooks.engine ? hooks.engine() : stretch;
  const auto viewTempo =
      session.samplerParameters().hooks().viewTempo ? session.samplerParameters().hooks().viewTempo() : tempo;
  // Both halves are needed. With a baseline set, a render at pitch 0 and a view at 200, the view
  // keeps 200; with neither baseline nor queue the view takes the rendered 0. The follow setting
  // of the tempo is not compared.
  const bool keepParameters =
      (session.samplerParameters().baseline() || !session.samplerParameters().queued().empty()) &&
      (pitch != viewPitch || stretch != viewEngine || tempo.sourceBpm != viewTempo.sourceBpm ||
       tempo.targetBpm != viewTempo.targetBpm);
  std::optional<workspace_state::SamplerSourceSnapshot> publishedPage;
  if (keepParameters) {
    // Describes the render by its own settings, not the view's, before the session changes below.
    // `described` holds copies because `record` is still needed.
    ProcessedSamplerSource described{record.source, record.playback};
    described.selection = selection;
    described.tempo = tempo;
    described.pitch = pitch;
    described.engine = stretch;
    described.tempoOptionsFlag = tempoFlag;
    if (record.previous)
      described.previous = ProcessedSamplerSource::RetainedSource{record.previous->source, {}, false, {}};
    publishedPage = session.samplerParameters().snapshotOf(described);
  }
  const auto viewPlayback = hooks.viewPlayback ? hooks.viewPlayback() : nullptr;
  const auto viewSource = hooks.viewSourceAudio ? hooks.viewSourceAudio() : nullptr;
  const auto viewOrlith = hooks.viewOrlith ? hooks.viewOrlith() : nullptr;
  // The null test keeps a missing view source from matching a record without audio.
  const bool samePlayback =
      viewSource != nullptr && viewSource == record.source.audio && viewPlayback == record.playback;
  // The view already plays this render: its own analysis stands, and the
  // record's notice is news of nothing it shows.
  if (samePlayback) {
    if (viewOrlith != nullptr)
      record.orlith = viewOrlith;
    record.orlithNotice.clear();
  }
  if (record.renderDirectory != nullptr)
    record.renderDirectory->keep();

  // Comes before the history step, which reads the session's source and has to find the one put
  // back here.
  if (record.previous) {
    auto& previous = *record.previous;
    session.samplerSources().install(previous.source, nullptr);
    session.samplerStems().restore(previous.stems, previous.stemsAvailable);
    if (session.samplerStems().available()) {
      const auto preset = session.samplerStems().offeredPreset();
      // Captures copies and the shared closing flag but not `this`, so the job does not depend on
      // this object's lifetime. Old folders are collected only after the receipt was committed.
      threads.stems().addJob([source = previous.source, stems = previous.stems.files, processing = previous.text,
                              root = session.samplerStems().renderRoot(), closing = shared.shutdownFlag(), preset] {
        try {
          if (closing->load())
            return;
          const auto receipt =
              SamplerStemCache::verify(source, stems, root, *closing, nullptr, {}, preset, processing, true);
          if (!receipt || closing->load() || !receipt->commit(*closing) || closing->load())
            return;
          SamplerStemCache::collect(root, kStemFolderLimits);
        } catch (const std::exception&) {
          // An unrecorded set is only found again by this session.
        }
      });
    }
  }

  if (session.samplerSources().source()) {
    // launchSourceProcessing() looks this entry up by source, published stems and selection to
    // reuse the render. The copied source drops its audio because the entry takes that pointer
    // separately.
    pruneHistoryForPublication(renders, session.samplerSources().source()->audio, record.stems, selection);
    auto rendered = record.source;
    rendered.audio.reset();
    renders.push_back(SamplerSourceHistoryEntry{session.samplerSources().source()->audio, record.stems, selection,
                                                std::move(rendered), record.source.audio, record.playback});
  }

  if (record.orlith != nullptr)
    session.preparedAudio().adoptWholeSource(record.playback, record.orlith);
  // A view that already plays this record gets at most the analysis it lacks; a new install is for
  // a different playback.
  if (viewPlayback != nullptr && viewPlayback == record.playback) {
    if (viewOrlith == nullptr && record.orlith != nullptr && hooks.giveOrlith)
      hooks.giveOrlith(record.playback, record.orlith);
  } else if (hooks.installSource) {
    hooks.installSource(record.source, record.playback, record.orlith, record.orlithNotice);
  }

  if (session.samplerSources().source() && hooks.resetMusicAnalysis)
    hooks.resetMusicAnalysis(*session.samplerSources().source());
  if (hooks.enginePitch)
    hooks.enginePitch(keepParameters ? viewEngine : stretch, keepParameters ? viewPitch : pitch);
  if (!keepParameters)
    session.samplerParameters().setBaseline(std::nullopt);
  session.samplerStems().applyMix(selection, record.stems);
  session.samplerSources().setTempo(tempo);
  if (hooks.tempoOptions)
    hooks.tempoOptions(session.samplerSources().tempo(), tempoFlag);

  end("Source ready.", false);
  // Shown after end() so that the notice is the later message. The engine is asked again because
  // enginePitch may have changed it above.
  if (record.orlithNotice.isNotEmpty() && hooks.engine && hooks.engine() == domain::StretchEngine::Orlith)
    session.samplerStatus().show(record.orlithNotice, true);

  // Baseline and queue are tested again here, since the steps above, end() among them, may have
  // changed them. The values put back were read before the new source was installed.
  if (keepParameters) {
    // The published page is what the kept preview returns to.
    if (!session.samplerParameters().baseline() && session.samplerParameters().queued().empty())
      session.samplerParameters().setBaseline(std::move(publishedPage));
    const auto& view = session.samplerParameters().hooks();
    if (view.applyPitch)
      view.applyPitch(viewPitch);
    if (view.applyTimeStretch)
      view.applyTimeStretch(viewTempo);
  }
}

} // namespace sorvane::prototype::workspace
