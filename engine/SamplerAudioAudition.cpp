/*
 * Controls the single audition channel of the engine: it starts, seeks, retunes, swaps and stops
 * the sound heard outside the pads, and keeps the hits remembered while pads are loading. A
 * channel plays from one of three sources, tested in this order: an elastic playback, a streamed
 * preview, or plain interleaved samples. A new preview, a seek or a stopped preview first renders
 * about 3 ms of the old sound into a tail (captureTail), then sets the new envelope
 * (computeFades), then exchanges the sources; that order matters, since each step reads what the
 * next one overwrites. Slow elastic setup runs without the callback lock, so the channel is
 * checked again before the result goes in.
 */
#include "engine/SamplerAudio.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sorvane::prototype {

namespace {

// Horizon of a looped audition, which has no end to count down to.
constexpr double infinite = std::numeric_limits<double>::infinity();

// An end of 0 or one past the source means the whole source: with 1000 frames, 0 and 1500 both
// give 1000, while 400 stays 400.
std::uint64_t effectiveEnd(std::uint64_t endFrame, std::uint64_t frames) {
  return endFrame != 0 && endFrame <= frames ? endFrame : frames;
}

} // namespace

// Moves the sources out so that the caller can destroy them after its locks. Pass an empty
// Displaced: assigning over a filled one would release its old contents here, under the callback
// lock. Anything captureTail still has to read must not be detached yet.
void SamplerAudio::detachAudition(Displaced& out, bool everything) noexcept {
  out.audio = std::move(audition_.audio);
  out.streamed = std::move(audition_.streamed);
  if (everything) {
    out.elasticSource = std::move(audition_.elasticSource);
    out.prepared = std::move(audition_.prepared);
    out.elastic = std::move(audition_.elastic);
    out.pendingCue = std::move(audition_.pendingCue);
    out.equalizer = std::move(audition_.equalizer);
    audition_.elasticOn = false;
    audition_.listen = false;
  }
}

// Hard reset: the remaining tail is dropped, so the sound ends without a fade. The elastic objects
// and the equalizer stay in the channel, switched off by elasticOn, and the kept elasticSource
// lets startPreview reuse the prepared source.
void SamplerAudio::clearAuditionState(Displaced& out) noexcept {
  audition_.active.store(false, std::memory_order_release);
  audition_.elasticOn = false;
  audition_.cue = false;
  audition_.tailRead = audition_.tailEnd = 0;
  audition_.playhead.store(0);
  audition_.sourceLength.store(0);
  auditionHorizon_.store(0.0);
  detachAudition(out);
}

// Sets the envelope for a stretch of playLength output frames, starting from silence. Call it
// after captureTail, because the fade-in depends on whether a tail is waiting.
void SamplerAudio::computeFades(std::uint64_t playLength) noexcept {
  const std::uint64_t r = deviceRate_.load(std::memory_order_relaxed);
  // 3 ms rounded up to whole frames: 144 at 48000 Hz, 133 at 44100 Hz, and 576 (tailFrames) at
  // 192000 Hz.
  const std::uint64_t out = (3 * r + 999) / 1000;
  const bool tailPending = audition_.tailRead < audition_.tailEnd;
  // With a tail waiting, the fade-in takes out - 1 frames to mirror the tail's ramp, which falls
  // over length - 1 frames: at 48000 Hz frame i has gain i/143 here and 1 - i/143 there, so the
  // two add up to 1. Without a tail a quarter of a millisecond is enough, 12 frames at 48000 Hz.
  std::uint64_t in = tailPending ? (out > 0 ? out - 1 : 0) : (r + 3999) / 4000;
  // Keeps both fades inside a short sound: 100 frames allow 49 each, and a single frame allows
  // none. From 1154 frames on the cap is 576, the size of the tail.
  const std::uint64_t cap = playLength >= 1 && playLength <= 1154 ? (playLength - 1) / 2 : tailFrames;
  audition_.fadeOut = static_cast<std::uint32_t>(std::min(out, cap));
  audition_.fadeIn = static_cast<std::uint32_t>(std::min(in, cap));
  audition_.fadeProgress = 0;
  audition_.started = false;
}

