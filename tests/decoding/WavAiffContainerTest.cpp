/*
 * Builds WAVE and AIFF images chunk by chunk and checks how they are walked, reduced and decoded.
 * readContainerLayout either returns the layout of an image or throws with a fixed message. That
 * layout, together with the same bytes, a file or a stream, then opens a reduced stream that holds
 * just the header, the format chunk and the audio chunk. A layout belongs to the image it was read
 * from, because its offsets are used to fetch the bytes. The later tests compare the decoded
 * samples with known values, with the output of sox and with JUCE reading the full file.
 */
#include "decoding/WavAiffContainer.h"

#include "decoding/FormatDispatch.h"

#include "tests/support/FuzzSeeds.h"
#include "tests/support/Mp3Fixture.h"
#include "tests/support/Signals.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavAiffBuilder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/mman.h>
#include <unistd.h>

namespace sorvane::prototype::pcm_container {
namespace {

using test::ChunkFileBuilder;
using Bytes = std::vector<std::uint8_t>;
using Kind = ChunkFileBuilder::Kind;

// The text for a broken structure or an unsupported sample format. Rates, channel counts, the
// number of chunks and the memory budget have messages of their own, so the table can tell which
// check refused an image.
const std::string damaged = "The sample is damaged or uses an unsupported audio format";

// The values run from -50 to 49 (-50, -13, 24, -39 and so on), which fits even 8-bit samples. The
// count is in samples, not frames, so callers multiply by the channels.
Bytes samplesOf(std::size_t count, unsigned bits, bool aiff) {
  std::vector<std::int32_t> values(count);
  for (std::size_t i = 0; i < count; ++i)
    values[i] = static_cast<std::int32_t>((i * 37) % 100) - 50;
  return test::pcmBytes(values, bits, aiff);
}

// By default 10 stereo frames of 16 bits: 40 data bytes in a file of 12 + 24 + 48 = 84. It returns
// the builder, so a test can add chunks or change the declared size before it takes the bytes.
ChunkFileBuilder wave16(std::uint16_t channels = 2, std::size_t frames = 10) {
  ChunkFileBuilder builder(Kind::wave);
  builder.chunk("fmt ", test::waveFormatBody(1, channels, 44100, 16));
  builder.chunk("data", samplesOf(frames * channels, 16, false));
  return builder;
}

// The rate is a long double because COMM stores it as an 80-bit float, which lets a row ask for
// 44100.5 Hz.
ChunkFileBuilder aiffWith(long double rate, std::uint16_t channels = 1, std::uint16_t bits = 16,
                          std::uint32_t frames = 6) {
  ChunkFileBuilder builder(Kind::aiff);
  builder.chunk("COMM", test::aiffCommBody(channels, frames, bits, rate));
  builder.chunk("SSND", test::aiffSsndBody(samplesOf(frames * channels, bits, true)));
  return builder;
}

// The 48 data bytes are whole frames for each format that is accepted here: 8 frames of 24-bit
// stereo, or 6 of 32-bit stereo. A refusal then comes from the format body, not from a broken last
// frame. The 40-bit row passes 50 bytes for the same reason, 10 frames of 5 bytes.
Bytes wavWithFormat(const Bytes& format, std::size_t dataBytes = 48) {
  return ChunkFileBuilder(Kind::wave).chunk("fmt ", format).chunk("data", Bytes(dataBytes, 1)).bytes();
}

// The total includes fmt and data, so 4096 means 4094 empty JUNK chunks between them. Writing the
// loop test as i + 2 < total avoids an unsigned wrap for totals below 2.
Bytes manyChunks(std::size_t total) {
  ChunkFileBuilder builder(Kind::wave);
  builder.chunk("fmt ", test::waveFormatBody(1, 1, 8000, 16));
  for (std::size_t i = 0; i + 2 < total; ++i)
    builder.chunk("JUNK", {});
  builder.chunk("data", Bytes(4, 0));
  return builder.bytes();
}

struct Outcome {
  enum Kind { ok, runtime, length } kind;
  std::string message;
};

// std::length_error derives from std::logic_error, so the two handlers do not overlap and their
// order is free. Any other exception type passes through and fails the test.
Outcome outcomeOf(const Bytes& image, bool skipBudget = false) {
  try {
    readContainerLayout(image, skipBudget);
    return {Outcome::ok, ""};
  } catch (const std::length_error& error) {
    return {Outcome::length, error.what()};
  } catch (const std::runtime_error& error) {
    return {Outcome::runtime, error.what()};
  }
}

struct Case {
  const char* name;
  // Called when the loop reaches the row, so one image at a time is in memory.
  std::function<Bytes()> build;
  Outcome::Kind kind;
  std::string message;
};

// Each row pins one rule of the walk, and where two rules could apply, the message shows which
// comes first: three channels at 12 bits report the channels, not the depth. An AIFF rate of
// 192001 Hz gets the range message, while 2^18 Hz counts as damage.
TEST(WavAiffContainer, LayoutTable) {
  const std::vector<Case> cases = {
      {"plain WAVE", [] { return wave16().bytes(); }, Outcome::ok, ""},
      {"plain AIFF", [] { return aiffWith(44100).bytes(); }, Outcome::ok, ""},
      {"shorter than 12 bytes", [] { return Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V'}; }, Outcome::runtime,
       damaged},
      {"RIFX",
       [] {
         auto b = wave16().bytes();
         // The form letters alone change and the sizes remain little-endian, so the refusal comes
         // from the name.
         b[3] = 'X';
         return b;
       },
       Outcome::runtime, damaged},
      {"RF64",
       [] {
         // RF64 is the variant of RIFF for sizes beyond 32 bits; it is refused by its name as
         // well.
         auto b = wave16().bytes();
         b[0] = 'R';
         b[1] = 'F';
         b[2] = '6';
         b[3] = '4';
         return b;
       },
       Outcome::runtime, damaged},
      {"lower-case wave", [] { return wave16().formType("wave").bytes(); }, Outcome::runtime, damaged},
      {"AIFC is not plain AIFF", [] { return aiffWith(44100).formType("AIFC").bytes(); }, Outcome::runtime, damaged},
      {"RIFF size too large",
       [] {
         auto b = wave16();
         auto n = b.bytes().size();
         // The right size is n - 8, so n - 7 points one byte past the file. The data chunk has an
         // even length, so no missing pad byte can account for the difference.
         return b.declaredSize(n - 7).bytes();
       },
       Outcome::runtime, damaged},
      {"WAVE odd last chunk, pad left out of the size",
       [] {
         ChunkFileBuilder b(Kind::wave);
         b.chunk("fmt ", test::waveFormatBody(1, 1, 8000, 8)).chunk("data", Bytes(3, 128));
         const auto n = b.bytes().size();
         // The file has 48 bytes: 12, then 24 for fmt, then 8 + 3 + 1 for data. The size says 39
         // instead of 40, which leaves out just the pad byte, and that is accepted for WAVE.
         return b.declaredSize(static_cast<std::uint32_t>(n - 9)).bytes();
       },
       Outcome::ok, ""},
      // An odd final chunk that ends the file without its pad byte: with the
      // RIFF size of the file as it stands, or counting the missing byte.
      {"WAVE odd final chunk without its pad byte",
       [] {
         return ChunkFileBuilder(Kind::wave)
             .chunk("fmt ", test::waveFormatBody(1, 1, 8000, 8))
             .chunk("data", Bytes(3, 128), false)
             .bytes();
       },
       Outcome::ok, ""},
      {"WAVE odd final chunk without its pad byte, counted in the size",
       [] {
         ChunkFileBuilder b(Kind::wave);
         b.chunk("fmt ", test::waveFormatBody(1, 1, 8000, 8)).chunk("data", Bytes(3, 128), false);
         const auto n = b.bytes().size();
         // The file ends at 47 bytes without the pad, and the size says 40 where 39 bytes follow
         // it. The excess is exactly the pad byte that was left out, so it is accepted.
         return b.declaredSize(static_cast<std::uint32_t>(n - 7)).bytes();
       },
       Outcome::ok, ""},
      {"WAVE odd final chunk with its pad byte and a size one too large",
       [] {
         ChunkFileBuilder b(Kind::wave);
         b.chunk("fmt ", test::waveFormatBody(1, 1, 8000, 8)).chunk("data", Bytes(3, 128));
         const auto n = b.bytes().size();
         // Here the pad byte is present, so the file has 48 bytes and a size of 41 has no such
         // excuse. Together with the row above this keeps the tolerance to the single missing
         // byte.
         return b.declaredSize(static_cast<std::uint32_t>(n - 7)).bytes();
       },
       Outcome::runtime, damaged},
      {"WAVE odd chunk without its pad byte before another chunk",
       [] {
         // The data body ends at byte 47, so JUNK starts at an odd offset. The walk has to
         // recognise the chunk there; stepping to byte 48 as usual would start reading at "UNK".
         return ChunkFileBuilder(Kind::wave)
             .chunk("fmt ", test::waveFormatBody(1, 1, 8000, 8))
             .chunk("data", Bytes(3, 128), false)
             .chunk("JUNK", Bytes(4, 0))
             .bytes();
       },
       Outcome::ok, ""},
      {"WAVE odd chunk without its pad byte before bytes that start no chunk",
       [] {
         // The same odd end at byte 47, followed by eight zeros. They could hold a header by their
         // length, but a zero ID starts no chunk, so the walk must not accept them as one.
         return ChunkFileBuilder(Kind::wave)
             .chunk("fmt ", test::waveFormatBody(1, 1, 8000, 8))
             .chunk("data", Bytes(3, 128), false)
             .trailing({0, 0, 0, 0, 0, 0, 0, 0})
             .bytes();
       },
       Outcome::runtime, damaged},
      {"AIFF odd chunk without its pad byte before another chunk",
       [] {
         // The tolerance for a missing pad byte is for WAVE; in AIFF the same layout is refused.
         return ChunkFileBuilder(Kind::aiff)
             .chunk("COMM", test::aiffCommBody(1, 3, 8, 8000))
             .chunk("SSND", test::aiffSsndBody(samplesOf(3, 8, true)), false)
             .chunk("ANNO", Bytes(4, 'a'))
             .bytes();
       },
       Outcome::runtime, damaged},
      {"WAVE chunks after the data past a RIFF size one byte short",
       [] {
         ChunkFileBuilder b = wave16();
         b.chunk("JUNK", Bytes(4, 0));
         const auto n = b.bytes().size();
         // The declared end falls one byte before the end of JUNK. The audio chunk lies wholly
         // inside the declared size, so a shortfall in a later chunk does no harm.
         return b.declaredSize(static_cast<std::uint32_t>(n - 9)).bytes();
       },
       Outcome::ok, ""},
      {"WAVE odd final body one byte past the end",
       [] {
         auto b = ChunkFileBuilder(Kind::wave)
                      .chunk("fmt ", test::waveFormatBody(1, 1, 8000, 8))
                      .chunk("data", Bytes(3, 128), false)
                      .bytes();
         // The data chunk still declares 3 bytes and 2 are left. This is audio that is missing,
         // not a pad byte, so it is refused.
         b.pop_back();
         // The RIFF size is patched to fit the shortened file, so the overrun of the chunk is the
         // one thing wrong. Two bytes are enough for a file this small.
         const auto size = static_cast<std::uint32_t>(b.size() - 8);
         b[4] = size & 0xFF;
         b[5] = size >> 8;
         return b;
       },
       Outcome::runtime, damaged},
      {"AIFF odd final chunk without its pad byte",
       [] {
         return ChunkFileBuilder(Kind::aiff)
             .chunk("COMM", test::aiffCommBody(1, 3, 8, 8000))
             .chunk("SSND", test::aiffSsndBody(samplesOf(3, 8, true)), false)
             .bytes();
       },
       Outcome::runtime, damaged},
      {"WAVE even last chunk and one byte beyond the size",
       [] {
         // The data body has 40 bytes, an even length, so the extra zero cannot be its pad byte.
         // Unlike the whole JUNK chunk beyond a short size, a single loose byte is refused.
         ChunkFileBuilder b = wave16();
         b.trailing({0});
         const auto n = b.bytes().size();
         return b.declaredSize(static_cast<std::uint32_t>(n - 9)).bytes();
       },
       Outcome::runtime, damaged},
      {"AIFF one byte longer than its size",
       [] {
         // Three 8-bit frames make an SSND body of 8 + 3 = 11 bytes, which needs a pad. Leaving
         // that pad out of the size is accepted for WAVE but not for AIFF.
         ChunkFileBuilder b = aiffWith(44100, 1, 8, 3);
         const auto n = b.bytes().size();
         return b.declaredSize(static_cast<std::uint32_t>(n - 9)).bytes();
       },
       Outcome::runtime, damaged},
      {"chunk body overruns the image",
       [] {
         auto b = ChunkFileBuilder(Kind::wave).chunk("fmt ", test::waveFormatBody(1, 1, 8000, 16)).bytes();
         test::putLe32(b, 0); // part of a chunk header
         // Four zero bytes were added and two are cut again, so two bytes follow fmt, too few for
         // the 8 bytes of a chunk header. There is no data chunk either.
         b.resize(b.size() - 2);
         const auto size = static_cast<std::uint32_t>(b.size() - 8);
         b[4] = size & 0xFF;
         b[5] = size >> 8;
         return b;
       },
       Outcome::runtime, damaged},
      {"leftover bytes shorter than a chunk header",
       [] {
         auto b = wave16();
         b.trailing({1, 2, 3, 4});
         return b.bytes();
       },
       Outcome::runtime, damaged},
      {"two data chunks", [] { return wave16().chunk("data", Bytes(4, 0)).bytes(); }, Outcome::runtime, damaged},
      {"two fmt chunks", [] { return wave16().chunk("fmt ", test::waveFormatBody(1, 2, 44100, 16)).bytes(); },
       Outcome::runtime, damaged},
      {"no fmt chunk", [] { return ChunkFileBuilder(Kind::wave).chunk("data", Bytes(4, 0)).bytes(); }, Outcome::runtime,
       damaged},
      {"no SSND chunk",
       [] { return ChunkFileBuilder(Kind::aiff).chunk("COMM", test::aiffCommBody(1, 2, 16, 8000)).bytes(); },
       Outcome::runtime, damaged},
      {"data before fmt",
       [] {
         // The order of the chunks is free, so the data length can be checked against the frame
         // size only once both chunks are known.
         return ChunkFileBuilder(Kind::wave)
             .chunk("data", Bytes(8, 0))
             .chunk("fmt ", test::waveFormatBody(1, 2, 8000, 16))
             .bytes();
       },
       Outcome::ok, ""},
      {"4096 chunks", [] { return manyChunks(4096); }, Outcome::ok, ""},
      {"4097 chunks", [] { return manyChunks(4097); }, Outcome::length,
       "The sample contains too many container chunks"},
      {"extensible 24-bit with 20 valid bits",
       [] { return wavWithFormat(test::waveExtensibleBody(2, 48000, 24, 20, 1)); }, Outcome::runtime, damaged},
      {"extensible 24-bit integer", [] { return wavWithFormat(test::waveExtensibleBody(2, 48000, 24, 24, 1)); },
       Outcome::ok, ""},
      {"extensible float", [] { return wavWithFormat(test::waveExtensibleBody(1, 48000, 32, 32, 3)); }, Outcome::ok,
       ""},
      {"extensible unknown sub-format", [] { return wavWithFormat(test::waveExtensibleBody(1, 48000, 16, 16, 2)); },
       Outcome::runtime, damaged},
      {"extensible wrong GUID tail",
       [] {
         auto f = test::waveExtensibleBody(1, 48000, 16, 16, 1);
         // The sub-format is a 16-byte GUID at the end of the 40-byte body. Its first bytes carry
         // the format tag, and the rest has to match too, so a single changed bit in the last byte
         // is refused.
         f[39] ^= 1;
         return wavWithFormat(f);
       },
       Outcome::runtime, damaged},
      {"extensible tag in a 16-byte body", [] { return wavWithFormat(test::waveFormatBody(0xFFFE, 1, 8000, 16)); },
       Outcome::runtime, damaged},
      {"12-bit WAVE", [] { return wavWithFormat(test::waveFormatBody(1, 1, 8000, 12)); }, Outcome::runtime, damaged},
      {"20-bit AIFF", [] { return aiffWith(8000, 1, 20, 4).bytes(); }, Outcome::runtime, damaged},
      {"40-bit WAVE", [] { return wavWithFormat(test::waveFormatBody(1, 1, 8000, 40), 50); }, Outcome::runtime,
       damaged},
      {"32-bit integer WAVE", [] { return wavWithFormat(test::waveFormatBody(1, 2, 8000, 32)); }, Outcome::ok, ""},
      {"32-bit float WAVE", [] { return wavWithFormat(test::waveFormatBody(3, 2, 8000, 32)); }, Outcome::ok, ""},
      {"64-bit float WAVE", [] { return wavWithFormat(test::waveFormatBody(3, 1, 8000, 64)); }, Outcome::runtime,
       damaged},
      {"16-bit float WAVE", [] { return wavWithFormat(test::waveFormatBody(3, 1, 8000, 16)); }, Outcome::runtime,
       damaged},
      {"unknown format tag", [] { return wavWithFormat(test::waveFormatBody(2, 1, 8000, 16)); }, Outcome::runtime,
       damaged},
      {"18-byte body, zero extension", [] { return wavWithFormat(test::waveFormatBody(1, 1, 8000, 16, 0)); },
       Outcome::ok, ""},
      {"18-byte body, non-zero extension", [] { return wavWithFormat(test::waveFormatBody(1, 1, 8000, 16, 2)); },
       Outcome::runtime, damaged},
      {"40-byte body, tag 1, zero extension",
       [] {
         auto f = test::waveFormatBody(1, 1, 8000, 16);
         // Tag 1 in a 40-byte body is accepted as plain PCM as long as everything after the first
         // 16 bytes is zero.
         f.resize(40, 0);
         return wavWithFormat(f);
       },
       Outcome::ok, ""},
      {"40-byte body, tag 1, non-zero tail",
       [] {
         auto f = test::waveFormatBody(1, 1, 8000, 16);
         f.resize(40, 0);
         // One non-zero byte in that tail is enough to refuse the body.
         f[30] = 1;
         return wavWithFormat(f);
       },
       Outcome::runtime, damaged},
      {"40-byte body, tag 3",
       [] {
         auto f = test::waveFormatBody(3, 1, 8000, 32);
         // The zero tail is allowed for integer samples only; a float tag in a 40-byte body is
         // refused although the same tag passes with 16 bytes.
         f.resize(40, 0);
         return wavWithFormat(f);
       },
       Outcome::runtime, damaged},
      {"20-byte fmt body",
       [] {
         auto f = test::waveFormatBody(1, 1, 8000, 16);
         // A body may have 16, 18 or 40 bytes in the accepted rows; 20 is refused even though the
         // added bytes are zero.
         f.resize(20, 0);
         return wavWithFormat(f);
       },
       Outcome::runtime, damaged},
      {"wrong block align",
       [] {
         auto f = test::waveFormatBody(1, 2, 8000, 16);
         // Byte 12 is the block align. Two channels of 2 bytes need 4, so 2 contradicts the other
         // fields.
         f[12] = 2;
         return wavWithFormat(f);
       },
       Outcome::runtime, damaged},
      {"wrong byte rate",
       [] {
         auto f = test::waveFormatBody(1, 2, 8000, 16);
         // Byte 8 is the low byte of the byte rate, which goes from 8000 * 4 = 32000 to 32001.
         f[8] ^= 1;
         return wavWithFormat(f);
       },
       Outcome::runtime, damaged},
      {"AIFF 44100.5 Hz", [] { return aiffWith(44100.5L).bytes(); }, Outcome::runtime,
       "Fractional sample rates are not supported"},
      {"AIFF 192000 Hz", [] { return aiffWith(192000).bytes(); }, Outcome::ok, ""},
      {"AIFF 7999 Hz", [] { return aiffWith(7999).bytes(); }, Outcome::runtime,
       "Sample rate must be an integer from 8 to 192 kHz"},
      {"AIFF 192001 Hz", [] { return aiffWith(192001).bytes(); }, Outcome::runtime,
       "Sample rate must be an integer from 8 to 192 kHz"},
      {"AIFF rate 2^18", [] { return aiffWith(262144).bytes(); }, Outcome::runtime, damaged},
      {"AIFF rate without integer bit",
       [] {
         auto comm = test::aiffCommBody(1, 6, 16, 44100);
         // The rate starts at byte 8 of COMM with two bytes of sign and exponent. The top bit of
         // byte 10 is the explicit integer bit of the 80-bit float, and without it the number is
         // not normalised.
         comm[10] &= 0x7F;
         return ChunkFileBuilder(Kind::aiff)
             .chunk("COMM", comm)
             .chunk("SSND", test::aiffSsndBody(samplesOf(6, 16, true)))
             .bytes();
       },
       Outcome::runtime, damaged},
      {"WAVE 192001 Hz", [] { return wavWithFormat(test::waveFormatBody(1, 1, 192001, 16)); }, Outcome::runtime,
       "Sample rate must be an integer from 8 to 192 kHz"},
      {"three channels before the bit depth", [] { return wavWithFormat(test::waveFormatBody(1, 3, 8000, 12)); },
       Outcome::runtime, "Choose a mono or stereo sample"},
      {"three-channel AIFF", [] { return aiffWith(8000, 3, 20, 2).bytes(); }, Outcome::runtime,
       "Choose a mono or stereo sample"},
      {"data not whole frames", [] { return wavWithFormat(test::waveFormatBody(1, 2, 8000, 16), 6); }, Outcome::runtime,
       damaged},
      {"empty data", [] { return wavWithFormat(test::waveFormatBody(1, 2, 8000, 16), 0); }, Outcome::runtime, damaged},
      {"AIFF frame count differs from SSND",
       [] {
         // COMM announces 7 frames and SSND holds 6. The two have to agree; the smaller count is
         // not taken.
         return ChunkFileBuilder(Kind::aiff)
             .chunk("COMM", test::aiffCommBody(1, 7, 16, 8000))
             .chunk("SSND", test::aiffSsndBody(samplesOf(6, 16, true)))
             .bytes();
       },
       Outcome::runtime, damaged},
      {"SSND with an offset",
       [] {
         // An offset of 5 puts five bytes between the SSND header and the samples. They are not
         // counted as audio, so the six frames of COMM still match.
         return ChunkFileBuilder(Kind::aiff)
             .chunk("COMM", test::aiffCommBody(1, 6, 16, 8000))
             .chunk("SSND", test::aiffSsndBody(samplesOf(6, 16, true), 5))
             .bytes();
       },
       Outcome::ok, ""},
      {"SSND block size not 0",
       [] {
         // The last argument is the block size of SSND. Block-aligned audio is refused even though
         // the samples are in place.
         return ChunkFileBuilder(Kind::aiff)
             .chunk("COMM", test::aiffCommBody(1, 6, 16, 8000))
             .chunk("SSND", test::aiffSsndBody(samplesOf(6, 16, true), 0, 4))
             .bytes();
       },
       Outcome::runtime, damaged},
      {"SSND offset beyond its body",
       [] {
         auto ssnd = test::aiffSsndBody(samplesOf(6, 16, true));
         // Byte 3 is the low byte of the big-endian offset. The samples take 12 bytes, so 13
         // points past them; a length found by plain subtraction would wrap below zero.
         ssnd[3] = 13;
         return ChunkFileBuilder(Kind::aiff)
             .chunk("COMM", test::aiffCommBody(1, 6, 16, 8000))
             .chunk("SSND", ssnd)
             .bytes();
       },
       Outcome::runtime, damaged},
      {"SSND shorter than its header",
       [] {
         // SSND begins with 8 bytes of offset and block size, so a body of 7 is too short even to
         // read them.
         return ChunkFileBuilder(Kind::aiff)
             .chunk("COMM", test::aiffCommBody(1, 6, 16, 8000))
             .chunk("SSND", Bytes(7, 0))
             .bytes();
       },
       Outcome::runtime, damaged},
  };
  // Counts the seeds written, not the rows, so the two images with thousands of chunks leave no
  // gap. A row inserted in the middle gives the later seeds new numbers.
  int seed = 0;
  for (const auto& entry : cases) {
    const auto bytes = entry.build();
    // The images with 4096 and 4097 chunks are over 32 KB each and are kept out of the seed
    // corpus.
    if (bytes.size() < 4096)
      test::writeFuzzSeed("fuzz_containers", "container-" + std::to_string(seed++), bytes);
    const auto outcome = outcomeOf(bytes);
    EXPECT_EQ(outcome.kind, entry.kind) << entry.name << ": " << outcome.message;
    EXPECT_EQ(outcome.message, entry.message) << entry.name;
  }
}

TEST(WavAiffContainer, LayoutFieldsOfWaveAndAiff) {
  // The odd LIST chunk after the data must not change any field of the layout.
  const auto wave = wave16(2, 10).chunk("LIST", Bytes(5, 'x')).bytes();
  const auto layout = readContainerLayout(wave, false);
  EXPECT_TRUE(layout.isWave);
  EXPECT_EQ(layout.sampleRate, 44100u);
  EXPECT_EQ(layout.channels, 2u);
  EXPECT_EQ(layout.bitsPerSample, 16u);
  EXPECT_EQ(layout.frames, 10u);
  EXPECT_FALSE(layout.isFloat);
  // Chunk offsets point at the 8-byte chunk header, not at the body, and sizes include that
  // header: fmt is 8 + 16 = 24 bytes, so data starts at 12 + 24 = 36 and takes 8 + 40 = 48.
  EXPECT_EQ(layout.formatChunk.offset, 12u);
  EXPECT_EQ(layout.formatChunk.size, 24u);
  EXPECT_EQ(layout.dataChunk.offset, 36u);
  EXPECT_EQ(layout.dataChunk.size, 48u);

  // SSND comes before COMM here, so the audio chunk is met before the sample format is known.
  const auto aiff = ChunkFileBuilder(Kind::aiff)
                        .chunk("NAME", Bytes(3, 'n'))
                        .chunk("SSND", test::aiffSsndBody(samplesOf(9, 24, true), 2))
                        .chunk("COMM", test::aiffCommBody(1, 9, 24, 96000))
                        .bytes();
  const auto aiffLayout = readContainerLayout(aiff, false);
  EXPECT_FALSE(aiffLayout.isWave);
  EXPECT_EQ(aiffLayout.sampleRate, 96000u);
  EXPECT_EQ(aiffLayout.bitsPerSample, 24u);
  EXPECT_EQ(aiffLayout.frames, 9u);
  // The sum follows the file: 12 for the form header, 12 for NAME with its pad, then 46 for SSND
  // with its pad, which gives 70.
  EXPECT_EQ(aiffLayout.formatChunk.offset, 12u + 8 + 4 + 8 + 8 + 2 + 27 + 1);
  EXPECT_EQ(aiffLayout.dataChunk.offset, 24u);
  // Chunk header, offset and block size, two skipped bytes and 27 bytes of audio make 45. The pad
  // byte is not part of the chunk size, although the COMM offset above has to count it.
  EXPECT_EQ(aiffLayout.dataChunk.size, 8u + 8 + 2 + 27);

  EXPECT_TRUE(readContainerLayout(wavWithFormat(test::waveFormatBody(3, 2, 8000, 32)), false).isFloat);
}

// A sparse file mapped read-only: a huge declared data chunk costs no memory,
// and the walk must never touch the audio bytes.
class SparseImage {
public:
  // Stretches the empty file to its full length first and then writes the head at the start, so
  // the rest is a hole that reads as zeros. The checks are EXPECT, which report a failed call but
  // do not stop the constructor.
  SparseImage(const std::filesystem::path& path, const Bytes& head, std::uint64_t length) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::ftruncate(fd_, static_cast<off_t>(length)), 0);
    EXPECT_EQ(::pwrite(fd_, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    data_ = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd_, 0);
    EXPECT_NE(data_, MAP_FAILED);
    length_ = length;
  }
  // The mapping has to be released with the length it was made with. The file itself is left for
  // the owner of its folder to delete.
  ~SparseImage() {
    ::munmap(data_, length_);
    ::close(fd_);
  }
  // A view of the mapping, valid as long as this object lives.
  std::span<const std::uint8_t> image() const { return {static_cast<const std::uint8_t*>(data_), length_}; }

private:
  int fd_ = -1;
  void* data_ = nullptr;
  std::uint64_t length_ = 0;
};

// The budget counts decoded audio, not the file: about 1 GiB of 8-bit samples grows fourfold when
// each becomes a 32-bit float.
TEST(WavAiffContainer, DecodedBudgetOfFourGibibytes) {
  test::TempFolder folder;
  // A stereo frame decodes to 2 * 4 = 8 bytes, so 2^29 frames are exactly 4 GiB and the one extra
  // frame goes over by 8 bytes.
  const std::uint64_t frames = (std::uint64_t{1} << 29) + 1;
  const std::uint64_t dataBytes = frames * 2; // 8-bit stereo
  Bytes head;
  head.insert(head.end(), {'R', 'I', 'F', 'F'});
  // The form type takes 4 bytes, the fmt chunk 24 and the data header 8. With 2^30 + 2 bytes of
  // audio the sum is 1073741862, which still fits the 32-bit size field.
  test::putLe32(head, static_cast<std::uint32_t>(4 + 24 + 8 + dataBytes));
  head.insert(head.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  test::putLe32(head, 16);
  const auto format = test::waveFormatBody(1, 2, 44100, 8);
  head.insert(head.end(), format.begin(), format.end());
  head.insert(head.end(), {'d', 'a', 't', 'a'});
  test::putLe32(head, static_cast<std::uint32_t>(dataBytes));
  // Declared after the folder, so it is destroyed first and the mapping is gone before the folder
  // is cleaned up.
  SparseImage sparse(folder / "huge.wav", head, head.size() + dataBytes);

  try {
    readContainerLayout(sparse.image(), false);
    FAIL() << "accepted beyond the budget";
  } catch (const std::length_error& error) {
    EXPECT_STREQ(error.what(), "The sample exceeds the 4 GiB decoded audio memory budget");
  }
  // The second argument lifts the budget check, and the same image then gives its full frame
  // count.
  EXPECT_EQ(readContainerLayout(sparse.image(), true).frames, frames);
}

// Takes the whole stream in one read, so it is meant for images whose length fits an int. It also
// checks that a read at the end returns 0, and leaves the stream at its end.
Bytes readAll(juce::InputStream& stream) {
  Bytes out(static_cast<std::size_t>(stream.getTotalLength()));
  EXPECT_EQ(stream.read(out.data(), static_cast<int>(out.size())), static_cast<int>(out.size()));
  EXPECT_TRUE(stream.isExhausted());
  EXPECT_EQ(stream.read(out.data(), 1), 0);
  return out;
}

TEST(WavAiffContainer, StreamHoldsOnlyHeaderFormatAndDataWithPads) {
  // 8-bit mono, 5 frames: an odd data body.
  const auto plain = ChunkFileBuilder(Kind::wave)
                         .chunk("fmt ", test::waveFormatBody(1, 1, 8000, 8))
                         .chunk("data", Bytes{1, 2, 3, 4, 5})
                         .bytes();
  // The same fmt and data as the plain file with five other chunks around them. LIST has an odd
  // length, so its pad byte also has to be left out with it.
  const auto decorated = ChunkFileBuilder(Kind::wave)
                             .chunk("JUNK", Bytes(28, 0))
                             .chunk("fmt ", test::waveFormatBody(1, 1, 8000, 8))
                             .chunk("LIST", Bytes(11, 'l'))
                             .chunk("cue ", Bytes(28, 'c'))
                             .chunk("acid", Bytes(24, 'a'))
                             .chunk("data", Bytes{1, 2, 3, 4, 5})
                             .chunk("smpl", Bytes(36, 's'))
                             .bytes();
  const auto plainStream = openContainerStream(plain, readContainerLayout(plain, false));
  const auto decoratedStream = openContainerStream(decorated, readContainerLayout(decorated, false));
  const auto expected = readAll(*plainStream);
  EXPECT_EQ(readAll(*decoratedStream), expected);
  // A file that has just these two chunks comes back unchanged, which makes the plain image the
  // reference for the decorated one as well.
  EXPECT_EQ(expected, plain);
  // The five data bytes are odd in number, so the stream ends with a zero pad byte.
  EXPECT_EQ(expected.back(), 0);
  EXPECT_EQ(expected.size() % 2, 0u);
  // Puts the little-endian size together again: the reduced stream has 12 + 24 + 8 + 5 + 1 = 50
  // bytes, so the header has to say 42. The size of the original file would send a reader past the
  // end.
  const std::uint32_t size = expected[4] | (expected[5] << 8) | (expected[6] << 16) | (expected[7] << 24);
  EXPECT_EQ(size, expected.size() - 8);

  // AIFF sizes are big-endian.
  const auto aiff = aiffWith(8000, 1, 8, 3).chunk("ANNO", Bytes(4, 'a')).bytes();
  const auto aiffStream = openContainerStream(aiff, readContainerLayout(aiff, false));
  const auto reduced = readAll(*aiffStream);
  const std::uint32_t aiffSize = (reduced[4] << 24) | (reduced[5] << 16) | (reduced[6] << 8) | reduced[7];
  EXPECT_EQ(aiffSize, reduced.size() - 8);
  // Form header, COMM chunk, SSND chunk header, offset and block size, three samples and the pad
  // byte: 58 bytes, with ANNO gone.
  EXPECT_EQ(reduced.size(), 12u + 26 + 8 + 8 + 3 + 1);
}

TEST(WavAiffContainer, StreamPositions) {
  const auto wave = wave16().bytes();
  const auto stream = openContainerStream(wave, readContainerLayout(wave, false));
  const auto total = stream->getTotalLength();
  // This image has no other chunks, so stream positions equal file positions, which the comparison
  // further down relies on.
  EXPECT_EQ(total, static_cast<juce::int64>(wave.size()));
  EXPECT_TRUE(stream->setPosition(total));
  EXPECT_TRUE(stream->isExhausted());
  // The end itself is a valid position, one past it is not. A refused move leaves the position
  // where it was, which the check after the next one shows.
  EXPECT_FALSE(stream->setPosition(total + 1));
  EXPECT_FALSE(stream->setPosition(-1));
  EXPECT_EQ(stream->getPosition(), total);
  // Bytes 10 to 29 cross from the 12-byte form header into the fmt chunk, so one read has to join
  // two parts of the stream.
  ASSERT_TRUE(stream->setPosition(10));
  std::uint8_t piece[20];
  EXPECT_EQ(stream->read(piece, 20), 20);
  EXPECT_TRUE(std::equal(piece, piece + 20, wave.begin() + 10));
  EXPECT_EQ(stream->read(piece, 0), 0);
  // A negative count reads nothing, the same as zero, instead of turning into a huge unsigned
  // length.
  EXPECT_EQ(stream->read(piece, -3), 0);
}

TEST(WavAiffContainer, FileBackedStreamReadsTheSameBytes) {
  test::TempFolder folder;
  // Seven mono frames make 14 bytes of data. The odd LIST chunk makes the file longer than its
  // reduced stream, so a copy of the whole file would not pass.
  const auto wave = wave16(1, 7).chunk("LIST", Bytes(9, 'z')).bytes();
  const auto path = folder.write("a.wav", wave);
  const auto layout = readContainerLayout(wave, false);
  const auto memory = openContainerStream(wave, layout);
  const auto file = openContainerStream(wave, layout, juce::File(path.string()));
  EXPECT_EQ(readAll(*file), readAll(*memory));

  EXPECT_THROW(openContainerStream(wave, layout, juce::File((folder / "missing.wav").string())), std::runtime_error);

  // A file cut short under the stream fails its read.
  const auto shortPath = folder.write("short.wav", Bytes(wave.begin(), wave.begin() + 40));
  // Forty bytes end in the middle of the data chunk header, which covers bytes 36 to 43. Opening
  // succeeds all the same; it is the read that has to throw.
  const auto cut = openContainerStream(wave, layout, juce::File(shortPath.string()));
  Bytes sink(static_cast<std::size_t>(cut->getTotalLength()));
  try {
    cut->read(sink.data(), static_cast<int>(sink.size()));
    FAIL() << "short file read succeeded";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(error.what(), damaged);
  }
}

// Over any stream of the file: the same bytes.
TEST(WavAiffContainer, StreamBackedStreamReadsTheSameBytes) {
  const auto wave = wave16(1, 7).chunk("LIST", Bytes(9, 'z')).bytes();
  const auto layout = readContainerLayout(wave, false);
  const auto memory = openContainerStream(wave, layout);
  // The memory stream does not copy, so the image has to outlive it. The stream passes into the
  // ownership of the container stream. The length is checked at construction here, so a 40-byte
  // source throws before any read.
  AudioContainerStream streamed(std::make_unique<juce::MemoryInputStream>(wave.data(), wave.size(), false), layout);
  EXPECT_EQ(readAll(streamed), readAll(*memory));
  // A source too short for the layout is refused at once.
  EXPECT_THROW(AudioContainerStream(std::make_unique<juce::MemoryInputStream>(wave.data(), 40, false), layout),
               std::runtime_error);
}

// A file cut short after it was opened: a reader would take the missing
// bytes for silence, so the read fails, file-backed or stream-backed.
TEST(WavAiffContainer, AFileCutShortUnderTheStreamFailsItsRead) {
  const auto wave = wave16(1, 7).chunk("LIST", Bytes(9, 'z')).bytes();
  const auto layout = readContainerLayout(wave, false);
  // Two ways to open the same file: by its path through openContainerStream, and through a file
  // stream handed over by the caller. The loop holds both to the same behaviour.
  const std::function<std::unique_ptr<juce::InputStream>(const juce::File&)> opens[] = {
      [&](const juce::File& file) -> std::unique_ptr<juce::InputStream> {
        return openContainerStream(wave, layout, file);
      },
      [&](const juce::File& file) -> std::unique_ptr<juce::InputStream> {
        return std::make_unique<AudioContainerStream>(std::make_unique<juce::FileInputStream>(file), layout);
      },
  };
  test::TempFolder folder;
  for (std::size_t mode = 0; mode < std::size(opens); ++mode) {
    SCOPED_TRACE(mode);
    const auto path = folder.write("cut-" + std::to_string(mode) + ".wav", wave);
    const auto stream = opens[mode](juce::File(path.string()));
    // Has to come after the open. The stream-backed form checks the length when it is built, so a
    // file cut earlier would throw there and the read would never be tested.
    std::filesystem::resize_file(path, 40);
    Bytes sink(static_cast<std::size_t>(stream->getTotalLength()));
    try {
      // The total length still comes from the layout, so the read asks for bytes that the file has
      // lost.
      stream->read(sink.data(), static_cast<int>(sink.size()));
      FAIL() << "short file read succeeded";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), damaged);
    }
  }
}

TEST(WavAiffContainer, JuceReadersAgreeWithTheLayout) {
  // Three interleaved stereo frames: the left channel starts with -32768 and the right one with
  // 16384. Divided by 32768 these give -1.0 and 0.5, both exact in a float, so plain equality
  // works.
  const std::vector<std::int32_t> values{-32768, 16384, 0, 32767, -1, 1};
  const auto decorated = ChunkFileBuilder(Kind::wave)
                             .chunk("fmt ", test::waveFormatBody(1, 2, 48000, 16))
                             .chunk("LIST", Bytes(7, 'i'))
                             .chunk("data", test::pcmBytes(values, 16, false))
                             .bytes();
  const auto layout = readContainerLayout(decorated, false);
  juce::WavAudioFormat wav;
  // release hands the stream to JUCE, which owns it from then on; true tells it to delete the
  // stream also when no reader can be made.
  std::unique_ptr<juce::AudioFormatReader> reader(
      wav.createReaderFor(openContainerStream(decorated, layout).release(), true));
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->sampleRate, 48000.0);
  EXPECT_EQ(reader->numChannels, 2u);
  EXPECT_EQ(reader->lengthInSamples, 3);
  juce::AudioBuffer<float> buffer(2, 3);
  ASSERT_TRUE(reader->read(&buffer, 0, 3, 0, true, true));
  EXPECT_EQ(buffer.getSample(0, 0), -1.0f);
  EXPECT_EQ(buffer.getSample(1, 0), 0.5f);

