#pragma once

#include "edit/LiveEqualizer.h"
#include "engine/ElasticPlayback.h"
#include "engine/KernelEvent.h"
#include "engine/LiveElasticStart.h"
#include "engine/PadVoiceStatus.h"
#include "engine/PlaybackSnapshot.h"
#include "kit/PadAddress.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace sorvane::engine {

// One sounding voice: a compiled layer being played from its audio.
struct KernelVoice {
  static constexpr std::uint16_t noLiveSlot = 0xffff;

  const PlaybackAsset* audio = nullptr; // null: free slot
  const PlaybackAsset* heldBase = nullptr;
  std::int64_t position = 0;
  std::int64_t step = 1;
  std::uint64_t rendered = 0;
  std::uint64_t length = 0;
  std::uint64_t sequenceHigh = 0, sequenceLow = 0;
  std::uint8_t pad = 0;
  float gain = 1.0f, leftGain = 1.0f, rightGain = 1.0f;
  std::uint64_t fadeInFrames = 0;
  double fadeInReciprocal = 0.0;
  std::uint64_t fadeOutFrames = 0;
  double fadeOutReciprocal = 0.0;
  std::uint8_t chokeGroup = 0;
  std::uint8_t ownerKind = 0;
  std::uint32_t ownerId = 0;
  std::uint64_t releaseFrames = 1;
  double releaseReciprocal = 0.0;
  std::uint64_t releaseRemaining = 0;
  std::uint64_t attackFrames = 0;
  double attackReciprocal = 0.0;
  std::uint64_t decayFrames = 0;
  double decayReciprocal = 0.0;
  double sustain = 1.0;
  double levelAtRelease = 1.0;
  std::uint64_t envelopeDelay = 0;
  double rangeStart = 0.0, rangeEnd = 1.0;
  std::uint64_t statusLength = 1, statusOrigin = 0;
  std::array<std::uint8_t, 16> sampleId{};
  std::uint8_t originalSound = 0, normalSound = 0, exclusive = 0, audible = 0;
  std::uint64_t startOffset = 0;
  std::uint64_t clickOrigin = 0, clickInFrames = 0, clickOutFrames = 0;
  double clickInReciprocal = 0.0, clickOutReciprocal = 0.0;
  ElasticPlayback* elastic = nullptr;
  std::uint16_t layerIndex = 0;
  std::uint64_t regionLength = 0;
  std::int64_t regionStart = 0;
  double sourceStatusLength = 1.0, sourceStatusOrigin = 0.0;
  std::uint16_t speed = 1000;
  std::uint8_t elasticLayer = 0;
  double releasePosition = 0.0, releaseShare = 0.0;
  LayerIdentity identity;
  std::uint8_t usesBase = 0;
  std::uint8_t repeat = 0, hold = 0, retriggered = 0;
  float velocity = 1.0f;
  std::uint8_t engineKind = 0;
  std::uint16_t liveSlot = noLiveSlot; // live equalizer slot, or none
};

// A stopped voice fading out over the kernel's fade length.
struct KernelTail {
  KernelVoice voice;
  std::uint64_t remaining = 0; // 0: free
};

// Left and right output of one block.
struct KernelOutput {
  float* left = nullptr;
  std::size_t leftLength = 0;
  float* right = nullptr;
  std::size_t rightLength = 0;
};

// The real-time pad voice engine: up to 256 voices playing the layers of the
// current playback snapshot, with voice limits, choke groups, envelopes and
// short fade-out tails. Everything is preallocated: once constructed and
// given a snapshot, processing neither allocates, locks nor throws. A new
// snapshot reaches the audio thread through a three-slot lock-free exchange;
// retired snapshots are destroyed on the control thread only.
class PlaybackKernel {
public:
  static constexpr std::size_t maxVoices = 256;
  static constexpr std::size_t maxEvents = 128;
  static constexpr std::size_t padCount = domain::PadAddress::padCount;
  static constexpr std::size_t maxFadeFrames = 576;
  static constexpr std::size_t retirePoolSize = 1024;
  static constexpr std::uint32_t maxUsesPerAudio = 1023;
  static constexpr std::size_t liveEqualizerSlots = 512;
  static constexpr std::uint32_t liveRendererVersion = 28;

