/*
 * Holds the plug-in's project, its decoded pad sounds and the playback compiled from them for the
 * host's rate. New playback is prepared under mutex_ at most, then swapped in under the callback
 * lock, so the audio thread waits only for the swap. Where both locks are taken, mutex_ comes
 * first; keep that order, or two threads can block each other. Replaced parts move into locals
 * that are destroyed after the callback lock is released. A worker thread follows tempo changes
 * from construction to destruction.
 */
#include "plugin/PluginProcessor.h"

#include "app/ui/PreferenceFiles.h"
#include "decoding/FactoryKits.h"
#include "kit/ProjectFile.h"
#include "plugin/EffectTempoWorker.h"
#include "workspace/EmptyKit.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace sorvane::plugin {
namespace {

constexpr std::uint64_t builtInKitBudget = 268435456;

state::ProjectState makeEmptyProjectState() {
  return state::ProjectState{prototype::makeEmptyKit("Empty kit"), std::nullopt, engine::RendererIdentity::current(),
                             domain::PadAddress(0, 0)};
}

} // namespace

// Starts from an empty project and installs the first factory kit unless the preference says to
// start empty. A kit that fails to load leaves the empty project and a text for the editor, so
// construction still succeeds. The worker starts last, when the project it reads is in place.
PluginProcessor::PluginProcessor(juce::File browserLibrary, juce::File startupPreference,
                                 std::shared_ptr<EffectTempoClock> effectTempoClock)
    : juce::AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      browserLibrary_(std::move(browserLibrary)),
      effectTempoClock_(effectTempoClock != nullptr ? std::move(effectTempoClock)
                                                    : std::make_shared<EffectTempoClock>()),
      project_(makeEmptyProjectState()) {
  engine_.bindHostLocks(&mutex_, &callbackLock());
  auto gain = std::make_unique<juce::AudioParameterFloat>(juce::ParameterID{"master.gain", 1}, "Output gain",
                                                          juce::NormalisableRange<float>(0.0f, 1.0f, 0.0f, 1.0f), 1.0f);
  auto warm = std::make_unique<juce::AudioParameterBool>(juce::ParameterID{"master.warm", 2}, "Master Warm", false);
  // The plain pointers are taken before release gives ownership to the base class, which keeps the
  // parameters as long as the processor lives.
  gain_ = gain.get();
  warm_ = warm.get();
  addParameter(gain.release());
  addParameter(warm.release());

  if (!ui::readAlwaysStartEmpty(startupPreference)) {
    try {
      auto content = prototype::loadFactoryKitContent(0, juce::File(), builtInKitBudget);
      HostPadSamples samples;
      for (std::size_t p = 0; p < samples.size(); ++p)
        if (content.padSamples[p])
          samples[p] = prototype::loadedSampleOf(std::move(*content.padSamples[p]));
      // Must come before the next call, which moves the state and samples away. Rate 0 because the
      // host has not named one yet.
      auto playback = prepareForHost(content.state, samples, 0);
      installProject(HostProjectState{std::move(content.state), 1.0f, false}, std::move(samples), std::move(playback),
                     true, false);
    } catch (const std::exception& e) {
      const juce::String text = "Could not load Modern Trap: " + juce::String::fromUTF8(e.what()) +
                                " Choose a kit to retry or start with an empty project.";
      status_ = text;
      startupError_ = text;
    }
  }
  effectTempoWorker_ = std::make_unique<EffectTempoWorker>(*this);
  effectTempoWorker_->startThread();
}

// The worker holds a plain pointer to this object, so it must end before any member goes. The
// cancel flag is for a compile under way; wake and notify both end a pause, since a clock may wait
// in its own way and the default one waits on the thread. stopThread(-1) then waits without limit.
PluginProcessor::~PluginProcessor() {
  cancelPendingUpdate();
  effectTempoCancel_.store(true);
  effectTempoWorker_->signalThreadShouldExit();
  effectTempoClock_->wake();
  effectTempoWorker_->notify();
  effectTempoWorker_->stopThread(-1);
  effectTempoWorker_.reset();
  releaseResources();
}

const juce::String PluginProcessor::getName() const {
  return "Sorvane";
}

const juce::String PluginProcessor::getProgramName(int index) {
  return index == 0 ? juce::String("Default") : juce::String();
}

bool PluginProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const {
  return layouts.inputBuses.isEmpty() && layouts.outputBuses.size() == 1 &&
         layouts.outputBuses.getReference(0) == juce::AudioChannelSet::stereo();
}

