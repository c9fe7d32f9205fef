// The stream itself: construction, start and stop, the glide of pitch and
// time, dry playback and the switch into and out of the vocoder, splicing
// around attacks, and the output of each frame.

#include "engine/orlith/Stream.h"

#include "engine/orlith/Kernels.h"
#include "engine/orlith/SpliceEnvelope.h"
#include "engine/orlith/StreamBuffers.h"
#include "platform/Simd.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <type_traits>

namespace sorvane::orlith {

using stream_detail::SpliceEnvelope;

namespace {

// Masking equals taking the position modulo ringSize only while ringSize is a power of two. With a
// size of 8 the mask is 7, and position 13 lands in slot 5.
constexpr std::uint64_t ringMask = Stream::ringSize - 1;

// Throws before any buffer is built. The finiteness test comes first because a NaN rate would pass
// both range comparisons.
void checkStreamShape(double sampleRate, unsigned channelCapacity) {
  if (!std::isfinite(sampleRate) || sampleRate < 8000.0 || sampleRate > 192000.0 || channelCapacity < 1 ||
      channelCapacity > SourceView::maxChannels)
    throw std::invalid_argument("Invalid Orlith stream sample rate or channel capacity");
}

// Exact comparison is meant here: a tiny but non-zero pitch or stretch still needs the vocoder.
// Callers pass requested values, not ones still gliding.
bool neutral(double semitones, double timeRatio) {
  return semitones == 0.0 && timeRatio == 1.0;
}

// How much of the vocoder's output a splice replaces at `o` output frames
// from an event, with the neighbours bounding the reach on each side.
double spliceWeight(double o, double e, double prev, double next, double back, double forward, double flat, double ds) {
  // `o`, `back`, `forward` and `flat` count output frames, while the events lie in source frames;
  // `ds` converts. Half the distance to a neighbour caps the reach, so the splices of two adjacent
  // events do not overlap.
  const double gb = (e - prev) * ds / 2.0;
  const double gf = (next - e) * ds / 2.0;
  const double l = o < 0.0 ? std::min(gb, back) : std::min(gf, forward);
  const double a = std::fabs(o);
  // Events at the same position give a reach of 0, which must leave here before the division by l
  // - f below.
  if (l <= 0.0 || a >= l)
    return 0.0;
  // The flat top takes at most a quarter of the reach, leaving room for the fade. With l = 100 and
  // flat = 10 the weight is 1 up to 10 frames away, 0.5 at 55 and 0 from 100 on.
  const double f = std::min(flat, l / 4.0);
  if (a <= f)
    return 1.0;
  return 0.5 + 0.5 * std::cos(std::numbers::pi * (a - f) / (l - f));
}

// The event of [first, first + count) nearest to `at` (ties to the earlier)
// and its neighbours, in range coordinates.
template <class Event> struct Nearest {
  const Event* event = nullptr;
  // The huge defaults mean that there is no neighbour on that side. Halved distances to them still
  // exceed any real reach, so the other limits decide.
  double e = 0.0, prev = -1e30, next = 1e30;
};

template <class Event>
Nearest<Event> nearestEvent(const std::vector<Event>& all, std::uint64_t first, std::uint64_t count, double offset,
                            double at, std::uint64_t& hint) {
  Nearest<Event> result;
  if (count == 0)
    return result;
  const Event* begin = all.data() + first;
  const Event* end = begin + count;
  // Event positions count from the start of the whole analysis, `at` from the start of the range.
  // Adding `offset` here and taking it off the results keeps callers in range coordinates.
  const double target = at + offset;
  // The first event at or after the target: a few steps from the previous
  // frame's answer, since the position moves little per frame; a search
  // when it has jumped.
  auto before = [&](std::uint64_t k) { return static_cast<double>(begin[k].position) < target; };
  // The hint is an index relative to `first` and affects speed, not the answer. One left from a
  // longer range is clamped to `count`, and the test after the two walks catches a walk that
  // stopped short.
  std::uint64_t k = std::min(hint, count);
  constexpr int steps = 4;
  int walked = 0;
  while (walked < steps && k > 0 && !before(k - 1)) {
    --k;
    ++walked;
  }
  while (walked < steps && k < count && before(k)) {
    ++k;
    ++walked;
  }
  // True when the four steps ran out before reaching the boundary between events before the target
  // and the rest. The binary search needs the events sorted by position.
  if ((k > 0 && !before(k - 1)) || (k < count && before(k)))
    k = static_cast<std::uint64_t>(
        std::lower_bound(begin, end, target,
                         [](const Event& event, double v) { return static_cast<double>(event.position) < v; }) -
        begin);
  hint = k;
  const Event* it = begin + k;
  const Event* chosen;
  if (it == end)
    chosen = end - 1;
  else if (it == begin)
    chosen = begin;
  else
    chosen =
        target - static_cast<double>((it - 1)->position) <= static_cast<double>(it->position) - target ? it - 1 : it;
  result.event = chosen;
  result.e = static_cast<double>(chosen->position) - offset;
  if (chosen != begin)
    result.prev = static_cast<double>((chosen - 1)->position) - offset;
  if (chosen + 1 != end)
    result.next = static_cast<double>((chosen + 1)->position) - offset;
  return result;
}

// Finds the events with positions in [from, from + length) as a first index and a count. The list
// must be sorted; the second search starts at the first one's result, so the count cannot be
// negative, and it is 0 when no event falls inside.
template <class Event>
void spanOf(const std::vector<Event>& all, std::uint64_t from, std::uint64_t length, std::uint64_t& first,
            std::uint64_t& count) {
  auto lower = std::lower_bound(all.begin(), all.end(), from,
                                [](const Event& event, std::uint64_t v) { return event.position < v; });
  auto upper = std::lower_bound(lower, all.end(), from + length,
                                [](const Event& event, std::uint64_t v) { return event.position < v; });
  first = static_cast<std::uint64_t>(lower - all.begin());
  count = static_cast<std::uint64_t>(upper - lower);
}

} // namespace

// These limits hold for the targets of a playing stream and so for the glides between them. The
// ring retirement in renderProcessed relies on the 25 semitone ceiling, so raising it here means
// raising it there too.
bool validPitchAndTime(double semitones, double timeRatio) noexcept {
  return std::isfinite(semitones) && std::isfinite(timeRatio) && std::fabs(semitones) <= 25.0 &&
         timeRatio >= 1.0 / 15.0 && timeRatio <= 15.0;
}

// The AVX-512 query runs only when AVX was found, and avx512_ reads avx_, so avx_ must be declared
// first in the class. The shape check precedes the allocation of the buffers, whose size follows
// from the channel capacity.
Stream::Stream(double sampleRate, unsigned channelCapacity)
    : sampleRate_(sampleRate), channelCapacity_(channelCapacity), avx_(platform::processorHasAvx()),
      avx512_(avx_ && platform::processorHasAvx512()) {
  checkStreamShape(sampleRate, channelCapacity);
  // Built here so that the audio thread never builds them.
  kernelTables();
  fftPlan();
  b_ = std::make_unique<Buffers>(channelCapacity);
}

Stream::~Stream() = default;

// Applies the constructor's shape check, so a shape that cannot be built throws here as well. The
// result grows with the channel capacity alone: two channels give 2 * 1048608 + 1377152 = 3474368.
std::uint64_t Stream::memoryBytes(double sampleRate, unsigned channelCapacity) {
  checkStreamShape(sampleRate, channelCapacity);
  return std::uint64_t{channelCapacity} * 1048608 + 1377152;
}

// Reads one sample at range position `q`, counted in playing direction: component 0 is the source
// itself, 1 its high band, 2 its mid band and any other value what remains without the high band.
// Positions outside the range read as silence, which lets callers interpolate across its ends.
double Stream::componentAt(int component, std::int64_t q, unsigned c) const noexcept {
  if (q < 0 || static_cast<std::uint64_t>(q) >= s_.rangeLength)
    return 0.0;
  const PreparedSource& src = *s_.source;
  const std::uint64_t i = static_cast<std::uint64_t>(q);
  const std::uint64_t frame = s_.reverse ? s_.rangeStart + s_.rangeLength - 1 - i : s_.rangeStart + i;
  if (component == 0)
    return src.view.sample(c, frame);
  // The bands hold only the frames around events; elsewhere they read as 0.
  const BandSpan* span = src.highPart.empty() ? nullptr : src.spanHolding(frame);
  // The bands are stored packed, one span after another. For a span with first = 1000 and offset =
  // 300, frame 1010 is at index 310.
  const std::uint64_t at = span == nullptr ? 0 : span->offset + (frame - span->first);
  switch (component) {
  case 1:
    return span == nullptr ? 0.0 : static_cast<double>(src.highPart[c][at]) * src.gain;
  case 2:
    return span == nullptr || src.midBand.empty() ? 0.0 : static_cast<double>(src.midBand[c][at]) * src.gain;
  default: {
    const float raw = src.view.sample(c, frame);
    // The bands are held divided by the gain, so the source is divided too before the subtraction.
    // The quotient is rounded to float first, the same arithmetic as in the enveloped read, so
    // both give the same low band.
    const float quotient = static_cast<float>(static_cast<double>(raw) / src.gain);
    const float low = span == nullptr ? quotient : quotient - src.highPart[c][at];
    return static_cast<double>(low) * src.gain;
  }
  }
}

double Stream::linearRead(int component, double x, unsigned c) const noexcept {
  // Written as a negation so that NaN also reads as silence.
  if (!(x >= 0.0) || x >= static_cast<double>(s_.rangeLength))
    return 0.0;
  const double whole = std::trunc(x);
  const auto i = static_cast<std::int64_t>(whole);
  const double a = componentAt(component, i, c);
  const double fraction = x - whole;
  // A whole position returns the sample untouched, so dry playback at speed 1 from a whole start
  // position reproduces the source. Between the last frame and the end of the range the second
  // sample is 0: with length 10, x = 9.25 gives three quarters of the last frame.
  if (fraction == 0.0)
    return a;
  const double b = componentAt(component, i + 1, c);
  return a + (b - a) * fraction;
}

// Clears the playing state before looking at the arguments, so that a refused call leaves a stream
// that renders silence instead of one still holding the previous source.
void Stream::start(const PreparedSource* source, std::uint64_t rangeStart, std::uint64_t rangeLength, bool reverse,
                   double semitones, double timeRatio, double startPosition) {
  s_.source = nullptr;
  s_.onsetFirst = s_.onsetCount = s_.transientFirst = s_.transientCount = 0;
  s_.framesRemaining = s_.framesRendered = 0;
  s_.rangeLength = 0;
  s_.dryPosition = 0.0;
  s_.dry = true;
  s_.transitionPrimed = false;
  s_.muted = false;
  s_.leadFrames = s_.fadeRemaining = 0;
  s_.glideFrames = 0;
  s_.frameState = FrameState::idle;

  if (source == nullptr || !validPitchAndTime(semitones, timeRatio) || rangeLength == 0)
    return;
  const std::uint64_t frames = source->view.frameCount;
  // Compares by subtraction because rangeStart + rangeLength could wrap around. The first test
  // keeps that subtraction from going below zero.
  if (rangeStart >= frames || frames - rangeStart < rangeLength || source->view.channelCount > channelCapacity_)
    return;
  if (!std::isfinite(startPosition) || startPosition < 0.0 || startPosition >= static_cast<double>(rangeLength))
    return;

  s_.source = source;
  s_.channelCount = source->view.channelCount;
  s_.rangeStart = rangeStart;
  s_.rangeLength = rangeLength;
  s_.reverse = reverse;
  // The reverse analysis counts from the end of the source. With 1000 frames and the range 100 to
  // 399, reverse play starts at frame 399, which is position 999 - 399 = 600 there, and 1000 - 100
  // - 300 gives the same 600.
  s_.analysisOffset = reverse ? frames - rangeStart - rangeLength : rangeStart;
  const DirectionAnalysis& analysis = source->analyses[reverse ? 1 : 0];
  spanOf(analysis.onsets, s_.analysisOffset, rangeLength, s_.onsetFirst, s_.onsetCount);
  spanOf(analysis.transients, s_.analysisOffset, rangeLength, s_.transientFirst, s_.transientCount);
  s_.dryPosition = startPosition;
  s_.semitones = s_.targetSemitones = semitones;
  s_.timeRatio = s_.targetTimeRatio = timeRatio;
  // Source frames per output frame at the original pitch: a 96000 Hz source in a 48000 Hz stream
  // has speed 2. A source at another rate takes the vocoder path below even with neutral settings.
  s_.speed = source->view.sampleRate / sampleRate_;
  s_.windowLength = windowLength(source->view.sampleRate);

  // The ring is filled for read position 0 before start returns, so the first rendered frame does
  // not have to wait for the vocoder. The remaining frames are counted last because the count
  // reads the positions, ratios and dry flag set above.
  if (!(neutral(semitones, timeRatio) && s_.speed == 1.0)) {
    s_.dry = false;
    resetSynthesis(startPosition);
    synthesizeUntil(0.0, std::exp2(semitones / 12.0) * s_.speed);
  }
  computeRemaining();
}

void Stream::stop() noexcept {
  s_.source = nullptr;
  s_.framesRemaining = 0;
  s_.rangeLength = 0;
  s_.onsetCount = s_.transientCount = 0;
  s_.dry = true;
  s_.transitionPrimed = false;
  s_.muted = false;
  s_.frameState = FrameState::idle;
}

// Sets the targets and leaves the glide to renderProcessed. Repeating the current targets returns
// early, since restarting the glide would delay its end. Invalid values leave the old targets in
// force.
void Stream::setPitchAndTime(double semitones, double timeRatio) noexcept {
  if (!validPitchAndTime(semitones, timeRatio) || (semitones == s_.targetSemitones && timeRatio == s_.targetTimeRatio))
    return;
  s_.targetSemitones = semitones;
  s_.targetTimeRatio = timeRatio;
  // Ten milliseconds: 480 frames at 48000 Hz. Dry frames do not use up the glide, so it begins
  // once the vocoder has taken over.
  s_.glideFrames = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(sampleRate_ / 100.0));
  // Returning to neutral before the switch has happened cancels the prepared vocoder start, and
  // playback simply stays dry.
  if (s_.dry && neutral(semitones, timeRatio)) {
    s_.transitionPrimed = false;
    s_.leadFrames = 0;
  }
  if (s_.source != nullptr)
    computeRemaining();
}

