/*
 * Prices a kit's sounds, submits one loudness plan to the pool and hands back one answer. A
 * request cancels the previous one, checks its inputs on the calling thread and asks first for two
 * workers' memory, then if need be for one worker's. The job plans from a shared copy of the
 * inputs and posts to the mailbox; failed checks and pool refusals are posted there directly, so
 * takeResult is where outcomes arrive. The mailbox's generation ties an answer to its request, so
 * cancel must advance it before a new request reads it.
 */
#include "analysis/frontends/KitLoudnessAnalyzer.h"

#include "analysis/SoundLoudness.h"
#include "analysis/frontends/AnalysisDrain.h"
#include "analysis/frontends/SaturatingBytes.h"
#include "edit/SampleEffectTiming.h"
#include "engine/OfflineSoundRender.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace sorvane::prototype {
namespace {

using Error = BackgroundJobs::SubmitError;
using RunState = BackgroundJobs::RunState;

// Charged once per plan, so an empty list of sounds still costs 1 MiB.
constexpr std::uint64_t baseBytes = std::uint64_t{1} << 20;
constexpr std::uint64_t mebibyte = std::uint64_t{1} << 20;
constexpr std::size_t mostSounds = 128;

// Four bytes per sample and per peak value, with two peak values for each started block of 256
// frames whatever the channel count. 1000 stereo frames give 2 * 4 = 8 peaks and 4 * (2000 + 8) =
// 8032 bytes.
std::uint64_t pcmBytes(std::uint64_t frames, std::uint64_t channels) {
  const std::uint64_t peaks = 2 * ((frames + 255) / 256);
  return saturatingMultiply(4, saturatingAdd(saturatingMultiply(frames, channels), peaks));
}

// Delay or echo time beyond 2 s that the effects keep in memory, in ms.
std::uint64_t longEffectMs(const domain::SampleEffectSettings& effects, double tempo) {
  std::uint64_t total = 0;
  const auto add = [&](bool on, bool sync, std::uint8_t division, std::uint8_t feel, std::uint16_t storedMs) {
    if (!on)
      return;
    const int ms = sync ? domain::syncedEffectTimeMs(division, feel, tempo) : storedMs;
    // Clamping before the subtraction keeps the difference at 0 or more, which the unsigned
    // conversion relies on: 2500 ms adds 500 and 1500 ms adds 0.
    total += static_cast<std::uint64_t>(std::max(ms, 2000) - 2000);
  };
  add(!effects.delayBypassed && effects.delayPercent > 0, effects.delaySync, effects.delayDivision, effects.delayFeel,
      effects.delayMilliseconds);
  add(!effects.echoBypassed && effects.echoPercent > 0, effects.echoSync, effects.echoDivision, effects.echoFeel,
      effects.echoMilliseconds);
  return total;
}

// Bytes to bounce this sound, or 0 when its edit needs no render. The rendered sound and the bed
// are priced separately and added, then the working memory for effects and for a pitch or time
// change.
std::uint64_t bounceEstimate(const KitLoudnessAnalyzer::Input& input) {
  const auto& edit = input.edit;
  const bool pitchOrTime = edit.pitchCents != 0 || edit.timePermille != 1000;
  if (!engine::needsLoudnessRender(edit))
    return 0;
  const auto& source = *input.source;
  const std::uint64_t channels = engine::renderOutputChannels(source, edit, input.effectTempo);
  const std::uint64_t rendered = engine::requireRenderer(source, edit, input.rendererVersion, input.effectTempo);
  const std::uint64_t bed = engine::bedFrameCount(source, edit, input.effectTempo);
  // The cap is 2^30 samples per buffer, so stereo allows 536,870,912 frames; the floor of 1 avoids
  // dividing by zero channels.
  const std::uint64_t limit = (std::uint64_t{1} << 30) / std::max<std::uint64_t>(1, channels);
  if (rendered > limit || bed > limit)
    throw std::length_error("The bounced sound exceeds its available PCM budget.");
  std::uint64_t bytes = saturatingAdd(pcmBytes(rendered, channels), pcmBytes(bed, channels));
  if (edit.effects.isActive()) {
    // A missing, non-finite or out-of-range tempo is priced as 120; the plan itself still receives
    // effectTempo unchanged.
    const double tempo = input.effectTempo && std::isfinite(*input.effectTempo) && *input.effectTempo >= 20.0 &&
                                 *input.effectTempo <= 300.0
                             ? *input.effectTempo
                             : 120.0;
    // Milliseconds become frames rounded to the nearest: 500 ms at 44100 Hz is 22,050 frames,
    // priced at 8 bytes each on top of a flat 16 MiB.
    const std::uint64_t frames = (std::uint64_t{source.sampleRate()} * longEffectMs(edit.effects, tempo) + 500) / 1000;
    bytes = saturatingAdd(bytes, saturatingAdd(16 * mebibyte, saturatingMultiply(8, frames)));
  }
  // One MiB for each started 48 kHz of sample rate: 44.1 kHz costs 1 MiB, 96 kHz 2 and 192 kHz 4.
  if (pitchOrTime)
    bytes = saturatingAdd(bytes, ((source.sampleRate() + 47999) / 48000) * mebibyte);
  return bytes;
}

} // namespace

