/*
 * Mixes the sounding pad voices into stereo blocks. process takes over a newly published snapshot,
 * then frame by frame applies the events due and sums the voices, the fading tails and a ring of
 * fades rendered ahead. A voice counts its use of the assets it reads; when stopped while audible
 * it passes those counts and its engine to a tail. New snapshots arrive through three slots whose
 * state words, with one pending word, are exchanged atomically, and a replaced snapshot is
 * destroyed only after its busy assets are in the retire pool. Elastic engines and live equalizers
 * come from pools built beforehand.
 */
#include "engine/PlaybackKernel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace sorvane::engine {

namespace {

// Caps a fade that is still running, so that rounding cannot bring it to full level before its
// last frame.
constexpr double largestBelowOne = 0.99999994;
// The largest finite float, held as a double. The mixed sums are clamped to it before they are
// narrowed, because a conversion out of range is undefined.
constexpr double floatLimit = 3.4028234663852886e38;
// The state takes the low 3 bits of a slot's word, which leaves 61 bits for the sequence number.
// The pending word shifts the number by only 2 bits, so it fits there too.
constexpr std::uint64_t sequenceLimit = (std::uint64_t{1} << 61) - 1;

constexpr std::uint64_t stateOf(std::uint64_t word) noexcept {
  return word & 7;
}
constexpr std::uint64_t sequenceOf(std::uint64_t word) noexcept {
  return word >> 3;
}
// Packs what stateOf and sequenceOf take apart: sequence 5 with state published gives 5 * 8 + 2 =
// 42, and 42 & 7 is 2 while 42 >> 3 is 5.
constexpr std::uint64_t word(std::uint64_t sequence, std::uint64_t state) noexcept {
  return sequence * 8 + state;
}
// A swapped snapshot's slot goes from free through claimed and published to in use, then to
// retired, and through claimed back to free. One that is replaced before it was picked up goes
// from published straight to retired, and loadSnapshot goes from claimed straight to in use. The
// values must stay below 8 to fit the word.
enum SlotState : std::uint64_t { freeState = 0, claimed = 1, published = 2, inUse = 3, retiredState = 4 };

// A fade of no frames gets 0 rather than a division by zero; the renderer tests the frame count
// before it uses the factor.
double reciprocal(std::uint64_t frames) noexcept {
  return frames == 0 ? 0.0 : 1.0 / static_cast<double>(frames);
}

} // namespace

PlaybackKernel::PlaybackKernel(std::size_t capacity, std::size_t maximumBlock, std::uint32_t sampleRate)
    : capacity_(capacity), maximumBlock_(maximumBlock), sampleRate_(sampleRate) {
  if (capacity < 1 || capacity > maxVoices)
    throw std::invalid_argument("Playback voice capacity must be in [1, 256]");
  if (maximumBlock == 0)
    throw std::invalid_argument("Maximum playback block size must be positive");
  if (sampleRate == 0)
    throw std::invalid_argument("Playback kernel sample rate must be positive");
  // 3 ms rounded up to whole frames: 48000 Hz gives 144 and 44100 Hz gives 133. The lower bound of
  // 2 keeps the divisor fadeFrames_ - 1 on the next line from being 0.
  fadeFrames_ = std::clamp<std::uint64_t>((std::uint64_t{3} * sampleRate + 999) / 1000, 2, maxFadeFrames);
  fadeStep_ = 1.0 / static_cast<double>(fadeFrames_ - 1);
  older_.fill(none);
  newer_.fill(none);
}

PlaybackKernel::~PlaybackKernel() = default;

// Does nothing when already active, so a repeated call does not cut the voices. The loaded
// snapshot stays, since reset touches only what sounds.
void PlaybackKernel::activate() noexcept {
  if (active_)
    return;
  reset();
  active_ = true;
}

void PlaybackKernel::deactivate() noexcept {
  active_ = false;
  reset();
}

// Silences everything at once, without fades. The voices and tails go through freeVoice and
// clearTail so that their engines, equalizer slots and asset counts are given back, and the pad
// statuses are cleared afterwards because freeVoice writes one for each voice it ends.
void PlaybackKernel::reset() noexcept {
  for (std::size_t i = 0; i < maxVoices; ++i)
    if (!slotFree(i))
      freeVoice(i);
  for (auto& tail : tails_)
    if (tail.remaining != 0)
      clearTail(tail);
  padStatus_.fill({});
  sequenceHigh_ = sequenceLow_ = 0;
  ring_.fill(0.0);
  ringPosition_ = 0;
  ringCount_ = 0;
  retriggerCount_ = 0;
}

// walkEnd_ is one past the highest slot taken, so the slots beyond it need no look.
std::size_t PlaybackKernel::activeVoiceCount() const noexcept {
  std::size_t count = 0;
  for (std::size_t i = 0; i < walkEnd_; ++i)
    count += slotFree(i) ? 0 : 1;
  return count;
}

// The number of engines allowed to run shrinks as the rate grows: 16 at 48 kHz and below, 8 at 96
// kHz, 4 at 192 kHz, but at least 1 and no more than the voice capacity.
std::size_t PlaybackKernel::elasticVoiceLimit() const noexcept {
  const std::size_t perRate = 768000 / std::max<std::uint32_t>(sampleRate_, 48000);
  return std::min(capacity_, std::max<std::size_t>(1, perRate));
}

// The longest of the fades still to be heard. A tail with remaining k sounds for k - 1 more
// frames, because renderTailFrame gives nothing at 1; the fades already in the ring count with
// ringCount_.
std::uint64_t PlaybackKernel::remainingTailFrames() const noexcept {
  std::uint64_t longest = ringCount_;
  if (tailCount_ == 0)
    return longest;
  for (const auto& tail : tails_)
    if (tail.remaining != 0)
      longest = std::max(longest, tail.remaining - 1);
  return longest;
}

void PlaybackKernel::fadeOutAllVoices() noexcept {
  for (std::size_t i = 0; i < maxVoices; ++i)
    stopVoice(i);
  // stopVoice has just stored a last status for the voices it ended, so this clearing has to come
  // after the loop.
  padStatus_.fill({});
}

// Fills one block and returns done or the reason it could not. The output is checked and silenced
// first, so a refusal after that leaves silence, and the whole event list is checked before the
// first event is handled, so a refused list changes no voice.
std::uint8_t PlaybackKernel::process(std::span<const KernelEvent> events, const KernelOutput& output) noexcept {
  const std::size_t length = output.leftLength;
  if (output.leftLength != output.rightLength || length > maximumBlock_)
    return badOutput;
  if (length > 0) {
    if (output.left == nullptr || output.right == nullptr)
      return badOutput;
    const auto a = reinterpret_cast<std::uintptr_t>(output.left);
    const auto b = reinterpret_cast<std::uintptr_t>(output.right);
    // The channels must not overlap: for 64 frames their addresses have to be at least 256 bytes
    // apart.
    if ((a > b ? a - b : b - a) < length * sizeof(float))
      return badOutput;
    std::fill_n(output.left, length, 0.0f);
    std::fill_n(output.right, length, 0.0f);
  }

  if (events.size() > maxEvents)
    return badEvents;
  std::uint32_t previousFrame = 0;
  for (const KernelEvent& e : events) {
    // In a block of length 0 no frame number is below the length, so such a block accepts no
    // events at all.
    if (e.frame >= length || !std::isfinite(e.velocity) || e.soundSelector > 2 || e.kind > 1 || e.ownerKind > 2)
      return badEvents;
    // The owner must have one of three forms: kind 0 with id 0, kind 1 with an id below 2048, or
    // kind 2 with an id other than 0.
    if ((e.ownerKind == 0 && e.ownerId != 0) || (e.ownerKind == 1 && e.ownerId >= 2048) ||
        (e.ownerKind == 2 && e.ownerId == 0))
      return badEvents;
    if (!std::isfinite(e.startPosition) || e.startPosition < 0.0 || e.startPosition > 1.0)
      return badEvents;
    // Voices without an owner carry kind 0 and id 0, so a release without an owner would match all
    // of them.
    if (e.kind == 1 && e.ownerKind == 0)
      return badEvents;
    // The render loop walks the list once with a single index, so an event earlier than the one
    // before it would never be reached.
    if (e.frame < previousFrame)
      return badEvents;
    previousFrame = e.frame;
  }

  if (!active_)
    return inactive;
  // Snapshots change only here, between blocks, so current_ stays the same for all the frames of
  // one block.
  pickUpSnapshot();
  if (current_ == nullptr)
    return noSnapshot;
  // Nothing sounds and nothing starts: the block is the silence already
  // written, and only the fade ring's position moves on.
  silentBlock_ = events.empty() && ringCount_ == 0 && tailCount_ == 0 && activeVoiceCount() == 0;
  if (silentBlock_) {
    // Moves as far as rendering would have: with 144 fade frames, position 100 and 64 frames lead
    // to 164 % 144 = 20.
    ringPosition_ = (ringPosition_ + length) % fadeFrames_;
    return done;
  }
  std::size_t next = 0;
  for (std::size_t j = 0; j < length; ++j) {
    // All events of a frame are applied before it is rendered, so a hit is heard from the very
    // frame it names.
    while (next < events.size() && events[next].frame == j)
      handleEvent(events[next++]);
    renderFrame(output.left + j, output.right + j);
  }
  return done;
}

void PlaybackKernel::handleEvent(const KernelEvent& e) noexcept {
  // A slot past 15 would name a pad of the next bank.
  if (e.bank >= domain::PadAddress::bankCount || e.slot >= domain::PadAddress::slotsPerBank)
    return;
  const auto pad = static_cast<std::uint8_t>(e.bank * domain::PadAddress::slotsPerBank + e.slot);
  // A release reaches every voice of its owner, on whatever pad, but skips voices already
  // releasing so that their fade does not start over. Repeating ends for all of them; only hold
  // voices begin to fade, the others play to their end.
  if (e.kind == 1) {
    for (std::size_t i = 0; i < capacity_; ++i) {
      KernelVoice& v = voices_[i];
      if (slotFree(i) || v.ownerKind != e.ownerKind || v.ownerId != e.ownerId || v.releaseRemaining != 0)
        continue;
      // This voice is a repeat that has not made a sound yet, so it is dropped instead of being
      // released.
      if (v.retriggered && v.rendered == 0) {
        freeVoice(i);
        continue;
      }
      v.repeat = 0;
      if (v.hold)
        beginRelease(v);
    }
    return;
  }
  // Written as a negation so that a velocity of 0 or below starts nothing and leaves the pad's
  // voices and status alone.
  if (!(e.velocity > 0.0f))
    return;
  padStatus_[pad] = {};
  const CompiledPad& settings = current_->padUnchecked(pad);
  const auto [layers, layerCount] = current_->layersUnchecked(pad);
  if (layerCount == 0)
    return;
  // An exclusive hit ends the exclusive voices of every pad, and on its own pad also those that
  // play the original or comparison sound.
  if (e.exclusive)
    for (std::size_t i = 0; i < maxVoices; ++i)
      if (!slotFree(i) && (voices_[i].exclusive || (voices_[i].pad == pad && !voices_[i].normalSound)))
        stopVoice(i);
  // A hit with the original or comparison sound, or on a pad of mode 1 or 2, replaces whatever the
  // pad is playing.
  if (e.soundSelector != 0 || settings.mode == 1 || settings.mode == 2)
    for (std::size_t i = 0; i < maxVoices; ++i)
      if (!slotFree(i) && voices_[i].pad == pad)
        stopVoice(i);
  // Group 0 means no group. The voice's own group number is compared, the one its pad had when the
  // voice started, and voices of the same pad are stopped as well.
  if (settings.chokeGroupNumber != 0)
    for (std::size_t i = 0; i < maxVoices; ++i)
      if (!slotFree(i) && voices_[i].chokeGroup == settings.chokeGroupNumber)
        stopVoice(i);
  // Only a hold or repeating voice keeps its owner. The others get kind 0 and id 0, which no
  // release event can name, so letting go of the key does not touch them.
  const bool owned = e.soundSelector == 0 && (settings.mode == 1 || e.repeatWhileHeld);
  const bool repeat = e.repeatWhileHeld && e.soundSelector == 0 && e.ownerKind != 0;
  const float velocity = std::min(e.velocity, 1.0f);
  for (std::size_t l = 0; l < layerCount; ++l) {
    // Each layer counts as one voice against the limit, so room is made anew before every layer.
    if (padVoices_[pad] >= settings.voiceLimit)
      enforcePadLimit(pad, settings.voiceLimit);
    startVoice(layers[l], static_cast<std::uint16_t>(l), pad, velocity, settings, e.soundSelector,
               owned ? e.ownerKind : 0, owned ? e.ownerId : 0, e.exclusive != 0, repeat, settings.mode == 1,
               e.startPosition);
  }
}