// Renders what the channel would have played next, with its present gain, equalizer and envelope,
// and stores it under a falling ramp to be mixed beneath whatever follows. It reads ahead in the
// current source and uses the old fade values, so call it under the callback lock, before the
// sources, the position or the fades change. It works in fixed arrays and allocates nothing
// itself.
void SamplerAudio::captureTail() noexcept {
  auto& a = audition_;
  const std::uint64_t r = deviceRate_.load(std::memory_order_relaxed);
  // Fewer than two frames are rejected below because the ramp divides by length - 1.
  const std::uint64_t length = std::min<std::uint64_t>((3 * r + 999) / 1000, tailFrames);
  // Nothing sounding and nothing left of an earlier tail: a clean start.
  if (length < 2 || (!a.active.load(std::memory_order_acquire) && a.tailRead >= a.tailEnd)) {
    a.tailRead = a.tailEnd = 0;
    return;
  }
  std::array<float, tailFrames * 2> produced{};
  std::uint64_t available = 0;
  std::uint64_t left = 0; // frames the audition has before its end
  float gain = 1.0f;
  if (a.active.load(std::memory_order_acquire)) {
    if (a.elasticOn && a.elastic != nullptr) {
      left = a.elastic->pendingFrames() + 1;
      for (; available < length; ++available)
        if (!a.elastic->renderFrame(produced[2 * available], produced[2 * available + 1]))
          break;
    } else if (a.streamed != nullptr) {
      gain = a.streamedGain;
      const std::uint64_t pos = a.streamed->playPosition();
      left = a.streamedEnd > pos ? a.streamedEnd - pos : 0;
      std::array<float, tailFrames * 2> scratch{};
      const std::size_t got = a.streamed->render(std::span<float>(scratch.data(), 2 * length));
      // The stream may deliver less than asked, and nothing past the preview's own end may enter
      // the tail.
      available = std::min<std::uint64_t>({got, length, left});
      std::copy_n(scratch.begin(), 2 * available, produced.begin());
    } else if (a.audio != nullptr) {
      const std::uint64_t channels = a.audio->channelCount();
      const auto& samples = a.audio->samples();
      // Sample indices count interleaved values, so the distance is divided by the channel count
      // to get frames. The clamp to the buffer size keeps the copy below in range.
      const std::uint64_t end = std::min<std::uint64_t>(a.endSample, samples.size());
      left = end > a.startSample ? (end - a.startSample) / channels : 0;
      available = std::min(left, length);
      for (std::uint64_t i = 0; i < available; ++i) {
        const std::uint64_t s = a.startSample + i * channels;
        produced[2 * i] = samples[s];
        // Mono is copied to both sides; of more than two channels only the first two are heard.
        produced[2 * i + 1] = channels > 1 ? samples[s + 1] : samples[s];
      }
    }
    if (a.listen && a.equalizer != nullptr)
      for (std::uint64_t i = 0; i < available; ++i)
        a.equalizer->process(produced[2 * i], produced[2 * i + 1]);
  }
  std::array<double, tailFrames * 2> next{};
  for (std::uint64_t i = 0; i < length; ++i) {
    // The old fade-in continues from where it stood. If the sound was interrupted at step 3 of 12,
    // the tail starts at 0.25 instead of jumping to full level.
    double envelope = a.fadeIn > 0 ? std::min(static_cast<double>(a.fadeProgress + i) / a.fadeIn, 1.0) : 1.0;
    if (a.fadeOut > 0) {
      const double d = static_cast<double>(left);
      // The old fade-out also stays in force and reaches zero on the last frame: with 10 frames
      // left and a fade of 144, the gains run 9/144, 8/144 and so on down to 0.
      const double out = (std::max(d - static_cast<double>(i), 1.0) - 1.0) / a.fadeOut;
      if (out < envelope)
        envelope = out;
    }
    double l = 0.0, rr = 0.0;
    if (i < available) {
      l = static_cast<double>(produced[2 * i]) * gain * envelope;
      rr = static_cast<double>(produced[2 * i + 1]) * gain * envelope;
    }
    // An earlier tail that has not finished is folded into the new one, so quick restarts in a row
    // do not cut it off. This also holds when the audition itself is inactive and only its tail is
    // left.
    const std::uint64_t old = a.tailRead + i;
    if (old < a.tailEnd) {
      l += a.tail[2 * old];
      rr += a.tail[2 * old + 1];
    }
    // Falls from exactly 1 on the first frame to exactly 0 on the last.
    const double ramp = 1.0 - static_cast<double>(i) / static_cast<double>(length - 1);
    next[2 * i] = l * ramp;
    next[2 * i + 1] = rr * ramp;
  }
  a.tail = next;
  a.tailRead = 0;
  a.tailEnd = length;
}

// The conditions shared by the starts, to be tested under the callback lock. There is no
// resampling here, so the source rate must equal the device rate. endFrame is also an output: it
// returns resolved to a real end, and an empty range is refused.
bool SamplerAudio::commonStartChecks(std::uint32_t audioRate, std::uint64_t expectedAuditionGeneration,
                                     std::uint64_t startFrame, std::uint64_t& endFrame,
                                     std::uint64_t sourceFrames) const noexcept {
  const std::uint32_t rate = deviceRate_.load(std::memory_order_acquire);
  if (!ready_.load(std::memory_order_acquire) || kernel_ == nullptr)
    return false;
  if (rate < 8000 || rate > 192000 || audioRate != rate)
    return false;
  // stopPreview advances this generation, so a start that was requested before the stop and
  // arrives after it is refused.
  if (expectedAuditionGeneration != auditionGeneration())
    return false;
  endFrame = effectiveEnd(endFrame, sourceFrames);
  return startFrame < endFrame;
}

