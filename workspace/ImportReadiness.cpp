/*
 * Turns the progress of one sampler load into structured log records. A load gets its object from
 * the factory, which writes the first event; later events go through the same writing method and
 * are measured against the same start stamp. Phase timings are read from the recorder that the
 * object carries. Logging must not disturb the load, so failures end here and do not reach the
 * caller.
 */
#include "workspace/ImportReadiness.h"

#include "kit/Sha256Digest.h"

namespace sorvane::workspace_state {
namespace {

constexpr const char* importScope =
    "Application-accepted sampler load to logical readiness/label paint; excludes OS drag delivery and physical "
    "audio/scanout. Opt-in observer overhead included. Process CPU includes concurrent application work.";
constexpr const char* phaseScope =
    "Exclusive synchronous wall spans per lane; concurrent lanes must not be summed. Audio lane covers open/prime "
    "wait; streaming decoder thread work is not attributed. Waveform lane may still be running at publication.";

// Every lane appears in the result, even with no phases in it, while a phase that was never called
// is left out.
juce::var phasesOf(const prototype::ImportPhaseRecorder& timing) {
  auto* lanes = new juce::DynamicObject();
  // The var takes shared ownership at once, so the object is freed if a later step throws. The
  // lane and record objects are wrapped early for the same reason.
  juce::var result(lanes);
  for (int lane = 0; lane < prototype::ImportPhaseRecorder::laneCount; ++lane) {
    auto* phases = new juce::DynamicObject();
    juce::var laneObject(phases);
    for (int phase = 0; phase < prototype::ImportPhaseRecorder::phaseCount; ++phase) {
      const auto* cell = timing.cell(lane, phase);
      // Relaxed loads order nothing between cells, so a lane still running can give a count and a
      // time from slightly different moments.
      const auto calls = cell->calls.load(std::memory_order_relaxed);
      if (calls == 0)
        continue;
      auto* entry = new juce::DynamicObject();
      // Nanoseconds become fractional milliseconds: 2500000 is written as 2.5.
      entry->setProperty("wall_ms",
                         static_cast<double>(cell->wallNanoseconds.load(std::memory_order_relaxed)) / 1000000.0);
      entry->setProperty("calls", static_cast<juce::int64>(calls));
      const auto name = prototype::ImportPhaseScope::phaseName(phase);
      phases->setProperty(juce::Identifier(juce::String(name.data(), name.size())), juce::var(entry));
    }
    const auto name = prototype::ImportPhaseScope::laneName(lane);
    lanes->setProperty(juce::Identifier(juce::String(name.data(), name.size())), laneObject);
  }
  return result;
}

} // namespace

// The two digests differ in what they cover: the first comes from the source's identity, the
// second from the audio fingerprint within it, which also supplies the frames, rate and channels.
void addSourceFields(juce::DynamicObject& record, const domain::SampleSource& source) {
  const auto& identity = source.identity();
  const auto& fingerprint = identity.fingerprint();
  record.setProperty("source_sha256", juce::String(domain::sha256Hex(identity.sha256())));
  record.setProperty("pcm_sha256", juce::String(domain::sha256Hex(fingerprint.digest())));
  record.setProperty("frames", static_cast<juce::int64>(fingerprint.frameCount()));
  record.setProperty("sample_rate", static_cast<juce::int64>(fingerprint.sampleRate()));
  record.setProperty("channels", static_cast<int>(fingerprint.channelCount()));
}

// Does not look at whether the log is on and may throw; the writing method below handles both.
juce::var ImportReadiness::makeRecord(const juce::String& event, const readiness::Stamp& at,
                                      const domain::SampleSource* source, bool withPhases) const {
  auto* object = new juce::DynamicObject();
  juce::var record(object);
  object->setProperty("kind", "sampler_import");
  object->setProperty("event", event);
  object->setProperty("request_id", static_cast<juce::int64>(requestId));
  object->setProperty("generation", static_cast<juce::int64>(generation));
  object->setProperty("output_rate", outputRate);
  object->setProperty("hosted", hosted);
  object->setProperty("source_path", sourcePath);
  object->setProperty("started", readiness::writeEvent(started));
  object->setProperty("at", readiness::writeEvent(at));
  // Both stamps are read from the monotonic clock, so a change of the system time does not distort
  // the duration.
  object->setProperty("elapsed_ms", static_cast<double>(at.monotonicNs - started.monotonicNs) / 1000000.0);
  object->setProperty("scope", importScope);
  // The source is optional, since the first event is written before one is available; its fields
  // are then absent, not empty.
  if (source != nullptr)
    addSourceFields(*object, *source);
  if (withPhases) {
    object->setProperty("phases", phasesOf(timing));
    object->setProperty("phase_scope", phaseScope);
  }
  return record;
}

void ImportReadiness::record(const juce::String& event, const readiness::Stamp& at, const domain::SampleSource* source,
                             bool withPhases) const noexcept {
  try {
    // Tested before the record is built, so that a disabled log costs no allocation or formatting.
    if (!readiness::enabled())
      return;
    readiness::writeHeader(makeRecord(event, at, source, withPhases));
  } catch (...) {
    // A record that cannot be built is skipped; the load goes on.
  }
}

// Callers must expect an empty pointer, which is the normal result while the log is off.
std::shared_ptr<ImportReadiness> makeImportReadiness(const juce::String& sourcePath, std::uint64_t generation,
                                                     int outputRate, bool hosted, const readiness::Stamp& start) {
  try {
    if (!readiness::enabled())
      return {};
    auto result = std::make_shared<ImportReadiness>();
    result->requestId = readiness::nextRequestId();
    result->generation = generation;
    result->outputRate = outputRate;
    result->hosted = hosted;
    result->sourcePath = sourcePath;
    // Has to be set before the first record, which subtracts it; that event is stamped with the
    // same start and so shows 0 ms elapsed.
    result->started = start;
    // A failure to write this event is swallowed inside the call, so the object is still returned
    // and later events can follow.
    result->record("request", start, nullptr, false);
    return result;
  } catch (...) {
    return {};
  }
}

} // namespace sorvane::workspace_state
