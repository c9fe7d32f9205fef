// Untrusted bytes through recognition and every decoder behind it: the ID3
// walk, Ogg Opus and Vorbis, MP3, CAF and AIFF-C, ADTS and MP4 through
// FFmpeg, and WAV and AIFF as the import pipeline sends them. Refusals are
// fine; crashes, sanitizer reports and non-finite output are not.
#include "decoding/FormatDispatch.h"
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> image(data, size);
  try {
    if (bytesMatchAt(image, 0, "RIFF") || (bytesMatchAt(image, 0, "FORM") && !bytesMatchAt(image, 8, "AIFC"))) {
      const auto layout = pcm_container::readContainerLayout(image, false);
      checkAudio(decodePcmContainer(image, layout, {}, {}, {}, nullptr));
      return 0;
    }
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