// Starts an elastic audition in two phases: check under the callback lock, build the playback with
// only the host lock held, then check again and install. Building may take long and can throw,
// neither of which may happen while the audio callback is kept waiting. On failure the current
// audition keeps playing untouched.
bool SamplerAudio::startPreview(std::shared_ptr<const engine::DecodedAudio> audio,
                                std::uint64_t expectedAuditionGeneration, std::uint64_t startFrame,
                                std::uint64_t endFrame, std::int32_t pitchCents, double stretch, std::uint8_t engine,
                                std::shared_ptr<const orlith::PreparedSource> prepared) {
  if (audio == nullptr)
    return false;
  // Declared before the locks so that it is destroyed after them; the other methods here rely on
  // the same order.
  Displaced gone;
  auto host = lockHost();
  std::uint64_t end = endFrame;
  {
    juce::ScopedLock lock(callbackLock());
    if (!commonStartChecks(audio->sampleRate(), expectedAuditionGeneration, startFrame, end, audio->frameCount()))
      return false;
    // Replaying the same audio reuses its prepared source and spares the analysis.
    if (engine == 1 && prepared == nullptr && audition_.elasticSource == audio)
      prepared = audition_.prepared;
  }
  std::unique_ptr<engine::ElasticPlayback> playback;
  try {
    if (engine == 1 && prepared == nullptr)
      prepared = engine::ElasticPlayback::prepareSource(*audio, nullptr);
    playback =
        std::make_unique<engine::ElasticPlayback>(deviceSampleRate(), static_cast<domain::StretchEngine>(engine));
    playback->start(*audio, startFrame, end - startFrame, false, pitchCents / 100.0, stretch, 0.0, prepared.get());
    if (playback->finished() || playback->failed())
      return false;
  } catch (...) {
    return false;
  }
  {
    juce::ScopedLock lock(callbackLock());
    // The check overwrites its end argument, so it gets a fresh copy; `end` already holds the
    // resolved value the playback was built with.
    std::uint64_t again = endFrame;
    if (!commonStartChecks(audio->sampleRate(), expectedAuditionGeneration, startFrame, again, audio->frameCount()))
      return false;
    disarmCueContext();
    audition_.cue = false;
    captureTail();
    // Length in output frames: 48000 source frames at a stretch of 2 last 96000 frames, which is a
    // horizon of 2 seconds at 48000 Hz.
    const double frames = static_cast<double>(end - startFrame) * stretch;
    computeFades(static_cast<std::uint64_t>(std::max(frames, 1.0)));
    detachAudition(gone, true);
    auto& a = audition_;
    a.audio = audio;
    a.elastic = std::move(playback);
    a.elasticSource = audio;
    a.prepared = std::move(prepared);
    a.elasticOn = true;
    a.loadingAudition = false;
    a.listen = false;
    a.loop = false;
    a.elasticStartFrame = startFrame;
    a.engine = engine;
    a.pitch = pitchCents;
    a.stretch = stretch;
    // Positions are kept as interleaved indices: frame 100 of a stereo source is sample 200.
    a.startSample = startFrame * audio->channelCount();
    a.endSample = end * audio->channelCount();
    a.producedOutput = false;
    a.firstOutputNoted = false;
    // A new session number makes guards and pending cue builds taken from the previous audition
    // fail their comparison.
    advance(a.session);
    a.playhead.store(startFrame);
    a.sourceLength.store(audio->frameCount());
    auditionHorizon_.store(frames / deviceSampleRate());
    cue_.pitch = pitchCents;
    cue_.engine = engine;
    writeCueContext(cue_);
    // Set last, with release order, so that a thread that sees the channel active also sees the
    // values stored before it.
    a.active.store(true, std::memory_order_release);
  }
  return true;
}

// Plays the samples directly, without elastic processing, optionally looped and through a live
// equalizer. Nothing slow has to be built, so check and exchange happen under one hold of the
// locks.
bool SamplerAudio::startEditPreview(std::shared_ptr<const engine::DecodedAudio> audio,
                                    std::uint64_t expectedAuditionGeneration, std::uint64_t startFrame,
                                    std::uint64_t endFrame, bool loop,
                                    std::unique_ptr<engine::LiveEqualizer> equalizer) {
  if (audio == nullptr)
    return false;
  Displaced gone;
  Locks locks(*this);
  std::uint64_t end = endFrame;
  if (!commonStartChecks(audio->sampleRate(), expectedAuditionGeneration, startFrame, end, audio->frameCount()))
    return false;
  disarmCueContext();
  audition_.cue = false;
  captureTail();
  computeFades(end - startFrame);
  detachAudition(gone, true);
  auto& a = audition_;
  const std::uint64_t channels = audio->channelCount();
  a.audio = audio;
  a.elasticOn = false;
  a.loadingAudition = false;
  a.listen = equalizer != nullptr;
  a.equalizer = std::move(equalizer);
  a.listenPeak = 0.0f;
  a.listenEnergy = 0.0;
  a.listenCount = 0;
  a.loop = loop;
  // startSample is the moving read position, so the loop needs its own copy of where to return to.
  a.loopStartSample = startFrame * channels;
  a.startSample = startFrame * channels;
  a.endSample = end * channels;
  a.producedOutput = false;
  a.firstOutputNoted = false;
  advance(a.session);
  a.playhead.store(startFrame);
  a.sourceLength.store(audio->frameCount());
  auditionHorizon_.store(loop ? infinite : static_cast<double>(end - startFrame) / audio->sampleRate());
  a.active.store(true, std::memory_order_release);
  locks.unlockCallback();
  return true;
}