// Predicts how many output frames are left by running the position forward the way rendering will:
// first the dry lead, then the glide step by step, then the rest at a constant ratio. It has to
// follow any change to the steps in renderDry and renderProcessed, or the stream ends early or
// late.
void Stream::computeRemaining() noexcept {
  const double length = static_cast<double>(s_.rangeLength);
  const double speed = s_.speed;
  double b = s_.dryPosition;
  double a = s_.timeRatio;
  std::uint64_t d = 0;
  bool done = false;
  if (s_.dry && !neutral(s_.targetSemitones, s_.targetTimeRatio)) {
    // A lead already under way counts with what is left of it; otherwise the length is the one
    // renderDry will choose when it primes. For a window of 2048 at speed 1 that is 1024 + 64 =
    // 1088 frames.
    const double c = s_.transitionPrimed ? static_cast<double>(s_.leadFrames)
                                         : std::ceil(static_cast<double>(s_.windowLength) / (2.0 * speed)) + 64.0;
    const double l = std::ceil(std::max((length - b) / speed, 0.0));
    // The range ends before the switch, so the remaining frames are all dry and the glide does not
    // matter.
    if (c >= l) {
      s_.framesRemaining = static_cast<std::uint64_t>(l);
      done = true;
    } else {
      b += c * speed;
      d = static_cast<std::uint64_t>(c);
    }
  }
  if (!done) {
    for (std::uint32_t n = s_.glideFrames; n > 0; --n) {
      // Updates the ratio before moving, in the same order as renderProcessed. The loop stops once
      // less than half an output frame of source is left, and the count below then adds nothing.
      a += (s_.targetTimeRatio - a) / static_cast<double>(n);
      if (speed * 0.5 / a + b > length)
        break;
      d += 1;
      b += speed / a;
    }
    // The rest rounds to the nearest whole frame, with a tiny allowance scaled to its size so that
    // a half lost to rounding error still goes up. 1000 source frames at speed 2 and time ratio
    // 1.5 give 750 output frames.
    const double f = std::max((length - b) * a / speed, 0.0);
    s_.framesRemaining =
        static_cast<std::uint64_t>(std::floor(f + 0.5 + 1.7763568394002505e-15 * std::max(f, 1.0))) + d;
  }
  // A non-empty range yields at least one frame, even where strong shortening rounds it to
  // nothing: one source frame at ratio 1/15 would otherwise give 0.
  if (s_.framesRendered == 0 && s_.framesRemaining == 0 && s_.rangeLength != 0)
    s_.framesRemaining = 1;
}