  enum ProcessStatus : std::uint8_t { done = 0, inactive = 1, noSnapshot = 2, badOutput = 3, badEvents = 4 };

  PlaybackKernel(std::size_t capacity, std::size_t maximumBlock, std::uint32_t sampleRate);
  ~PlaybackKernel();
  PlaybackKernel(const PlaybackKernel&) = delete;
  PlaybackKernel& operator=(const PlaybackKernel&) = delete;

  void activate() noexcept;
  void deactivate() noexcept;
  void reset() noexcept;
  bool active() const noexcept { return active_; }

  std::uint32_t sampleRate() const noexcept { return sampleRate_; }
  std::uint64_t fadeFrames() const noexcept { return fadeFrames_; }
  std::size_t activeVoiceCount() const noexcept;
  // The last processed block was silence with nothing sounding or starting.
  bool lastBlockSilent() const noexcept { return silentBlock_; }
  std::size_t elasticVoiceLimit() const noexcept;
  std::uint64_t remainingTailFrames() const noexcept;
  std::size_t tailCount() const noexcept { return tailCount_; }
  std::uint32_t errorCount() const noexcept { return errors_.load(std::memory_order_relaxed); }
  void fadeOutAllVoices() noexcept;

  std::uint8_t process(std::span<const KernelEvent> events, const KernelOutput& output) noexcept;

  void releaseOwnerKind(std::uint8_t kind) noexcept;
  void stopRepeating(std::uint8_t kind, int pad) noexcept; // pad < 0: every pad
  void stopPadVoices(std::size_t pad) noexcept;
  void padStatusRecords(std::span<PadVoiceStatus, padCount> out) const noexcept;

  // The voice slots, for inspection.
  const KernelVoice& voice(std::size_t slot) const noexcept { return voices_[slot]; }

  // Snapshot exchange, control side. loadSnapshot installs the first
  // snapshot of an inactive kernel and always consumes it; swapSnapshot
  // publishes a newer one to the running kernel and takes it only when it
  // returns 0. A caller that swaps under the callback lock calls
  // prepareElasticVoices and reclaimSnapshotSlots before taking it, so that
  // the swap itself neither builds engines nor frees much.
  std::uint8_t loadSnapshot(std::uint64_t generation, std::unique_ptr<const PlaybackSnapshot> snapshot);
  std::uint8_t swapSnapshot(std::uint64_t generation, std::unique_ptr<const PlaybackSnapshot>& snapshot);
  std::size_t reclaimSnapshotSlots();
  bool prepareElasticVoices(const PlaybackSnapshot& snapshot);

  // A pad's pitch (cents) and speed (per mille) while the user drags them,
  // heard on its sounding voices at once. Control side, under the callback
  // lock.
  struct ElasticOverride {
    bool present = false;
    std::int32_t pitch = 0;
    std::uint16_t speed = 1000;
  };
  bool setPadElasticOverride(std::size_t pad, std::int32_t pitchCents, std::uint16_t speedPermille);
  void clearPadElasticOverride(std::size_t pad);
  ElasticOverride padElasticOverride(std::size_t pad) const noexcept {
    return pad < padCount ? overrides_[pad] : ElasticOverride{};
  }
  // A pad's prepared elastic starts (null: none), used by hits at the
  // record's pitch and speed while it still matches the pad's layers. The
  // record stays the caller's and must outlive its installation. Under the
  // callback lock.
  bool setLiveElasticStart(std::size_t pad, const LiveElasticStart* start) noexcept;
  const LiveElasticStart* liveElasticStart(std::size_t pad) const noexcept {
    return pad < padCount ? liveStarts_[pad] : nullptr;
  }
  // What the pad's layers play, for preparing a live elastic start; empty
  // when any layer cannot play elastically. Under the callback lock; takes
  // shared references only.
  PadLayerStates padLayerStates(std::size_t pad) const noexcept;

