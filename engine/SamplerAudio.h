#pragma once

#include "decoding/DecodedAudio.h"
#include "edit/LiveEqualizer.h"
#include "engine/ElasticPlayback.h"
#include "engine/KernelEvent.h"
#include "engine/LiveElasticStart.h"
#include "engine/MidiClockTempo.h"
#include "engine/OutputPeaks.h"
#include "engine/OutputPreferences.h"
#include "engine/PadEvents.h"
#include "engine/PadStatusRecord.h"
#include "engine/PadVoiceStatus.h"
#include "engine/PlaybackKernel.h"
#include "engine/PlaybackSnapshot.h"
#include "engine/StreamingPreview.h"
#include "engine/WarmClipper.h"
#include "engine/orlith/SourceAnalysis.h"
#include "kit/ControllerProfile.h"
#include "kit/PadAddress.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace sorvane::prototype {

// The one audio engine object of a window. Standalone it owns the audio
// device and is its callback; hosted, the host drives renderBlock and the
// device half stays idle. It holds the playback kernel with the installed
// snapshot, takes pad triggers from the message and MIDI threads through
// lock-free queues, publishes pad status through sequence-counted records,
// keeps the master level, the meters and the audition channel.
//
// Threads: control operations on the message thread; renderBlock on the
// audio thread (allocates, locks and waits for nothing); the MIDI entry
// points on the MIDI thread. Locks, always in this order: the host's
// recursive mutex (hosted only), then the callback lock (the host's
// critical section, or the device manager's audio callback lock, under
// which the standalone callback runs). Nothing is destroyed under the
// callback lock: it is moved out and destroyed after.
class SamplerAudio : public juce::AudioIODeviceCallback, private juce::Timer {
public:
  static constexpr std::size_t padCount = domain::PadAddress::padCount;
  static constexpr std::size_t queueSlots = 257;
  static constexpr std::size_t drainLimit = 128;
  static constexpr std::size_t scratchFrames = 4096;
  static constexpr std::size_t tailFrames = 576;
  static constexpr const char* hostManagedText = "Audio output is managed by the host.";
  static constexpr const char* storageConflictText = "Audio preference storage cannot change after output starts.";

  struct PadStatus {
    std::uint64_t activity = 0;
    double progress = 0.0;
    double position = 0.0;
    std::uint8_t active = 0;
    std::array<std::uint8_t, 16> sampleId{};
    std::uint8_t originalSound = 0;
    std::uint8_t releasing = 0;
    double releasePosition = 0.0;
    double levelAtRelease = 0.0;
    double releaseShare = 0.0;
    double level = 0.0;
  };

  struct TriggeredPad {
    std::size_t pad = 0;
    std::uint64_t count = 0;
  };

  struct Statistics {
    std::uint64_t callbacksRendered = 0;
    std::uint64_t stopEpochsApplied = 0;
    std::uint64_t droppedPadEvents = 0;
    std::uint64_t framesRendered = 0;
    std::uint64_t audibleCallbacks = 0;
    std::uint64_t overFullScaleFrames = 0;
    // Frames whose mix was not a finite number and was played as silence.
    std::uint64_t nonFiniteFrames = 0;
    std::uint64_t droppedCueHits = 0;
  };

  // What a loading audition passes to tell whether a pad was hit since.
  struct PreviewStartGuard {
    std::uint64_t session = 0;
    std::uint64_t lastTriggeredCount = 0;
    std::uint64_t triggerCount = 0;
    bool useTriggerCount = false;
  };

  // A pad hit remembered while its sound was loading.
  struct LoadingHit {
    std::uint64_t session = 0;
    std::uint64_t hitNumber = 0;
    std::uint64_t auditionGeneration = 0;
    std::size_t pad = 0;
    float velocity = 0.0f;
    std::uint64_t auditionSession = 0;
    std::uint64_t triggerCount = 0;
  };

