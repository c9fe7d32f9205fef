/*
 * Runs one separation and returns its receipt, either by handing everything to a render child or
 * by calling the loaded engine in this process. The in-process path fills a request with borrowed
 * text views, passes two callbacks, and then judges the outcome step by step before it parses the
 * receipt. The callbacks share an EngineProgressContext with the caller: a failed progress report
 * sets its flag and requests cancellation, which the engine sees when it polls engineCancelled.
 */
#include "stems/worker/EngineRun.h"

#include "decoding/json/BoundedJson.h"
#include "decoding/json/JsonFields.h"
#include "stems/profile/CpuArithmeticProfile.h"
#include "stems/worker/ReceiptText.h"
#include "stems/worker/RenderChild.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace sorvane::stems {
namespace worker_detail {
namespace {

std::int32_t engineCancelled(void* user) {
  const auto* context = static_cast<EngineProgressContext*>(user);
  return context->watchdog->cancelled() ? 1 : 0;
}

DemucsTextView viewOf(const std::string& text) {
  return {text.data(), text.size()};
}

} // namespace

std::string remainingTimeText(std::uint64_t done, std::uint64_t total, std::int64_t elapsedNanoseconds) {
  // An estimate needs two finished units and some work left; this also keeps zero out of the
  // division below.
  if (done < 2 || done >= total)
    return {};
  const double elapsed = static_cast<double>(elapsedNanoseconds) / 1e9;
  // Scales the elapsed time by work left over work done: 4 of 10 units in 20 seconds gives 20 * 6
  // / 4 = 30 seconds.
  const auto remaining =
      static_cast<std::int64_t>(std::ceil(elapsed * static_cast<double>(total - done) / static_cast<double>(done)));
  if (remaining < 60)
    return " - about " + std::to_string(std::max<std::int64_t>(remaining, 1)) + " sec remaining";
  // Rounds up to whole minutes: 61 seconds gives (61 + 59) / 60 = 2.
  return " - about " + std::to_string((remaining + 59) / 60) + " min remaining";
}

void reportEngineProgress(void* user, std::uint32_t phase, std::uint64_t done, std::uint64_t total) {
  auto* context = static_cast<EngineProgressContext*>(user);
  try {
    // A total of zero counts as no progress and avoids a division by zero.
    const double x = total == 0 ? 0.0 : static_cast<double>(done) / static_cast<double>(total);
    switch (phase) {
    case 1:
      context->events->progress("verify", "Checking stem models", -1);
      break;
    case 2:
      context->events->progress("load", "Loading stem models", -1);
      break;
    case 3:
      context->events->progress("compile", "Preparing the stem engine", -1);
      break;
    case 4:
      // Covers 0.08 to 0.12, where the inference range begins.
      context->events->progress("preprocess", "Measuring the audio", 0.08 + 0.04 * x);
      break;
    case 5: {
      const std::int64_t now = monotonicNanoseconds();
      // The clock starts at the first inference report, so loading and preprocessing do not
      // distort the estimate. Zero means not started.
      if (context->inferenceStart == 0)
        context->inferenceStart = now;
      const std::string message = "Separating stems" + remainingTimeText(done, total, now - context->inferenceStart);
      // Runs from 0.12 to 0.94; half the work gives 0.12 + 0.41 = 0.53.
      context->events->progress("inference", juce::String::fromUTF8(message.c_str()), 0.12 + 0.82 * x);
      break;
    }
    case 6:
      context->events->progress("write", "Writing separated stems", 0.12 + 0.82 * x);
      break;
    default:
      break;
    }
  } catch (...) {
    // The engine stops at its next poll; the run then reports the failure.
    context->failed = true;
    // The exception stops here so that it does not unwind through the engine that made the call.
    context->watchdog->requestCancel();
  }
}

} // namespace worker_detail

