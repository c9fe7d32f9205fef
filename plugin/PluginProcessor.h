#pragma once

#include "browser/BrowserWaveformScheduler.h"
#include "engine/OutputPeaks.h"
#include "engine/SamplerAudio.h"
#include "engine/WarmClipper.h"
#include "kit/ProjectState.h"
#include "plugin/EffectTempoClock.h"
#include "plugin/HostPlayback.h"
#include "plugin/state/HostStateBlob.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace sorvane::plugin {

// The VST3 instrument: owns the engine in hosted mode, the project with the
// decoded sounds of its pads, their preparation for the host rate and the
// two host parameters. Host calls and the editor take the processor mutex,
// then the callback lock; block processing runs only under the callback
// lock, which the wrapper holds around processBlock.
class PluginProcessor : public juce::AudioProcessor, public juce::AsyncUpdater {
public:
  static constexpr std::size_t captureCapacity = 256;
  static constexpr int maximumBlockEvents = 1024;
  static constexpr const char* readyText =
      "Project ready. The host saves this kit and master controls. Keep the original sound files.";
  static constexpr const char* startText = "Load a .sorvane project to play it in your host.";
  static constexpr const char* rateText = "This build requires an integer host rate from 8 to 192 kHz.";

  struct CapturedMessage {
    std::uint8_t status = 0, data1 = 0, data2 = 0;
  };

  class EffectTempoWorker;

  // Tests give the effect tempo thread a clock of their own.
  PluginProcessor(juce::File browserLibrary, juce::File startupPreference,
                  std::shared_ptr<EffectTempoClock> effectTempoClock = nullptr);
  ~PluginProcessor() override;

  const juce::String getName() const override;
  void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
  void releaseResources() override;
  void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
  void processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
  double getTailLengthSeconds() const override;
  bool acceptsMidi() const override { return true; }
  bool producesMidi() const override { return false; }
  bool supportsMPE() const override { return false; }
  bool isMidiEffect() const override { return false; }
  void reset() override;
  juce::AudioProcessorParameter* getBypassParameter() const override { return nullptr; }
  // The window that shows the hosted workspace (PluginEditor.cpp).
  juce::AudioProcessorEditor* createEditor() override;
  bool hasEditor() const override { return true; }
  int getNumPrograms() override { return 1; }
  int getCurrentProgram() override { return 0; }
  void setCurrentProgram(int) override {}
  const juce::String getProgramName(int index) override;
  void changeProgramName(int, const juce::String&) override {}
  void getStateInformation(juce::MemoryBlock& destination) override;
  void setStateInformation(const void* data, int sizeInBytes) override;
  bool isBusesLayoutSupported(const BusesLayout& layouts) const override;
  void handleAsyncUpdate() override;

  // Preparation for a rate (0: note map, bindings and Hold flag only).
  // Throws with the budget, kernel, profile or conversion text.
  static HostPlayback prepareHostPlayback(const state::ProjectState& project, const HostPadSamples& samples,
                                          std::uint32_t rate,
                                          std::span<const std::shared_ptr<const engine::DecodedAudio>> live,
                                          std::optional<double> tempo, std::uint64_t budget = liveAudioBudgetBytes);
  HostPlayback prepareForHost(const state::ProjectState& project, const HostPadSamples& samples, std::uint32_t rate);
  SharedAudioList collectLiveAudio();
  std::uint64_t remainingLiveAudioBudget();
  void checkLiveAudioBudget(const HostPadSamples& incoming, const HostPlayback& playback,
                            std::span<const std::shared_ptr<const engine::DecodedAudio>> extra);
  // The one way a project enters the processor and the engine.
  void installProject(HostProjectState state, HostPadSamples samples, HostPlayback playback, bool applyMasterControls,
                      bool decodingChanged);
  void setRestoreFailure(const juce::String& message);
  // Gives up the retained saved kit shown under `sequence`; takes the mutex.
  juce::Result keepCurrentKit(std::uint64_t sequence);
  bool hasRetainedProject() const;
  std::uint64_t retainedSequence() const;
  // Tell the host about changed parameters or other changed state; off the
  // message thread the parameters go through the async update.
  void announceParameters();
  void announceStateChanged();
  // Open a project file, or locate the sounds of the retained saved kit
  // shown under `sequence`. Heavy work runs without the processor mutex;
  // a restore or rate change meanwhile makes them fail without installing.
  juce::Result loadProject(const juce::File& file, std::function<bool()> shouldCancel);
  juce::Result recoverSounds(const std::vector<juce::File>& chosenFiles, std::uint64_t sequence,
                             std::function<bool()> shouldCancel);
  // Every state the hosted workspace activates, so that the next save holds
  // it; a no-op while a saved kit is retained. Returns the revision; throws
  // std::runtime_error when the state cannot be saved.
  std::uint64_t adoptWorkspaceState(state::ProjectState project, HostPadSamples samples);
  struct SessionSnapshot {
    state::ProjectState project;
    HostPadSamples samples;
    std::uint64_t revision = 0;
    juce::String loadNote;
  };
  SessionSnapshot snapshotSession() const;
  bool isRecallCurrent(std::uint64_t revision) const;
  const HostPlayback& hostPlayback() const noexcept { return playback_; }
  bool stopAllHeld() const noexcept { return stopAllHeld_; }
  // Tests inject a failing encoder.
  using StateEncoder = std::function<HostStateEncoding(const HostProjectState&)>;
  void setStateEncoder(StateEncoder encoder);