KitLoudnessAnalyzer::KitLoudnessAnalyzer(BackgroundJobs& pool, std::uint64_t sourceBudgetBytes)
    : pool_(pool), owner_(pool.makeOwner()), sourceBudget_(sourceBudgetBytes), mailbox_(std::make_shared<Mailbox>()) {}

// Cancelling comes before the wait so that the jobs are already asked to stop. A job that outlasts
// the wait still has a valid mailbox, because its body holds its own shared pointer.
KitLoudnessAnalyzer::~KitLoudnessAnalyzer() {
  cancel();
  drainAnalysisJobs(pendingJobs_, "KitLoudnessAnalyzer: background work failed to drain within 5 seconds.");
  pendingJobs_.clear();
  currentJob_ = {};
  owner_.release();
}

std::uint64_t KitLoudnessAnalyzer::checkInputs(const std::vector<Input>& inputs, std::uint64_t sourceBudgetBytes,
                                               unsigned workers) {
  if (inputs.size() > mostSounds)
    throw std::length_error("Loudness matching accepts at most 128 sounds.");
  std::uint64_t total = baseBytes;
  std::uint64_t remaining = sourceBudgetBytes;
  std::vector<const engine::DecodedAudio*> charged;
  std::uint64_t largest = 0;
  std::uint64_t second = 0;
  for (const auto& input : inputs) {
    if (!input.source)
      throw std::invalid_argument("A sound has no decoded audio for loudness matching.");
    const auto& source = *input.source;
    if (source.sampleRate() < 8000 || source.sampleRate() > 192000)
      throw std::invalid_argument("Loudness matching requires a native rate from 8 to 192 kHz.");
    if (saturatingMultiply(source.samples().size(), 4) > (std::uint64_t{1} << 32))
      throw std::length_error("Loudness matching requires sources within 4 GiB of decoded audio.");
    // Sounds that share one decoded source share its memory, so a source is charged once,
    // recognised by address; bounce costs are still counted per sound.
    if (std::find(charged.begin(), charged.end(), &source) == charged.end()) {
      if (source.sampleBytes() > remaining)
        throw std::length_error("Loudness matching exceeds the available source PCM memory budget.");
      total = saturatingAdd(total, saturatingAdd(source.sampleBytes(), source.peakBytes()));
      remaining -= source.sampleBytes();
      charged.push_back(&source);
    }
    const std::uint64_t estimate = bounceEstimate(input);
    // Keeps the two highest estimates, one bounce per worker. Estimates 5, 9 and 7 end as largest
    // 9 and second 7, which adds 9 for one worker and 16 for two.
    if (estimate > largest) {
      second = largest;
      largest = estimate;
    } else if (estimate > second) {
      second = estimate;
    }
  }
  total = saturatingAdd(total, largest);
  if (workers >= 2)
    total = saturatingAdd(total, second);
  return total;
}

std::string KitLoudnessAnalyzer::refusalText(Error error) {
  switch (error) {
  case Error::None:
  case Error::Invalid:
    return "Loudness matching could not start because its background request is invalid.";
  case Error::Closing:
  case Error::OwnerGone:
    return "Loudness matching could not start because the sample workspace is closing.";
  case Error::QueueFull:
    return "Loudness matching could not start because the background analysis queue is full. Try again shortly.";
  case Error::OverBudget:
    return "Loudness matching exceeds the available background analysis memory budget. Try again after other "
           "analysis finishes.";
  }
  return "Loudness matching could not be scheduled.";
}