prototype::JsonNode separateWithEngine(const EngineApi& engine, const dependencies::Paths& paths, const fs::path& input,
                                       const fs::path& output, std::uint64_t frames, const std::string& preprocessing,
                                       const std::string& backend, DemucsPreset preset, worker_detail::Events& events,
                                       worker_detail::Watchdog& watchdog) {
  // This must come first, because a deferred engine has no run function in its table.
  if (engine.deferred != nullptr)
    return worker_detail::renderInChild(paths, input, output, frames, preprocessing, backend, preset, events, watchdog,
                                        *engine.deferred);

  // These strings are named because the request only points at their characters; they must live
  // until run returns.
  const std::string inputText = input.string();
  const std::string outputText = output.string();
  const std::string models = paths.modelDirectory.string();
  const std::string index = (paths.modelDirectory / "model-index.tsv").string();
  const std::string hann = (paths.modelDirectory / "hann.f32").string();
  const std::string random = (paths.modelDirectory / "cpython-seed0-mt19937-state.txt").string();

  DemucsRunRequest request{};
  request.size = sizeof(DemucsRunRequest);
  request.version = 1;
  request.provider = 1;
  request.preset = preset == DemucsPreset::extended ? 2 : 1;
  request.threads = 8;
  request.frames = frames;
  request.inputWav = worker_detail::viewOf(inputText);
  request.outputDirectory = worker_detail::viewOf(outputText);
  request.modelsDirectory = worker_detail::viewOf(models);
  request.modelIndex = worker_detail::viewOf(index);
  request.hannWindow = worker_detail::viewOf(hann);
  request.randomState = worker_detail::viewOf(random);
  request.preprocessingIdentity = worker_detail::viewOf(preprocessing);
  request.verifiedGenerationIdentity = worker_detail::viewOf(paths.generationIdentity);

  // The engine gets this local's address as its user pointer, so it is valid only while this
  // function runs.
  worker_detail::EngineProgressContext context{&events, &watchdog};
  DemucsRunCallbacks callbacks{};
  callbacks.size = sizeof(DemucsRunCallbacks);
  callbacks.version = 1;
  callbacks.user = &context;
  callbacks.cancelled = worker_detail::engineCancelled;
  callbacks.progress = worker_detail::reportEngineProgress;

  DemucsRunResult result{};
  result.size = sizeof(DemucsRunResult);
  result.version = 1;
  std::vector<char> receiptText(65536, '\0');
  std::vector<char> errorText(2048, '\0');
  DemucsTextBuffer receipt{receiptText.data(), receiptText.size()};
  DemucsTextBuffer error{errorText.data(), errorText.size()};

  const std::int32_t status = engine.table.run(&request, &callbacks, &result, &receipt, &error);
  // Tested before the status, because a failed report itself requests cancellation and would
  // otherwise look like a cancelled run.
  if (context.failed)
    throw std::runtime_error("Could not report stem progress.");
  if (status == 1)
    throw Cancelled();
  if (status != 0) {
    // Ends the text even if the engine filled the whole buffer, so a message has at most 2047
    // bytes.
    errorText.back() = '\0';
    const std::string message(errorText.data());
    throw std::runtime_error(message.empty() ? "Stem inference failed." : message);
  }
  // Success alone is not enough: the frame count must match the request. The limit on
  // receiptLength keeps the parse below inside the 65536-byte buffer.
  if (result.frames != frames || result.stems != 4 || result.provider != request.provider || result.complete == 0 ||
      result.receiptLength >= 65536)
    throw std::runtime_error("The stem engine returned incomplete output.");
  prototype::JsonNode parsed;
  try {
    parsed = prototype::readBoundedJson(receiptText.data(), static_cast<std::size_t>(result.receiptLength), 65536);
  } catch (const std::exception&) {
    throw std::runtime_error("The stem engine returned invalid provenance.");
  }
  // Valid JSON that is not an object is refused with the same message as unreadable text.
  if (!json::isObject(parsed))
    throw std::runtime_error("The stem engine returned invalid provenance.");
  // The receipt must name the profile that belongs to the requested backend, so a run with other
  // arithmetic is not accepted as this one.
  if (json::text(parsed["arithmetic_profile"]) != juce::String(std::string(arithmeticProfileName(backend))))
    throw std::runtime_error("The stem engine returned a different arithmetic profile.");
  worker_detail::settleNumbers(parsed);
  return parsed;
}

} // namespace sorvane::stems
