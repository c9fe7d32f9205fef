/*
 * Collects timestamps and notes while one stem request runs and turns them into log records.
 * makeStemReadiness hands out the shared object when the log is on; the note functions then fill
 * in reuse, backend and provenance as the request moves along. record takes the current time, lets
 * makeRecord lay out the properties and passes the result to the log. Failures to create or write
 * are swallowed here, so that measuring cannot break the request being measured.
 */
#include "workspace/session/StemReadiness.h"

#include "decoding/json/JsonFields.h"
#include "kit/Sha256Digest.h"
#include "stems/cache/StemDependencyManifest.h"

namespace sorvane::prototype::workspace {
namespace {

constexpr const char* stemScope =
    "Accepted GUI stem request to logical Apply-ready; excludes first paint, physical audio and optional background "
    "cache publication. CPU is application-process only, excluding worker processes. Opt-in observer overhead "
    "included.";

// A monotonic time of zero stands for a milestone that was not reached; makeRecord leaves its key
// out instead of logging a zero time.
bool isSet(const readiness::Stamp& stamp) {
  return stamp.monotonicNs != 0;
}

} // namespace

// Memory wins over cache: called with both true, it sets memoryReuse and leaves cacheReuse false,
// so a record never reports both. The provenance path is taken from the first stem on reuse alone;
// after a worker run, noteWorkerResult sets it from the output folder.
void StemReadiness::noteReuse(bool memory, bool cache, const SamplerStemFiles& files) {
  memoryReuse = memory;
  cacheReuse = cache && !memory;
  const auto backend = stems::preferredStemBackend();
  requestedBackend = juce::String(backend.data(), backend.size());
  if (memory || cache)
    noteProvenanceOf(files.files[0]);
}

// Builds the path of the provenance.json beside the stem without checking that the file exists.
void StemReadiness::noteProvenanceOf(const juce::File& stem) {
  provenancePath = stem.getParentDirectory().getChildFile("provenance.json").getFullPathName();
}

void StemReadiness::noteWorkerResult(const SamplerStemWorker::Result& result, const juce::File& output) {
  // Stamped before the strings are copied, so the copying does not count as worker time.
  stamp(workerCallFinished);
  workerBackend = json::text(result.event["backend"]);
  workerProcessing = json::text(result.event["processing"]);
  workerJobDirectory = result.directory.getFullPathName();
  provenancePath = output.getChildFile("provenance.json").getFullPathName();
}

juce::var StemReadiness::makeRecord(const juce::String& event, const readiness::Stamp& at, const LoadedSample* source,
                                    stems::DemucsPreset preset, bool applyReady, const juce::String& message) const {
  auto* object = new juce::DynamicObject();
  // The var takes a reference to the object at once, so an exception while the properties are set
  // still frees it.
  juce::var record(object);
  object->setProperty("kind", "sampler_stems");
  object->setProperty("event", event);
  // juce::var holds signed 64-bit integers but no unsigned ones, hence the casts of the ids and
  // counts.
  object->setProperty("request_id", static_cast<juce::int64>(requestId));
  object->setProperty("generation", static_cast<juce::int64>(generation));
  object->setProperty("hosted", hosted);
  object->setProperty("retry", retry);
  object->setProperty("preset", preset == stems::DemucsPreset::extended ? "extended" : "normal");
  object->setProperty("memory_reuse", memoryReuse);
  object->setProperty("cache_reuse", cacheReuse);
  object->setProperty("requested_backend", requestedBackend);
  object->setProperty("worker_backend", workerBackend);
  object->setProperty("worker_processing", workerProcessing);
  object->setProperty("worker_job_directory", workerJobDirectory);
  object->setProperty("provenance_path", provenancePath);
  object->setProperty("apply_ready", applyReady);
  object->setProperty("error", message);
  object->setProperty("started", readiness::writeEvent(started));
  object->setProperty("at", readiness::writeEvent(at));
  // Nanoseconds become milliseconds: a difference of 2500000 is logged as 2.5. Subtracting before
  // the conversion to double keeps the precision that large clock values would lose.
  object->setProperty("elapsed_ms", static_cast<double>(at.monotonicNs - started.monotonicNs) / 1000000.0);
  const std::pair<const char*, const readiness::Stamp*> milestones[] = {{"worker_dequeued", &workerDequeued},
                                                                        {"worker_call_started", &workerCallStarted},
                                                                        {"worker_call_finished", &workerCallFinished},
                                                                        {"outputs_verified", &outputsVerified},
                                                                        {"playback_ready", &playbackReady}};
  for (const auto& [key, value] : milestones)
    if (isSet(*value))
      object->setProperty(key, readiness::writeEvent(*value));
  // Without a source the hash, path, frame and rate keys are absent, not empty.
  if (source != nullptr) {
    const auto& identity = source->source.identity();
    const auto& fingerprint = identity.fingerprint();
    object->setProperty("source_sha256", juce::String(domain::sha256Hex(identity.sha256())));
    object->setProperty("source_path", source->file.getFullPathName());
    object->setProperty("pcm_sha256", juce::String(domain::sha256Hex(fingerprint.digest())));
    object->setProperty("frames", static_cast<juce::int64>(fingerprint.frameCount()));
    object->setProperty("sample_rate", static_cast<juce::int64>(fingerprint.sampleRate()));
  }
  object->setProperty("scope", stemScope);
  return record;
}

void StemReadiness::record(const juce::String& event, const std::optional<LoadedSample>& source,
                           stems::DemucsPreset preset, bool applyReady, const juce::String& message) const noexcept {
  try {
    // Taken before the record is built, so that building it does not lengthen elapsed_ms.
    const auto at = readiness::captureStamp();
    if (!readiness::enabled())
      return;
    readiness::writeHeader(makeRecord(event, at, source ? &*source : nullptr, preset, applyReady, message));
  } catch (...) {
    // A record that cannot be built is skipped; the request goes on.
  }
}

std::shared_ptr<StemReadiness> makeStemReadiness(const readiness::Stamp& start, std::uint64_t generation, bool hosted,
                                                 bool retry) {
  try {
    if (!readiness::enabled())
      return {};
    auto result = std::make_shared<StemReadiness>();
    result->started = start;
    result->requestId = readiness::nextRequestId();
    result->generation = generation;
    result->hosted = hosted;
    result->retry = retry;
    return result;
  } catch (...) {
    // A failure gives the same null as a switched-off log, so callers have one case to handle.
    return {};
  }
}

} // namespace sorvane::prototype::workspace
