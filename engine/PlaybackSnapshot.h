#pragma once

#include "decoding/DecodedAudio.h"
#include "engine/ElasticPlayback.h"
#include "engine/PreparedSample.h"
#include "engine/orlith/SourceAnalysis.h"
#include "kit/Kit.h"
#include "kit/PadAddress.h"
#include "kit/RendererIdentity.h"
#include "kit/SampleEditSettings.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace sorvane::engine {

class OrlithPreparationCache;

// Audio that layers play in the same way, shared between them. The voice-use
// count is the only thing that changes once a snapshot is built; the kernel
// keeps it.
struct PlaybackAsset {
  PlaybackAsset(std::shared_ptr<const DecodedAudio> a, std::shared_ptr<const orlith::PreparedSource> o)
      : audio(std::move(a)), orlithSource(std::move(o)) {}

  std::shared_ptr<const DecodedAudio> audio;
  std::shared_ptr<const orlith::PreparedSource> orlithSource;
  mutable std::atomic<std::uint32_t> voiceUses{0};
};

// A pad's playback settings as frame counts, gains and envelope steps.
struct CompiledPad {
  std::uint16_t firstLayer = 0;
  std::uint8_t layerCount = 0;
  std::uint16_t voiceLimit = 16;
  std::uint8_t chokeGroupNumber = 0;
  std::uint8_t mode = 0;
  std::uint64_t releaseFrames = 1;
  double releaseStep = 0.0;
  float leftGain = 1.0f;
  float rightGain = 1.0f;
  std::uint64_t attackFrames = 0;
  double attackStep = 0.0;
  std::uint64_t decayFrames = 0;
  double decayStep = 0.0;
  double sustainLevel = 1.0;

  std::uint8_t chokeGroup() const noexcept { return chokeGroupNumber; }
  std::uint8_t playbackMode() const noexcept { return mode; }
  std::uint64_t gateReleaseFrames() const noexcept { return releaseFrames; }
  double gateReleaseStep() const noexcept { return releaseStep; }
  float balanceLeft() const noexcept { return leftGain; }
  float balanceRight() const noexcept { return rightGain; }
  std::uint64_t envelopeAttackFrames() const noexcept { return attackFrames; }
  double envelopeAttackStep() const noexcept { return attackStep; }
  std::uint64_t envelopeDecayFrames() const noexcept { return decayFrames; }
  double envelopeDecayStep() const noexcept { return decayStep; }
  double envelopeSustain() const noexcept { return sustainLevel; }
};

// What a layer plays, compared between snapshots to tell whether a playing
// voice still plays the same thing.
struct LayerIdentity {
  const DecodedAudio* convertedAudio = nullptr;
  domain::SampleId::Bytes sampleId{};
  std::uint64_t trimStart = 0;
  std::uint64_t trimEnd = 0;
  std::uint64_t fadeIn = 0;
  std::uint64_t fadeOut = 0;
  std::int32_t gain = 0;
  std::uint8_t reverse = 0;
  std::uint8_t normalized = 0;
  domain::SampleEffectSettings effects;
  std::uint8_t directSource = 0;
  domain::SampleEqualizerSettings equalizer;

  friend bool operator==(const LayerIdentity&, const LayerIdentity&) = default;
};

// One layer ready to play: frames at the snapshot's rate unless noted.
struct CompiledLayer {
  const PlaybackAsset* asset = nullptr;
  const PlaybackAsset* baseAsset = nullptr;
  std::int64_t startFrame = 0;
  std::int64_t direction = 1;
  std::uint64_t length = 1;
  float gain = 1.0f;
  std::uint64_t fadeInFrames = 0;
  double fadeInStep = 0.0;
  std::uint64_t fadeOutFrames = 0;
  double fadeOutStep = 0.0;
  std::uint64_t startShiftFrames = 0;
  double startFraction = 0.0; // of the source, in source frames
  double endFraction = 0.0;
  std::uint64_t renderedFrames = 1;
  domain::SampleId::Bytes sampleId{};
  std::uint8_t pitchTimeReady = 0;
  std::uint8_t stretchEngine = 0;
  std::int32_t pitch = 0; // cents
  std::uint16_t timePermille = 1000;
  std::uint64_t spanFrames = 0; // before Time
  std::shared_ptr<ElasticPlayback> elastic;
  LayerIdentity identity;
};

// What the caller lends a compile: the cache of Orlith preparations and
// renders (a local one when null), the audio it already keeps live elsewhere,
// the live sound budget, cancellation and a tempo for effect timing.
struct PitchPreparationContext {
  OrlithPreparationCache* cache = nullptr;
  std::span<const std::shared_ptr<const DecodedAudio>> retainedAudio;
  std::uint64_t liveBudget = std::uint64_t{8} << 30;
  const std::atomic<bool>* cancel = nullptr;
  std::optional<double> tempo;
  // Threads that render the missing effects beds and prepare the missing
  // Orlith analyses before the compile walks the kit; 1 does all in turn.
  unsigned threads = 1;
};

// The compiled, immutable form of a kit that the audio thread plays.
// Compiled on a pool thread; read without locks.
class PlaybackSnapshot {
public:
  static constexpr std::uint32_t currentRendererVersion = 28;
  static constexpr std::size_t padCount = domain::PadAddress::padCount;

  // Throws on every failure; nothing partial is returned.
  static std::unique_ptr<const PlaybackSnapshot> compile(const domain::Kit& kit,
                                                         std::span<const PreparedSample> prepared,
                                                         std::uint32_t sampleRate, const RendererIdentity& renderer,
                                                         const PitchPreparationContext& context);

  PlaybackSnapshot(std::uint32_t sampleRate, std::uint32_t rendererVersion,
                   std::vector<std::shared_ptr<PlaybackAsset>> assets, const std::array<CompiledPad, padCount>& pads,
                   std::vector<CompiledLayer> layers);

  std::uint32_t sampleRate() const noexcept { return sampleRate_; }
  std::uint32_t rendererVersion() const noexcept { return rendererVersion_; }

  // std::out_of_range above 127.
  const CompiledPad& pad(std::size_t index) const;
  const CompiledPad& padAt(const domain::PadAddress& address) const noexcept;
  std::pair<const CompiledLayer*, std::size_t> padLayers(std::size_t index) const;
  std::pair<const CompiledLayer*, std::size_t> layersAt(const domain::PadAddress& address) const noexcept;
  // Unchecked, for the audio thread.
  const CompiledPad& padUnchecked(std::size_t index) const noexcept { return pads_[index]; }
  std::pair<const CompiledLayer*, std::size_t> layersUnchecked(std::size_t index) const noexcept {
    return {layers_.data() + pads_[index].firstLayer, pads_[index].layerCount};
  }

  std::span<const std::shared_ptr<PlaybackAsset>> assets() const noexcept { return assets_; }
  std::span<const CompiledLayer> layers() const noexcept { return layers_; }
  // Each asset's audio once, in asset order.
  std::vector<std::shared_ptr<const DecodedAudio>> retainedAudio() const;
  double longestLayerSeconds(bool bySource) const noexcept;

private:
  std::uint32_t sampleRate_;
  std::uint32_t rendererVersion_;
  std::vector<std::shared_ptr<PlaybackAsset>> assets_;
  std::array<CompiledPad, padCount> pads_;
  std::vector<CompiledLayer> layers_;
};

} // namespace sorvane::engine
