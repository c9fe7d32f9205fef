/*
 * Converts small generated WAV files inside a temp folder, then parses the result and compares it
 * with computed values. The conversion tests mostly run through the fixture's convert, which fixes
 * the file names, and through readCanonical, which checks the whole output header before handing
 * back samples. Input already at 44100 Hz must come through exactly, while other rates are judged
 * against an ideal sine or a constant. Failures are matched by their exact message, and a
 * conversion that fails midway or is cancelled must not leave an output file. Because an existing
 * output is refused, tests that convert repeatedly delete out.wav in between.
 */
#include "stems/canonical/Canonicalize.h"

#include "stems/canonical/ResamplingKernel.h"
#include "stems/canonical/WavReader.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavAiffBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <numbers>

namespace demucs::canonical {
namespace {

namespace fs = std::filesystem;
using namespace sorvane::test;

// Reduces a call to one comparable string. A call that returns normally gives "no error", so a
// missing failure shows up as a text mismatch. Exceptions not derived from std::exception pass
// straight through.
std::string errorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// The samples are interleaved left and right, so frame i sits at 2 * i and 2 * i + 1 and the
// vector holds twice as many entries as there are frames.
struct Canonical {
  std::uint32_t frames = 0;
  std::vector<float> samples;
};

// Takes the frame count from the "fact" chunk at offset 44 and holds each size field in the header
// to it. The expectations are not fatal, so one bad header can report several wrong fields at
// once.
Canonical readCanonical(const fs::path& file) {
  const auto bytes = readFile(file);
  EXPECT_GE(bytes.size(), 56u);
  Canonical c;
  std::memcpy(&c.frames, bytes.data() + 44, 4);
  const auto expected = wavFloatFile(2, 44100, std::vector<float>(2 * c.frames));
  // Our header is the canonical one: same fields as a plain float file plus "fact".
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
  std::uint32_t riff, data, fmtSize, rate, byteRate;
  std::uint16_t tag, channels, align, bits;
  std::memcpy(&riff, bytes.data() + 4, 4);
  std::memcpy(&fmtSize, bytes.data() + 16, 4);
  std::memcpy(&tag, bytes.data() + 20, 2);
  std::memcpy(&channels, bytes.data() + 22, 2);
  std::memcpy(&rate, bytes.data() + 24, 4);
  std::memcpy(&byteRate, bytes.data() + 28, 4);
  std::memcpy(&align, bytes.data() + 32, 2);
  std::memcpy(&bits, bytes.data() + 34, 2);
  std::memcpy(&data, bytes.data() + 52, 4);
  EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(std::string(bytes.begin() + 36, bytes.begin() + 40), "fact");
  EXPECT_EQ(std::string(bytes.begin() + 48, bytes.begin() + 52), "data");
  // The RIFF size leaves out its own tag and size field, hence 56 - 8 = 48 bytes of header. For 2
  // frames the fields are 48 + 16 = 64 for RIFF and 16 for data, and the file is 72 bytes long.
  EXPECT_EQ(riff, 48 + 8 * c.frames);
  EXPECT_EQ(fmtSize, 16u);
  EXPECT_EQ(tag, 3);
  EXPECT_EQ(channels, 2);
  EXPECT_EQ(rate, 44100u);
  // 44100 frames a second times 8 bytes for a stereo float frame.
  EXPECT_EQ(byteRate, 352800u);
  EXPECT_EQ(align, 8);
  EXPECT_EQ(bits, 32);
  EXPECT_EQ(data, 8 * c.frames);
  EXPECT_EQ(bytes.size(), 56 + 8ull * c.frames);
  c.samples.resize(2 * c.frames);
  std::memcpy(c.samples.data(), bytes.data() + 56, 8ull * c.frames);
  (void)expected;
  return c;
}

class CanonicalizeTest : public TempFolderTest {
protected:
  // Writes the input as in.wav and converts it to out.wav in the same folder. Kernel files are
  // looked for under "resample", so without shipKernel that folder holds none. A caller that
  // converts again has to remove out.wav first.
  CanonicalResult convert(const std::vector<std::uint8_t>& input, const Callbacks& callbacks = {},
                          bool forceGenerated = false) {
    temp.write("in.wav", input);
    return canonicalize({temp / "in.wav", temp / "out.wav", temp / "resample", forceGenerated}, callbacks);
  }
  // No scratch folder survives a conversion, successful or not.
  void expectNoScratchLeft() {
    // rfind with position 0 can match only at the start of the name, so this is a prefix test. The
    // iterator does not descend into subfolders; it sees scratch folders made directly beside the
    // output.
    for (const auto& entry : fs::directory_iterator(temp.path()))
      EXPECT_NE(entry.path().filename().string().rfind(".canonical-", 0), 0u) << entry.path();
  }
  // The kernelCheck installed here accepts whatever path it is given, which goes with kernel files
  // that the tests build themselves through shipKernel.
  Callbacks kernelCallbacks() {
    Callbacks c;
    c.kernelCheck = [](const fs::path&) {};
    return c;
  }
  // The file name is the source rate in plain digits, such as resample/48000.jkr. The conversion
  // must find it by that name.
  void shipKernel(std::uint32_t rate) {
    temp.write("resample/" + std::to_string(rate) + ".jkr", kernelFileBytes(rate));
  }
};

TEST(CanonicalFrameCount, FollowsTheRoundedRatio) {
  EXPECT_EQ(canonicalFrameCount(100000, 48000), 91875u);
  // The exact ratio gives 27562501.8375 here and 1.8375 for the two-frame case below, yet the
  // expected counts are 27562502 and 1. Neither truncating nor rounding the exact value satisfies
  // both, so a change to the arithmetic has to keep this pair.
  EXPECT_EQ(canonicalFrameCount(30000002, 48000), 27562502u);
  EXPECT_EQ(canonicalFrameCount(2, 48000), 1u);
  EXPECT_EQ(canonicalFrameCount(12345, 44100), 12345u);
  EXPECT_EQ(canonicalFrameCount(1000, 11025), 4000u);
}

TEST_F(CanonicalizeTest, SameRateFloatIsCopiedBitForBit) {
  std::vector<float> samples;
  for (int i = 0; i < 70000 * 2; ++i)
    samples.push_back(std::sin(0.001f * static_cast<float>(i)) * 0.75f + (i == 5 ? 1e-39f : 0.0f));
  std::vector<Progress> progress;
  Callbacks callbacks;
  callbacks.progress = [&](const Progress& p) { progress.push_back(p); };
  const auto result = convert(wavFloatFile(2, 44100, samples), callbacks);
  EXPECT_EQ(result.method, "exact-same-rate");
  EXPECT_EQ(result.outputFrames, 70000u);
  EXPECT_EQ(result.kernelBytes, 0u);
  EXPECT_EQ(result.outputFileBytes, 56u + 8u * 70000u);
  // Blocks are 65536 frames long, so 70000 frames need one full block and a second with the
  // remaining 4464.
  EXPECT_EQ(result.blocksRead, 2u);
  EXPECT_EQ(result.framesDecoded, 70000u);
  EXPECT_TRUE(result.sourceIsFloat);
  const auto out = readCanonical(temp / "out.wav");
  ASSERT_EQ(out.samples.size(), samples.size());
  // Comparing bytes is stricter than comparing floats: it would also catch a changed zero sign,
  // which == ignores.
  EXPECT_EQ(std::memcmp(out.samples.data(), samples.data(), samples.size() * 4), 0);
  // Must stop the test when it fails, since the lines below index the first three reports.
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.front().stage, 0);
  // Stage 1 is absent because no kernel is needed at the same rate; the resampling test below sees
  // it between stages 0 and 3.
  EXPECT_EQ(progress[1].stage, 3);
  EXPECT_EQ(progress[2].done, 4096u);
  EXPECT_EQ(progress.back().stage, 4);
  EXPECT_EQ(progress.back().done, 70000u);
  expectNoScratchLeft();
}

TEST_F(CanonicalizeTest, IntegerFormatsConvertByTheTable) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    std::vector<float> expected; // interleaved stereo
  };
  const std::vector<std::int32_t> v8 = {-128, 127, 0, 1};
  const std::vector<std::int32_t> v16 = {-32768, 32767, 1, -1};
  const std::vector<std::int32_t> v24 = {-1, 8388607, -8388608, 2};
  // The extremes matter for 32 bits: INT32_MAX has no exact float and rounds up to 2^31, so its
  // expected sample is 1.0. 1 << 8 becomes 2^8 / 2^31 = 2^-23.
  const std::vector<std::int32_t> v32 = {INT32_MIN, INT32_MAX, 1 << 8, -3};
  auto extensible = ChunkFileBuilder(ChunkFileBuilder::Kind::wave)
                        .chunk("fmt ", waveExtensibleBody(2, 44100, 24, 24, 1))
                        .chunk("data", pcmBytes(v24, 24, false))
                        .bytes();
  auto oddFmt = waveFormatBody(1, 1, 44100, 16);
  oddFmt.push_back(0x55); // 17 bytes: the pad byte keeps the data chunk aligned
  // The unknown LIST chunk has an odd length too, so the reader must skip it together with its pad
  // byte to find the data.
  auto padded = ChunkFileBuilder(ChunkFileBuilder::Kind::wave)
                    .chunk("fmt ", oddFmt)
                    .chunk("LIST", {1, 2, 3})
                    .chunk("data", pcmBytes(v16, 16, false))
                    .bytes();
  const float i24 = 0x1p-23f;
  // Integers are divided by 2^(bits - 1), for instance 127 / 128 = 0.9921875 for 8 bits. Mono
  // cases list each value twice because the output is stereo whatever the source.
  for (const auto& c : {
           Case{"8-bit stereo", wavFile(2, 44100, 8, v8), {-1.0f, 0.9921875f, 0.0f, 0.0078125f}},
           Case{"16-bit mono",
                wavFile(1, 44100, 16, v16),
                {-1.0f, -1.0f, 32767 / 32768.0f, 32767 / 32768.0f, 1 / 32768.0f, 1 / 32768.0f, -1 / 32768.0f,
                 -1 / 32768.0f}},
           Case{"24-bit stereo", wavFile(2, 44100, 24, v24), {-i24, 8388607 * i24, -1.0f, 2 * i24}},
           Case{"32-bit stereo",
                wavFile(2, 44100, 32, v32),
                {-1.0f, static_cast<float>(INT32_MAX) * 0x1p-31f, 0x1p-23f, -3 * 0x1p-31f}},
           Case{"24-bit extensible", extensible, {-i24, 8388607 * i24, -1.0f, 2 * i24}},
           Case{"odd fmt with pad",
                padded,
                {-1.0f, -1.0f, 32767 / 32768.0f, 32767 / 32768.0f, 1 / 32768.0f, 1 / 32768.0f, -1 / 32768.0f,
                 -1 / 32768.0f}},
       }) {
    SCOPED_TRACE(c.name);
    fs::remove(temp / "out.wav");
    convert(c.file);
    const auto out = readCanonical(temp / "out.wav");
    // Exact equality is intended: at the same rate no filter runs, so there is no error to allow
    // for.
    EXPECT_EQ(out.samples, c.expected);
  }
}

