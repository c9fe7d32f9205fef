/*
 * Turns incoming MIDI into pad playback, clock ticks, actions and learning events, and manages the
 * input device and the profiles that give signals their meaning. On the MIDI thread, process looks
 * a signal up in actionKeys_ and leaves its results in two queues, four mailboxes and a stop word,
 * which drainMidi empties on the message thread. A change of keys or device first goes through
 * quiesceInput, which waits out running callbacks and raises generation_; input flows again only
 * after startInput. Queued entries carry their generation, so late ones can be told apart.
 */
#include "controller/ControllerMidiInput.h"

#include "platform/Folders.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace sorvane::prototype {

using domain::ControllerAction;

namespace {

constexpr std::uint8_t stopAllSounds = static_cast<std::uint8_t>(ControllerAction::stopAllSounds);

// Gives each note and controller number on channels 1 to 16 its own word: notes take 128 to 2175,
// controllers 2176 to 4223. Controller 20 on channel 1 is 20 + 128 + 2048 = 2196.
std::uint32_t signalWord(int number, int channel, bool controller) {
  return static_cast<std::uint32_t>(number + 128 * channel + (controller ? 2048 : 0));
}

} // namespace

std::vector<domain::ControllerProfile> defaultControllerProfiles() {
  return {domain::ControllerProfile("Controller 1", 2), domain::ControllerProfile("Controller 2", 2),
          domain::ControllerProfile("Controller 3", 2)};
}

// The keys are built before a device opens, since messages may arrive as soon as it starts. With
// Devices, refreshInputs already calls onReleaseMidiNotes from here, so that callback must be
// usable before the constructor returns.
ControllerMidiInput::ControllerMidiInput(juce::File profileFile, std::function<void()> onMidiPanic,
                                         std::function<void(const MidiPlaybackEvent&)> onPadEvent,
                                         std::function<void()> onReleaseMidiNotes,
                                         std::function<void(std::uint8_t, double)> onMidiClock, ControllerInput input)
    : profileFileSetting_(std::move(profileFile)), onMidiPanic_(std::move(onMidiPanic)),
      onPadEvent_(std::move(onPadEvent)), onReleaseMidiNotes_(std::move(onReleaseMidiNotes)),
      onMidiClock_(std::move(onMidiClock)), input_kind_(input), saved_(defaultControllerProfiles()) {
  rebuildActionKeys();
  if (input_kind_ == ControllerInput::Devices)
    refreshInputs();
  startTimerHz(60);
}

ControllerMidiInput::~ControllerMidiInput() {
  shutdownInput();
}

// Runs once. shutDown_ is never cleared, so a later startInput does nothing. Held notes are
// released last, when no callback is left to start another.
void ControllerMidiInput::shutdownInput() {
  if (shutDown_)
    return;
  shutDown_ = true;
  stopTimer();
  // The ALSA input's stop only clears a flag; destroying it waits for the
  // callback that is running. Ours then waits for host callers too.
  accepting_.store(false, std::memory_order_seq_cst);
  if (input_ != nullptr) {
    input_->stop();
    input_.reset();
  }
  stopAndWait();
  if (onReleaseMidiNotes_)
    onReleaseMidiNotes_();
}

// MIDI thread -------------------------------------------------------------

void ControllerMidiInput::handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage& message) {
  // This increment and the load after it pair with the store to accepting_ and the load in
  // stopAndWait. Sequential consistency ensures that either the callback sees false and skips the
  // message, or the waiting thread sees its count; weaker orders could let each miss the other.
  inCallback_.fetch_add(1, std::memory_order_seq_cst);
  if (accepting_.load(std::memory_order_seq_cst))
    process(message);
  inCallback_.fetch_sub(1, std::memory_order_release);
}