double PluginProcessor::getTailLengthSeconds() const {
  // A looping audition has no end: the host gets the pads' tail then.
  const double pads = engine_.tailHorizon(), audition = engine_.auditionHorizon();
  // With pads at 1.5 and an endless audition the answer is 1.5; if neither is finite it is 0.
  return std::max(std::isfinite(pads) ? pads : 0.0, std::isfinite(audition) ? audition : 0.0);
}

// Keeps the gain usable whatever the parameter holds: NaN or infinity gives 1, and 1.3 is clamped
// to 1.
float PluginProcessor::outputGain() const noexcept {
  const float value = gain_->get();
  if (value == 0.0f)
    return 0.0f;
  if (!std::isfinite(value))
    return 1.0f;
  return std::clamp(value, 0.0f, 1.0f);
}

void PluginProcessor::handleAsyncUpdate() {
  sendParametersAndState();
}

// Call with the callback lock held. Before the host names a rate, the clipper is prepared with 0.
void PluginProcessor::resetWarm() noexcept {
  const std::uint32_t rate = hostRate_.load(std::memory_order_relaxed);
  clipper_.prepare(rate > 0 ? static_cast<double>(rate) : 0.0, warmOn());
}

// Call with the callback lock held. The caller supplies gone and parts and must declare them
// outside the lock's scope, so that freeing the old kernel and sounds does not hold up the audio
// thread. The rate is zeroed before resetWarm, which reads it.
void PluginProcessor::clearHostPlayback(HostPlayback& gone, prototype::SamplerAudio::ReplacedHostParts& parts) {
  std::swap(gone, playback_);
  hostRate_.store(0, std::memory_order_release);
  engine_.clearHostTransport();
  resetWarm();
  parts = engine_.installHostPlayback(nullptr, {}, 0, false, 0.0, 0.0);
  peaks_.clear();
}

void PluginProcessor::prepareToPlay(double sampleRate, int) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  try {
    // Accepts whole rates from 8000 to 192000: 44100 passes, while 44100.5 and NaN are refused.
    // The check comes before the cast, which is undefined for values out of range.
    if (!std::isfinite(sampleRate) || sampleRate < 8000.0 || sampleRate > 192000.0 ||
        std::floor(sampleRate) != sampleRate)
      throw std::runtime_error(rateText);
    {
      const juce::ScopedLock callback(callbackLock());
      engine_.clearHostTransport();
    }
    const auto rate = static_cast<std::uint32_t>(sampleRate);
    // The slow part runs without the callback lock; mutex_ keeps the project and its samples from
    // being replaced meanwhile.
    HostPlayback incoming = prepareForHost(project_, *padSamples_, rate);
    engine_.retainAudio(incoming.snapshotAudio);
    prototype::SamplerAudio::ReplacedHostParts parts;
    {
      const juce::ScopedLock callback(callbackLock());
      // After the swap incoming holds the old playback, which is destroyed after this block. The
      // kernel then moves on into the engine, so playback_ keeps the tables but no kernel.
      std::swap(incoming, playback_);
      hostRate_.store(rate, std::memory_order_release);
      playbackGeneration_.fetch_add(1, std::memory_order_acq_rel);
      resetWarm();
      parts = engine_.installHostPlayback(std::move(playback_.kernel), playback_.noteMap, rate, playback_.anyHold,
                                          playback_.tailBySource, playback_.tailByEdit);
      peaks_.clear();
    }
  } catch (const std::exception& e) {
    // Without a usable rate or kernel nothing old may play on, so the host playback is cleared
    // before the failure is reported.
    HostPlayback gone;
    prototype::SamplerAudio::ReplacedHostParts parts;
    {
      const juce::ScopedLock callback(callbackLock());
      clearHostPlayback(gone, parts);
    }
    setRestoreFailure(juce::String::fromUTF8(e.what()));
  }
}

void PluginProcessor::releaseResources() {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Declared first, so the replaced parts die after the lock.
  HostPlayback gone;
  prototype::SamplerAudio::ReplacedHostParts parts;
  const juce::ScopedLock callback(callbackLock());
  clearHostPlayback(gone, parts);
}

// Silences playback and clears meters and transport, but keeps the project, the kernel and the
// rate.
void PluginProcessor::reset() {
  const juce::ScopedLock callback(callbackLock());
  engine_.clearHostTransport();
  resetWarm();
  engine_.resetRenderState(true);
  peaks_.clear();
}

void PluginProcessor::setMidiCaptureOpen(bool open) {
  const juce::ScopedLock callback(callbackLock());
  captureOpen_ = open;
}

