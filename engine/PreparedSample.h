#pragma once

#include "decoding/DecodedAudio.h"
#include "engine/SampleRateConversion.h"
#include "kit/TypedId.h"

#include <cstdint>
#include <memory>

namespace sorvane::engine {

// A sample source's decoded audio together with the same audio at the
// playback rate; snapshot compilation takes a span of these. Immutable.
class PreparedSample {
public:
  // Converts the source to the playback rate under the limits (the same
  // pointer when the rates match); every error of the conversion leaves here.
  PreparedSample(const domain::SampleId& id, std::shared_ptr<const DecodedAudio> source, std::uint32_t playbackRate,
                 SampleConversionLimits limits);

  const domain::SampleId& id() const noexcept { return id_; }
  const std::shared_ptr<const DecodedAudio>& source() const noexcept { return source_; }
  const std::shared_ptr<const DecodedAudio>& prepared() const noexcept { return prepared_; }

  // A frame of the source in frames of the prepared audio.
  std::uint64_t toPreparedFrame(std::uint64_t sourceFrame) const;

private:
  domain::SampleId id_;
  std::shared_ptr<const DecodedAudio> source_;
  std::shared_ptr<const DecodedAudio> prepared_;
};

} // namespace sorvane::engine