// Stops the pad's oldest voices until one more fits: with a limit of 4, a pad that has 4 voices
// loses 1 and a pad that has 6 loses 3.
void PlaybackKernel::enforcePadLimit(std::uint8_t pad, std::size_t limit) noexcept {
  std::size_t excess = padVoices_[pad] - limit + 1;
  // The age list runs oldest first; stopping unlinks, so take the next link first.
  for (std::uint16_t i = oldest_; i != none && excess > 0;) {
    const std::uint16_t after = newer_[i];
    if (voices_[i].pad == pad) {
      stopVoice(i);
      --excess;
    }
    i = after;
  }
}

// Starts one layer and returns its slot, or maxVoices when it could not. A slot is found or taken
// first, then the asset use is counted and the fields filled, then an engine or live equalizer is
// attached, and only then are the click fades worked out, since they depend on the final length
// and offset.
std::size_t PlaybackKernel::startVoice(const CompiledLayer& layer, std::uint16_t layerIndex, std::uint8_t pad,
                                       float velocity, const CompiledPad& settings, std::uint8_t selector,
                                       std::uint8_t ownerKind, std::uint32_t ownerId, bool exclusive, bool repeat,
                                       bool hold, double startPosition) noexcept {
  const bool original = selector == 1;
  const auto [p, w] = effective(pad, layer);
  // Pitch is in cents and time in thousandths, so 0 and 1000 are plain playback and need no
  // engine.
  const bool needsElastic = !original && layer.pitchTimeReady && (p != 0 || w != 1000);
  std::size_t slot = maxVoices;
  for (std::size_t i = 0; i < capacity_; ++i)
    if (slotFree(i)) {
      slot = i;
      break;
    }
  if (slot == maxVoices) {
    std::size_t victim = maxVoices;
    // When the engines are used up as well, the oldest elastic voice is the better victim:
    // stopping it gives way in both counts, where stopping a plain voice would leave acquireEngine
    // to stop a second one.
    if (needsElastic) {
      std::size_t holding = 0;
      for (std::size_t i = 0; i < capacity_; ++i)
        holding += voices_[i].elastic ? 1 : 0;
      if (holding >= elasticVoiceLimit())
        for (std::uint16_t i = oldest_; i != none; i = newer_[i])
          if (voices_[i].elastic) {
            victim = i;
            break;
          }
    }
    if (victim == maxVoices)
      victim = oldest_;
    if (victim == none || victim >= maxVoices)
      return maxVoices;
    // stopVoice moves an audible victim to a tail, so its slot can be filled at once while the old
    // sound fades.
    stopVoice(victim);
    slot = victim;
  }

  const PlaybackAsset* asset = original ? layer.baseAsset : layer.asset;
  if (asset == nullptr || !asset->audio || asset->voiceUses.load(std::memory_order_relaxed) > maxUsesPerAudio) {
    errors_.fetch_add(1, std::memory_order_relaxed);
    return maxVoices;
  }
  // The count keeps the audio alive after its snapshot is replaced: the retire pool holds an asset
  // until its uses are back at 0. Each voice or tail that holds the asset has to give its use back
  // once.
  asset->voiceUses.fetch_add(1, std::memory_order_relaxed);
  padStatus_[pad] = {};

  KernelVoice& v = voices_[slot];
  // Clears what the slot's last voice left, since the branches below set only the fields their
  // kind of sound needs.
  v = KernelVoice{};
  v.audio = asset;
  // The render loop stops at walkEnd_, so a slot at or above it would never be heard.
  walkEnd_ = std::max(walkEnd_, slot + 1);
  if (original) {
    v.position = 0;
    v.step = 1;
    // A length of at least 1 keeps the later length - 1 from wrapping around.
    v.length = std::max<std::uint64_t>(1, asset->audio->frameCount());
    v.gain = velocity;
    v.releaseFrames = settings.releaseFrames;
    v.releaseReciprocal = settings.releaseStep;
    v.statusLength = v.length;
    v.statusOrigin = 0;
  } else {
    v.position = layer.startFrame;
    v.step = layer.direction;
    v.length = layer.length;
    v.gain = velocity * layer.gain;
    v.fadeInFrames = layer.fadeInFrames;
    v.fadeInReciprocal = layer.fadeInStep;
    v.fadeOutFrames = layer.fadeOutFrames;
    v.fadeOutReciprocal = layer.fadeOutStep;
    v.releaseFrames = settings.releaseFrames;
    v.releaseReciprocal = settings.releaseStep;
    v.rangeStart = layer.startFraction;
    v.rangeEnd = layer.endFraction;
    v.statusLength = std::max<std::uint64_t>(1, layer.renderedFrames);
    v.statusOrigin = layer.startShiftFrames;
    // Only the normal sound gets the pad's channel gains and its attack, decay and sustain. The
    // comparison sound plays the layer with its own gain and fades alone.
    if (selector == 0) {
      v.leftGain = settings.leftGain;
      v.rightGain = settings.rightGain;
      v.attackFrames = settings.attackFrames;
      v.attackReciprocal = settings.attackStep;
      v.decayFrames = settings.decayFrames;
      v.decayReciprocal = settings.decayStep;
      v.sustain = settings.sustainLevel;
      v.envelopeDelay = layer.startShiftFrames;
    }
  }
  v.chokeGroup = settings.chokeGroupNumber;
  v.ownerKind = ownerKind;
  v.ownerId = ownerId;
  v.exclusive = exclusive ? 1 : 0;
  v.repeat = repeat ? 1 : 0;
  v.hold = hold ? 1 : 0;
  v.velocity = velocity;
  // The pair is the voice's age. It decides which voice of a pad is the newest for the display,
  // and where a restarted voice goes in the age list.
  v.sequenceHigh = sequenceHigh_;
  v.sequenceLow = sequenceLow_;
  v.pad = pad;
  v.sampleId = layer.sampleId;
  v.identity = layer.identity;
  v.engineKind = layer.stretchEngine;
  v.layerIndex = layerIndex;
  v.originalSound = original ? 1 : 0;
  v.normalSound = selector == 0 ? 1 : 0;
  v.levelAtRelease = 1.0;

  // The first layer of a direct source may later switch to its base audio for a live equalizer.
  // The base is counted as a second use now, so that it is still there even if the snapshot has
  // been replaced by then.
  if (!original && layerIndex == 0 && layer.identity.directSource) {
    v.usesBase = 1;
    if (layer.baseAsset != nullptr && layer.baseAsset != asset) {
      layer.baseAsset->voiceUses.fetch_add(1, std::memory_order_relaxed);
      v.heldBase = layer.baseAsset;
    }
  }

  std::uint64_t offsetForElastic = 0;
  if (!original && layer.spanFrames > 0) {
    v.elasticLayer = layer.pitchTimeReady;
    v.regionLength = layer.spanFrames;
    // The region starts at its lowest frame in either direction. In reverse startFrame is the
    // highest one: start 999 with a span of 400 gives 999 + 1 - 400 = 600.
    v.regionStart = v.step < 0 ? layer.startFrame + 1 - static_cast<std::int64_t>(layer.spanFrames) : layer.startFrame;
    // Turns lengths in rendered frames back into source frames: 48000 rendered at 2000 thousandths
    // are 24000 in the source. An engine reports its position in source frames, so statusOf
    // compares like with like.
    v.sourceStatusLength = static_cast<double>(v.statusLength) * 1000.0 / layer.timePermille;
    v.sourceStatusOrigin = static_cast<double>(v.statusOrigin) * 1000.0 / layer.timePermille;
    v.speed = w;
    // The layer's shift was counted at its own time setting, so another setting moves the
    // envelope's start along: an origin of 100 source frames at 1500 becomes 150.
    if (selector == 0 && w != layer.timePermille)
      v.envelopeDelay = static_cast<std::uint64_t>(std::llround(w * v.sourceStatusOrigin / 1000.0));
    // The stretched length, rounded to the nearest frame: 1001 frames at 1500 give (1501500 + 500)
    // / 1000 = 1502.
    v.length = std::max<std::uint64_t>(1, (std::uint64_t{w} * v.regionLength + 500) / 1000);
    if (v.elasticLayer && needsElastic) {
      v.elastic = acquireEngine(layer.stretchEngine);
      if (v.elastic != nullptr) {
        // A prepared start holds the opening at its own settings: the pad's
        // live one while the user drags them, else the layer's.
        bool started = false;
        // Prepared engines stand at the opening, so they serve only a start from position 0. A
        // failed copy leaves started false, and the engine then starts from the audio itself.
        if (startPosition == 0.0) {
          const LiveElasticStart* live = liveStarts_[pad];
          if (live != nullptr && live->pitch == p && live->speed == w && layerIndex < live->layerCount &&
              live->engines[layerIndex] && liveStartMatches(*live, pad))
            started = v.elastic->copyStateFrom(*live->engines[layerIndex]);
          if (!started && layer.elastic && p == layer.pitch && w == layer.timePermille)
            started = v.elastic->copyStateFrom(*layer.elastic);
        }
        if (!started) {
          // The last frame is the limit, so that a start position of 1.0 still lies inside the
          // region.
          offsetForElastic = static_cast<std::uint64_t>(
              std::min(startPosition * static_cast<double>(v.regionLength), static_cast<double>(v.regionLength - 1)));
          v.elastic->start(*asset->audio, static_cast<std::uint64_t>(v.regionStart), v.regionLength, v.step < 0,
                           p / 100.0, w / 1000.0, static_cast<double>(offsetForElastic), asset->orlithSource.get());
        }
        v.elastic->setParameters(p / 100.0, w / 1000.0);
      }
    }
    // Without an engine the voice reads its region plainly and must not
    // run past it.
    if (v.elastic == nullptr)
      v.length = std::min(v.length, v.regionLength);
  }

  if (startPosition != 0.0) {
    // rendered counts output frames while the offset counts source frames. With a region of 1000
    // at time 2000 the length is 2000, so position 0.5 gives 1000 rendered frames but a source
    // offset of 500.
    v.rendered = std::min(static_cast<std::uint64_t>(static_cast<double>(v.length) * startPosition), v.length - 1);
    std::uint64_t offset = v.rendered;
    if (v.elasticLayer)
      offset =
          std::min(static_cast<std::uint64_t>(static_cast<double>(v.regionLength) * startPosition), v.regionLength - 1);
    if (v.elastic == nullptr)
      v.position += static_cast<std::int64_t>(offset) * v.step;
    else
      v.length = v.rendered + v.elastic->pendingFrames();
  }

  // The pad's live equalizer takes over before the first frame. There is nothing to fade from yet,
  // hence no crossfade.
  if (!original && layerIndex == 0 && v.elastic == nullptr && !needsElastic)
    if (const LiveEqualizer* equalizer = liveEqualizerFor(pad, layer))
      attachLiveEqualizer(v, layer, *equalizer, false);

  v.startOffset = v.rendered;
  // The click fade begins where the sound itself does: after the frames added ahead of the start,
  // or at the offset of a voice that starts further in.
  v.clickOrigin = std::max(v.startOffset, std::min(v.length - 1, v.statusOrigin));
  // Half of what is left after the origin, so that the fade in and the fade out cannot overlap: a
  // length of 101 from origin 0 leaves 50 for each.
  const std::uint64_t room = (v.length - v.clickOrigin - 1) / 2;
  // A quarter of a millisecond, rounded up: 12 frames at 48000 Hz as well as at 44100 Hz.
  std::uint64_t j = std::min<std::uint64_t>((sampleRate_ + 3999) / 4000, room);
  const std::uint64_t g = std::min<std::uint64_t>(fadeFrames_, room);
  // No click fade is needed when the layer's own fade in is at least as long and plays from its
  // start, or when a longer attack has not begun by the start offset.
  if ((v.startOffset == 0 && v.fadeInFrames >= j) || (j < v.attackFrames && v.envelopeDelay >= v.startOffset))
    j = 0;
  v.clickInFrames = j;
  v.clickOutFrames = g;
  v.clickInReciprocal = reciprocal(j);
  v.clickOutReciprocal = reciprocal(g);

  ++padVoices_[pad];
  linkNewest(slot);
  // The low word carries into the high one, so the order of ages outlasts a wrap of the low word.
  if (++sequenceLow_ == 0)
    ++sequenceHigh_;
  return slot;
}

