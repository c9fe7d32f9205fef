/*
 * Saves and restores the plugin's state for the host, and protects a saved kit that could not be
 * restored. Incoming bytes are retained before anything is decoded, and while they are retained
 * each save returns them unchanged, so a failed restore doesn't overwrite the user's kit. The
 * retained kit can later be recovered or given up, with a sequence number tying that choice to one
 * recall. Announcements to the host are moved to the message thread where parameters are involved.
 */
#include "plugin/PluginProcessor.h"

#include "decoding/ProjectSampleRestore.h"
#include "kit/ProjectFile.h"

#include <stdexcept>

namespace sorvane::plugin {

void PluginProcessor::getStateInformation(juce::MemoryBlock& destination) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (retained_ != nullptr) {
    destination.replaceAll(retained_->bytes.data(), retained_->bytes.size());
    return;
  }
  juce::String failure;
  try {
    auto encoded = encoder_(HostProjectState{project_, outputGain(), warmOn()});
    if (encoded.ok) {
      // The host's block is filled before the bytes are moved away. The fallback copy thus always
      // matches the latest successful save.
      destination.replaceAll(encoded.bytes.data(), encoded.bytes.size());
      lastGoodState_ = std::move(encoded.bytes);
      return;
    }
    failure = juce::String::fromUTF8(encoded.error.c_str());
  } catch (const std::exception& e) {
    failure = juce::String::fromUTF8(e.what());
  }
  // An empty block would save the song without its kit: the host keeps the
  // last state that encoded instead.
  status_ = "Could not save project: " + failure;
  // With no earlier good state the host's block is left as it was passed in.
  if (!lastGoodState_.empty())
    destination.replaceAll(lastGoodState_.data(), lastGoodState_.size());
}

// Exceptions stop here and become a restore failure, since the host's call has no way to report
// one. The mutex is held throughout, including while samples are restored.
void PluginProcessor::setStateInformation(const void* data, int sizeInBytes) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::unique_ptr<RetainedHostState> previous;
  try {
    if (data == nullptr || sizeInBytes <= 0)
      throw std::invalid_argument("Invalid host state.");
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    auto retained = std::make_unique<RetainedHostState>();
    retained->bytes.assign(bytes, bytes + sizeInBytes);
    // Each recall gets a new number, so a choice made for an earlier one is refused afterwards.
    retained->sequence = ++restoreAttempts_;
    previous = std::move(retained_);
    retained_ = std::move(retained);
    lastGoodState_ = retained_->bytes;
    // Raised before decoding, so a project load running at this time finds a different revision
    // and drops its result, even if this restore fails.
    hostStateRevision_.fetch_add(1, std::memory_order_acq_rel);

    auto decoded = decodeHostState(retained_->bytes);
    if (!decoded.ok)
      throw std::invalid_argument(decoded.error);
    state::checkProjectLayout(decoded.state->project);
    // Copied before the sources are changed below. If a sample can't be restored, the recovery
    // still starts from the kit as it was saved.
    retained_->decoded = *decoded.state;

    auto& state = *decoded.state;
    const std::uint64_t budget = remainingLiveAudioBudget();
    auto restored = prototype::restoreProjectSamples(state.project.kit, juce::File(), budget, {});
    const bool decodingChanged = prototype::applyRestoredSources(state.project.kit, restored);
    HostPadSamples samples;
    for (std::size_t p = 0; p < samples.size(); ++p)
      if (restored[p])
        samples[p] = prototype::loadedSampleOf(std::move(*restored[p]));
    auto playback = prepareForHost(state.project, samples, hostRate());
    installProject(std::move(state), std::move(samples), std::move(playback), true, decodingChanged);
  } catch (const std::exception& e) {
    setRestoreFailure(juce::String::fromUTF8(e.what()));
  }
}

// Gives up the retained bytes, after which saving encodes the current kit again. The sequence
// check keeps a late click from discarding a newer recall.
juce::Result PluginProcessor::keepCurrentKit(std::uint64_t sequence) {
  {
    const std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (retained_ == nullptr || retained_->sequence != sequence)
      return juce::Result::fail("The saved project changed. Review the current recall before replacing it.");
    status_ = "Current kit kept. Save your DAW song to replace the unrecovered saved kit.";
    retained_.reset();
    startupError_ = {};
    hostStateRevision_.fetch_add(1, std::memory_order_acq_rel);
  }
  // The inner scope has released the mutex by now, so the host isn't called while it is held.
  announceStateChanged();
  return juce::Result::ok();
}

// True only if the retained bytes could be decoded. Bytes that failed to decode are still retained
// and saved back, but offer no kit to recover.
bool PluginProcessor::hasRetainedProject() const {
  const std::lock_guard<std::recursive_mutex> lock(const_cast<std::recursive_mutex&>(mutex_));
  return retained_ != nullptr && retained_->decoded.has_value();
}

std::uint64_t PluginProcessor::retainedSequence() const {
  const std::lock_guard<std::recursive_mutex> lock(const_cast<std::recursive_mutex&>(mutex_));
  return retained_ != nullptr ? retained_->sequence : 0;
}

void PluginProcessor::announceParameters() {
  // Hosts take parameter and dirty notices on the message thread only; a
  // recovery finishes on the editor's job thread.
  if (!juce::MessageManager::existsAndIsCurrentThread()) {
    triggerAsyncUpdate();
    return;
  }
  // A queued update would only repeat what is sent directly here.
  cancelPendingUpdate();
  sendParametersAndState();
}

void PluginProcessor::sendParametersAndState() {
  for (auto* parameter :
       {static_cast<juce::AudioProcessorParameter*>(gain_), static_cast<juce::AudioProcessorParameter*>(warm_)}) {
    // The values are sent as they stand, without setting them. Each notice is wrapped in a
    // gesture, as hosts expect for parameter changes.
    parameter->beginChangeGesture();
    parameter->sendValueChangedMessageToListeners(parameter->getValue());
    parameter->endChangeGesture();
  }
  announceStateChanged();
}

void PluginProcessor::announceStateChanged() {
  updateHostDisplay(ChangeDetails().withNonParameterStateChanged(true));
}

void PluginProcessor::setStateEncoder(StateEncoder encoder) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  encoder_ = std::move(encoder);
}

} // namespace sorvane::plugin