void PluginProcessor::setControllerLearning(bool learning) {
  const juce::ScopedLock callback(callbackLock());
  // Repeating the current state returns early, so it does not cut the sound or drop captured MIDI.
  if (learning_ == learning)
    return;
  learning_ = learning;
  stopAllHeld_ = false;
  captureCount_ = 0;
  // Nothing started before the switch keeps sounding across it.
  engine_.resetRenderState(true);
}

juce::String PluginProcessor::statusText() const {
  // The cast is needed because mutex_ is not mutable and this method is const. The text is copied
  // out while the lock is held.
  const std::lock_guard<std::recursive_mutex> lock(const_cast<std::recursive_mutex&>(mutex_));
  return status_;
}

juce::String PluginProcessor::startupErrorText() const {
  const std::lock_guard<std::recursive_mutex> lock(const_cast<std::recursive_mutex&>(mutex_));
  return startupError_;
}

juce::String PluginProcessor::effectTempoNotice() const {
  const std::lock_guard<std::recursive_mutex> lock(const_cast<std::recursive_mutex&>(mutex_));
  return effectTempoNotice_;
}

juce::String PluginProcessor::loadNote() const {
  const std::lock_guard<std::recursive_mutex> lock(const_cast<std::recursive_mutex&>(mutex_));
  return loadNote_;
}

// A retained state that could not be decoded overrides the given message, since there are no
// sounds to locate for it. The recovery advice is added only when a state is retained.
void PluginProcessor::setFailureStatus(const juce::String& prefix, const juce::String& message) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (retained_ != nullptr && !retained_->decoded) {
    status_ = "Saved by another Sorvane version; your DAW session is kept unchanged";
    return;
  }
  status_ = prefix + message;
  if (retained_ != nullptr)
    status_ << " Saved kit retained for recovery; the current kit is unchanged. Locate its sounds or keep the current "
               "kit.";
}

void PluginProcessor::setRestoreFailure(const juce::String& message) {
  setFailureStatus("Could not restore project: ", message);
}

// Makes a prepared project current. The playback must have been built from this state and for the
// rate in hostRate_, because that rate is passed to the engine along with its kernel. The old
// project, samples and playback end up in the arguments and locals, which outlive the callback
// lock.
void PluginProcessor::installProject(HostProjectState state, HostPadSamples samples, HostPlayback playback,
                                     bool applyMasterControls, bool decodingChanged) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  engine_.retainAudio(playback.snapshotAudio);
  juce::String note;
  // Read before the renderer is overwritten below, or an older project would look current.
  if (state.project.renderer.availability() == engine::RendererAvailability::olderVersion)
    note = "Effects, fades and pad envelopes may sound slightly different.";
  if (decodingChanged)
    note = (note.isEmpty() ? juce::String() : note + " ") + "Sample decoding changed; source files are unchanged.";
  juce::String status = readyText;
  if (note.isNotEmpty())
    status << " " << note;
  state.project.renderer = engine::RendererIdentity::current();

  auto samplesIn = std::make_unique<HostPadSamples>(std::move(samples));
  const auto tempo = state.project.kit.playbackTempo();
  prototype::SamplerAudio::ReplacedHostParts parts;
  {
    const juce::ScopedLock callback(callbackLock());
    std::swap(project_, state.project);
    engine_.setKitTempo({tempo.targetBpm, tempo.followExternalTempo});
    std::swap(padSamples_, samplesIn);
    std::swap(playback_, playback);
    captureCount_ = 0;
    learning_ = false;
    stopAllHeld_ = false;
    parts = engine_.installHostPlayback(std::move(playback_.kernel), playback_.noteMap,
                                        hostRate_.load(std::memory_order_relaxed), playback_.anyHold,
                                        playback_.tailBySource, playback_.tailByEdit);
    // The revision tells the editor to adopt the project. prepareToPlay raises only the
    // generation, as a new rate changes the playback but not the project.
    hostStateRevision_.fetch_add(1, std::memory_order_acq_rel);
    playbackGeneration_.fetch_add(1, std::memory_order_acq_rel);
    peaks_.clear();
    // When false, the current gain and Warm settings stay.
    if (applyMasterControls) {
      // Plain values: the host hears of them through announceParameters.
      static_cast<juce::AudioProcessorParameter*>(gain_)->setValue(gain_->convertTo0to1(state.outputGain));
      static_cast<juce::AudioProcessorParameter*>(warm_)->setValue(state.warm ? 1.0f : 0.0f);
    }
    // Follows the Warm value, so the clipper starts with the setting just installed.
    resetWarm();
    status_ = status;
    loadNote_ = note;
  }
  // A successful install ends any recovery and clears the texts left by earlier failures.
  retained_.reset();
  startupError_ = {};
  effectTempoNotice_ = {};
}

} // namespace sorvane::plugin
