/*
 * Renders an edited sound, writes it as a float WAV in a private folder, imports that file again
 * and compares digests, so what is handed out is what a reader gets from disk. The sample returned
 * already names the final path, which holds the file only once publish() has run. A batch reuses
 * the single bounce: each pad is staged and published into the batch's own private folder, and the
 * batch then publishes that folder as a whole.
 */
#include "workspace/StagedBounce.h"

#include "decoding/SampleImport.h"
#include "engine/SoundBounce.h"
#include "kit/PadAddress.h"
#include "platform/Sha256.h"
#include "sampler/SourceWavPublication.h"

#include <cstring>
#include <stdexcept>

namespace sorvane {

namespace {

constexpr std::uint64_t fourGiB = 4294967296ULL;
// Room for the float writer's chunks beside the samples (104 bytes today).
constexpr std::uint64_t floatWavHeaderBytes = 128;

platform::Sha256::Digest samplesDigest(std::span<const float> samples) {
  return platform::Sha256::of({reinterpret_cast<const std::uint8_t*>(samples.data()), samples.size() * 4});
}

// The import ran on the private file, so path, file and name are all changed together to the final
// location.
void pointAt(prototype::ImportedSample& sample, const juce::File& file) {
  sample.source = sample.source.withOriginalPath(
      domain::OriginalSamplePath(file.getFullPathName().toStdString(), domain::SamplePathSyntax::native, std::nullopt));
  sample.file = file;
  sample.name = file.getFileName();
}

} // namespace

// The re-import reads the file under a 4 GiB cap; a render that would only
// fail there is refused before it is written.
void requireBounceFitsWav(std::uint64_t samples) {
  // Dividing the limit keeps the test free of overflow for huge counts. The ceiling is (4294967296
  // - 128) / 4 = 1073741792 floats over all channels, or 536870896 stereo frames.
  if (samples > (fourGiB - floatWavHeaderBytes) / 4)
    throw std::length_error("The bounced sound is too long for a WAV file. Shorten the sample or its Time, then try "
                            "again.");
}

std::unique_ptr<StagedBounce> StagedBounce::create(const engine::DecodedAudio& audio,
                                                   const domain::SampleEditSettings& edit,
                                                   const juce::File& destination, std::uint64_t pcmLimit,
                                                   std::uint32_t rendererVersion, const std::optional<double>& tempo) {
  // Refuses an existing destination or a missing folder before any work.
  TemporaryExportFolder probe(destination, "bounce", "sound.wav", false);
  if (!destination.getFileExtension().equalsIgnoreCase(".wav"))
    throw std::runtime_error("Choose a new .wav filename for the bounced sound.");
  // Checks the source before the costly render; both rate bounds are themselves accepted.
  if (audio.sampleRate() < 8000 || audio.sampleRate() > 192000 ||
      static_cast<std::uint64_t>(audio.samples().size()) > 1073741824ULL)
    throw std::length_error("This source exceeds the native sound-file limits for bounce.");
  const auto rendered = std::make_shared<const engine::DecodedAudio>(
      engine::bounceLivePitchTime(audio, edit, std::min(pcmLimit, fourGiB), rendererVersion, nullptr, tempo));
  // The rendered length is tested apart from the source's, because the edit can change how long
  // the sound is.
  requireBounceFitsWav(rendered->samples().size());
  const auto expected = samplesDigest(rendered->samples());
  const std::uint16_t channels = rendered->channelCount();
  const auto source = rendered->samples();
  std::unique_ptr<StagedBounce> bounce(new StagedBounce());
  bounce->destination_ = destination;
  bounce->privateFolder_ = writeSourceWavFile(
      destination, static_cast<int>(rendered->sampleRate()), channels, rendered->frameCount(),
      [&](std::uint64_t first, std::uint64_t frames, float* const* planes) {
        // The render is interleaved and the writer wants one plane per channel: in stereo, frame
        // 10 of channel 1 comes from index 10 * 2 + 1 = 21.
        for (std::uint64_t f = 0; f < frames; ++f)
          for (std::uint16_t c = 0; c < channels; ++c)
            planes[c][f] = source[(first + f) * channels + c];
      },
      {}, std::nullopt);
  auto imported = prototype::importSampleSource(bounce->privateFolder_->file(), std::min(pcmLimit, fourGiB), fourGiB,
                                                nullptr, {}, prototype::SampleLoadPurpose::Prepare);
  // The null test must stay first, as the others dereference the audio. The rate is compared with
  // the source's, so a render at another rate is refused as well.
  if (!imported.audio || imported.audio->sampleRate() != audio.sampleRate() ||
      imported.audio->channelCount() != channels || imported.audio->frameCount() != rendered->frameCount() ||
      samplesDigest(imported.audio->samples()) != expected)
    throw std::runtime_error("The staged WAV did not preserve the rendered sound exactly.");
  // Must follow the import, which needs the private path.
  pointAt(imported, destination);
  bounce->bouncedSample_ = std::move(imported);
  return bounce;
}

void StagedBounce::publish() {
  privateFolder_->publish();
}

std::unique_ptr<StagedBounceBatch> StagedBounceBatch::create(const juce::File& destination) {
  std::unique_ptr<StagedBounceBatch> batch(new StagedBounceBatch());
  batch->destination_ = destination;
  batch->privateFolder_ = std::make_unique<TemporaryExportFolder>(destination, "bounce-batch", "sounds", false);
  if (!batch->privateFolder_->file().createDirectory().wasOk() || !batch->privateFolder_->file().isDirectory())
    throw std::runtime_error("Could not create the staged bounce folder.");
  return batch;
}

prototype::ImportedSample StagedBounceBatch::stageForPad(int padIndex, const engine::DecodedAudio& audio,
                                                         const domain::SampleEditSettings& edit, std::uint64_t pcmLimit,
                                                         std::uint32_t rendererVersion,
                                                         const std::optional<double>& tempo) {
  if (padIndex < 0 || padIndex >= static_cast<int>(domain::PadAddress::padCount))
    throw std::invalid_argument("Choose a pad from 1 to 128 to bounce.");
  // Zero padding gives each pad a fixed-width name: index 0 becomes pad-001.wav and index 127
  // pad-128.wav.
  const auto name = juce::String("pad-") + juce::String(padIndex + 1).paddedLeft('0', 3) + ".wav";
  auto single =
      StagedBounce::create(audio, edit, privateFolder_->file().getChildFile(name), pcmLimit, rendererVersion, tempo);
  // A copy is needed because the single bounce, which owns the sample, is destroyed on return. Its
  // publish() only moves the WAV into the batch's private folder, so the copy is then pointed at
  // the final folder instead.
  auto copy = single->stagedFile();
  single->publish();
  pointAt(copy, destination_.getChildFile(name));
  return copy;
}

void StagedBounceBatch::publish() {
  privateFolder_->publish();
}

} // namespace sorvane
