// Files as everyday tools write them, made by the `ffmpeg` command, decode to
// the length the encoder was given and to what `ffmpeg -i FILE -f f32le -`
// gives, with no shift at all. (FFmpeg 5.1's own decode trims the priming but
// leaves an MP4's end padding in, so it may run on past that length.)
#include "decoding/FormatDispatch.h"
#include "decoding/Mp3Reader.h"

#include "tests/support/Mp3Fixture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace sorvane::prototype {
namespace {

using Bytes = std::vector<std::uint8_t>;

class EverydayEncoderFiles : public test::TempFolderTest {
protected:
  // `frames` of a tone at `rate` (mono, or stereo with a second tone), the
  // last `fadeFrames` faded out, encoded with the codec arguments.
  std::filesystem::path encode(unsigned rate, unsigned channels, unsigned frames, const std::vector<std::string>& codec,
                               const std::string& suffix, unsigned fadeFrames = 0) {
    static int serial = 0;
    const auto target = temp / ("tone-" + std::to_string(++serial) + suffix);
    const std::string tone = "sine=frequency=440:sample_rate=" + std::to_string(rate) + ":duration=3";
    const std::string other = "sine=frequency=660:sample_rate=" + std::to_string(rate) + ":duration=3";
    std::string trim = "atrim=end_sample=" + std::to_string(frames);
    if (fadeFrames != 0)
      trim += ",afade=t=out:start_sample=" + std::to_string(frames - fadeFrames) +
              ":nb_samples=" + std::to_string(fadeFrames);
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error",
                                  "-y",     "-f",       "lavfi",        "-i",        tone};
    if (channels == 2)
      argv.insert(argv.end(), {"-f", "lavfi", "-i", other, "-filter_complex",
                               "[0:a][1:a]join=inputs=2:channel_layout=stereo," + trim});
    else
      argv.insert(argv.end(), {"-af", trim});
    argv.insert(argv.end(), codec.begin(), codec.end());
    argv.push_back(target.string());
    if (test::runProgram(argv) != 0)
      throw std::runtime_error("ffmpeg could not encode the fixture");
    return target;
  }

  // What ffmpeg's own decode gives, interleaved.
  std::vector<float> ffmpegSamples(const std::filesystem::path& file) {
    const auto raw = temp / (file.filename().string() + ".f32");
    if (test::runProgram({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", file.string(), "-f",
                          "f32le", raw.string()}) != 0)
      throw std::runtime_error("ffmpeg could not decode the fixture");
    const Bytes bytes = test::readFile(raw);
    std::vector<float> samples(bytes.size() / 4);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
    return samples;
  }

  static DecodedSample decode(const Bytes& image) {
    return decodeSampleBytes(image, 1ull << 32, {}, {}, {}, nullptr, nullptr, SampleLoadPurpose::Commit);
  }
};

TEST_F(EverydayEncoderFiles, AacInMp4DecodesBitExactlyLikeFfmpeg) {
  struct Case {
    unsigned rate, channels, frames;
  };
  // Lengths of whole milliseconds (44100, 48000) and not (44123, 48017, 22071).
  const Case cases[] = {{44100, 2, 44100}, {44100, 1, 44123}, {48000, 2, 48017}, {48000, 1, 48000}, {44100, 2, 22071}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels, " << c.frames << " frames");
    const auto file = encode(c.rate, c.channels, c.frames, {"-c:a", "aac", "-b:a", "128k"}, ".m4a");
    const auto expected = ffmpegSamples(file);
    ASSERT_GE(expected.size(), static_cast<std::size_t>(c.frames) * c.channels);
    const DecodedSample result = decode(test::readFile(file));
    ASSERT_TRUE(result.audio);
    EXPECT_EQ(result.audio->sampleRate(), c.rate);
    ASSERT_EQ(result.audio->frameCount(), c.frames);
    const auto samples = result.audio->samples();
    for (std::size_t i = 0; i < samples.size(); ++i)
      ASSERT_EQ(samples[i], expected[i]) << "sample " << i;
  }
}

// Signal to error ratio of `decoded` against `reference`, in decibels.
double snr(std::span<const float> decoded, std::span<const float> reference) {
  double signal = 0, error = 0;
  for (std::size_t i = 0; i < reference.size(); ++i) {
    signal += static_cast<double>(reference[i]) * reference[i];
    const double d = static_cast<double>(decoded[i]) - reference[i];
    error += d * d;
  }
  return error == 0 ? 1000.0 : 10.0 * std::log10(signal / error);
}

