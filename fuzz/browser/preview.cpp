// Untrusted bytes through the preview opener and every reader behind it
// (WAV and AIFF behind the layout check, FLAC, Ogg Vorbis and Opus, MP3, CAF,
// AIFF-C, MP4 and ADTS), reading every frame forward and then a few places
// again. Refusals and failed reads are fine; crashes and sanitizer reports
// are not.
#include "browser/PreviewReader.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>

namespace {

using namespace sorvane::prototype;

// A small input holds few frames; the cap only stops a reader that promises
// far more than it holds from running out the fuzzer's time.
constexpr juce::int64 mostFrames = 1 << 22;

void readAll(juce::AudioFormatReader& reader) {
  const int channels = static_cast<int>(std::clamp(reader.numChannels, 1u, 8u));
  constexpr int block = 4096;
  juce::AudioBuffer<float> buffer(channels, block);
  const juce::int64 length = std::min(reader.lengthInSamples, mostFrames);
  for (juce::int64 at = 0; at < length; at += block)
    if (!reader.read(buffer.getArrayOfWritePointers(), channels, at, block))
      break;
  for (const juce::int64 start : {juce::int64{0}, length / 2, length - 100})
    reader.read(buffer.getArrayOfWritePointers(), channels, start, block);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    auto reader = preview_reader::openReader(std::make_unique<juce::MemoryInputStream>(data, size, false));
    if (reader)
      readAll(*reader);
  } catch (const std::exception&) {
  }
  return 0;
}
