/*
 * Builds WAV files byte by byte in memory and checks what the canonical reader and the stem writer
 * do with them. The helpers nest: put writes integers, chunk adds id and size, fmtBody, extensible
 * and frames make the bodies, and riff adds the outer header. The tests compare exception type and
 * message text, so rewording an engine error breaks them.
 */
#include "stems/engine/CanonicalWavReader.h"
#include "stems/engine/EngineErrors.h"
#include "stems/engine/StemWavWriter.h"

#include "tests/support/ExpectThrow.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstring>

namespace sorvane::demucs::engine {
namespace {

using namespace sorvane::test;

// Appends the low bytes of v, lowest first, as RIFF wants: put(s, 352800, 4) appends 20 62 05 00
// in hex. With more than 4 bytes the shift would reach the width of v, which is undefined.
void put(std::string& s, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i)
    s.push_back(static_cast<char>(v >> (8 * i)));
}

// The size field leaves out the padding byte, so a body of "abc" gives size 3 but 12 bytes in all.
// The id needs four characters, because four are copied whatever its length.
std::string chunk(const char* id, const std::string& body) {
  std::string s(id, 4);
  put(s, static_cast<std::uint32_t>(body.size()), 4);
  s += body;
  if (body.size() % 2 != 0)
    s.push_back('\0');
  return s;
}

// By default a frame is 2 * 32 / 8 = 8 bytes, and 44100 * 8 = 352800 is the matching byte rate.
// The byte rate does not follow the other arguments, so the 48 kHz case still carries 352800.
std::string fmtBody(std::uint16_t tag = 3, std::uint16_t channels = 2, std::uint32_t rate = 44100,
                    std::uint16_t bits = 32, std::uint32_t byteRate = 352800, std::size_t extra = 0) {
  std::string b;
  put(b, tag, 2);
  put(b, channels, 2);
  put(b, rate, 4);
  put(b, byteRate, 4);
  put(b, static_cast<std::uint32_t>(channels * bits / 8), 2);
  put(b, bits, 2);
  b.append(extra, '\0');
  return b;
}

// The sub-format tag lands at offset 24 of the body. A size of 40 pads behind it with zeros, while
// a size of 24 cuts it off, so nothing is left to mark the samples as float.
std::string extensible(std::size_t size, std::uint16_t subTag) {
  std::string b = fmtBody(0xFFFE);
  put(b, 22, 2);
  put(b, 32, 2);
  put(b, 3, 4);
  put(b, subTag, 2);
  b.resize(size, '\0');
  return b;
}

// Frame i holds (i, -i), so from frame 1 on a sample's value tells its frame and channel.
std::string frames(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    const float lr[2] = {static_cast<float>(i), -static_cast<float>(i)};
    s.append(reinterpret_cast<const char*>(lr), 8);
  }
  return s;
}

std::string riff(const std::string& chunks) {
  std::string s = "RIFF";
  put(s, static_cast<std::uint32_t>(4 + chunks.size()), 4);
  return s + "WAVE" + chunks;
}