  struct CueHit {
    std::uint64_t cueMode = 0;
    std::uint64_t startFrame = 0;
    PadSet pads;
    std::uint8_t fromHeldPosition = 0;
    std::int32_t pitch = 0;
    TriggerOwner owner;
    std::uint8_t engine = 1;
    std::uint64_t stopEpoch = 0;
    std::uint64_t hitGeneration = 0;
  };

  struct MidiNotification {
    enum Kind : std::uint64_t { noteOn = 0, noteOff = 1, reset = 2 };
    std::uint64_t captureWord = 0;
    PadSet pads;
    TriggerOwner owner;
    std::uint64_t kind = noteOn;
    std::uint64_t generation = 0;
  };

  struct MidiPlaybackEvent {
    std::uint32_t note = 0;
    std::int32_t channel = 1;
    float velocity = 0.0f;
    bool noteOff = false;
  };

  struct KitTempo {
    double tempo = 120.0;
    bool followExternalTempo = false;
  };
  struct ExternalTempo {
    double tempo = 0.0; // 0: none
    bool hosted = false;
  };

  SamplerAudio();
  ~SamplerAudio() override;
  SamplerAudio(const SamplerAudio&) = delete;
  SamplerAudio& operator=(const SamplerAudio&) = delete;

  // Device half (standalone).
  juce::String startOutput(const juce::File& storage);
  void saveDevicePreferences();
  juce::String describeOutput();
  juce::AudioDeviceManager& deviceManager() noexcept { return deviceManager_; }
  // Replaces the output preferences before output starts (the settings side
  // gives its own); false afterwards.
  bool useOutputPreferences(std::unique_ptr<OutputPreferences> preferences);
  OutputPreferences& outputPreferences() noexcept { return *preferences_; }
  bool outputStarted() const noexcept { return outputStarted_; }

  // Plug-in build: the host's recursive mutex and its callback critical
  // section. Bound once, before any other call.
  void bindHostLocks(std::recursive_mutex* hostMutex, juce::CriticalSection* hostCallbackLock) noexcept;
  bool hosted() const noexcept { return hostMutex_ != nullptr; }
  std::unique_lock<std::recursive_mutex> lockHost();
  juce::CriticalSection& callbackLock() noexcept;

  // Snapshot installation and playback control.
  bool installPlaybackSnapshot(std::unique_ptr<const engine::PlaybackSnapshot>& snapshot,
                               std::optional<std::uint64_t> expectedAuditionGeneration = std::nullopt,
                               std::optional<std::uint64_t> expectedOutputGeneration = std::nullopt);
  bool replacePlayback(std::unique_ptr<const engine::PlaybackSnapshot>& snapshot,
                       const domain::ControllerProfile& profile, std::optional<std::uint64_t> bank = std::nullopt);
  void clearPlayback();
  void stopAllSounds();
  void fadeOutPadVoices();
  void resetPadActivity();
  // Audio thread only, inside the render callback.
  void resetRenderState(bool clearAudition) noexcept;

  void collectLiveAudio(std::vector<std::shared_ptr<const engine::DecodedAudio>>& out);
  void retainAudio(std::span<const std::shared_ptr<const engine::DecodedAudio>> list);
  // Entries of the retained list, released ones included until the next
  // retainAudio drops them.
  std::size_t retainedAudioCount();
  void collectGarbage();

  void setMasterLevel(float level) noexcept;
  float masterLevel() const noexcept { return masterLevel_.load(std::memory_order_relaxed); }
  void setWarm(bool on) noexcept { warm_.store(on, std::memory_order_relaxed); }
  bool warm() const noexcept { return warm_.load(std::memory_order_relaxed); }

  // Pads.
  void queuePadTrigger(std::size_t pad, float velocity, TriggerOwner owner, double startPosition, bool exclusive);
  void queuePadRelease(std::uint32_t guiToken);
  void dropGuiHeld() noexcept;
  void releaseAllMidiNotes() noexcept;
  void setHeldPadRepeat(bool on);
  PadStatus padStatus(std::size_t pad) const noexcept;
  TriggeredPad lastTriggeredPad() const noexcept;
  bool padAcceptsTrigger(std::size_t pad) const noexcept;
  bool isPadMuted(std::size_t pad) const noexcept;
  bool isPadSoloed(std::size_t pad) const noexcept;
  void setPadsMuted(PadSet pads, bool muted);
  void setPadsSoloed(PadSet pads, bool soloed);
  bool setPadElasticOverride(std::size_t pad, std::int32_t pitchCents, std::uint16_t speedPermille);