TEST_F(CanonicalizeTest, MalformedInputsFailWithTheirMessage) {
  const std::vector<std::int32_t> four = {1, 2, 3, 4};
  // Six bytes make one and a half frames of 16-bit stereo.
  auto ragged = ChunkFileBuilder(ChunkFileBuilder::Kind::wave)
                    .chunk("fmt ", waveFormatBody(1, 2, 44100, 16))
                    .chunk("data", {1, 2, 3, 4, 5, 6})
                    .bytes();
  auto badGuid = waveExtensibleBody(2, 44100, 16, 16, 1);
  // Byte 30 of an extensible format body lies inside the subformat GUID, which starts at offset
  // 24.
  badGuid[30] ^= 0xFF;
  // A 24-bit container that declares 20 valid bits; the accepted extensible case above declares 24
  // in 24.
  auto validBits = waveExtensibleBody(2, 44100, 24, 20, 1);
  auto noData = ChunkFileBuilder(ChunkFileBuilder::Kind::wave).chunk("fmt ", waveFormatBody(1, 2, 44100, 16)).bytes();
  auto twoData = ChunkFileBuilder(ChunkFileBuilder::Kind::wave)
                     .chunk("fmt ", waveFormatBody(1, 2, 44100, 16))
                     .chunk("data", {0, 0, 0, 0})
                     .chunk("data", {0, 0, 0, 0})
                     .bytes();
  // This file also lacks a data chunk, so the expected "invalid fmt" shows that the repeated chunk
  // is refused before the missing data is noticed.
  auto twoFmt = ChunkFileBuilder(ChunkFileBuilder::Kind::wave)
                    .chunk("fmt ", waveFormatBody(1, 2, 44100, 16))
                    .chunk("fmt ", waveFormatBody(1, 2, 44100, 16))
                    .bytes();
  auto truncated = wavFile(2, 44100, 16, four);
  // Four 16-bit samples take 8 bytes; changing the low byte makes the chunk claim 240.
  truncated[40] = 0xF0; // data size larger than the file
  auto oversized = wavFile(2, 44100, 16, four);
  oversized[4] = 0xF0; // RIFF size beyond the file
  std::vector<float> nan(8, 0.5f);
  // Index 5 is the right channel of the third frame, so looking at the left channel or the first
  // frame alone would miss it.
  nan[5] = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    const char* error;
  };
  // The extensible cases carry empty data, so their message also proves that the format is judged
  // before the frame count. The last case has two source frames but only one after the ratio,
  // which shows that the minimum of 2 applies to the output count.
  for (const auto& c : {
           Case{"ragged data", ragged, "invalid WAV data"},
           Case{"no data", noData, "invalid WAV data"},
           Case{"duplicate data", twoData, "duplicate data"},
           Case{"second fmt", twoFmt, "invalid fmt"},
           Case{"truncated chunk", truncated, "truncated WAV chunk"},
           Case{"riff size", oversized, "invalid RIFF WAVE"},
           Case{"not riff", std::vector<std::uint8_t>(64, 'x'), "invalid RIFF WAVE"},
           Case{"extensible guid",
                ChunkFileBuilder(ChunkFileBuilder::Kind::wave).chunk("fmt ", badGuid).chunk("data", {}).bytes(),
                "unsupported extensible WAV"},
           Case{"extensible valid bits",
                ChunkFileBuilder(ChunkFileBuilder::Kind::wave).chunk("fmt ", validBits).chunk("data", {}).bytes(),
                "unsupported extensible WAV"},
           Case{"three channels", wavFile(3, 44100, 16, std::vector<std::int32_t>(6)), "unsupported PCM format"},
           Case{"rate too low", wavFile(2, 7999, 16, four), "unsupported PCM format"},
           Case{"12-bit", wavFile(2, 44100, 12, four), "unsupported PCM format"},
           Case{"nan", wavFloatFile(2, 44100, nan), "non-finite input"},
           Case{"empty", wavFile(2, 44100, 16, {}), "reject canonical frame count <2"},
           Case{"one frame", wavFile(2, 44100, 16, std::vector<std::int32_t>{1, 2}), "reject canonical frame count <2"},
           Case{"two frames at 48 kHz", wavFile(2, 48000, 16, four), "reject canonical frame count <2"},
       }) {
    SCOPED_TRACE(c.name);
    temp.write("in.wav", c.file);
    EXPECT_EQ(errorOf([&] {
                canonicalize({temp / "in.wav", temp / "out.wav", temp / "resample", false}, {});
              }),
              c.error);
    expectNoScratchLeft();
    // Besides the check itself, this keeps the cases independent: a leftover output would make the
    // next one fail with "output exists or is empty".
    EXPECT_FALSE(fs::exists(temp / "out.wav"));
  }
  EXPECT_EQ(errorOf([&] {
              canonicalize({temp / "missing.wav", temp / "out.wav", {}, false}, {});
            }),
            "cannot open regular WAV file");
  EXPECT_EQ(errorOf([&] {
              canonicalize({temp.path(), temp / "out.wav", {}, false}, {});
            }),
            "cannot open regular WAV file");
}