TEST(EngineWavFilesTest, ReaderAcceptsOnlyTheCanonicalLayout) {
  TempFolder temp;
  struct Case {
    const char* what;
    std::string bytes;
    const char* message; // null: accepted
  };
  // In the truncated case substr(0, 20) leaves the 8 header bytes and 12 of the 32 declared data
  // bytes. Twelve data bytes in a complete chunk are one and a half frames.
  const Case cases[] = {
      {"plain", riff(chunk("fmt ", fmtBody()) + chunk("data", frames(3))), nullptr},
      {"fmt of 18 bytes", riff(chunk("fmt ", fmtBody(3, 2, 44100, 32, 352800, 2)) + chunk("data", frames(2))), nullptr},
      {"extensible float", riff(chunk("fmt ", extensible(40, 3)) + chunk("data", frames(2))), nullptr},
      {"wrong byte rate", riff(chunk("fmt ", fmtBody(3, 2, 44100, 32, 1)) + chunk("data", frames(2))), nullptr},
      {"fmt after data, odd LIST, trailing bytes",
       riff(chunk("LIST", "abc") + chunk("data", frames(2)) + chunk("fmt ", fmtBody())) + "1234567", nullptr},
      {"11 bytes", std::string("RIFF\0\0\0\0WAV", 11), "Expected RIFF WAVE input"},
      {"RIFX", "RIFX" + riff(chunk("fmt ", fmtBody())).substr(4), "Expected RIFF WAVE input"},
      {"fmt of 14", riff(chunk("fmt ", fmtBody().substr(0, 14)) + chunk("data", frames(2))), "Unsupported WAV fmt"},
      {"fmt of 5000", riff(chunk("fmt ", fmtBody(3, 2, 44100, 32, 352800, 4984)) + chunk("data", frames(2))),
       "Unsupported WAV fmt"},
      {"extensible of 24", riff(chunk("fmt ", extensible(24, 3)) + chunk("data", frames(2))),
       "Input must already be stereo float32 at 44100 Hz"},
      {"mono", riff(chunk("fmt ", fmtBody(3, 1)) + chunk("data", frames(2))),
       "Input must already be stereo float32 at 44100 Hz"},
      {"48 kHz", riff(chunk("fmt ", fmtBody(3, 2, 48000)) + chunk("data", frames(2))),
       "Input must already be stereo float32 at 44100 Hz"},
      {"16-bit PCM", riff(chunk("fmt ", fmtBody(1, 2, 44100, 16)) + chunk("data", frames(2))),
       "Input must already be stereo float32 at 44100 Hz"},
      {"64-bit float", riff(chunk("fmt ", fmtBody(3, 2, 44100, 64)) + chunk("data", frames(2))),
       "Input must already be stereo float32 at 44100 Hz"},
      {"truncated data", riff(chunk("fmt ", fmtBody()) + chunk("data", frames(4)).substr(0, 20)),
       "Truncated WAV chunk"},
      {"two data chunks", riff(chunk("fmt ", fmtBody()) + chunk("data", frames(2)) + chunk("data", frames(2))),
       "Multiple WAV data chunks unsupported"},
      {"12 data bytes", riff(chunk("fmt ", fmtBody()) + chunk("data", std::string(12, '\0'))),
       "Invalid canonical WAV structure"},
      {"no fmt", riff(chunk("data", frames(2))), "Invalid canonical WAV structure"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto file = temp.write("in.wav", c.bytes);
    if (c.message == nullptr)
      EXPECT_NO_THROW(readCanonicalWav(file));
    else
      EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { readCanonicalWav(file); }, c.message));
  }
  // A single frame is well formed but raises InvalidRequest, so it cannot sit in the table, which
  // expects exactly std::runtime_error.
  const auto one = temp.write("one.wav", riff(chunk("fmt ", fmtBody()) + chunk("data", frames(1))));
  EXPECT_TRUE(throwsExactly<InvalidRequest>(
      [&] { readCanonicalWav(one); }, "Canonical input requires >=2 frames: unbiased variance is undefined otherwise"));
  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { readCanonicalWav(temp / "none.wav"); }, "Cannot open input WAV"));
  std::filesystem::create_directory(temp / "folder.wav");
  EXPECT_TRUE(
      throwsExactly<std::runtime_error>([&] { readCanonicalWav(temp / "folder.wav"); }, "Cannot open input WAV"));
}

TEST(EngineWavFilesTest, RangesEndAtTheLastFrame) {
  TempFolder temp;
  // The samples start at byte 54: 12 for the RIFF header, 10 for the padded LIST, 24 for fmt and 8
  // for the data header. Overlooking the padding byte would misplace the chunks after it.
  auto reader = readCanonicalWav(
      temp.write("in.wav", riff(chunk("LIST", "x") + chunk("fmt ", fmtBody()) + chunk("data", frames(5)))));
  EXPECT_EQ(reader.frames, 5u);
  std::vector<float> out;
  readWavRange(reader, 3, 2, out);
  EXPECT_EQ(out, (std::vector<float>{3, -3, 4, -4}));
  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { readWavRange(reader, 3, 3, out); }, "WAV range exceeds frames"));
}

TEST(EngineWavFilesTest, StemFilesReadBackAndCountTheirFrames) {
  TempFolder temp;
  const auto path = temp / "drums.wav";
  {
    auto writer = createStemWav(path, 3);
    const auto samples = frames(3);
    writer.stream.write(samples.data(), static_cast<std::streamsize>(samples.size()));
    // The samples went straight to the stream, so the count is set by hand; finishStemWav compares
    // it with the 3 given to createStemWav.
    writer.writtenFrames = 3;
    finishStemWav(writer);
  }
  auto reader = readCanonicalWav(path);
  EXPECT_EQ(reader.frames, 3u);
  // A 16-byte fmt followed at once by data would put the samples at 44, so the writer has 12 more
  // bytes before them.
  EXPECT_EQ(reader.dataOffset, 56u);
  std::vector<float> out;
  readWavRange(reader, 0, 3, out);
  EXPECT_EQ(out[5], -2.0f);

  auto shortWriter = createStemWav(temp / "bass.wav", 2);
  shortWriter.writtenFrames = 1;
  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { finishStemWav(shortWriter); }, "Output has wrong frame count"));
  EXPECT_TRUE(shortWriter.stream.is_open());
  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { createStemWav(temp / "no/such/dir/x.wav", 2); },
                                                "Cannot create output WAV"));
}

} // namespace
} // namespace sorvane::demucs::engine
