/*
 * Separates the source into four stems and prepares them for live playback. runStemJob() either
 * reuses the present set or hands a StemJob to the preparation pool, where separate() finds or
 * makes the stems, verifies new ones and builds the preview. The result goes to
 * applyStemJobResult() on the message thread, which installs the stems and then the playback. The
 * worker touches the session only through a weak reference resolved on that thread. A generation
 * number discards results of superseded requests, and the cancel and closing flags are read
 * between the steps.
 */
#include "workspace/session/SamplerOperationPart.h"
#include "workspace/session/Session.h"

#include "decoding/json/JsonFields.h"
#include "decoding/memory/AudioProcessingMemory.h"
#include "release/RelativeLongPath.h"
#include "sampler/SourceWavPublication.h"
#include "stems/cache/SamplerStemWorker.h"

#include <filesystem>
#include <stdexcept>

namespace sorvane::prototype::workspace {

namespace {

constexpr const char* chooseText = "Choose the parts to include, then Apply mix.";
constexpr const char* separatingText = "Separating vocals, drums, bass and instruments...";
constexpr const char* preparingText = "Preparing stem playback...";
constexpr const char* outsideText = "The stem engine returned an unexpected output location.";
constexpr std::uint64_t conversionFilterWork = 160'000'000'000ULL;

// Normalises the text without touching the disk: `a/b/../c` becomes `a/c`. Without this, a path
// containing `..` could look as if it were below a folder that it leaves.
std::filesystem::path pathOf(const juce::File& file) {
  return std::filesystem::path(file.getFullPathName().toStdString()).lexically_normal();
}

// Below `folder` at any depth, judged on the normalised text, and reached
// through no link on the way down.
bool liesInside(const juce::File& file, const juce::File& folder) {
  const auto path = pathOf(file), root = pathOf(folder);
  if (path == root || !update::unified::isInsideOrSame(path, root))
    return false;
  std::error_code error;
  // Walks up from the file to the folder. For `/r/stems/a/v.wav` below `/r/stems` it tests
  // `v.wav`, then `a`, and the folder itself after the loop. symlink_status looks at the link and
  // not its target. A missing file passes here, since existence is not what this tests.
  for (auto step = path; step != root && step.has_relative_path(); step = step.parent_path())
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(step, error)))
      return false;
  return !std::filesystem::is_symlink(std::filesystem::symlink_status(root, error));
}

// Index 0 gives "Verifying vocals (1/4)...". The array holds four names, so an index above 3 gets
// the general text.
juce::String verifyingText(std::uint64_t index) {
  static const char* const names[] = {"vocals", "drums", "bass", "instruments"};
  if (index > 3)
    return preparingText;
  return juce::String("Verifying ") + names[index] + " (" + juce::String(index + 1) + "/4)...";
}

// Since symlink_status does not follow links, a link in place of a stem counts as missing even if
// it leads to a regular file.
bool allFilesExist(const SamplerStemFiles& stems) {
  for (const auto& file : stems.files) {
    const auto path = pathOf(file);
    std::error_code error;
    if (file == juce::File() || !std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error)))
      return false;
  }
  return true;
}

} // namespace

bool SamplerOperationPart::isApplyMixOffered() const {
  return viewHooks.applyMixOffered && viewHooks.applyMixOffered();
}