  // The effect tempo thread's results: the notice (empty after a success or
  // without synced effects), the tempo it last installed and how often.
  juce::String effectTempoNotice() const;
  double appliedEffectTempo() const noexcept { return appliedEffectTempo_.load(std::memory_order_acquire); }
  std::uint64_t effectTempoChanges() const noexcept { return effectTempoChanges_.load(std::memory_order_acquire); }
  // Tests shrink the live audio budget of its recompiles.
  void setEffectTempoBudget(std::uint64_t bytes) noexcept {
    effectTempoBudget_.store(bytes, std::memory_order_relaxed);
  }

  // "master.gain" as applied: exactly 0 is 0, not finite is 1, else clamped.
  float outputGain() const noexcept;
  bool warmOn() const noexcept { return warm_->get(); }

  // Editor and tests.
  juce::String statusText() const;
  juce::String startupErrorText() const;
  juce::String loadNote() const;
  const juce::File& browserLibraryFile() const noexcept { return browserLibrary_; }
  std::uint32_t hostRate() const noexcept { return hostRate_.load(std::memory_order_acquire); }
  std::uint64_t playbackGeneration() const noexcept { return playbackGeneration_.load(std::memory_order_acquire); }
  std::uint64_t hostStateRevision() const noexcept { return hostStateRevision_.load(std::memory_order_acquire); }
  std::uint64_t droppedMidi() const noexcept { return droppedMidi_.load(std::memory_order_relaxed); }
  engine::OutputPeaks outputPeaks() const noexcept { return peaks_.read(); }
  const state::ProjectState& project() const noexcept { return project_; }
  prototype::SamplerAudio& engine() noexcept { return engine_; }
  const engine::WarmClipper& warmClipper() const noexcept { return clipper_; }
  juce::AudioParameterFloat& gainParameter() noexcept { return *gain_; }
  juce::AudioParameterBool& warmParameter() noexcept { return *warm_; }
  std::recursive_mutex& processorMutex() noexcept { return mutex_; }
  // Under the callback lock: the editor's view of the controller input.
  void setMidiCaptureOpen(bool open);
  void setControllerLearning(bool learning);
  std::size_t capturedCount() const noexcept { return captureCount_; }

