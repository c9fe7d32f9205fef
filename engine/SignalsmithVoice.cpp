/*
 * Plays one range of decoded audio a frame at a time, either read directly or through a pitch and
 * time stretcher fed in blocks of up to 64 frames. start picks the mode and setParameters moves
 * the targets; renderFrame then reads directly, primes the stretcher once the targets leave
 * neutral, or drains blocks filled by refillBlock. remaining_ ties these together:
 * computeRemaining predicts the output length, renderFrame counts it down and refillBlock ends the
 * sound by it, so a change to how position_ advances must be matched in that prediction.
 */
#include "engine/SignalsmithVoice.h"

#include "engine/ElasticPlayback.h"

#include <algorithm>
#include <cmath>

namespace sorvane::engine {

namespace {

unsigned blockFor(std::uint32_t rate) {
  // Multiplying first keeps the fraction that rate / 50 would drop: 11025 Hz gives 33075 / 50 =
  // 661 frames, not 3 * 220 = 660.
  return 3 * rate / 50; // 60 ms
}
unsigned intervalFor(std::uint32_t rate) {
  return std::max(16u, blockFor(rate) / 4); // 15 ms
}

bool finite(float v) {
  return std::isfinite(v);
}

} // namespace

SignalsmithVoice::SignalsmithVoice(std::uint32_t outputRate) : outputRate_(outputRate) {
  stretcher_.configure(2, blockFor(outputRate), intervalFor(outputRate), true);
  stretcher_.random().seed(0);
}

// Must pass the same layout as the constructor's configure call, or the figure describes a
// different stretcher from the one built.
std::uint64_t SignalsmithVoice::memoryBytes(std::uint32_t outputRate) {
  return stretch::Stretcher::memoryBytes(2, blockFor(outputRate), intervalFor(outputRate), true) +
         sizeof(SignalsmithVoice);
}

float SignalsmithVoice::read(double p, unsigned channel) const noexcept {
  // The negated comparison also turns away NaN, which p < 0.0 would let through to the integer
  // cast.
  if (!(p >= 0.0) || p >= static_cast<double>(rangeLength_))
    return 0.0f;
  const auto i = static_cast<std::uint64_t>(p);
  const double f = p - static_cast<double>(i);
  const unsigned c = channels_ == 2 ? channel : 0;
  const auto at = [&](std::uint64_t index) {
    // Index 0 is the first frame played: with a range of 10 frames from 100, it reads frame 100
    // forwards and 109 in reverse.
    const std::uint64_t frame = rangeStart_ + (reverse_ ? rangeLength_ - 1 - index : index);
    return static_cast<double>(samples_[frame * channels_ + c]);
  };
  const double sample = at(i);
  if (f == 0.0)
    return static_cast<float>(sample);
  // Past the last frame the neighbour counts as silence, so a last sample of 0.8 read a quarter
  // frame later gives 0.6.
  const double next = i + 1 >= rangeLength_ ? 0.0 : at(i + 1);
  return static_cast<float>(sample + (next - sample) * f);
}

// Channel 0 is mid and channel 1 is side: left 0.6 and right 0.2 give 0.4 and 0.2, which
// renderFrame adds and subtracts back. A mono source is all mid.
float SignalsmithVoice::ChannelInput::operator[](int i) const noexcept {
  const double p = base + i;
  if (voice->channels_ != 2)
    return channel == 0 ? voice->read(p, 0) : 0.0f;
  const double l = voice->read(p, 0), r = voice->read(p, 1);
  return static_cast<float>(channel == 0 ? (l + r) * 0.5 : (l - r) * 0.5);
}

void SignalsmithVoice::MidSideInput::frame(int i, float& mid, float& side) const noexcept {
  const SignalsmithVoice* voice = channels[0].voice;
  const double p = channels[0].base + i;
  if (voice->channels_ != 2) {
    mid = voice->read(p, 0);
    side = 0.0f;
    return;
  }
  float left, right;
  voice->readStereo(p, left, right);
  const double l = left, r = right;
  mid = static_cast<float>((l + r) * 0.5);
  side = static_cast<float>((l - r) * 0.5);
}

// Mirrors read but finds each frame once for both channels. It steps by two samples per frame, so
// it holds only for a stereo source, and a change to the interpolation belongs in both.
void SignalsmithVoice::readStereo(double p, float& left, float& right) const noexcept {
  if (!(p >= 0.0) || p >= static_cast<double>(rangeLength_)) {
    left = right = 0.0f;
    return;
  }
  const auto i = static_cast<std::uint64_t>(p);
  const double f = p - static_cast<double>(i);
  const auto frame = [&](std::uint64_t index) {
    return samples_ + 2 * (rangeStart_ + (reverse_ ? rangeLength_ - 1 - index : index));
  };
  const float* at = frame(i);
  const double l = at[0], r = at[1];
  if (f == 0.0) {
    left = static_cast<float>(l);
    right = static_cast<float>(r);
    return;
  }
  const float* next = i + 1 >= rangeLength_ ? nullptr : frame(i + 1);
  const double nl = next ? next[0] : 0.0, nr = next ? next[1] : 0.0;
  left = static_cast<float>(l + (nl - l) * f);
  right = static_cast<float>(r + (nr - r) * f);
}

// Leaves the voice finished with no buffered frames, which is the state a rejected start returns
// in. The stretcher is not touched here.
void SignalsmithVoice::resetState() noexcept {
  samples_ = nullptr;
  sampleCount_ = 0;
  channels_ = 0;
  rangeStart_ = rangeLength_ = 0;
  framesOut_ = remaining_ = 0;
  position_ = inputPosition_ = inputCarry_ = 0.0;
  rateRatio_ = 1.0;
  semitones_ = targetSemitones_ = 0.0;
  timeRatio_ = targetTimeRatio_ = 1.0;
  glideSteps_ = 0;
  reverse_ = false;
  finished_ = direct_ = true;
  primed_ = false;
  primeFramesLeft_ = 0;
  primePosition_ = 0.0;
  crossfadeLeft_ = crossfadeLength_ = 0;
  blockRead_ = blockCount_ = 0;
}

double SignalsmithVoice::transposeFor(double semitones) const noexcept {
  // The rate ratio is part of the pitch factor: at 0 semitones a 44100 Hz source on a 48000 Hz
  // output needs 0.91875 to keep its pitch.
  return std::exp2(semitones / 12.0) * rateRatio_;
}

void SignalsmithVoice::start(const DecodedAudio& source, std::uint64_t startFrame, std::uint64_t frameCount,
                             bool reverse, double semitones, double timeRatio, double startPosition) noexcept {
  resetState();
  const std::uint64_t frames = source.frameCount();
  // startFrame is tested before frames - startFrame is formed, so the unsigned subtraction cannot
  // wrap.
  if (!ElasticPlayback::isValidRange(semitones, timeRatio) || frameCount == 0 || startFrame >= frames ||
      frameCount > frames - startFrame || source.channelCount() < 1 || source.channelCount() > 2 ||
      source.sampleRate() < 8000 || source.sampleRate() > 192000 || !std::isfinite(startPosition) ||
      startPosition < 0.0 || startPosition >= static_cast<double>(frameCount))
    return;
  // Only a bare pointer is kept, so the source's samples must stay alive for as long as this
  // voice, or one that copied its state, can read them.
  samples_ = source.samples().data();
  sampleCount_ = source.samples().size();
  channels_ = source.channelCount();
  rangeStart_ = startFrame;
  rangeLength_ = frameCount;
  reverse_ = reverse;
  position_ = startPosition;
  rateRatio_ = static_cast<double>(source.sampleRate()) / static_cast<double>(outputRate_);
  semitones_ = targetSemitones_ = semitones;
  timeRatio_ = targetTimeRatio_ = timeRatio;
  finished_ = false;
  // Differing rates rule out direct play even at neutral settings, because the direct path always
  // steps one whole source frame per output frame.
  if (semitones == 0.0 && timeRatio == 1.0 && rateRatio_ == 1.0) {
    computeRemaining();
    return;
  }
  stretcher_.random().seed(0);
  stretcher_.setTransposeFactor(transposeFor(semitones));
  // The output latency is counted in output frames, so it is scaled to the source frames they span
  // before the input latency is added.
  const auto latency =
      static_cast<int>(static_cast<float>(stretcher_.outputLatency()) * static_cast<float>(rateRatio_ / timeRatio) +
                       static_cast<float>(stretcher_.inputLatency()));
  stretcher_.outputSeek(inputAt(position_), latency);
  // The seek has already taken this much input, so the first block continues after it.
  inputPosition_ = position_ + latency;
  direct_ = false;
  computeRemaining();
}

// Starts the seek that renderFrame advances by one seekStep per frame while direct play goes on.
// The seek aims ahead by the output latency, where direct play will be after that many frames. No
// rate ratio appears because direct play implies equal rates.
void SignalsmithVoice::prime() noexcept {
  const int outputLatency = stretcher_.outputLatency();
  const int inputLatency = stretcher_.inputLatency();
  primeFramesLeft_ = static_cast<std::uint32_t>(outputLatency);
  primePosition_ = position_ + outputLatency;
  const auto latency = static_cast<int>(static_cast<float>(outputLatency) + static_cast<float>(inputLatency));
  stretcher_.random().seed(0);
  stretcher_.setTransposeFactor(1.0);
  stretcher_.reset();
  stretcher_.seek(inputAt(primePosition_), inputLatency, 1.0);
  inputPosition_ = primePosition_ + latency;
  primed_ = true;
}

bool SignalsmithVoice::renderFrame(float& left, float& right) noexcept {
  if (direct_ && !finished_) {
    if (targetSemitones_ != 0.0 || targetTimeRatio_ != 1.0) {
      if (!primed_)
        prime();
      if (stretcher_.seekStep(inputAt(primePosition_))) {
        direct_ = false;
        primed_ = false;
        // The crossfade lasts 3 ms, 144 frames at 48000 Hz. The current frame still comes from the
        // direct read below.
        crossfadeLength_ = crossfadeLeft_ = std::max(1u, 3 * outputRate_ / 1000);
      }
      if (primeFramesLeft_ > 0)
        --primeFramesLeft_;
    }
    left = read(position_, 0);
    right = read(position_, 1);
    position_ = std::min(static_cast<double>(rangeLength_), position_ + 1.0);
    ++framesOut_;
    if (remaining_ > 0)
      --remaining_;
    finished_ = position_ >= static_cast<double>(rangeLength_);
    return true;
  }
  // finished_ means that no further block will be made; frames already buffered are still played
  // out.
  if (blockRead_ == blockCount_ && !finished_)
    refillBlock();
  if (blockRead_ == blockCount_) {
    left = right = 0.0f;
    return false;
  }
  const double c0 = blockOut_[0][blockRead_], c1 = blockOut_[1][blockRead_];
  left = static_cast<float>(c0 + c1);
  right = static_cast<float>(c0 - c1);
  // Checked before the crossfade, so a non-finite stretcher value cannot enter the mix.
  if (!finite(left))
    left = 0.0f;
  if (!finite(right))
    right = 0.0f;
  if (crossfadeLeft_ > 0) {
    // The weight starts at 144 / 144, so the first frame after the switch is wholly the direct
    // read, and falls to 1 / 144 on the last.
    const float t = static_cast<float>(crossfadeLeft_) / static_cast<float>(crossfadeLength_);
    left = read(position_, 0) * t + left * (1.0f - t);
    right = read(position_, 1) * t + right * (1.0f - t);
    --crossfadeLeft_;
  }
  if (channels_ != 2)
    right = left;
  position_ = blockPositions_[blockRead_];
  ++blockRead_;
  ++framesOut_;
  if (remaining_ > 0)
    --remaining_;
  return true;
}

// Called only when the buffer is drained, so position_ is where the last frame left it. Records
// the position after each frame and feeds the stretcher the source frames the block covers.
void SignalsmithVoice::refillBlock() noexcept {
  blockRead_ = blockCount_ = 0;
  const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(remaining_, blockFrames));
  double p = position_;
  double semitoneSum = 0.0;
  const double length = static_cast<double>(rangeLength_);
  for (std::uint32_t k = 0; k < n; ++k) {
    if (glideSteps_ > 0) {
      // Dividing the remaining distance by the remaining steps gives a straight glide whose last
      // step adds all that is left. From 0 to 12 semitones in 480 steps, each adds 0.025.
      semitones_ += (targetSemitones_ - semitones_) / glideSteps_;
      timeRatio_ += (targetTimeRatio_ - timeRatio_) / glideSteps_;
      --glideSteps_;
    }
    p += rateRatio_ / timeRatio_;
    blockPositions_[k] = std::min(length, p);
    semitoneSum += semitones_;
    ++blockCount_;
  }
  if (blockCount_ == 0) {
    finished_ = true;
    return;
  }
  finished_ = blockCount_ == remaining_;
  const double advance = p - position_ + inputCarry_;
  const double whole = std::floor(advance);
  // The stretcher takes whole input frames, so the fraction is carried over. At a time ratio of
  // 1.5, 64 frames advance 42.67: the first block feeds 42 and the second 43.
  inputCarry_ = advance - whole;
  const int k = static_cast<int>(whole);
  // Pitch is set once per block, from the average of its glide values.
  stretcher_.setTransposeFactor(transposeFor(semitoneSum / blockCount_));
  BlockOutput out{{blockOut_[0], blockOut_[1]}};
  stretcher_.process(inputAt(inputPosition_), k, out, static_cast<int>(blockCount_));
  inputPosition_ += k;
}