void SamplerOperationPart::runStemJob(bool retry) {
  if (workspaceOperationRunning() || session.samplerSources().loadInFlight() || session.cueAssignment().waiting() ||
      session.cueAssignment().inFlight() || session.document().isConfirmationOpen() ||
      !session.samplerSources().source())
    return;
  if (startAllowed && !startAllowed())
    return;
  const auto start = readiness::captureStamp();
  auto& stemState = session.samplerStems();
  const auto preset = stemState.preset();
  const int outputRate = shared.engineOutputRate();
  const auto& published = stemState.published();

  // A first request is content with published files that exist on disk. A retry is not: it skips
  // the job only when the set is ready to play at the current output rate. Either way the stems
  // must come from the chosen preset.
  if (stemState.available() && stemState.presetMatches() &&
      (isStemSetReady(stemState.live(), published, outputRate) || (!retry && allFilesExist(published)))) {
    if (viewHooks.progress)
      viewHooks.progress(false, chooseText, true, stemState.supported(), -1.0);
    // The readiness record only reports on the run. It can be null, and the outcome is the same
    // without it.
    if (const auto record = makeStemReadiness(start, stemState.requestGeneration(), shared.isHosted(), retry)) {
      record->memoryReuse = true;
      record->noteProvenanceOf(published.files[0]);
      record->record("reused", session.samplerSources().source(), preset, isApplyMixOffered(), {});
    }
    return;
  }

  if (viewHooks.reapplyPitch)
    viewHooks.reapplyPitch();
  operationBusy = true;
  workspaceHeld = true;
  // The flag is shared with the job and belongs to this run alone, so a new run does not clear the
  // cancellation of an earlier one.
  jobCancel = std::make_shared<std::atomic<bool>>(false);
  stemState.cancelLookup();
  const auto generation = stemState.supersedeRequests();
  auto record = makeStemReadiness(start, generation, shared.isHosted(), retry);
  // Holds the audio weakly and runs again only for the same source. Passing true makes the retry
  // go past files that merely exist.
  retryAction = [this, audio = std::weak_ptr<const engine::DecodedAudio>(session.samplerSources().source()->audio)] {
    const auto current = audio.lock();
    if (session.samplerSources().source() && current != nullptr && session.samplerSources().source()->audio == current)
      runStemJob(true);
  };

  StemJob job;
  job.closing = shared.shutdownFlag();
  job.cancel = jobCancel;
  job.generation = generation;
  job.source = session.samplerSources().source();
  job.renderRoot = stemState.renderRoot();
  job.preset = preset;
  job.playback = session.samplerSources().playback();
  job.outputRate = outputRate;
  job.budget = session.samplerPreviewMemory().remaining();
  // Loaded samples travel with the job only if they are complete, published and made with the
  // chosen preset. separate() recognises this case by a non-null first pcm entry.
  if (stemState.available() && stemState.madeWith() == preset && stemState.liveIsPublished() &&
      stemState.live().complete())
    job.stems = stemState.live();
  job.readiness = std::move(record);
  job.startHook = stemStartHook;

  if (viewHooks.progress)
    viewHooks.progress(true, separatingText, stemState.available(), stemState.supported(), -1.0);
  shared.refreshPadButtons(true);
  juce::WeakReference<Session> self(&session);
  threads.preparation().addJob([self, job = std::move(job)]() mutable { separate(self, std::move(job)); });
}

void SamplerOperationPart::showStemJobProgress(std::uint64_t generation, const juce::String& text, double fraction) {
  // Progress is posted asynchronously and can arrive after the request was replaced or the
  // operation ended; such late posts are dropped.
  if (!session.samplerStems().isCurrentRequest(generation) || !operationBusy || !viewHooks.progress)
    return;
  viewHooks.progress(true, text, session.samplerStems().available(), session.samplerStems().supported(), fraction);
}

void SamplerOperationPart::queueStemRetention(const juce::File& renderRoot) {
  if (shared.shutdownFlag()->load())
    return;
  // The job captures the folder and the closing flag by value, so it does not need this object.
  threads.stems().addJob([renderRoot, closing = shared.shutdownFlag()] {
    if (closing->load())
      return;
    try {
      SamplerStemCache::collect(renderRoot, kStemFolderLimits);
    } catch (const std::exception&) {
      // Retention tries again after the next job.
    }
  });
}

