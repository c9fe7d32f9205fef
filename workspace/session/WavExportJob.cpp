/*
 * Runs the two pool steps of one WAV export and reports on them. Preparation checks the targets
 * and the memory budget, then leaves a prepared export in the job; writing finalizes that object
 * and drops it. Both steps turn a thrown std::exception into text in what they return. The
 * execution must be attached before either step runs, because both hand it on to the prepared
 * export.
 */
#include "workspace/session/WavExportJob.h"

#include "workspace/WavExportChecks.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace sorvane::prototype::workspace {

IntegerWavExportProgress WavExportJob::progress() {
  const std::lock_guard<std::mutex> lock(progressLock);
  return latestProgress;
}

std::vector<WavExportScopeChoice> WavExportJob::scopeChoices() const {
  const auto choice = [](const juce::String& label, const std::vector<IntegerWavExportSound>& sounds) {
    WavExportScopeChoice made{label, {}};
    for (const auto& sound : sounds)
      made.sourceRates.push_back(static_cast<double>(sound.audio->sampleRate()));
    return made;
  };
  std::vector<WavExportScopeChoice> choices;
  for (const auto& scope : scopes)
    choices.push_back(choice(scope.label, scope.sounds));
  if (scopes.empty())
    choices.push_back(choice({}, request.sounds));
  return choices;
}

void attachWavExportExecution(const std::shared_ptr<WavExportJob>& job) {
  job->cancelFlag = std::make_shared<std::atomic<bool>>(false);
  // A raw pointer into the flag that cancelFlag owns, so cancelFlag must not be replaced while the
  // execution is in use.
  job->execution.cancelled = job->cancelFlag.get();
  // The job stores this callback, so a strong pointer in it would make the job own itself and
  // never be freed.
  std::weak_ptr<WavExportJob> weak = job;
  job->execution.progress = [weak](const IntegerWavExportProgress& report) {
    if (const auto held = weak.lock()) {
      const std::lock_guard<std::mutex> lock(held->progressLock);
      held->latestProgress = report;
    }
  };
}

juce::String prepareWavExportJob(WavExportJob& job) {
  try {
    checkWavExportTargets(job.request, job.kitFiles);
    // What the kit and its history keep decoded counts against the same
    // budget as the export's own buffers.
    std::vector<std::shared_ptr<const engine::DecodedAudio>> buffers;
    // Skips expired references and buffers already listed, so a sound that is both live in the kit
    // and part of the request counts once.
    const auto add = [&buffers](std::shared_ptr<const engine::DecodedAudio> audio) {
      if (audio && std::find(buffers.begin(), buffers.end(), audio) == buffers.end())
        buffers.push_back(std::move(audio));
    };
    for (const auto& weak : job.liveAudio)
      add(weak.lock());
    for (const auto& sound : job.request.sounds)
      add(sound.audio);
    std::uint64_t remaining = job.liveAudioBudget;
    for (const auto& buffer : buffers) {
      // Four bytes per sample: 48000 stereo frames take 384000 bytes. Comparing before subtracting
      // keeps the unsigned remainder from wrapping round.
      const auto bytes = static_cast<std::uint64_t>(buffer->frameCount()) * buffer->channelCount() * 4;
      if (bytes > remaining)
        throw std::length_error("The kit and undo history exceed the live audio memory budget.");
      remaining -= bytes;
    }
    job.liveBuffers = std::move(buffers);
    const IntegerWavExportLimits limits{remaining, wavExportFloatStagingCap, wavExportOutputCap,
                                        wavExportStagingDiskCap, wavExportResamplingWorkCap};
    job.prepared = PreparedIntegerWavExport::prepare(job.request, job.options, limits, job.execution);
    job.maximumGain = job.prepared->analysis().commonGain;
    job.excessDecibels = job.prepared->analysis().attenuationDecibels;
    // A cancel noticed here still returns an empty text, so success has to be read together with
    // job.cancelled() or job.prepared.
    if (job.cancelled())
      job.prepared.reset();
    return {};
  } catch (const std::exception& e) {
    job.prepared.reset();
    return juce::String::fromUTF8(e.what());
  }
}

WavExportWriteOutcome writeWavExportJob(WavExportJob& job, double gain, WavClippingPolicy policy,
                                        const std::function<juce::String(const WavExportOptions&)>& remember) {
  WavExportWriteOutcome outcome;
  try {
    if (!job.prepared)
      throw std::runtime_error("WAV export cancelled.");
    const auto result = job.prepared->finalize(gain, job.execution, policy);
    outcome.succeeded = true;
    // The export has already succeeded here, so a failure to remember the options becomes a
    // warning and leaves the outcome a success.
    try {
      if (remember)
        outcome.choicesWarning = remember(result.options);
    } catch (const std::exception& e) {
      outcome.choicesWarning = juce::String::fromUTF8(e.what());
    }
  } catch (const std::exception& e) {
    outcome.error = juce::String::fromUTF8(e.what());
  }
  // Dropped on failure too, so a job can be written only once per preparation.
  job.prepared.reset();
  return outcome;
}

} // namespace sorvane::prototype::workspace