// Tells whether the channel and the pads are still as they were when the guard was taken. The
// session must match in both modes; pad hits are compared either by the total trigger count or by
// the count of the last triggered pad.
bool SamplerAudio::guardMatches(const PreviewStartGuard& guard) const noexcept {
  if (guard.session != audition_.session.load(std::memory_order_acquire))
    return false;
  if (guard.useTriggerCount)
    return guard.triggerCount == triggerCount_.load(std::memory_order_acquire);
  return guard.lastTriggeredCount == lastTriggeredPad().count;
}

// Looks through both queues without taking anything out, to find a hit that was queued but not yet
// played and would still sound. Events stamped before the latest stop, output or trigger epoch are
// void and do not count.
bool SamplerAudio::pendingPadTrigger() const noexcept {
  const std::uint64_t trigger = triggerEpoch_.load(), output = outputEpoch_.load(), stop = stopEpoch_.load();
  const auto current = [&](const QueuedPadEvent& e) {
    // Selector 0 is the ordinary pad sound; comparison hits carry 1 or 2 and do not hold back a
    // preview.
    return e.release == 0 && e.soundSelector == 0 && e.velocity > 0.0f && e.triggerEpoch == trigger &&
           e.outputEpoch == output && e.stopEpoch == stop;
  };
  QueuedPadEvent e;
  for (int i = 0; guiQueue_.peek(i, e); ++i)
    if (current(e) && e.releaseEpoch == guiReleaseEpoch_.load() && padAcceptsTrigger(e.pad))
      return true;
  const std::uint64_t select = padSelectWord_.load();
  for (int i = 0; midiQueue_.peek(i, e); ++i) {
    // For MIDI events the pad field holds a note number, which is looked up in the note table and
    // may lead to several pads.
    if (!current(e) || (e.captureWord & 1u) != 0 || e.releaseEpoch != midiReleaseEpoch_.load() ||
        e.pad >= noteTable_.size())
      continue;
    const PadSet pads = noteTable_[e.pad];
    // A mapped note stamped with the pad select word now in force, with low bits 1, is not counted
    // as a hit.
    if ((select & 3u) == 1 && e.padSelectWord == select && !pads.empty())
      continue;
    // Pads on which the event is a cue are left out; one other pad that accepts the hit is enough.
    for (std::size_t p = 0; p < padCount; ++p)
      if (pads.test(p) && padAcceptsTrigger(p) && !(e.cueMode != 0 && e.cuePads.test(p)))
        return true;
  }
  return false;
}

// Starts a streamed source at a gain from 0 to 1. The pending-hit test applies with or without a
// guard; the guard additionally marks the audition as one standing in for a loading pad.
bool SamplerAudio::startStreamedPreview(std::shared_ptr<StreamingPreview> preview,
                                        std::uint64_t expectedAuditionGeneration, std::uint64_t startFrame,
                                        std::uint64_t endFrame, float gain, std::optional<PreviewStartGuard> guard) {
  if (preview == nullptr || preview->hasFailed() || !std::isfinite(gain) || gain < 0.0f || gain > 1.0f)
    return false;
  Displaced gone;
  Locks locks(*this);
  std::uint64_t end = endFrame;
  if (!commonStartChecks(preview->sampleRate(), expectedAuditionGeneration, startFrame, end, preview->frameCount()))
    return false;
  if (guard && !guardMatches(*guard))
    return false;
  // A loading audition never covers a pad the user has just hit.
  if (pendingPadTrigger())
    return false;
  disarmCueContext();
  audition_.cue = false;
  captureTail();
  computeFades(end - startFrame);
  detachAudition(gone, true);
  auto& a = audition_;
  a.elasticOn = false;
  a.listen = false;
  a.loop = false;
  // Compared only after the tail was captured, since the tail may have been read from this very
  // preview.
  if (preview->playPosition() != startFrame)
    preview->seek(startFrame);
  a.streamed = preview;
  a.loadingAudition = guard.has_value();
  a.streamedEnd = end;
  a.streamedGain = gain;
  a.producedOutput = false;
  a.firstOutputNoted = false;
  advance(a.session);
  a.playhead.store(startFrame);
  a.sourceLength.store(preview->frameCount());
  auditionHorizon_.store(static_cast<double>(end - startFrame) / deviceSampleRate());
  a.active.store(true, std::memory_order_release);
  locks.unlockCallback();
  return true;
}