void KitLoudnessAnalyzer::cancel() {
  owner_.cancelAll();
  mailbox_->invalidate();
  pending_ = false;
}

void KitLoudnessAnalyzer::request(std::vector<Input> inputs, engine::LoudnessMatchOptions options) {
  cancel();
  pruneFinishedJobs(pendingJobs_);
  // An empty handle makes takeResult skip the job status test, so an answer posted below without a
  // job is judged by its generation alone and not by the old job's state.
  currentJob_ = {};
  const std::uint64_t generation = mailbox_->generation.load();

  std::uint64_t twoWorkers = 0;
  std::uint64_t oneWorker = 0;
  try {
    twoWorkers = checkInputs(inputs, sourceBudget_, 2);
    oneWorker = checkInputs(inputs, sourceBudget_, 1);
  } catch (const std::exception& error) {
    Result failed;
    failed.status = 1;
    failed.message = error.what();
    mailbox_->postNow(generation, std::move(failed));
    return;
  }

  // The job's plain inputs borrow raw source pointers, so this shared list has to keep the sources
  // alive until the body ends.
  auto shared = std::make_shared<const std::vector<Input>>(std::move(inputs));
  const auto submit = [&](unsigned workers, std::uint64_t bytes) {
    BackgroundJobs::Request request;
    request.kind = "kit-loudness";
    request.replace = true;
    request.memoryBytes = bytes;
    request.jobClass = BackgroundJobs::JobClass::Foreground;
    // Captures values and shared pointers but not `this`, since the body may still run after the
    // analyzer is gone.
    request.body = [mailbox = mailbox_, generation, shared, options, workers](const BackgroundJobs::Context& context) {
      runPlanJob(context, mailbox, generation, shared, options, workers);
    };
    return pool_.submit(owner_, std::move(request));
  };
  unsigned workers = 2;
  auto submission = submit(workers, twoWorkers);
  // With equal estimates, as when at most one sound needs a bounce, a second attempt would ask for
  // the same bytes, so it is skipped.
  if (submission.error == Error::OverBudget && oneWorker < twoWorkers) {
    workers = 1;
    submission = submit(workers, oneWorker);
  }
  if (submission.error != Error::None) {
    Result refused;
    refused.status = 2;
    refused.refusal = static_cast<int>(submission.error);
    refused.message = refusalText(submission.error);
    mailbox_->postNow(generation, std::move(refused));
    return;
  }
  currentJob_ = submission.job;
  pendingJobs_.push_back(submission.job);
  pending_ = true;
  workers_ = workers;
}

void KitLoudnessAnalyzer::runPlanJob(const BackgroundJobs::Context& context, const std::shared_ptr<Mailbox>& mailbox,
                                     std::uint64_t generation, const std::shared_ptr<const std::vector<Input>>& inputs,
                                     const engine::LoudnessMatchOptions& options, unsigned workers) {
  if (context.cancelled())
    return;
  Result result;
  try {
    std::vector<engine::LoudnessMatchInput> plain;
    plain.reserve(inputs->size());
    for (const auto& input : *inputs)
      plain.push_back(
          {input.pad, input.layerId, input.source.get(), input.edit, input.rendererVersion, input.effectTempo});
    auto plan = engine::planKitLoudnessMatch(plain, options, context.cancelFlag(), workers);
    // No plan means no answer: nothing is posted and takeResult stays empty.
    if (!plan)
      return;
    result.pads = std::move(plan->pads);
  } catch (const std::exception& error) {
    // The pool records the failure and the mailbox gets it too. The take looks in the mailbox
    // first, so a posted status 1 wins over the pool's status 3.
    context.fail(error.what());
    result = {};
    result.status = 1;
    result.message = error.what();
  }
  mailbox->post(context, generation, std::move(result));
}

std::optional<KitLoudnessAnalyzer::Result> KitLoudnessAnalyzer::takeResult() {
  // Reached only when the job failed and left no current answer in the mailbox.
  return takeAnalysisResult(currentJob_, *mailbox_, pending_, [](const std::string& error) {
    Result failed;
    failed.status = 3;
    failed.message = error;
    return failed;
  });
}

} // namespace sorvane::prototype
