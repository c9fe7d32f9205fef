// Untrusted bytes through the WAV/AIFF chunk walk, the reduced container
// stream and the FLAC reader: refusals are fine, crashes and sanitizer
// reports are not.
#include "decoding/FlacSample.h"
#include "decoding/WavAiffContainer.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <vector>

using namespace sorvane::prototype;

namespace {

void walkContainer(std::span<const std::uint8_t> image) {
  for (const bool skipBudget : {false, true}) {
    try {
      const auto layout = pcm_container::readContainerLayout(image, skipBudget);
      auto stream = pcm_container::openContainerStream(image, layout);
      std::vector<std::uint8_t> buffer(4099);
      while (!stream->isExhausted()) {
        if (stream->read(buffer.data(), static_cast<int>(buffer.size())) <= 0)
          __builtin_trap();
      }
      if (stream->getPosition() != stream->getTotalLength() || !stream->setPosition(0))
        __builtin_trap();
    } catch (const std::exception&) {
    }
  }
}

void readFlac(std::span<const std::uint8_t> image) {
  try {
    readFlacStreamInfo(image, 1 << 24, false);
    decodeFlacSample(image, 1 << 24, {});
  } catch (const std::exception&) {
  }
  try {
    std::uint64_t samples = 0;
    streamFlacSample(image, {}, [&](std::span<const float> block) { samples += block.size(); }, {});
  } catch (const std::exception&) {
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> image(data, size);
  if (size >= 4 && data[0] == 'f' && data[1] == 'L')
    readFlac(image);
  else
    walkContainer(image);
  return 0;
}