  // Live sample states: an unapplied equalizer edit of a pad heard on its
  // sounding voices. The pool is built once, off the callback lock
  // (allocates); the other calls run under it and never allocate. The
  // equalizers given are only read.
  bool ensureLiveEqualizerPool();
  bool setLiveSampleState(std::size_t pad, const LiveEqualizer& mono, const LiveEqualizer& stereo) noexcept;
  void clearLiveSampleState(std::size_t pad) noexcept;
  bool liveSampleStateActive(std::size_t pad) const noexcept;
  std::size_t liveEqualizerSlotsInUse() const noexcept;

  std::uint64_t inUseGeneration() const noexcept { return inUseGeneration_.load(std::memory_order_acquire); }
  // The newest generation loaded or swapped in; a later swap must exceed it.
  std::uint64_t publishedGeneration() const noexcept { return publishedGeneration_; }
  const PlaybackSnapshot* currentSnapshot() const noexcept { return current_; }
  // Assets kept alive for voices after their snapshot went.
  std::size_t retiredAssetCount() const noexcept;

private:
  struct ElasticPool {
    std::array<std::unique_ptr<ElasticPlayback>, 16> engines;
    std::array<std::uint8_t, 16> inUse{};
    std::size_t size = 0;
  };
  struct LiveSlot {
    LiveEqualizer equalizer;
    std::array<float, maxFadeFrames * 2> captured{};
    std::uint32_t position = 0, length = 0; // crossfade
    bool inUse = false;
  };
  struct LiveSampleState {
    LiveEqualizer mono, stereo;
    LayerIdentity identity;
    bool active = false;
  };
  struct LivePool {
    std::vector<LiveSlot> slots;
    std::vector<LiveSampleState> pads;
  };
  struct Slot {
    std::unique_ptr<const PlaybackSnapshot> snapshot;
    std::atomic<std::uint64_t> state{0};
    std::uint64_t generation = 0;
  };
  static constexpr std::uint16_t none = 256;

  void handleEvent(const KernelEvent& event) noexcept;
  std::size_t startVoice(const CompiledLayer& layer, std::uint16_t layerIndex, std::uint8_t pad, float velocity,
                         const CompiledPad& settings, std::uint8_t selector, std::uint8_t ownerKind,
                         std::uint32_t ownerId, bool exclusive, bool repeat, bool hold, double startPosition) noexcept;
  void beginRelease(KernelVoice& voice) noexcept;
  void stopVoice(std::size_t slot) noexcept;
  void freeVoice(std::size_t slot) noexcept;
  void releaseSlot(std::size_t slot, bool engineTaken) noexcept;
  void enforcePadLimit(std::uint8_t pad, std::size_t limit) noexcept;
  std::size_t oldestWhere(bool (*pred)(const KernelVoice&)) const noexcept;

  void renderFrame(float* left, float* right) noexcept;
  bool renderVoiceFrame(KernelVoice& voice, double& left, double& right) noexcept;
  bool renderTailFrame(KernelTail& tail, double& left, double& right) noexcept;
  void finishTail(KernelTail& tail) noexcept;
  void clearTail(KernelTail& tail) noexcept;
  double envelopeLevel(const KernelVoice& voice) const noexcept;
  PadVoiceStatus statusOf(const KernelVoice& voice) const noexcept;
  void storeStoppedStatus(const KernelVoice& voice) noexcept;
  void giveBackUses(const KernelVoice& voice) noexcept;
  void decrementUses(const PlaybackAsset* asset) noexcept;

  ElasticPlayback* acquireEngine(std::uint8_t kind) noexcept;
  bool preparePool(std::uint8_t kind);
  void applyPitchAndSpeed(KernelVoice& voice, std::int32_t pitch, std::uint16_t speed) noexcept;
  void enforceElasticLimit() noexcept;
  std::pair<std::int32_t, std::uint16_t> effective(std::uint8_t pad, const CompiledLayer& layer) const noexcept;
  void returnEngine(ElasticPlayback* engine) noexcept;

