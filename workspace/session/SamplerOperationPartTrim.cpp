/*
 * Cuts the sampler's source down to a selected range and replaces it, together with its stems, its
 * stem mix and the cue pads that play it. trim() refuses unsuitable moments, then copies all the
 * work needs into a TrimRequest and posts a job to the preparation pool. The job writes the
 * trimmed audio, rebuilds and checks the selected mix, prepares playback and edits a copy of the
 * project state. Its SourceTrimOutcome goes back by callAsync to completeTrim(), which adopts it
 * only if the stem request, the project state and the audio output are still those the job started
 * from.
 */
#include "workspace/session/SamplerOperationPart.h"
#include "workspace/session/Session.h"

#include "decoding/SampleLoaders.h"
#include "sampler/FrameConversions.h"
#include "sampler/SamplerStemMix.h"
#include "sampler/SourceTempo.h"
#include "sampler/SourceWavPublication.h"
#include "sampler/StemMixLabel.h"
#include "stems/cache/StemProcessingText.h"

#include <array>
#include <exception>
#include <future>
#include <stdexcept>

namespace sorvane::prototype::workspace {

namespace {

// Shown from two places: the job's early size check, and completeTrim() when the finished buffers
// are not admitted to preview memory.
constexpr const char* budgetText =
    "The trimmed source exceeds the live sound budget. Clear undo history or use a shorter selection.";

// Everything the trim job reads; it never touches the session.
struct TrimRequest {
  // The two samples come in through the constructor; trim() fills every other field before the
  // request moves into the job.
  TrimRequest(LoadedSample shown, LoadedSample unprocessed) : view(std::move(shown)), source(std::move(unprocessed)) {}

  // Weak, because the session may be gone before the job ends. The job only carries it along, and
  // it is looked up again on the message thread.
  juce::WeakReference<Session> session;
  Session::CancelFlag cancel;
  Session::CancelFlag closing;
  std::uint64_t generation = 0;
  Session::SharedState state;
  // `view` is the audio the user selected on, perhaps a stem mix, and `source` is the audio before
  // stem selection. They can differ in sample rate and so in length.
  LoadedSample view;
  LoadedSample source;
  // A half-open range in frames of `view`. It must be converted before it indexes the source or
  // the stems.
  std::uint64_t start = 0, end = 0;
  int outputRate = 0;
  std::uint64_t outputEpoch = 0;
  juce::File renderRoot;
  std::uint64_t freeBytes = 0;
  int pitch = 0;
  domain::StretchEngine engine = domain::StretchEngine::Orlith;
  std::optional<double> tempo;
  SamplerTempoOptions tempoOptions;
  bool tempoOptionsFlag = false;
  int selection = 0;
  // The published stems are trimmed along with the source, while the mix stems are those the heard
  // selection was made from. Both may name the same files.
  SamplerStemFiles publishedStems, mixStems;
  SamplerStemPreviews stems;
  bool stemsAvailable = false;
  stems::DemucsPreset preset = stems::DemucsPreset::normal;
  SamplerOperationPart::TrimOrlithAnalysis orlithAnalysis;

