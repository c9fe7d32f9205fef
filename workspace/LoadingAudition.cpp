/*
 * Tracks the source files of a loading audition and builds log records of when its stream was
 * first heard. addSource fills the list of stamped files, cancelled combines two stop flags, and
 * record asks collectRecord for the current request's news and writes it out. The request's
 * firstBufferReported flag carries over between calls and decides which event comes next.
 */
#include "workspace/LoadingAudition.h"

#include "kit/Sha256Digest.h"

namespace sorvane::workspace_state {
namespace {

constexpr const char* samplerIntentScope =
    "First accepted loading-Sampler Play intent, including any wait for readiness.";
constexpr const char* padIntentScope =
    "Loading-pad hit observed by the control thread; excludes input/callback-to-control polling delay.";
constexpr const char* auditionScope =
    "First completed software render buffer containing this stream's nonzero contribution after fade/velocity and "
    "standalone master gain. Other voices/tails cannot trigger it. Excludes downstream host processing, driver/DAC "
    "and physical audibility. Timestamp is callback completion, not the frame's device presentation time; "
    "collection/serialization is off-RT.";

} // namespace

LoadingAuditionSession::LoadingAuditionSession() {
  // Zero would be a valid index into `sources`, so -1 marks a pad that has no source yet.
  padSource.fill(-1);
}

int LoadingAuditionSession::addSource(const juce::File& file) {
  for (std::size_t i = 0; i < sources.size(); ++i)
    if (sources[i].file == file)
      return static_cast<int>(i);
  // The stamp uses outputRate as it is now, so the rate must be set before sources are added; an
  // entry found above keeps its earlier stamp.
  sources.push_back({file, prototype::LocalFileStamp::capture(file, static_cast<std::uint32_t>(outputRate), 0)});
  return static_cast<int>(sources.size() - 1);
}

bool LoadingAuditionSession::cancelled() const noexcept {
  // A flag that was never set up counts as not cancelled.
  return (cancel != nullptr && cancel->load()) || (workspaceCancel != nullptr && workspaceCancel->load());
}

juce::var LoadingAuditionSession::collectRecord(bool retiring, const domain::SampleSource* source,
                                                const readiness::Stamp& collected) {
  if (request == nullptr || request->readinessRequestId == 0)
    return {};
  std::optional<prototype::StreamingPreview::FirstOutput> firstBuffer;
  {
    // The mutex guards the stream pointer, so it is held just long enough to copy the observation
    // out.
    std::lock_guard lock(request->mutex);
    if (request->stream != nullptr)
      firstBuffer = request->stream->firstOutput();
  }
  juce::String event;
  // A first buffer outranks retirement, and both outrank validation. If a buffer and a source are
  // present on the first call, that call says "first_nonzero_buffer" and the next one
  // "source_validated".
  if (!request->firstBufferReported && (firstBuffer.has_value() || retiring)) {
    event = firstBuffer ? "first_nonzero_buffer" : "retired_without_observation";
    // Marked before the record is built, so a failure further down loses the event rather than
    // repeating it.
    request->firstBufferReported = true;
  } else if (source != nullptr) {
    event = "source_validated";
  } else {
    return {};
  }
  // The timing fields below belong to the first-buffer event alone; a later "source_validated"
  // must not carry them again.
  if (event != "first_nonzero_buffer")
    firstBuffer.reset();

  const auto& intent = sampler ? playIntent : request->preparationRequested;
  auto* object = new juce::DynamicObject();
  // The var takes shared ownership of the object at once, so an exception while properties are
  // added does not leak it.
  juce::var record(object);
  object->setProperty("kind", "loading_audition");
  object->setProperty("event", event);
  object->setProperty("request_id", static_cast<juce::int64>(request->readinessRequestId));
  object->setProperty("generation", static_cast<juce::int64>(generation));
  object->setProperty("route", sampler ? "sampler" : "loading_pad");
  object->setProperty("pad", request->pad);
  object->setProperty("source_path", request->sourcePath);
  object->setProperty("output_rate", outputRate);
  object->setProperty("loading_session_started", readiness::writeEvent(started));
  object->setProperty("preparation_requested", readiness::writeEvent(request->preparationRequested));
  object->setProperty("collected", readiness::writeEvent(collected));
  object->setProperty("play_intent", readiness::writeEvent(intent));
  object->setProperty("play_intent_scope", sampler ? samplerIntentScope : padIntentScope);
  if (firstBuffer) {
    const auto at = firstBuffer->steadyNanoseconds;
    object->setProperty("first_buffer_monotonic_ns", static_cast<juce::int64>(at));
    object->setProperty("stream_output_frame", static_cast<juce::int64>(firstBuffer->position));
    object->setProperty("frame_in_buffer", static_cast<juce::int64>(firstBuffer->frameInCallback));
    object->setProperty("buffer_frames", static_cast<juce::int64>(firstBuffer->callbackFrames));
    object->setProperty("loading_session_to_first_buffer_ms",
                        static_cast<double>(at - started.monotonicNs) / 1000000.0);
    // The delay is left out when no intent was stamped or when it came after the buffer. An intent
    // at 2,000,000 ns and a buffer at 5,000,000 ns give 3.0 ms.
    if (intent.monotonicNs != 0 && intent.monotonicNs <= at)
      object->setProperty("play_intent_to_first_buffer_ms", static_cast<double>(at - intent.monotonicNs) / 1000000.0);
  }
  if (source != nullptr) {
    object->setProperty("source_sha256", juce::String(domain::sha256Hex(source->identity().sha256())));
    object->setProperty("pcm_sha256", juce::String(domain::sha256Hex(source->identity().fingerprint().digest())));
  }
  object->setProperty("scope", auditionScope);
  return record;
}

void LoadingAuditionSession::record(bool retiring, const domain::SampleSource* source) {
  try {
    // With the log off, collectRecord is not reached, so the first buffer stays unreported and can
    // still be written if the log comes on later.
    if (request == nullptr || request->readinessRequestId == 0 || !readiness::enabled())
      return;
    auto record = collectRecord(retiring, source, readiness::captureStamp());
    if (record.getDynamicObject() != nullptr)
      readiness::writeHeader(record);
  } catch (...) {
    // A record that cannot be built is skipped.
  }
}

} // namespace sorvane::workspace_state
