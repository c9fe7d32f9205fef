// Untrusted bytes through the WAV/AIFF chunk walk, the reduced container
// stream in its memory- and stream-backed forms and the FLAC reader:
// refusals are fine, crashes, sanitizer reports and forms that disagree are
// not.
#include "decoding/FlacSample.h"
#include "decoding/WavAiffContainer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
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
  // The stream walk and the stream-backed form (the browser's) agree with
  // the image walk and its memory-backed stream, byte for byte.
  try {
    const auto layout = pcm_container::readContainerLayout(image, true);
    juce::MemoryInputStream source(image.data(), image.size(), false);
    const auto streamLayout = pcm_container::readContainerLayout(source, true);
    if (streamLayout.dataChunk.offset != layout.dataChunk.offset || streamLayout.frames != layout.frames)
      __builtin_trap();
    auto memory = pcm_container::openContainerStream(image, layout);
    pcm_container::AudioContainerStream streamed(
        std::make_unique<juce::MemoryInputStream>(image.data(), image.size(), false), streamLayout);
    std::vector<std::uint8_t> a(97), b(97);
    for (int got; (got = memory->read(a.data(), static_cast<int>(a.size()))) > 0;) {
      if (streamed.read(b.data(), static_cast<int>(b.size())) != got ||
          !std::equal(a.begin(), a.begin() + got, b.begin()))
        __builtin_trap();
    }
    if (!streamed.isExhausted())
      __builtin_trap();
  } catch (const std::exception&) {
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
