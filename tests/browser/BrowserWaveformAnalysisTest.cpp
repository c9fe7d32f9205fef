// Waveform scans of real files made in the test: the key and limit checks,
// the folding of frames into points, tempo, cancellation, hostile files, and
// a table per container of what the decoder qualification accepts.
#include "browser/BrowserWaveformAnalysis.h"
#include "browser/WaveformAnalysisDetail.h"

#include "tests/support/FlacFixture.h"
#include "tests/support/FuzzSeeds.h"
#include "tests/support/Mp3Fixture.h"
#include "tests/support/Signals.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TempoTagFixtures.h"
#include "tests/support/WavAiffBuilder.h"
#include "tests/support/codecs/CodecFixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvane::prototype {
namespace {

using Outcome = BrowserWaveformAnalysis::Outcome;
using Status = Outcome::Status;
using Bytes = std::vector<std::uint8_t>;
// Outcomes are compared with these texts in full, so a change of wording in the analysis has to be
// made here too.
constexpr const char* damaged = "The waveform source is damaged or changed.";
constexpr const char* overBudget = "Waveform analysis exceeded its resource budget.";
constexpr const char* noDecoder = "This format has no qualified bounded waveform decoder.";

// Values run from -10000 to 9999 in steps of 37 and wrap, so they fit 16 bits and neighbouring
// samples differ. The sequence repeats after 20,000 values.
std::vector<std::int32_t> ramp(std::size_t values) {
  std::vector<std::int32_t> out(values);
  for (std::size_t i = 0; i < values; ++i)
    out[i] = static_cast<std::int32_t>((i * 37) % 20000) - 10000;
  return out;
}

class WaveformAnalysis : public test::TempFolderTest {
protected:
  // Builds a request whose key carries the stamp of the file as it is now, so write the file
  // before calling this. If the stamp cannot be captured, the key keeps its defaults.
  BrowserWaveformAnalysis::Request requestFor(const std::filesystem::path& path, std::uint32_t rate = 44100,
                                              std::uint32_t converted = 0, std::uint32_t points = 256) {
    BrowserWaveformAnalysis::Request request;
    request.source = juce::File(path.string());
    if (auto key = LocalFileStamp::capture(request.source, rate, converted))
      request.key = *key;
    // Set after the captured key is copied in, since that assignment replaces the whole key.
    request.key.extra2 = points;
    return request;
  }
  // Writes, stamps and scans in one go, with empty callbacks for cancellation, phases and
  // progress. The name matters as well as the bytes, because the tempo can be taken from it.
  Outcome scanFile(const std::string& name, const Bytes& bytes, bool interactive = true) {
    auto request = requestFor(temp.write(name, bytes));
    request.interactive = interactive;
    return BrowserWaveformAnalysis::scan(request, {}, {}, {});
  }
  // The ramp is interleaved stereo, so it needs two values per frame.
  Bytes wav(std::size_t frames = 10000) { return test::wavFile(2, 44100, 16, ramp(frames * 2)); }
};

TEST_F(WaveformAnalysis, KeysOutsideTheirRangesAreDamage) {
  const auto path = temp.write("a.wav", wav());
  // Zero points and 16,385 points lie outside the accepted range with version 1; the last pair has
  // a usable point count but version 2.
  for (auto [version, points] : {std::pair{1u, 0u}, {1u, 16385u}, {2u, 256u}}) {
    // The request starts from a real, intact file, so the changed key fields are what makes the
    // scan fail.
    auto request = requestFor(path);
    request.key.extra1 = version;
    request.key.extra2 = points;
    const auto outcome = BrowserWaveformAnalysis::scan(request, {}, {}, {});
    EXPECT_EQ(outcome.status, Status::failed);
    EXPECT_EQ(outcome.message, damaged);
    // Usage is reported as complete even when the scan fails early, so a caller can still account
    // for what was spent.
    EXPECT_TRUE(outcome.usage.complete);
  }
}

TEST_F(WaveformAnalysis, MemoryBelowTheFixedPartIsRefusedInTheBackgroundAndFailsInteractively) {
  const auto path = temp.write("a.wav", wav());
  for (bool interactive : {false, true}) {
    auto request = requestFor(path);
    request.interactive = interactive;
    // One byte short of 6 MiB (6,291,456).
    request.memoryLimit = 6291455;
    const auto outcome = BrowserWaveformAnalysis::scan(request, {}, {}, {});
    // The same shortage has two outcomes: a background scan is refused, while one somebody waits
    // for fails. The message is the same for both.
    EXPECT_EQ(outcome.status, interactive ? Status::failed : Status::refused);
    EXPECT_EQ(outcome.message, overBudget);
  }
}

TEST_F(WaveformAnalysis, AShortFileGetsOnePointPerFrameEachCoveringZero) {
  auto request = requestFor(temp.write("short.wav", test::wavFile(1, 44100, 16, ramp(100))));
  const auto outcome = BrowserWaveformAnalysis::scan(request, {}, {}, {});
  ASSERT_EQ(outcome.status, Status::ready) << outcome.message;
  // The request asks for 256 points, but 100 frames cannot fill them, so the result is shorter and
  // not padded.
  ASSERT_EQ(outcome.result->peaks.size(), 100u);
  // The first 100 ramp values are all negative, from -10000 to -6337, so a maximum of zero cannot
  // come from the samples. The first frame, for instance, spans from about -0.305 up to 0.
  for (const auto& peak : outcome.result->peaks)
    EXPECT_TRUE(peak.min <= 0.0f && peak.max >= 0.0f);
  EXPECT_EQ(outcome.result->frames, 100u);
  EXPECT_DOUBLE_EQ(outcome.result->duration, 100.0 / 44100.0);
}

TEST_F(WaveformAnalysis, PointsRoundUpAtTheSourceRateAndDownWhenConverted) {
  std::vector<std::int32_t> values;
  // The values rise from frame to frame, so the maximum of a point tells which frame was its last:
  // 3072 means frame 2.
  for (int i = 1; i <= 10; ++i)
    values.push_back(i * 1024);
  const auto path = temp.write("ten.wav", test::wavFile(1, 44100, 16, values));
  // Ten frames over four points put the ends at 2.5, 5, 7.5 and 10. Rounded up they are 3, 5, 8
  // and 10, so the last frames are 2, 4, 7 and 9; rounded down they are 2, 5, 7 and 10, giving 1,
  // 4, 6 and 9.
  const std::vector<std::vector<int>> lastFrames = {{2, 4, 7, 9}, {1, 4, 6, 9}};
  // The flag also picks the row of expected frames. The rate stays at 44,100 in both runs, so the
  // rounding is what differs.
  for (std::uint32_t converted : {0u, 1u}) {
    auto request = requestFor(path, 44100, converted, 4);
    const auto outcome = BrowserWaveformAnalysis::scan(request, {}, {}, {});
    ASSERT_EQ(outcome.status, Status::ready) << outcome.message;
    ASSERT_EQ(outcome.result->peaks.size(), 4u);
    // The first point, for example, peaks at 3072 / 32768 = 0.09375 at the source rate and at 2048
    // / 32768 = 0.0625 when converted.
    for (int k = 0; k < 4; ++k)
      EXPECT_FLOAT_EQ(outcome.result->peaks[k].max, (lastFrames[converted][k] + 1) * 1024 / 32768.0f)
          << "converted " << converted << " point " << k;
  }
}

TEST_F(WaveformAnalysis, ConversionDescribesTheAudioAtTheKeysRate) {
  // 96,000 stereo values are 48,000 frames, one second at 48 kHz, so conversion to the key's
  // 44,100 must give exactly 44,100 frames.
  auto request = requestFor(temp.write("a.wav", test::wavFile(2, 48000, 16, ramp(96000))), 44100, 1, 512);
  const auto outcome = BrowserWaveformAnalysis::scan(request, {}, {}, {});
  ASSERT_EQ(outcome.status, Status::ready) << outcome.message;
  EXPECT_EQ(outcome.result->frames, 44100u);
  // Work is counted on both sides of the conversion: frames read at the file's rate and frames
  // produced at the key's.
  EXPECT_EQ(outcome.usage.convertedFrames, 44100u);
  EXPECT_EQ(outcome.usage.sourceFrames, 48000u);
  EXPECT_EQ(outcome.result->peaks.size(), 512u);
}

TEST_F(WaveformAnalysis, TheFileNameGivesTheTempoWhenNoTagDoes) {
  const auto outcome = scanFile("Loop 120 BPM.wav", wav());
  ASSERT_EQ(outcome.status, Status::ready) << outcome.message;
  // Must hold before the next line, which reads the tempo through it.
  ASSERT_TRUE(outcome.result->details);
  EXPECT_DOUBLE_EQ(*outcome.result->details, 120.0);
}

TEST_F(WaveformAnalysis, ProgressComesAfterTheFirstBlockAndAtMost32Times) {
  // 200,000 frames are about 49 blocks of 4,096, more than the 32 reports allowed, so the scan has
  // to leave some out.
  auto request = requestFor(temp.write("long.wav", wav(200000)));
  std::vector<std::uint64_t> reduced;
  const auto outcome = BrowserWaveformAnalysis::scan(
      request, {}, {}, [&](const BrowserWaveformAnalysis::Progress& p) { reduced.push_back(p.reducedFrames); });
  ASSERT_EQ(outcome.status, Status::ready) << outcome.message;
  ASSERT_FALSE(reduced.empty());
  EXPECT_EQ(reduced.front(), 4096u);
  // The last report must cover the whole file even though others were dropped, or a progress
  // display would stop short of the end.
  EXPECT_EQ(reduced.back(), 200000u);
  EXPECT_LE(reduced.size(), 32u);
  EXPECT_GE(reduced.size(), 31u);
}

TEST_F(WaveformAnalysis, CancellingKeepsWhatWasSpent) {
  auto request = requestFor(temp.write("long.wav", wav(200000)));
  int calls = 0;
  // Cancellation begins with the 41st question and stays on. By then the scan has read and worked
  // on something, which the usage checks below rely on.
  const auto outcome = BrowserWaveformAnalysis::scan(request, [&] { return ++calls > 40; }, {}, {});
  EXPECT_EQ(outcome.status, Status::cancelled);
  // Cancelling is not an error, so the status alone reports it.
  EXPECT_TRUE(outcome.message.empty());
  EXPECT_TRUE(outcome.usage.complete);
  EXPECT_GT(outcome.usage.inputBytes, 0u);
  EXPECT_GT(outcome.usage.workUnits, 0u);
}

TEST_F(WaveformAnalysis, PcmBudgetChecksTheInputLimit) {
  BrowserWaveformAnalysis::Request request;
  // With the default limits this amount passes, so the refusal further down comes from the lowered
  // input limit.
  EXPECT_NO_THROW(request.checkPcmBudget(1000000, 2));
  // That is 1 MiB. Two million samples would exceed it even at one byte each.
  request.inputLimit = 1048576;
  try {
    request.checkPcmBudget(1000000, 2);
    // Reached when nothing was thrown; without it a missing refusal would let the test pass.
    FAIL() << "no refusal";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), overBudget);
  }
}