  // The editor's services (PluginProcessorEditorServices.cpp). While an
  // editor is open, block processing captures host notes and controllers
  // for its Controller page.
  void setEditorOpen(bool open);
  // The captured messages in capture order, time stamp 0; the capture
  // starts again empty.
  std::vector<juce::MidiMessage> takeCapturedMidi();
  // The built-in kit's start-up failure, once, and not while a saved kit is
  // retained (the recovery panel speaks for it then).
  juce::String takeStartupError();
  std::optional<std::uint64_t> retainedStateSequence() const;
  // Tests stand in for a built-in kit that failed to load.
  void setStartupError(const juce::String& text);
  CapturedMessage captured(std::size_t index) const noexcept { return capture_[index % captureCapacity]; }

private:
  juce::CriticalSection& callbackLock() const noexcept { return const_cast<juce::CriticalSection&>(getCallbackLock()); }
  // History cleared, the mix straight at "master.warm", no ramp.
  void resetWarm() noexcept;
  // Under both locks: no playback, rate 0; the replaced parts go to `gone`.
  void clearHostPlayback(HostPlayback& gone, prototype::SamplerAudio::ReplacedHostParts& parts);
  // Both parameters' current values, each in a gesture, then the state
  // change; message thread only.
  void sendParametersAndState();
  void setFailureStatus(const juce::String& prefix, const juce::String& message);
  // After a load threw, under `lock` again: cancelled, or the host moved on
  // (`stillCurrent` false), fails quietly; otherwise the status says why.
  juce::Result loadFailure(std::unique_lock<std::recursive_mutex>& lock, const std::exception& error,
                           const std::function<bool()>& cancel, const std::function<bool()>& stillCurrent,
                           const juce::String& prefix);
  struct Incoming {
    state::ProjectState project;
    HostPadSamples samples;
    HostPlayback playback;
    bool decodingChanged = false;
  };
  // Relinks, decodes, prepares and proves encodable; throws.
  Incoming prepareIncoming(state::ProjectState project, const juce::File& projectFile,
                           const std::vector<juce::File>& chosenFiles, float gain, bool warm, std::uint32_t rate,
                           const SharedAudioList& live, std::uint64_t remaining, double tempo,
                           const std::function<bool()>& cancel) const;
  void recordDropped() noexcept { droppedMidi_.fetch_add(1, std::memory_order_relaxed); }

  // 1.-2.
  prototype::BrowserWaveformScheduler::ModuleLifetime waveformModule_;
  juce::File browserLibrary_;
  // 3.-4. Effect tempo state shared with its thread.
  juce::String effectTempoNotice_;
  std::atomic<double> appliedEffectTempo_{0.0};
  std::atomic<std::uint64_t> effectTempoChanges_{0};
  std::atomic<bool> effectTempoCancel_{false};
  std::atomic<bool> bypassed_{false};
  std::shared_ptr<EffectTempoClock> effectTempoClock_;
  std::atomic<std::uint64_t> effectTempoBudget_{liveAudioBudgetBytes};
  // 6.-8.
  std::recursive_mutex mutex_;
  std::mutex loadMutex_;
  prototype::SamplerAudio engine_;
  // 9.-14.
  std::atomic<std::uint64_t> hostStateRevision_{0};
  std::atomic<std::uint64_t> playbackGeneration_{0};
  state::ProjectState project_;
  std::unique_ptr<HostPadSamples> padSamples_ = std::make_unique<HostPadSamples>();
  HostPlayback playback_;
  std::atomic<std::uint32_t> hostRate_{0};
  // 15. Owned by the base class.
  juce::AudioParameterFloat* gain_ = nullptr;
  juce::AudioParameterBool* warm_ = nullptr;
  // 16.-17.
  engine::WarmClipper clipper_;
  const void* lastSnapshot_ = nullptr;
  // 18.
  juce::String status_{startText};
  juce::String startupError_;
  juce::String loadNote_;
  // 19. A saved state this build could not restore, kept byte for byte so
  // that saving the song does not replace it with the current kit.
  struct RetainedHostState {
    std::vector<std::uint8_t> bytes;
    std::optional<HostProjectState> decoded;
    std::uint64_t sequence = 0;
  };
  std::unique_ptr<RetainedHostState> retained_;
  std::uint64_t restoreAttempts_ = 0;
  // The last bytes the host received or gave, handed back when an encode
  // fails so that the song never loses its kit.
  std::vector<std::uint8_t> lastGoodState_;
  StateEncoder encoder_ = encodeHostState;
  // 20.-22.
  std::atomic<std::uint64_t> droppedMidi_{0};
  std::array<CapturedMessage, captureCapacity> capture_{};
  std::size_t captureCount_ = 0;
  bool captureOpen_ = false;
  bool learning_ = false;
  bool stopAllHeld_ = false;
  engine::SharedOutputPeaks peaks_;
  // Started last, stopped first.
  std::unique_ptr<EffectTempoWorker> effectTempoWorker_;
};

} // namespace sorvane::plugin