// Hands out an engine of the kind without allocating, or null when the pool does not exist or
// nothing can be freed. At the voice limit it first stops the oldest elastic voice; then it takes
// an idle engine or, failing that, one that a tail still holds.
ElasticPlayback* PlaybackKernel::acquireEngine(std::uint8_t kind) noexcept {
  if (kind > 1)
    return nullptr;
  ElasticPool* pool = pools_[kind].load(std::memory_order_acquire);
  if (pool == nullptr)
    return nullptr;
  std::size_t holding = 0;
  for (std::size_t i = 0; i < capacity_; ++i)
    holding += voices_[i].elastic ? 1 : 0;
  // Stopping an audible voice does not free its engine, because the tail keeps it for the fade.
  // That is why the search through the tails below is needed.
  if (holding >= elasticVoiceLimit())
    for (std::uint16_t i = oldest_; i != none; i = newer_[i])
      if (voices_[i].elastic) {
        stopVoice(i);
        break;
      }
  for (std::size_t i = 0; i < pool->size; ++i)
    if (!pool->inUse[i]) {
      pool->inUse[i] = 1;
      return pool->engines[i].get();
    }
  // The tail with the fewest frames left costs the least to render ahead. Only tails with an
  // engine of the same kind are of use here.
  KernelTail* fewest = nullptr;
  for (auto& tail : tails_)
    if (tail.remaining != 0 && tail.voice.elastic && tail.voice.engineKind == kind &&
        (fewest == nullptr || tail.remaining < fewest->remaining))
      fewest = &tail;
  if (fewest == nullptr)
    return nullptr;
  ElasticPlayback* engine = fewest->voice.elastic;
  finishTail(*fewest);
  // finishTail returned the engine to its pool; take it again.
  for (std::size_t i = 0; i < pool->size; ++i)
    if (pool->engines[i].get() == engine) {
      pool->inUse[i] = 1;
      return engine;
    }
  return nullptr;
}

// The engine carries no note of its pool, so both are searched for its address. It is only marked
// idle here; whoever takes it next starts it or copies a state into it.
void PlaybackKernel::returnEngine(ElasticPlayback* engine) noexcept {
  if (engine == nullptr)
    return;
  for (const auto& atomicPool : pools_) {
    ElasticPool* pool = atomicPool.load(std::memory_order_acquire);
    if (pool == nullptr)
      continue;
    for (std::size_t i = 0; i < pool->size; ++i)
      if (pool->engines[i].get() == engine) {
        pool->inUse[i] = 0;
        return;
      }
  }
}

// Inlined: it runs for every voice on every frame.
[[gnu::always_inline]] inline double PlaybackKernel::envelopeLevel(const KernelVoice& v) const noexcept {
  // The shortcut for a voice whose envelope would be 1 throughout.
  if (v.attackFrames == 0 && v.sustain == 1.0 && v.envelopeDelay == 0)
    return 1.0;
  // The level is frozen at what beginRelease noted; the fade of the release itself is applied by
  // renderVoiceFrame.
  if (v.releaseRemaining != 0)
    return v.levelAtRelease;
  const std::uint64_t n = v.rendered;
  if (n < v.envelopeDelay)
    return 0.0;
  const std::uint64_t c = n - v.envelopeDelay;
  const std::uint64_t a = v.attackFrames;
  if (v.sustain == 1.0 || c < a) {
    // The attack rises fast and flattens out: halfway, w = 0.5 gives 0.5 * 1.5 = 0.75. The last
    // attack frame is left to the return of exactly 1 below.
    if (a > 1 && c < a - 1) {
      const double w = static_cast<double>(c) * v.attackReciprocal;
      return w * (2.0 - w);
    }
    return 1.0;
  }
  const double s = v.sustain;
  // The decay falls from 1 to the sustain level along a square: with q = 0.5 and sustain 0.4 it is
  // at 0.25 * 0.6 + 0.4 = 0.55.
  if (v.decayFrames > 1 && c - a < v.decayFrames - 1) {
    if (c == a)
      return 1.0;
    const double q = 1.0 - static_cast<double>(c - a) * v.decayReciprocal;
    return q * q * (1.0 - s) + s;
  }
  return s;
}

// The level must be read before releaseRemaining is set, because from then on envelopeLevel
// returns levelAtRelease itself. The position and share tell the display where in the sound the
// release began and how much of it the release covers.
void PlaybackKernel::beginRelease(KernelVoice& v) noexcept {
  v.levelAtRelease = envelopeLevel(v);
  if (v.elasticLayer && v.elastic != nullptr && v.regionLength > 0) {
    const double pos = std::clamp(v.elastic->position(), 0.0, static_cast<double>(v.regionLength));
    v.releasePosition = pos / static_cast<double>(v.regionLength);
    // The region is stretched first: 4800 release frames against 24000 source frames at speed 2000
    // are 4800 / 48000 = 0.1.
    v.releaseShare = static_cast<double>(v.releaseFrames) / (static_cast<double>(v.regionLength) * v.speed / 1000.0);
  } else {
    v.releasePosition = static_cast<double>(v.rendered) / static_cast<double>(std::max<std::uint64_t>(1, v.length));
    v.releaseShare = static_cast<double>(v.releaseFrames) / static_cast<double>(std::max<std::uint64_t>(1, v.length));
  }
  v.releaseRemaining = v.releaseFrames;
}

// Ends a voice without a click and frees its slot at once. One that was never audible is simply
// freed. Any other is copied to a tail, which renderFrame plays on with a falling gain for the
// length of one fade.
void PlaybackKernel::stopVoice(std::size_t slot) noexcept {
  if (slot >= maxVoices || slotFree(slot))
    return;
  KernelVoice& v = voices_[slot];
  if (!v.audible) {
    freeVoice(slot);
    return;
  }
  storeStoppedStatus(v);
  KernelTail* target = nullptr;
  for (auto& tail : tails_)
    if (tail.remaining == 0) {
      target = &tail;
      break;
    }
  // With every tail busy, the one nearest its end is rendered ahead into the ring to make room.
  if (target == nullptr) {
    for (auto& tail : tails_)
      if (target == nullptr || tail.remaining < target->remaining)
        target = &tail;
    finishTail(*target);
  }
  // The copy takes over the asset uses and the engine. That is why giveBackUses is not called here
  // and releaseSlot is told that the engine is taken; otherwise they would be given back while the
  // tail still reads them.
  target->voice = v;
  target->remaining = fadeFrames_;
  if (target->voice.elastic != nullptr)
    target->voice.elastic->drain();
  ++tailCount_;
  // From here on only the tail's copy names the equalizer slot, and clearTail gives it back.
  if (v.liveSlot != KernelVoice::noLiveSlot) {
    // The slot goes with the voice, so its fade is rendered ahead now.
    v.liveSlot = KernelVoice::noLiveSlot;
    finishTail(*target);
  }
  releaseSlot(slot, true);
}

// Ends a voice without a fade, which suits one that has played out or was never heard. Here the
// slot still owns its uses and its engine, so both go back.
void PlaybackKernel::freeVoice(std::size_t slot) noexcept {
  if (slot >= maxVoices || slotFree(slot))
    return;
  storeStoppedStatus(voices_[slot]);
  giveBackUses(voices_[slot]);
  releaseSlot(slot, false);
}

// Empties a slot for both ways of ending a voice. The age list, the pad's count, the engine and
// the equalizer slot all need the voice's fields, so the voice is cleared last.
void PlaybackKernel::releaseSlot(std::size_t slot, bool engineTaken) noexcept {
  KernelVoice& v = voices_[slot];
  unlink(slot);
  if (padVoices_[v.pad] > 0)
    --padVoices_[v.pad];
  else
    errors_.fetch_add(1, std::memory_order_relaxed);
  if (!engineTaken)
    returnEngine(v.elastic);
  freeLiveSlot(v);
  v = KernelVoice{};
  // Draws the end back over all free slots at the top: with slots 0 and 5 taken, freeing 5 moves
  // it from 6 to 1.
  while (walkEnd_ > 0 && slotFree(walkEnd_ - 1))
    --walkEnd_;
}