  void linkNewest(std::size_t slot) noexcept;
  void unlink(std::size_t slot) noexcept;
  bool slotFree(std::size_t slot) const noexcept { return voices_[slot].audio == nullptr; }

  bool liveStartMatches(const LiveElasticStart& start, std::size_t pad) const noexcept;
  bool attachLiveEqualizer(KernelVoice& voice, const CompiledLayer& layer, const LiveEqualizer& equalizer,
                           bool crossfade) noexcept;
  bool detachLiveEqualizer(KernelVoice& voice, const CompiledLayer& layer) noexcept;
  void followIdentity(KernelVoice& voice, std::uint64_t tailFrames) noexcept;
  void freeLiveSlot(KernelVoice& voice) noexcept;
  const LiveEqualizer* liveEqualizerFor(std::uint8_t pad, const CompiledLayer& layer) const noexcept;
  void dropStaleLiveStates() noexcept;
  void liveSourceFrame(KernelVoice& voice, double& left, double& right) noexcept;
  void restartVoice(std::size_t slot, const CompiledLayer& layer, std::array<std::uint8_t, maxVoices>& moved) noexcept;
  void linkBySequence(std::size_t slot) noexcept;
  bool needsEngine(const KernelVoice& voice) const noexcept;

  void pickUpSnapshot() noexcept;
  void reconcileVoices(int onlyPad = -1) noexcept;
  int claimSlot() noexcept;
  void retirePending(std::uint64_t word) noexcept;
  void releaseIdleRetired() noexcept;

  std::size_t capacity_;
  std::size_t maximumBlock_;
  std::uint32_t sampleRate_;
  std::uint64_t fadeFrames_;
  double fadeStep_;
  bool active_ = false;

  std::array<KernelVoice, maxVoices> voices_{};
  // One past the highest slot in use, so the walks over every voice skip
  // the free slots above it (a slot is a few cache lines of its own).
  std::size_t walkEnd_ = 0;
  std::array<KernelTail, maxVoices> tails_{};
  std::size_t tailCount_ = 0;
  std::array<double, maxFadeFrames * 2> ring_{};
  std::size_t ringPosition_ = 0;
  bool silentBlock_ = false;
  std::uint64_t ringCount_ = 0;

  std::array<std::uint16_t, maxVoices> older_{};
  std::array<std::uint16_t, maxVoices> newer_{};
  std::uint16_t oldest_ = none, newest_ = none;
  std::array<std::uint16_t, padCount> padVoices_{};
  std::uint64_t sequenceHigh_ = 0, sequenceLow_ = 0;
  std::array<PadVoiceStatus, padCount> padStatus_{};
  std::array<ElasticOverride, padCount> overrides_{};
  std::array<const LiveElasticStart*, padCount> liveStarts_{};
  std::atomic<LivePool*> livePool_{nullptr};
  std::unique_ptr<LivePool> ownedLivePool_;

  struct Retrigger {
    std::uint8_t pad;
    std::uint8_t ownerKind;
    std::uint32_t ownerId;
    float velocity;
  };
  std::array<Retrigger, maxVoices> retriggers_{};
  std::size_t retriggerCount_ = 0;

  std::array<std::atomic<ElasticPool*>, 2> pools_{};
  std::array<std::unique_ptr<ElasticPool>, 2> ownedPools_{};

  std::array<Slot, 3> slots_{};
  std::atomic<std::uint64_t> pending_{0};
  int inUseSlot_ = -1;
  const PlaybackSnapshot* current_ = nullptr;
  std::uint64_t acceptedGeneration_ = 0, publishedGeneration_ = 0;
  std::atomic<std::uint64_t> inUseGeneration_{0};
  std::uint64_t sequence_ = 0;
  std::atomic<std::uint32_t> errors_{0};
  std::array<std::shared_ptr<PlaybackAsset>, retirePoolSize> retired_{};
};

} // namespace sorvane::engine
