/*
 * Provides the waveform drawing of the current pad's edited sound, from a stored record if one
 * matches and otherwise by rendering on a worker. A request passes through request(), startJob(),
 * runJob() and install(), with the last one back on the message thread. The job carries the values
 * it was made for, and startJob() and install() compare them with the present state under the
 * engine state lock, so an outdated job is dropped. cancel() ends a request in two ways, by a flag
 * the worker polls and by a generation number.
 */
#include "workspace/session/WaveformPreviewPart.h"

#include "workspace/session/ProcessingThreadCap.h"
#include "workspace/session/Session.h"

#include "engine/EditedWaveformPreview.h"
#include "workspace/LiveAudioTally.h"

namespace sorvane::prototype::workspace {
namespace {

constexpr std::uint64_t previewColumns = 2048;

// Two empty tempos match, while an empty one and 120.0 do not. Values are compared exactly,
// without a tolerance.
bool sameTempo(const std::optional<double>& a, const std::optional<double>& b) {
  return a.has_value() == b.has_value() && (!a || *a == *b);
}

} // namespace

// Asked when a request is made and, through current(), again when its job starts and when its
// result lands, since any of these conditions can change in between.
bool WaveformPreviewPart::allowed() const {
  return !shared.preparations().inFlight() && !editPreviews.isLiveEditUnderWay() && !liveElastic.isPending() &&
         shared.engineOutputReady() && shared.engineOutputRate() == shared.preparations().preparedRate() &&
         hosting.recallCurrent();
}

void WaveformPreviewPart::request() {
  auto lock = shared.lockEngineState();
  const int pad = shared.currentPad();
  const auto index = static_cast<std::size_t>(pad);
  // Cancelling here also stops a job still under way for an earlier pad or state.
  if (!allowed() || !preparedAudio.pads()[index] || !shared.state()->padHoldsSound(pad)) {
    cancel();
    return;
  }
  const auto rate = static_cast<std::uint32_t>(shared.preparations().preparedRate());
  const auto tempo = sampleEdits.effectTempo();

  // Another pad playing the same sound with the same settings, or this pad
  // on an earlier visit, already has the drawing.
  for (const auto& record : preparedAudio.waveforms())
    if (record.matches(*shared.state(), pad, rate) && sameTempo(record.tempo, tempo)) {
      // Copied into this pad's own slot because storedPreview() looks only there. The cancel that
      // follows keeps a running job from replacing the drawing shown here.
      preparedAudio.setWaveform(index, record);
      cancel();
      editPreviews.showRenderedPreview(record.preview);
      return;
    }

  // install() leaves these fields set, so a repeat is ignored even after its drawing has arrived.
  // cancel() clears requestKit, which lets an equal request through again.
  if (requestKit.lock() == shared.state() && requestPad == pad && requestRate == rate &&
      requestOutput == shared.engineOutputGeneration() && requestRevision == shared.preparations().generation() &&
      sameTempo(requestTempo, tempo))
    return; // the same request is waiting or was served

  // Has to come before the job is built: it raises requestGeneration, which the job copies below.
  // Called afterwards, it would make the new job outdated at once.
  cancel();
  requestKit = shared.state();
  requestPad = pad;
  requestRate = rate;
  requestOutput = shared.engineOutputGeneration();
  requestRevision = shared.preparations().generation();
  requestTempo = tempo;
  // Each request gets its own flag, so the previous job keeps seeing its own as set.
  requestCancel = std::make_shared<std::atomic<bool>>(false);

  Job job;
  job.kit = shared.state();
  job.sound = shared.state()->samples[index]->audio;
  job.settings = shared.state()->kit.pad(index).layers().front().edit();
  job.pad = pad;
  job.rate = rate;
  job.rendererVersion = shared.state()->renderer.compatibilityVersion();
  job.tempo = tempo;
  job.generation = requestGeneration;
  job.revision = shared.preparations().generation();
  job.outputGeneration = requestOutput;
  job.cancel = requestCancel;
  job.shutdown = shared.shutdownFlag();
  editPreviews.waitThenRender([this, job]() mutable { startJob(std::move(job)); });
}

// Answers for the settings the caller passes in, which need not be those in the kit. A record
// counts only while its sound is alive and is the very buffer the pad holds, and while rate,
// renderer version and tempo still agree; otherwise the result is null.
std::shared_ptr<const workspace_state::RenderedPreview>
WaveformPreviewPart::storedPreview(int pad, const domain::SampleEditSettings& shown) const {
  const auto& state = shared.state();
  if (state == nullptr || pad < 0 || static_cast<std::size_t>(pad) >= workspace_state::State::padCount ||
      !state->padHoldsSound(pad))
    return nullptr;
  const auto& record = preparedAudio.waveforms()[static_cast<std::size_t>(pad)];
  const auto sound = record.source.lock();
  if (record.preview == nullptr || sound == nullptr || sound != state->samples[static_cast<std::size_t>(pad)]->audio ||
      !(record.settings == shown) || record.rate != static_cast<std::uint32_t>(shared.preparations().preparedRate()) ||
      record.rendererVersion != state->renderer.compatibilityVersion() ||
      !sameTempo(record.tempo, sampleEdits.effectTempo()))
    return nullptr;
  return record.preview;
}

// The job holds its own reference to the flag, so resetting requestCancel here does not take it
// away from a running worker.
void WaveformPreviewPart::cancel() {
  if (requestCancel != nullptr)
    requestCancel->store(true);
  ++requestGeneration;
  requestKit.reset();
  requestCancel.reset();
}

// Tempo is not part of this check; install() compares it separately.
bool WaveformPreviewPart::current(const Job& job) const {
  return job.kit.lock() == shared.state() && allowed() && shared.currentPad() == job.pad &&
         static_cast<std::uint32_t>(shared.preparations().preparedRate()) == job.rate &&
         shared.engineOutputGeneration() == job.outputGeneration && shared.preparations().generation() == job.revision;
}

void WaveformPreviewPart::startJob(Job job) {
  if (job.cancel->load() || job.shutdown->load())
    return;
  auto lock = shared.lockEngineState();
  // A newer request has taken over. Calling cancel() here would stop that one, so the job just
  // ends.
  if (job.generation != requestGeneration)
    return;
  // This is still the latest request, so cancel() clears its key and the same request can be made
  // again once conditions allow it.
  if (!current(job)) {
    cancel();
    return;
  }
  // Collected under the lock, so the worker needs nothing from preparedAudio while it renders.
  job.live = preparedAudio.liveReferences();
  job.budget = preparedAudio.budget();
  job.processingCap = preparedAudio.processingThreadCap();
  if (const auto sound = job.sound.lock())
    job.bed = engine::findRenderedForPreview(preparedAudio.pitchCache(), sound, job.settings,
                                             static_cast<std::int32_t>(job.rendererVersion), job.tempo);
  // The worker only passes this reference along; it is resolved on the message thread, where a
  // part that is gone means the result is dropped.
  juce::WeakReference<WaveformPreviewPart> self(this);
  threads.waveformPreviews().addJob([self, job = std::move(job)]() mutable { runJob(self, std::move(job)); });
}

void WaveformPreviewPart::runJob(juce::WeakReference<WaveformPreviewPart> part, Job job) {
  const auto sound = job.sound.lock();
  if (job.cancel->load() || job.shutdown->load() || sound == nullptr)
    return;
  std::shared_ptr<const workspace_state::RenderedPreview> preview;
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
    // Adding 500 before dividing by 1000 rounds to the nearest frame. A shift of 10 ms at 44100 Hz
    // gives 441 frames, and a timePermille of 1500 stretches that to 661.5, stored as 662.
    const std::uint64_t shift =
        (static_cast<std::uint64_t>(settings.effects.shiftMilliseconds) * sound->sampleRate() + 500) / 1000;
    drawing->startShiftFrames = (shift * settings.timePermille + 500) / 1000;
    drawing->settings = settings;
    preview = std::move(drawing);
  } catch (const std::exception&) {
    // The edit view keeps what it shows.
  }
  if (job.cancel->load() || job.shutdown->load())
    return;
  // Posted even when rendering threw; the preview is then null and install() ignores it.
  juce::MessageManager::callAsync([part, job = std::move(job), preview = std::move(preview)]() mutable {
    if (auto* self = part.get())
      self->install(job, std::move(preview));
  });
}

