/*
 * Builds the two stream lanes on first use and empties the lanes in a fixed order at shutdown.
 */
#include "workspace/session/SessionThreads.h"

namespace sorvane::prototype::workspace {

SessionThreads::SessionThreads() : analysisJobs(BackgroundJobs::createForWorkspace()) {}

// Drains while all members still exist, since they are destroyed one by one after this body and
// jobs may share the preparation and export lock.
SessionThreads::~SessionThreads() {
  drain();
}

juce::ThreadPool& SessionThreads::streams() {
  if (streamLane == nullptr)
    streamLane = std::make_unique<juce::ThreadPool>(1);
  return *streamLane;
}

juce::ThreadPool& SessionThreads::streamWaveforms() {
  if (streamWaveformLane == nullptr)
    streamWaveformLane = std::make_unique<juce::ThreadPool>(1);
  return *streamWaveformLane;
}

bool SessionThreads::shutDownAnalysis(int timeoutMs) {
  return analysisJobs.shutdown(timeoutMs);
}

void SessionThreads::drain(const std::function<void()>& exportsStopped) {
  preparationLane.removeAllJobs(true, -1);
  // A stream lane that was never used is null and is skipped, not built.
  for (auto* lane : {streamLane.get(), streamWaveformLane.get()})
    if (lane != nullptr)
      lane->removeAllJobs(true, -1);
  stemLane.removeAllJobs(true, -1);
  exportLane.removeAllJobs(true, -1);
  if (exportsStopped)
    exportsStopped();
  for (auto* lane :
       {&recentMenuLane, &waveformPreviewLane, &liveElasticLane, &liveSampleStateLane, &equalizerPreviewLane})
    lane->removeAllJobs(true, -1);
}

} // namespace sorvane::prototype::workspace