TEST_F(WaveformAnalysis, PreparedAudioAndPcmFilesAreScannedInteractivelyOnly) {
  std::vector<float> samples(2 * 5000, 0.25f);
  engine::DecodedAudio audio(44100, 2, samples);
  BrowserWaveformAnalysis::Request request;
  request.key.sampleRate = 44100;
  // The kind in the key has to fit the source: 1 goes with prepared audio here, and it is set to 0
  // before the PCM file is scanned.
  request.key.kind = 1;
  auto outcome = BrowserWaveformAnalysis::scanPrepared(request, audio, {}, {}, {});
  ASSERT_EQ(outcome.status, Status::ready) << outcome.message;
  EXPECT_FLOAT_EQ(outcome.result->peaks[3].max, 0.25f);
  // The same audio and key are used again, so the refusal comes from running in the background. It
  // is marked unsupported, which tells it apart from a refusal over the budget.
  request.interactive = false;
  outcome = BrowserWaveformAnalysis::scanPrepared(request, audio, {}, {}, {});
  EXPECT_EQ(outcome.status, Status::refused);
  EXPECT_TRUE(outcome.unsupported);

  PreviewPcmFile pcm(44100, 2, 5000);
  // The samples go straight to the file descriptor as 4-byte floats: 10,000 values, 40,000 bytes.
  // A short write ends the test here, before the scan could read a partly filled file.
  ASSERT_EQ(::pwrite(pcm.fd(), samples.data(), samples.size() * 4, 0), static_cast<ssize_t>(samples.size() * 4));
  request.interactive = true;
  request.key.kind = 0;
  outcome = BrowserWaveformAnalysis::scanPcmFile(request, pcm, {}, {}, {});
  ASSERT_EQ(outcome.status, Status::ready) << outcome.message;
  EXPECT_EQ(outcome.result->frames, 5000u);
}