// The tests run in a fixed order, with panic and note-off ahead of the mapping, so both get
// through whatever is bound or being learned. As the method is noexcept, a callback that throws
// ends the program.
void ControllerMidiInput::process(const juce::MidiMessage& message) noexcept {
  const int size = message.getRawDataSize();
  const juce::uint8* bytes = message.getRawData();
  if (size == 1) {
    const std::uint8_t b = bytes[0];
    if (onMidiClock_ && (b == 0xF8 || b == 0xFA || b == 0xFB || b == 0xFC))
      onMidiClock_(b, juce::Time::getMillisecondCounterHiRes() * 0.001);
    return;
  }
  if (size != 3 || bytes[1] >= 0x80 || bytes[2] >= 0x80)
    return;
  const int status = bytes[0] & 0xF0;
  const int channel = (bytes[0] & 0x0F) + 1;
  const int number = bytes[1];
  const int value = bytes[2];
  if (bytes[0] < 0x80)
    return;
  if (status == 0xB0 && (number == 120 || number == 123)) {
    if (onMidiPanic_)
      onMidiPanic_();
    return;
  }
  // A note-on with velocity 0 is a note-off by MIDI convention. A pad struck before learning began
  // still gets its release here.
  if (status == 0x80 || (status == 0x90 && value == 0)) {
    if (onPadEvent_) {
      MidiPlaybackEvent event;
      event.channel = channel;
      event.note = static_cast<std::uint32_t>(number);
      event.velocity = 0.0f;
      event.noteOff = true;
      onPadEvent_(event);
    }
    return;
  }
  const bool controller = status == 0xB0;
  if (!(status == 0x90 || (controller && number <= 119)))
    return;

  // A note-on counts as a press each time. A controller fires only on leaving zero: the values 0,
  // 5, 90, 0, 7 give presses at 5 and 7.
  bool newPress = true;
  std::uint8_t* button = nullptr;
  if (controller) {
    button = &buttonStates_[static_cast<std::size_t>((channel - 1) * 128 + number)];
    newPress = value >= 1 && *button == 0;
    *button = value > 0 ? 1 : 0;
  }

  if (mappingLive_.load(std::memory_order_acquire)) {
    const std::uint32_t word = signalWord(number, channel, controller);
    for (std::size_t a = 0; a < domain::controllerActionCount; ++a) {
      // An unbound action holds key 0 and yields 127 here, one below the smallest word, so no
      // signal matches it. If two actions share a signal, the lower one takes it, because the
      // first match ends the message.
      if (word != actionKeys_[a] + 127)
        continue;
      if (a >= 14 && controller) {
        const std::uint64_t g = generation_.load(std::memory_order_acquire);
        // A newer value replaces an unread one, so a fast sweep cannot fill a queue. Adding 1 to
        // the generation keeps the word from being 0, which means empty: generation 3 with value
        // 64 gives 4 * 256 + 64 = 1088.
        mailboxes_[a - 14].store((g + 1) * 256 + static_cast<std::uint64_t>(value), std::memory_order_release);
      } else if (newPress) {
        if (!queueAction(static_cast<std::uint8_t>(a)) && button != nullptr)
          *button = 0; // re-armed: the next non-zero value fires again
      }
      return;
    }
    // While live, a controller without an action ends here. An unbound note plays its pad and also
    // goes on to the event queue.
    if (controller)
      return;
    if (onPadEvent_) {
      MidiPlaybackEvent event;
      event.channel = channel;
      event.note = static_cast<std::uint32_t>(number);
      event.velocity = static_cast<float>(value) / 127.0f;
      event.noteOff = false;
      onPadEvent_(event);
    }
  }
  queueMidiEvent(number, channel, controller);
}

bool ControllerMidiInput::queueAction(std::uint8_t action) noexcept {
  const std::uint64_t g = generation_.load(std::memory_order_acquire);
  if (action == stopAllSounds) {
    // Presses before the next tick coalesce into one stop; no queue can lose it.
    stopRequest_.store(g + 1, std::memory_order_release);
    return true;
  }
  int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
  actionFifo_.prepareToWrite(1, start1, size1, start2, size2);
  if (size1 + size2 == 0)
    return false;
  actionSlots_[static_cast<std::size_t>(size1 > 0 ? start1 : start2)] = ActionEntry{action, g};
  actionFifo_.finishedWrite(1);
  return true;
}

void ControllerMidiInput::queueMidiEvent(int number, int channel, bool controller) noexcept {
  int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
  eventFifo_.prepareToWrite(1, start1, size1, start2, size2);
  if (size1 + size2 == 0)
    return;
  eventSlots_[static_cast<std::size_t>(size1 > 0 ? start1 : start2)] =
      MidiEvent{number, generation_.load(std::memory_order_acquire), channel, controller};
  eventFifo_.finishedWrite(1);
}

// Message thread ----------------------------------------------------------