  // Live per-pad states: unapplied equalizer, pitch and speed edits heard on
  // the sounding pad. The kernel plays them; the engine owns the records.
  bool setLiveSampleState(std::size_t pad, const domain::SampleEqualizerSettings& equalizer);
  void clearLiveSampleState(std::size_t pad);
  bool hasLiveSampleStates();
  engine::PadLayerStates padLayerStates(std::size_t pad);
  bool installLiveElasticStarts(std::size_t pad, std::unique_ptr<engine::LiveElasticStart> start,
                                std::uint64_t expectedAuditionGeneration);
  void refreshPadElastic(std::size_t pad);
  void refreshPadLayers(std::size_t pad);
  bool hasPadLayerSlot(std::size_t pad) const noexcept { return pad < padCount && padSlots_[pad] != nullptr; }
  static TriggerOwner checkMidiTriggerOwner(std::uint8_t channel, std::uint8_t note);

  // Audition channel.
  bool startPreview(std::shared_ptr<const engine::DecodedAudio> audio, std::uint64_t expectedAuditionGeneration,
                    std::uint64_t startFrame, std::uint64_t endFrame, std::int32_t pitchCents, double stretch,
                    std::uint8_t engine, std::shared_ptr<const orlith::PreparedSource> prepared);
  bool startEditPreview(std::shared_ptr<const engine::DecodedAudio> audio, std::uint64_t expectedAuditionGeneration,
                        std::uint64_t startFrame, std::uint64_t endFrame, bool loop,
                        std::unique_ptr<engine::LiveEqualizer> equalizer);
  bool startStreamedPreview(std::shared_ptr<StreamingPreview> preview, std::uint64_t expectedAuditionGeneration,
                            std::uint64_t startFrame, std::uint64_t endFrame, float gain,
                            std::optional<PreviewStartGuard> guard = std::nullopt);
  bool seekAudition(std::uint64_t frame);
  bool startCuePlayback(std::shared_ptr<const engine::DecodedAudio> audio, std::uint64_t startFrame,
                        std::uint64_t endFrame, TriggerOwner owner);
  void stopCueAudition();
  bool switchSourceEngine(std::shared_ptr<const engine::DecodedAudio> audio, std::int32_t pitchCents, double stretch,
                          std::uint16_t engine, std::shared_ptr<const orlith::PreparedSource> prepared);
  bool swapAuditionAudio(std::shared_ptr<const engine::DecodedAudio> current,
                         std::shared_ptr<const engine::DecodedAudio> replacement,
                         std::uint64_t expectedAuditionGeneration, bool loop);
  void stopPreview();
  bool stopStreamedPreview(const std::shared_ptr<StreamingPreview>& preview);
  bool stopEqualizerListen(const std::shared_ptr<const engine::DecodedAudio>& audio);
  bool startEqualizerListen(std::shared_ptr<const engine::DecodedAudio> audio,
                            std::unique_ptr<engine::LiveEqualizer> equalizer, bool loop);
  std::optional<std::pair<float, float>>
  takeEqualizerListenLevels(const std::shared_ptr<const engine::DecodedAudio>& audio);
  bool isAuditionSource(const std::shared_ptr<const engine::DecodedAudio>& audio,
                        const std::shared_ptr<StreamingPreview>& preview);
  bool auditionActive() const noexcept { return audition_.active.load(std::memory_order_acquire); }
  std::uint64_t auditionPlayhead() const noexcept { return audition_.playhead.load(std::memory_order_relaxed); }
  std::uint64_t auditionLength() const noexcept { return audition_.sourceLength.load(std::memory_order_relaxed); }
  std::uint64_t auditionSession() const noexcept { return audition_.session.load(std::memory_order_acquire); }