// ---- hostile files

TEST_F(WaveformAnalysis, AFileThatChangesBetweenBlocksIsDamage) {
  // Growing leaves the bytes already there untouched, while cutting removes data the scan has yet
  // to read. Both must be noticed.
  for (bool grow : {true, false}) {
    const auto path = temp.write(grow ? "grow.wav" : "cut.wav", wav(100000));
    auto request = requestFor(path);
    int blocks = 0;
    const auto outcome =
        BrowserWaveformAnalysis::scan(request, {},
                                      [&](BrowserWaveformAnalysis::Phase phase, const BrowserWaveformAnalysis::Usage&) {
                                        // The counter moves in the decoding phase alone, because
                                        // || skips it for other phases. The file is changed once,
                                        // at the third block, when the opening checks are already
                                        // past.
                                        if (phase != BrowserWaveformAnalysis::Phase::decoding || ++blocks != 3)
                                          return;
                                        // Another thread writes, as a program saving the file would.
                                        std::async(std::launch::async, [&] {
                                          // Four extra bytes after the audio are enough; none of
                                          // the samples change.
                                          if (grow) {
                                            std::ofstream(path, std::ios::app | std::ios::binary) << "more";
                                          } else {
                                            // The file holds 400,000 bytes of samples, so 30,000
                                            // leaves less than a tenth of them.
                                            std::filesystem::resize_file(path, 30000);
                                          }
                                        }).get();
                                      },
                                      {});
    EXPECT_EQ(outcome.status, Status::failed);
    EXPECT_EQ(outcome.message, damaged);
    // The blocks folded before the change must not come back as a partial waveform.
    EXPECT_FALSE(outcome.result);
  }
}