// Returns false with `output` zeroed when nothing can be rendered, and then leaves the counters
// alone. On success only the first channelCount entries are written, so a caller with more room
// must not read the rest.
bool Stream::renderFrame(float* output, unsigned capacity) noexcept {
  if (s_.source == nullptr || s_.framesRemaining == 0 || capacity < s_.channelCount) {
    std::fill_n(output, capacity, 0.0f);
    return false;
  }
  if (s_.dry)
    renderDry(output);
  else
    renderProcessed(output);
  --s_.framesRemaining;
  ++s_.framesRendered;
  return true;
}

bool Stream::renderStereoFrame(float& left, float& right) noexcept {
  float frame[SourceView::maxChannels];
  const bool rendered = renderFrame(frame, SourceView::maxChannels);
  left = frame[0];
  // Mono goes to both sides. Sources with more than two channels contribute their first two.
  right = s_.channelCount >= 2 ? frame[1] : frame[0];
  return rendered;
}

// While a change of pitch or time is pending, this keeps playing the source and prepares the
// vocoder alongside. The switch comes when the lead runs out.
void Stream::renderDry(float* output) noexcept {
  if (!neutral(s_.targetSemitones, s_.targetTimeRatio)) {
    const std::uint64_t n = s_.windowLength;
    if (!s_.transitionPrimed) {
      s_.leadFrames = static_cast<std::uint32_t>(std::ceil(static_cast<double>(n) / (2.0 * s_.speed)) + 64.0);
      // The vocoder starts at the source position that dry playback will have reached when the
      // lead ends, so the two line up during the crossfade. At speed 1 with a lead of 1088,
      // priming at 5000 starts it at 6088.
      resetSynthesis(s_.dryPosition + static_cast<double>(s_.leadFrames) * s_.speed);
      s_.transitionPrimed = true;
    }
    if (s_.synthesizedUntil < 32) {
      if (s_.frameState == FrameState::idle)
        beginFrame();
      // Spreads the work over many output frames instead of doing it in one call. With a window of
      // 2048 each call gets 1/128 of the total, well inside the 1088 frame lead.
      advanceFrame(std::max<std::uint64_t>(1, s_.workTotal / (n / 16)));
    }
    if (s_.leadFrames > 0)
      --s_.leadFrames;
    if (s_.leadFrames == 0) {
      // Completes whatever the spread work has not reached, so the ring is ready for its first
      // read on the next frame. This frame itself is still output dry.
      synthesizeUntil(0.0, s_.speed);
      s_.dry = false;
      s_.transitionPrimed = false;
      // A crossfade of 3 ms, 144 frames at 48000 Hz. Its first frame is still fully dry, because
      // the remaining count equals the length there.
      s_.fadeLength = s_.fadeRemaining =
          std::max<std::uint32_t>(1, static_cast<std::uint32_t>(3.0 * sampleRate_ / 1000.0));
    }
  }
  for (unsigned c = 0; c < s_.channelCount; ++c)
    output[c] = static_cast<float>(linearRead(0, s_.dryPosition, c));
  s_.dryPosition = std::min(s_.dryPosition + s_.speed, static_cast<double>(s_.rangeLength));
}

