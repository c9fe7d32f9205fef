#pragma once

#include "engine/OrlithPreparationCache.h"
#include "plugin/PluginProcessor.h"

#include <juce_core/juce_core.h>

#include <cstdint>

namespace sorvane::plugin {

// Recompiles the host playback when the tempo that synced delays and echoes
// follow moves, off the audio thread; the playing sound stays until the new
// state is installed.
class PluginProcessor::EffectTempoWorker : public juce::Thread {
public:
  static constexpr int pauseMilliseconds = 40;

  explicit EffectTempoWorker(PluginProcessor& owner) : juce::Thread("Effect tempo"), owner_(&owner) {}
  ~EffectTempoWorker() override = default;
  void run() override;

private:
  // What the last handled pass saw.
  struct Key {
    bool set = false;
    std::uint64_t generation = 0;
    std::uint32_t rate = 0;
    double tempo = 0.0;
  };
  void pass(Key& key, engine::OrlithPreparationCache& cache);

  PluginProcessor* owner_;
};

} // namespace sorvane::plugin