TEST_F(CanonicalizeTest, ExistingOutputIsLeftAloneAndNoScratchIsMade) {
  temp.write("out.wav", std::string("mine"));
  const std::vector<std::int32_t> four = {1, 2, 3, 4};
  EXPECT_EQ(errorOf([&] { convert(wavFile(2, 44100, 16, four)); }), "output exists or is empty");
  EXPECT_EQ(readFile(temp / "out.wav").size(), 4u);
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(temp.path()))
    ++entries;
  // The two entries are in.wav, which convert has just written, and the untouched out.wav. A
  // scratch folder would make it three.
  EXPECT_EQ(entries, 2);
  temp.write("in.wav", wavFile(2, 44100, 16, four));
  EXPECT_EQ(errorOf([&] { canonicalize({temp / "in.wav", {}, {}, false}, {}); }), "output exists or is empty");
}

// The right channel is the left one negated, so swapped channels flip the sign and mixed ones
// cancel out. Both errors are then visible in expectSine.
std::vector<float> sineAt(std::uint32_t rate, std::uint64_t frames, double hz) {
  std::vector<float> s;
  for (std::uint64_t i = 0; i < frames; ++i) {
    const double v = 0.5 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate);
    s.push_back(static_cast<float>(v));
    s.push_back(static_cast<float>(-v));
  }
  return s;
}