  // Loading auditions.
  std::uint64_t beginLoadingPads(PadSet pads);
  std::optional<LoadingHit> takeLoadingTrigger(std::uint64_t session);
  std::optional<LoadingHit> peekLoadingTrigger();
  bool playLoadedAudition(std::size_t pad, float velocity, std::uint64_t expectedAuditionGeneration,
                          PreviewStartGuard guard);
  void queueComparisonTrigger(std::size_t pad, bool original, double startPosition);

  // MIDI (MIDI thread unless noted).
  void handleMidiPlaybackEvent(const MidiPlaybackEvent& event);
  void releasePadFromMidi(std::uint32_t note, std::int32_t channel);
  void clearHeldMidiNotes() noexcept;
  void handleMidiClock(std::uint8_t status, double timeSeconds) noexcept;
  void resetMidiClock() noexcept;
  void setKitTempo(KitTempo settings);
  KitTempo kitTempo();
  ExternalTempo effectiveTempo(std::optional<double> nowSeconds = std::nullopt);
  ExternalTempo updateEffectiveTempo(double nowSeconds) noexcept;
  double effectiveTempoValue() const noexcept { return effectiveTempo_.load(std::memory_order_relaxed); }
  // Plug-in build: the host's tempo stamped at a time (seconds); an unusable
  // stamp or a tempo outside 20 to 300 BPM counts as none.
  void setHostTransport(double tempo, double timeSeconds) noexcept;
  // Forgets the host's tempo and the MIDI clock.
  void clearHostTransport() noexcept;
  void useControllerProfile(const domain::ControllerProfile& profile);
  void selectControllerBank(std::size_t bank);
  std::size_t controllerBank() const noexcept { return bank_; }
  PadSet notePads(std::uint32_t note) const noexcept;
  void setMidiCapture(bool on);
  std::optional<MidiNotification> takeMidiNotification();
  void setMidiPadSelectArmed(bool on) noexcept;
  bool acknowledgeMidiPadSelect() noexcept;
  std::uint64_t midiPadSelectWord() const noexcept { return padSelectWord_.load(std::memory_order_acquire); }
  bool isMidiNoteHeld(std::int32_t channel, std::uint32_t note) const noexcept;
  std::uint64_t armCueTriggers(PadSet cuePads, std::uint64_t startFrame, bool fixedStart,
                               const std::array<std::uint8_t, 16>& identity, std::uint64_t frameCount);
  std::uint64_t disarmCueTriggers(bool keepCueMode);
  // The session word in force: the one the latest arm returned while nothing
  // has moved the capture on since.
  std::uint64_t cueTriggerSession() const noexcept { return cueMode_.load(std::memory_order_acquire); }
  void setCuePitch(std::int32_t cents, std::uint8_t engine);
  std::optional<CueHit> takeCueHit();

  // Audio callback.
  void audioDeviceIOCallbackWithContext(const float* const* inputs, int inputCount, float* const* outputs,
                                        int outputCount, int frames,
                                        const juce::AudioIODeviceCallbackContext& context) override;
  void audioDeviceAboutToStart(juce::AudioIODevice* device) override;
  void audioDeviceStopped() override;
  void renderBlock(float* const* outputs, int outputCount, int frames,
                   std::span<const engine::KernelEvent> hostEvents) noexcept;