// Moves the sounding audition to a source frame, fading from the old place to the new. Streams and
// plain samples are repositioned in place; an elastic playback is rebuilt from the target. Returns
// false when nothing is active or the rebuild fails.
bool SamplerAudio::seekAudition(std::uint64_t frame) {
  Displaced gone;
  auto host = lockHost();
  std::unique_ptr<engine::ElasticPlayback> rebuilt;
  std::uint64_t p = 0;
  bool direct = false;
  {
    juce::ScopedLock lock(callbackLock());
    auto& a = audition_;
    if (!a.active.load(std::memory_order_acquire))
      return false;
    if (a.streamed != nullptr) {
      const std::uint64_t end = a.streamedEnd;
      if (end == 0)
        return false;
      // Clamped to the last frame: with an end of 1000, a seek to 5000 lands on 999.
      p = std::min(frame, end - 1);
      captureTail();
      computeFades(end - p);
      a.streamed->seek(p);
      a.playhead.store(p);
      auditionHorizon_.store(static_cast<double>(end - p) / std::max<std::uint32_t>(deviceSampleRate(), 1));
      return true;
    }
    if (a.audio == nullptr || a.audio->frameCount() == 0)
      return false;
    p = std::min(frame, a.audio->frameCount() - 1);
    direct = !a.elasticOn;
  }
  if (!direct) {
    // Elastic: a new playback from p, built outside the lock.
    std::shared_ptr<const engine::DecodedAudio> audio;
    std::shared_ptr<const orlith::PreparedSource> prepared;
    std::uint8_t engine = 1;
    std::int32_t pitch = 0;
    double stretch = 1.0;
    std::uint64_t end = 0;
    {
      juce::ScopedLock lock(callbackLock());
      audio = audition_.audio;
      prepared = audition_.prepared;
      engine = audition_.engine;
      pitch = audition_.pitch;
      stretch = audition_.stretch;
      end = audition_.endSample / std::max<std::uint64_t>(audio->channelCount(), 1);
    }
    if (end <= p)
      end = audio->frameCount();
    try {
      rebuilt =
          std::make_unique<engine::ElasticPlayback>(deviceSampleRate(), static_cast<domain::StretchEngine>(engine));
      rebuilt->start(*audio, p, end - p, false, pitch / 100.0, stretch, 0.0, prepared.get());
      if (rebuilt->finished() || rebuilt->failed())
        return false;
    } catch (...) {
      return false;
    }
    juce::ScopedLock lock(callbackLock());
    auto& a = audition_;
    // The callback lock was released during the build, so the new playback goes in only if the
    // same audio is still playing elastically.
    if (!a.active.load(std::memory_order_acquire) || a.audio != audio || !a.elasticOn)
      return false;
    captureTail();
    gone.elastic = std::move(a.elastic);
    a.elastic = std::move(rebuilt);
    a.elasticStartFrame = p;
    const std::uint64_t frames = a.audio->frameCount();
    computeFades(std::max<std::uint64_t>(static_cast<std::uint64_t>(static_cast<double>(frames - p) * a.stretch), 1));
    a.startSample = p * a.audio->channelCount();
    a.playhead.store(p);
    auditionHorizon_.store(static_cast<double>(frames - p) * a.stretch / a.audio->sampleRate());
    return true;
  }
  juce::ScopedLock lock(callbackLock());
  auto& a = audition_;
  if (!a.active.load(std::memory_order_acquire) || a.audio == nullptr)
    return false;
  const std::uint64_t frames = a.audio->frameCount();
  captureTail();
  computeFades(std::max<std::uint64_t>(frames - p, 1));
  a.startSample = p * a.audio->channelCount();
  // Clears the filter history of the old position. This has to follow captureTail, which still
  // runs the old sound through the equalizer.
  if (a.listen && a.equalizer != nullptr)
    a.equalizer->reset();
  a.playhead.store(p);
  auditionHorizon_.store(a.loop ? infinite : static_cast<double>(frames - p) / a.audio->sampleRate());
  return true;
}

// Prepares a cue on the audition that is already playing this audio; the running sound, its
// session and its fades are left alone. With an elastic source a second playback is built beside
// the first, using the same engine, pitch and stretch.
bool SamplerAudio::startCuePlayback(std::shared_ptr<const engine::DecodedAudio> audio, std::uint64_t startFrame,
                                    std::uint64_t endFrame, TriggerOwner owner) {
  if (audio == nullptr || startFrame >= endFrame || !owner.valid())
    return false;
  Displaced gone;
  auto host = lockHost();
  std::uint64_t session = 0;
  bool elastic = false;
  std::uint8_t engine = 1;
  std::int32_t pitch = 0;
  double stretch = 1.0;
  std::shared_ptr<const orlith::PreparedSource> prepared;
  {
    juce::ScopedLock lock(callbackLock());
    const auto& a = audition_;
    if (!a.active.load() || a.audio != audio || a.streamed != nullptr || endFrame > audio->frameCount())
      return false;
    session = a.session.load();
    elastic = a.elasticOn;
    engine = a.engine;
    pitch = a.pitch;
    stretch = a.stretch;
    prepared = a.prepared;
  }
  std::unique_ptr<engine::ElasticPlayback> playback;
  if (elastic) {
    try {
      playback =
          std::make_unique<engine::ElasticPlayback>(deviceSampleRate(), static_cast<domain::StretchEngine>(engine));
      // Built up to the end of the source, not to endFrame; the cue's own end is kept in cueEnd.
      playback->start(*audio, startFrame, audio->frameCount() - startFrame, false, pitch / 100.0, stretch, 0.0,
                      prepared.get());
    } catch (...) {
      return false;
    }
  }
  juce::ScopedLock lock(callbackLock());
  auto& a = audition_;
  // An equal session proves that no new audition of the same audio began during the build.
  if (!a.active.load() || a.audio != audio || a.session.load() != session)
    return false;
  // The owner id packs channel and note: 300 gives channel 300 / 128 + 1 = 3 and note 300 % 128 =
  // 44. A key let go during the build must not start a cue, because its release has already gone
  // by.
  if (owner.kind == TriggerOwner::midi &&
      !isMidiNoteHeld(static_cast<std::int32_t>(owner.id / 128 + 1), owner.id % 128))
    return false;
  gone.pendingCue = std::move(a.pendingCue);
  a.pendingCue = std::move(playback);
  a.cueStart = startFrame;
  a.cueEnd = endFrame;
  a.cueOwner = owner;
  a.cue = true;
  a.cueStarted = false;
  return true;
}