TEST_F(WaveformAnalysis, LinksFifosAndFoldersAreDamageFoundWithoutBlocking) {
  const auto target = temp.write("real.wav", wav());
  std::filesystem::create_symlink(target, temp / "link.wav");
  // Opening a pipe for reading normally waits until someone opens it for writing, and nobody does
  // here.
  ASSERT_EQ(::mkfifo((temp / "pipe.wav").c_str(), 0600), 0);
  std::filesystem::create_directory(temp / "folder.wav");
  for (const char* name : {"link.wav", "pipe.wav", "folder.wav", "missing.wav"}) {
    // The key is filled by hand, not through requestFor, since some of these names have no regular
    // file to stamp.
    BrowserWaveformAnalysis::Request request;
    request.source = juce::File((temp / name).string());
    request.key.sampleRate = 44100;
    // Runs on another thread so that a blocked scan shows up as a timeout with the name of the
    // entry.
    auto running = std::async(std::launch::async, [&] { return BrowserWaveformAnalysis::scan(request, {}, {}, {}); });
    ASSERT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready) << name;
    const auto outcome = running.get();
    EXPECT_EQ(outcome.status, Status::failed) << name;
    EXPECT_EQ(outcome.message, damaged) << name;
  }
}

// ---- qualification, a table per container

struct Case {
  // Also the name the file is written under, so its extension must suit the container.
  std::string name;
  Bytes bytes;
  Status status;
  std::string message;
  // Cases run as interactive scans unless they say otherwise; the background rows set this to
  // false and usually expect a refusal.
  bool interactive = true;
  bool unsupported = false;
};

class Qualification : public WaveformAnalysis {
protected:
  // Writes each case to a file, scans it and compares status, message and the unsupported flag.
  // The trace names the case when a check fails, and the remaining cases still run.
  void run(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      // Cases of up to 256 KiB are also handed on as fuzz seeds, so a new row in a table feeds the
      // fuzzer too.
      if (c.bytes.size() <= 262144)
        test::writeFuzzSeed("fuzz_waveform_qualification", c.name, c.bytes);
      const auto outcome = scanFile(c.name, c.bytes, c.interactive);
      EXPECT_EQ(outcome.status, c.status) << outcome.message;
      EXPECT_EQ(outcome.message, c.message);
      EXPECT_EQ(outcome.unsupported, c.unsupported);
    }
  }
};