void WaveformPreviewPart::install(const Job& job, std::shared_ptr<const workspace_state::RenderedPreview> preview) {
  if (job.cancel->load())
    return;
  auto lock = shared.lockEngineState();
  // Checked under the lock, as in startJob(): a newer request may have been made while this result
  // was on its way.
  if (job.generation != requestGeneration)
    return;
  const auto kit = job.kit.lock();
  const auto sound = job.sound.lock();
  if (preview == nullptr || kit == nullptr || sound == nullptr)
    return;
  if (!current(job) || !sameTempo(sampleEdits.effectTempo(), job.tempo))
    return;
  const workspace_state::PadWaveform record{sound, job.settings, job.rate, job.rendererVersion, preview, job.tempo};
  // One rendering serves each prepared pad that holds the same buffer with equal settings, so
  // request() finds a record when such a pad is visited later.
  for (int p = 0; p < Session::padCount; ++p) {
    const auto index = static_cast<std::size_t>(p);
    if (preparedAudio.pads()[index] && shared.state()->padHoldsSound(p) &&
        shared.state()->samples[index]->audio == sound &&
        shared.state()->kit.pad(index).layers().front().edit() == job.settings)
      preparedAudio.setWaveform(index, record);
  }
  editPreviews.showRenderedPreview(preview);
}

} // namespace sorvane::prototype::workspace
