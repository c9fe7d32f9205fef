// Untrusted bytes through recognition and every decoder behind it: the ID3
// walk, Ogg Opus and Vorbis, MP3, CAF and AIFF-C, ADTS and MP4 through
// FFmpeg, and WAV and AIFF as the import pipeline sends them. Refusals are
// fine; crashes, sanitizer reports and non-finite output are not. MPEG
// audio that passes the frame header rules stops before JUCE's MP3 decoder:
// the MP3 reader's own target (mp3.cpp) fuzzes that.
#include "decoding/FormatDispatch.h"
#include "decoding/OpusDecoder.h"
#include "decoding/RestrictedAudioDecoder.h"
#include "decoding/WavAiffContainer.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>

using namespace sorvane::prototype;

namespace {

constexpr std::uint64_t budget = 64ull << 20;

void checkAudio(const std::shared_ptr<const sorvane::engine::DecodedAudio>& audio) {
  if (!audio)
    return;
  for (float sample : audio->samples())
    if (!std::isfinite(sample) || (std::signbit(sample) && sample == 0.0f))
      __builtin_trap();
}

// The preview readers read the same bytes in an order of their own: forward,
// back into the history, and from the start again.
void readPreview(juce::AudioFormatReader& reader) {
  const int channels = static_cast<int>(reader.numChannels);
  if (channels < 1 || channels > 2)
    __builtin_trap();
  juce::AudioBuffer<float> buffer(channels, 3000);
  const juce::int64 length = std::min<juce::int64>(reader.lengthInSamples, 1 << 20);
  for (const juce::int64 start : {juce::int64{0}, length / 2, length / 2 - 2000, juce::int64{10}, length - 100})
    if (!reader.read(buffer.getArrayOfWritePointers(), channels, start, 3000))
      return;
}

void tryPreviewReaders(std::span<const std::uint8_t> image) {
  try {
    std::unique_ptr<juce::AudioFormatReader> reader;
    auto stream = std::make_unique<juce::MemoryInputStream>(image.data(), image.size(), false);
    if (looksLikeOggOpus(image))
      reader = openOpusPreviewReader(std::move(stream), {});
    else if (looksLikeRestrictedAudio(image) && !bytesMatchAt(image, 0, "caff") && !bytesMatchAt(image, 0, "FORM"))
      reader = openRestrictedPreviewReader(std::move(stream), {});
    if (reader)
      readPreview(*reader);
  } catch (const std::exception&) {
  }
}

bool reachesMp3Decoder(std::span<const std::uint8_t> image) {
  std::uint64_t pos = 0;
  try {
    pos = dispatch_detail::skipId3Tags(image);
  } catch (const std::exception&) {
    return false;
  }
  const auto rest = image.subspan(static_cast<std::size_t>(pos));
  if (rest.size() < 4 || rest[0] != 0xFF || (rest[1] & 0xE0) != 0xE0 || (rest[1] & 0x06) == 0)
    return false;
  const unsigned bitrate = rest[2] >> 4;
  return bitrate != 0 && bitrate != 15 && (rest[1] & 0x18) != 0x08 && (rest[2] & 0x0C) != 0x0C;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> image(data, size);
  tryPreviewReaders(image);
  try {
    if (bytesMatchAt(image, 0, "RIFF") || (bytesMatchAt(image, 0, "FORM") && !bytesMatchAt(image, 8, "AIFC"))) {
      const auto layout = pcm_container::readContainerLayout(image, false);
      checkAudio(decodePcmContainer(image, layout, {}, {}, {}, nullptr));
      return 0;
    }
    if (reachesMp3Decoder(image))
      return 0;
    std::optional<double> tempo;
    std::uint64_t announced = 0;
    const auto result = decodeSampleBytes(
        image, budget,
        [&](std::uint32_t, std::uint16_t channels, std::uint64_t frames) { announced = frames * channels; }, {}, {},
        nullptr, &tempo, SampleLoadPurpose::Commit);
    checkAudio(result.audio);
    if (result.audio && result.audio->samples().size() != announced && announced != 0)
      __builtin_trap();
  } catch (const std::exception&) {
  }
  return 0;
}

// libvorbisfile 1.3.7 loses a few bytes when a chained stream's later link
// has broken headers; that leak is the library's, not ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libvorbisfile.so\n";
}