TEST_F(Qualification, WavAndAiff) {
  const auto values = ramp(2000);
  const Bytes id3Flagged = test::id3Tag(3, {Bytes(32, 0)}, 0x08);
  const auto fmt = test::waveFormatBody(1, 2, 44100, 16);
  const auto pcm = test::pcmBytes(values, 16, false);
  Bytes odd = pcm;
  odd.push_back(0); // one byte more: a mono 8-bit sound chunk of odd length
  // Builds a file whose RIFF size is one too small, in two ways. RIFF pads a chunk of odd length
  // to an even one, so after three bytes of "note" the uncounted byte is mere padding and the file
  // is accepted. After four bytes it is a stray byte outside the structure, which is damage.
  const auto oneLonger = [&](bool oddLast) {
    auto builder = test::ChunkFileBuilder(test::ChunkFileBuilder::Kind::wave).chunk("fmt ", fmt).chunk("data", pcm);
    if (oddLast)
      builder.chunk("note", Bytes(3, 'x'));
    else
      builder.chunk("note", Bytes(4, 'x'));
    auto bytes = builder.bytes();
    if (!oddLast)
      bytes.push_back(0);
    // The size field leaves out the last byte.
    const std::uint32_t size = static_cast<std::uint32_t>(bytes.size() - 9);
    // The RIFF size stands at offset 4, behind the four letters of the file type.
    std::memcpy(bytes.data() + 4, &size, 4);
    return bytes;
  };
  std::vector<float> floats(2000, 0.5f);
  // Format 3 is IEEE float, which has no 24-bit form. The data length does fit 1,000 stereo frames
  // of 3 bytes a sample, so the format is what must be refused.
  const auto float24 = test::ChunkFileBuilder(test::ChunkFileBuilder::Kind::wave)
                           .chunk("fmt ", test::waveFormatBody(3, 2, 44100, 24))
                           .chunk("data", Bytes(6000, 0))
                           .bytes();
  // AIFF stores its rate as an extended float, so 44,100.5 can be written, but the scan works with
  // whole rates.
  const auto aiffHalf = test::ChunkFileBuilder(test::ChunkFileBuilder::Kind::aiff)
                            .chunk("COMM", test::aiffCommBody(2, 1000, 16, 44100.5L))
                            .chunk("SSND", test::aiffSsndBody(test::pcmBytes(values, 16, true)))
                            .bytes();
  run({
      {"id3-flag.wav", test::joined({id3Flagged, test::wavFile(2, 44100, 16, values)}), Status::failed, damaged},
      {"longer-even.wav", oneLonger(false), Status::failed, damaged},
      {"longer-odd.wav", oneLonger(true), Status::ready, ""},
      {"float24.wav", float24, Status::failed, damaged},
      {"float32.wav", test::wavFloatFile(2, 44100, floats), Status::ready, ""},
      {"half.aiff", aiffHalf, Status::failed, damaged},
      {"plain.aiff", test::aiffFile(2, 44100, 16, values), Status::ready, ""},
  });
}

// Builds an APEv2 tag of header, items and footer. An item is its value's length, a flags word,
// the key with a closing zero, then the value without one.
Bytes apeTag(const std::vector<std::pair<std::string, std::string>>& items) {
  Bytes body;
  for (const auto& [key, value] : items) {
    test::putLe32(body, static_cast<std::uint32_t>(value.size()));
    test::putLe32(body, 0);
    body.insert(body.end(), key.begin(), key.end());
    body.push_back(0);
    body.insert(body.end(), value.begin(), value.end());
  }
  const auto block = [&](std::uint32_t flags) {
    Bytes b = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};
    test::putLe32(b, 2000);
    // The stored size counts the items and the 32-byte footer but not the header, as the format
    // demands.
    test::putLe32(b, static_cast<std::uint32_t>(body.size() + 32));
    test::putLe32(b, static_cast<std::uint32_t>(items.size()));
    test::putLe32(b, flags);
    // The fields take 24 bytes; the remaining 8 are reserved and must be zero.
    b.resize(32, 0);
    return b;
  };
  // Bit 31 says that the tag has a header, and bit 29 marks the block that is the header, so the
  // footer carries the first bit alone.
  return test::joined({block(0xA0000000u), body, block(0x80000000u)});
}