// Runs on a pool thread without a `this`. A stopped job returns without posting a result, while a
// failed one posts its error text.
void SamplerOperationPart::separate(juce::WeakReference<Session> session, StemJob job) {
  auto* readiness = job.readiness.get();
  const auto stopped = [&job] { return job.cancel->load() || job.closing->load(); };
  if (job.startHook)
    job.startHook(stopped);
  if (readiness != nullptr)
    StemReadiness::stamp(readiness->workerDequeued);
  if (stopped()) {
    if (readiness != nullptr)
      readiness->record("cancelled", job.source, job.preset, false, {});
    return;
  }
  const auto generation = job.generation;
  const auto cancel = job.cancel;
  // Cancellation is tested here on the worker, and showStemJobProgress() tests the generation
  // again on the message thread, because the request may be replaced in between.
  const auto post = [session, generation, cancel](const juce::String& text, double fraction) {
    if (cancel->load())
      return;
    juce::MessageManager::callAsync([session, generation, text, fraction] {
      if (auto* s = session.get())
        s->samplerOperations().showStemJobProgress(generation, text, fraction);
    });
  };

  StemJobResult result;
  result.generation = job.generation;
  result.preset = job.preset;
  result.source = job.source;
  result.playback = job.playback;
  result.closing = job.closing;
  result.renderRoot = job.renderRoot;
  result.readiness = job.readiness;
  // A reference into the result, so stems finished before an exception still reach
  // applyStemJobResult(). A failure while building the preview therefore does not lose a completed
  // separation.
  auto& working = result.stems;
  SamplerStemWorker::Request request;
  request.command = SamplerStemWorker::Command::separate;
  request.preset = job.preset;
  try {
    const auto& source = *job.source;
    // Stems come from memory, from the cache or from a new separation, in that order. The cache
    // search fills the samples and the receipt itself; reuse from memory leaves the receipt empty,
    // so nothing is committed for it later.
    const bool memoryReuse = job.stems.pcm[0] != nullptr;
    bool found = false;
    if (memoryReuse) {
      working = job.stems;
      found = true;
    } else if (auto stems = SamplerStemCache::findCurrent(source, job.renderRoot, *job.cancel, &working.pcm, job.preset,
                                                          &result.receipt)) {
      working.files = std::move(*stems);
      found = true;
    }
    if (readiness != nullptr)
      readiness->noteReuse(memoryReuse, found, working.files);
    // Posted to the message thread because the session may be used only there. It happens whether
    // or not stems were found.
    juce::MessageManager::callAsync([session, root = job.renderRoot] {
      if (auto* s = session.get())
        s->samplerOperations().queueStemRetention(root);
    });

    if (!found) {
      // Checked before the folder and the copy of the source are made, so a refusal leaves neither
      // behind.
      engine::AudioProcessingMemory::check(stemProcessingReservation(SamplerStemWorker::Command::separate),
                                           "Stem separation");
      result.renderDirectory = std::make_shared<workspace_state::SamplerViewRenderDirectory>(job.renderRoot, true);
      working.files.lease = result.renderDirectory->lease();
      request.input = result.renderDirectory->folder().getChildFile("source.wav");
      publishTransformedSource(source.audio, source.displayName, request.input, stopped, std::nullopt);
      request.output = result.renderDirectory->folder().getChildFile("stems");
      if (readiness != nullptr)
        StemReadiness::stamp(readiness->workerCallStarted);
      const auto outcome = SamplerStemWorker::run(request, *job.cancel, [&](const SamplerStemWorker::Progress& p) {
        const bool ready = p.message == "Stems ready";
        // The engine's share is the first 0.9 of the bar: its 0.5 shows as 0.45. Verification goes
        // from 0.9 to 0.96 in steps of 0.02, and preparing playback shows 0.99. A negative
        // fraction is passed on as -1.0.
        post(ready ? juce::String("Finalizing separated stems...") : p.message,
             p.fraction < 0.0 ? -1.0 : 0.9 * p.fraction);
      });
      if (readiness != nullptr)
        readiness->noteWorkerResult(outcome, request.output);
      if (!outcome.succeeded())
        throw std::runtime_error(
            (outcome.error.isNotEmpty() ? outcome.error : juce::String("The stem engine stopped.")).toStdString());
      // The order fixes the index of each stem in the file set. The engine's key for the fourth is
      // "other", while verifyingText() shows it as instruments.
      static const char* const names[] = {"vocals", "drums", "bass", "other"};
      const auto& listed = outcome.event["stems"];
      for (std::size_t i = 0; i < 4; ++i) {
        // The engine's paths are not taken on its word: each must be absolute and lie below the
        // output folder requested, or the whole job fails.
        const auto text = json::text(listed[names[i]]);
        const juce::File file = text.isNotEmpty() && juce::File::isAbsolutePath(text) ? juce::File(text) : juce::File();
        if (file == juce::File() || !liesInside(file, request.output))
          throw std::runtime_error(outsideText);
        working.files.files[i] = file;
      }
      const auto processing = json::text(outcome.event["processing"]);
      result.receipt = SamplerStemCache::verify(
          source, working.files, job.renderRoot, *job.cancel, &working.pcm,
          [&](std::uint64_t index) { post(verifyingText(index), 0.9 + 0.02 * static_cast<double>(index)); }, job.preset,
          processing, false);
    }
    if (readiness != nullptr)
      StemReadiness::stamp(readiness->outputsVerified);
    if (!stopped()) {
      // The session's playback is reused when its rate fits. One at 44100 Hz for an output at
      // 48000 Hz is converted again, within the memory budget read when the job was made.
      if (result.playback == nullptr || result.playback->sampleRate() != static_cast<std::uint32_t>(job.outputRate)) {
        engine::SampleConversionLimits limits;
        limits.outputBytes = job.budget;
        limits.filterWork = conversionFilterWork;
        limits.cancelled = stopped;
        limits.threads = 2;
        const engine::PreparedSample prepared(source.source.id(), source.audio,
                                              static_cast<std::uint32_t>(job.outputRate), limits);
        result.playback = prepared.prepared();
      }
      post(preparingText, 0.99);
      prepareStemPreview(working, job.outputRate, 16, result.playback, stopped);
      if (readiness != nullptr)
        StemReadiness::stamp(readiness->playbackReady);
    }
  } catch (const std::exception& error) {
    result.error = error.what();
    // applyStemJobResult() recognises a failure by its text, so an empty message would pass for
    // success.
    if (result.error.isEmpty())
      result.error = "Unknown error.";
  }
  // The copy of the source goes on every path; the stems stay.
  if (request.input != juce::File())
    request.input.deleteFile();
  // Tested after the catch, so an exception raised because of a cancellation is not reported as an
  // error.
  if (stopped()) {
    if (readiness != nullptr)
      readiness->record("cancelled", job.source, job.preset, false, {});
    return;
  }
  juce::MessageManager::callAsync([session, result = std::move(result)]() mutable {
    if (auto* s = session.get()) {
      s->samplerOperations().applyStemJobResult(std::move(result));
      return;
    }
    if (result.readiness != nullptr)
      result.readiness->record("superseded", result.source, result.preset, false, {});
  });
}