void Stream::renderProcessed(float* output) noexcept {
  if (s_.glideFrames > 0) {
    const double steps = static_cast<double>(s_.glideFrames);
    // Dividing the remaining distance by the remaining steps makes a straight line: 0 to 12
    // semitones over 480 frames moves 0.025 per frame. New targets in mid-glide start from the
    // current values, so there is no jump.
    s_.semitones += (s_.targetSemitones - s_.semitones) / steps;
    s_.timeRatio += (s_.targetTimeRatio - s_.timeRatio) / steps;
    --s_.glideFrames;
  }
  // The ratio is cached beside the pitch it was computed from, in the buffers. The pair therefore
  // stays consistent when copyFrom replaces the state but not these two values.
  if (s_.semitones != b_->pitchSemitones) {
    b_->pitchSemitones = s_.semitones;
    b_->pitchRatio = std::exp2(s_.semitones / 12.0);
  }
  const double p = b_->pitchRatio;
  // The ring is read at the pitch ratio times the speed, while the time ratio moves only the
  // source position. An octave up at speed 1 reads two ring positions per output frame, whatever
  // the stretch.
  const double r = p * s_.speed;
  // Guarantees the data for this frame's read. The paced work at the end of the previous call
  // normally leaves little to do here, but the call must come before splice, which reads the ring.
  synthesizeUntil(s_.ringReadPosition, r);
  const unsigned channels = s_.channelCount;
  double full[SourceView::maxChannels];
  splice(p, r, full);

  const bool fading = s_.fadeRemaining > 0;
  const double g = fading ? 1.0 - static_cast<double>(s_.fadeRemaining) / static_cast<double>(s_.fadeLength) : 1.0;
  constexpr double largest = std::numeric_limits<float>::max();
  double values[SourceView::maxChannels];
  for (unsigned c = 0; c < channels; ++c) {
    const double v = fading ? linearRead(0, s_.dryPosition, c) * (1.0 - g) + g * full[c] : full[c];
    // The negated test catches NaN as well as values too large for a float. Muting lasts until the
    // next start or stop, and the values are checked before any is written so that the whole frame
    // goes silent, not just one channel.
    if (!(std::fabs(v) <= largest))
      s_.muted = true;
    values[c] = v;
  }
  for (unsigned c = 0; c < channels; ++c)
    output[c] = s_.muted ? 0.0f : static_cast<float>(values[c]);
  if (fading)
    --s_.fadeRemaining;

  s_.dryPosition = std::min(s_.dryPosition + s_.speed / s_.timeRatio, static_cast<double>(s_.rangeLength));
  s_.ringReadPosition += r;

  if (s_.speed != b_->reachSpeed) {
    b_->reachSpeed = s_.speed;
    // How far behind the read position a kernel can still reach at the highest allowed pitch, not
    // the current one, since the pitch may rise later. At speed 1 this is 109 positions.
    b_->reach = ceilToInt(std::max(std::exp2(25.0 / 12.0) * s_.speed, 1.0) * 24.0 / 0.94);
  }
  const std::int64_t retireLimit = floorToInt(s_.ringReadPosition) - b_->reach - 2;
  while (s_.retiredUntil < retireLimit) {
    ++s_.retiredUntil;
    // A tag of 0 marks the slot as empty, so that a later position sharing it does not add to old
    // contents. Positions below 0 have no slot to clear.
    if (s_.retiredUntil >= 0)
      b_->ringTags[static_cast<std::uint64_t>(s_.retiredUntil) & ringMask] = 0;
  }

  b_->kernel.use(r);
  const double reachNow = static_cast<double>(b_->kernel.shape().halfWidth);
  // Ring positions ready beyond what the current kernel needs. With more than half a window in
  // hand there is no hurry to begin another frame.
  const double ahead = static_cast<double>(s_.synthesizedUntil) - s_.ringReadPosition - reachNow;
  if (s_.frameState == FrameState::idle) {
    if (ahead > static_cast<double>(s_.windowLength / 2))
      return;
    beginFrame();
  }
  // Takes the larger of two paces: what finishes the frame before the reserve runs out, and what
  // spreads a frame evenly over one hop. With 10000 units left, 400 positions ahead and r = 2, the
  // first asks for 10000 / 200 = 50 units. The floor of 1 on the divisors means an exhausted
  // reserve requests all the remaining work at once.
  const double budget = std::max(static_cast<double>(s_.workRemaining) / std::max(ahead / r, 1.0),
                                 static_cast<double>(s_.workTotal) /
                                     std::max(static_cast<double>(s_.analysisHop) * s_.synthesisRatio / r, 1.0));
  advanceFrame(static_cast<std::uint64_t>(std::max<std::int64_t>(1, ceilToInt(budget))));
}

namespace {

// Taps whose weights an enveloped read works out at once (most reads take
// one batch); a multiple of four.
constexpr std::size_t envelopedBatch = 128;

// The running sums of an enveloped read, four of each (tap j of the read
// into sum j mod 4, added as (s0 + s1) + (s2 + s3), as in the ring read).
struct EnvelopedSums {
  double weights[4], envelope[4];
  double values[4][SourceView::maxChannels], full[4][SourceView::maxChannels];