// Withdraws the cue only; the audition stays active, and a prepared playback remains until it is
// replaced or detached.
void SamplerAudio::stopCueAudition() {
  Locks locks(*this);
  audition_.cue = false;
}

// Changes pitch, stretch or engine of the sounding elastic audition. With the same engine the
// running playback just takes new parameters; another engine needs a new playback, built without
// the callback lock and started at the old one's position. Stretch must lie between 1/15 and 15,
// pitch within 2500 cents either way.
bool SamplerAudio::switchSourceEngine(std::shared_ptr<const engine::DecodedAudio> audio, std::int32_t pitchCents,
                                      double stretch, std::uint16_t engine,
                                      std::shared_ptr<const orlith::PreparedSource> prepared) {
  if (!std::isfinite(stretch) || stretch < 1.0 / 15.0 || stretch > 15.0 || std::abs(pitchCents) > 2500)
    return false;
  Displaced gone;
  auto host = lockHost();
  std::uint8_t useEngine = 1;
  double position = 0.0;
  std::uint64_t start = 0, end = 0;
  {
    juce::ScopedLock lock(callbackLock());
    auto& a = audition_;
    if (!a.active.load() || !a.elasticOn || a.elastic == nullptr || a.audio != audio || audio == nullptr)
      return false;
    // Values from 256 up do not fit an engine number and mean "keep the current one".
    useEngine = engine >= 256 ? a.engine : static_cast<std::uint8_t>(engine);
    if (useEngine == a.engine && pitchCents == a.pitch && stretch == a.stretch)
      return true;
    if (useEngine == a.engine) {
      a.elastic->setParameters(pitchCents / 100.0, stretch);
      a.pitch = pitchCents;
      a.stretch = stretch;
      cue_.pitch = pitchCents;
      cue_.engine = useEngine;
      writeCueContext(cue_);
      return true;
    }
    position = a.elastic->position();
    start = a.elasticStartFrame;
    end = a.endSample / audio->channelCount();
    if (useEngine == 1 && prepared == nullptr && a.engine == 1)
      prepared = a.prepared;
  }
  std::unique_ptr<engine::ElasticPlayback> playback;
  try {
    if (useEngine == 1 && prepared == nullptr)
      prepared = engine::ElasticPlayback::prepareSource(*audio, nullptr);
    playback =
        std::make_unique<engine::ElasticPlayback>(deviceSampleRate(), static_cast<domain::StretchEngine>(useEngine));
    playback->start(*audio, start, end - start, false, pitchCents / 100.0, stretch, position, prepared.get());
    if (playback->failed())
      return false;
  } catch (...) {
    return false;
  }
  juce::ScopedLock lock(callbackLock());
  auto& a = audition_;
  if (!a.active.load() || !a.elasticOn || a.audio != audio)
    return false;
  gone.elastic = std::move(a.elastic);
  gone.prepared = std::move(a.prepared);
  a.elastic = std::move(playback);
  a.prepared = std::move(prepared);
  a.engine = useEngine;
  a.pitch = pitchCents;
  a.stretch = stretch;
  // What is left to hear, in output frames: a span of 48000 with position 12000 and stretch 2
  // leaves 72000.
  const double remaining = (static_cast<double>(end - start) - position) * stretch;
  computeFades(static_cast<std::uint64_t>(std::max(remaining, 1.0)));
  cue_.pitch = pitchCents;
  cue_.engine = useEngine;
  writeCueContext(cue_);
  return true;
}

// Exchanges the samples under a running plain audition while keeping its place. The replacement is
// heard without the equalizer, and a loop now covers all of it.
bool SamplerAudio::swapAuditionAudio(std::shared_ptr<const engine::DecodedAudio> current,
                                     std::shared_ptr<const engine::DecodedAudio> replacement,
                                     std::uint64_t expectedAuditionGeneration, bool loop) {
  if (current == nullptr || replacement == nullptr)
    return false;
  Displaced gone;
  Locks locks(*this);
  auto& a = audition_;
  if (!a.active.load() || a.elasticOn || a.streamed != nullptr || a.audio != current ||
      expectedAuditionGeneration != auditionGeneration() || replacement->sampleRate() != deviceSampleRate())
    return false;
  // The position is carried over in frames because the channel counts may differ: sample 500 of a
  // mono source becomes sample 1000 of a stereo one.
  std::uint64_t p = a.startSample / current->channelCount();
  const std::uint64_t length = replacement->frameCount();
  // A position past a shorter replacement wraps when looping (1500 in 1000 frames becomes 500);
  // otherwise it lands on the end and the audition goes inactive. The length test avoids a
  // division by zero.
  if (p >= length)
    p = loop && length > 0 ? p % length : length;
  gone.audio = std::move(a.audio);
  gone.equalizer = std::move(a.equalizer);
  a.audio = replacement;
  a.listen = false;
  const std::uint64_t channels = replacement->channelCount();
  a.startSample = p * channels;
  a.endSample = length * channels;
  a.loopStartSample = 0;
  a.loop = loop;
  const bool active = p < length;
  if (active)
    computeFades(length - p);
  const double tailSeconds = static_cast<double>(a.tailEnd - a.tailRead) / deviceSampleRate();
  auditionHorizon_.store(std::max(tailSeconds, loop ? infinite : static_cast<double>(length - p) / deviceSampleRate()));
  a.active.store(active, std::memory_order_release);
  locks.unlockCallback();
  return true;
}

