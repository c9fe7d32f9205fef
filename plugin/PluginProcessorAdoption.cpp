/*
 * Takes workspace states into the processor and hands out copies of the session. An adoption
 * prepares and encodes first, then swaps the state in under the callback lock and raises the
 * revision. snapshotSession returns that revision with its copy, and isRecallCurrent tells later
 * whether the copy still stands.
 */
#include "plugin/PluginProcessor.h"

#include <stdexcept>

namespace sorvane::plugin {
namespace {

bool sameSamples(const HostPadSamples& a, const HostPadSamples& b) {
  for (std::size_t p = 0; p < a.size(); ++p) {
    if (a[p].has_value() != b[p].has_value())
      return false;
    if (a[p] && (a[p]->source.id() != b[p]->source.id() || a[p]->audio != b[p]->audio))
      return false;
  }
  return true;
}

bool sameBinding(const HostActionBinding& a, const HostActionBinding& b) {
  if (a.enabled != b.enabled)
    return false;
  // Two disabled bindings match whatever their other fields hold.
  return a.enabled == 0 || (a.kind == b.kind && a.channel == b.channel && a.number == b.number);
}

} // namespace

std::uint64_t PluginProcessor::adoptWorkspaceState(state::ProjectState project, HostPadSamples samples) {
  // Declared outside the locked scope, so the replaced sounds they receive are released only after
  // this scope gives up the mutex.
  HostPadSamples droppedSamples;
  std::vector<engine::PreparedSample> droppedPrepared;
  SharedAudioList droppedSnapshot;
  std::uint64_t revision = 0;
  {
    const std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (retained_ != nullptr)
      return hostStateRevision();
    const bool soundsChanged = !project.kit.sameContent(project_.kit) || !(project.renderer == project_.renderer) ||
                               !sameSamples(samples, *padSamples_);
    // This and the encoding can throw, so both come before the swap; a failure leaves project,
    // samples and revision as they were.
    auto mapping = prepareForHost(project, samples, 0);
    const auto encoded = encoder_(HostProjectState{project, outputGain(), warmOn()});
    if (!encoded.ok)
      throw std::runtime_error(encoded.error);
    const auto tempo = project.kit.playbackTempo();
    {
      const juce::ScopedLock callback(callbackLock());
      std::swap(project_, project);
      std::swap(*padSamples_, samples);
      engine_.setKitTempo({tempo.targetBpm, tempo.followExternalTempo});
      // The held state belongs to the old binding. Kept true, it would swallow the first press of
      // a newly bound controller.
      if (!sameBinding(playback_.bindings[stopAllAction], mapping.bindings[stopAllAction]))
        stopAllHeld_ = false;
      playback_.noteMap = mapping.noteMap;
      playback_.bindings = mapping.bindings;
      playback_.anyHold = mapping.anyHold;
      engine_.setHostNoteMap(mapping.noteMap, mapping.anyHold);
      // fetch_add returns the old value, so 4 becomes 5 and 5 is returned.
      revision = hostStateRevision_.fetch_add(1, std::memory_order_acq_rel) + 1;
      if (soundsChanged)
        playbackGeneration_.fetch_add(1, std::memory_order_acq_rel);
    }
    if (soundsChanged) {
      // The workspace's own playback is in the engine now.
      droppedPrepared = std::move(playback_.preparedSamples);
      droppedSnapshot = std::move(playback_.snapshotAudio);
      playback_.preparedSamples.clear();
      playback_.snapshotAudio.clear();
      loadNote_ = {};
    }
    startupError_ = {};
    droppedSamples = std::move(samples);
  }
  announceStateChanged();
  return revision;
}

PluginProcessor::SessionSnapshot PluginProcessor::snapshotSession() const {
  const std::lock_guard<std::recursive_mutex> lock(const_cast<std::recursive_mutex&>(mutex_));
  return SessionSnapshot{project_, *padSamples_, hostStateRevision(), loadNote_};
}

bool PluginProcessor::isRecallCurrent(std::uint64_t revision) const {
  const std::lock_guard<std::recursive_mutex> lock(const_cast<std::recursive_mutex&>(mutex_));
  // While a saved kit is retained, no revision counts as current.
  return retained_ == nullptr && revision == hostStateRevision();
}

} // namespace sorvane::plugin