  // Clears only the channels in use. The `full` sums are cleared even for reads that do not want
  // them, because addStereo loads and stores them regardless.
  explicit EnvelopedSums(unsigned channels) noexcept {
    for (unsigned m = 0; m < 4; ++m) {
      weights[m] = envelope[m] = 0.0;
      for (unsigned c = 0; c < channels; ++c)
        values[m][c] = full[m][c] = 0.0;
    }
  }
};

// Adds x[from] to x[to - 1] into four running sums, x[j] into sum (j0 + j) mod 4.
void addTerms(double* sums, const double* x, std::size_t j0, std::size_t from, std::size_t to) noexcept {
  double s[4] = {sums[0], sums[1], sums[2], sums[3]};
  std::size_t j = from;
  // Steps singly until the tap index is a multiple of four, so that the block loop can feed the
  // sums in fixed order. With j0 = 128 and from = 5, terms 5, 6 and 7 go to sums 1, 2 and 3, and
  // blocks start at 8.
  for (; j < to && ((j0 + j) & 3) != 0; ++j)
    s[(j0 + j) & 3] += x[j];
  double s0 = s[0], s1 = s[1], s2 = s[2], s3 = s[3];
  for (; j + 4 <= to; j += 4) {
    s0 += x[j];
    s1 += x[j + 1];
    s2 += x[j + 2];
    s3 += x[j + 3];
  }
  s[0] = s0;
  s[1] = s1;
  s[2] = s2;
  s[3] = s3;
  for (; j < to; ++j)
    s[(j0 + j) & 3] += x[j];
  for (unsigned m = 0; m < 4; ++m)
    sums[m] = s[m];
}

double combineSums(const double* s) noexcept {
  return (s[0] + s[1]) + (s[2] + s[3]);
}

// Adds the taps [from, to) of one batch whose envelope is not zero; `j0` is
// the read's index of the batch's first tap, `i0` its position.
template <unsigned Channels, bool Low, bool Full> struct EnvelopedTaps {
  // Channels = 0 means that the count is taken from `channels` at run time. Low selects the source
  // minus the band instead of the band itself, and Full also sums the unfiltered source.
  const SpliceEnvelope& envelope;
  const float* const* raw;
  const float* const* band;
  unsigned channels;
  std::uint64_t stride;
  double gain;
  std::int64_t length;
  std::uint64_t frameBase; // source frame of range position 0
  std::int64_t bandOrigin; // source frame of band index 0
  bool reverse;

  void add(EnvelopedSums& sums, const double* w, std::int64_t i0, std::size_t j0, std::size_t from,
           std::size_t to) const noexcept {
    // The enveloped weights first; a tap whose envelope is 0 adds zeros.
    // Most taps lie where the envelope is 1 and keep their weight.
    alignas(16) double we[envelopedBatch];
    std::int64_t flatFrom, flatTo;
    envelope.flatRun(i0 + static_cast<std::int64_t>(from), i0 + static_cast<std::int64_t>(to) - 1, flatFrom, flatTo);
    const auto clampTap = [&](std::int64_t i, std::size_t low) {
      return static_cast<std::size_t>(
          std::clamp(i - i0, static_cast<std::int64_t>(low), static_cast<std::int64_t>(to)));
    };
    // The lower bound on flatEnd keeps the three stretches below adjoining when there is no flat
    // run. A run of [5, 3] relative to i0 gives flatBegin = flatEnd = 5, so the envelope is
    // evaluated once for every tap.
    const std::size_t flatBegin = clampTap(flatFrom, from);
    const std::size_t flatEnd = clampTap(flatTo + 1, flatBegin);
    const double* enveloped = w;
    if (flatBegin != from || flatEnd != to) {
      for (std::size_t j = from; j < flatBegin; ++j)
        we[j] = w[j] * envelope(static_cast<double>(i0 + static_cast<std::int64_t>(j)));
      std::copy(w + flatBegin, w + flatEnd, we + flatBegin);
      for (std::size_t j = flatEnd; j < to; ++j)
        we[j] = w[j] * envelope(static_cast<double>(i0 + static_cast<std::int64_t>(j)));
      enveloped = we;
    }
    // Summed before the taps are cut to the range: beyond its ends the source is silent, but the
    // envelope still counts.
    addTerms(sums.envelope, enveloped, j0, from, to);
    // Then the source at the taps inside the range.
    const std::int64_t lowest = std::max<std::int64_t>(static_cast<std::int64_t>(from), -i0);
    const std::int64_t highest = std::min<std::int64_t>(static_cast<std::int64_t>(to), length - i0);
    if (lowest >= highest)
      return;
    if constexpr (Channels == 2)
      addStereo(sums, enveloped, i0, j0, static_cast<std::size_t>(lowest), static_cast<std::size_t>(highest));
    else
      addChannels(sums, enveloped, i0, j0, static_cast<std::size_t>(lowest), static_cast<std::size_t>(highest));
  }

  std::uint64_t frameOf(std::int64_t i) const noexcept {
    const auto q = static_cast<std::uint64_t>(i);
    return reverse ? frameBase - q : frameBase + q;
  }

  void addChannels(EnvelopedSums& sums, const double* we, std::int64_t i0, std::size_t j0, std::size_t from,
                   std::size_t to) const noexcept {
    const unsigned count = Channels != 0 ? Channels : channels;
    for (std::size_t j = from; j < to; ++j) {
      const std::size_t m = (j0 + j) & 3;
      const std::uint64_t frame = frameOf(i0 + static_cast<std::int64_t>(j));
      for (unsigned c = 0; c < count; ++c) {
        const float sample = raw[c][frame * stride];
        double value;
        // The index is formed in signed arithmetic because bandOrigin can be negative, when a
        // span's offset is larger than its first frame.
        const float banded = band[c][static_cast<std::int64_t>(frame) - bandOrigin];
        if constexpr (Low)
          value = static_cast<double>(static_cast<float>(static_cast<double>(sample) / gain) - banded) * gain;
        else
          value = static_cast<double>(banded) * gain;
        sums.values[m][c] += we[j] * value;
        if constexpr (Full)
          sums.full[m][c] += we[j] * static_cast<double>(sample);
      }
    }
  }

  // Both channels in the two lanes of SSE2 registers, each lane doing what
  // addChannels does for its channel, the running sums kept in registers.
  void addStereo(EnvelopedSums& sums, const double* we, std::int64_t i0, std::size_t j0, std::size_t from,
                 std::size_t to) const noexcept {
    __m128d v0 = _mm_loadu_pd(sums.values[0]), v1 = _mm_loadu_pd(sums.values[1]);
    __m128d v2 = _mm_loadu_pd(sums.values[2]), v3 = _mm_loadu_pd(sums.values[3]);
    __m128d f0 = _mm_loadu_pd(sums.full[0]), f1 = _mm_loadu_pd(sums.full[1]);
    __m128d f2 = _mm_loadu_pd(sums.full[2]), f3 = _mm_loadu_pd(sums.full[3]);
    const __m128d g = _mm_set1_pd(gain);
    // The taps come in order, so the source is read at stepping offsets.
    const std::ptrdiff_t bandStep = reverse ? -1 : 1;
    const std::ptrdiff_t sampleStep = bandStep * static_cast<std::ptrdiff_t>(stride);
    const auto frameAt = static_cast<std::ptrdiff_t>(frameOf(i0 + static_cast<std::int64_t>(from)));
    // Offsets are stepped rather than pointers, so the step past the last tap forms no address
    // outside the arrays. Each call of `tap` moves them on by one, so the taps must be passed in
    // order without gaps.
    std::ptrdiff_t sampleAt = frameAt * static_cast<std::ptrdiff_t>(stride);
    std::ptrdiff_t bandAt = frameAt - bandOrigin;
    const float* left = raw[0];
    const float* right = raw[1];
    const float* leftBand = band[0];
    const float* rightBand = band[1];
    auto tap = [&](std::size_t j, __m128d& v, __m128d& f) {
      const __m128d sample = _mm_set_pd(static_cast<double>(right[sampleAt]), static_cast<double>(left[sampleAt]));
      __m128d value;
      if constexpr (Low) {
        // Division in double, rounding to float, subtraction in float: the same sequence as the
        // scalar version, so stereo gives the same values as the general path would.
        const __m128 quotient = _mm_cvtpd_ps(_mm_div_pd(sample, g));
        const __m128 bands = _mm_set_ps(0.0f, 0.0f, rightBand[bandAt], leftBand[bandAt]);
        value = _mm_mul_pd(_mm_cvtps_pd(_mm_sub_ps(quotient, bands)), g);
      } else {
        value =
            _mm_mul_pd(_mm_set_pd(static_cast<double>(rightBand[bandAt]), static_cast<double>(leftBand[bandAt])), g);
      }
      sampleAt += sampleStep;
      bandAt += bandStep;
      const __m128d wv = _mm_set1_pd(we[j]);
      v = _mm_add_pd(v, _mm_mul_pd(wv, value));
      if constexpr (Full)
        f = _mm_add_pd(f, _mm_mul_pd(wv, sample));
    };
    auto single = [&](std::size_t j) {
      switch ((j0 + j) & 3) {
      case 0:
        tap(j, v0, f0);
        break;
      case 1:
        tap(j, v1, f1);
        break;
      case 2:
        tap(j, v2, f2);
        break;
      default:
        tap(j, v3, f3);
        break;
      }
    };
    std::size_t j = from;
    for (; j < to && ((j0 + j) & 3) != 0; ++j)
      single(j);
    for (; j + 4 <= to; j += 4) {
      tap(j, v0, f0);
      tap(j + 1, v1, f1);
      tap(j + 2, v2, f2);
      tap(j + 3, v3, f3);
    }
    for (; j < to; ++j)
      single(j);
    _mm_storeu_pd(sums.values[0], v0);
    _mm_storeu_pd(sums.values[1], v1);
    _mm_storeu_pd(sums.values[2], v2);
    _mm_storeu_pd(sums.values[3], v3);
    _mm_storeu_pd(sums.full[0], f0);
    _mm_storeu_pd(sums.full[1], f1);
    _mm_storeu_pd(sums.full[2], f2);
    _mm_storeu_pd(sums.full[3], f3);
  }
};

} // namespace