  // Plug-in build, audio thread: a stereo span with events at its start.
  void renderHostBlock(float* left, float* right, int frames, std::span<const engine::KernelEvent> events) noexcept;
  // The note step of host MIDI: records the held note; true when a running
  // note capture took it (reported, or an unmapped note-on in that state).
  bool hostNoteInput(std::uint32_t note, std::int32_t channel, bool on) noexcept;
  // The pads of a host note-on that the pad pick or the sampler cue took.
  PadSet triggerHostNote(std::uint32_t note, std::int32_t channel) noexcept;
  // Where the cued source sounds on its most recent pad voice.
  std::optional<std::uint64_t> estimateSourceFrame() const noexcept;
  // Whether host note-offs must produce releases (a Hold pad or the sampler).
  bool hostReleasesWanted() const noexcept {
    return holdInUse_.load(std::memory_order_acquire) || releasesNeeded_.load(std::memory_order_acquire) != 0;
  }
  // Raises the meters' peaks with a block the host rendered.
  void recordOutputPeaks(float left, float right) noexcept;
  // The snapshot the kernel plays, compared by identity; null without one.
  const void* playbackSnapshotIdentity() const noexcept;
  std::uint64_t playbackGeneration() const noexcept { return outputGeneration(); }

  // Published values.
  std::uint64_t auditionGeneration() const noexcept { return auditionGeneration_.load(std::memory_order_acquire); }
  std::uint64_t outputGeneration() const noexcept { return outputGeneration_.load(std::memory_order_acquire); }
  std::uint64_t silenceCounter() const noexcept { return silenceCounter_.load(std::memory_order_acquire); }
  std::uint32_t deviceSampleRate() const noexcept { return deviceRate_.load(std::memory_order_acquire); }
  bool playbackReady() const noexcept { return ready_.load(std::memory_order_acquire); }
  bool holdInUse() const noexcept { return holdInUse_.load(std::memory_order_acquire); }
  double tailHorizon() const noexcept { return tailHorizon_.load(std::memory_order_acquire); }
  double auditionHorizon() const noexcept { return auditionHorizon_.load(std::memory_order_acquire); }
  float renderStatus() const noexcept { return renderStatus_.load(std::memory_order_relaxed); }
  engine::OutputPeaks takeOutputPeaks() noexcept;
  PadSet takePadsHit() noexcept;
  Statistics statistics() const noexcept;
  std::uint64_t triggerCount() const noexcept { return triggerCount_.load(std::memory_order_acquire); }
  // For inspection: the running kernel (null without one). Message thread.
  const engine::PlaybackKernel* kernel() const noexcept { return kernel_.get(); }
  const engine::WarmClipper& warmClipper() const noexcept { return clipper_; }
  float slewedLevel() const noexcept { return slewedLevel_; }

private:
  struct AuditionChannel {
    std::shared_ptr<const engine::DecodedAudio> audio;
    std::shared_ptr<StreamingPreview> streamed;
    std::uint64_t streamedEnd = 0;
    float streamedGain = 1.0f;
    std::shared_ptr<const engine::DecodedAudio> elasticSource;
    std::shared_ptr<const orlith::PreparedSource> prepared;
    std::unique_ptr<engine::ElasticPlayback> elastic;
    bool elasticOn = false;
    std::unique_ptr<engine::LiveEqualizer> equalizer;
    bool listen = false;
    float listenPeak = 0.0f;
    double listenEnergy = 0.0;
    std::uint64_t listenCount = 0;
    std::uint64_t elasticStartFrame = 0;
    std::uint8_t engine = 1;
    std::int32_t pitch = 0;
    double stretch = 1.0;
    std::uint64_t startSample = 0, endSample = 0;
    std::uint64_t loopStartSample = 0;
    bool loop = false;
    bool cue = false;
    std::uint64_t cueStart = 0, cueEnd = 0;
    TriggerOwner cueOwner;
    std::unique_ptr<engine::ElasticPlayback> pendingCue;
    bool cueHeld = false;
    bool cueStarted = false;
    // Started for a pad whose sound is loading: a real pad hit hands over.
    bool loadingAudition = false;
    std::array<double, tailFrames * 2> tail{};
    std::uint64_t tailRead = 0, tailEnd = 0;
    std::uint64_t fadeProgress = 0;
    std::uint32_t fadeIn = 0, fadeOut = 0;
    bool started = false;
    bool producedOutput = false;
    bool firstOutputNoted = false;
    std::atomic<std::uint64_t> playhead{0};
    std::atomic<std::uint64_t> sourceLength{0};
    std::atomic<bool> active{false};
    std::atomic<std::uint64_t> session{0};
  };