// Counts the frames still to come, buffered ones included, by walking the path renderFrame and
// refillBlock will take: direct frames until the switch, then the glide, then a constant ratio.
void SignalsmithVoice::computeRemaining() noexcept {
  std::uint64_t r = blockCount_ - blockRead_;
  if (finished_) {
    remaining_ = r;
    return;
  }
  double p = blockCount_ == blockRead_ ? position_ : blockPositions_[blockCount_ - 1];
  const double length = static_cast<double>(rangeLength_);
  const auto ceilLeft = [&](double from) {
    return static_cast<std::uint64_t>(std::ceil(std::max(0.0, length - from)));
  };
  if (direct_) {
    if (targetSemitones_ == 0.0 && targetTimeRatio_ == 1.0) {
      remaining_ = r + ceilLeft(p);
      return;
    }
    // The glide does not run down during direct play, so these frames advance at one source frame
    // each.
    const std::uint64_t s = primed_ ? primeFramesLeft_ : static_cast<std::uint64_t>(stretcher_.outputLatency());
    const std::uint64_t d = ceilLeft(p);
    if (d <= s) {
      remaining_ = r + d;
      return;
    }
    r += s;
    p += static_cast<double>(s);
  }
  double ratio = timeRatio_;
  const double tolerance = std::max(length, 1.0) * 0x1.0p-49;
  for (std::uint32_t g = glideSteps_; g > 0; --g) {
    ratio += (targetTimeRatio_ - ratio) / g;
    // A frame counts only if its midpoint lies within the range, matching the rounding below. The
    // tolerance absorbs accumulated floating-point error, and the first test grants a sound at
    // least one frame.
    if (framesOut_ + r != 0 && p + rateRatio_ * 0.5 / ratio > length + tolerance) {
      remaining_ = r;
      return;
    }
    ++r;
    p += rateRatio_ / ratio;
  }
  const double x = std::max(0.0, (length - p) * ratio / rateRatio_);
  // Rounds to the nearest frame: 1000 source frames at a time ratio of 1.5 and equal rates give
  // 1500.
  remaining_ = r + static_cast<std::uint64_t>(std::floor(x + 0.5 + std::max(x, 1.0) * 0x1.0p-49));
  if (framesOut_ == 0 && remaining_ == 0)
    remaining_ = 1;
}