// A kernel read of one component around `at`, every tap weighted by the
// splice envelope; returns the kernel-smoothed envelope. Only the taps inside
// the envelope's support read the source; every tap adds its weight.
double Stream::envelopedRead(int component, double at, double rate, const SpliceEnvelope& envelope, double* values,
                             double* fullValues) const noexcept {
  RateKernel& rateKernel = b_->kernel;
  rateKernel.use(rate);
  const KernelShape& shape = rateKernel.shape();
  const KernelEvaluator& kernel = rateKernel.evaluator();
  const unsigned channels = s_.channelCount;
  const PreparedSource& src = *s_.source;
  // The band this read takes, per channel, hoisted out of the tap loop.
  const float* raw[SourceView::maxChannels];
  const float* band[SourceView::maxChannels];
  for (unsigned c = 0; c < channels; ++c) {
    raw[c] = src.view.channels[c];
    band[c] = component == 2 ? src.midBand[c].data() : src.highPart[c].data();
  }
  // An even number of taps around `at`: with halfWidth = 4 and at = 10.3 they run from 7 to 14.
  const std::int64_t first = floorToInt(at) - shape.halfWidth + 1;
  const auto count = static_cast<std::size_t>(2 * shape.halfWidth);
  const auto last = first + static_cast<std::int64_t>(count) - 1;
  // The taps strictly inside the envelope's open interval (its ends may lie
  // far outside the kernel, up to 5e29 away).
  const std::int64_t inFirst = envelope.lo < static_cast<double>(first) ? first : floorToInt(envelope.lo) + 1;
  const std::int64_t inLast = envelope.hi > static_cast<double>(last) ? last : ceilToInt(envelope.hi) - 1;
  const std::uint64_t frameBase = s_.reverse ? s_.rangeStart + s_.rangeLength - 1 : s_.rangeStart;
  // The band span that holds every tap read; the analysis keeps one around
  // each event that reaches as far as a splice can read.
  std::int64_t bandOrigin = 0;
  const std::int64_t readFirst = std::max<std::int64_t>({first, inFirst, 0});
  const std::int64_t readLast = std::min<std::int64_t>({last, inLast, static_cast<std::int64_t>(s_.rangeLength) - 1});
  if (readFirst <= readLast) {
    const auto frameAt = [&](std::int64_t i) {
      return s_.reverse ? frameBase - static_cast<std::uint64_t>(i) : frameBase + static_cast<std::uint64_t>(i);
    };
    const BandSpan* span = src.spanHolding(frameAt(readFirst));
    // The taps index the bands through a single origin, which is valid only inside one span. When
    // the two ends are not in the same span, zero values and a zero envelope make the splice add
    // nothing, so the vocoder's output stands unchanged.
    if (span == nullptr || span != src.spanHolding(frameAt(readLast))) {
      for (unsigned c = 0; c < channels; ++c) {
        values[c] = 0.0;
        if (fullValues)
          fullValues[c] = 0.0;
      }
      return 0.0;
    }
    // The frame that would sit at band index 0 if this span ran back that far: first = 1000 and
    // offset = 300 give 700, so frame 1010 reads index 310.
    bandOrigin = static_cast<std::int64_t>(span->first) - static_cast<std::int64_t>(span->offset);
  }
  EnvelopedSums sums(channels);
  auto run = [&](auto taps) {
    constexpr std::size_t chunk = envelopedBatch;
    for (std::size_t j0 = 0; j0 < count; j0 += chunk) {
      const std::size_t n = std::min(chunk, count - j0);
      alignas(32) double w[chunk];
      const std::int64_t i0 = first + static_cast<std::int64_t>(j0);
      kernel.weights(static_cast<double>(i0), n, at, w, avx_);
      // Weights are summed over the whole batch, including taps outside the envelope, since the
      // division at the end needs the full kernel.
      addTerms(sums.weights, w, j0, 0, n);
      const std::int64_t from = std::max(inFirst, i0);
      const std::int64_t to = std::min(inLast + 1, i0 + static_cast<std::int64_t>(n));
      if (from < to)
        taps.add(sums, w, i0, j0, static_cast<std::size_t>(from - i0), static_cast<std::size_t>(to - i0));
    }
  };
  // Turns the run-time channel count, component and `fullValues` into template arguments, so that
  // the tap loops carry no such branches.
  auto choose = [&](auto channelCount) {
    constexpr unsigned fixed = decltype(channelCount)::value;
    auto make = [&](auto low, auto full) {
      return EnvelopedTaps<fixed, decltype(low)::value, decltype(full)::value>{
          envelope,
          raw,
          band,
          channels,
          src.view.stride,
          src.gain,
          static_cast<std::int64_t>(s_.rangeLength),
          frameBase,
          bandOrigin,
          s_.reverse};
    };
    if (component == 3 && fullValues)
      run(make(std::true_type{}, std::true_type{}));
    else if (component == 3)
      run(make(std::true_type{}, std::false_type{}));
    else if (fullValues)
      run(make(std::false_type{}, std::true_type{}));
    else
      run(make(std::false_type{}, std::false_type{}));
  };
  if (channels == 1)
    choose(std::integral_constant<unsigned, 1>{});
  else if (channels == 2)
    choose(std::integral_constant<unsigned, 2>{});
  else
    choose(std::integral_constant<unsigned, 0>{});

  const double weightSum = combineSums(sums.weights);
  for (unsigned c = 0; c < channels; ++c) {
    const double v[4] = {sums.values[0][c], sums.values[1][c], sums.values[2][c], sums.values[3][c]};
    values[c] = combineSums(v);
    if (fullValues) {
      const double f[4] = {sums.full[0][c], sums.full[1][c], sums.full[2][c], sums.full[3][c]};
      fullValues[c] = combineSums(f);
    }
  }
  if (weightSum == 0.0)
    return 0.0;
  for (unsigned c = 0; c < channels; ++c) {
    values[c] /= weightSum;
    if (fullValues)
      fullValues[c] /= weightSum;
  }
  // 1 when the kernel lies wholly in the envelope's flat part, less near its edges. The caller
  // scales the vocoder's band by this to remove the same share that the source read contributes.
  return combineSums(sums.envelope) / weightSum;
}