  // What the channel lets go of, destroyed after the locks.
  struct Displaced {
    std::shared_ptr<const engine::DecodedAudio> audio, elasticSource;
    std::shared_ptr<StreamingPreview> streamed;
    std::shared_ptr<const orlith::PreparedSource> prepared;
    std::unique_ptr<engine::ElasticPlayback> elastic, pendingCue;
    std::unique_ptr<engine::LiveEqualizer> equalizer;
  };

public:
  using NoteMap = std::array<PadSet, 128>;
  // What a host install replaced, destroyed by the caller after its locks.
  struct ReplacedHostParts {
    std::unique_ptr<engine::PlaybackKernel> kernel;
    Displaced audition;
    std::array<std::unique_ptr<engine::LiveElasticStart>, padCount> padSlots;
    ReplacedHostParts() = default;
    ReplacedHostParts(ReplacedHostParts&&) noexcept = default;
    ReplacedHostParts& operator=(ReplacedHostParts&&) noexcept = default;
    ~ReplacedHostParts();
  };
  // Plug-in build, under the host mutex and the callback lock: the prepared
  // kernel (or none), its note map, the host rate and the tails in seconds
  // (by source frames, by edited length).
  ReplacedHostParts installHostPlayback(std::unique_ptr<engine::PlaybackKernel> kernel, const NoteMap& noteMap,
                                        std::uint32_t hostRate, bool anyHold, double tailBySource, double tailByEdit);
  // The note map alone; the Hold flag is only ever raised here.
  void setHostNoteMap(const NoteMap& noteMap, bool anyHold);

private:
  struct PendingLoadedAudition {
    QueuedPadEvent event;
    std::uint64_t expectedAuditionGeneration = 0;
    PreviewStartGuard guard;
    std::uint64_t hitCount = 0;
    std::uint64_t outputGeneration = 0;
  };

  struct CueContext {
    PadSet pads = PadSet::all();
    std::uint64_t defaultStart = 0;
    std::array<std::uint8_t, 16> identity{};
    std::uint64_t frameCount = 0;
    std::int32_t pitch = 0;
    std::uint8_t engine = 1;
    std::uint8_t armed = 0;
    std::uint8_t fixedStart = 1;
  };

  template <typename T> struct Queue {
    juce::AbstractFifo fifo{static_cast<int>(queueSlots)};
    std::array<T, queueSlots> slots{};
    bool push(const T& value) noexcept;
    bool pop(T& value) noexcept;
    bool peek(int index, T& value) const noexcept;
    int ready() const noexcept { return fifo.getNumReady(); }
  };

  // The callback's own state, kept between calls only where the engine
  // owns it.
  struct RenderLocal;

  void timerCallback() override;
  // Tells the terminal once of each change of the output's state.
  void reportOutputState(const juce::String& status);

  // Locks of control operations.
  struct Locks {
    std::unique_lock<std::recursive_mutex> host;
    juce::CriticalSection* callback = nullptr;
    explicit Locks(SamplerAudio& engine);
    ~Locks();
    void unlockCallback() noexcept;
  };

