/*
 * Keeps the sampler's source and its converted audio matched, and carries the stop signal of a
 * running load. beginLoad hands the job a shared flag, cancelLoad raises it, and only endLoad
 * makes loadInFlight false again.
 */
#include "workspace/session/SamplerSourcePart.h"

#include "kit/SampleSourceLabels.h"

namespace sorvane::prototype::workspace {

void SamplerSourcePart::showBusy(bool busy, bool blocking) const {
  if (viewHooks.setSourceBusy)
    viewHooks.setSourceBusy(busy, blocking);
}

void SamplerSourcePart::install(LoadedSample source, std::shared_ptr<const engine::DecodedAudio> playback) {
  current = std::move(source);
  converted = std::move(playback);
}

void SamplerSourcePart::replaceSource(LoadedSample source) {
  // Compared before the move below overwrites the old record; different audio leaves playback
  // empty until it is set again.
  if (!current || current->audio != source.audio)
    converted.reset();
  current = std::move(source);
}

void SamplerSourcePart::syncAnnotations(const domain::SampleSource& labels) {
  if (current)
    domain::copyAnnotationsIfSameSource(current->source, labels);
}

void SamplerSourcePart::relabel(const domain::SampleSource& labelled) {
  if (current)
    current->source = labelled;
}

void SamplerSourcePart::clear() {
  current.reset();
  converted.reset();
}

// An earlier flag is replaced, not raised, so cancelLoad must come first to stop an older job.
SamplerSourcePart::CancelFlag SamplerSourcePart::beginLoad() {
  loading = true;
  loadCancel = std::make_shared<std::atomic<bool>>(false);
  return loadCancel;
}

void SamplerSourcePart::cancelLoad() {
  if (loadCancel != nullptr)
    loadCancel->store(true);
  // The job's own copy keeps the raised flag alive; a second cancel finds null and does nothing.
  loadCancel.reset();
}

void SamplerSourcePart::endLoad() {
  loading = false;
  loadCancel.reset();
}

} // namespace sorvane::prototype::workspace