// Stops whatever is auditioned and refuses starts still under way, by advancing the audition
// generation. The channel goes inactive at once, and the horizon keeps only the time the tail
// needs, 0.003 s for 144 frames at 48000 Hz.
void SamplerAudio::stopPreview() {
  Displaced gone;
  Locks locks(*this);
  disarmCueContext();
  audition_.cue = false;
  captureTail();
  advance(auditionGeneration_);
  audition_.active.store(false, std::memory_order_release);
  audition_.elasticOn = false;
  auditionHorizon_.store(static_cast<double>(audition_.tailEnd - audition_.tailRead) /
                         std::max<std::uint32_t>(deviceSampleRate(), 1));
  audition_.playhead.store(0);
  audition_.sourceLength.store(0);
  detachAudition(gone);
  locks.unlockCallback();
}

// Unlike stopPreview this advances the session, not the generation, so a start requested earlier
// without a guard can still succeed. The sources stay in the channel for the caller to move out.
void SamplerAudio::silenceAudition() noexcept {
  auto& a = audition_;
  captureTail();
  disarmCueContext();
  a.cue = false;
  advance(a.session);
  a.active.store(false, std::memory_order_release);
  a.loop = false;
  a.elasticOn = false;
  auditionHorizon_.store(static_cast<double>(a.tailEnd - a.tailRead) / std::max<std::uint32_t>(deviceSampleRate(), 1));
  a.playhead.store(0);
  a.sourceLength.store(0);
}

// Acts only if this very preview is sounding, so a late stop for an old one cannot cut off its
// successor.
bool SamplerAudio::stopStreamedPreview(const std::shared_ptr<StreamingPreview>& preview) {
  Displaced gone;
  Locks locks(*this);
  auto& a = audition_;
  if (preview == nullptr || a.streamed != preview || !a.active.load())
    return false;
  silenceAudition();
  gone.streamed = std::move(a.streamed);
  locks.unlockCallback();
  return true;
}

// Needs no active audition, so audio that has already run to its end is released as well.
bool SamplerAudio::stopEqualizerListen(const std::shared_ptr<const engine::DecodedAudio>& audio) {
  Displaced gone;
  Locks locks(*this);
  auto& a = audition_;
  if (audio == nullptr || a.audio != audio || a.streamed != nullptr)
    return false;
  silenceAudition();
  a.listen = false;
  gone.audio = std::move(a.audio);
  locks.unlockCallback();
  return true;
}

// Puts an equalizer on the plain audition in progress, from its present position. The tail is
// captured through the previous setting first, so the change is heard as a crossfade.
bool SamplerAudio::startEqualizerListen(std::shared_ptr<const engine::DecodedAudio> audio,
                                        std::unique_ptr<engine::LiveEqualizer> equalizer, bool loop) {
  if (audio == nullptr || equalizer == nullptr)
    return false;
  Displaced gone;
  Locks locks(*this);
  auto& a = audition_;
  if (!a.active.load() || a.audio != audio || a.elasticOn || a.streamed != nullptr)
    return false;
  captureTail();
  gone.equalizer = std::move(a.equalizer);
  a.equalizer = std::move(equalizer);
  a.listenPeak = 0.0f;
  a.listenEnergy = 0.0;
  a.listenCount = 0;
  a.listen = true;
  a.loop = loop;
  const std::uint64_t channels = audio->channelCount();
  const std::uint64_t remaining = a.endSample > a.startSample ? (a.endSample - a.startSample) / channels : 0;
  computeFades(remaining);
  auditionHorizon_.store(loop ? infinite : static_cast<double>(remaining) / deviceSampleRate());
  locks.unlockCallback();
  return true;
}

// Returns peak and mean level in dB since the last call and starts a new measurement. With nothing
// counted there is no result, which also keeps the mean from dividing by zero.
std::optional<std::pair<float, float>>
SamplerAudio::takeEqualizerListenLevels(const std::shared_ptr<const engine::DecodedAudio>& audio) {
  const juce::ScopedLock lock(callbackLock());
  auto& a = audition_;
  if (audio == nullptr || a.audio != audio || !a.listen || a.listenCount == 0)
    return std::nullopt;
  // The floors keep the logarithm finite, and both come out as -120 dB. A peak of 0.5 gives about
  // -6 dB, as does a mean energy of 0.25.
  const float peak = static_cast<float>(20.0 * std::log10(std::max<double>(a.listenPeak, 1e-6)));
  const float rms = static_cast<float>(10.0 * std::log10(std::max(a.listenEnergy / a.listenCount, 1e-12)));
  a.listenPeak = 0.0f;
  a.listenEnergy = 0.0;
  a.listenCount = 0;
  return std::make_pair(peak, rms);
}

