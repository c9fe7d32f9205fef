#pragma once

#include "controller/BoundaryControl.h"
#include "controller/ControllerProfileFile.h"
#include "engine/SamplerAudio.h"
#include "kit/ControllerProfile.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sorvane::prototype {

// Where MIDI comes from: the machine's input devices (standalone) or the
// host, which hands its messages over itself (plug-in).
enum class ControllerInput : int { Devices = 0, Host = 1 };

// What a status message shows: the page text, the details for the tooltip
// and the error popup, and whether the popup opens.
struct ControllerStatus {
  std::string text;
  std::string details;
  std::string labelTooltip;
  bool popup = false;
};

// Three empty profiles "Controller 1" to "Controller 3".
std::vector<domain::ControllerProfile> defaultControllerProfiles();

// The live MIDI front end of the Controller page: it takes every message of
// the open input on the MIDI thread, plays pads and passes clock on there,
// and hands actions, marker values and learning events to the message thread
// through lock-free queues and atomic words that its 60 Hz timer drains. A
// generation counter voids whatever was produced before an input restart, a
// profile change or a change of learning.
//
// Threads: handleIncomingMidiMessage on the MIDI thread (never allocates,
// locks or waits); everything else on the message thread.
class ControllerMidiInput : public juce::MidiInputCallback, public juce::Timer {
public:
  using MidiPlaybackEvent = SamplerAudio::MidiPlaybackEvent;

  struct ActionEntry {
    std::uint8_t action = 0;
    std::uint64_t generation = 0;
  };
  struct MidiEvent {
    int number = 0;
    std::uint64_t generation = 0;
    int channel = 1;
    bool controller = false;
  };

  static constexpr int queueSize = 256;
  static constexpr int drainBlock = 64;

  ControllerMidiInput(juce::File profileFile, std::function<void()> onMidiPanic,
                      std::function<void(const MidiPlaybackEvent&)> onPadEvent,
                      std::function<void()> onReleaseMidiNotes, std::function<void(std::uint8_t, double)> onMidiClock,
                      ControllerInput input);
  ~ControllerMidiInput() override;
  ControllerMidiInput(const ControllerMidiInput&) = delete;
  ControllerMidiInput& operator=(const ControllerMidiInput&) = delete;

  // Message thread, set by the owner after construction.
  std::function<void(const domain::ControllerProfile&)> onProfileChanged;
  std::function<void(domain::ControllerAction)> onAction;
  BoundaryControl::MoveCallback onBoundaryMove;
  BoundaryControl::TargetCallback boundaryTarget;
  BoundaryControl::HintCallback onPickupHint;

  void handleIncomingMidiMessage(juce::MidiInput* source, const juce::MidiMessage& message) override;
  void timerCallback() override;

  // Stops the input and waits for any callback still running, releases held
  // notes, voids queued work and clears the button states. The caller then
  // changes its data and starts the input again (publishProfile).
  void quiesceInput();
  void startInput();
  void discardPendingMidi();
  void rebuildActionKeys();
  void drainMidi();

  // Input devices; both do nothing for host input.
  void refreshInputs();
  void openSelectedInput(int itemId);
  const juce::Array<juce::MidiDeviceInfo>& devices() const { return devices_; }
  int selectedItemId() const { return selectedItemId_; }
  bool hasOpenInput() const { return input_ != nullptr; }

  ControllerStatus showStatus(const std::string& text, bool attention);
  const std::string& statusText() const { return statusText_; }

  // Profiles.
  const domain::ControllerProfile& activeProfile() const;
  const std::vector<domain::ControllerProfile>& savedProfiles() const { return saved_; }
  std::uint64_t selectedProfile() const { return selected_; }
  const std::optional<domain::ControllerProfile>& projectProfile() const { return projectProfile_; }
  // The common shape of every profile change: quiesce, replace, rebuild the
  // keys, publish and restart.
  void changeProfiles(std::vector<domain::ControllerProfile> saved, std::uint64_t selected,
                      std::optional<domain::ControllerProfile> project);
  void setProfileStoreError(std::string error) { storeError_ = std::move(error); }
  const std::string& profileStoreError() const { return storeError_; }
  bool saveProfiles();
  juce::File profileFile() const;
  void publishProfile();

  // While not live (learning) no action fires and no note-on plays a pad.
  void setMappingLive(bool live) { mappingLive_.store(live, std::memory_order_release); }
  bool isMappingLive() const { return mappingLive_.load(std::memory_order_acquire); }
  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }
  ControllerInput input() const { return input_kind_; }

  // Stops the timer and the input, waits for callbacks in flight, then
  // releases held notes. The destructor calls it; a derived page calls it
  // first in its own destructor so no callback reaches its members.
  void shutdownInput();

protected:
  // Hooks for the learning half of the page (message thread).
  virtual bool learningActive() const { return false; }
  virtual void handleQueuedMidi(const MidiEvent&) {}
  virtual void commitWhenReady() {}
  virtual void cancelLearning() {}
  // Not called for the status the constructor sets: read statusText() then.
  virtual void statusShown(const ControllerStatus&) {}

private:
  void process(const juce::MidiMessage& message) noexcept;
  bool queueAction(std::uint8_t action) noexcept;
  void queueMidiEvent(int number, int channel, bool controller) noexcept;
  void stopAndWait();
  void clearButtonStates();
  void drainActions();

  const juce::File profileFileSetting_;
  const std::function<void()> onMidiPanic_;
  const std::function<void(const MidiPlaybackEvent&)> onPadEvent_;
  const std::function<void()> onReleaseMidiNotes_;
  const std::function<void(std::uint8_t, double)> onMidiClock_;
  const ControllerInput input_kind_;

  std::atomic<std::uint64_t> generation_{0};
  std::atomic<bool> mappingLive_{true};
  // A callback counts itself in before it looks at accepting_, so quiesce can
  // wait until none is left before it touches the plain words below.
  std::atomic<bool> accepting_{true};
  std::atomic<int> inCallback_{0};
  std::array<std::uint32_t, domain::controllerActionCount> actionKeys_{};
  std::array<std::uint8_t, 16 * 128> buttonStates_{};

  juce::AbstractFifo actionFifo_{queueSize};
  std::array<ActionEntry, queueSize> actionSlots_{};
  std::atomic<std::uint64_t> stopRequest_{0};
  std::array<std::atomic<std::uint64_t>, 4> mailboxes_{};
  juce::AbstractFifo eventFifo_{queueSize};
  std::array<MidiEvent, queueSize> eventSlots_{};

  BoundaryControl boundary_{onBoundaryMove, boundaryTarget, onPickupHint};

  std::vector<domain::ControllerProfile> saved_;
  std::uint64_t selected_ = 0;
  std::optional<domain::ControllerProfile> projectProfile_;
  std::string storeError_;
  std::string lastStoreErrorShown_;
  std::string statusText_;

  juce::Array<juce::MidiDeviceInfo> devices_;
  int selectedItemId_ = 1;
  bool shutDown_ = false;
  // Last: destroyed first if shutdownInput did not run.
  std::unique_ptr<juce::MidiInput> input_;
};

} // namespace sorvane::prototype