void SignalsmithVoice::setParameters(double semitones, double timeRatio) noexcept {
  if (!ElasticPlayback::isValidRange(semitones, timeRatio))
    return;
  // Repeating the current target must not restart a glide in progress.
  if (semitones == targetSemitones_ && timeRatio == targetTimeRatio_)
    return;
  targetSemitones_ = semitones;
  targetTimeRatio_ = timeRatio;
  // The glide takes 10 ms and starts from the current values, so a change in mid-glide causes no
  // jump.
  glideSteps_ = std::max(1u, outputRate_ / 100);
  // Back at neutral before the switch, the voice drops the priming and stays direct. After the
  // switch it remains on the stretcher until the next start.
  if (direct_ && semitones == 0.0 && timeRatio == 1.0) {
    primed_ = false;
    primeFramesLeft_ = 0;
  }
  computeRemaining();
}

bool SignalsmithVoice::copyStateFrom(const SignalsmithVoice& other) noexcept {
  if (outputRate_ != other.outputRate_ || other.primed_)
    return false;
  // Copied first because it can fail; the voice's own fields are then still unchanged.
  if (!stretcher_.copyStateFrom(other.stretcher_))
    return false;
  samples_ = other.samples_;
  sampleCount_ = other.sampleCount_;
  channels_ = other.channels_;
  rangeStart_ = other.rangeStart_;
  rangeLength_ = other.rangeLength_;
  framesOut_ = other.framesOut_;
  remaining_ = other.remaining_;
  position_ = other.position_;
  inputPosition_ = other.inputPosition_;
  inputCarry_ = other.inputCarry_;
  rateRatio_ = other.rateRatio_;
  semitones_ = other.semitones_;
  targetSemitones_ = other.targetSemitones_;
  timeRatio_ = other.timeRatio_;
  targetTimeRatio_ = other.targetTimeRatio_;
  glideSteps_ = other.glideSteps_;
  reverse_ = other.reverse_;
  finished_ = other.finished_;
  direct_ = other.direct_;
  primed_ = other.primed_;
  primeFramesLeft_ = other.primeFramesLeft_;
  primePosition_ = other.primePosition_;
  crossfadeLeft_ = other.crossfadeLeft_;
  crossfadeLength_ = other.crossfadeLength_;
  std::copy(&other.blockOut_[0][0], &other.blockOut_[0][0] + 2 * blockFrames, &blockOut_[0][0]);
  std::copy(other.blockPositions_, other.blockPositions_ + blockFrames, blockPositions_);
  blockRead_ = other.blockRead_;
  blockCount_ = other.blockCount_;
  return true;
}

} // namespace sorvane::engine
