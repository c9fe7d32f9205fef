#pragma once

#include "decoding/DecodedAudio.h"
#include "decoding/TemporaryExportFolder.h"
#include "kit/PadPlaybackSettings.h"
#include "kit/RendererIdentity.h"
#include "kit/SampleEditSettings.h"
#include "workspace/StagedWavFiles.h"
#include "workspace/WavDestinationIdentity.h"
#include "workspace/WavExportLimits.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sorvane {

// The choices of one WAV export; the caller remembers them as its defaults.
struct WavExportOptions {
  std::uint16_t bitDepth = 24;  // 16, 24 or 32 (IEEE float)
  std::uint32_t sampleRate = 0; // 0 keeps each sound's own rate
  bool includePadEnvelope = true;
  bool includePadBalance = true;
  bool includeMaster = true;
  bool includeEdits = true;
  bool includeEffects = true;
};

// Reduce writes at the approved common gain; allowing the clip writes
// 32-bit float at unity gain whatever depth was chosen, so that the peaks
// stay whole.
enum class WavClippingPolicy : std::uint8_t { reduceAllSounds = 0, allowClipping = 1 };

// One pad's sound as captured when the export started.
struct IntegerWavExportSound {
  std::string fileName;
  std::shared_ptr<const engine::DecodedAudio> audio;
  domain::SampleEditSettings edit;
  engine::RendererIdentity renderer = engine::RendererIdentity::current();
  std::optional<double> tempo;
  domain::PadPlaybackSettings pad;
  float masterLevel = 1.0f;
  bool masterWarm = false;
  // The rate the output plays at; pitch and Time render there, as heard.
  // 0 renders them at the sound's own rate.
  std::uint32_t playbackRate = 0;
};

struct IntegerWavExportRequest {
  std::vector<IntegerWavExportSound> sounds;
  std::filesystem::path destination;
  bool destinationIsFolder = false;
  bool allowExistingDestination = false;
};

struct IntegerWavExportAnalysis {
  std::vector<IntegerWavExportSoundAnalysis> sounds;
  double commonGain = 1.0;
  double attenuationDecibels = 0.0;
};

struct IntegerWavExportStagedSound {
  std::filesystem::path spoolFile;
  std::filesystem::path stagedWav;
  std::uint64_t spoolBytes = 0;
  std::uint64_t wavBytes = 0;
  ExportDigest floatDigest{};
};

struct IntegerWavExportResult {
  std::filesystem::path destination;
  std::vector<std::filesystem::path> files;
  WavExportOptions options;
  double attenuation = 1.0;
};

// What a prepared export owns until it is finalized or dropped.
struct IntegerWavExportState {
  std::filesystem::path destination;
  bool destinationIsFolder = false;
  WavExportOptions options;
  IntegerWavExportLimits limits;
  std::uint64_t ditherSeed = 0;
  std::unique_ptr<TemporaryExportFolder> privateFolder;
  IntegerWavExportAnalysis analysis;
  std::vector<IntegerWavExportStagedSound> staged;
  WavDestinationIdentity destinationIdentity;
  std::vector<WavDestinationIdentity> soundIdentities;
  bool destinationExisted = false;
  bool finalized = false;
};

// Renders, converts and spools every sound in `prepare` (nothing reaches the
// destination), then writes, verifies and publishes in `finalize` at the
// gain the user approved. Dropping it unfinalized deletes what it staged.
class PreparedIntegerWavExport {
public:
  static std::unique_ptr<PreparedIntegerWavExport> prepare(const IntegerWavExportRequest& request,
                                                           WavExportOptions options, IntegerWavExportLimits limits,
                                                           const IntegerWavExportExecution& execution);

  ~PreparedIntegerWavExport();
  PreparedIntegerWavExport(PreparedIntegerWavExport&&) noexcept = default;
  PreparedIntegerWavExport& operator=(PreparedIntegerWavExport&&) noexcept = default;

  const IntegerWavExportAnalysis& analysis() const noexcept { return state_->analysis; }
  // The private folder while the export is prepared (empty path after).
  std::filesystem::path privateFolder() const;

  IntegerWavExportResult finalize(double attenuation, const IntegerWavExportExecution& execution,
                                  WavClippingPolicy policy);

private:
  explicit PreparedIntegerWavExport(std::unique_ptr<IntegerWavExportState> state) : state_(std::move(state)) {}
  std::unique_ptr<IntegerWavExportState> state_;
};

// Throws std::invalid_argument unless `name` is a plain, non-reserved .wav
// file name.
void validatePlainWavFileName(const std::string& name);

// The state of a new export with its private folder beside the destination.
std::unique_ptr<IntegerWavExportState> createPrivateWavExportFolder(const IntegerWavExportRequest& request,
                                                                    const WavExportOptions& options,
                                                                    const IntegerWavExportLimits& limits,
                                                                    std::uint64_t ditherSeed);

// Moves every verified staged WAV into place, with backups of replaced files
// and their recovery when publication fails.
void publishStagedWav(IntegerWavExportState& state, const IntegerWavExportExecution& execution);

} // namespace sorvane