void SamplerOperationPart::applyStemJobResult(StemJobResult result) {
  auto* readiness = result.readiness.get();
  // Must come first: a superseded result may not replace the stems or end the operation of a newer
  // request.
  if (!session.samplerStems().isCurrentRequest(result.generation)) {
    if (readiness != nullptr)
      readiness->record("superseded", result.source, result.preset, false, {});
    return;
  }
  // The preview is taken out so the stems can be installed before the memory check. It goes live
  // only once admit() has accepted the playback.
  auto preview = std::move(result.stems.preview);
  result.stems.preview.reset();
  // Also runs when an error is set, so complete stems stay usable although their playback could
  // not be prepared.
  if (result.stems.complete()) {
    installStems(result.stems, result.preset);
    if (result.renderDirectory != nullptr)
      result.renderDirectory->keep();
  }
  if (result.receipt) {
    // The captured directory pointer keeps the folder object alive until the receipt is written.
    // keep() comes before collect(), so this folder is marked before old ones are cleared.
    threads.stems().addJob([receipt = std::move(*result.receipt), directory = result.renderDirectory,
                            closing = result.closing, root = result.renderRoot] {
      if (closing->load())
        return;
      try {
        if (!receipt.commit(*closing))
          return;
        if (directory != nullptr)
          directory->keep();
        if (!closing->load())
          SamplerStemCache::collect(root, kStemFolderLimits);
      } catch (const std::exception&) {
        // The stems stay offered; the receipt is written by a later request.
      }
    });
  }
  if (result.error.isNotEmpty()) {
    end("Could not prepare stems: " + result.error, true);
    if (readiness != nullptr)
      readiness->record("error", result.source, result.preset, isApplyMixOffered(), result.error);
    return;
  }
  if (result.source && session.samplerPreviewMemory().admit(*result.source, result.playback, nullptr)) {
    session.samplerSources().setPlayback(result.playback);
    session.samplerStems().setLivePreview(std::move(preview));
    end(chooseText, false);
    if (readiness != nullptr)
      readiness->record("published", result.source, result.preset, isApplyMixOffered(), {});
    return;
  }
  // Only the playback and the preview are refused; the stems installed above stay.
  end("The stem preview exceeds the live audio memory budget.", true);
  if (readiness != nullptr)
    readiness->record("error", result.source, result.preset, false, "Live audio memory budget exceeded");
}

} // namespace sorvane::prototype::workspace
