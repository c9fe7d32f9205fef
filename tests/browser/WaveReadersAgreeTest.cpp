// The pad loader, the browser's preview, its waveform and its metadata read
// a WAV file through one chunk walk: what one refuses, all refuse, and a file
// cut short under any of them is damage, never silence.
#include "browser/BrowserWaveformAnalysis.h"
#include "browser/FileBrowserMetadata.h"
#include "browser/PreviewReader.h"
#include "browser/SamplePreviewLoader.h"
#include "browser/StreamedFilePreview.h"
#include "decoding/FormatDispatch.h"
#include "decoding/LocalFileStamp.h"
#include "decoding/RegularFileStream.h"
#include "decoding/SampleImport.h"
#include "decoding/SampleLoaders.h"

#include "tests/support/TempFolder.h"
#include "tests/support/TempoTagFixtures.h"
#include "tests/support/WavAiffBuilder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <utility>

namespace sorvane::prototype {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Status = BrowserWaveformAnalysis::Outcome::Status;

constexpr std::uint32_t rate = 44100;
constexpr const char* padDamaged = "The sample is damaged or uses an unsupported audio format";
constexpr const char* previewDamaged = "The sample is damaged or uses an unsupported audio format.";
constexpr const char* waveformDamaged = "The waveform source is damaged or changed.";

// A 16-bit mono WAV of `frames` frames of a ramp that is never zero.
Bytes monoWave(std::size_t frames) {
  std::vector<std::int32_t> values(frames);
  for (std::size_t i = 0; i < frames; ++i)
    values[i] = static_cast<std::int32_t>(i % 20000) + 100;
  return test::wavFile(1, rate, 16, values);
}

BrowserWaveformAnalysis::Request waveformRequest(const juce::File& file) {
  BrowserWaveformAnalysis::Request request;
  request.source = file;
  const auto key = LocalFileStamp::capture(file, rate, 0);
  EXPECT_TRUE(key);
  if (key)
    request.key = *key;
  return request;
}

SamplePreviewLoader::Result previewOf(SamplePreviewLoader& loader, const juce::File& file) {
  loader.request(file, rate, 1, false);
  std::optional<SamplePreviewLoader::Result> result;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(result = loader.takeResult()) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(result);
  return result ? *result : SamplePreviewLoader::Result{};
}

std::string failureOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no failure";
}

class WaveReadersAgree : public test::TempFolderTest {};

// Long enough (36 MiB of decoded floats) that the browser streams its
// preview from the file rather than decoding it whole.
TEST_F(WaveReadersAgree, AWaveBehindATagIsRefusedByEveryReader) {
  const Bytes tag = test::id3Tag(3, {});
  const juce::File file(temp.write("tagged.wav", test::joined({tag, monoWave(9'500'000)})).string());

  EXPECT_EQ(failureOf([&] { importSampleSource(file, 1ull << 30, 1ull << 30, {}, {}, SampleLoadPurpose::Preview); }),
            padDamaged);
  EXPECT_EQ(failureOf([&] { loadSampleFileToDisk(file, {}, SampleLoadPurpose::Preview); }), padDamaged);

  {
    BrowserWaveformScheduler::ModuleLifetime lease;
    SamplePreviewLoader loader;
    const auto result = previewOf(loader, file);
    EXPECT_EQ(result.message, previewDamaged);
    EXPECT_FALSE(result.stream);
    EXPECT_FALSE(result.audio);
  }
  EXPECT_EQ(failureOf([&] { createStreamedFilePreview(file, rate, 0, false, {}); }), previewDamaged);

  const auto outcome = BrowserWaveformAnalysis::scan(waveformRequest(file), {}, {}, {});
  EXPECT_EQ(outcome.status, Status::failed);
  EXPECT_EQ(outcome.message, waveformDamaged);

  file_browser_metadata::FileInput input(file);
  ASSERT_TRUE(input.opened());
  EXPECT_FALSE(file_browser_metadata::readAudioDimensions(input).valid);
}

// The preview reads through the reader of the opened file: a file cut to a
// quarter right after that reads as damage, not as trailing silence.
TEST_F(WaveReadersAgree, AWaveCutShortAfterItOpenedIsDamageToEveryReader) {
  constexpr std::size_t frames = 2'097'152; // 4 MiB of samples
  const Bytes wave = monoWave(frames);
  const auto cut = [&](const std::filesystem::path& path) { std::filesystem::resize_file(path, wave.size() / 4); };

  {
    const auto path = temp.write("preview.wav", wave);
    const auto reader = preview_reader::openReader(openRegularFile(juce::File(path.string())));
    ASSERT_TRUE(reader);
    ASSERT_EQ(reader->lengthInSamples, static_cast<juce::int64>(frames));
    cut(path);
    juce::AudioBuffer<float> buffer(1, 65536);
    EXPECT_EQ(failureOf([&] {
                for (juce::int64 at = 0; at < reader->lengthInSamples; at += buffer.getNumSamples())
                  if (!reader->read(&buffer, 0, buffer.getNumSamples(), at, true, false))
                    throw std::runtime_error("read refused");
              }),
              padDamaged);
  }

  {
    // The pad loader's file-backed reader, cut after its first block.
    const auto path = temp.write("pad.wav", wave);
    const juce::File file(path.string());
    const auto layout = pcm_container::readContainerLayout(wave, true);
    bool first = true;
    const SampleSink sink = [&](std::span<const float>) {
      if (std::exchange(first, false))
        cut(path);
    };
    EXPECT_EQ(failureOf([&] { decodePcmContainer(wave, layout, {}, {}, sink, &file); }), padDamaged);
  }

  {
    const auto path = temp.write("waveform.wav", wave);
    const juce::File file(path.string());
    const auto outcome =
        BrowserWaveformAnalysis::scan(waveformRequest(file), {},
                                      [&](BrowserWaveformAnalysis::Phase phase, const BrowserWaveformAnalysis::Usage&) {
                                        if (phase == BrowserWaveformAnalysis::Phase::decoding)
                                          cut(path);
                                      },
                                      {});
    EXPECT_EQ(outcome.status, Status::failed);
    EXPECT_EQ(outcome.message, waveformDamaged);
  }
}

} // namespace
} // namespace sorvane::prototype
