#pragma once

#include "engine/SamplerAudio.h"
#include "workspace/PreparedState.h"
#include "workspace/WorkspaceState.h"
#include "workspace/session/PreparationPart.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace sorvane::prototype::workspace {

// What the session's parts share: the kit as activated, the current pad,
// where the preparations stand, the engine (the session's own or the
// host's), the shutdown flag and the listeners that show all of it. A part
// takes this object and the other parts it uses in its constructor.
//
// Threads: message thread, except the engine itself, whose state is read and
// changed under lockEngineState(); a host's audio thread takes the same lock,
// and the audio callback is the engine's. Background jobs never see this
// object: they copy what they read and test the shutdown flag.
class SessionShared {
public:
  using SharedState = workspace_state::SharedState;
  using CancelFlag = workspace_state::CancelFlag;
  static constexpr int padCount = static_cast<int>(workspace_state::State::padCount);

  // What the window shows of the session; every call has an empty default,
  // so a listener takes only what it shows. Message thread.
  class Listener {
  public:
    virtual ~Listener() = default;
    // A state was installed, or the pads' loading or focus changed; the
    // editor of the selected pad stays open when `keepEditor` is set.
    virtual void stateInstalled(bool keepEditor) { juce::ignoreUnused(keepEditor); }
    // The session's flags changed what may be done now.
    virtual void controlsChanged(bool keepEditor) { juce::ignoreUnused(keepEditor); }
    virtual void statusChanged(const juce::String& text, bool error) { juce::ignoreUnused(text, error); }
    // A kit preparation started or ended.
    virtual void busyChanged(bool busy) { juce::ignoreUnused(busy); }
    // The kit's playback tempo or the effect tempo changed.
    virtual void tempoChanged() {}
    // The audio output's readout may have changed.
    virtual void audioStatusChanged() {}
    // A new project replaced the kit: nothing held may keep sounding.
    virtual void kitReplaced() {}
    // A preparation has been activated (or failed to be); the last failure
    // text is preparations().notice().
    virtual void preparationActivated(const workspace_state::PreparedState& prepared) { juce::ignoreUnused(prepared); }
    // A preparation that held the Edit view suspended has ended; with
    // `focus` the field that had the keyboard focus takes it back.
    virtual void editingReleased(bool focus) { juce::ignoreUnused(focus); }
    // An undo or redo is about to be prepared: a gesture still moving the
    // pads ends first, so the step replaces what the pads show.
    virtual void historyStepping() {}
  };

  // A null host engine makes a standalone session with its own engine.
  explicit SessionShared(SamplerAudio* hostEngine);
  SessionShared(const SessionShared&) = delete;
  SessionShared& operator=(const SessionShared&) = delete;

  // ---- The kit as activated and the current pad ----
  const SharedState& state() const { return current; }
  void install(SharedState next) { current = std::move(next); }
  int currentPad() const { return pad; }
  // The engine's controller bank follows the current pad's bank, so that no
  // repaint has to set it.
  void setCurrentPad(int next);
  // Counts the current pad's changes, so that a view that missed some can
  // tell its pad was left, even when it is current again.
  std::uint64_t currentPadChanges() const { return padChanges; }

  // ---- Where the preparations stand ----
  PreparationPart& preparations() { return preparing; }
  const PreparationPart& preparations() const { return preparing; }

  // ---- The engine ----
  SamplerAudio& engine() const { return *audio; }
  bool isHosted() const { return hosted; }
  std::unique_lock<std::recursive_mutex> lockEngineState() const { return audio->lockHost(); }
  int engineOutputRate() const { return static_cast<int>(audio->deviceSampleRate()); }
  bool engineOutputReady() const { return audio->playbackReady(); }
  std::uint64_t engineAuditionGeneration() const { return audio->auditionGeneration(); }
  std::uint64_t engineOutputGeneration() const { return audio->outputGeneration(); }
  // What a menu, prompt, chooser or drag keeps of the output it opened on,
  // and whether that output still stands at its answer. Only a device start
  // or stop and a cleared or replaced playback move it: Stop all and the end
  // of a preview leave an open choice as good as it was.
  std::uint64_t choiceGeneration() const { return engineOutputGeneration(); }
  bool choiceGenerationHolds(std::uint64_t captured) const { return captured == engineOutputGeneration(); }
  // The audio output runs at the rate the kit was prepared for.
  bool outputCurrent() const { return engineOutputReady() && engineOutputRate() == preparing.preparedRate(); }
  // The engine's audition generation still stands for `guard`: equal, or
  // advanced since only by Stop all, which ends sounds but changes nothing
  // that a load or a change in flight was prepared for.
  bool auditionGenerationHolds(std::uint64_t guard) const;
  // Stop all moved the audition generation on from `before` to now.
  void noteStopAll(std::uint64_t before);

  // ---- Shutdown ----
  // Raised when the session shuts down; long project work stops on it.
  const CancelFlag& shutdownFlag() const { return cancelFlag; }
  // A hosted project adopted in place of the old one: the old project's
  // jobs stop on the raised flag and later jobs take a fresh one.
  void renewShutdownFlag() {
    cancelFlag->store(true);
    cancelFlag = std::make_shared<std::atomic<bool>>(false);
  }

  // ---- The listeners ----
  void addListener(Listener* listener) { listeners.add(listener); }
  void removeListener(Listener* listener) { listeners.remove(listener); }
  void setStatus(const juce::String& text, bool showError);
  void refreshPadButtons(bool keepEditor);
  void refreshControls(bool keepEditor);
  void refreshTempoDisplays();
  void refreshAudioStatus();
  void setBusy(bool busy);
  void kitReplaced();
  void preparationActivated(const workspace_state::PreparedState& prepared);
  void editingReleased(bool focus);
  void historyStepping();

private:
  template <typename Callback> void notify(Callback&& callback);

  std::unique_ptr<SamplerAudio> ownedAudio;
  SamplerAudio* audio = nullptr;
  bool hosted = false;
  SharedState current;
  int pad = 0;
  std::uint64_t padChanges = 0;
  PreparationPart preparing;
  // The audition generations that Stop all alone moved through, first to last.
  std::uint64_t stopAllGenerationFrom = 0, stopAllGenerationTo = 0;
  CancelFlag cancelFlag = std::make_shared<std::atomic<bool>>(false);
  juce::ListenerList<Listener> listeners;
};

} // namespace sorvane::prototype::workspace
