/*
 * Plays a range of a prepared source through stream_, either directly or through a short ring of
 * frames rendered ahead. start chooses the path: the ring is used when pitch, time or sample rate
 * has to change. From then on renderFrame takes one frame out and renders one in, so the stream
 * runs ahead of what is heard. drain ends the refilling and lets the queued frames play out.
 */
#include "engine/OrlithVoice.h"

namespace sorvane::engine {

// Three milliseconds rounded up to whole frames: 144 at 48000 Hz, 133 at 44100 Hz. The product is
// widened to 64 bits so that it cannot overflow.
OrlithVoice::OrlithVoice(std::uint32_t outputRate)
    : stream_(static_cast<double>(outputRate), 2), outputRate_(outputRate),
      prefillFrames_(static_cast<std::int32_t>((3 * std::uint64_t{outputRate} + 999) / 1000)) {}

void OrlithVoice::start(const DecodedAudio& source, std::uint64_t startFrame, std::uint64_t frameCount, bool reverse,
                        double semitones, double timeRatio, double startPosition,
                        const orlith::PreparedSource* prepared) noexcept {
  ringRead_ = ringCount_ = 0;
  lastPosition_ = 0.0;
  ringActive_ = drained_ = false;
  const std::uint64_t frames = source.frameCount();
  const unsigned channels = source.channelCount();
  bool valid = prepared != nullptr && frameCount > 0 && startFrame < frames && frameCount <= frames - startFrame &&
               prepared->view.sampleRate == static_cast<double>(source.sampleRate()) &&
               prepared->view.channelCount == channels && prepared->view.stride == channels;
  std::uint64_t offset = 0;
  if (valid) {
    // Made from this very memory: the whole source, or exactly the range.
    const float* samples = source.samples().data();
    // A whole-source preparation is entered at startFrame; one of just the range already begins
    // there, so its offset stays 0.
    if (prepared->view.frameCount == frames) {
      offset = startFrame;
      for (unsigned c = 0; c < channels; ++c)
        valid = valid && prepared->view.channels[c] == samples + c;
    } else {
      valid = prepared->view.frameCount == frameCount;
      for (unsigned c = 0; c < channels; ++c)
        valid = valid && prepared->view.channels[c] == samples + c + startFrame * channels;
    }
  }
  if (!valid) {
    stream_.stop();
    return;
  }
  stream_.start(prepared, offset, frameCount, reverse, semitones, timeRatio, startPosition);
  if (stream_.finished())
    return;
  if (semitones == 0.0 && timeRatio == 1.0 && outputRate_ == source.sampleRate())
    return;
  ringActive_ = true;
  lastPosition_ = stream_.sourcePosition();
  while (ringCount_ < static_cast<std::uint64_t>(prefillFrames_)) {
    // A sound shorter than the prefill stops adding frames, and without this check the loop would
    // not end.
    const auto before = ringCount_;
    renderIntoRing();
    if (ringCount_ == before)
      break;
  }
}

void OrlithVoice::renderIntoRing() noexcept {
  Entry& e = ring_[(ringRead_ + ringCount_) % ringSize];
  if (!stream_.renderStereoFrame(e.left, e.right))
    return;
  e.position = stream_.sourcePosition();
  ++ringCount_;
}

bool OrlithVoice::renderFrame(float& left, float& right) noexcept {
  if (!ringActive_)
    return stream_.renderStereoFrame(left, right);
  if (ringCount_ == 0) {
    left = right = 0.0f;
    return false;
  }
  // Copied before the refill, which writes into this very slot when the ring was full.
  const Entry e = ring_[ringRead_];
  ringRead_ = (ringRead_ + 1) % ringSize;
  --ringCount_;
  // The position reported is that of the frame handed out, not of the stream, which is ahead by
  // the queued frames.
  lastPosition_ = e.position;
  if (!drained_)
    renderIntoRing();
  left = e.left;
  right = e.right;
  return true;
}

void OrlithVoice::setParameters(double semitones, double timeRatio) noexcept {
  if (drained_ || (ringActive_ && ringCount_ == 0))
    return;
  // Queued frames keep their old pitch and time, so a change is heard only after them.
  stream_.setPitchAndTime(semitones, timeRatio);
}

void OrlithVoice::drain() noexcept {
  if (ringActive_)
    drained_ = true;
}

double OrlithVoice::position() const noexcept {
  return ringActive_ ? lastPosition_ : stream_.sourcePosition();
}

bool OrlithVoice::finished() const noexcept {
  // Queued frames are still to be heard after the stream has ended, so the ring is asked first.
  if (ringCount_ > 0)
    return false;
  if (drained_)
    return true;
  return stream_.finished();
}

bool OrlithVoice::copyStateFrom(const OrlithVoice& other) noexcept {
  // Copied first, so that a refusal leaves this voice's ring and flags as they were.
  if (!stream_.copyFrom(other.stream_))
    return false;
  if (other.ringActive_)
    for (std::uint32_t i = 0; i < ringSize; ++i)
      ring_[i] = other.ring_[i];
  ringRead_ = other.ringRead_;
  ringCount_ = other.ringCount_;
  lastPosition_ = other.lastPosition_;
  ringActive_ = other.ringActive_;
  drained_ = other.drained_;
  return true;
}

} // namespace sorvane::engine
