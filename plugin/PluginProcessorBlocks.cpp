/*
 * Turns a host block's MIDI into kernel events and renders the audio around them. Events at one
 * sample position gather in BlockState until a later position or the end of the block flushes them
 * with a one-frame render; the stretches between are rendered without events. Gain, clipper and
 * peaks then run over the finished buffer, with the clipper split at the recorded resets. The
 * bypass flag, the snapshot identity and the held stop-all state carry over between blocks.
 */
#include "plugin/PluginProcessor.h"

#include "kit/PadAddress.h"

#include <algorithm>

namespace sorvane::plugin {
namespace {

constexpr int renderLimit = static_cast<int>(prototype::SamplerAudio::scratchFrames);
constexpr std::size_t pendingLimit = 128;
constexpr std::size_t resetLimit = 1024;

// The working data of one block, on the audio thread's stack.
struct BlockState {
  std::array<engine::KernelEvent, pendingLimit> pending;
  std::size_t pendingCount = 0;
  std::array<int, resetLimit> resets;
  std::size_t resetCount = 0;
  int position = -1;
  bool resetHere = false;

  // Discards the events waiting at this position. Positions only rise within a block, so comparing
  // with the last entry is enough to store two resets at frame 64 once. A block handles at most
  // 1024 messages with at most one reset each, so the list cannot overflow.
  void recordReset() noexcept {
    if (resetCount < resetLimit && (resetCount == 0 || resets[resetCount - 1] != position))
      resets[resetCount++] = position;
    pendingCount = 0;
    resetHere = true;
  }
};

} // namespace

void PluginProcessor::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) {
  // exchange returns the previous flag, so the transport is cleared only on the first bypassed
  // block after a normal one.
  if (!bypassed_.exchange(true))
    engine_.clearHostTransport();
  resetWarm();
  buffer.clear();
  midi.clear();
  engine_.resetRenderState(true);
  peaks_.clear();
}

void PluginProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) {
  const juce::ScopedNoDenormals noDenormals;
  // Stays 0 when the host gives no play head, position or tempo.
  double tempo = 0.0;
  if (auto* head = getPlayHead())
    if (const auto position = head->getPosition())
      if (const auto bpm = position->getBpm())
        tempo = *bpm;
  bypassed_.exchange(false);
  buffer.clear();
  engine_.setHostTransport(tempo, effectTempoClock_->now());

  const int frames = buffer.getNumSamples();
  if (frames <= 0 || buffer.getNumChannels() != 2 || engine_.kernel() == nullptr || !engine_.playbackReady()) {
    midi.clear();
    return;
  }
  if (engine_.playbackSnapshotIdentity() != lastSnapshot_)
    clipper_.clearHistory();

  float* left = buffer.getWritePointer(0);
  float* right = buffer.getWritePointer(1);
  int rendered = 0;
  const auto renderTo = [&](int end) {
    while (rendered < end) {
      const int n = std::min(end - rendered, renderLimit);
      engine_.renderHostBlock(left + rendered, right + rendered, n, {});
      rendered += n;
    }
  };
  BlockState block;
  const auto flush = [&] {
    if (block.position < 0)
      return;
    // Every event gathered for this position enters with a single frame. For events at frame 100,
    // renderTo has filled 0 to 99, this call renders 100, and the next stretch starts at 101.
    engine_.renderHostBlock(left + block.position, right + block.position, 1,
                            std::span<const engine::KernelEvent>(block.pending.data(), block.pendingCount));
    rendered = block.position + 1;
    block.pendingCount = 0;
    block.position = -1;
  };

  const auto& stopAll = playback_.bindings[stopAllAction];
  // One message at the current position; false when the pending events
  // overflow and the block must be given up.
  const auto handle = [&](const std::uint8_t* data, int size) -> bool {
    if (size == 1) {
      const std::uint8_t s = data[0];
      // MIDI clock, start, continue and stop are ignored without counting as dropped.
      if (s != 0xF8 && s != 0xFA && s != 0xFB && s != 0xFC)
        recordDropped();
      return true;
    }
    if (size != 3 || data[1] >= 128 || data[2] >= 128) {
      recordDropped();
      return true;
    }
    const std::uint8_t status = data[0], type = status & 0xF0;
    const auto channel = static_cast<std::uint8_t>((status & 0x0F) + 1);
    const std::uint8_t number = data[1], value = data[2];
    const bool noteOn = type == 0x90 && value > 0;
    // MIDI treats a note-on with velocity 0 as a note-off.
    const bool noteOff = type == 0x80 || (type == 0x90 && value == 0);
    // Numbers 120 to 127 are channel mode messages, so they cannot serve as a button.
    const bool button = type == 0xB0 && number < 120;

    if (!learning_ && stopAll.enabled != 0 && ((noteOn && stopAll.kind == 0) || (button && stopAll.kind == 1)) &&
        stopAll.channel == channel && stopAll.number == number) {
      // A controller fires on its press only: every message updates the
      // held state, and the change from released to pressed fires.
      bool fire = true;
      if (button) {
        // Values 0, 90, 127, 0 fire once, at 90.
        fire = value > 0 && !stopAllHeld_;
        stopAllHeld_ = value > 0;
      }
      if (fire) {
        engine_.resetRenderState(true);
        block.recordReset();
      }
      return true;
    }
    if (captureOpen_ && captureCount_ < captureCapacity && (type == 0x80 || type == 0x90 || type == 0xB0))
      capture_[captureCount_++] = {status, number, value};

    if (type == 0xB0) {
      if (number == 120 || number == 123) {
        // Nothing has been rendered since an earlier reset at this position, so a repeated one
        // only clears the held notes.
        if (block.resetHere)
          engine_.clearHeldMidiNotes();
        else
          engine_.resetRenderState(false);
        block.recordReset();
      }
      return true;
    }
    // Channel and note together make the id, so channel 2, note 60 gives 188 and a release finds
    // the triggers of its own note.
    const prototype::TriggerOwner owner{prototype::TriggerOwner::midi,
                                        static_cast<std::uint32_t>(channel - 1) * 128 + number};
    if (noteOn) {
      if (learning_)
        return true;
      // A note bound to any enabled action never triggers pads.
      for (const auto& binding : playback_.bindings)
        if (binding.enabled != 0 && binding.kind == 0 && binding.channel == channel && binding.number == number)
          return true;
      if (engine_.hostNoteInput(number, channel, true))
        return true;
      const prototype::PadSet handled = engine_.triggerHostNote(number, channel);
      const prototype::PadSet pads = engine_.notePads(number);
      for (std::size_t p = 0; p < domain::PadAddress::padCount; ++p) {
        if (!pads.test(p) || handled.test(p))
          continue;
        // A trigger that does not fit is dropped and counted, and the block goes on. A release
        // that does not fit gives up the whole block instead, because losing it could leave a note
        // held.
        if (block.pendingCount == pendingLimit) {
          recordDropped();
          continue;
        }
        engine::KernelEvent e;
        e.bank = static_cast<std::uint8_t>(p / domain::PadAddress::slotsPerBank);
        e.slot = static_cast<std::uint8_t>(p % domain::PadAddress::slotsPerBank);
        e.velocity = static_cast<float>(value) / 127.0f;
        e.ownerKind = owner.kind;
        e.ownerId = owner.id;
        block.pending[block.pendingCount++] = e;
      }
      return true;
    }
    if (noteOff) {
      engine_.hostNoteInput(number, channel, false);
      if (!engine_.hostReleasesWanted())
        return true;
      // Looks back for this note's newest event. If that is a release already, another adds
      // nothing; if it is a trigger, the release has to follow it.
      for (std::size_t i = block.pendingCount; i-- > 0;) {
        const auto& p = block.pending[i];
        if (p.ownerKind == owner.kind && p.ownerId == owner.id) {
          if (p.kind == 1)
            return true;
          break;
        }
      }
      if (block.pendingCount == pendingLimit)
        return false;
      engine::KernelEvent e;
      e.velocity = 0.0f;
      e.kind = 1;
      e.ownerKind = owner.kind;
      e.ownerId = owner.id;
      block.pending[block.pendingCount++] = e;
    }
    return true;
  };

  bool givenUp = false;
  int consumed = 0;
  for (const auto metadata : midi) {
    if (consumed == maximumBlockEvents) {
      givenUp = true;
      break;
    }
    ++consumed;
    const int at = metadata.samplePosition;
    // Rendered frames cannot be revisited: once frame 100 is done, a message for 99 is dropped, as
    // is one beyond the block.
    if (at < rendered || at >= frames || (block.position >= 0 && at < block.position)) {
      recordDropped();
      continue;
    }
    if (at != block.position) {
      flush();
      renderTo(at);
      block.position = at;
      block.resetHere = false;
    }
    if (!handle(metadata.data, metadata.numBytes)) {
      givenUp = true;
      break;
    }
  }
  // Silences the whole block, including the part already rendered. The recorded resets go too,
  // since resetWarm has just cleared the clipper history.
  if (givenUp) {
    recordDropped();
    engine_.resetRenderState(true);
    buffer.clear();
    resetWarm();
    block.resetCount = 0;
  } else {
    flush();
    renderTo(frames);
  }
  midi.clear();

  const float gain = outputGain();
  if (gain != 1.0f)
    buffer.applyGain(gain);
  if (gain == 0.0f)
    clipper_.clearHistory();

  const bool warm = warmOn();
  int from = 0;
  // With resets at 0 and 64 in 256 frames, the clipper runs over 0 to 63 and 64 to 255, with its
  // history cleared before each part, so no sound from before a reset colours what follows.
  for (std::size_t i = 0; i < block.resetCount; ++i) {
    const int to = block.resets[i];
    if (to > from)
      clipper_.process(left + from, right + from, static_cast<std::size_t>(to - from), warm);
    clipper_.clearHistory();
    from = std::max(from, to);
  }
  if (frames > from)
    clipper_.process(left + from, right + from, static_cast<std::size_t>(frames - from), warm);
  lastSnapshot_ = engine_.playbackSnapshotIdentity();

  // Measured after gain and clipper, so the peaks match what the host receives.
  const float peakLeft = buffer.getMagnitude(0, 0, frames);
  const float peakRight = buffer.getMagnitude(1, 0, frames);
  peaks_.record(peakLeft, peakRight);
  engine_.recordOutputPeaks(peakLeft, peakRight);
}

} // namespace sorvane::plugin