  bool cancelled() const { return cancel->load() || closing->load(); }
};

struct TrimmedStems {
  SamplerStemFiles files;
  SamplerStemPreviews pcm;
};

// Cuts four stems to the selection in a render directory of their own. A null entry in `decoded`
// is loaded from its file instead, so an empty set means everything is read from disk. Throws on
// cancellation, on a missing or mismatched stem, or when a write fails.
TrimmedStems trimVerifiedStems(const TrimRequest& request, const SamplerStemFiles& files,
                               const SamplerStemPreviews& decoded) {
  workspace_state::SamplerViewRenderDirectory directory(request.renderRoot, true);
  const auto folder = directory.folder().getChildFile("stems");
  if (!folder.createDirectory())
    throw std::runtime_error("Could not create the trimmed stem folder.");
  const auto cancelled = [&request] { return request.cancelled(); };
  SamplerStemPreviews pcm;
  for (std::size_t i = 0; i < 4; ++i) {
    if (request.cancelled())
      throw std::runtime_error("Source trim cancelled.");
    pcm[i] = decoded[i];
    if (pcm[i] == nullptr)
      pcm[i] = loadSampleFileToDisk(files.files[i], cancelled, SampleLoadPurpose::Preview).pcm;
    // The first stem sets the channel count and length that the others must match, so one
    // selection cuts all four at the same frames.
    if (pcm[i] == nullptr || pcm[i]->sampleRate() != 44100 || pcm[i]->channels() != pcm[0]->channels() ||
        pcm[i]->frames() != pcm[0]->frames())
      throw std::runtime_error("The verified stems have missing or mismatched audio. Render them again.");
  }
  // Writing and syncing each stem is what a trim waits for: the four are
  // written side by side.
  std::array<std::future<StreamedSample>, 4> published;
  for (std::size_t i = 0; i < 4; ++i) {
    const auto [a, b] =
        convertSourceSelection(request.start, request.end, request.view.audio->sampleRate(), 44100, pcm[i]->frames());
    // The range is copied into each task because `a` and `b` end with the loop pass. The other
    // captures are references to locals declared before `published`, and futures from std::async
    // wait for their task when destroyed, so the tasks cannot outlive what they use.
    published[i] = std::async(std::launch::async, [&, i, a = a, b = b] {
      return publishStemRange(*pcm[i], a, b, folder.getChildFile(kStemFileNames[i]), cancelled);
    });
  }
  TrimmedStems trimmed;
  std::exception_ptr failure;
  // All four results are collected even after one fails. The failure kept is the first in stem
  // order, not the first in time.
  for (std::size_t i = 0; i < 4; ++i) {
    try {
      auto stem = published[i].get();
      trimmed.files.files[i] = stem.file;
      trimmed.pcm[i] = stem.pcm;
    } catch (...) {
      if (failure == nullptr)
        failure = std::current_exception();
    }
  }
  if (failure != nullptr)
    std::rethrow_exception(failure);
  // The directory object ends with this function, so its lease travels with the files.
  trimmed.files.lease = directory.lease();
  return trimmed;
}

} // namespace

// Runs the checks, silences the sampler and starts the job. Up to the output check nothing is
// changed, so a refused trim leaves queue and playback as they were.
void SamplerOperationPart::trim(std::uint64_t start, std::uint64_t end) {
  if (operationBusy || workspaceOperationRunning() || session.samplerSources().loadInFlight() ||
      session.cueAssignment().waiting() || session.cueAssignment().inFlight() ||
      session.document().isConfirmationOpen())
    return;
  const auto view = session.samplerParameters().viewSource();
  if (!view || view->audio == nullptr || !session.samplerSources().source() ||
      session.samplerSources().source()->audio == nullptr)
    return;
  // An unset hook counts as permission.
  if (startAllowed && !startAllowed())
    return;
  const auto frames = view->audio->frameCount();
  // Only a part of the source is a trim.
  if (start >= end || end > frames || (start == 0 && end == frames))
    return;
  const auto cues = cueStarts ? cueStarts() : std::vector<std::uint64_t>{};
  // The end is exclusive: with a selection of 1000 to 5000, a cue at 1000 is kept but one at 5000
  // stops the trim.
  for (const auto cue : cues)
    if (cue < start || cue >= end) {
      session.samplerStatus().show("The selection must include every cue start point in all banks.", true);
      return;
    }
  if (!shared.engineOutputReady() || shared.engineOutputRate() == 0) {
    session.samplerStatus().show("Choose an available audio output before trimming the source.", true);
    return;
  }

  // Queued work and playback are stopped before the snapshot is taken.
  session.samplerParameters().clearQueue();
  if (viewHooks.clearPreparedPlayback)
    viewHooks.clearPreparedPlayback();
  if (stopPlayback)
    stopPlayback();
  retryAction = nullptr;

  workspaceHeld = operationBusy = true;
  // Each trim gets a new flag, so cancelling an earlier job cannot stop this one.
  jobCancel = std::make_shared<std::atomic<bool>>(false);
  session.samplerStems().cancelLookup();
  // Makes older stem requests stale and yields the number completeTrim() checks. A later supersede
  // makes this trim stale in the same way.
  const auto generation = session.samplerStems().supersedeRequests();

  TrimRequest request(*view, *session.samplerSources().source());
  request.session = &session;
  request.cancel = jobCancel;
  request.closing = shared.shutdownFlag();
  request.generation = generation;
  request.state = shared.state();
  request.start = start;
  request.end = end;
  request.outputRate = shared.engineOutputRate();
  request.outputEpoch = shared.engineOutputGeneration();
  request.renderRoot = session.samplerStems().renderRoot();
  // The budget as it stands now. The job counts down its own copy, and completeTrim() asks the
  // preview memory again.
  request.freeBytes = session.samplerPreviewMemory().remaining();
  request.pitch = viewHooks.pitch ? viewHooks.pitch() : 0;
  request.engine = viewHooks.engine ? viewHooks.engine() : domain::StretchEngine::Orlith;
  request.tempo = sourceTempoOf(*session.samplerSources().source());
  request.tempoOptions = session.samplerSources().tempo();
  request.tempoOptionsFlag =
      session.samplerParameters().hooks().tempoOptionsFlag && session.samplerParameters().hooks().tempoOptionsFlag();
  request.selection = session.samplerStems().selection();
  request.publishedStems = session.samplerStems().published();
  request.mixStems = session.samplerStems().mix();
  // Decoded stems are reused only when the live set is the published one. Otherwise the entries
  // stay null and trimVerifiedStems() loads the files.
  if (session.samplerStems().liveIsPublished())
    request.stems = session.samplerStems().live().pcm;
  request.stemsAvailable = session.samplerStems().available();
  request.preset = session.samplerStems().offeredPreset();
  request.orlithAnalysis = trimAnalysis;

  if (viewHooks.progress)
    viewHooks.progress(true, "Trimming source waveform...", session.samplerStems().available(),
                       session.samplerStems().supported(), -1.0);
  shared.refreshPadButtons(true);
  threads.preparation().addJob([request = std::move(request)]() mutable {
    SourceTrimOutcome outcome;
    outcome.generation = request.generation;
    outcome.captured = request.state;
    outcome.outputEpoch = request.outputEpoch;
    try {
      const auto cancelled = [&request] { return request.cancelled(); };
      const auto& source = request.source;
      const auto [s, e] = convertSourceSelection(request.start, request.end, request.view.audio->sampleRate(),
                                                 source.audio->sampleRate(), source.audio->frameCount());
      // Counted at 4 bytes a sample: 100,000 stereo frames need 800,000 bytes. The check comes
      // before any folder or file is made.
      const std::uint64_t bytes = (e - s) * source.audio->channelCount() * 4;
      if (request.freeBytes < bytes)
        throw std::length_error(budgetText);
      // Shared, because the result keeps the directory beyond the job.
      auto directory = std::make_shared<workspace_state::SamplerViewRenderDirectory>(request.renderRoot, false);
      // The stems are written while the source is.
      std::future<TrimmedStems> trimmingStems;
      // The task refers to `request`, which the job's lambda owns. If writing the source throws,
      // the future's destructor waits for the stems before the error leaves this block.
      if (request.stemsAvailable)
        trimmingStems = std::async(std::launch::async, [&request] {
          return trimVerifiedStems(request, request.publishedStems, request.stems);
        });
      const auto trimmedSource =
          publishSourceRange(source, s, e, directory->folder().getChildFile("original.wav"), cancelled, request.tempo);

      TrimmedStems stems;
      juce::String processing;
      if (request.stemsAvailable) {
        // A failure in the stem task is rethrown here and ends the whole trim.
        stems = trimmingStems.get();
        try {
          processing = findStemProcessing(source, request.publishedStems, request.renderRoot, request.preset);
        } catch (const std::exception&) {
          // The receipts only label the stems; the trim goes on without.
          processing.clear();
        }
      }

      auto view = trimmedSource;
      // Cannot wrap below zero, as the size check above has already passed.
      std::uint64_t freeBytes = request.freeBytes - bytes;
      SamplerStemFiles mixedFrom;
      // With selection 0 the view is simply the trimmed source. Any other selection has to be
      // mixed anew from trimmed stems.
      if (request.selection != 0) {
        // Stems already trimmed above are reused when the mix came from the same files. Otherwise
        // the mix's own files are trimmed into a second directory, read from disk because no
        // decoded audio is passed.
        const auto mixed = sameStemFiles(request.mixStems, request.publishedStems)
                               ? stems
                               : trimVerifiedStems(request, request.mixStems, {});
        const int mask = stemMaskOfSelection(request.selection);
        const auto label = stemMixLabel(source, mask);
        const auto file = directory->folder().getChildFile(juce::File::createLegalFileName(label) + ".wav");
        view = mixSamplerStems(mixed.pcm, mask, file, *request.cancel, freeBytes, request.tempo, {});
        // The mix must be what was heard, sample for sample.
        const auto& heard = *request.view.audio;
        const auto& made = *view.audio;
        const auto channels = heard.channelCount();
        // Samples are interleaved: a stereo selection of 1000 to 5000 compares 8000 samples,
        // starting at sample 2000 of the heard audio.
        const std::uint64_t count = (request.end - request.start) * channels;
        if (made.sampleRate() != heard.sampleRate() || made.channelCount() != channels ||
            made.samples().size() != count)
          throw std::runtime_error(
              "The selected stem audio changed on disk. Apply a verified mix before trimming again.");
        const auto heardSamples = heard.samples().subspan(request.start * channels, count);
        const auto madeSamples = made.samples();
        // Works in blocks so that a cancel is noticed during a long comparison. The match is
        // exact, with no tolerance.
        for (std::uint64_t block = 0; block < count; block += 16384) {
          if (request.cancelled())
            return;
          const auto last = std::min<std::uint64_t>(count, block + 16384);
          for (auto i = block; i < last; ++i)
            if (!(madeSamples[i] == heardSamples[i]))
              throw std::runtime_error(
                  "The selected stem audio changed on disk. Apply a verified mix before trimming again.");
        }
        view.displayName = label;
        // The mix is a further buffer beside the trimmed source, so it is charged too. The minimum
        // keeps the unsigned budget from wrapping.
        freeBytes -= std::min<std::uint64_t>(freeBytes, count * 4);
        mixedFrom = mixed.files;
      }

      engine::SampleConversionLimits limits;
      limits.outputBytes = freeBytes;
      limits.cancelled = cancelled;
      limits.threads = 2;
      engine::PreparedSample prepared(view.source.id(), view.audio, static_cast<std::uint32_t>(request.outputRate),
                                      limits);
      if (request.cancelled())
        return;

      // The cue pads move to the trimmed source with their edits.
      const auto& kit = request.state->kit;
      const auto heardFrames = request.view.audio->frameCount();
      const auto newFrames = view.audio->frameCount();
      // Stays null when no pad plays the view's source, so the state is copied only if something
      // in it changes.
      std::shared_ptr<workspace_state::State> next;
      for (std::size_t pad = 0; pad < static_cast<std::size_t>(Session::padCount); ++pad) {
        // Only pads with exactly one layer, and that layer on the view's source, are moved. Other
        // pads keep their samples.
        const auto& layers = kit.pad(pad).layers();
        if (layers.size() != 1 || layers.front().sampleId() != request.view.source.id())
          continue;
        // The edit is first cut in the frames the user saw. If the new audio has another rate, it
        // is then scaled: a selection of 48,000 view frames may have become 44,100 source frames.
        auto edit = trimSampleEdit(layers.front().edit(), heardFrames, request.start, request.end);
        if (newFrames != request.end - request.start)
          edit = rescaleSampleEdit(edit, request.end - request.start, newFrames);
        if (next == nullptr) {
          // The captured state stays untouched, since completeTrim() compares against it. The copy
          // is made at the first matching pad and shared by the rest, so the source is added once.
          next = std::make_shared<workspace_state::State>(*request.state);
          if (next->kit.findSource(view.source.id()) == next->kit.sources().end())
            next->kit.addSource(view.source);
        }
        next->kit.replaceLayerSample(layers.front().id(), view.source.id(), domain::SampleReplacementEditPolicy{1});
        // Set after the sample is replaced, so the trimmed edit is the one that stays.
        next->kit.setLayerEdit(layers.front().id(), edit);
        auto& slot = next->samples[pad];
        auto loaded = view;
        // A pad that already holds a sample keeps its shown name; an empty slot takes the view's.
        if (slot)
          loaded.displayName = slot->displayName;
        slot = loaded;
      }

      ProcessedSamplerSource result{view, prepared.prepared()};
      // A failed analysis does not fail the trim: the source is still adopted, with a notice in
      // place of the Orlith data.
      if (request.engine == domain::StretchEngine::Orlith) {
        try {
          result.orlith = request.orlithAnalysis(result.pitchContext, result.playback, request.cancel.get());
        } catch (const std::exception& failure) {
          result.orlithNotice = "Orlith preview is unavailable. Choose Signalsmith or use a shorter source. " +
                                juce::String::fromUTF8(failure.what());
        }
      }
      result.selection = request.selection;
      result.tempo = request.tempoOptions;
      result.renderDirectory = directory;
      result.pitch = request.pitch;
      result.prepared = std::move(prepared);
      SamplerStemSet retained;
      retained.files = stems.files;
      retained.pcm = stems.pcm;
      // Keeps the trimmed source and its stems beside the view, which may be only a mix of some of
      // them.
      result.previous =
          ProcessedSamplerSource::RetainedSource{trimmedSource, retained, request.stemsAvailable, processing};
      result.stems = mixedFrom;
      result.tempoOptionsFlag = request.tempoOptionsFlag;
      result.engine = request.engine;
      // Filled in last, so a failure on the way leaves no half-made result beside the error text.
      outcome.next = std::move(next);
      outcome.result = std::move(result);
    } catch (const std::exception& failure) {
      outcome.error = juce::String::fromUTF8(failure.what());
    }
    // A cancelled job posts nothing, neither a result nor an error.
    if (request.cancelled())
      return;
    juce::MessageManager::callAsync([session = request.session, outcome = std::move(outcome)]() mutable {
      if (auto* alive = session.get())
        alive->samplerOperations().completeTrim(std::move(outcome));
    });
  });
}

// Back on the message thread. Outdated outcomes are dropped silently, because a newer request now
// owns the sampler's status; other failures end the operation with a message.
void SamplerOperationPart::completeTrim(SourceTrimOutcome outcome) {
  if (!session.samplerStems().isCurrentRequest(outcome.generation))
    return;
  if (outcome.error.isNotEmpty()) {
    end("Could not trim source: " + outcome.error, true);
    return;
  }
  // The captured state is compared with the current one, so a change to the project during the job
  // turns the trim away instead of being overwritten by `next`.
  if (outcome.captured != shared.state() || outcome.outputEpoch != shared.engineOutputGeneration()) {
    end("The project or output changed. Select the waveform range again.", true);
    return;
  }
  // Memory is asked for the retained source first, then for the view with its playback and pitch
  // data. The test for a missing result must stay in front, as the rest dereferences it.
  if (!outcome.result || !session.samplerPreviewMemory().admit(outcome.result->previous->source, nullptr, nullptr) ||
      !session.samplerPreviewMemory().admit(outcome.result->source, outcome.result->playback,
                                            &outcome.result->pitchContext)) {
    end(budgetText, true);
    return;
  }
  adoptProcessedSource(std::move(*outcome.result), std::move(outcome.next), "trim sampler waveform",
                       "Could not activate the trimmed source. Please try again.");
}

} // namespace sorvane::prototype::workspace
