#pragma once

#include "engine/orlith/Fft.h"
#include "engine/orlith/SourceAnalysis.h"

#include <cstdint>
#include <memory>

namespace sorvane::orlith {

namespace stream_detail {
struct SpliceEnvelope;
}

// True when both are finite, |semitones| <= 25 and 1/15 <= timeRatio <= 15.
bool validPitchAndTime(double semitones, double timeRatio) noexcept;

// Plays a range of a prepared source at an output rate, transposed and
// stretched, one output frame per call. Neutral parameters play the source
// untouched; anything else runs a phase vocoder whose frames are spread over
// many output frames, and splices the dry signal back in around attacks.
// Everything is allocated at construction: rendering allocates nothing,
// takes no lock and throws nothing. Used by one thread at a time.
class Stream {
public:
  static constexpr std::uint64_t ringSize = 32768;
  static constexpr std::uint64_t maxBins = 8193; // windows of up to 16384

  // Throws std::invalid_argument unless the rate is finite and within 8 to
  // 192 kHz and the capacity is 1 to 8.
  Stream(double sampleRate, unsigned channelCapacity);
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  static std::uint64_t memoryBytes(double sampleRate, unsigned channelCapacity);

  // Binds the stream to [rangeStart, rangeStart + rangeLength) of the
  // source; `startPosition` counts source frames into the range in playing
  // direction. A refused start leaves the stream unbound (finished). The
  // source must outlive the binding.
  void start(const PreparedSource* source, std::uint64_t rangeStart, std::uint64_t rangeLength, bool reverse,
             double semitones, double timeRatio, double startPosition);
  void stop() noexcept;
  // Glides to new values over 10 ms; invalid values are ignored.
  void setPitchAndTime(double semitones, double timeRatio) noexcept;

  // Writes channelCount floats; false with `capacity` zeros when nothing comes.
  bool renderFrame(float* output, unsigned capacity) noexcept;
  // Channel 0 left, channel 1 right (channel 0 again for a mono source).
  bool renderStereoFrame(float& left, float& right) noexcept;

  double sourcePosition() const noexcept { return s_.dryPosition; }
  bool finished() const noexcept { return s_.framesRemaining == 0; }
  std::uint64_t remainingFrames() const noexcept { return s_.framesRemaining; }
  bool failed() const noexcept { return s_.muted; }
  unsigned channelCount() const noexcept { return s_.channelCount; }

  // Continues exactly where `other` is; false when rates or capacities differ
  // or the other is priming a switch from dry playback.
  bool copyFrom(const Stream& other) noexcept;

private:
  friend struct StreamTestAccess;
  struct Buffers;

  // The vocoder frame machine, which the renderer drives: one analysis and
  // synthesis frame is cut into these steps so that each output frame pays
  // only a slice of it. In order; idle means no frame is under way.
  enum class FrameState : std::uint8_t {
    idle,
    clearPower,       // zero the summed power of every bin
    packChannel,      // window one channel and pack it for the half-size transform
    forwardTransform, // the channel's forward transform, in steps
    unpackBins,       // split the packed transform into the channel's spectrum
    addPower,         // add the channel's power; the last channel finds its range
    phaseCandidates,  // each bin's phase advance against the previous frame
    findPeaks,        // bins above both neighbours
    resetPhase,       // start the phase lock over the peaks
    lockToPeaks,      // every bin takes the offset of its nearest peak
    rotationTable,    // cosine and sine of each bin's phase offset
    rotateChannel,    // turn one channel's spectrum by the offsets
    packComponent,    // weigh one component (full, high, mid) and pack it
    inverseTransform, // its inverse transform, in steps
    overlapAdd,       // add it into the ring; the last one ends the frame
  };
  struct RingRead {
    double full[SourceView::maxChannels];
    double high[SourceView::maxChannels];
    double mid[SourceView::maxChannels];
  };
  void beginFrame() noexcept;
  void advanceFrame(std::uint64_t budget) noexcept;
  void synthesizeUntil(double readPosition, double readRate) noexcept;
  void resetSynthesis(double analysisStart) noexcept;
  void readRing(double position, double rate, RingRead& out) const noexcept;
  // Only the components named (full is always read; the others are left
  // untouched), each exactly as the whole read gives it.
  static constexpr unsigned ringFull = 1, ringHigh = 2, ringMid = 4;
  void readRing(double position, double rate, unsigned components, RingRead& out) const noexcept;
  void newGeneration() noexcept;

  // Every scalar of the stream and its vocoder, copied whole by copyFrom.
  struct State {
    // Binding.
    const PreparedSource* source = nullptr;
    unsigned channelCount = 0;
    std::uint64_t windowLength = 4096;
    std::uint64_t onsetFirst = 0, onsetCount = 0;
    std::uint64_t transientFirst = 0, transientCount = 0;
    std::uint64_t rangeStart = 0, rangeLength = 0, analysisOffset = 0;
    bool reverse = false;
    std::uint64_t framesRemaining = 0, framesRendered = 0;
    bool dry = true, transitionPrimed = false, muted = false;
    std::uint32_t glideFrames = 0, leadFrames = 0, fadeRemaining = 0, fadeLength = 0;
    double dryPosition = 0.0, speed = 1.0;
    double semitones = 0.0, targetSemitones = 0.0, timeRatio = 1.0, targetTimeRatio = 1.0;
    double ringReadPosition = 0.0;
    double channelOutput[SourceView::maxChannels] = {};

    // Vocoder frame timing.
    double analysisPosition = 0.0, previousAnalysisPosition = 0.0, synthesisPosition = 0.0;
    std::int64_t analysisCentre = 0, synthesisCentre = 0, lastSynthesisStart = 0;
    std::uint64_t analysisHop = 1;
    double pitchRatio = 1.0, synthesisRatio = 1.0;
    double analysisAdvance = 0.0;
    std::int64_t synthesisAdvance = 0;
    std::int64_t synthesizedUntil = 0, retiredUntil = -1;
    bool firstFrame = true;

    // Frame machine.
    FrameState frameState = FrameState::idle;
    std::uint64_t binIndex = 0;
    unsigned channelIndex = 0, componentIndex = 0;
    std::uint64_t workTotal = 0, workRemaining = 0;
    FftProgress fftProgress;
    double minPower = 0.0, maxPower = 0.0;
    std::uint64_t peakCount = 0, peakCursor = 0;
    std::uint32_t generation = 1;
  };

  double componentAt(int component, std::int64_t rangePosition, unsigned channel) const noexcept;
  double linearRead(int component, double position, unsigned channel) const noexcept;
  void computeRemaining() noexcept;
  void renderDry(float* output) noexcept;
  void renderProcessed(float* output) noexcept;
  void splice(double p, double rate, double* full) noexcept;
  double envelopedRead(int component, double at, double rate, const stream_detail::SpliceEnvelope& envelope,
                       double* values, double* fullValues) const noexcept;
  void spend(std::uint64_t units, std::uint64_t& budget) noexcept;
  bool runState(std::uint64_t& budget) noexcept;
  void resetPhase() noexcept;
  void normaliseFinal(std::int64_t first, std::int64_t last) noexcept;
  template <unsigned Channels, unsigned Components>
  double readRingTaps(double position, double rate, double* sums) const noexcept;
  template <unsigned Components> double readRingChannels(double position, double rate, double* sums) const noexcept;

  double sampleRate_;
  unsigned channelCapacity_;
  bool avx_;    // kernel reads four taps at a time, with the same results
  bool avx512_; // eight lanes where that pays, again with the same results; implies avx_
  State s_;
  std::unique_ptr<Buffers> b_;
};

} // namespace sorvane::orlith
