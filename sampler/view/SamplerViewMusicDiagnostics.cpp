/*
 * Times tempo and key detection from the request to the paint that shows the outcome, and logs it.
 * Slot 0 is tempo and slot 1 is key; a slot holds one open record at most, and request id 0 means
 * it holds none. A request opens the record, milestones are added to it, and once a result or a
 * cancel is noted, an observer on the status label writes the record when the label paints. A
 * record that ends earlier is retired with a reason. An exception while a record is filled or
 * written drops it and goes no further.
 */
#include "sampler/view/SamplerView.h"

#include "analysis/ReadinessLog.h"
#include "kit/Sha256Digest.h"

namespace sorvane::prototype {

namespace {

constexpr const char* paintScope = "Native handler to first completed terminal-label JUCE paint; not physical display "
                                   "scanout. CPU includes audio callbacks and UI.";

// A job counts as pending until it reaches a final state, so a queued job that has not started is
// included.
bool jobPending(const BackgroundJobs::JobStatus& status) {
  return status.state == BackgroundJobs::RunState::Queued || status.state == BackgroundJobs::RunState::Running;
}

} // namespace

// Callers cast the job's run state to int, so these numbers must keep step with the order of that
// enum; a value outside 0 to 4 gives "unknown" rather than failing.
const char* SamplerView::jobStatusName(int state) {
  switch (state) {
  case 0:
    return "queued";
  case 1:
    return "running";
  case 2:
    return "succeeded";
  case 3:
    return "failed";
  case 4:
    return "cancelled";
  default:
    return "unknown";
  }
}

void SamplerView::beginMusicDiagnostic(int slot) {
  if (!readiness::enabled())
    return;
  auto& diagnostic = musicDiagnostics[static_cast<std::size_t>(slot)];
  try {
    // Stamped before the older record is retired and the source is examined, so that work counts
    // as part of the measured time.
    const auto requested = readiness::captureStamp();
    // Runs before the source check, so an older request is closed even when no new record can be
    // opened.
    retireMusicDiagnostic(slot, "superseded-request");
    if (!annotatedSource || annotatedSource->audio == nullptr)
      return;
    const auto& sample = *annotatedSource;
    // With two slots, 1 - slot is the other job: 0 gives 1 and 1 gives 0.
    const auto& other = musicJob(1 - slot);
    const auto otherStatus = other.status();
    const auto id = readiness::nextRequestId();
    auto* object = new juce::DynamicObject();
    // The var takes shared ownership of the object, so the raw pointer stays usable while the
    // record lives and nothing needs deleting.
    juce::var record(object);
    object->setProperty("request_id", static_cast<juce::int64>(id));
    object->setProperty("operation", slot == 0 ? "tempo" : "key");
    object->setProperty("requested", readiness::writeEvent(requested));
    object->setProperty("source_revision", static_cast<juce::int64>(sourceGeneration));
    object->setProperty("source_id", juce::String(sample.source.id().toString()));
    object->setProperty("source_sha256", juce::String(domain::sha256Hex(sample.source.identity().sha256())));
    object->setProperty("source_name", sample.displayName);
    object->setProperty("source_rate", static_cast<juce::int64>(sample.audio->sampleRate()));
    object->setProperty("source_channels", static_cast<juce::int64>(sample.audio->channelCount()));
    object->setProperty("source_frames", static_cast<juce::int64>(sample.audio->frameCount()));
    object->setProperty("output_rate", static_cast<juce::int64>(audio.deviceSampleRate()));
    object->setProperty("preview_playing_at_request", audio.auditionActive());
    object->setProperty("other_job_valid_at_request", !other.empty());
    object->setProperty("other_job_status_at_request",
                        other.empty() ? "none" : jobStatusName(static_cast<int>(otherStatus.state)));
    object->setProperty("other_job_pending_at_request", !other.empty() && jobPending(otherStatus));
    object->setProperty("hosted", hosted);
    diagnostic.requestId = id;
    diagnostic.record = record;
  } catch (...) {
    diagnostic = {};
  }
}

void SamplerView::noteMusicDiagnostic(int slot, const char* milestone) {
  auto& diagnostic = musicDiagnostics[static_cast<std::size_t>(slot)];
  if (diagnostic.requestId == 0 || !readiness::enabled())
    return;
  try {
    auto* object = diagnostic.record.getDynamicObject();
    // Thrown only to reach the handler below, which closes the slot.
    if (object == nullptr)
      throw std::runtime_error("no record");
    object->setProperty(milestone, readiness::writeEvent(readiness::captureStamp()));
    const auto& job = musicJob(slot);
    object->setProperty("job_valid_at_terminal_observation", !job.empty());
    object->setProperty("job_status_at_terminal_observation",
                        job.empty() ? "none" : jobStatusName(static_cast<int>(job.status().state)));
  } catch (...) {
    diagnostic = {};
  }
}

void SamplerView::observeMusicDiagnosticPaint(int slot) {
  auto& diagnostic = musicDiagnostics[static_cast<std::size_t>(slot)];
  if (diagnostic.requestId == 0 || !readiness::enabled())
    return;
  try {
    auto* object = diagnostic.record.getDynamicObject();
    // Only a terminal milestone makes the label worth timing; before one, the label may still show
    // progress text.
    if (object == nullptr || !(object->hasProperty("result_accepted") || object->hasProperty("cancel_requested")))
      return;
    auto& label = slot == 0 ? tempoStatusLabel : keyStatusLabel;
    const auto text = label.getText();
    const auto id = diagnostic.requestId;
    juce::Component::SafePointer<SamplerView> alive(this);
    // The id and text are captured by value, so an observer left from an earlier request does
    // nothing once the slot holds a different one, and the label can be compared with what it said
    // here.
    label.setPaintObserver([alive, slot, id, text] {
      if (alive == nullptr)
        return;
      auto& view = *alive;
      auto& open = view.musicDiagnostics[static_cast<std::size_t>(slot)];
      if (open.requestId != id)
        return;
      try {
        // Taken first, so building the record does not delay the paint time.
        const auto painted = readiness::captureStamp();
        auto& shown = slot == 0 ? view.tempoStatusLabel : view.keyStatusLabel;
        if (shown.getText() != text) {
          view.retireMusicDiagnostic(slot, "label-changed-before-paint");
          return;
        }
        // Emptying the slot while taking the record means a later paint finds id 0 and writes
        // nothing more.
        auto record = std::exchange(open, {}).record;
        auto* fields = record.getDynamicObject();
        if (fields == nullptr)
          return;
        fields->setProperty("kind", "native_detection_label_paint");
        fields->setProperty("painted", readiness::writeEvent(painted));
        fields->setProperty("label", text);
        fields->setProperty("source_bpm_known", view.sourceBpmKnown);
        fields->setProperty("source_bpm", view.sourceBpm);
        fields->setProperty("source_key", view.keyChoice.getText());
        fields->setProperty("preview_playing_at_paint", view.audio.auditionActive());
        fields->setProperty("scope", paintScope);
        readiness::writeHeader(record);
      } catch (...) {
        open = {};
      }
    });
  } catch (...) {
    diagnostic = {};
  }
}

// Closes the slot's open record, if there is one, and logs it with the reason. It does not test
// whether logging is enabled, so a record opened earlier is still cleared after logging is turned
// off.
void SamplerView::retireMusicDiagnostic(int slot, const char* reason) {
  auto& diagnostic = musicDiagnostics[static_cast<std::size_t>(slot)];
  if (diagnostic.requestId == 0)
    return;
  try {
    // If the clock cannot be read, the record is still written, with a default stamp.
    readiness::Stamp retired;
    try {
      retired = readiness::captureStamp();
    } catch (...) {
    }
    const auto& job = musicJob(slot);
    // The fields below say "before cancel", which holds only if the caller retires the record
    // before it cancels the job.
    const auto status = job.status();
    // The slot is emptied before the label's observer is removed and the log is written, so no
    // paint can log the same request again.
    auto record = std::exchange(diagnostic, {}).record;
    (slot == 0 ? tempoStatusLabel : keyStatusLabel).setPaintObserver({});
    if (auto* object = record.getDynamicObject()) {
      object->setProperty("kind", "native_detection_retired");
      object->setProperty("retired", readiness::writeEvent(retired));
      object->setProperty("reason", reason);
      object->setProperty("job_valid_before_cancel", !job.empty());
      object->setProperty("job_status_before_cancel",
                          job.empty() ? "none" : jobStatusName(static_cast<int>(status.state)));
      object->setProperty("job_pending_before_cancel", !job.empty() && jobPending(status));
      object->setProperty("job_drained_before_cancel", status.done);
      object->setProperty("loading_before_cancel", musicSlotPending(slot));
      readiness::writeHeader(record);
    }
  } catch (...) {
    diagnostic = {};
  }
}

void SamplerView::retireMusicDiagnostics(const char* reason) {
  retireMusicDiagnostic(0, reason);
  retireMusicDiagnostic(1, reason);
}

} // namespace sorvane::prototype
