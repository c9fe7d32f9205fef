/*
 * Serves the editor with captured host MIDI, the start-up error and the retained kit's sequence.
 * The capture fields are shared with block processing, so they are touched under the callback
 * lock; the error and the retained kit are read under the processor mutex.
 */
#include "plugin/PluginProcessor.h"

namespace sorvane::plugin {

void PluginProcessor::setEditorOpen(bool open) {
  const juce::ScopedLock callback(callbackLock());
  captureOpen_ = open;
  learning_ = false;
  captureCount_ = 0;
}

std::vector<juce::MidiMessage> PluginProcessor::takeCapturedMidi() {
  std::vector<juce::MidiMessage> messages;
  // Reserved before the lock for the largest possible capture, so the loop does not reallocate
  // while block processing waits.
  messages.reserve(captureCapacity);
  const juce::ScopedLock callback(callbackLock());
  for (std::size_t i = 0; i < captureCount_ && i < captureCapacity; ++i) {
    const auto& m = capture_[i];
    messages.emplace_back(static_cast<int>(m.status), static_cast<int>(m.data1), static_cast<int>(m.data2), 0.0);
  }
  captureCount_ = 0;
  return messages;
}

juce::String PluginProcessor::takeStartupError() {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (retained_ != nullptr)
    return {};
  auto text = startupError_;
  startupError_.clear();
  return text;
}

std::optional<std::uint64_t> PluginProcessor::retainedStateSequence() const {
  const std::lock_guard<std::recursive_mutex> lock(const_cast<std::recursive_mutex&>(mutex_));
  if (retained_ == nullptr)
    return std::nullopt;
  return retained_->sequence;
}

void PluginProcessor::setStartupError(const juce::String& text) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  startupError_ = text;
  status_ = text;
}

} // namespace sorvane::plugin
