/*
 * Pairs decoded audio with its version at the playback rate and converts frame positions from one
 * to the other.
 */
#include "engine/PreparedSample.h"

namespace sorvane::engine {

// source_ must stay declared before prepared_, since resample reads the member after the parameter
// has been moved from.
PreparedSample::PreparedSample(const domain::SampleId& id, std::shared_ptr<const DecodedAudio> source,
                               std::uint32_t playbackRate, SampleConversionLimits limits)
    : id_(id), source_(std::move(source)), prepared_(resample(source_, playbackRate, limits)) {}

std::uint64_t PreparedSample::toPreparedFrame(std::uint64_t sourceFrame) const {
  return scaleFrameCount(sourceFrame, source_->sampleRate(), prepared_->sampleRate());
}

} // namespace sorvane::engine