std::unique_ptr<juce::AudioFormatReader> mp3Reader(const Bytes& bytes) {
  return mp3_reader_detail::openReader(std::make_unique<juce::MemoryInputStream>(bytes.data(), bytes.size(), false),
                                       {});
}

TEST_F(EverydayEncoderFiles, LameMp3DecodesGaplesslyLikeFfmpeg) {
  struct Case {
    unsigned rate, channels, frames;
    std::vector<std::string> codec;
  };
  const Case cases[] = {
      {44100, 2, 44100, {"-c:a", "libmp3lame", "-b:a", "192k"}},
      {44100, 1, 30011, {"-c:a", "libmp3lame", "-q:a", "2"}},
      {48000, 2, 52000, {"-c:a", "libmp3lame", "-q:a", "5"}},
      {48000, 1, 48000, {"-c:a", "libmp3lame", "-b:a", "128k"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels, " << c.codec.back());
    // Faded out: a hard stop puts short blocks in the last frames, where JUCE's
    // and FFmpeg's decoders differ in rounding well below hearing but above
    // the bound; the trim and alignment are what this checks.
    const auto file = encode(c.rate, c.channels, c.frames, c.codec, ".mp3", 4000);
    const auto expected = ffmpegSamples(file);
    const Bytes bytes = test::readFile(file);
    const DecodedSample result = decode(bytes);
    ASSERT_TRUE(result.audio);
    EXPECT_EQ(result.audio->frameCount() * c.channels, expected.size());
    EXPECT_EQ(result.audio->frameCount(), c.frames);
    const auto samples = result.audio->samples();
    ASSERT_GE(samples.size(), expected.size());
    EXPECT_GT(snr(samples, expected), 90.0);

    // The reader the preview and the disk loader use reads the same frames.
    auto reader = mp3Reader(bytes);
    ASSERT_TRUE(reader);
    ASSERT_EQ(reader->lengthInSamples, static_cast<juce::int64>(c.frames));
    juce::AudioBuffer<float> buffer(static_cast<int>(c.channels), 1000);
    ASSERT_TRUE(reader->read(&buffer, 0, 1000, 7000, true, true));
    for (int i = 0; i < 1000; ++i)
      for (unsigned ch = 0; ch < c.channels; ++ch)
        ASSERT_EQ(buffer.getSample(static_cast<int>(ch), i),
                  samples[(7000 + static_cast<std::size_t>(i)) * c.channels + ch]);
  }
}

TEST_F(EverydayEncoderFiles, WithoutACheckedLameTagMp3DecodesAsJuceCountsIt) {
  const auto withTag = test::readFile(encode(44100, 1, 44100, {"-c:a", "libmp3lame", "-b:a", "128k"}, ".mp3"));
  const auto trimmedLength = mp3Reader(withTag)->lengthInSamples;
  juce::MP3AudioFormat juce;
  std::unique_ptr<juce::AudioFormatReader> plain(
      juce.createReaderFor(new juce::MemoryInputStream(withTag.data(), withTag.size(), false), true));
  ASSERT_TRUE(plain);
  ASSERT_LT(trimmedLength, plain->lengthInSamples);

  // A changed delay fails the tag's CRC: the tag is ignored, nothing is trimmed.
  Bytes forged = withTag;
  const auto lame = std::search(forged.begin(), forged.end(), std::begin("Lavc"), std::end("Lavc") - 1);
  ASSERT_NE(lame, forged.end());
  lame[22] ^= 0x10;
  auto reader = mp3Reader(forged);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->lengthInSamples, plain->lengthInSamples);
  EXPECT_EQ(decode(forged).provenance.json.find("priming_frames"), std::string::npos);

  // No Xing frame at all: the frames are counted, as before.
  const auto bare =
      test::readFile(encode(44100, 1, 44100, {"-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0"}, ".mp3"));
  juce::MemoryInputStream stream(bare.data(), bare.size(), false);
  const auto counted = mp3_reader_detail::countFrames(stream);
  ASSERT_TRUE(counted.counted);
  EXPECT_FALSE(counted.gapless);
  EXPECT_EQ(decode(bare).audio->frameCount(), static_cast<std::uint64_t>(*counted.counted));
}

} // namespace
} // namespace sorvane::prototype