TEST_F(Qualification, Mp3) {
  const Bytes audio = test::encodeMp3(temp.path(), test::sine(44100, 44100, 220.0, 0.3f, 2), 2, 44100);
  // An ID3v1 tag is 128 bytes at the very end of the file, starting with "TAG", so it is joined
  // after the APE tag.
  Bytes id3v1 = {'T', 'A', 'G'};
  id3v1.resize(128, 0);
  // 700 zero bytes after the audio pass as padding. The copy below differs from this one in its
  // last byte alone, so trailing bytes have to be looked at right to the end.
  Bytes padded = audio;
  padded.resize(audio.size() + 700, 0);
  Bytes dirty = padded;
  dirty.back() = 1;
  // More tag frames than the tempo probe may visit, and none of them a tempo.
  std::vector<Bytes> many;
  // A frame here is 11 bytes: four for the name, four for a length of 1, two for flags and one of
  // content.
  for (int i = 0; i < 5000; ++i)
    many.push_back({'P', 'R', 'I', 'V', 0, 0, 0, 1, 0, 0, 'x'});
  const Bytes crowded = test::joined({test::id3Tag(3, many), audio});
  // The key with byte 7F is refused because APE keys are limited to 20 to 7E. The crowded file
  // shows the two modes parting: interactively it is drawn without a tempo, in the background it
  // is refused, although the plain MP3 is accepted there.
  run({
      {"plain.mp3", audio, Status::ready, ""},
      {"tagged.mp3", test::joined({audio, apeTag({{"Artist", "Someone"}}), id3v1}), Status::ready, ""},
      {"bad-key.mp3", test::joined({audio, apeTag({{std::string("Ar\x7Ft"), "x"}}), id3v1}), Status::failed, damaged},
      {"padded.mp3", padded, Status::ready, ""},
      {"dirty.mp3", dirty, Status::failed, damaged},
      {"crowded.mp3", crowded, Status::ready, ""},
      {"crowded-background.mp3", crowded, Status::refused, noDecoder, false, true},
      {"plain-background.mp3", audio, Status::ready, "", false},
  });
}

TEST_F(Qualification, Flac) {
  const auto values = ramp(2 * 20000);
  const Bytes flac = test::encodeFlac(values, 2, 16, 44100);
  auto parts = test::splitFlac(flac);
  // Puts a second STREAMINFO directly behind the first. The copy is identical, so it is the
  // repetition that is damage, not the content.
  auto twice = parts;
  twice.blocks.insert(twice.blocks.begin() + 1, parts.blocks.front());
  auto padding = parts;
  // Block type 1 is padding and each block is valid. It is their number that uses up the budget,
  // which is why the expected message speaks of resources and not of damage.
  for (int i = 0; i < 5000; ++i)
    padding.blocks.push_back({1, Bytes(4, 0)});
  // Frames of 4096 samples, one of them 1024 long in the middle: its bytes
  // fall below a minimum frame size taken from the others.
  const std::vector<test::HandFlacFrame> frames = {{4096, {}}, {1024, {}}, {4096, {}}};
  // 9,216 frames are 4,096 + 1,024 + 4,096, matching the list of hand-made FLAC frames.
  auto hand = test::splitFlac(test::handBuiltFlac(ramp(2 * 9216), 2, 44100, frames, 16, 4096));
  auto& info = hand.blocks.front().body;
  // 16,384 bytes is a full block of 4,096 stereo samples at two bytes each; the short one holds
  // 4,096 bytes of samples.
  const std::uint32_t minimumFrame = 2 * 4096 * 2; // above the short frame's bytes
  // STREAMINFO keeps the minimum frame size in bytes 4 to 6, highest byte first, so 16,384 is
  // stored as 00 40 00.
  info[4] = static_cast<std::uint8_t>(minimumFrame >> 16);
  info[5] = static_cast<std::uint8_t>(minimumFrame >> 8);
  info[6] = static_cast<std::uint8_t>(minimumFrame);
  run({
      {"plain.flac", flac, Status::ready, ""},
      {"plain-background.flac", flac, Status::refused, noDecoder, false, true},
      {"twice.flac", test::joinFlac(twice), Status::failed, damaged},
      {"padding.flac", test::joinFlac(padding), Status::failed, overBudget},
      {"short-frame.flac", test::joinFlac(hand), Status::failed, damaged},
  });
}

