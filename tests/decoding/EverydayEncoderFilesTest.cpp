// Files as everyday tools write them, made by the `ffmpeg` command, decode to
// the length the encoder was given and to what `ffmpeg -i FILE -f f32le -`
// gives, with no shift at all. (FFmpeg 5.1's own decode trims the priming but
// leaves an MP4's end padding in, so it may run on past that length.)
#include "decoding/FormatDispatch.h"

#include "tests/support/Mp3Fixture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace sorvane::prototype {
namespace {

using Bytes = std::vector<std::uint8_t>;

class EverydayEncoderFiles : public test::TempFolderTest {
protected:
  // `frames` of a tone at `rate` (mono, or stereo with a second tone), encoded
  // with the codec arguments.
  std::filesystem::path encode(unsigned rate, unsigned channels, unsigned frames, const std::vector<std::string>& codec,
                               const std::string& suffix) {
    static int serial = 0;
    const auto target = temp / ("tone-" + std::to_string(++serial) + suffix);
    const std::string tone = "sine=frequency=440:sample_rate=" + std::to_string(rate) + ":duration=3";
    const std::string other = "sine=frequency=660:sample_rate=" + std::to_string(rate) + ":duration=3";
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error",
                                  "-y",     "-f",       "lavfi",        "-i",        tone};
    if (channels == 2)
      argv.insert(argv.end(),
                  {"-f", "lavfi", "-i", other, "-filter_complex",
                   "[0:a][1:a]join=inputs=2:channel_layout=stereo,atrim=end_sample=" + std::to_string(frames)});
    else
      argv.insert(argv.end(), {"-af", "atrim=end_sample=" + std::to_string(frames)});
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

} // namespace
} // namespace sorvane::prototype