  // The 24-bit values are scaled by 2^23 = 8388608, which again gives exactly -1.0 and 0.5.
  const auto aiff = test::aiffFile(1, 22050, 24, std::vector<std::int32_t>{-8388608, 4194304, 7});
  juce::AiffAudioFormat aiffFormat;
  std::unique_ptr<juce::AudioFormatReader> aiffReader(
      aiffFormat.createReaderFor(openContainerStream(aiff, readContainerLayout(aiff, false)).release(), true));
  ASSERT_NE(aiffReader, nullptr);
  EXPECT_EQ(aiffReader->sampleRate, 22050.0);
  EXPECT_EQ(aiffReader->lengthInSamples, 3);
  juce::AudioBuffer<float> mono(1, 3);
  ASSERT_TRUE(aiffReader->read(&mono, 0, 3, 0, true, false));
  EXPECT_EQ(mono.getSample(0, 0), -1.0f);
  EXPECT_EQ(mono.getSample(0, 1), 0.5f);
}

// An 8-bit sample whose odd data chunk ends the file without its pad byte
// decodes to every one of its frames.
TEST(WavAiffContainer, AnOddFinalDataChunkWithoutItsPadByteDecodesWhole) {
  const std::vector<std::int32_t> values{-128, -64, 0, 64, 127};
  const auto image = ChunkFileBuilder(Kind::wave)
                         .chunk("fmt ", test::waveFormatBody(1, 1, 22050, 8))
                         .chunk("data", test::pcmBytes(values, 8, false), false)
                         .bytes();
  // 12 + 24 + 8 + 5 = 49 bytes. The check makes sure that the image really ends without a pad, or
  // the test would prove nothing.
  ASSERT_EQ(image.size() % 2, 1u);
  const auto layout = readContainerLayout(image, false);
  EXPECT_EQ(layout.frames, 5u);
  juce::WavAudioFormat wav;
  std::unique_ptr<juce::AudioFormatReader> reader(
      wav.createReaderFor(openContainerStream(image, layout).release(), true));
  ASSERT_NE(reader, nullptr);
  ASSERT_EQ(reader->lengthInSamples, 5);
  juce::AudioBuffer<float> buffer(1, 5);
  ASSERT_TRUE(reader->read(&buffer, 0, 5, 0, true, false));
  EXPECT_EQ(buffer.getSample(0, 0), -1.0f);
  EXPECT_EQ(buffer.getSample(0, 2), 0.0f);
  // 64 / 128 = 0.5. The last value, 127, is covered by the length check and not compared itself.
  EXPECT_EQ(buffer.getSample(0, 3), 0.5f);
}

