/*
 * Renders a sampler source in the background: it mixes the selected stems or reuses a cached
 * render, converts the audio to the output rate, and moves the cue pads that played the old source
 * to the new one. runJob() wraps run(), turns exceptions into an error text and posts the outcome
 * to the message thread, where the session commits it. The Original preview and the waveform peaks
 * are posted earlier, while run() is still working. The job works from its own snapshot and checks
 * for cancellation between stages, and a stage that stops early leaves the outcome without a
 * result, so nothing more is posted.
 */
#include "workspace/session/SourceProcessingJob.h"

#include "decoding/SampleImport.h"
#include "decoding/SampleLoaders.h"
#include "sampler/CuePadRetargeting.h"
#include "sampler/ProcessingPeaks.h"
#include "sampler/SamplerStemMix.h"
#include "sampler/SourceTempo.h"
#include "sampler/StemMixLabel.h"

#include <stdexcept>

namespace sorvane::prototype::workspace {

namespace {

constexpr std::uint64_t filterWork = 160'000'000'000ULL;

std::uint64_t bytesOf(const engine::DecodedAudio& audio) {
  // Four bytes per sample value: 1,000 values cost 4,000 bytes.
  return static_cast<std::uint64_t>(audio.samples().size()) * 4;
}

} // namespace

SourceProcessingJob::SourceProcessingJob(SourceProcessingSnapshot s)
    : juce::ThreadPoolJob("lambda"), snapshot(std::move(s)) {}

bool SourceProcessingJob::cancelled() const {
  return snapshot.cancel->load() || snapshot.closing->load();
}

bool SourceProcessingJob::stopAt(const char* stage) const {
  // The hook runs before the flags are read, so a cancel made inside it takes effect at this same
  // stage.
  if (snapshot.stageHook)
    snapshot.stageHook(stage);
  return cancelled();
}

juce::ThreadPoolJob::JobStatus SourceProcessingJob::runJob() {
  if (cancelled())
    return jobHasFinished;
  SourceProcessingOutcome outcome;
  outcome.generation = snapshot.generation;
  outcome.captured = snapshot.state;
  outcome.outputEpoch = snapshot.outputEpoch;
  try {
    run(outcome);
  } catch (const std::exception& failure) {
    // A failure is delivered as its text alone, never together with a half-built result or state.
    outcome.result.reset();
    outcome.next.reset();
    outcome.error = juce::String::fromUTF8(failure.what());
  }
  // A cancelled job posts nothing, also when the cancel made a callee throw.
  if (cancelled() || (outcome.error.isEmpty() && !outcome.result))
    return jobHasFinished;
  juce::MessageManager::callAsync([session = snapshot.session, outcome = std::move(outcome)]() mutable {
    // Looked up on the message thread when the call arrives, because the session may be gone by
    // then.
    if (auto* alive = session.get())
      alive->samplerOperations().commitProcessedSource(std::move(outcome));
  });
  return jobHasFinished;
}

void SourceProcessingJob::postPeaks(std::vector<engine::DecodedAudio::Peak> peaks) const {
  if (cancelled())
    return;
  juce::MessageManager::callAsync([session = snapshot.session, cancel = snapshot.cancel, closing = snapshot.closing,
                                   generation = snapshot.generation, epoch = snapshot.outputEpoch,
                                   peaks = std::move(peaks)]() mutable {
    auto* alive = session.get();
    // Tested again on delivery, since the job can be cancelled after the peaks were posted but
    // before they arrive.
    if (alive != nullptr && !cancel->load() && !closing->load())
      alive->samplerOperations().deliverProcessingPeaks(generation, epoch, std::move(peaks));
  });
}

void SourceProcessingJob::run(SourceProcessingOutcome& outcome) {
  const auto& s = snapshot;
  const auto cancelCheck = [this] { return cancelled(); };
  // A local copy that shrinks as the job keeps more audio; what the Original preview takes is no
  // longer there for the mix, import or conversion.
  std::uint64_t budget = s.budget;
  if (!s.tempo.usable())
    throw std::invalid_argument("Choose source and target tempos between 20 and 300 BPM.");
  const auto rate = static_cast<std::uint32_t>(std::max(s.outputRate, 0));

  // Copied so that stems decoded below fill the gaps here without changing the snapshot.
  auto stems = s.stemAudio;
  const bool buildPreview = s.stemRenderMode && s.stemPreview == nullptr;
  // Stems are needed for a fresh mix or for the preview. A cached render, or selection 0, with no
  // preview to build loads none.
  if ((s.selection != 0 && !s.cached) || buildPreview) {
    for (std::size_t i = 0; i < stems.size(); ++i) {
      if (stopAt("stems"))
        return;
      if (stems[i] == nullptr)
        stems[i] = loadSampleFileToDisk(s.stemFiles.files[i], cancelCheck, SampleLoadPurpose::Preview).pcm;
    }
  }

  if (buildPreview) {
    if (stopAt("preview"))
      return;
    auto original = s.sourcePlayback;
    // Playback audio already at the output rate is reused; anything else is converted from the
    // source's full audio.
    if (original == nullptr || original->sampleRate() != rate) {
      engine::SampleConversionLimits limits;
      limits.outputBytes = budget;
      limits.filterWork = filterWork;
      limits.cancelled = cancelCheck;
      limits.threads = 2;
      original = engine::PreparedSample(s.source.source.id(), s.source.audio, rate, limits).prepared();
    }
    // Only newly made audio is charged; audio the snapshot already holds costs nothing more.
    // Comparing before subtracting keeps the unsigned budget from wrapping: of 100, a cost of 30
    // leaves 70 and a cost of 120 throws.
    if (original != s.sourcePlayback && original != s.source.audio && original != s.view.audio) {
      const auto cost = bytesOf(*original);
      if (cost > budget)
        throw std::length_error("The Original preview exceeds the available audio memory budget.");
      budget -= cost;
    }
    SamplerStemSet set{s.stemFiles, stems, nullptr};
    prepareStemPreview(set, s.outputRate, audibleSourcesOfSelection(s.selection), original, cancelCheck);
    if (cancelled())
      return;
    // Posted before the slower steps below, so the preview does not wait for them and is not
    // withdrawn if one of them fails.
    juce::MessageManager::callAsync(
        [session = s.session,
         update = OriginalPreviewUpdate{s.generation, s.outputEpoch, s.source, original, std::move(set)}]() mutable {
          if (auto* alive = session.get())
            alive->samplerOperations().commitOriginalPreview(std::move(update));
        });
  }

  // Stays empty outside stem render mode, which also turns off the separate peaks stage below.
  StemMixReader::PeakCallback peaks;
  if (s.stemRenderMode)
    peaks = [this](std::vector<engine::DecodedAudio::Peak> made) { postPeaks(std::move(made)); };

  auto processed = s.source;
  std::shared_ptr<workspace_state::SamplerViewRenderDirectory> directory;
  if (s.cached) {
    processed = s.cached->rendered;
  } else if (s.selection != 0) {
    if (stopAt("mix"))
      return;
    // Shared ownership: the result carries the directory on, so it outlives this job together with
    // the render in it.
    directory = std::make_shared<workspace_state::SamplerViewRenderDirectory>(s.renderRoot, false);
    const int mask = stemMaskOfSelection(s.selection);
    const auto label = stemMixLabel(s.source, mask);
    const auto file = directory->folder().getChildFile(juce::File::createLegalFileName(label) + ".wav");
    processed = mixSamplerStems(stems, mask, file, *s.cancel, budget, sourceTempoOf(s.source), peaks);
    processed.displayName = label;
  }

  std::shared_ptr<const engine::DecodedAudio> cachedAudio;
  if (s.cached) {
    if (stopAt("cached"))
      return;
    // The cache does not keep the audio alive, so it may have been freed. It is then read from the
    // render's file again.
    cachedAudio = s.cached->renderedAudio.lock();
    if (cachedAudio == nullptr) {
      auto imported = importSampleSource(processed.file, budget, sampleFileCeiling, nullptr, cancelCheck,
                                         SampleLoadPurpose::Preview);
      // The file could have been overwritten since it was rendered; other content under the cached
      // identity would play the wrong sound.
      if (!(imported.source.identity() == s.cached->rendered.source.identity()))
        throw std::runtime_error("The cached sampler render changed on disk. Load the source again.");
      cachedAudio = imported.audio;
    }
    processed.audio = cachedAudio;
  }
  if (processed.audio == nullptr)
    throw std::runtime_error("The processed source has no audio. Load the source again.");

  // A fresh mix was given the callback itself. Only a cached render or the unmixed source still
  // needs its peaks computed from the finished audio.
  if (peaks && (s.cached || s.selection == 0)) {
    if (stopAt("peaks"))
      return;
    auto slices = processingPeakSlices(*processed.audio, cancelCheck);
    if (cancelled())
      return;
    peaks(std::move(slices));
  }

  if (stopAt("conversion"))
    return;
  std::shared_ptr<const engine::DecodedAudio> playback;
  std::optional<engine::PreparedSample> prepared;
  if (s.cached)
    playback = s.cached->renderedPlayback.lock();
  // Cached playback is of use only at the present output rate; after a rate change it is converted
  // again.
  if (playback == nullptr || playback->sampleRate() != rate) {
    const bool shared = processed.audio == s.source.audio || processed.audio == s.view.audio ||
                        (cachedAudio != nullptr && processed.audio == cachedAudio);
    const auto cost = bytesOf(*processed.audio);
    engine::SampleConversionLimits limits;
    // Audio made by this job is charged before its conversion: with 100 left, 60 of audio leaves
    // 40 for the output, and 120 leaves 0 instead of wrapping to a huge number. Audio of the
    // source, the view or the cached render is not charged.
    limits.outputBytes = shared ? budget : (cost > budget ? 0 : budget - cost);
    limits.filterWork = filterWork;
    limits.cancelled = cancelCheck;
    limits.threads = 2;
    prepared.emplace(processed.source.id(), processed.audio, rate, limits);
    playback = prepared->prepared();
  }

  if (stopAt("pads"))
    return;
  // The cue pads that play the view's source play the processed one.
  std::shared_ptr<workspace_state::State> next;
  const auto& kit = s.state->kit;
  // Without view audio the processed length stands in for the old one, so the edits are retargeted
  // between equal lengths.
  const auto viewFrames = s.view.audio != nullptr ? s.view.audio->frameCount() : processed.audio->frameCount();
  const auto newFrames = processed.audio->frameCount();
  for (std::size_t pad = 0; pad < static_cast<std::size_t>(Session::padCount); ++pad) {
    const auto& layers = kit.pad(pad).layers();
    // Only pads with exactly one layer that plays the view's source follow along. If the processed
    // source has the same ID, there is nothing to move.
    if (layers.size() != 1 || layers.front().sampleId() != s.view.source.id() ||
        processed.source.id() == s.view.source.id())
      continue;
    // The state is copied at the first matching pad. If no pad matches, `next` stays null and the
    // outcome carries no kit change.
    if (next == nullptr) {
      next = std::make_shared<workspace_state::State>(*s.state);
      if (next->kit.findSource(processed.source.id()) == next->kit.sources().end())
        next->kit.addSource(processed.source);
      next->renderer = engine::RendererIdentity::current();
    }
    const auto& layer = layers.front();
    // Calculated from the layer in the captured kit, which the changes to `next` do not touch.
    const auto edit = retargetCuePadEdit(layer.edit(), viewFrames, newFrames, s.tempo, s.pitch, s.engine);
    next->kit.replaceLayerSample(layer.id(), processed.source.id(), domain::SampleReplacementEditPolicy{1});
    // Set after the sample is replaced, so the retargeted edit is the one the layer ends up with.
    next->kit.setLayerEdit(layer.id(), edit);
    auto& slot = next->samples[pad];
    auto loaded = processed;
    // The pad keeps the name it showed before; only an empty slot takes the processed source's
    // name.
    if (slot)
      loaded.displayName = slot->displayName;
    slot = std::move(loaded);
  }

  ProcessedSamplerSource result{processed, playback};
  result.selection = s.selection;
  result.tempo = s.tempo;
  result.renderDirectory = directory;
  result.pitch = s.pitch;
  result.pitchContext = s.pitchContext;
  result.prepared = std::move(prepared);
  if (s.selection != 0)
    result.stems = s.stemFiles;
  result.tempoOptionsFlag = s.tempoOptionsFlag;
  result.engine = s.engine;
  result.outputEpoch = s.outputEpoch;
  // An existing preparation is reused whichever engine is chosen; a new one is made only when
  // Orlith is selected.
  result.orlith = result.pitchContext.findWholeSource(playback);
  if (result.orlith == nullptr && s.engine == domain::StretchEngine::Orlith) {
    try {
      result.orlith = result.pitchContext.prepareWholeSource(playback, s.cancel.get());
    } catch (const std::exception& failure) {
      if (cancelled())
        return;
      // This failure does not fail the job: the processed source is still delivered, with a notice
      // in place of the preview.
      result.orlithNotice = "Orlith preview is unavailable. Choose Signalsmith or use a shorter source. " +
                            juce::String::fromUTF8(failure.what());
    }
  }
  // Filled in only at the very end, so every early return above leaves an empty outcome, which
  // runJob() drops without posting.
  outcome.next = std::move(next);
  outcome.result = std::move(result);
}

} // namespace sorvane::prototype::workspace
