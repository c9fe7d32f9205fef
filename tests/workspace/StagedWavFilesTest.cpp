/*
 * Writes export audio from a spool of raw floats into a staged WAV, either quantized to 16 or 24
 * bits with dither or as unchanged floats, and then verifies the staged file. A digest ties the
 * steps together: the writer checks the spool against the digest taken earlier, and the verifier
 * checks the file against the digest of the samples it should hold. Sound passes through in blocks
 * of 4096 frames, with progress and cancellation handled between them. The tests recompute samples
 * and header fields independently, then damage single bytes to see which check answers.
 */
#include "workspace/StagedWavFiles.h"

#include "tests/support/TempFolder.h"
#include "tests/workspace/IndependentWavReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace sorvane {
namespace {

using test::parseWav;
using test::readFile;
using test::u32;

// Writes a float spool and the digest the analysis would keep for it.
struct Spool {
  IntegerWavExportSoundAnalysis format;
  std::filesystem::path path;
  ExportDigest digest{};
};

// The sample count should be a whole number of frames, because the division for the frame count
// drops a remainder that would still be written. Opening the stream truncates an older spool at
// the same path, and it closes on return, so callers find the complete file.
Spool makeSpool(const std::filesystem::path& path, std::uint32_t rate, std::uint16_t channels,
                const std::vector<float>& samples) {
  Spool s;
  s.path = path;
  s.format.sampleRate = rate;
  s.format.channels = channels;
  s.format.frames = samples.size() / channels;
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
  s.digest = beginWavDigest(floatExportDigestDomain, s.format, 32);
  // A block is 4096 frames, at most 4096 * 2 * 4 = 32768 bytes, which is the largest block
  // chainWavDigest accepts.
  const std::size_t block = 4096 * channels;
  for (std::size_t i = 0; i < samples.size(); i += block) {
    const std::size_t n = std::min(block, samples.size() - i);
    chainWavDigest(s.digest, {reinterpret_cast<const std::uint8_t*>(samples.data() + i), n * 4});
  }
  return s;
}

// The count covers all channels together, so stereo callers pass twice the number of frames. The
// amplitude may exceed 1, which the float export test uses.
std::vector<float> sine(std::size_t samples, double amplitude) {
  std::vector<float> out(samples);
  for (std::size_t i = 0; i < samples; ++i)
    out[i] = static_cast<float>(amplitude * std::sin(0.01 * static_cast<double>(i)));
  return out;
}

// Returning a fixed text when nothing is thrown makes a missing refusal show up as a readable
// mismatch in the comparison.
template <typename F> std::string messageOf(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no exception";
}

class StagedWavFiles : public test::TempFolderTest {
protected:
  // Google Test builds a new fixture for each test, so the cancel flag and progress callback set
  // in one test do not reach another.
  IntegerWavExportExecution execution;
};

TEST(WavDither, StreamIsPcg32WithTheSoundAndChannelAsSequence) {
  // The published PCG32 reference: seed 42, sequence 54 starts with
  // 0xa15c02b7, 0x7b47f409, 0xba1d3330, 0x83d2f293.
  auto stream = WavDitherStream::forChannel(42, 27, 0);
  // One random number uses two outputs: the top 27 bits of the first, shifted up by 2^26 =
  // 67108864, plus the top 26 bits of the second. Together they fill the 53 bits of a double, and
  // scaling by 2^-53 keeps the result below 1.
  EXPECT_EQ(ditherRandom(stream), ((0xa15c02b7u >> 5) * 67108864.0 + (0x7b47f409u >> 6)) * 0x1.0p-53);
  EXPECT_EQ(ditherRandom(stream), ((0xba1d3330u >> 5) * 67108864.0 + (0x83d2f293u >> 6)) * 0x1.0p-53);
  for (int i = 0; i < 1000; ++i) {
    const double r = ditherRandom(stream);
    ASSERT_GE(r, 0.0);
    ASSERT_LT(r, 1.0);
  }
}

TEST_F(StagedWavFiles, IntegerExportsReadBackAsTheRoundedDitheredSamples) {
  for (const std::uint32_t bits : {16u, 24u}) {
    for (const std::uint16_t channels : {std::uint16_t{1}, std::uint16_t{2}}) {
      SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(channels) + " channels");
      const auto name = std::to_string(bits) + "-" + std::to_string(channels);
      // Three blocks, the last one short.
      auto samples = sine(channels * 9001, 0.9);
      samples[0] = 1.0f;
      // With the gain, -2.0 becomes -1.5 of full scale, so this sample must land on the lowest
      // code whatever the dither. It is checked on its own, and the error loop starts after it.
      samples[1] = -2.0f;
      const auto spool = makeSpool(temp / ("pcm-" + name), 44100, channels, samples);
      const auto staged = temp / (name + ".wav");
      const double gain = 0.75;
      // Two digests are in play: the spool's identifies the float input, and the returned one
      // identifies the quantized samples. The verifier needs the second.
      const auto digest =
          writeStagedIntegerWav(spool.path, staged, spool.format, spool.digest, bits, gain, 7, 0, 1, execution);
      verifyStagedIntegerWav(staged, spool.format, bits, digest, 0, 1, execution);

      const auto bytes = readFile(staged);
      EXPECT_EQ(bytes.size(), integerWavFileBytes(spool.format.frames, channels, bits));
      const auto wav = parseWav(bytes);
      EXPECT_EQ(wav.format, 1);
      EXPECT_EQ(wav.bits, bits);
      EXPECT_EQ(wav.channels, channels);
      EXPECT_EQ(wav.rate, 44100u);
      // The RIFF size field leaves out its own 8 bytes of tag and length.
      EXPECT_EQ(wav.riffSize, bytes.size() - 8);
      ASSERT_EQ(wav.samples.size(), samples.size());
      const double full = std::ldexp(1.0, static_cast<int>(bits) - 1);
      EXPECT_EQ(wav.samples[1], -full);
      double sum = 0;
      for (std::size_t i = 2; i < samples.size(); ++i) {
        const double exact = samples[i] * gain * full;
        // TPDF dither moves a sample by less than one code before rounding.
        ASSERT_LE(std::abs(wav.samples[i] - exact), 1.5) << i;
        sum += wav.samples[i] - exact;
      }
      // The dither averages to zero, so the mean error must nearly vanish. Rounding down instead
      // of to the nearest code would shift it by about half a code.
      EXPECT_LT(std::abs(sum / static_cast<double>(samples.size())), 0.05);
    }
  }
}