// An 8-bit drum sample as a sample editor leaves it: an odd data chunk
// without its pad byte, then "smpl", "LIST" and "xtra" chunks, and a RIFF size
// that leaves the last chunk out. Accepted files read the samples sox reads;
// a data chunk that runs past the end stays refused.
TEST(WavAiffContainer, EightBitFilesWithChunksAfterAnOddDataChunk) {
  const test::TempFolder temp;
  // An odd number of 8-bit mono frames gives the odd data chunk that these cases need.
  constexpr std::size_t frames = 2425;
  std::vector<std::int32_t> values(frames);
  // 97 and 256 share no factor, so the first 256 samples run through every 8-bit value from -128
  // to 127.
  for (std::size_t i = 0; i < frames; ++i)
    values[i] = static_cast<std::int32_t>((i * 97) % 256) - 128;
  const Bytes audio = test::pcmBytes(values, 8, false);
  // INFO, an ISFT header and 6 bytes of text: 18 bytes, an even length, so this chunk needs no
  // pad.
  Bytes list{'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 6, 0, 0, 0, 'e', 'd', 'i', 't', 'o', 0};
  // Makes one variant of the file. dataPad chooses whether the odd data chunk gets its pad byte,
  // dataSize replaces the true data length, and riffShortBy is taken off the right RIFF size.
  const auto build = [&](bool dataPad, std::optional<std::uint32_t> dataSize, int riffShortBy) {
    ChunkFileBuilder b(Kind::wave);
    b.chunk("fmt ", test::waveFormatBody(1, 1, 22050, 8));
    // The builder would write the true length, so the header with the false one is put together by
    // hand and added as loose bytes. No pad byte is added on this path and dataPad has no effect.
    if (dataSize) {
      Bytes header{'d', 'a', 't', 'a'};
      test::putLe32(header, *dataSize);
      header.insert(header.end(), audio.begin(), audio.end());
      b.trailing(header);
    } else {
      b.chunk("data", audio, dataPad);
    }
    b.chunk("smpl", Bytes(60, 0)).chunk("LIST", list).chunk("xtra", Bytes(36, 1));
    const auto n = b.bytes().size();
    return b.declaredSize(static_cast<std::uint32_t>(n - 8 - riffShortBy)).bytes();
  };
  struct Fixture {
    const char* name;
    Bytes image;
    bool accepted;
  };
  // The last chunk takes 8 + 36 = 44 bytes, so a size 44 short leaves out exactly that chunk. The
  // chunks after the audio take 138 bytes, so 200 short ends 62 bytes inside the audio and is
  // refused. A data size 200 too large reaches over those 138 bytes and ends 62 past the file.
  const Fixture fixtures[]{
      {"odd data without its pad byte, RIFF size 44 bytes short", build(false, std::nullopt, 44), true},
      {"odd data without its pad byte, RIFF size of the file", build(false, std::nullopt, 0), true},
      {"odd data with its pad byte, RIFF size 44 bytes short", build(true, std::nullopt, 44), true},
      {"odd data without its pad byte, RIFF size short of the data", build(false, std::nullopt, 200), false},
      {"data past the end", build(false, frames + 200, 0), false},
  };
  for (const auto& f : fixtures) {
    SCOPED_TRACE(f.name);
    // Refused files end here, since there is no layout to decode with.
    if (!f.accepted) {
      const auto outcome = outcomeOf(f.image);
      EXPECT_EQ(outcome.kind, Outcome::runtime);
      EXPECT_EQ(outcome.message, damaged);
      continue;
    }
    const auto layout = readContainerLayout(f.image, false);
    ASSERT_EQ(layout.frames, frames);
    const auto decoded = decodePcmContainer(f.image, layout, nullptr, {}, {}, nullptr);
    ASSERT_TRUE(decoded);

    const auto file = temp / "drum.wav";
    const auto raw = temp / "drum.f32";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before sox opens it. Each accepted fixture overwrites the files of the one before.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(f.image.data()), static_cast<std::streamsize>(f.image.size()));
    // Needs the sox program to be installed. It writes headerless little-endian 32-bit floats, the
    // form that the copy below takes as the memory layout of float.
    ASSERT_EQ(test::runProgram(
                  {"sox", "-V1", file.string(), "-t", "raw", "-e", "floating-point", "-b", "32", "-L", raw.string()}),
              0);
    const Bytes bytes = test::readFile(raw);
    std::vector<float> expected(bytes.size() / 4);
    std::memcpy(expected.data(), bytes.data(), expected.size() * 4);
    // A shorter output from sox is caught here, before the loop indexes it.
    ASSERT_EQ(expected.size(), frames);
    const auto samples = decoded->samples();
    ASSERT_EQ(samples.size(), frames);
    // Compared with exact equality: 8-bit values divided by 128 have exact floats, so no tolerance
    // is needed. ASSERT stops at the first difference instead of reporting thousands.
    for (std::size_t i = 0; i < frames; ++i)
      ASSERT_EQ(samples[i], expected[i]) << "sample " << i;
  }
}

} // namespace
} // namespace sorvane::prototype::pcm_container