// The vocoder's output at the read position into `full` (and
// channelOutput); around onsets the source's own high (or mid) band replaces
// the vocoder's, read at the pitch rate from the attack; when pitching down,
// the low band is spliced around transients too. Both keep attacks sharp.
// The splices are weighed first, so that the ring read sums only the bands
// they take.
void Stream::splice(double p, double rate, double* full) noexcept {
  const PreparedSource& src = *s_.source;
  const DirectionAnalysis& analysis = src.analyses[s_.reverse ? 1 : 0];
  const unsigned channels = s_.channelCount;
  // Output frames per source frame: at time ratio 2 and speed 1, being 10 source frames past an
  // event means 20 output frames.
  const double ds = s_.timeRatio / s_.speed;
  const double lowest = std::min(p, 1.0);
  const double fs = sampleRate_;
  const double n = static_cast<double>(s_.windowLength);
  // The reach before an event is the larger of a share of the window and 35 ms. With a window of
  // 2048 at speed 1 and 48000 Hz, 35 ms wins at normal pitch (1680 against 1331), and the window
  // wins an octave down (2662).
  const double back =
      static_cast<double>(std::max(floorToInt(0.65 * n / (lowest * s_.speed) + 0.5), floorToInt(0.035 * fs + 0.5)));
  const double offset = static_cast<double>(s_.analysisOffset);
  const double readRate = p * s_.speed;
  double q[SourceView::maxChannels], qf[SourceView::maxChannels];

  Nearest<Onset> onsetNear;
  double onsetO = 0.0, onsetWeight = 0.0;
  bool mid = false;
  if (s_.onsetCount > 0) {
    onsetNear = nearestEvent(analysis.onsets, s_.onsetFirst, s_.onsetCount, offset, s_.dryPosition, b_->onsetHint);
    const Onset& onset = *onsetNear.event;
    onsetO = (s_.dryPosition - onsetNear.e) * ds;
    const double forward = (0.012 + 0.01 * onset.strength) * fs / lowest;
    const double flat = onsetO < 0.0 ? 0.008 * fs : 0.002 * fs;
    onsetWeight = spliceWeight(onsetO, onsetNear.e, onsetNear.prev, onsetNear.next, back, forward, flat, ds);
    // The mid band is used only when pitching down, at an onset marked as dominated by the low
    // range and without a rise there.
    mid = p < 1.0 && onset.lowRise == 0.0 && onset.lowDominated;
  }
  Nearest<Transient> transientNear;
  double transientO = 0.0, transientWeight = 0.0;
  if (p < 1.0 && s_.transientCount > 0) {
    transientNear = nearestEvent(analysis.transients, s_.transientFirst, s_.transientCount, offset, s_.dryPosition,
                                 b_->transientHint);
    transientO = (s_.dryPosition - transientNear.e) * ds;
    const double e22 = 0.022 * fs / p;
    // Periodicity moves the reach from the short limit to the long one. An octave down with the
    // figures above, the limits are 2112 and 2662, and a periodicity of 0.5 gives 2387.
    const double forward = e22 + (std::max(back, e22) - e22) * transientNear.event->periodicity;
    transientWeight = spliceWeight(transientO, transientNear.e, transientNear.prev, transientNear.next, back, forward,
                                   0.008 * fs, ds);
  }

  unsigned components = ringFull;
  if (onsetWeight != 0.0)
    components |= mid ? ringMid : ringHigh;
  // The transient splice replaces the low band, which it gets by subtracting the high band from
  // the full output, so it needs the high band even when the onset takes the mid one.
  if (transientWeight != 0.0)
    components |= ringHigh;
  RingRead ring;
  readRing(s_.ringReadPosition, rate, components, ring);
  // channelOutput keeps the vocoder's output as it was before splicing. The transient splice
  // subtracts from this copy, since `full` may by then contain the onset splice.
  for (unsigned c = 0; c < channels; ++c)
    full[c] = s_.channelOutput[c] = ring.full[c];

  if (onsetWeight != 0.0) {
    const Onset& onset = *onsetNear.event;
    const double z = p >= 1.0 ? onset.lowRise : 0.0;
    // From the event on, the source is read at the pitch rate without the stretch. For an event at
    // 1000 and 20 output frames since, p = 1.5 at speed 1 reads at 1030, even if the stretched
    // position is only 1010.
    const double w = onsetNear.e + onsetO * p * s_.speed;
    const SpliceEnvelope envelope(onsetNear.e, onsetNear.prev, onsetNear.next, src.view.sampleRate);
    const double a = envelope(w);
    const double ebar = envelopedRead(mid ? 2 : 1, w, readRate, envelope, q, z > 0.0 ? qf : nullptr);
    for (unsigned c = 0; c < channels; ++c) {
      double source = q[c];
      double vocoder = mid ? ring.mid[c] : ring.high[c];
      // `z` widens the splice from the high band towards the full signal. At z = 1 with the weight
      // and both envelopes at 1, the result is the source itself.
      if (z > 0.0) {
        source += (qf[c] - source) * z;
        vocoder += (full[c] - vocoder) * z;
      }
      // Takes out the vocoder's band and puts in the source's. With all weights at 1 this leaves
      // the output minus its band plus the source's band; at weight 0 nothing changes.
      full[c] += a * onsetWeight * (source - ebar * vocoder);
    }
  }

  if (transientWeight != 0.0) {
    const Transient& t = *transientNear.event;
    const double w = transientNear.e + transientO * p * s_.speed;
    const SpliceEnvelope envelope(transientNear.e, transientNear.prev, transientNear.next, src.view.sampleRate);
    const double a = envelope(w);
    const double ebar = envelopedRead(3, w, readRate, envelope, q, nullptr);
    // The vocoder's low band is its unspliced output minus its high band, matching component 3 of
    // the source read.
    for (unsigned c = 0; c < channels; ++c)
      full[c] += (q[c] - ebar * (s_.channelOutput[c] - ring.high[c])) * transientWeight * t.strength * a;
  }
}