TEST_F(StagedWavFiles, EveryCodeIsTheRoundedDitheredSampleOfItsChannelStream) {
  // Values near halves of a code, so the rounding rule decides many samples.
  std::vector<float> samples;
  for (int i = 0; i < 6000; ++i)
    samples.push_back(static_cast<float>((i % 7 - 3) * 0.5 / 32768.0 + 0.25 * std::sin(0.001 * i)));
  const auto spool = makeSpool(temp / "pcm-0", 44100, 2, samples);
  const double gain = 0.875;
  writeStagedIntegerWav(spool.path, temp / "a.wav", spool.format, spool.digest, 16, gain, 4242, 3, 5, execution);
  const auto wav = parseWav(readFile(temp / "a.wav"));
  ASSERT_EQ(wav.samples.size(), samples.size());
  // Each channel has a stream of its own, built from the seed, the sound index and the channel, so
  // the interleaved samples take turns between the two.
  std::array<WavDitherStream, 2> streams{WavDitherStream::forChannel(4242, 3, 0),
                                         WavDitherStream::forChannel(4242, 3, 1)};
  for (std::size_t j = 0; j < samples.size(); ++j) {
    auto& stream = streams[j % 2];
    // A sample uses exactly two draws, in this order. Their difference lies between -1 and 1 with
    // a triangular distribution; swapping the draws or skipping one would change the later codes
    // too.
    const double r1 = ditherRandom(stream);
    const double r2 = ditherRandom(stream);
    const double y = static_cast<double>(samples[j]) * gain * 32768.0 + (r1 - r2);
    // std::round takes halves away from zero. The clamp comes after rounding and is uneven,
    // because 16 bits reach -32768 but no higher than 32767.
    ASSERT_EQ(wav.samples[j], std::clamp(std::round(y), -32768.0, 32767.0)) << j;
  }
}