// Compares with the ideal sine at the output rate, without any offset, so a resampler that delays
// the signal fails as well. It needs more than 400 frames, or the loop compares nothing.
void expectSine(const Canonical& out, double hz, double tolerance) {
  double worst = 0;
  // Away from the ends, where the repeated edge frames distort the window.
  for (std::uint64_t i = 200; i + 200 < out.frames; ++i) {
    const double v = 0.5 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / 44100.0);
    worst = std::max({worst, std::abs(out.samples[2 * i] - v), std::abs(out.samples[2 * i + 1] + v)});
  }
  EXPECT_LT(worst, tolerance);
}

TEST_F(CanonicalizeTest, FileAndGeneratedKernelsResampleTheSameSine) {
  shipKernel(48000);
  const auto input = wavFloatFile(2, 48000, sineAt(48000, 100000, 1000.0));
  std::vector<Progress> progress;
  auto callbacks = kernelCallbacks();
  callbacks.progress = [&](const Progress& p) { progress.push_back(p); };
  const auto fromFile = convert(input, callbacks);
  EXPECT_EQ(fromFile.outputFrames, 91875u);
  EXPECT_EQ(fromFile.method, kFileKernelMethod);
  // 44100 and 48000 share the factor 300, and 44100 / 300 = 147. The product is 127008 bytes.
  EXPECT_EQ(fromFile.kernelBytes, 4u * 147u * 216u);
  EXPECT_EQ(fromFile.framesDecoded, 100000u);
  EXPECT_EQ(progress[1].stage, 1);
  EXPECT_EQ(progress[2].stage, 3);
  EXPECT_EQ(progress[3].done, 1024u);
  const auto a = readCanonical(temp / "out.wav");
  expectSine(a, 1000.0, 2e-4);

  fs::remove(temp / "out.wav");
  // The 48000 kernel file is still in place, so the flag has to win over it.
  const auto generated = convert(input, {}, true);
  EXPECT_EQ(generated.method, kGeneratedKernelMethod);
  EXPECT_EQ(generated.outputFrames, 91875u);
  const auto b = readCanonical(temp / "out.wav");
  ASSERT_EQ(a.samples.size(), b.samples.size());
  double worst = 0;
  for (std::size_t i = 0; i < a.samples.size(); ++i)
    worst = std::max(worst, static_cast<double>(std::abs(a.samples[i] - b.samples[i])));
  // The two results must agree more closely than either has to match the ideal sine, since an
  // error common to both kernels cancels in the difference.
  EXPECT_LT(worst, 1e-5);
  expectNoScratchLeft();
}