// If a preview is passed it alone decides and the audio argument is ignored.
bool SamplerAudio::isAuditionSource(const std::shared_ptr<const engine::DecodedAudio>& audio,
                                    const std::shared_ptr<StreamingPreview>& preview) {
  const juce::ScopedLock lock(callbackLock());
  if (!audition_.active.load())
    return false;
  if (preview != nullptr)
    return audition_.streamed == preview;
  return audio != nullptr && audition_.audio == audio && audition_.streamed == nullptr;
}

// Opens a loading session for these pads, discarding a remembered hit and a pending audition from
// before, and stops repeats running on them. The returned number is what takeLoadingTrigger
// expects.
std::uint64_t SamplerAudio::beginLoadingPads(PadSet pads) {
  Locks locks(*this);
  loadingPads_ = pads;
  loadingWords_[0].store(pads.words[0]);
  loadingWords_[1].store(pads.words[1]);
  ++loadingSession_;
  loadingOutputGeneration_ = outputGeneration();
  rememberedHit_.reset();
  pendingLoaded_.reset();
  if (kernel_ != nullptr)
    for (std::size_t p = 0; p < padCount; ++p)
      if (pads.test(p))
        for (std::uint8_t kind = 0; kind <= 2; ++kind)
          kernel_->stopRepeating(kind, static_cast<int>(p));
  return loadingSession_;
}

// Closes the session and hands over the hit remembered in it. A wrong session number changes
// nothing. The hit is dropped if the audition or the output has moved on since, but the session is
// closed even then.
std::optional<SamplerAudio::LoadingHit> SamplerAudio::takeLoadingTrigger(std::uint64_t session) {
  Locks locks(*this);
  if (session != loadingSession_ || loadingSession_ == 0)
    return std::nullopt;
  loadingPads_ = PadSet{};
  loadingWords_[0].store(0);
  loadingWords_[1].store(0);
  loadingSession_ = 0;
  auto hit = rememberedHit_;
  rememberedHit_.reset();
  if (!hit || hit->auditionGeneration != auditionGeneration() || loadingOutputGeneration_ != outputGeneration())
    return std::nullopt;
  return hit;
}

// Hands the hit out once and forgets it, but unlike takeLoadingTrigger leaves the session and its
// loading pads in place.
std::optional<SamplerAudio::LoadingHit> SamplerAudio::peekLoadingTrigger() {
  Locks locks(*this);
  if (rememberedHit_ &&
      (rememberedHit_->auditionGeneration != auditionGeneration() || loadingOutputGeneration_ != outputGeneration()))
    rememberedHit_.reset();
  auto hit = rememberedHit_;
  rememberedHit_.reset();
  return hit;
}

// Records one pending audition of a pad, replacing an earlier one; true means recorded, not yet
// sounding. The event is stamped with the current epochs, and the guard and generations are stored
// with it, so its validity can be judged again later. A pad still loading for this output is
// refused.
bool SamplerAudio::playLoadedAudition(std::size_t pad, float velocity, std::uint64_t expectedAuditionGeneration,
                                      PreviewStartGuard guard) {
  if (pad >= padCount || !std::isfinite(velocity) || velocity <= 0.0f || velocity > 1.0f)
    return false;
  Locks locks(*this);
  if (!ready_.load() || kernel_ == nullptr || expectedAuditionGeneration != auditionGeneration() ||
      !guardMatches(guard))
    return false;
  if (loadingPads_.test(pad) && loadingOutputGeneration_ == outputGeneration())
    return false;
  PendingLoadedAudition pending;
  pending.event.pad = static_cast<std::uint32_t>(pad);
  pending.event.velocity = velocity;
  pending.event.soundSelector = 2;
  pending.event.triggerEpoch = triggerEpoch_.load();
  pending.event.stopEpoch = stopEpoch_.load();
  pending.event.outputEpoch = outputEpoch_.load();
  pending.event.releaseEpoch = guiReleaseEpoch_.load();
  pending.expectedAuditionGeneration = expectedAuditionGeneration;
  pending.guard = guard;
  pending.hitCount = loadingHitNumber_;
  pending.outputGeneration = outputGeneration();
  pendingLoaded_ = pending;
  return true;
}

// Queues a full-velocity hit of the original sound (selector 1) or the other one (selector 2),
// from a start position given as a share from 0 to 1. It takes no lock. The queue keeps one of its
// 257 slots free, so with 256 events waiting a further one is dropped and counted.
void SamplerAudio::queueComparisonTrigger(std::size_t pad, bool original, double startPosition) {
  if (pad >= padCount || !std::isfinite(startPosition) || startPosition < 0.0 || startPosition > 1.0)
    return;
  QueuedPadEvent e;
  e.pad = static_cast<std::uint32_t>(pad);
  e.velocity = 1.0f;
  e.soundSelector = original ? 1 : 2;
  e.triggerEpoch = triggerEpoch_.load(std::memory_order_acquire);
  e.stopEpoch = stopEpoch_.load(std::memory_order_acquire);
  e.outputEpoch = outputEpoch_.load(std::memory_order_acquire);
  e.releaseEpoch = guiReleaseEpoch_.load(std::memory_order_acquire);
  e.startPosition = startPosition;
  e.cueEngine = 1;
  if (!guiQueue_.push(e))
    droppedEvents_.fetch_add(1, std::memory_order_relaxed);
}

} // namespace sorvane::prototype
