#pragma once

#include "decoding/DecodedAudio.h"
#include "decoding/memory/AudioProcessingMemory.h"
#include "engine/OrlithVoice.h"
#include "engine/SignalsmithVoice.h"
#include "engine/orlith/SourceAnalysis.h"
#include "kit/SampleEditSettings.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>

namespace sorvane::engine {

// Plays one range of one decoded sound, transposed and time-stretched, one
// output frame at a time, through one of the two pitch/time engines. Built
// and usually started off the audio thread; rendering, parameter changes,
// draining, the queries and copyStateFrom allocate nothing. Its memory is
// reserved in the pitch playback pool for its whole life.
class ElasticPlayback {
public:
  // Throws std::invalid_argument for an unknown engine or (Signalsmith) a
  // rate outside 8 to 192 kHz, the stream's own exception for a bad Orlith
  // rate, and the pool's refusal when the reservation does not fit.
  ElasticPlayback(std::uint32_t outputRate, domain::StretchEngine engine);
  ~ElasticPlayback();
  ElasticPlayback(const ElasticPlayback&) = delete;
  ElasticPlayback& operator=(const ElasticPlayback&) = delete;

  // What the constructor reserves, with the same exceptions.
  static std::uint64_t memoryEstimate(std::uint32_t outputRate, domain::StretchEngine engine);

  // Starts [startFrame, startFrame + frameCount) at startPosition (source
  // frames into the range, in playing direction). A start that fails its
  // checks leaves the playback finished. The prepared source is required by
  // Orlith and ignored by Signalsmith. The source must outlive the playing.
  // Allocates nothing, so the kernel may start engines on the audio thread.
  void start(const DecodedAudio& source, std::uint64_t startFrame, std::uint64_t frameCount, bool reverse,
             double semitones, double timeRatio, double startPosition, const orlith::PreparedSource* prepared) noexcept;

  // False, with both outputs 0, when nothing more comes. This and the two
  // queries below are inline: they run for every voice on every frame.
  bool renderFrame(float& left, float& right) noexcept {
    return signalsmith_ ? signalsmith_->renderFrame(left, right) : orlith_->renderFrame(left, right);
  }
  void setParameters(double semitones, double timeRatio) noexcept;
  // Source position (frames into the range, in playing direction) of the
  // frame being heard.
  double position() const noexcept;
  std::uint64_t pendingFrames() const noexcept {
    return signalsmith_ ? signalsmith_->pendingFrames() : orlith_->pendingFrames();
  }
  bool finished() const noexcept { return signalsmith_ ? signalsmith_->finished() : orlith_->finished(); }
  // Orlith produced a non-finite sample.
  bool failed() const noexcept;
  // Orlith in ring mode: only what the ring holds still plays.
  void drain() noexcept;
  // Continues exactly where `other` is; false when it cannot.
  bool copyStateFrom(const ElasticPlayback& other) noexcept;

  domain::StretchEngine engine() const noexcept { return engine_; }
  std::uint64_t reservedBytes() const noexcept { return reservation_.heldBytes(); }
  const SignalsmithVoice* signalsmith() const noexcept { return signalsmith_.get(); }
  const OrlithVoice* orlith() const noexcept { return orlith_.get(); }

  static bool isValidRange(double semitones, double timeRatio) noexcept {
    return std::isfinite(semitones) && std::fabs(semitones) <= 25.0 && std::isfinite(timeRatio) &&
           timeRatio >= 1.0 / 15.0 && timeRatio <= 15.0;
  }

  // Analyses a source (or a range of it) for Orlith playback. The result
  // reads the samples in place: whoever keeps it keeps the audio alive
  // beside it. Its pitch playback reservation lives as long as any copy.
  static std::shared_ptr<const orlith::PreparedSource> prepareSource(const DecodedAudio& source,
                                                                     const std::atomic<bool>* cancel);
  static std::shared_ptr<const orlith::PreparedSource> prepareSource(const DecodedAudio& source,
                                                                     std::uint64_t startFrame, std::uint64_t length,
                                                                     const std::atomic<bool>* cancel);
  static std::shared_ptr<const orlith::PreparedSource> prepareSource(const DecodedAudio& source,
                                                                     const std::function<bool()>& cancelled);

private:
  domain::StretchEngine engine_;
  PitchPlaybackMemory reservation_;
  std::unique_ptr<SignalsmithVoice> signalsmith_;
  std::unique_ptr<OrlithVoice> orlith_;
};

// The view of [startFrame, startFrame + length) of a source that Orlith
// analyses; std::invalid_argument for what it cannot take.
orlith::SourceView orlithSourceView(const DecodedAudio& source, std::uint64_t startFrame, std::uint64_t length);

} // namespace sorvane::engine