TEST_F(StagedWavFiles, FullScaleClampsWhateverTheDither) {
  // Full scale is 32768 before dither. Since the dither stays above -1, the sum is greater than
  // 32767 and cannot round to a lower code, so the clamp yields 32767 for any seed.
  std::vector<float> samples(5000, 1.0f);
  samples[10] = -2.0f;
  const auto spool = makeSpool(temp / "pcm-0", 48000, 1, samples);
  const auto digest =
      writeStagedIntegerWav(spool.path, temp / "a.wav", spool.format, spool.digest, 16, 1.0, 99, 0, 1, execution);
  verifyStagedIntegerWav(temp / "a.wav", spool.format, 16, digest, 0, 1, execution);
  const auto wav = parseWav(readFile(temp / "a.wav"));
  for (std::size_t i = 0; i < samples.size(); ++i)
    ASSERT_EQ(wav.samples[i], i == 10 ? -32768 : 32767) << i;
}

TEST_F(StagedWavFiles, SameSeedGivesIdenticalBytesAndTheSoundIndexChangesTheDither) {
  const auto spool = makeSpool(temp / "pcm-0", 48000, 2, sine(2 * 5000, 0.5));
  // Writers refuse an existing target, hence a new file name for each call.
  const auto write = [&](const std::string& name, std::uint64_t seed, std::uint64_t index) {
    writeStagedIntegerWav(spool.path, temp / name, spool.format, spool.digest, 24, 1.0, seed, index, 2, execution);
    return readFile(temp / name);
  };
  const auto first = write("a.wav", 1234, 0);
  EXPECT_EQ(write("b.wav", 1234, 0), first);
  EXPECT_NE(write("c.wav", 1234, 1), first);
  EXPECT_NE(write("d.wav", 1235, 0), first);
}

TEST_F(StagedWavFiles, OddTwentyFourBitMonoDataGetsOnePadByte) {
  const auto spool = makeSpool(temp / "pcm-0", 44100, 1, {0.1f, -0.2f, 0.3f});
  const auto digest =
      writeStagedIntegerWav(spool.path, temp / "a.wav", spool.format, spool.digest, 24, 1.0, 1, 0, 1, execution);
  auto bytes = readFile(temp / "a.wav");
  // Three mono frames of 3 bytes are 9 data bytes. With one pad byte and the 44-byte header that
  // makes 54, and the RIFF size is 54 - 8 = 46. The data size at offset 40 still says 9, because
  // chunk padding is not counted there.
  ASSERT_EQ(bytes.size(), 54u);
  EXPECT_EQ(u32(bytes, 4), 46u);
  EXPECT_EQ(u32(bytes, 40), 9u);
  EXPECT_EQ(bytes[53], 0);
  verifyStagedIntegerWav(temp / "a.wav", spool.format, 24, digest, 0, 1, execution);

  // The pad byte is not audio and lies outside the data size, so it needs a check of its own
  // beside the sample digest.
  bytes[53] = 1;
  temp.write("a.wav", bytes);
  EXPECT_EQ(messageOf([&] { verifyStagedIntegerWav(temp / "a.wav", spool.format, 24, digest, 0, 1, execution); }),
            "The staged WAV has invalid alignment padding.");
}