bool Stream::copyFrom(const Stream& other) noexcept {
  // A primed transition is refused because a dry stream is copied without its buffers, and the
  // half-prepared vocoder would be lost. This test precedes the self-copy check, so it applies
  // there too.
  if (other.sampleRate_ != sampleRate_ || other.channelCapacity_ != channelCapacity_ || other.s_.transitionPrimed)
    return false;
  if (&other == this)
    return true;
  // The copied state brings the other stream's generation along, so this stream's fresh one is put
  // back. Tags left in this ring from earlier play then do not match it.
  newGeneration();
  const std::uint32_t generation = s_.generation;
  s_ = other.s_;
  s_.generation = generation;
  if (s_.source == nullptr || s_.dry)
    return true;

  Buffers& to = *b_;
  const Buffers& from = *other.b_;
  // Half the window, giving k + 1 bins per spectrum. Copying just these instead of maxBins keeps
  // the copy short for small windows.
  const std::uint64_t k = s_.windowLength / 2;
  const unsigned channels = s_.channelCount;
  for (unsigned c = 0; c < channels; ++c) {
    std::copy_n(from.spectrumRe.get() + c * maxBins, k + 1, to.re(c));
    std::copy_n(from.spectrumIm.get() + c * maxBins, k + 1, to.im(c));
    std::copy_n(from.previousRe.get() + c * maxBins, k + 1, to.prevRe(c));
    std::copy_n(from.previousIm.get() + c * maxBins, k + 1, to.prevIm(c));
  }
  // The vocoder keeps three half-size transforms there when they fit.
  const std::uint64_t transformed = 3 * k <= maxBins - 1 ? 3 * k : k;
  std::copy_n(from.fftRe.get(), transformed, to.fftRe.get());
  std::copy_n(from.fftIm.get(), transformed, to.fftIm.get());
  for (auto member : {&Buffers::power, &Buffers::candidateOffset, &Buffers::phaseOffset, &Buffers::rotationCos,
                      &Buffers::rotationSin})
    std::copy_n((from.*member).get(), k + 1, (to.*member).get());
  std::copy_n(from.peaks.get(), s_.peakCount, to.peaks.get());

  const unsigned signals = channels * 3;
  // Copies only the ring positions that are not yet retired and may hold output. The limit to
  // ringSize positions keeps a slot from being visited twice.
  const std::int64_t first = std::max<std::int64_t>(s_.retiredUntil + 1, 0);
  std::int64_t last = std::max(s_.synthesisCentre, s_.lastSynthesisStart) + static_cast<std::int64_t>(k) - 1;
  last = std::min(last, first + static_cast<std::int64_t>(ringSize) - 1);
  for (std::int64_t u = first; u <= last; ++u) {
    const std::uint64_t slot = static_cast<std::uint64_t>(u) & ringMask;
    // Slots live in the other stream are retagged with this stream's generation. Stale ones become
    // empty, or their old contents would count as output here.
    to.ringTags[slot] = from.ringTags[slot] == other.s_.generation ? generation : 0;
    to.ringWeights[slot] = from.ringWeights[slot];
    for (unsigned q = 0; q < signals; ++q)
      to.ringPlane(q)[slot] = from.ringPlane(q)[slot];
  }
  return true;
}

} // namespace sorvane::orlith
