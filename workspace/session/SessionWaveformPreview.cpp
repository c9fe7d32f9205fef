/*
 * Draws the current pad's edited waveform in the background for the Edit view. A request goes from
 * requestWaveformPreview through a wait in the view to startWaveformPreviewJob, is rendered by
 * runWaveformPreviewJob on the preview lane, and comes back through callAsync to
 * installWaveformPreview. Cancelling raises the job's flag and moves the preview generation on, so
 * a late drawing is dropped. Finished drawings are kept per pad and reused for the same sound and
 * settings.
 */
#include "workspace/session/ProcessingThreadCap.h"
#include "workspace/session/Session.h"

#include "engine/EditedWaveformPreview.h"
#include "workspace/LiveAudioTally.h"

namespace sorvane::prototype::workspace {
namespace {

constexpr std::uint64_t previewColumns = 2048;

// Two absent tempos match, an absent and a present one do not, and two present ones must be
// exactly equal.
bool sameTempo(const std::optional<double>& a, const std::optional<double>& b) {
  return a.has_value() == b.has_value() && (!a || *a == *b);
}

} // namespace

// The result is weak, so a waiting job keeps none of these buffers alive; the engine's strong
// references last only for this call. A buffer held in several places may be listed more than
// once.
std::vector<std::weak_ptr<const engine::DecodedAudio>> Session::collectLiveAudioReferences() {
  std::vector<std::weak_ptr<const engine::DecodedAudio>> live(retainedWorkspaceAudio.begin(),
                                                              retainedWorkspaceAudio.end());
  for (const auto& slot : preparedPads)
    if (slot) {
      live.push_back(slot->source());
      live.push_back(slot->prepared());
    }
  for (const auto& held : orlithPreparationCache.retainedAudio())
    live.push_back(held);
  std::vector<std::shared_ptr<const engine::DecodedAudio>> engineAudio;
  audio->collectLiveAudio(engineAudio);
  for (const auto& held : engineAudio)
    live.push_back(held);
  if (equalizerListenPart.playing() != nullptr)
    live.push_back(equalizerListenPart.playing());
  return live;
}

// A kit prepared at 44100 Hz gets no preview on a 48000 Hz output until the two rates agree again.
bool Session::waveformPreviewAllowed() const {
  return !preparing.inFlight() && !editView.isLiveEditUnderWay() && !liveElasticPending && engineOutputReady() &&
         engineOutputRate() == preparing.preparedRate() && hostedRecallCurrent();
}

void Session::requestWaveformPreview() {
  auto lock = lockEngineState();
  const int pad = currentPad;
  const auto index = static_cast<std::size_t>(pad);
  if (!waveformPreviewAllowed() || !preparedPads[index] || !currentState->padHoldsSound(pad)) {
    cancelWaveformPreview();
    return;
  }
  const auto rate = static_cast<std::uint32_t>(preparing.preparedRate());
  const auto tempo = effectTempo();

  // Another pad playing the same sound with the same settings, or this pad
  // on an earlier visit, already has the drawing.
  for (const auto& record : padWaveforms)
    if (record.matches(*currentState, pad, rate) && sameTempo(record.tempo, tempo)) {
      padWaveforms[index] = record;
      cancelWaveformPreview();
      editView.showRenderedPreview(record.preview);
      return;
    }

  // Cancelling resets the kit pointer, so after a cancellation this test fails and an equal
  // request starts anew.
  if (waveformPreviewKit.lock() == currentState && waveformPreviewPad == pad && waveformPreviewRate == rate &&
      waveformPreviewOutput == engineOutputGeneration() && waveformPreviewRevision == preparing.generation() &&
      sameTempo(waveformPreviewTempo, tempo))
    return; // the same request is waiting or was served

  // Has to come before the fields are set: it would clear the kit just stored, and the job must
  // take the generation it moves on to.
  cancelWaveformPreview();
  waveformPreviewKit = currentState;
  waveformPreviewPad = pad;
  waveformPreviewRate = rate;
  waveformPreviewOutput = engineOutputGeneration();
  waveformPreviewRevision = preparing.generation();
  waveformPreviewTempo = tempo;
  waveformPreviewCancel = std::make_shared<std::atomic<bool>>(false);

  WaveformPreviewJob job;
  job.kit = currentState;
  job.sound = currentState->samples[index]->audio;
  job.settings = currentState->kit.pad(index).layers().front().edit();
  job.pad = pad;
  job.rate = rate;
  job.rendererVersion = currentState->renderer.compatibilityVersion();
  job.tempo = tempo;
  job.generation = waveformPreviewGeneration;
  job.revision = preparing.generation();
  job.outputGeneration = waveformPreviewOutput;
  job.cancel = waveformPreviewCancel;
  job.shutdown = workspaceCancelFlag;
  editView.waitThenRender([this, job]() mutable { startWaveformPreviewJob(std::move(job)); });
}

// The flag stops a job that is running; the generation also catches one that still waits or has
// already posted its drawing.
void Session::cancelWaveformPreview() {
  if (waveformPreviewCancel != nullptr)
    waveformPreviewCancel->store(true);
  ++waveformPreviewGeneration;
  waveformPreviewKit.reset();
  waveformPreviewCancel.reset();
}

// Tested before the render and again before the install, as any of these may change in between. An
// expired kit locks to null and no longer matches.
bool Session::waveformPreviewCurrent(const WaveformPreviewJob& job) const {
  return job.kit.lock() == currentState && waveformPreviewAllowed() && currentPad == job.pad &&
         static_cast<std::uint32_t>(preparing.preparedRate()) == job.rate &&
         engineOutputGeneration() == job.outputGeneration && preparing.generation() == job.revision;
}

void Session::startWaveformPreviewJob(WaveformPreviewJob job) {
  if (job.cancel->load() || job.shutdown->load())
    return;
  auto lock = lockEngineState();
  // The preview fields now belong to a newer request, so this returns without cancelling, which
  // would stop that one.
  if (job.generation != waveformPreviewGeneration)
    return;
  if (!waveformPreviewCurrent(job)) {
    cancelWaveformPreview();
    return;
  }
  // Gathered after the wait, so the budget counts what is alive when the render is about to be
  // queued.
  job.live = collectLiveAudioReferences();
  job.budget = liveAudioBudget;
  job.processingCap = processingThreadCap;
  if (const auto sound = job.sound.lock())
    job.bed = engine::findRenderedForPreview(orlithPreparationCache, sound, job.settings,
                                             static_cast<std::int32_t>(job.rendererVersion), job.tempo);
  // The session may be gone when the job ends, so the job carries a weak reference and only the
  // message thread callback looks through it.
  juce::WeakReference<Session> self(this);
  threads.waveformPreviews().addJob(
      [self, job = std::move(job)]() mutable { runWaveformPreviewJob(self, std::move(job)); });
}

void Session::runWaveformPreviewJob(juce::WeakReference<Session> session, WaveformPreviewJob job) {
  // The strong reference keeps the sound alive for the whole render, even if its pad is changed
  // meanwhile.
  const auto sound = job.sound.lock();
  if (job.cancel->load() || job.shutdown->load() || sound == nullptr)
    return;
  std::shared_ptr<const workspace_state::RenderedPreview> preview;
  // An exception leaves `preview` null; the callback is still posted and installWaveformPreview
  // ignores it.
  try {
    ProcessingThreadCap cap(job.processingCap);
    // Every buffer the workspace keeps alive counts once against the
    // budget, the sound and its cached rendering included.
    const auto bed = job.bed.lock();
    const std::uint64_t left =
        remainingLiveAudio(job.live, {sound, bed}, job.budget, "Waveform source exceeds the sound memory budget.");
    const auto& s = job.settings;
    const domain::SampleEditSettings settings(s.trimStart, s.trimEnd, s.fadeIn, s.fadeOut, s.gain, s.reverse,
                                              s.pitchCents, s.normalized, s.effects, s.timePermille, s.equalizer,
                                              static_cast<std::uint8_t>(s.engine));
    const auto peaks = engine::renderWaveformEffectsPreview(*sound, settings, previewColumns, left, job.rendererVersion,
                                                            job.cancel.get(), job.tempo, bed.get());
    auto drawing = std::make_shared<workspace_state::RenderedPreview>();
    drawing->peaks.reserve(peaks.peaks.size());
    for (const auto& peak : peaks.peaks)
      drawing->peaks.emplace_back(static_cast<double>(peak.min), static_cast<double>(peak.max));
    drawing->frames = peaks.frames;
    drawing->sampleRate = sound->sampleRate();
    // Milliseconds to frames, rounded to the nearest: 25 ms at 44100 Hz gives (1102500 + 500) /
    // 1000 = 1103. The product is formed in 64 bits.
    const std::uint64_t shift =
        (static_cast<std::uint64_t>(settings.effects.shiftMilliseconds) * sound->sampleRate() + 500) / 1000;
    // The shift is scaled by the time permille: 1103 frames at 1500 become (1654500 + 500) / 1000
    // = 1655, and 1000 leaves them unchanged.
    drawing->startShiftFrames = (shift * settings.timePermille + 500) / 1000;
    drawing->settings = settings;
    preview = std::move(drawing);
  } catch (const std::exception&) {
    // The edit view keeps what it shows.
  }
  if (job.cancel->load() || job.shutdown->load())
    return;
  juce::MessageManager::callAsync([session, job = std::move(job), preview = std::move(preview)]() mutable {
    if (auto* self = session.get())
      self->installWaveformPreview(job, std::move(preview));
  });
}

void Session::installWaveformPreview(const WaveformPreviewJob& job,
                                     std::shared_ptr<const workspace_state::RenderedPreview> preview) {
  if (job.cancel->load())
    return;
  auto lock = lockEngineState();
  if (job.generation != waveformPreviewGeneration)
    return;
  const auto kit = job.kit.lock();
  const auto sound = job.sound.lock();
  if (preview == nullptr || kit == nullptr || sound == nullptr)
    return;
  // The tempo has its own test because waveformPreviewCurrent does not compare it.
  if (!waveformPreviewCurrent(job) || !sameTempo(effectTempo(), job.tempo))
    return;
  const workspace_state::PadWaveform record{sound, job.settings, job.rate, job.rendererVersion, preview, job.tempo};
  // Each prepared pad with the same sound buffer and equal edit settings gets the record, so a
  // later visit finds the drawing without a render.
  for (int p = 0; p < padCount; ++p) {
    const auto index = static_cast<std::size_t>(p);
    if (preparedPads[index] && currentState->padHoldsSound(p) && currentState->samples[index]->audio == sound &&
        currentState->kit.pad(index).layers().front().edit() == job.settings)
      padWaveforms[index] = record;
  }
  editView.showRenderedPreview(preview);
}

} // namespace sorvane::prototype::workspace