TEST_F(StagedWavFiles, VerifierRefusesAnyChangedSampleOrHeader) {
  const auto spool = makeSpool(temp / "pcm-0", 44100, 2, sine(2 * 4500, 0.5));
  const auto digest =
      writeStagedIntegerWav(spool.path, temp / "a.wav", spool.format, spool.digest, 16, 1.0, 5, 0, 1, execution);
  const auto good = readFile(temp / "a.wav");
  auto changed = good;
  // Flips the lowest bit of one left sample, the smallest change possible. Stereo frames take 4
  // bytes after the 44-byte header, and frame 4097 lies in the second block, so the digest has to
  // cover more than the first.
  changed[44 + 4 * 4097] ^= 1;
  temp.write("a.wav", changed);
  EXPECT_EQ(messageOf([&] { verifyStagedIntegerWav(temp / "a.wav", spool.format, 16, digest, 0, 1, execution); }),
            "The staged integer WAV does not contain the intended quantized samples.");
  changed = good;
  changed[24] ^= 1; // sample rate
  temp.write("a.wav", changed);
  EXPECT_EQ(messageOf([&] { verifyStagedIntegerWav(temp / "a.wav", spool.format, 16, digest, 0, 1, execution); }),
            "The staged WAV does not have the requested integer encoding or dimensions.");
  changed = good;
  // Header and samples are intact here; the extra byte alone makes the file length differ from the
  // expected one.
  changed.push_back(0);
  temp.write("a.wav", changed);
  EXPECT_EQ(messageOf([&] { verifyStagedIntegerWav(temp / "a.wav", spool.format, 16, digest, 0, 1, execution); }),
            "The staged export audio is missing or has changed.");
}

TEST_F(StagedWavFiles, FloatExportCopiesTheSpoolExactly) {
  const auto samples = sine(2 * 9000, 3.0); // loud floats pass through unchanged
  const auto spool = makeSpool(temp / "pcm-0", 96000, 2, samples);
  writeStagedFloatWav(spool.path, temp / "a.wav", spool.format, spool.digest, 0, 1, execution);
  // Float samples are copied bit for bit, so the spool's own digest also serves to verify the
  // file, where the integer path needs a new one.
  verifyStagedFloatWav(temp / "a.wav", spool.format, spool.digest, 0, 1, execution);
  auto bytes = readFile(temp / "a.wav");
  const auto wav = parseWav(bytes);
  EXPECT_EQ(wav.format, 3);
  EXPECT_EQ(wav.bits, 32);
  EXPECT_EQ(wav.rate, 96000u);
  EXPECT_EQ(wav.factFrames, 9000u);
  EXPECT_EQ(wav.riffSize, bytes.size() - 8);
  ASSERT_EQ(wav.samples.size(), samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i)
    ASSERT_EQ(wav.samples[i], samples[i]);

  // A fact frame count off by one is an encoding fault.
  bytes[46] += 1;
  temp.write("a.wav", bytes);
  EXPECT_EQ(messageOf([&] { verifyStagedFloatWav(temp / "a.wav", spool.format, spool.digest, 0, 1, execution); }),
            "The staged WAV does not have the requested float encoding or dimensions.");
  bytes[46] -= 1;
  float nan = std::nanf("");
  // Overwrites the third sample. The digest would no longer match either, but the more telling
  // non-finite message has to win.
  std::memcpy(bytes.data() + 58 + 8, &nan, 4);
  temp.write("a.wav", bytes);
  EXPECT_EQ(messageOf([&] { verifyStagedFloatWav(temp / "a.wav", spool.format, spool.digest, 0, 1, execution); }),
            "The staged float WAV contains non-finite audio.");
}