  void resetPadStatusRecords() noexcept;
  void publishPadStatus() noexcept;
  void advance(std::atomic<std::uint64_t>& counter) noexcept { counter.fetch_add(1, std::memory_order_acq_rel); }
  void resetClipperForRate() noexcept;
  void disarmCueContext() noexcept;
  void writeCueContext(const CueContext& context) noexcept;
  CueContext readCueContext(std::uint64_t& sequence) const noexcept;
  struct CueStart {
    bool mayStart = false;
    std::uint64_t frame = 0;
  };
  std::optional<std::uint64_t> sourceFrameOf(const CueContext& context) const noexcept;
  CueStart cueStartFor(const CueContext& context, bool armed) const noexcept;
  void clearAuditionState(Displaced& out) noexcept;
  void captureTail() noexcept;
  // Ends the sounding audition through its tail, under the locks.
  void silenceAudition() noexcept;
  // Stops the voices of pads that mute and solo no longer let play.
  void applyMuteAndSolo() noexcept;
  void computeFades(std::uint64_t playLength) noexcept;
  bool commonStartChecks(std::uint32_t audioRate, std::uint64_t expectedAuditionGeneration, std::uint64_t startFrame,
                         std::uint64_t& endFrame, std::uint64_t sourceFrames) const noexcept;
  // The audio and streamed slots; with `everything` also the elastic
  // objects and the equalizer.
  void detachAudition(Displaced& out, bool everything = false) noexcept;
  static bool slotMatches(const engine::LiveElasticStart& slot, const engine::PadLayerStates& states) noexcept;
  void rebuildNoteTable(const domain::ControllerProfile& profile, std::size_t bank,
                        std::array<PadSet, 128>& table) const;
  bool guardMatches(const PreviewStartGuard& guard) const noexcept;
  bool pendingPadTrigger() const noexcept;

  // Audio thread.
  bool renderAuditionFrame(double& left, double& right) noexcept;
  void beginCue() noexcept;
  void stopAuditionIntoTail() noexcept;
  void recomputeFadesAudio(std::uint64_t playLength) noexcept;
  void finishCallback(RenderLocal& local, int frames) noexcept;
  void takeQueuedEvents(RenderLocal& local) noexcept;
  void filterEpochs(RenderLocal& local) noexcept;
  bool addPending(RenderLocal& local, const engine::KernelEvent& event, std::size_t pad) noexcept;
  void handleMidiEntry(RenderLocal& local, const QueuedPadEvent& entry) noexcept;
  void postNotification(const MidiNotification& n) noexcept;