namespace sorvane::prototype::pcm_container {
namespace {

// Files as JUCE's own writers make them, metadata included, walk and decode
// through the reduced stream to the samples the full file holds. (Its AIFF
// writer counts the pad byte of an odd SSND body in the chunk size, which the
// walk refuses, so the frame count here keeps every body even.)
TEST(WavAiffContainer, FilesOfJucesWritersDecodeThroughTheReducedStream) {
  constexpr int frames = 1000;
  // Always two interleaved channels; the mono files take the left one through the index i * 2 + c.
  const auto signal = test::sine(frames, 44100, 440, 0.7f, 2);
  // The entries make JUCE write further chunks, such as those for the description, the loop and
  // the tempo, so that the walk has something to leave out.
  juce::StringPairArray metadata;
  metadata.set(juce::WavAudioFormat::bwavDescription, "loop");
  metadata.set("MetaDataSource", "WAV");
  metadata.set(juce::WavAudioFormat::acidBeats, "4");
  metadata.set(juce::WavAudioFormat::acidTempo, "120");
  metadata.set("Loop0Start", "10");
  metadata.set("Loop0End", "500");
  metadata.set("NumSampleLoops", "1");
  for (const bool wave : {true, false}) {
    for (const int bits : {8, 16, 24, 32}) {
      if (!wave && bits == 32)
        continue; // JUCE writes AIFF of up to 24 bits
      for (const unsigned channels : {1u, 2u}) {
        std::unique_ptr<juce::AudioFormat> format;
        if (wave)
          format = std::make_unique<juce::WavAudioFormat>();
        else
          format = std::make_unique<juce::AiffAudioFormat>();
        // Lives outside the block below because the image refers to its memory until the end of
        // the pass.
        juce::MemoryBlock written;
        {
          // The writer takes over the stream. When the block ends, its destructor completes the
          // header and the stream brings the memory block to its final size, so the bytes must not
          // be read before that.
          auto* out = new juce::MemoryOutputStream(written, false);
          std::unique_ptr<juce::AudioFormatWriter> writer(
              format->createWriterFor(out, 44100, channels, bits, metadata, 0));
          ASSERT_NE(writer, nullptr) << wave << bits;
          juce::AudioBuffer<float> buffer(static_cast<int>(channels), frames);
          for (unsigned c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
              buffer.setSample(static_cast<int>(c), i, signal[static_cast<std::size_t>(i) * 2 + c]);
          ASSERT_TRUE(writer->writeFromAudioSampleBuffer(buffer, 0, frames));
        }
        // A view without a copy: the reduced stream opened from it is read while the memory block
        // is still there.
        const std::span<const std::uint8_t> image(static_cast<const std::uint8_t*>(written.getData()),
                                                  written.getSize());
        const std::string label = std::string(wave ? "WAV " : "AIFF ") + std::to_string(bits) + "-bit " +
                                  std::to_string(channels) + " channels";
        ContainerLayout layout;
        try {
          layout = readContainerLayout(image, false);
        } catch (const std::exception& error) {
          ADD_FAILURE() << label << ": " << error.what();
          // Goes on with the next combination, so one refused file does not hide the results of
          // the others.
          continue;
        }
        EXPECT_EQ(layout.isWave, wave) << label;
        EXPECT_EQ(layout.channels, channels) << label;
        EXPECT_EQ(layout.bitsPerSample, bits) << label;
        EXPECT_EQ(layout.frames, static_cast<std::uint64_t>(frames)) << label;

        // Takes ownership of the raw stream and returns the samples channel by channel, first the
        // whole left channel and then the right.
        const auto read = [&](juce::InputStream* stream) {
          std::unique_ptr<juce::AudioFormatReader> reader(format->createReaderFor(stream, true));
          juce::AudioBuffer<float> out(static_cast<int>(channels), frames);
          EXPECT_NE(reader, nullptr) << label;
          // The lambda returns a value, so ASSERT cannot be used in it; the test before the call
          // keeps a missing reader from being dereferenced.
          if (reader) {
            EXPECT_TRUE(reader->read(&out, 0, frames, 0, true, true)) << label;
          }
          std::vector<float> samples;
          for (unsigned c = 0; c < channels; ++c)
            samples.insert(samples.end(), out.getReadPointer(static_cast<int>(c)),
                           out.getReadPointer(static_cast<int>(c)) + frames);
          return samples;
        };
        // The same format object reads both streams, so any difference comes from the reduction.
        // The floats have to be equal bit for bit in value, without a tolerance.
        EXPECT_EQ(read(openContainerStream(image, layout).release()), read(new juce::MemoryInputStream(written, false)))
            << label;
      }
    }
  }
}

} // namespace
} // namespace sorvane::prototype::pcm_container