void PlaybackKernel::decrementUses(const PlaybackAsset* asset) noexcept {
  if (asset == nullptr)
    return;
  std::uint32_t uses = asset->voiceUses.load(std::memory_order_relaxed);
  // Taking 1 from 0 would wrap to a huge count, and the retire pool would then never let the asset
  // go.
  if (uses == 0) {
    errors_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // The release half pairs with the acquire loads in the reclaiming methods: whoever reads 0 there
  // knows that the voice has finished reading the audio.
  asset->voiceUses.fetch_sub(1, std::memory_order_acq_rel);
}

void PlaybackKernel::giveBackUses(const KernelVoice& v) noexcept {
  decrementUses(v.audio);
  decrementUses(v.heldBase);
}

// Appends to the age list, which runs from oldest_ through newer_ to newest_. The slot must not be
// in the list already.
void PlaybackKernel::linkNewest(std::size_t slot) noexcept {
  const auto s = static_cast<std::uint16_t>(slot);
  older_[s] = newest_;
  newer_[s] = none;
  if (newest_ != none)
    newer_[newest_] = s;
  else
    oldest_ = s;
  newest_ = s;
}

// Takes a slot out of the list. The ends move only if they name this slot, so a slot that is not
// linked leaves the list unchanged.
void PlaybackKernel::unlink(std::size_t slot) noexcept {
  const auto s = static_cast<std::uint16_t>(slot);
  const std::uint16_t before = older_[s], after = newer_[s];
  if (before != none)
    newer_[before] = after;
  else if (oldest_ == s)
    oldest_ = after;
  if (after != none)
    older_[after] = before;
  else if (newest_ == s)
    newest_ = before;
  older_[s] = newer_[s] = none;
}

// Does for all owners of one kind what a release event does for a single owner, for instance for
// every MIDI note together. Kind 0 is refused because it stands for voices without an owner.
void PlaybackKernel::releaseOwnerKind(std::uint8_t kind) noexcept {
  if (kind != 1 && kind != 2)
    return;
  for (std::size_t i = 0; i < capacity_; ++i) {
    KernelVoice& v = voices_[i];
    if (slotFree(i) || v.ownerKind != kind || v.releaseRemaining != 0)
      continue;
    if (v.retriggered && v.rendered == 0) {
      freeVoice(i);
      continue;
    }
    v.repeat = 0;
    if (v.hold)
      beginRelease(v);
  }
}

// Lets repeating voices play to their end without starting again, and begins no release. Kind 0
// matches every owner and a negative pad every pad.
void PlaybackKernel::stopRepeating(std::uint8_t kind, int pad) noexcept {
  for (std::size_t i = 0; i < capacity_; ++i) {
    KernelVoice& v = voices_[i];
    if (slotFree(i) || (kind != 0 && v.ownerKind != kind) || (pad >= 0 && v.pad != pad))
      continue;
    if (v.retriggered && v.rendered == 0)
      freeVoice(i);
    else
      v.repeat = 0;
  }
}

// Fades out only the pad's normal sound; an original or comparison sound goes on.
void PlaybackKernel::stopPadVoices(std::size_t pad) noexcept {
  for (std::size_t i = 0; i < maxVoices; ++i)
    if (!slotFree(i) && voices_[i].pad == pad && voices_[i].normalSound)
      stopVoice(i);
}

// --- rendering ---

void PlaybackKernel::renderFrame(float* left, float* right) noexcept {
  // Takes what finishTail rendered ahead for this frame and zeroes the place, because later fades
  // are added to it rather than written over it.
  double l = ring_[ringPosition_ * 2];
  double r = ring_[ringPosition_ * 2 + 1];
  ring_[ringPosition_ * 2] = ring_[ringPosition_ * 2 + 1] = 0.0;
  // Moves on before any voice is rendered, so that a fade rendered ahead later in this call begins
  // with the next frame.
  ringPosition_ = (ringPosition_ + 1) % fadeFrames_;
  if (ringCount_ > 0)
    --ringCount_;

  if (tailCount_ > 0)
    for (auto& tail : tails_)
      if (tail.remaining != 0 && !renderTailFrame(tail, l, r))
        clearTail(tail);

  // Hits to be repeated are only noted during the walk and started after it, so a new voice is
  // first rendered on the next frame and the walk does not meet slots that change under it.
  retriggerCount_ = 0;
  for (std::size_t i = 0; i < walkEnd_; ++i) {
    if (slotFree(i))
      continue;
    KernelVoice& v = voices_[i];
    if (!renderVoiceFrame(v, l, r)) {
      if (v.repeat && retriggerCount_ < retriggers_.size())
        retriggers_[retriggerCount_++] = {v.pad, v.ownerKind, v.ownerId, v.velocity};
      freeVoice(i);
    }
  }
  // A pad with several layers repeats only once its last voice for this owner has ended. If two
  // layers end on the same frame, the first note starts the pad and the second finds it sounding.
  for (std::size_t k = 0; k < retriggerCount_; ++k) {
    const Retrigger note = retriggers_[k];
    bool sounding = false;
    for (std::size_t i = 0; i < walkEnd_ && !sounding; ++i)
      sounding = !slotFree(i) && voices_[i].pad == note.pad && voices_[i].ownerKind == note.ownerKind &&
                 voices_[i].ownerId == note.ownerId;
    if (sounding)
      continue;
    // The repeat goes through handleEvent like a fresh hit, with the same owner and velocity, so
    // voice limits and choke groups apply to it again.
    KernelEvent e;
    e.bank = static_cast<std::uint8_t>(note.pad / domain::PadAddress::slotsPerBank);
    e.slot = static_cast<std::uint8_t>(note.pad % domain::PadAddress::slotsPerBank);
    e.velocity = note.velocity;
    e.ownerKind = note.ownerKind;
    e.ownerId = note.ownerId;
    e.repeatWhileHeld = 1;
    handleEvent(e);
    // The mark lets a release that arrives before the first frame drop these voices unheard.
    for (std::size_t i = 0; i < walkEnd_; ++i)
      if (!slotFree(i) && voices_[i].pad == note.pad && voices_[i].ownerKind == note.ownerKind &&
          voices_[i].ownerId == note.ownerId)
        voices_[i].retriggered = 1;
  }
  retriggerCount_ = 0;

  *left = static_cast<float>(std::clamp(l, -floatLimit, floatLimit));
  *right = static_cast<float>(std::clamp(r, -floatLimit, floatLimit));
}

// Inlined into the frame loop, where its accumulators stay in registers.
[[gnu::always_inline]] inline bool PlaybackKernel::renderVoiceFrame(KernelVoice& v, double& left,
                                                                    double& right) noexcept {
  // Adds one frame of a voice to the sums and returns whether the voice goes on. Both sounding
  // voices and tails come through here, so a stopped voice keeps its own fades and envelope
  // beneath the tail's.
  const std::uint64_t n = v.rendered;
  double sl = 0.0, sr = 0.0;
  if (v.elastic != nullptr) {
    // What the engine still has to give changes with the speed, so the length is renewed every
    // frame and the fade out keeps to the real end.
    v.length = n + v.elastic->pendingFrames();
    float fl = 0.0f, fr = 0.0f;
    if (!v.elastic->renderFrame(fl, fr))
      return false;
    sl = fl;
    sr = fr;
  } else if (v.liveSlot != KernelVoice::noLiveSlot) {
    liveSourceFrame(v, sl, sr);
  } else {
    const DecodedAudio& audio = *v.audio->audio;
    // A position outside the audio gives silence instead of a read beyond the samples.
    if (v.position >= 0 && static_cast<std::uint64_t>(v.position) < audio.frameCount()) {
      const float* frame = audio.samples().data() + static_cast<std::uint64_t>(v.position) * audio.channelCount();
      sl = frame[0];
      sr = audio.channelCount() > 1 ? frame[1] : frame[0];
    }
  }
  const std::uint64_t total = v.length;
  // The frames that come after this one: 0 on the last frame, so the fade out arrives at silence
  // there.
  const std::uint64_t r = n < total ? total - n - 1 : 0;

  double a = 1.0, b = 1.0;
  // The fade in rises fast and flattens out, at 0.75 halfway; the fade out below is a square, at
  // 0.25 with half its frames left.
  if (v.fadeInFrames != 0 && n < v.fadeInFrames) {
    const double u = static_cast<double>(n) * v.fadeInReciprocal;
    a = std::min(largestBelowOne, u * (2.0 - u));
  }
  if (v.fadeOutFrames != 0 && r < v.fadeOutFrames) {
    const double w = static_cast<double>(r) * v.fadeOutReciprocal;
    b = std::min(largestBelowOne, w * w);
  }
  // The click fade is a straight ramp, joined to the layer's fade by the smaller of the two so
  // that they do not weaken each other twice. Frames before the origin count as 0 and stay silent.
  if (v.clickInFrames != 0) {
    const std::uint64_t m = n < v.clickOrigin ? 0 : n - v.clickOrigin;
    if (m < v.clickInFrames)
      a = std::min(a, std::min(largestBelowOne, static_cast<double>(m) * v.clickInReciprocal));
  }
  if (v.clickOutFrames != 0 && r < v.clickOutFrames)
    b = std::min(b, std::min(largestBelowOne, static_cast<double>(r) * v.clickOutReciprocal));
  double g = static_cast<double>(v.gain) * a * b;
  g *= envelopeLevel(v);

  // The first release frame is at full level, after which the square of the falling share applies.
  // At k = 1 the voice ends before anything is added, so a release of 4 frames is heard for 3.
  if (v.releaseRemaining != 0) {
    const std::uint64_t k = v.releaseRemaining;
    const std::uint64_t rel = v.releaseFrames;
    const double h = (k == rel && rel > 1) ? 1.0 : static_cast<double>(k - 1) * v.releaseReciprocal;
    v.releaseRemaining = k - 1;
    if (k == 1)
      return false;
    g *= h * h;
  }
  left += sl * g * v.leftGain;
  right += sr * g * v.rightGain;
  // Set with the first sample that really reaches the output. stopVoice uses it to tell whether
  // there is anything to fade.
  if (!v.audible && g != 0.0 && ((sl != 0.0 && v.leftGain != 0.0f) || (sr != 0.0 && v.rightGain != 0.0f)))
    v.audible = 1;
  v.position += v.step;
  v.rendered = n + 1;
  // An engine decides its own end; a plain voice ends when its length has been rendered.
  if (v.elastic != nullptr)
    return !v.elastic->finished();
  return v.rendered < v.length;
}

// Adds one frame of a fading voice. With 144 fade frames the gain runs from 1 through 142 / 143
// down to 1 / 143 at k = 2, the last frame heard.
bool PlaybackKernel::renderTailFrame(KernelTail& tail, double& left, double& right) noexcept {
  const std::uint64_t k = tail.remaining;
  if (k <= 1)
    return false;
  const double gain = k == fadeFrames_ ? 1.0 : static_cast<double>(k - 1) * fadeStep_;
  double l = 0.0, r = 0.0;
  const bool continues = renderVoiceFrame(tail.voice, l, r);
  left += l * gain;
  right += r * gain;
  tail.remaining = k - 1;
  return continues && k > 2;
}

// Renders the rest of a tail now and adds it to the ring from the next output frame on, which
// frees the tail, its engine and its equalizer slot at once. At most fadeFrames_ - 1 frames are
// written, so the fade cannot run into its own start.
void PlaybackKernel::finishTail(KernelTail& tail) noexcept {
  for (std::uint64_t i = 0; i + 1 < fadeFrames_; ++i) {
    double l = 0.0, r = 0.0;
    bool continues = false;
    if (tail.remaining >= 2)
      continues = renderTailFrame(tail, l, r);
    const std::size_t at = (ringPosition_ + i) % fadeFrames_;
    ring_[at * 2] += l;
    ring_[at * 2 + 1] += r;
    // Only frames with sound extend the count, so a silent fade does not keep the kernel from its
    // silent blocks.
    if (l != 0.0 || r != 0.0)
      ringCount_ = std::max(ringCount_, i + 1);
    if (!continues)
      break;
  }
  clearTail(tail);
}

// Gives back everything stopVoice handed to the tail. A tail that is already empty is left alone,
// so nothing is given back twice.
void PlaybackKernel::clearTail(KernelTail& tail) noexcept {
  if (tail.remaining == 0 && tail.voice.audio == nullptr)
    return;
  returnEngine(tail.voice.elastic);
  freeLiveSlot(tail.voice);
  giveBackUses(tail.voice);
  tail.voice = KernelVoice{};
  tail.remaining = 0;
  if (tailCount_ > 0)
    --tailCount_;
  else
    errors_.fetch_add(1, std::memory_order_relaxed);
}

// Describes a voice for the display. progress places it within the layer's range of the whole
// sample, position within the voice itself; an elastic voice takes both from its engine's source
// position, a plain one from the frames it has rendered.
PadVoiceStatus PlaybackKernel::statusOf(const KernelVoice& v) const noexcept {
  PadVoiceStatus s;
  s.active = 1;
  s.sampleId = v.sampleId;
  s.originalSound = v.originalSound;
  s.releasePosition = v.releasePosition;
  s.releaseShare = v.releaseShare;
  const bool elastic = v.elasticLayer && v.elastic != nullptr;
  double offset;
  if (elastic)
    offset = v.elastic->position();
  else if (v.step < 0)
    offset = static_cast<double>(v.regionStart + static_cast<std::int64_t>(v.regionLength) - 1 - v.position);
  else
    offset = static_cast<double>(v.position - v.regionStart);
  double e;
  if (elastic)
    e = (offset - v.sourceStatusOrigin) / std::max(1.0, v.sourceStatusLength);
  else
    e = v.rendered < v.statusOrigin ? 0.0
                                    : static_cast<double>(v.rendered - v.statusOrigin) /
                                          static_cast<double>(std::max<std::uint64_t>(1, v.statusLength));
  e = std::clamp(e, 0.0, 1.0);
  // Halfway through a layer that covers 0.25 to 0.75 of the sample, the progress is 0.5.
  s.progress = std::clamp(v.rangeStart + (v.rangeEnd - v.rangeStart) * e, 0.0, 1.0);
  s.position = elastic ? std::clamp(offset / static_cast<double>(std::max<std::uint64_t>(1, v.regionLength)), 0.0, 1.0)
                       : static_cast<double>(v.rendered) / static_cast<double>(std::max<std::uint64_t>(1, v.length));
  if (v.releaseRemaining != 0) {
    s.releasing = 1;
    s.levelAtRelease = v.levelAtRelease;
    const std::uint64_t k = v.releaseRemaining;
    const double h =
        (k == v.releaseFrames && v.releaseFrames > 1) ? 1.0 : static_cast<double>(k - 1) * v.releaseReciprocal;
    // Uses the same curve as renderVoiceFrame, so a meter shows the level the next frame will
    // have.
    s.level = h * h * v.levelAtRelease;
  } else {
    s.level = envelopeLevel(v);
  }
  return s;
}

// Keeps where the voice stood, so that the display can still show it, but with nothing active and
// no level.
void PlaybackKernel::storeStoppedStatus(const KernelVoice& v) noexcept {
  PadVoiceStatus s = statusOf(v);
  s.active = 0;
  s.releasing = 0;
  s.levelAtRelease = 0.0;
  s.releaseShare = 0.0;
  s.level = 0.0;
  padStatus_[v.pad] = s;
}

// Starts from the stored statuses of stopped voices and replaces those of pads that still sound
// with the status of the pad's newest voice.
void PlaybackKernel::padStatusRecords(std::span<PadVoiceStatus, padCount> out) const noexcept {
  std::copy(padStatus_.begin(), padStatus_.end(), out.begin());
  std::array<const KernelVoice*, padCount> newestOfPad{};
  for (std::size_t i = 0; i < walkEnd_; ++i) {
    if (slotFree(i))
      continue;
    const KernelVoice& v = voices_[i];
    const KernelVoice*& best = newestOfPad[v.pad];
    // Slots are reused in any order, so the sequence pair decides which voice is newer, not the
    // slot number.
    if (best == nullptr || v.sequenceHigh > best->sequenceHigh ||
        (v.sequenceHigh == best->sequenceHigh && v.sequenceLow > best->sequenceLow))
      best = &v;
  }
  for (std::size_t p = 0; p < padCount; ++p)
    if (newestOfPad[p] != nullptr)
      out[p] = statusOf(*newestOfPad[p]);
}

// --- snapshot exchange ---

std::size_t PlaybackKernel::retiredAssetCount() const noexcept {
  return static_cast<std::size_t>(std::count_if(retired_.begin(), retired_.end(), [](const auto& a) { return !!a; }));
}

bool PlaybackKernel::prepareElasticVoices(const PlaybackSnapshot& snapshot) {
  for (const CompiledLayer& layer : snapshot.layers()) {
    // Every layer that can play elastically may borrow an engine once a
    // pad override asks for pitch or speed, which must not allocate then.
    if (!layer.pitchTimeReady || layer.stretchEngine > 1)
      continue;
    if (!preparePool(layer.stretchEngine))
      return false;
  }
  return true;
}

// Allocates the engines of one kind, once for the life of the kernel. The pool is complete before
// the release store shows it to acquireEngine, and after an exception nothing has been stored, so
// a later call may try again.
bool PlaybackKernel::preparePool(std::uint8_t kind) {
  if (kind > 1)
    return false;
  if (pools_[kind].load(std::memory_order_acquire) != nullptr)
    return true;
  try {
    auto pool = std::make_unique<ElasticPool>();
    pool->size = std::min<std::size_t>(elasticVoiceLimit(), pool->engines.size());
    for (std::size_t i = 0; i < pool->size; ++i)
      pool->engines[i] = std::make_unique<ElasticPlayback>(sampleRate_, static_cast<domain::StretchEngine>(kind));
    ownedPools_[kind] = std::move(pool);
    pools_[kind].store(ownedPools_[kind].get(), std::memory_order_release);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// The pitch in cents and time in thousandths that count now: the pad's override when it has one,
// otherwise the layer's own.
std::pair<std::int32_t, std::uint16_t> PlaybackKernel::effective(std::uint8_t pad,
                                                                 const CompiledLayer& layer) const noexcept {
  if (overrides_[pad].present)
    return {overrides_[pad].pitch, overrides_[pad].speed};
  return {layer.pitch, layer.timePermille};
}

// Tells whether a voice has an engine or is about to need one under the current snapshot and
// overrides. A voice on a live equalizer does not count, since it plays without an engine.
bool PlaybackKernel::needsEngine(const KernelVoice& v) const noexcept {
  if (v.elastic != nullptr)
    return true;
  if (v.originalSound || v.liveSlot != KernelVoice::noLiveSlot || current_ == nullptr)
    return false;
  const auto [layers, count] = current_->layersUnchecked(v.pad);
  if (v.layerIndex >= count || layers[v.layerIndex].sampleId != v.sampleId || !layers[v.layerIndex].pitchTimeReady)
    return false;
  const auto [p, w] = effective(v.pad, layers[v.layerIndex]);
  return p != 0 || w != 1000;
}

// Stops the oldest voices that need an engine until the rest fit. It runs before pitch and speed
// are applied, so a voice about to be stopped does not first take an engine. Each round stops one
// voice and counts again.
void PlaybackKernel::enforceElasticLimit() noexcept {
  for (;;) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < capacity_; ++i)
      count += !slotFree(i) && needsEngine(voices_[i]) ? 1 : 0;
    if (count <= elasticVoiceLimit())
      return;
    for (std::uint16_t i = oldest_; i != none; i = newer_[i])
      if (needsEngine(voices_[i])) {
        stopVoice(i);
        break;
      }
  }
}

// Brings a running voice to a new pitch and speed. A plain voice stays plain at neutral settings;
// otherwise it gets an engine that starts where the voice now stands in its region. Once it has an
// engine it keeps it, even when the settings return to neutral.
void PlaybackKernel::applyPitchAndSpeed(KernelVoice& v, std::int32_t pitch, std::uint16_t speed) noexcept {
  if (v.liveSlot != KernelVoice::noLiveSlot)
    return;
  if (v.elastic == nullptr && (!v.elasticLayer || (pitch == 0 && speed == 1000)))
    return;
  if (v.elastic == nullptr) {
    // The distance already covered within the region. In reverse it counts from the top: start
    // 600, length 400 and position 989 give 600 + 400 - 1 - 989 = 10.
    const double offset =
        v.step < 0 ? static_cast<double>(v.regionStart + static_cast<std::int64_t>(v.regionLength) - 1 - v.position)
                   : static_cast<double>(v.position - v.regionStart);
    ElasticPlayback* engine = acquireEngine(v.engineKind);
    // Without an engine the voice simply plays on as before.
    if (engine == nullptr)
      return;
    v.elastic = engine;
    engine->start(*v.audio->audio, static_cast<std::uint64_t>(v.regionStart), v.regionLength, v.step < 0, pitch / 100.0,
                  speed / 1000.0, std::clamp(offset, 0.0, static_cast<double>(v.regionLength) - 1.0),
                  v.audio->orlithSource.get());
  }
  v.elastic->setParameters(pitch / 100.0, speed / 1000.0);
  v.speed = speed;
  // The frames already rendered stay counted, and what remains follows from the new speed.
  v.length = v.rendered + v.elastic->pendingFrames();
}

// Sets a pad's pitch and speed ahead of the snapshot and applies them to its running voices. It
// returns false, with nothing changed, for values out of range, and for a change from neutral on a
// pad with a layer that cannot play elastically.
bool PlaybackKernel::setPadElasticOverride(std::size_t pad, std::int32_t pitchCents, std::uint16_t speedPermille) {
  if (pad >= padCount || current_ == nullptr || pitchCents < -2499 || pitchCents > 2499 || speedPermille < 67 ||
      speedPermille > 15000)
    return false;
  const auto [layers, count] = current_->layersUnchecked(pad);
  const bool changes = pitchCents != 0 || speedPermille != 1000;
  // The pools exist for every layer that can play elastically (they are
  // built with the snapshot), so nothing here allocates.
  if (changes)
    for (std::size_t l = 0; l < count; ++l)
      if (!layers[l].pitchTimeReady)
        return false;
  // Must be stored before enforceElasticLimit, which reads it through effective to see which
  // voices will need an engine.
  overrides_[pad] = {true, pitchCents, speedPermille};
  // applyPitchAndSpeed skips voices on a live equalizer, so those that can return to the layer's
  // own audio have to do so first.
  if (changes)
    for (std::size_t i = 0; i < capacity_; ++i)
      if (!slotFree(i) && voices_[i].pad == pad && voices_[i].liveSlot != KernelVoice::noLiveSlot &&
          voices_[i].layerIndex < count)
        detachLiveEqualizer(voices_[i], layers[voices_[i].layerIndex]);
  enforceElasticLimit();
  for (std::size_t i = 0; i < capacity_; ++i)
    if (!slotFree(i) && voices_[i].pad == pad && !voices_[i].originalSound)
      applyPitchAndSpeed(voices_[i], pitchCents, speedPermille);
  return true;
}

// Returns the pad to its layers' own settings. Without the override, reconcileVoices finds those
// through effective and applies them to the voices that still sound.
void PlaybackKernel::clearPadElasticOverride(std::size_t pad) {
  if (pad >= padCount)
    return;
  overrides_[pad] = {};
  liveStarts_[pad] = nullptr;
  if (current_ != nullptr)
    reconcileVoices(static_cast<int>(pad));
}

// --- live elastic starts ---

bool PlaybackKernel::liveStartMatches(const LiveElasticStart& start, std::size_t pad) const noexcept {
  // A prepared start fits only if every layer has the same audio, region, direction and engine
  // kind as now, and for the Orlith engine the same prepared source. Otherwise its engines would
  // play something other than the pad.
  if (current_ == nullptr || start.sampleRate != sampleRate_)
    return false;
  const auto [layers, count] = current_->layersUnchecked(pad);
  if (start.layerCount != count || count > PadLayerStates::maxLayers)
    return false;
  for (std::size_t l = 0; l < count; ++l) {
    const CompiledLayer& layer = layers[l];
    const PadLayerState& state = start.layers[l];
    if (layer.asset == nullptr || state.audio.get() != layer.asset->audio.get() ||
        state.regionLength != layer.spanFrames || state.reverse != (layer.direction < 0) ||
        state.engineKind != layer.stretchEngine)
      return false;
    const std::int64_t regionStart =
        layer.direction < 0 ? layer.startFrame + 1 - static_cast<std::int64_t>(layer.spanFrames) : layer.startFrame;
    if (state.regionStart != regionStart)
      return false;
    if (layer.stretchEngine == static_cast<std::uint8_t>(domain::StretchEngine::Orlith) &&
        state.orlithSource.get() != layer.asset->orlithSource.get())
      return false;
  }
  return true;
}

// Keeps only the pointer, so the caller must keep the start alive until it is replaced or cleared;
// null clears it. startVoice checks the match again, because the snapshot may have changed since.
bool PlaybackKernel::setLiveElasticStart(std::size_t pad, const LiveElasticStart* start) noexcept {
  if (pad >= padCount)
    return false;
  if (start == nullptr) {
    liveStarts_[pad] = nullptr;
    return true;
  }
  if (!liveStartMatches(*start, pad))
    return false;
  for (std::size_t l = 0; l < start->layerCount; ++l) {
    // An engine that has finished or failed has no opening to copy.
    const ElasticPlayback* engine = start->engines[l].get();
    if (engine == nullptr || engine->finished() || engine->failed())
      return false;
  }
  liveStarts_[pad] = start;
  return true;
}

// Gives the data a live start is built from, the same fields that liveStartMatches compares later.
// It is all or nothing: if one layer cannot play elastically, the states come back as they were
// constructed.
PadLayerStates PlaybackKernel::padLayerStates(std::size_t pad) const noexcept {
  PadLayerStates states;
  if (pad >= padCount || current_ == nullptr)
    return states;
  const auto [layers, count] = current_->layersUnchecked(pad);
  if (count == 0 || count > PadLayerStates::maxLayers)
    return states;
  for (std::size_t l = 0; l < count; ++l)
    if (!layers[l].pitchTimeReady || layers[l].asset == nullptr)
      return states;
  for (std::size_t l = 0; l < count; ++l) {
    const CompiledLayer& layer = layers[l];
    PadLayerState& state = states.layers[l];
    state.audio = layer.asset->audio;
    state.regionStart =
        layer.direction < 0 ? layer.startFrame + 1 - static_cast<std::int64_t>(layer.spanFrames) : layer.startFrame;
    state.regionLength = layer.spanFrames;
    state.reverse = layer.direction < 0;
    state.engineKind = layer.stretchEngine;
    state.orlithSource = layer.asset->orlithSource;
  }
  states.count = count;
  states.sampleRate = sampleRate_;
  return states;
}

// --- live sample states ---

namespace {

// Everything but the equalizer, which is what a live state previews.
bool sameSound(const LayerIdentity& a, const LayerIdentity& b) noexcept {
  return a.convertedAudio == b.convertedAudio && a.sampleId == b.sampleId && a.trimStart == b.trimStart &&
         a.trimEnd == b.trimEnd && a.fadeIn == b.fadeIn && a.fadeOut == b.fadeOut && a.gain == b.gain &&
         a.reverse == b.reverse && a.normalized == b.normalized && a.effects == b.effects &&
         a.directSource == b.directSource;
}

} // namespace

// Builds all equalizers at once, so that attaching one to a voice does not allocate. A slot
// belongs to a voice and always has two channels, because liveSourceFrame feeds it a pair; a pad
// state keeps a mono and a stereo version of the settings.
bool PlaybackKernel::ensureLiveEqualizerPool() {
  if (livePool_.load(std::memory_order_acquire) != nullptr)
    return true;
  try {
    const domain::SampleEqualizerSettings neutral;
    auto pool = std::make_unique<LivePool>();
    pool->slots.reserve(liveEqualizerSlots);
    for (std::size_t i = 0; i < liveEqualizerSlots; ++i)
      pool->slots.push_back(LiveSlot{makeLiveEqualizer(neutral, sampleRate_, 2, 0.0)});
    pool->pads.reserve(padCount);
    for (std::size_t p = 0; p < padCount; ++p)
      pool->pads.push_back(LiveSampleState{makeLiveEqualizer(neutral, sampleRate_, 1, 0.0),
                                           makeLiveEqualizer(neutral, sampleRate_, 2, 0.0), LayerIdentity{}, false});
    ownedLivePool_ = std::move(pool);
    livePool_.store(ownedLivePool_.get(), std::memory_order_release);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// Previews equalizer settings on a pad: they are stored for later hits and attached to its running
// voices with a crossfade. It refuses pads whose first layer is not a direct source with base
// audio, and pads with an override other than neutral, since an elastic voice cannot take a live
// equalizer.
bool PlaybackKernel::setLiveSampleState(std::size_t pad, const LiveEqualizer& mono,
                                        const LiveEqualizer& stereo) noexcept {
  LivePool* pool = livePool_.load(std::memory_order_acquire);
  if (pool == nullptr || current_ == nullptr || pad >= padCount || current_->rendererVersion() != liveRendererVersion ||
      mono.sampleRate() != sampleRate_ || stereo.sampleRate() != sampleRate_ || mono.channels() != 1 ||
      stereo.channels() != 2)
    return false;
  const auto [layers, count] = current_->layersUnchecked(pad);
  if (count == 0 || !layers[0].identity.directSource || layers[0].baseAsset == nullptr || !layers[0].baseAsset->audio)
    return false;
  if (overrides_[pad].present && (overrides_[pad].pitch != 0 || overrides_[pad].speed != 1000))
    return false;
  LiveSampleState& state = pool->pads[pad];
  state.mono.setParameters(mono, true);
  state.stereo.setParameters(stereo, true);
  // liveEqualizerFor and dropStaleLiveStates compare this identity with the layer's, to see
  // whether the state still belongs to it.
  state.identity = layers[0].identity;
  state.active = true;
  const LiveEqualizer& equalizer = layers[0].baseAsset->audio->channelCount() == 1 ? state.mono : state.stereo;
  for (std::size_t i = 0; i < capacity_; ++i)
    if (!slotFree(i) && voices_[i].pad == pad)
      attachLiveEqualizer(voices_[i], layers[0], equalizer, true);
  return true;
}

// Only later hits are affected; a voice that already has a live equalizer keeps it.
void PlaybackKernel::clearLiveSampleState(std::size_t pad) noexcept {
  LivePool* pool = livePool_.load(std::memory_order_acquire);
  if (pool != nullptr && pad < padCount)
    pool->pads[pad].active = false;
}

bool PlaybackKernel::liveSampleStateActive(std::size_t pad) const noexcept {
  const LivePool* pool = livePool_.load(std::memory_order_acquire);
  return pool != nullptr && pad < padCount && pool->pads[pad].active;
}

std::size_t PlaybackKernel::liveEqualizerSlotsInUse() const noexcept {
  const LivePool* pool = livePool_.load(std::memory_order_acquire);
  if (pool == nullptr)
    return 0;
  return static_cast<std::size_t>(
      std::count_if(pool->slots.begin(), pool->slots.end(), [](const LiveSlot& s) { return s.inUse; }));
}

// The settings a new voice of this layer should start with, or null when the pad has no active
// state or the layer differs in more than the equalizer.
const LiveEqualizer* PlaybackKernel::liveEqualizerFor(std::uint8_t pad, const CompiledLayer& layer) const noexcept {
  const LivePool* pool = livePool_.load(std::memory_order_acquire);
  if (pool == nullptr)
    return nullptr;
  const LiveSampleState& state = pool->pads[pad];
  if (!state.active || !sameSound(state.identity, layer.identity) || layer.baseAsset == nullptr ||
      !layer.baseAsset->audio)
    return nullptr;
  return layer.baseAsset->audio->channelCount() == 1 ? &state.mono : &state.stereo;
}

// Needs current_ to be set already, as it compares each active state with the new first layer. A
// layer that differs in its equalizer alone keeps its state.
void PlaybackKernel::dropStaleLiveStates() noexcept {
  LivePool* pool = livePool_.load(std::memory_order_acquire);
  if (pool == nullptr)
    return;
  for (std::size_t p = 0; p < padCount; ++p) {
    LiveSampleState& state = pool->pads[p];
    if (!state.active)
      continue;
    const auto [layers, count] = current_->layersUnchecked(p);
    if (count == 0 || !layers[0].identity.directSource || !sameSound(layers[0].identity, state.identity))
      state.active = false;
  }
}

// Switches a voice from its finished audio to the base audio run through an equalizer slot, or
// updates the slot it already has. It returns false, with the voice left as it was, for a voice
// that does not qualify or when no slot is free.
bool PlaybackKernel::attachLiveEqualizer(KernelVoice& v, const CompiledLayer& layer, const LiveEqualizer& equalizer,
                                         bool crossfade) noexcept {
  LivePool* pool = livePool_.load(std::memory_order_acquire);
  if (pool == nullptr || v.audio == nullptr || v.originalSound || v.layerIndex != 0 || !v.usesBase ||
      v.elastic != nullptr || !sameSound(v.identity, layer.identity) || equalizer.sampleRate() != sampleRate_)
    return false;
  if (v.liveSlot != KernelVoice::noLiveSlot) {
    pool->slots[v.liveSlot].equalizer.setParameters(equalizer, false);
  } else {
    const PlaybackAsset* base = v.heldBase != nullptr ? v.heldBase : layer.baseAsset;
    // The identity names the audio its trim points refer to; with any other base they would point
    // to the wrong frames.
    if (base == nullptr || !base->audio || base->audio.get() != v.identity.convertedAudio)
      return false;
    std::size_t index = 0;
    while (index < pool->slots.size() && pool->slots[index].inUse)
      ++index;
    if (index == pool->slots.size())
      return false;
    LiveSlot& slot = pool->slots[index];
    const std::uint64_t k = crossfade && v.audible ? fadeFrames_ : 0;
    const DecodedAudio& current = *v.audio->audio;
    const std::uint64_t frames = current.frameCount();
    const unsigned channels = current.channelCount();
    // Records what the voice would have played next, for liveSourceFrame to fade from. This has to
    // happen before v.audio changes; frames past the end are recorded as silence.
    for (std::uint64_t c = 0; c < k; ++c) {
      const std::int64_t q = v.position + static_cast<std::int64_t>(c) * v.step;
      float l = 0.0f, r = 0.0f;
      if (q >= 0 && static_cast<std::uint64_t>(q) < frames && v.rendered + c < v.length) {
        const float* frame = current.samples().data() + static_cast<std::uint64_t>(q) * channels;
        l = frame[0];
        r = channels > 1 ? frame[1] : frame[0];
      }
      slot.captured[c * 2] = l;
      slot.captured[c * 2 + 1] = r;
    }
    slot.position = 0;
    slot.length = static_cast<std::uint32_t>(k);
    // A held base is counted already, so its use just moves over and only the old audio loses one.
    // A base that was not held gets a new use first, and a voice already on its base changes
    // nothing.
    if (v.heldBase != nullptr) {
      decrementUses(v.audio);
      v.audio = v.heldBase;
      v.heldBase = nullptr;
    } else if (base != v.audio) {
      base->voiceUses.fetch_add(1, std::memory_order_relaxed);
      decrementUses(v.audio);
      v.audio = base;
    }
    slot.equalizer.setParameters(equalizer, true);
    slot.inUse = true;
    v.liveSlot = static_cast<std::uint16_t>(index);
  }
  followIdentity(v, pool->slots[v.liveSlot].equalizer.tailFrames());
  return true;
}

// Works out position, length and fades anew from the trim points, since the base audio is
// untrimmed. Reversed with its end at 1000 and 10 frames rendered, the voice goes on at 1000 - 1 -
// 10 = 989.
void PlaybackKernel::followIdentity(KernelVoice& v, std::uint64_t tailFrames) noexcept {
  const LayerIdentity& id = v.identity;
  const std::uint64_t frames = v.audio->audio->frameCount();
  const std::uint64_t start = std::min(id.trimStart, frames);
  const std::uint64_t end = std::max(start, std::min(id.trimEnd, frames));
  v.step = id.reverse ? -1 : 1;
  v.position = id.reverse ? static_cast<std::int64_t>(end) - 1 - static_cast<std::int64_t>(v.rendered)
                          : static_cast<std::int64_t>(start + v.rendered);
  // The equalizer rings on after the last source frame, so its tail is added to the length and is
  // not cut off.
  v.length = std::max<std::uint64_t>(1, end - start + tailFrames);
  v.regionLength = v.length;
  v.regionStart = static_cast<std::int64_t>(start);
  v.fadeInFrames = std::min(v.length - 1, id.fadeIn);
  v.fadeInReciprocal = reciprocal(v.fadeInFrames);
  v.fadeOutFrames = std::min(v.length - 1, id.fadeOut);
  v.fadeOutReciprocal = reciprocal(v.fadeOutFrames);
}

// The way back from a live equalizer to the layer's finished audio, which an engine can then play.
// It is refused unless the layer was made with the very settings the slot has, or when the voice
// is already past the layer's span; the voice then keeps its slot.
bool PlaybackKernel::detachLiveEqualizer(KernelVoice& v, const CompiledLayer& layer) noexcept {
  LivePool* pool = livePool_.load(std::memory_order_acquire);
  if (pool == nullptr || v.liveSlot == KernelVoice::noLiveSlot || !sameSound(v.identity, layer.identity) ||
      !(pool->slots[v.liveSlot].equalizer.state().settings == layer.identity.equalizer) ||
      v.rendered >= layer.spanFrames || layer.asset == nullptr || !layer.asset->audio)
    return false;
  const PlaybackAsset* base = v.audio;
  layer.asset->voiceUses.fetch_add(1, std::memory_order_relaxed);
  v.audio = layer.asset;
  // If the layer still has a base of its own, the voice's use of the base moves to heldBase, ready
  // for another live state; otherwise it is given back.
  if (base != layer.asset && layer.identity.directSource && layer.baseAsset != nullptr &&
      layer.asset->audio != layer.baseAsset->audio)
    v.heldBase = base;
  else
    decrementUses(base);
  pool->slots[v.liveSlot].inUse = false;
  v.liveSlot = KernelVoice::noLiveSlot;

  v.engineKind = layer.stretchEngine;
  v.elasticLayer = layer.pitchTimeReady;
  v.step = layer.direction;
  // Finds the same moment in the finished audio: start 999 in reverse with 10 frames rendered
  // gives 989.
  v.position = layer.startFrame + v.step * static_cast<std::int64_t>(v.rendered);
  v.regionLength = layer.spanFrames;
  v.regionStart = v.step < 0 ? layer.startFrame + 1 - static_cast<std::int64_t>(layer.spanFrames) : layer.startFrame;
  // The voice is plain until an engine is attached, so its length must not go beyond the region.
  v.length =
      std::min(v.regionLength, std::max<std::uint64_t>(1, (std::uint64_t{v.speed} * v.regionLength + 500) / 1000));
  v.rangeStart = layer.startFraction;
  v.rangeEnd = layer.endFraction;
  v.statusLength = std::max<std::uint64_t>(1, layer.renderedFrames);
  v.statusOrigin = layer.startShiftFrames;
  v.sourceStatusLength = static_cast<double>(v.statusLength) * 1000.0 / layer.timePermille;
  v.sourceStatusOrigin = static_cast<double>(v.statusOrigin) * 1000.0 / layer.timePermille;
  v.usesBase = v.layerIndex == 0 && layer.identity.directSource ? 1 : 0;
  v.fadeInFrames = layer.fadeInFrames;
  v.fadeInReciprocal = layer.fadeInStep;
  v.fadeOutFrames = layer.fadeOutFrames;
  v.fadeOutReciprocal = layer.fadeOutStep;
  v.identity = layer.identity;
  return true;
}

// Clears the voice's index as well, so a second call does not free a slot that another voice has
// taken meanwhile.
void PlaybackKernel::freeLiveSlot(KernelVoice& v) noexcept {
  if (v.liveSlot == KernelVoice::noLiveSlot)
    return;
  if (LivePool* pool = livePool_.load(std::memory_order_acquire); pool != nullptr && v.liveSlot < pool->slots.size())
    pool->slots[v.liveSlot].inUse = false;
  v.liveSlot = KernelVoice::noLiveSlot;
}

// Reads one frame of the base audio and runs it through the voice's own equalizer. After the
// trimmed range the input is silence, which lets the equalizer ring out.
void PlaybackKernel::liveSourceFrame(KernelVoice& v, double& left, double& right) noexcept {
  LiveSlot& slot = livePool_.load(std::memory_order_relaxed)->slots[v.liveSlot];
  const DecodedAudio& audio = *v.audio->audio;
  const std::uint64_t frames = audio.frameCount();
  const std::uint64_t start = std::min(v.identity.trimStart, frames);
  const std::uint64_t block = std::max(start, std::min(v.identity.trimEnd, frames)) - start;
  float l = 0.0f, r = 0.0f;
  if (v.rendered < block && v.position >= 0 && static_cast<std::uint64_t>(v.position) < frames) {
    const float* frame = audio.samples().data() + static_cast<std::uint64_t>(v.position) * audio.channelCount();
    l = frame[0];
    r = audio.channelCount() > 1 ? frame[1] : frame[0];
  }
  slot.equalizer.process(l, r);
  left = l;
  right = r;
  // Fades from the recorded frames to the equalized ones, with t running from 0 to 1. A length
  // other than 0 is fadeFrames_, at least 2, so the divisor is never 0.
  if (slot.position < slot.length) {
    const double t = static_cast<double>(slot.position) / static_cast<double>(slot.length - 1);
    left = slot.captured[slot.position * 2] * (1.0 - t) + left * t;
    right = slot.captured[slot.position * 2 + 1] * (1.0 - t) + right * t;
    ++slot.position;
  }
}

// Takes a free slot and stamps it with a new sequence number, or returns -1. As no number is used
// twice, an old pending word cannot match a slot that has been filled again.
int PlaybackKernel::claimSlot() noexcept {
  if (sequence_ > sequenceLimit)
    return -1;
  for (int i = 0; i < 3; ++i) {
    std::uint64_t current = slots_[i].state.load(std::memory_order_acquire);
    if (stateOf(current) != freeState)
      continue;
    if (slots_[i].state.compare_exchange_strong(current, word(sequence_, claimed), std::memory_order_acq_rel)) {
      ++sequence_;
      return i;
    }
  }
  return -1;
}

// Retires a snapshot that was published but not picked up. The word holds the slot's index plus 1
// in its low 2 bits and the sequence above: 23 means the third slot, index 2, with sequence 5.
void PlaybackKernel::retirePending(std::uint64_t w) noexcept {
  const std::uint64_t index = w & 3;
  if (index == 0 || index > 3) {
    errors_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  std::uint64_t expected = word(w >> 2, published);
  if (!slots_[index - 1].state.compare_exchange_strong(expected, word(w >> 2, retiredState), std::memory_order_acq_rel))
    errors_.fetch_add(1, std::memory_order_relaxed);
}

// Drops the retired assets no voice uses any more; the acquire load pairs with the release in
// decrementUses.
void PlaybackKernel::releaseIdleRetired() noexcept {
  for (auto& asset : retired_)
    if (asset && asset->voiceUses.load(std::memory_order_acquire) == 0)
      asset.reset();
}

// Frees the retired slots and returns how many. Snapshots are destroyed here, outside process, so
// that rendering does not have to do it.
std::size_t PlaybackKernel::reclaimSnapshotSlots() {
  releaseIdleRetired();
  std::size_t freed = 0;
  for (auto& slot : slots_) {
    std::uint64_t current = slot.state.load(std::memory_order_acquire);
    if (stateOf(current) != retiredState)
      continue;
    const std::uint64_t seq = sequenceOf(current);
    // Claiming the slot first gives this call sole access to its snapshot.
    if (!slot.state.compare_exchange_strong(current, word(seq, claimed), std::memory_order_acq_rel))
      continue;
    bool kept = true;
    if (slot.snapshot)
      for (const auto& asset : slot.snapshot->assets()) {
        // Unused assets may go with the snapshot, and those already in the retire pool need no
        // second entry.
        if (asset->voiceUses.load(std::memory_order_acquire) == 0 ||
            std::find(retired_.begin(), retired_.end(), asset) != retired_.end())
          continue;
        const auto empty = std::find(retired_.begin(), retired_.end(), nullptr);
        if (empty == retired_.end()) {
          kept = false;
          break;
        }
        *empty = asset;
      }
    if (!kept) {
      // Without room for every busy asset the snapshot has to stay, so the slot goes back to
      // retired and a later call tries again.
      slot.state.store(word(seq, retiredState), std::memory_order_release);
      continue;
    }
    slot.snapshot.reset();
    slot.generation = 0;
    slot.state.store(word(seq, freeState), std::memory_order_release);
    ++freed;
  }
  releaseIdleRetired();
  return freed;
}

// Installs a snapshot directly while the kernel is inactive. The result is 0 or the reason: 1
// active, 2 generation 0, 3 no snapshot or no engines, 4 wrong rate, 5 generation too old, 6 no
// slot.
std::uint8_t PlaybackKernel::loadSnapshot(std::uint64_t generation, std::unique_ptr<const PlaybackSnapshot> snapshot) {
  if (active_)
    return 1;
  if (generation == 0)
    return 2;
  if (!snapshot)
    return 3;
  if (snapshot->sampleRate() != sampleRate_)
    return 4;
  if (!prepareElasticVoices(*snapshot))
    return 3;
  if (generation < acceptedGeneration_ || generation <= publishedGeneration_)
    return 5;
  // The voices must let go of their assets before the slots and the retire pool, which own them,
  // are emptied.
  reset();
  overrides_.fill({});
  if (LivePool* pool = livePool_.load(std::memory_order_acquire))
    for (auto& state : pool->pads)
      state.active = false;
  pending_.store(0, std::memory_order_release);
  current_ = nullptr;
  inUseSlot_ = -1;
  for (auto& slot : slots_) {
    slot.snapshot.reset();
    slot.generation = 0;
    // Keeps the sequence number in the word and changes only the state.
    slot.state.store(word(sequenceOf(slot.state.load()), freeState), std::memory_order_release);
  }
  for (auto& asset : retired_)
    asset.reset();
  const int index = claimSlot();
  if (index < 0)
    return 6;
  Slot& slot = slots_[index];
  const std::uint64_t seq = sequenceOf(slot.state.load(std::memory_order_acquire));
  slot.snapshot = std::move(snapshot);
  slot.generation = generation;
  slot.state.store(word(seq, inUse), std::memory_order_release);
  inUseSlot_ = index;
  current_ = slot.snapshot.get();
  acceptedGeneration_ = publishedGeneration_ = generation;
  inUseGeneration_.store(generation, std::memory_order_release);
  return 0;
}

// Publishes a snapshot for process to pick up at its next block, with loadSnapshot's result codes
// and 7 when the sequence numbers have run out. The pointer is moved from only on success, so
// after a failure the caller still has its snapshot.
std::uint8_t PlaybackKernel::swapSnapshot(std::uint64_t generation, std::unique_ptr<const PlaybackSnapshot>& snapshot) {
  if (generation == 0)
    return 2;
  if (generation < acceptedGeneration_ || generation <= publishedGeneration_)
    return 5;
  // Noted even if the swap fails further on: after generation 7 has failed, 7 may be tried again
  // but 6 is refused.
  acceptedGeneration_ = generation;
  if (!snapshot)
    return 3;
  if (snapshot->sampleRate() != sampleRate_)
    return 4;
  if (!prepareElasticVoices(*snapshot))
    return 3;
  if (!active_)
    return 1;
  if (sequence_ > sequenceLimit)
    return 7;
  reclaimSnapshotSlots();
  int index = claimSlot();
  // No slot is free, so a snapshot still waiting to be picked up is taken back and its slot
  // reused. The exchange lets only one side have it, this call or pickUpSnapshot.
  if (index < 0) {
    const std::uint64_t taken = pending_.exchange(0, std::memory_order_acq_rel);
    if (taken != 0)
      retirePending(taken);
    reclaimSnapshotSlots();
    index = claimSlot();
    if (index < 0)
      return 6;
  }
  Slot& slot = slots_[index];
  const std::uint64_t seq = sequenceOf(slot.state.load(std::memory_order_acquire));
  slot.snapshot = std::move(snapshot);
  slot.generation = generation;
  // The state has to be published before the pending word names the slot, since pickUpSnapshot
  // accepts it only in that state.
  slot.state.store(word(seq, published), std::memory_order_release);
  const std::uint64_t previous =
      pending_.exchange(static_cast<std::uint64_t>(index + 1) + seq * 4, std::memory_order_acq_rel);
  publishedGeneration_ = generation;
  // The snapshot this one overtook was never in use, so it can be retired right away.
  if (previous != 0)
    retirePending(previous);
  reclaimSnapshotSlots();
  return 0;
}

// Runs at the start of a block. The exchange takes the pending word for good, and the slot must
// still be published with the same sequence number; otherwise an error is counted and the current
// snapshot stays.
void PlaybackKernel::pickUpSnapshot() noexcept {
  const std::uint64_t w = pending_.exchange(0, std::memory_order_acq_rel);
  if (w == 0)
    return;
  const std::uint64_t index = w & 3;
  if (index == 0) {
    errors_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  Slot& slot = slots_[index - 1];
  const std::uint64_t seq = w >> 2;
  std::uint64_t expected = word(seq, published);
  if (!slot.state.compare_exchange_strong(expected, word(seq, inUse), std::memory_order_acq_rel)) {
    errors_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (!slot.snapshot) {
    slot.state.store(word(seq, retiredState), std::memory_order_release);
    errors_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  const int previous = inUseSlot_;
  inUseSlot_ = static_cast<int>(index - 1);
  current_ = slot.snapshot.get();
  // States and voices are matched to the new snapshot before the old slot is retired. Once it is,
  // reclaimSnapshotSlots may destroy the old snapshot, and only assets with a use survive that.
  dropStaleLiveStates();
  reconcileVoices();
  inUseGeneration_.store(slot.generation, std::memory_order_release);
  if (previous >= 0) {
    Slot& old = slots_[previous];
    std::uint64_t was = old.state.load(std::memory_order_acquire);
    if (stateOf(was) != inUse ||
        !old.state.compare_exchange_strong(was, word(sequenceOf(was), retiredState), std::memory_order_acq_rel))
      errors_.fetch_add(1, std::memory_order_relaxed);
  }
}

// Puts a restarted voice back at its old age, in front of the first voice that is later; at equal
// sequence the higher slot counts as later. Were it appended as the newest, the limits would stop
// younger voices before it.
void PlaybackKernel::linkBySequence(std::size_t slot) noexcept {
  const auto s = static_cast<std::uint16_t>(slot);
  const KernelVoice& v = voices_[s];
  const auto later = [&](std::uint16_t other) {
    const KernelVoice& o = voices_[other];
    if (o.sequenceHigh != v.sequenceHigh)
      return o.sequenceHigh > v.sequenceHigh;
    if (o.sequenceLow != v.sequenceLow)
      return o.sequenceLow > v.sequenceLow;
    return other > s;
  };
  std::uint16_t after = oldest_;
  while (after != none && !later(after))
    after = newer_[after];
  if (after == none) {
    linkNewest(slot);
    return;
  }
  const std::uint16_t before = older_[after];
  older_[s] = before;
  newer_[s] = after;
  older_[after] = s;
  if (before != none)
    newer_[before] = s;
  else
    oldest_ = s;
}

// Replaces a voice whose engine or region has changed with a new one at the same place in the
// sound. The new voice takes over the age, gains, envelope and release of the old, so the change
// is not heard as a new hit.
void PlaybackKernel::restartVoice(std::size_t slot, const CompiledLayer& layer,
                                  std::array<std::uint8_t, maxVoices>& moved) noexcept {
  // A copy, because stopVoice clears the slot and startVoice may fill the same one again.
  const KernelVoice old = voices_[slot];
  const double fraction = std::clamp(statusOf(old).position, 0.0, 1.0);
  stopVoice(slot);
  const std::size_t started =
      startVoice(layer, old.layerIndex, old.pad, old.velocity, current_->padUnchecked(old.pad), old.normalSound ? 0 : 2,
                 old.ownerKind, old.ownerId, old.exclusive != 0, old.repeat != 0, old.hold != 0, fraction);
  if (started >= maxVoices)
    return;
  // The new voice may land in a slot reconcileVoices has yet to visit; the mark keeps it from
  // being handled again.
  moved[started] = 1;
  KernelVoice& v = voices_[started];
  v.gain = old.gain;
  v.leftGain = old.leftGain;
  v.rightGain = old.rightGain;
  v.sequenceHigh = old.sequenceHigh;
  v.sequenceLow = old.sequenceLow;
  unlink(started);
  linkBySequence(started);
  // startVoice worked rendered out from the fraction. The old count is put back so that the
  // envelope goes on without a jump, which is why the length is set again at the end.
  v.rendered = old.rendered;
  v.startOffset = old.startOffset;
  v.envelopeDelay = old.envelopeDelay;
  // A release under way goes on with its own length.
  v.releaseFrames = old.releaseFrames;
  v.releaseReciprocal = old.releaseReciprocal;
  v.releaseRemaining = old.releaseRemaining;
  v.levelAtRelease = old.levelAtRelease;
  v.releasePosition = old.releasePosition;
  v.releaseShare = old.releaseShare;
  v.retriggered = old.retriggered;
  // The old voice fades out in its tail while this one fades in.
  v.clickOrigin = old.rendered;
  // Matches the tail's ramp so that both gains add up to 1: with 144 fade frames, frame 72 has 72
  // / 143 here and 71 / 143 in the tail.
  v.clickInFrames = fadeFrames_ - 1;
  v.clickInReciprocal = reciprocal(fadeFrames_ - 1);
  if (v.elastic != nullptr)
    v.length = v.rendered + v.elastic->pendingFrames();
  else
    v.length = std::max(v.length, v.rendered + 1);
}

// Fits the running voices to the current snapshot, or only those of one pad. Depending on what
// changed, a voice plays on as it is, moves to the new asset, or is restarted; unless that settles
// it, pitch and speed are applied at the end.
void PlaybackKernel::reconcileVoices(int onlyPad) noexcept {
  // An override the kit has caught up with is no longer one.
  if (onlyPad < 0)
    for (std::size_t p = 0; p < padCount; ++p) {
      if (!overrides_[p].present)
        continue;
      const auto [layers, count] = current_->layersUnchecked(p);
      if (count > 0 && layers[0].pitch == overrides_[p].pitch && layers[0].timePermille == overrides_[p].speed)
        overrides_[p] = {};
    }
  enforceElasticLimit();
  std::array<std::uint8_t, maxVoices> moved{};
  for (std::size_t i = 0; i < capacity_; ++i) {
    if (slotFree(i) || moved[i])
      continue;
    KernelVoice& v = voices_[i];
    if (v.originalSound || (onlyPad >= 0 && v.pad != onlyPad))
      continue;
    const auto [layers, count] = current_->layersUnchecked(v.pad);
    // Without its layer the voice plays its old audio on, which the
    // retire pool keeps alive until it ends.
    if (v.layerIndex >= count || layers[v.layerIndex].sampleId != v.sampleId)
      continue;
    const CompiledLayer& layer = layers[v.layerIndex];
    const auto [p, w] = effective(v.pad, layer);
    if (v.liveSlot != KernelVoice::noLiveSlot) {
      if (p != 0 || w != 1000)
        detachLiveEqualizer(v, layer);
      // Still on its slot, because nothing called for an engine or the switch back was refused:
      // the live sound goes on.
      if (v.liveSlot != KernelVoice::noLiveSlot) {
        v.engineKind = layer.stretchEngine;
        continue;
      }
    }
    if (layer.asset != nullptr && layer.asset->audio == v.audio->audio) {
      if (layer.stretchEngine != v.engineKind || (layer.pitchTimeReady && !v.elasticLayer)) {
        const std::int64_t regionStart =
            layer.direction < 0 ? layer.startFrame + 1 - static_cast<std::int64_t>(layer.spanFrames) : layer.startFrame;
        // A voice that plays plainly over the same region sounds the same with either engine kind,
        // so changing its asset is enough. Any other needs a restart.
        if (v.elastic == nullptr && p == 0 && w == 1000 && regionStart == v.regionStart &&
            layer.spanFrames == v.regionLength && layer.direction == v.step) {
          layer.asset->voiceUses.fetch_add(1, std::memory_order_relaxed);
          decrementUses(v.audio);
          v.audio = layer.asset;
          v.engineKind = layer.stretchEngine;
          v.elasticLayer = layer.pitchTimeReady;
        } else {
          restartVoice(i, layer, moved);
        }
        continue;
      }
      // A voice that plays the very same thing moves to the new
      // snapshot's asset, so the old one can go sooner.
      if (layer.asset != v.audio && layer.asset->orlithSource == v.audio->orlithSource &&
          layer.identity == v.identity) {
        layer.asset->voiceUses.fetch_add(1, std::memory_order_relaxed);
        decrementUses(v.audio);
        v.audio = layer.asset;
        // The held base moves along with the audio, or is let go if the new layer has none. The
        // new base is counted before the old one is given back.
        const PlaybackAsset* base = v.heldBase ? layer.baseAsset : nullptr;
        if (base != v.heldBase) {
          if (base)
            base->voiceUses.fetch_add(1, std::memory_order_relaxed);
          decrementUses(v.heldBase);
          v.heldBase = base;
        }
      }
    }
    // Also reached by a voice whose layer now has different audio: it plays its old audio to the
    // end, but at the new pitch and speed.
    applyPitchAndSpeed(v, p, w);
  }
}

} // namespace sorvane::engine