  // 1. Device half.
  juce::AudioDeviceManager deviceManager_;
  std::unique_ptr<OutputPreferences> preferences_;
  // 2. Locks.
  std::recursive_mutex ownMutex_;
  std::recursive_mutex* hostMutex_ = nullptr;
  juce::CriticalSection* hostCallbackLock_ = nullptr;
  // 3. Retained audio.
  std::vector<std::weak_ptr<const engine::DecodedAudio>> retained_;
  // 4. Kernel.
  std::unique_ptr<engine::PlaybackKernel> kernel_;
  // 5. Pad layer slots.
  std::array<std::unique_ptr<engine::LiveElasticStart>, padCount> padSlots_{};
  // 6. Audition channel.
  AuditionChannel audition_;
  // 7. Generations and words read by other threads.
  std::atomic<std::uint64_t> auditionGeneration_{0};
  std::atomic<std::uint64_t> outputGeneration_{0};
  std::atomic<std::uint64_t> silenceCounter_{0};
  std::atomic<std::uint64_t> cueMode_{0};
  std::atomic<std::uint64_t> droppedCueHits_{0};
  std::atomic<std::uint64_t> padSelectWord_{0};
  std::atomic<std::uint64_t> captureWord_{0};
  std::atomic<std::uint64_t> notificationGeneration_{0};
  std::atomic<std::uint64_t> cueHitGeneration_{0};
  // 8. Notifications and cue context.
  Queue<MidiNotification> notifications_;
  std::uint64_t lastSeenNotification_ = 0;
  std::optional<MidiNotification> keptNotification_;
  std::atomic<std::uint64_t> cueSequence_{0};
  // Written under cueSequence_; read by the MIDI thread. Relaxed atomics
  // word by word so that a torn read is detected, never undefined.
  std::array<std::atomic<std::uint64_t>, 9> cueWords_{};
  CueContext cue_;
  Queue<CueHit> cueHits_;
  // 9. Clock and tempo.
  engine::MidiClockTempo clock_;
  KitTempo kitTempo_;
  std::atomic<double> effectiveTempo_{120.0};
  std::atomic<double> hostTempo_{0.0};
  std::atomic<double> hostTempoTime_{-1.0};
  // 10. Pad event queues.
  Queue<QueuedPadEvent> guiQueue_;
  Queue<QueuedPadEvent> midiQueue_;
  // 11. Note table.
  std::array<PadSet, 128> noteTable_{};
  std::size_t bank_ = 0;
  bool sharedBank_ = false;
  // 12. Scratch.
  std::array<float, scratchFrames> scratchLeft_{};
  std::array<float, scratchFrames> scratchRight_{};
  std::array<engine::PadVoiceStatus, padCount> statusScratch_{};
  // 13. Output state.
  std::atomic<std::uint32_t> deviceRate_{0};
  std::atomic<bool> ready_{false};
  std::atomic<double> tailHorizon_{0.0};
  std::atomic<double> auditionHorizon_{0.0};
  double longestNormal_ = 0.0, longestOriginal_ = 0.0;
  std::atomic<std::uint64_t> triggerEpoch_{0};
  std::atomic<std::uint64_t> outputEpoch_{0};
  std::atomic<std::uint64_t> stopEpoch_{0};
  std::atomic<std::uint64_t> guiReleaseEpoch_{0};
  std::atomic<std::uint64_t> midiReleaseEpoch_{0};
  std::uint64_t seenStop_ = 0, seenGuiRelease_ = 0, seenMidiRelease_ = 0, seenSilence_ = 0;
  std::atomic<bool> holdInUse_{false};
  std::atomic<float> masterLevel_{0.8f};
  std::atomic<bool> warm_{false};
  engine::WarmClipper clipper_;
  float slewedLevel_ = 0.8f;
  std::atomic<float> renderStatus_{0.0f};
  std::atomic<float> peakLeft_{0.0f}, peakRight_{0.0f};
  // One mask of 16 slots per bank.
  static_assert(domain::PadAddress::slotsPerBank == 16);
  std::array<std::atomic<std::uint16_t>, domain::PadAddress::bankCount> padsHit_{};
  // 14. Mute and solo.
  std::array<std::atomic<std::uint8_t>, padCount> muted_{};
  std::array<std::atomic<std::uint8_t>, padCount> soloed_{};
  std::atomic<std::int32_t> soloCount_{0};
  // 15. Last triggered.
  std::atomic<std::uint64_t> lastTriggered_{0};
  std::uint64_t triggerSequence_ = 0;
  std::atomic<std::uint64_t> triggerCount_{0};
  // 16. Loading triggers.
  PadSet loadingPads_;
  std::atomic<bool> loadingAny_{false};
  std::array<std::atomic<std::uint64_t>, 2> loadingWords_{};
  std::uint64_t loadingSession_ = 0;
  std::uint64_t loadingOutputGeneration_ = 0;
  std::uint64_t loadingHitNumber_ = 0;
  std::optional<LoadingHit> rememberedHit_;
  std::optional<PendingLoadedAudition> pendingLoaded_;
  // 17-18. Pad status.
  std::array<PadStatusRecord, padCount> status_{};
  std::array<std::uint64_t, padCount> activity_{};
  // 19. Repeat.
  std::atomic<std::uint8_t> repeatHeld_{0};
  std::atomic<std::uint8_t> releasesNeeded_{0};
  // 20. Held MIDI notes.
  std::array<std::atomic<std::uint64_t>, 32> heldNotes_{};
  // 21. Statistics.
  std::atomic<std::uint64_t> callbacksRendered_{0};
  std::atomic<std::uint64_t> stopEpochsApplied_{0};
  std::atomic<std::uint64_t> droppedEvents_{0};
  std::atomic<std::uint64_t> framesRendered_{0};
  std::atomic<std::uint64_t> audibleCallbacks_{0};
  std::atomic<std::uint64_t> overFullScale_{0};
  std::atomic<std::uint64_t> nonFinite_{0};
  std::uint64_t installCounter_ = 0;
  // 22.
  bool outputStarted_ = false;
  // What the terminal was last told: whether the output ran, and the status.
  std::optional<std::pair<bool, juce::String>> reportedOutput_;
};

} // namespace sorvane::prototype
