#pragma once

#include "decoding/DecodedAudio.h"
#include "decoding/ImportRecords.h"
#include "decoding/TemporaryExportFolder.h"
#include "kit/SampleEditSettings.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace sorvane {

// Refuses a rendered sound of `samples` floats whose WAV file would exceed
// the 4 GiB that the re-import reads, before anything is written.
void requireBounceFitsWav(std::uint64_t samples);

// One pad's edited sound rendered to a new 32-bit float WAV in a private
// folder, proven by re-importing it, and published once without ever
// replacing anything. Dropping it unpublished deletes what it staged.
class StagedBounce {
public:
  static std::unique_ptr<StagedBounce> create(const engine::DecodedAudio& audio, const domain::SampleEditSettings& edit,
                                              const juce::File& destination, std::uint64_t pcmLimit,
                                              std::uint32_t rendererVersion, const std::optional<double>& tempo);

  // The re-imported sample, already naming its final path.
  const prototype::ImportedSample& stagedFile() const { return *bouncedSample_; }
  const juce::File& destination() const { return destination_; }
  void publish();

private:
  StagedBounce() = default;
  juce::File destination_;
  std::unique_ptr<TemporaryExportFolder> privateFolder_;
  std::optional<prototype::ImportedSample> bouncedSample_;
};

// Bounces of several pads into one new folder ("pad-001.wav" to
// "pad-128.wav"), published together.
class StagedBounceBatch {
public:
  static std::unique_ptr<StagedBounceBatch> create(const juce::File& destination);

  // The pad's re-imported sample, pointing inside the final folder.
  prototype::ImportedSample stageForPad(int padIndex, const engine::DecodedAudio& audio,
                                        const domain::SampleEditSettings& edit, std::uint64_t pcmLimit,
                                        std::uint32_t rendererVersion, const std::optional<double>& tempo);
  void publish();

private:
  StagedBounceBatch() = default;
  juce::File destination_;
  std::unique_ptr<TemporaryExportFolder> privateFolder_;
};

} // namespace sorvane
