/*
 * Produces a pad's output frame by frame, reading the input directly or pulling it from an elastic
 * playback that the constructor starts only when pitch or Time differ from neutral. The elastic
 * path advances by one frame per call whatever index is passed, while the fades and gain follow
 * the index, so the two stay aligned only when frames are asked for in order. A caller ends with
 * finish, which reports cancellation before an Orlith failure.
 */
#include "engine/LivePitchTimeFrames.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace sorvane::engine {
namespace {

constexpr double floatMax = std::numeric_limits<float>::max();
constexpr double belowUnity = 0.99999994;

float toFloat(double value) {
  const float out = static_cast<float>(std::clamp(value, -floatMax, floatMax));
  // Negative zero compares equal to zero, so this returns plain zero for both.
  return out == 0.0f ? 0.0f : out;
}

} // namespace

// Gain counts thousandths of a decibel: -6000 gives a factor of about 0.5.
LivePitchTimeFrames::LivePitchTimeFrames(const DecodedAudio& input, std::uint64_t start, std::uint64_t frames,
                                         bool reverse, const domain::SampleEditSettings& edit,
                                         std::uint64_t outputFrames, const std::atomic<bool>* cancel)
    : input_(input), start_(start), frames_(frames), reverse_(reverse), outputFrames_(outputFrames),
      fadeIn_(std::min(outputFrames - 1, edit.fadeIn)), fadeOut_(std::min(outputFrames - 1, edit.fadeOut)),
      gain_(std::pow(10.0, edit.gain / 20000.0)), cancel_(cancel) {
  if (edit.pitchCents == 0 && edit.timePermille == 1000)
    return;
  if (edit.engine == domain::StretchEngine::Orlith)
    prepared_ = ElasticPlayback::prepareSource(input, start, frames, cancel);
  elastic_ = std::make_unique<ElasticPlayback>(input.sampleRate(), edit.engine);
  elastic_->start(input, start, frames, reverse, edit.pitchCents / 100.0, edit.timePermille / 1000.0, 0.0,
                  prepared_.get());
}

LivePitchTimeFrames::~LivePitchTimeFrames() = default;

void LivePitchTimeFrames::frame(std::uint64_t i, float& left, float& right) noexcept {
  double l = 0.0, r = 0.0;
  if (elastic_) {
    float el = 0.0f, er = 0.0f;
    elastic_->renderFrame(el, er);
    l = el;
    r = er;
  } else if (i < frames_) {
    const std::uint64_t frame = start_ + (reverse_ ? frames_ - 1 - i : i);
    l = input_.sampleAt(frame, 0);
    r = input_.channelCount() == 2 ? input_.sampleAt(frame, 1) : l;
  }
  double factor = 1.0;
  if (i < fadeIn_) {
    const double x = static_cast<double>(i) / static_cast<double>(fadeIn_);
    // Rises steeply and then levels off: halfway through the fade gives 0.75.
    factor = std::min(belowUnity, x * (2.0 - x));
  }
  factor *= gain_;
  if (fadeOut_ > 0 && i >= outputFrames_ - fadeOut_) {
    // A four-frame fade gives 0.5625, 0.25, 0.0625 and 0, so the last output frame is silent.
    const double y = static_cast<double>(outputFrames_ - 1 - i) / static_cast<double>(fadeOut_);
    factor *= std::min(belowUnity, y * y);
  }
  left = toFloat(factor * l);
  right = toFloat(factor * r);
}

void LivePitchTimeFrames::finish() const {
  platform::throwIfCancelled(cancel_, "Sample preparation cancelled.");
  if (elastic_ && elastic_->failed())
    throw std::overflow_error("Orlith output exceeds finite float PCM range.");
}

} // namespace sorvane::engine