TEST_F(StagedWavFiles, WritersRefuseAChangedSpoolAndAnExistingTarget) {
  auto samples = sine(6000, 0.5);
  auto spool = makeSpool(temp / "pcm-0", 44100, 1, samples);
  // Sample 5000 lies in the second block, so the first one still agrees and the change shows later
  // in the pass.
  samples[5000] += 0.25f;
  // The digest is saved before the spool is written again at the same path and length. Size checks
  // still pass, and the old digest alone gives the change away.
  const auto digest = spool.digest;
  spool = makeSpool(temp / "pcm-0", 44100, 1, samples);
  const std::string changed = "The analyzed export audio changed before writing.";
  EXPECT_EQ(messageOf([&] {
              writeStagedIntegerWav(spool.path, temp / "a.wav", spool.format, digest, 16, 1.0, 1, 0, 1, execution);
            }),
            changed);
  EXPECT_EQ(messageOf([&] { writeStagedFloatWav(spool.path, temp / "b.wav", spool.format, digest, 0, 1, execution); }),
            changed);
  temp.write("c.wav", "x");
  EXPECT_EQ(
      messageOf([&] { writeStagedFloatWav(spool.path, temp / "c.wav", spool.format, spool.digest, 0, 1, execution); }),
      "The private WAV staging file unexpectedly already exists.");
  // One frame fewer leaves the spool 4 bytes longer than its format says. That is reported as a
  // size fault, not as changed content.
  auto shortFormat = spool.format;
  shortFormat.frames -= 1;
  EXPECT_EQ(
      messageOf([&] { writeStagedFloatWav(spool.path, temp / "d.wav", shortFormat, spool.digest, 0, 1, execution); }),
      "The staged export audio is missing or has changed.");
}

TEST_F(StagedWavFiles, QuantizationRefusesAnUnapprovedGain) {
  const auto spool = makeSpool(temp / "pcm-0", 44100, 1, sine(100, 0.5));
  for (const double gain : {0.0, 1.5, std::nan("")}) {
    // A refused write may leave its file behind, and the next round would then meet the
    // existing-target message instead. Removing a path that does not exist is harmless.
    std::filesystem::remove(temp / "a.wav");
    EXPECT_EQ(messageOf([&] {
                writeStagedIntegerWav(spool.path, temp / "a.wav", spool.format, spool.digest, 16, gain, 1, 0, 1,
                                      execution);
              }),
              "Integer WAV quantization requires finite samples and attenuation.");
  }
}

TEST_F(StagedWavFiles, CancellationStopsBetweenBlocks) {
  const auto spool = makeSpool(temp / "pcm-0", 44100, 1, sine(20000, 0.5));
  std::atomic<bool> cancel{false};
  // The execution holds a plain pointer, so the flag must outlive the calls that use it. The
  // callback sets it at 8192 of 20000 frames, and the writer has to notice before reaching the
  // end.
  execution.cancelled = &cancel;
  execution.progress = [&](const IntegerWavExportProgress& p) {
    if (p.done >= 8192)
      cancel = true;
  };
  EXPECT_EQ(messageOf([&] {
              writeStagedIntegerWav(spool.path, temp / "a.wav", spool.format, spool.digest, 16, 1.0, 1, 0, 1,
                                    execution);
            }),
            "WAV export cancelled.");
}

TEST(ExportDigest, DomainAndBlockBounds) {
  IntegerWavExportSoundAnalysis format{"a.wav", 44100, 2, 10, 0, 0};
  // Forty-one characters are too long for a domain, and the function throws instead of cutting it
  // short.
  EXPECT_THROW(beginWavDigest(std::string(41, 'x'), format, 32), std::logic_error);
  auto digest = beginWavDigest(floatExportDigestDomain, format, 32);
  // Bit depth and frame count both enter the starting digest, so equal sample bytes under another
  // format do not pass as the same audio.
  EXPECT_NE(digest, beginWavDigest(floatExportDigestDomain, format, 24));
  format.frames = 11;
  EXPECT_NE(digest, beginWavDigest(floatExportDigestDomain, format, 32));
  // One byte more than the 32768 of a full stereo float block. The call must throw, while exactly
  // 32768 bytes are accepted below.
  std::vector<std::uint8_t> block(32769);
  EXPECT_THROW(chainWavDigest(digest, block), std::logic_error);
  const auto before = digest;
  chainWavDigest(digest, std::span(block).first(32768));
  EXPECT_NE(digest, before);
}

} // namespace
} // namespace sorvane