void ControllerMidiInput::stopAndWait() {
  // Must not run inside a MIDI callback: that callback has counted itself in, so the wait would
  // never end.
  while (inCallback_.load(std::memory_order_seq_cst) != 0)
    std::this_thread::yield();
}

void ControllerMidiInput::clearButtonStates() {
  buttonStates_.fill(0);
}

// The order matters. Only once no callback runs may the message thread touch buttonStates_ and the
// keys, and notes are released at that point so that none can start afterwards. The new generation
// also voids entries drainActions has already copied out, which discardPendingMidi can no longer
// reach.
void ControllerMidiInput::quiesceInput() {
  accepting_.store(false, std::memory_order_seq_cst);
  if (input_ != nullptr)
    input_->stop();
  stopAndWait();
  if (onReleaseMidiNotes_)
    onReleaseMidiNotes_();
  generation_.fetch_add(1, std::memory_order_acq_rel);
  discardPendingMidi();
  clearButtonStates();
}

void ControllerMidiInput::startInput() {
  if (shutDown_)
    return;
  accepting_.store(true, std::memory_order_seq_cst);
  if (input_ != nullptr)
    input_->start();
}

void ControllerMidiInput::discardPendingMidi() {
  actionFifo_.finishedRead(actionFifo_.getNumReady());
  eventFifo_.finishedRead(eventFifo_.getNumReady());
  stopRequest_.store(0, std::memory_order_release);
  for (auto& mailbox : mailboxes_)
    mailbox.store(0, std::memory_order_release);
  boundary_.reset();
}

void ControllerMidiInput::rebuildActionKeys() {
  const auto& profile = activeProfile();
  for (std::size_t a = 0; a < domain::controllerActionCount; ++a) {
    const auto& b = profile.actionBinding(static_cast<ControllerAction>(a));
    // Subtracting 127 leaves 0 free for unbound: 2196 is stored as 2069, and process adds the 127
    // back. The keys are plain words, so no callback may run while they change.
    actionKeys_[a] = b.present ? signalWord(b.number, b.channel, b.kind == 1) - 127 : 0;
  }
}

void ControllerMidiInput::timerCallback() {
  drainMidi();
}

void ControllerMidiInput::drainActions() {
  const std::uint64_t stop = stopRequest_.exchange(0, std::memory_order_acq_rel);
  if (stop != 0 && stop == generation() + 1 && !learningActive() && onAction)
    onAction(ControllerAction::stopAllSounds);

  std::array<ActionEntry, drainBlock> block;
  for (;;) {
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    actionFifo_.prepareToRead(drainBlock, start1, size1, start2, size2);
    const int count = size1 + size2;
    if (count == 0)
      break;
    // Entries are copied and their slots freed before the actions run, since an action may empty
    // the queue itself. A batch can wrap: 20 entries from slot 250 come as 6 and 14 and are joined
    // in order.
    std::copy_n(actionSlots_.begin() + start1, size1, block.begin());
    std::copy_n(actionSlots_.begin() + start2, size2, block.begin() + size1);
    actionFifo_.finishedRead(count);
    // An action may itself restart the input; later entries then go stale.
    for (int i = 0; i < count; ++i)
      if (block[static_cast<std::size_t>(i)].generation == generation() && !learningActive() && onAction)
        onAction(static_cast<ControllerAction>(block[static_cast<std::size_t>(i)].action));
  }

  for (std::size_t m = 0; m < mailboxes_.size(); ++m) {
    const std::uint64_t value = mailboxes_[m].exchange(0, std::memory_order_acq_rel);
    if (value != 0 && value / 256 == generation() + 1 && !learningActive())
      boundary_.apply(static_cast<ControllerAction>(14 + m), value);
  }
}

// Actions go before learning events, and commitWhenReady runs once per tick after the queue is
// empty. Events are not filtered by generation here; their stamp reaches handleQueuedMidi with
// them.
void ControllerMidiInput::drainMidi() {
  drainActions();
  std::array<MidiEvent, drainBlock> block;
  for (;;) {
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    eventFifo_.prepareToRead(drainBlock, start1, size1, start2, size2);
    const int count = size1 + size2;
    if (count == 0)
      break;
    std::copy_n(eventSlots_.begin() + start1, size1, block.begin());
    std::copy_n(eventSlots_.begin() + start2, size2, block.begin() + size1);
    eventFifo_.finishedRead(count);
    for (int i = 0; i < count; ++i)
      handleQueuedMidi(block[static_cast<std::size_t>(i)]);
  }
  commitWhenReady();
}