TEST_F(CanonicalizeTest, ElevenKilohertzMonoUsesACompactKernel) {
  std::vector<std::int32_t> values;
  for (int i = 0; i < 5000; ++i)
    values.push_back(
        static_cast<std::int32_t>(std::lround(16383.0 * std::sin(2 * std::numbers::pi * 440.0 * i / 11025.0))));
  // No kernel file is shipped and generation is not forced, so this takes the fallback to a
  // generated kernel. Four output frames per input frame turn 5000 into 20000.
  const auto result = convert(wavFile(1, 11025, 16, values));
  EXPECT_EQ(result.outputFrames, 20000u);
  EXPECT_EQ(result.method, kGeneratedKernelMethod);
  EXPECT_EQ(result.sourceChannels, 1);
  EXPECT_EQ(result.sourceBits, 16);
  const auto out = readCanonical(temp / "out.wav");
  double worst = 0;
  // Skipping 400 output frames at each end leaves out 100 input frames there.
  for (std::uint64_t i = 400; i + 400 < out.frames; ++i) {
    const double v = 16383.0 / 32768.0 * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / 44100.0);
    worst = std::max(worst, std::abs(out.samples[2 * i] - v));
    ASSERT_EQ(out.samples[2 * i], out.samples[2 * i + 1]);
  }
  EXPECT_LT(worst, 2e-3);
}