TEST_F(Qualification, OggVorbisAndOpus) {
  const auto signal = test::sine(30000, 44100, 330.0, 0.4f, 2);
  const Bytes ogg = test::encodeOggVorbis(signal, 2, 44100);
  // A second stream of another serial interleaved page by page.
  Bytes other = ogg;
  // Goes from page to page. A page is a 27-byte header, a table with one length byte per segment,
  // and a body as long as those lengths together; byte 26 holds the number of segments.
  for (std::size_t at = 0; at + 27 <= other.size();) {
    const std::size_t segments = other[at + 26];
    std::size_t body = 0;
    for (std::size_t i = 0; i < segments; ++i)
      body += other[at + 27 + i];
    // Changes one byte of the serial number, which the page header keeps at offsets 14 to 17, so
    // these pages belong to another stream.
    other[at + 14] ^= 0x5A;
    // The checksum covers the whole page with its own four bytes set to zero, so they are cleared
    // before it is computed again. Without a new checksum the pages would count as damaged and the
    // test would not reach the question of streams.
    std::fill(other.begin() + static_cast<std::ptrdiff_t>(at + 22),
              other.begin() + static_cast<std::ptrdiff_t>(at + 26), 0);
    const std::uint32_t crc = test::oggCrc(other.data() + at, 27 + segments + body);
    std::memcpy(other.data() + at + 22, &crc, 4);
    at += 27 + segments + body;
  }
  // Length of the opening page, found by the same sum as in the loop above. It is the point where
  // the other stream is cut in.
  const std::size_t firstPage = [&] {
    std::size_t body = 0;
    for (std::size_t i = 0; i < ogg[26]; ++i)
      body += ogg[27 + i];
    return 27 + ogg[26] + body;
  }();
  // Both opening pages come first and then the rest of the original, so two streams run at the
  // same time. That differs from chaining, where one stream ends before the next begins.
  Bytes interleaved(ogg.begin(), ogg.begin() + static_cast<std::ptrdiff_t>(firstPage));
  interleaved.insert(interleaved.end(), other.begin(), other.begin() + static_cast<std::ptrdiff_t>(firstPage));
  interleaved.insert(interleaved.end(), ogg.begin() + static_cast<std::ptrdiff_t>(firstPage), ogg.end());
  // One bit inside the last page breaks that page's checksum; the pages before it stay valid.
  Bytes flipped = ogg;
  flipped[flipped.size() - 10] ^= 0x01;
  const Bytes opus = test::encodeOggOpus(test::sine(48000, 48000, 330.0, 0.4f, 2), 2);
  // Chained streams play one after the other and are accepted. Interleaved ones are reported as an
  // unsupported format, not as damage, because the file itself is well formed.
  run({
      {"plain.ogg", ogg, Status::ready, ""},
      {"chained.ogg", test::joined({ogg, other}), Status::ready, ""},
      {"interleaved.ogg", interleaved, Status::failed, noDecoder, true, true},
      {"flipped.ogg", flipped, Status::failed, damaged},
      {"plain-background.ogg", ogg, Status::refused, noDecoder, false, true},
      {"opus.opus", opus, Status::ready, ""},
      {"opus-background.opus", opus, Status::refused, noDecoder, false, true},
  });
}

TEST_F(Qualification, AHugeCodebookIsDamageBeforeAnyAllocation) {
  // Packet type 5 is the Vorbis setup header. The zero after the name is the number of codebooks
  // less one, so a single codebook follows.
  Bytes setup = {5, 'v', 'o', 'r', 'b', 'i', 's', 0};
  // Sync 0x564342, 32 dimensions, 2^20 entries, least significant bit first.
  const std::uint64_t fields = 0x564342ull | (32ull << 24) | ((1ull << 20) << 40);
  // The three fields take 24, 16 and 24 bits, eight bytes in all, and the lowest byte is written
  // first, so the sync value appears as 42 43 56.
  for (int i = 0; i < 8; ++i)
    setup.push_back(static_cast<std::uint8_t>(fields >> (8 * i)));
  // The packet ends after 64 bytes, while its codebook claims 1,048,576 entries of 32 values, over
  // 33 million numbers. The claim must be judged before memory is set aside for it.
  setup.resize(64, 0);
  BrowserWaveformAnalysis::Request request;
  waveform_analysis_detail::State state(request, {}, {}, {});
  try {
    waveform_analysis_detail::estimateVorbisSetup(state, setup);
    FAIL() << "accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), damaged);
  }
  // No memory may have been counted by the time the packet is refused.
  EXPECT_EQ(state.usage.peakBytes, 0u);
}

} // namespace
} // namespace sorvane::prototype