// Item 1 means no device, and device i has item i + 2. The identifier is noted before the input
// closes because the new list may be ordered differently: if that device is now at index 1, item 3
// opens. Otherwise the first device is taken.
void ControllerMidiInput::refreshInputs() {
  if (input_kind_ == ControllerInput::Host)
    return;
  const juce::String remembered = input_ != nullptr ? input_->getIdentifier() : juce::String();
  quiesceInput();
  input_.reset();
  devices_ = juce::MidiInput::getAvailableDevices();
  int item = 1;
  for (int i = 0; i < devices_.size(); ++i)
    if (remembered.isNotEmpty() && devices_[i].identifier == remembered)
      item = i + 2;
  if (item == 1 && !devices_.isEmpty())
    item = 2;
  openSelectedInput(item);
}

void ControllerMidiInput::openSelectedInput(int itemId) {
  if (input_kind_ == ControllerInput::Host)
    return;
  if (learningActive())
    cancelLearning();
  quiesceInput();
  input_.reset();
  selectedItemId_ = itemId;
  if (itemId >= 2 && itemId - 2 < devices_.size()) {
    const auto& device = devices_.getReference(itemId - 2);
    input_ = juce::MidiInput::openDevice(device.identifier, this);
    if (input_ != nullptr) {
      startInput();
      showStatus("Listening to " + device.name.toStdString() + ".", false);
    } else {
      showStatus("The selected MIDI input could not be opened.", true);
    }
  } else {
    selectedItemId_ = 1;
    startInput();
    showStatus("Connect a controller, then press Refresh.", false);
  }
}

ControllerStatus ControllerMidiInput::showStatus(const std::string& text, bool attention) {
  ControllerStatus status;
  const bool blocked = !storeError_.empty();
  if (blocked) {
    status.text = "Profile saving is blocked. Original file preserved. Move or repair it, then restart.\n" + text;
    status.details = storeError_ + "\n" + profileFile().getFullPathName().toStdString() + "\n" + status.text;
  } else {
    status.text = text;
    status.details = text;
  }
  statusText_ = status.text;
  if (attention || blocked)
    status.labelTooltip = status.details;
  // A blocked store opens the popup once per distinct error; later ordinary messages carry it only
  // in their text and tooltip. A message that asks for attention opens it each time.
  status.popup = attention || (blocked && storeError_ != lastStoreErrorShown_);
  lastStoreErrorShown_ = storeError_;
  statusShown(status);
  return status;
}

const domain::ControllerProfile& ControllerMidiInput::activeProfile() const {
  if (projectProfile_)
    return *projectProfile_;
  return saved_.at(static_cast<std::size_t>(selected_));
}

void ControllerMidiInput::changeProfiles(std::vector<domain::ControllerProfile> saved, std::uint64_t selected,
                                         std::optional<domain::ControllerProfile> project) {
  // Checked before anything stops, so a bad selection throws with the old profiles and the running
  // input untouched.
  if (saved.empty() || selected >= saved.size())
    throw std::out_of_range("Selected controller profile must identify a saved profile");
  quiesceInput();
  saved_ = std::move(saved);
  selected_ = selected;
  projectProfile_ = std::move(project);
  rebuildActionKeys();
  publishProfile();
}

// Also true when there is nothing to write: for host input or a project profile the file is left
// alone. A recorded store error refuses the write and so keeps the existing file as it is.
bool ControllerMidiInput::saveProfiles() {
  if (input_kind_ == ControllerInput::Host || projectProfile_)
    return true;
  if (!storeError_.empty())
    return false;
  return writeControllerProfileFile(profileFile(), ControllerProfileCollection{saved_, selected_}).ok;
}

juce::File ControllerMidiInput::profileFile() const {
  if (profileFileSetting_ != juce::File())
    return profileFileSetting_;
  return juce::File(juce::String::fromUTF8((platform::folders::fenwold() / "controller-profiles-v1.json").c_str()));
}

// The listener runs before messages are accepted again, so it knows the new profile before the
// first signal mapped by it arrives.
void ControllerMidiInput::publishProfile() {
  if (onProfileChanged)
    onProfileChanged(activeProfile());
  startInput();
}

} // namespace sorvane::prototype