TEST_F(CanonicalizeTest, ConstantInputStaysConstantAcrossBlockBorders) {
  // 200,000 frames cross three block borders; both kernel forms sum to one.
  shipKernel(96000);
  std::vector<float> dc(2 * 200000, 0.25f);
  for (bool generated : {false, true}) {
    SCOPED_TRACE(generated);
    fs::remove(temp / "out.wav");
    convert(wavFloatFile(2, 96000, dc), kernelCallbacks(), generated);
    const auto out = readCanonical(temp / "out.wav");
    EXPECT_EQ(out.frames, canonicalFrameCount(200000, 96000));
    // Here the ends are included. Repeating the edge frames of a constant gives the same constant,
    // so even the first and last outputs must hold.
    for (float s : out.samples)
      ASSERT_NEAR(s, 0.25f, 1e-6f);
  }
}

TEST_F(CanonicalizeTest, CancellationLeavesNothingBehind) {
  shipKernel(48000);
  auto callbacks = kernelCallbacks();
  int calls = 0;
  // Counts only stage 3 reports, so the cancel request comes once conversion is under way and not
  // while the kernel is being prepared.
  callbacks.progress = [&](const Progress& p) { calls += p.stage == 3; };
  callbacks.cancel = [&] { return calls >= 3; };
  EXPECT_THROW(convert(wavFloatFile(2, 48000, sineAt(48000, 20000, 100.0)), callbacks), Cancelled);
  EXPECT_FALSE(fs::exists(temp / "out.wav"));
  expectNoScratchLeft();
}

TEST_F(CanonicalizeTest, InputRewrittenDuringConversionFails) {
  auto callbacks = kernelCallbacks();
  bool touched = false;
  callbacks.progress = [&](const Progress& p) {
    // The flag limits the change to a single append. The temporary stream closes at the end of its
    // statement, so the two extra bytes are in the file before the conversion goes on.
    if (p.stage == 3 && !touched) {
      touched = true;
      std::ofstream(temp / "in.wav", std::ios::binary | std::ios::app) << "xx";
    }
  };
  EXPECT_EQ(errorOf([&] { convert(wavFloatFile(2, 44100, std::vector<float>(2 * 100000, 0.1f)), callbacks); }),
            "input changed during conversion");
  EXPECT_FALSE(fs::exists(temp / "out.wav"));
}

TEST_F(CanonicalizeTest, PcmSourceReadsRangesAndRefusesBadOnes) {
  std::vector<float> samples;
  // Each sample equals its own index, so a value read back tells where it came from. The indices
  // stay below 2^24, where floats hold integers exactly.
  for (int i = 0; i < 2 * 70000; ++i)
    samples.push_back(static_cast<float>(i));
  temp.write("in.wav", wavFloatFile(2, 44100, samples));
  auto source = openPcmSource(temp / "in.wav", {});
  EXPECT_EQ(source->frames(), 70000u);
  EXPECT_EQ(source->rate(), 44100u);
  std::vector<float> got(2 * 10);
  // Covers frames 65530 to 65539, with the border at 65536. The first value must be 2 * 65530 =
  // 131060.
  source->readFrames(65530, 10, got.data()); // crosses a block border
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(got[i], static_cast<float>(2 * 65530 + i));
  // Reading nothing at the very end is valid, even with a null target. One frame further on it is
  // refused, as the first pair below shows.
  source->readFrames(70000, 0, nullptr);
  // The second pair ends at frame 70001, one too far. In the third, 2^62 frames of 8 bytes make
  // 2^65, which wraps to 0 in 64 bits, so the range has to be checked in frames before any byte
  // count is formed.
  for (auto [start, count] : {std::pair<std::uint64_t, std::uint64_t>{70001, 0}, {69999, 2}, {0, 1ull << 62}})
    EXPECT_EQ(errorOf([&] { source->readFrames(start, count, got.data()); }), "PCM read range invalid");
  EXPECT_EQ(errorOf([&] { source->readFrames(0, 1, nullptr); }), "PCM read range invalid");
}

} // namespace
} // namespace demucs::canonical
