/*
 * Opens made-up and encoded samples for preview and checks which container is recognised, what the
 * reader then delivers and what is refused. The path under test starts at the first bytes: ID3
 * tags are skipped, the container is named to an observer together with its offset, and then a
 * reader is built. That order lets a test see the format even when building the reader fails.
 * Refusals come in two forms, a null reader for bytes that are not recognised and an exception for
 * a known container that is damaged, and the tests keep them apart. Several cases run JUCE's own
 * reader or the whole-file decoder on the same bytes for comparison.
 */
#include "browser/PreviewReader.h"
#include "decoding/FlacSample.h"
#include "decoding/Mp3Reader.h"
#include "decoding/WavAiffContainer.h"
#include "tests/support/CafAiffcWriter.h"
#include "tests/support/ExpectThrow.h"
#include "tests/support/FlacFixture.h"
#include "tests/support/Mp3Fixture.h"
#include "tests/support/Mp4Writer.h"
#include "tests/support/Signals.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TempoTagFixtures.h"
#include "tests/support/WavAiffBuilder.h"
#include "tests/support/codecs/CodecFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>

namespace sorvane::prototype::preview_reader {
namespace {

using test::Bytes;
using test::throwsExactly;

// The exact text matters, since the tests compare the whole message and not just the exception
// type.
constexpr const char* damaged = "The sample is damaged or uses an unsupported audio format.";

// The last argument makes the stream keep its own copy, so it stays valid after the bytes it was
// made from are gone.
std::unique_ptr<juce::InputStream> streamOf(const Bytes& bytes) {
  return std::make_unique<juce::MemoryInputStream>(bytes.data(), bytes.size(), true);
}

// The offset starts at -1 and the format empty, so a test can tell an observer that was never
// called from one that was told offset 0.
struct Opened {
  std::unique_ptr<juce::AudioFormatReader> reader;
  std::optional<PreviewReaderFormat> format;
  std::int64_t offset = -1;
};

// Exceptions from openReader pass through, and what the observer recorded is then lost with the
// local result; formatOf is the helper for files that may throw.
Opened open(const Bytes& bytes, std::function<bool()> cancel = {}) {
  Opened out;
  out.reader = openReader(
      streamOf(bytes),
      [&](PreviewReaderFormat format, std::int64_t offset) {
        out.format = format;
        out.offset = offset;
      },
      std::move(cancel));
  return out;
}

// The container the observer is told of; the reader of a made-up body may
// refuse it afterwards.
std::optional<PreviewReaderFormat> formatOf(const Bytes& bytes) {
  std::optional<PreviewReaderFormat> seen;
  // Only runtime_error is swallowed, because that is how a damaged body is refused. Any other
  // exception still fails the test.
  try {
    openReader(streamOf(bytes), [&](PreviewReaderFormat format, std::int64_t offset) {
      seen = format;
      // The inputs of this helper have no tag in front, so the container must begin at byte 0.
      EXPECT_EQ(offset, 0);
    });
  } catch (const std::runtime_error&) {
  }
  return seen;
}

// Values climb by step from -15000 and wrap before 15000, so they fit 16 bits. With a step other
// than 0 neighbours differ, which shows up a read that is off by one.
std::vector<std::int32_t> ramp(std::size_t count, std::int32_t step) {
  std::vector<std::int32_t> values;
  for (std::size_t i = 0; i < count; ++i)
    values.push_back(static_cast<std::int32_t>((static_cast<std::int32_t>(i) * step) % 30000 - 15000));
  return values;
}

std::vector<float> readChannel(juce::AudioFormatReader& reader, int channel, juce::int64 start, int count) {
  juce::AudioBuffer<float> buffer(static_cast<int>(reader.numChannels), count);
  // The count may reach past the end of the file; the tests rely on zeros there.
  reader.read(&buffer, 0, count, start, true, true);
  return std::vector<float>(buffer.getReadPointer(channel), buffer.getReadPointer(channel) + count);
}

// Quality index 5, one channel. The result is lossy, so tests compare its level and length and not
// its samples.
Bytes oggVorbisFile(const std::vector<float>& mono, double rate) {
  juce::MemoryBlock block;
  {
    // The writer owns the output stream and must be destroyed before the block is read: its
    // destructor writes the last Ogg pages and lets the stream settle the block's size. Hence the
    // inner scope.
    std::unique_ptr<juce::AudioFormatWriter> writer(
        juce::OggVorbisAudioFormat().createWriterFor(new juce::MemoryOutputStream(block, false), rate, 1, 16, {}, 5));
    const float* channels[] = {mono.data()};
    writer->writeFromFloatArrays(channels, 1, static_cast<int>(mono.size()));
  }
  const auto* data = static_cast<const std::uint8_t*>(block.getData());
  return Bytes(data, data + block.getSize());
}

// An ID3v2.4 tag of one text frame, with a footer when asked.
Bytes id3WithFooter(bool footer, std::size_t padding) {
  Bytes frame = test::id3Frame(4, "TIT2", test::joined({Bytes{3}, test::bytesOf("name")}));
  // The zeros are added before the tag is built, so they lie inside it as padding and count in its
  // size.
  frame.resize(frame.size() + padding, 0);
  Bytes tag = test::id3Tag(4, {frame}, footer ? 0x10 : 0);
  if (footer) {
    Bytes tail = tag;
    tail[0] = '3';
    tail[1] = 'D';
    tail[2] = 'I';
    // The footer is the header again with "3DI" at the front. It lies outside the size in the
    // header, so skipping needs these ten bytes as well.
    tag.insert(tag.end(), tail.begin(), tail.begin() + 10);
  }
  return tag;
}

TEST(PreviewReader, MissingStreamIsAnError) {
  EXPECT_TRUE(throwsExactly<std::runtime_error>([] { openReader(nullptr); }, "Could not open the preview file."));
}

TEST(PreviewReader, OpensEveryContainerByItsFirstBytes) {
  test::TempFolder temp;
  const auto values = ramp(2000, 37);
  // A tenth of a second, long enough for the lossy cases to be measured from frame 2000 to 3000,
  // away from the codec's start.
  const auto signal = test::sine(4410, 44100, 440.0, 0.5f);
  const auto frames = static_cast<std::uint32_t>(signal.size());
  struct Case {
    const char* name;
    Bytes bytes;
    PreviewReaderFormat format;
    double rate;
    unsigned channels;
    std::int64_t length; // -1: only at least this much is known
    bool exact;          // samples equal the 16-bit ramp
  };
  // Lengths are in frames, so 2000 values give 1000 in stereo and 2000 in mono. MP3 gets -1, as
  // the encoder may add samples at either end; at least the original count must be there.
  const Case cases[] = {
      {"wav", test::wavFile(2, 48000, 16, values), PreviewReaderFormat::wav, 48000, 2, 1000, true},
      {"aiff", test::aiffFile(1, 22050, 16, values), PreviewReaderFormat::aiff, 22050, 1, 2000, true},
      {"flac", test::encodeFlac(values, 2, 16, 44100), PreviewReaderFormat::flac, 44100, 2, 1000, true},
      {"ogg", oggVorbisFile(signal, 44100), PreviewReaderFormat::oggVorbis, 44100, 1, frames, false},
      {"mp3", test::encodeMp3(temp.path(), signal, 1, 44100), PreviewReaderFormat::mp3, 44100, 1, -1, false},
      {"caf",
       test::cafFile({test::cafDescriptionChunk(32000, 0, 4, 2, 16),
                      test::cafDataChunk(test::storePcm(test::sine(800, 32000, 100.0, 0.5f, 2), 0, 16, 2, true))}),
       PreviewReaderFormat::caf, 32000, 2, 800, false},
      {"aiffc",
       test::aiffCFile({test::aiffCVersionChunk(), test::aiffCCommonChunk(1, 300, 16, test::extended80(16000), "NONE"),
                        test::aiffCSoundChunk(test::storePcm(test::sine(300, 16000, 100.0), 0, 16, 2, true))}),
       PreviewReaderFormat::aiffc, 16000, 1, 300, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Opened opened = open(c.bytes);
    ASSERT_TRUE(opened.reader);
    EXPECT_EQ(opened.format, c.format);
    EXPECT_EQ(opened.offset, 0);
    EXPECT_EQ(opened.reader->sampleRate, c.rate);
    EXPECT_EQ(opened.reader->numChannels, c.channels);
    if (c.length >= 0)
      EXPECT_EQ(opened.reader->lengthInSamples, c.length);
    else
      EXPECT_GE(opened.reader->lengthInSamples, frames);
    if (c.exact) {
      // Starts at frame 10 and not 0, so seeking is covered too. The ramp is interleaved, so the
      // left sample of frame 10 + i is at (10 + i) * channels.
      const auto left = readChannel(*opened.reader, 0, 10, 20);
      for (int i = 0; i < 20; ++i)
        EXPECT_EQ(left[i], static_cast<float>(values[(10 + i) * c.channels]) / 32768.0f);
    } else if (c.format == PreviewReaderFormat::oggVorbis || c.format == PreviewReaderFormat::mp3) {
      // Lossy: the tone is there at about its level.
      const auto middle = readChannel(*opened.reader, 0, 2000, 1000);
      float peak = 0;
      for (float x : middle)
        peak = std::max(peak, std::abs(x));
      EXPECT_NEAR(peak, 0.5f, 0.1f);
    }
  }
}

// A damaged page must make a read fail, since silence in its place would pass for part of the
// sample.
TEST(PreviewReader, DamagedVorbisAudioIsReportedNotReadAsSilence) {
  const auto signal = test::noise(44100 * 10, 5, 0.5f);
  Bytes ogg = oggVorbisFile(signal, 44100);
  // Corrupt audio late in the file: that page fails its checksum.
  for (std::size_t i = ogg.size() * 3 / 4; i < ogg.size() * 3 / 4 + 64; ++i)
    ogg[i] ^= 0x5A;
  const auto readsEverything = [](juce::AudioFormatReader& reader) {
    juce::AudioBuffer<float> buffer(1, 4096);
    bool all = true;
    for (juce::int64 at = 0; at < reader.lengthInSamples; at += 4096)
      all = reader.read(&buffer, 0, 4096, at, true, true) && all;
    return all;
  };
  // JUCE's own reader would say every block was read.
  std::unique_ptr<juce::AudioFormatReader> juceReader(
      juce::OggVorbisAudioFormat().createReaderFor(streamOf(ogg).release(), true));
  ASSERT_TRUE(juceReader);
  EXPECT_TRUE(readsEverything(*juceReader));

  Opened opened = open(ogg);
  EXPECT_EQ(opened.format, PreviewReaderFormat::oggVorbis);
  ASSERT_TRUE(opened.reader);
  EXPECT_FALSE(readsEverything(*opened.reader));
}

// Reads every frame in blocks; false when any read fails.
bool readsEveryFrame(juce::AudioFormatReader& reader, std::vector<float>* samples = nullptr) {
  // Smaller than a 1152-sample FLAC block, so the reads do not line up with the blocks and the
  // reader has to carry samples over.
  const int block = 1000;
  juce::AudioBuffer<float> buffer(static_cast<int>(reader.numChannels), block);
  bool all = true;
  for (juce::int64 at = 0; at < reader.lengthInSamples; at += block) {
    // Read first, then combined, so a failed block does not end the loop and the collected samples
    // keep their count.
    all = reader.read(&buffer, 0, block, at, true, true) && all;
    const auto n = static_cast<int>(std::min<juce::int64>(block, reader.lengthInSamples - at));
    // Collects in interleaved order, the layout of the whole decode it is compared with; n leaves
    // out the part of the last block beyond the end.
    for (int i = 0; samples != nullptr && i < n; ++i)
      for (int c = 0; c < buffer.getNumChannels(); ++c)
        samples->push_back(buffer.getSample(c, i));
  }
  return all;
}

// STREAMINFO's total-samples field (the low 36 bits of body bytes 10..17).
Bytes withTotalSamples(const Bytes& flac, std::uint64_t total) {
  auto parts = test::splitFlac(flac);
  auto& body = parts.blocks.at(0).body;
  // The upper half of body byte 13 belongs to the sample size and must survive; only the lower
  // half holds the top 4 bits of the count.
  body[13] = static_cast<std::uint8_t>((body[13] & 0xF0) | ((total >> 32) & 0x0F));
  // The other 32 bits go in with the highest byte first: 31000 is 0x7918 and becomes 00 00 79 18.
  for (int i = 0; i < 4; ++i)
    body[14 + i] = static_cast<std::uint8_t>(total >> (8 * (3 - i)));
  return test::joinFlac(parts);
}

// Whether the preview refuses the file: at opening or on some read.
bool previewRefuses(const Bytes& bytes) {
  // A null reader, an exception or a failed read all count as refusal, since damage may be noticed
  // at any of these stages.
  try {
    Opened opened = open(bytes);
    return !opened.reader || !readsEveryFrame(*opened.reader);
  } catch (const std::runtime_error&) {
    return true;
  }
}

// The whole-file decoder must turn down the same bytes as the preview, or a file could sound in
// one and fail in the other.
bool decodeRefuses(const Bytes& bytes) {
  try {
    decodeFlacSample(bytes, 1ull << 32, {});
  } catch (const std::exception&) {
    return true;
  }
  return false;
}

TEST(PreviewReader, FlacReadsWhatTheWholeDecodeGivesAndRefusesDamage) {
  std::vector<std::int32_t> values;
  for (const float x : test::noise(30000 * 2, 9, 0.6f))
    values.push_back(static_cast<std::int32_t>(x * 32767.0f));
  // Blocks of 1152 do not divide 30000: 26 of them reach 29952 and a short last block holds the
  // other 48 frames.
  const Bytes flac = test::encodeFlac(values, 2, 16, 44100, {.blockSize = 1152});
  const auto whole = decodeFlacSample(flac, 1ull << 32, {});
  {
    Opened opened = open(flac);
    ASSERT_TRUE(opened.reader);
    EXPECT_EQ(opened.reader->lengthInSamples, 30000);
    std::vector<float> samples;
    ASSERT_TRUE(readsEveryFrame(*opened.reader, &samples));
    // Equality without tolerance is right here: FLAC is lossless, so both paths must give the same
    // floats.
    EXPECT_TRUE(std::ranges::equal(samples, whole->samples()));
    // A read further back starts again; a forward skip decodes through.
    const auto again = readChannel(*opened.reader, 1, 500, 40);
    for (int i = 0; i < 40; ++i)
      ASSERT_EQ(again[static_cast<std::size_t>(i)], whole->samples()[(500 + static_cast<std::size_t>(i)) * 2 + 1]);
    // The read covers frames 29990 to 30009. Index 5 is frame 29995, still sound; index 15 is
    // frame 30005, past the end, and must be zero.
    const auto late = readChannel(*opened.reader, 0, 29990, 20);
    EXPECT_EQ(late[5], whole->samples()[29995 * 2]);
    EXPECT_EQ(late[15], 0.0f);
  }

  Bytes flipped = flac;
  for (std::size_t i = flac.size() / 2; i < flac.size() / 2 + 16; ++i)
    flipped[i] ^= 0x24;
  // The order matters: index 0, the file cut in the middle, and index 6, the largest count, are
  // used again after the loop.
  const struct {
    const char* name;
    Bytes bytes;
  } damage[] = {
      {"cut in the middle", Bytes(flac.begin(), flac.begin() + static_cast<long>(flac.size() / 2))},
      {"cut by one byte", Bytes(flac.begin(), flac.end() - 1)},
      {"one byte too many", test::joined({flac, Bytes{0}})},
      {"bits flipped", flipped},
      {"more frames promised", withTotalSamples(flac, 31000)},
      {"fewer frames promised", withTotalSamples(flac, 29000)},
      {"the largest count", withTotalSamples(flac, 4294967295ull)},
  };
  for (const auto& d : damage) {
    SCOPED_TRACE(d.name);
    // Refused at opening or on reading, whichever comes first; a wrong frame count, for example,
    // may only show at the end of the audio.
    EXPECT_TRUE(previewRefuses(d.bytes));
    EXPECT_TRUE(decodeRefuses(d.bytes));
  }
  // JUCE's reader would read the cut file as sound.
  std::unique_ptr<juce::AudioFormatReader> juceReader(
      juce::FlacAudioFormat().createReaderFor(streamOf(damage[0].bytes).release(), true));
  ASSERT_TRUE(juceReader);
  EXPECT_TRUE(readsEveryFrame(*juceReader));
  // A count no stream of this size can hold is refused before any decoding.
  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { open(damage[6].bytes); },
                                                "The FLAC sample is damaged or uses an unsupported format"));
}

TEST(PreviewReader, OpensOpusAacAndAlacThroughTheirOwnReaders) {
  const auto tone = test::sine(48000, 48000, 440.0, 0.5f, 2);
  // 8192 values in stereo are the 4096 frames expected of the ALAC case.
  std::vector<std::int32_t> ramp16;
  for (std::size_t i = 0; i < 8192; ++i)
    ramp16.push_back(static_cast<std::int32_t>(i % 1000) * 20 - 10000);
  const auto aac = test::encodeAac(tone, 2, 48000, 48000);
  struct Case {
    const char* name;
    Bytes bytes;
    PreviewReaderFormat format;
    double rate;
    std::int64_t length;
    bool lossless;
  };
  // ADTS has no field for the total length, so its length is not checked. AAC in MP4 must come out
  // at exactly 48000 frames, without the encoder's extra samples.
  const Case cases[] = {
      {"opus", test::encodeOggOpus(tone, 2), PreviewReaderFormat::oggOpus, 48000, 48000, false},
      {"aac in mp4", test::aacMp4(aac, 2, 48000, 48000), PreviewReaderFormat::restricted, 48000, 48000, false},
      {"adts", test::aacAdts(aac, 2, 48000), PreviewReaderFormat::restricted, 48000, -1, false},
      {"alac in mp4", test::alacMp4(test::encodeAlac(ramp16, 2, 44100, 16), 2, 44100, 16),
       PreviewReaderFormat::restricted, 44100, 4096, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A predicate that never cancels is passed, so these readers run with cancellation in use and
    // not just with an empty function.
    Opened opened = open(c.bytes, [] { return false; });
    ASSERT_TRUE(opened.reader);
    EXPECT_EQ(opened.format, c.format);
    EXPECT_EQ(opened.reader->sampleRate, c.rate);
    EXPECT_EQ(opened.reader->numChannels, 2u);
    if (c.length >= 0) {
      EXPECT_EQ(opened.reader->lengthInSamples, c.length);
    }
    if (c.lossless) {
      // Reads the right channel, which would expose swapped channels or a wrong stride; ALAC is
      // lossless, so the samples match exactly.
      const auto right = readChannel(*opened.reader, 1, 100, 10);
      for (int i = 0; i < 10; ++i)
        EXPECT_EQ(right[i], static_cast<float>(ramp16[(100 + i) * 2 + 1]) / 32768.0f);
    } else {
      // Frame 20000 is well inside the one-second tone, away from the codec's fade-in. Only the
      // level is compared.
      const auto middle = readChannel(*opened.reader, 0, 20000, 2000);
      float peak = 0;
      for (float x : middle)
        peak = std::max(peak, std::abs(x));
      EXPECT_NEAR(peak, 0.5f, 0.1f);
    }
  }
  // A cancelled open of the restricted reader stops with the loaders' message.
  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { open(cases[1].bytes, [] { return true; }); },
                                                "Sample loading cancelled."));
}

TEST(PreviewReader, TellsOpusFromVorbisAndRecognisesRestrictedContainers) {
  test::Mp4Track track;
  // The packets are filler and cannot be decoded, so these files go through formatOf, which
  // accepts a refusal after recognition.
  track.packets = test::fillerPackets(4, 20);
  const Bytes opusHead = test::joined({test::bytesOf("OpusHead"), Bytes(11, 1)});
  // Ogg alone does not settle the format: the first packet decides, "OpusHead" for Opus, or a byte
  // 1 and "vorbis" for Vorbis.
  const std::pair<Bytes, PreviewReaderFormat> cases[] = {
      {test::buildMp4(track).bytes, PreviewReaderFormat::restricted},
      {test::adtsStream(4, 4, 2, 20), PreviewReaderFormat::restricted},
      {test::oggStream({opusHead, test::joined({test::bytesOf("OpusTags"), test::vorbisComments("v", {})})}),
       PreviewReaderFormat::oggOpus},
      {test::oggStream({test::joined({Bytes{1}, test::bytesOf("vorbis"), Bytes(23, 0)})}),
       PreviewReaderFormat::oggVorbis},
  };
  for (const auto& [bytes, format] : cases)
    EXPECT_EQ(formatOf(bytes), format);
}

TEST(PreviewReader, SkipsId3TagsInFrontOfTheAudio) {
  const auto signal = test::sine(4410, 44100, 440.0, 0.5f);
  const Bytes first = id3WithFooter(false, 5);
  // A footer on the second tag makes its ten extra bytes count; if they were not skipped, the
  // search for audio would start at "3DI".
  const Bytes second = id3WithFooter(true, 100);
  const Bytes ogg = oggVorbisFile(signal, 44100);
  Opened opened = open(test::joined({first, second, ogg}));
  ASSERT_TRUE(opened.reader);
  EXPECT_EQ(opened.format, PreviewReaderFormat::oggVorbis);
  // The observer's offset is measured from the start of the file, so it is the sum of both tags.
  EXPECT_EQ(opened.offset, static_cast<std::int64_t>(first.size() + second.size()));
  EXPECT_EQ(first.size() + second.size(), (first.size() - 10) + 10 + (second.size() - 20) + 10 + 10);
  // The length is that of the audio alone, so the bytes in front do not affect the reader's
  // positions.
  EXPECT_EQ(opened.reader->lengthInSamples, static_cast<juce::int64>(signal.size()));

  // Tag sizes that are not synchsafe or run past the file, and too little
  // audio after the tags, give nothing and tell the observer nothing.
  Bytes badSize = test::joined({first, ogg});
  // Byte 7 is one of the four size bytes. They carry 7 bits each, so a set top bit makes the size
  // invalid.
  badSize[7] = 0x80;
  Bytes pastEnd = first;
  // The tag now claims one byte more than there is, and no audio follows it.
  pastEnd[9] = static_cast<std::uint8_t>(pastEnd[9] + 1);
  // The last entry leaves 11 bytes after the tag. They begin with "OggS", but that is too little
  // to be taken for a container.
  for (const Bytes& bytes : {badSize, pastEnd, test::joined({first, test::bytesOf("OggS1234567")})}) {
    const Opened refused = open(bytes);
    EXPECT_FALSE(refused.reader);
    EXPECT_FALSE(refused.format);
  }
}

// The pad loader reads WAV and AIFF only from the first byte of the file.
TEST(PreviewReader, RefusesWavAndAiffBehindATagAsDamaged) {
  const auto values = ramp(600, 11);
  const Bytes tag = id3WithFooter(false, 5);
  for (const Bytes& audio : {test::wavFile(1, 44100, 16, values), test::aiffFile(1, 44100, 16, values)}) {
    // Control: the same audio opens without the tag, so the refusal that follows is due to the tag
    // alone.
    EXPECT_TRUE(open(audio).reader);
    EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { open(test::joined({tag, audio})); }, damaged));
  }
}

TEST(PreviewReader, AtMost4096TagsAreSkipped) {
  const Bytes ogg = oggVorbisFile(test::sine(441, 44100, 440.0, 0.5f), 44100);
  // A tag without frames is just its ten-byte header, which keeps 4096 of them down to 40960
  // bytes.
  const Bytes emptyTag = test::id3Tag(3, {});
  const auto behind = [&](std::size_t tags) {
    Bytes out;
    for (std::size_t i = 0; i < tags; ++i)
      out.insert(out.end(), emptyTag.begin(), emptyTag.end());
    return test::joined({out, ogg});
  };
  const Opened most = open(behind(4096));
  EXPECT_TRUE(most.reader);
  EXPECT_EQ(most.offset, 4096 * 10);
  // One tag more gives a null reader, not an exception.
  EXPECT_FALSE(open(behind(4097)).reader);
}

TEST(PreviewReader, ContainersThatParseTheWholeFileRefuseTagsInFront) {
  const Bytes tag = id3WithFooter(false, 0);
  const Bytes opus = test::oggStream({test::joined({test::bytesOf("OpusHead"), Bytes(11, 1)}),
                                      test::joined({test::bytesOf("OpusTags"), test::vorbisComments("v", {})})});
  const Bytes caf = test::cafFile({test::cafDescriptionChunk(32000, 0, 2, 1, 16), test::cafDataChunk(Bytes(64, 0))});
  test::Mp4Track track;
  track.packets = test::fillerPackets(2, 20);
  for (const Bytes& bytes : {opus, caf, test::buildMp4(track).bytes}) {
    const Opened opened = open(test::joined({tag, bytes}));
    // These give no reader at all, unlike WAV and AIFF behind a tag, which throw.
    EXPECT_FALSE(opened.reader);
  }
}

TEST(PreviewReader, MpegFrameHeadersAreCheckedFieldByField) {
  struct Case {
    // Second and third byte of the frame header. The first is 0xFF throughout, and the fourth is
    // set below.
    std::uint8_t b1, b2;
    std::optional<PreviewReaderFormat> format;
  };
  const Case cases[] = {
      {0xFB, 0x90, PreviewReaderFormat::mp3},        // MPEG-1 Layer III, 128 kbit/s, 44.1 kHz
      {0xE3, 0x50, PreviewReaderFormat::mp3},        // MPEG-2.5
      {0xFB, 0xF0, std::nullopt},                    // bitrate field 15
      {0xFB, 0x00, std::nullopt},                    // free format
      {0xFB, 0x9C, std::nullopt},                    // sampling-rate field 3
      {0xEB, 0x90, std::nullopt},                    // reserved version
      {0xF9, 0x50, PreviewReaderFormat::restricted}, // layer 0: ADTS
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int{c.b1} << " " << int{c.b2});
    Bytes bytes{0xFF, c.b1, c.b2, 0xC4};
    // Zeros fill the rest, so no second frame follows; the decision rests on this one header.
    bytes.resize(400, 0);
    EXPECT_EQ(formatOf(bytes), c.format);
  }
}

// A WAV file whose metadata chunks JUCE's reader would parse.
Bytes wavWithMetadata(const std::vector<std::int32_t>& values) {
  Bytes cue;
  test::putLe32(cue, 1);
  // One cue point: its number, its position, the chunk it refers to, two starts of 0 and the
  // sample offset 100. Written low byte first, 0x61746164 spells "data".
  for (std::uint32_t v : {1u, 100u, 0x61746164u, 0u, 0u, 100u})
    test::putLe32(cue, v);
  // 602 bytes are the fixed part of a bext chunk, and the description is its first field.
  Bytes bext(602, 0);
  std::memcpy(bext.data(), "A description", 13);
  // The extra chunks lie before "fmt " and between it and "data", so leaving them out moves both
  // of the chunks that are kept.
  return test::ChunkFileBuilder(test::ChunkFileBuilder::Kind::wave)
      .chunk("LIST", test::listBody("INFO", {{"INAM", test::bytesOf("Title")}}))
      .chunk("fmt ", test::waveFormatBody(1, 1, 44100, 16))
      .chunk("cue ", cue)
      .chunk("bext", bext)
      .chunk("data", test::pcmBytes(values, 16, false))
      .bytes();
}

TEST(PreviewReader, ShowsJuceOnlyTheFormatAndSoundChunks) {
  const auto values = ramp(300, 7);
  const Bytes bytes = wavWithMetadata(values);
  std::unique_ptr<juce::AudioFormatReader> direct(
      juce::WavAudioFormat().createReaderFor(streamOf(bytes).release(), true));
  ASSERT_TRUE(direct);
  // Shows that JUCE does parse these chunks when given the file directly; without that, the empty
  // metadata below would prove nothing.
  EXPECT_TRUE(direct->metadataValues.containsKey("NumCuePoints"));
  EXPECT_TRUE(direct->metadataValues.containsKey("bwav description"));

  Opened opened = open(bytes);
  ASSERT_TRUE(opened.reader);
  EXPECT_EQ(opened.reader->metadataValues.size(), 0) << opened.reader->metadataValues.getDescription();
  EXPECT_EQ(opened.reader->lengthInSamples, 300);
  // The last frame is the one that would be wrong or missing if the removed chunks shifted the
  // sound data.
  EXPECT_EQ(readChannel(*opened.reader, 0, 299, 1)[0], static_cast<float>(values[299]) / 32768.0f);

  // Reads of any size through the stream see the file without its other
  // chunks, as the pad loader's reader does.
  const Bytes plain = test::wavFile(1, 44100, 16, values);
  // Pieces of 1, 3 and 5 bytes make reads begin and end at odd places, also across the joins
  // between kept chunks; 4096 covers the whole file in few reads.
  for (int piece : {1, 3, 5, 4096}) {
    auto source = streamOf(bytes);
    const auto layout = pcm_container::readContainerLayout(*source, true);
    pcm_container::AudioContainerStream stream(std::move(source), layout);
    ASSERT_EQ(stream.getTotalLength(), static_cast<juce::int64>(plain.size()));
    Bytes seen(plain.size());
    std::size_t at = 0;
    while (at < seen.size()) {
      // A read may return less than was asked for, so the loop goes on from what it got.
      const int got = stream.read(seen.data() + at, std::min<int>(piece, static_cast<int>(seen.size() - at)));
      // Fatal, because a read of 0 bytes before the end would keep the loop running forever.
      ASSERT_GT(got, 0);
      at += static_cast<std::size_t>(got);
    }
    // After the last byte the stream gives 0, as the end of a plain file would.
    EXPECT_EQ(stream.read(seen.data(), 1), 0);
    EXPECT_EQ(seen, plain) << "piece " << piece;
  }
}

TEST(PreviewReader, OnlyAWaveContainerSizeMayFallShort) {
  // 101 samples of 8 bits are an odd number of bytes, which is what makes the pad byte necessary.
  const auto values = ramp(101, 3);
  // An odd data chunk: its pad byte ends the file, outside the declared size.
  const Bytes wav = test::ChunkFileBuilder(test::ChunkFileBuilder::Kind::wave)
                        .chunk("fmt ", test::waveFormatBody(1, 1, 8000, 8))
                        .chunk("data", test::pcmBytes(values, 8, false))
                        .bytes();
  Bytes shortWav = wav;
  shortWav[4] = static_cast<std::uint8_t>(shortWav[4] - 1);
  EXPECT_TRUE(open(shortWav).reader);
  // Chunks an editor appended after the audio without counting them.
  const Bytes appended = test::ChunkFileBuilder(test::ChunkFileBuilder::Kind::wave)
                             .chunk("fmt ", test::waveFormatBody(1, 1, 8000, 8))
                             .chunk("data", test::pcmBytes(values, 8, false))
                             .chunk("LIST", Bytes(20, 'l'))
                             .declaredSize(static_cast<std::uint32_t>(wav.size() - 8))
                             .bytes();
  Opened opened = open(appended);
  ASSERT_TRUE(opened.reader);
  // The 20 bytes of the uncounted LIST chunk must not be taken for sound.
  EXPECT_EQ(opened.reader->lengthInSamples, 101);
  Bytes aiff = test::aiffFile(1, 8000, 8, values);
  ASSERT_EQ(aiff.size() % 2, 0u);
  // The AIFF size is stored with its highest byte first, so byte 7 is the lowest. One less is
  // tolerated for WAV but is damage here.
  aiff[7] = static_cast<std::uint8_t>(aiff[7] - 1);
  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { open(aiff); }, damaged));
}

TEST(PreviewReader, RefusesLayoutsThePadLoaderRefuses) {
  const auto values = ramp(64, 5);
  const auto data = test::pcmBytes(values, 16, false);
  using test::ChunkFileBuilder;
  const auto wave = [] { return ChunkFileBuilder(ChunkFileBuilder::Kind::wave); };
  // Each entry breaks one rule of the layout. In the last one the JUNK chunk declares 9 bytes and
  // has 1.
  const std::pair<const char*, Bytes> cases[] = {
      {"two fmt", wave()
                      .chunk("fmt ", test::waveFormatBody(1, 1, 8000, 16))
                      .chunk("fmt ", test::waveFormatBody(1, 1, 8000, 16))
                      .chunk("data", data)
                      .bytes()},
      {"empty data", wave().chunk("fmt ", test::waveFormatBody(1, 1, 8000, 16)).chunk("data", {}).bytes()},
      {"two data",
       wave().chunk("fmt ", test::waveFormatBody(1, 1, 8000, 16)).chunk("data", data).chunk("data", data).bytes()},
      {"no data", wave().chunk("fmt ", test::waveFormatBody(1, 1, 8000, 16)).chunk("LIST", {1, 2}).bytes()},
      {"no fmt", wave().chunk("data", data).bytes()},
      {"three channels", wave().chunk("fmt ", test::waveFormatBody(1, 3, 8000, 16)).chunk("data", data).bytes()},
      {"12 bits", wave().chunk("fmt ", test::waveFormatBody(1, 1, 8000, 12)).chunk("data", data).bytes()},
      {"fmt of 20 bytes", wave()
                              .chunk("fmt ", test::joined({test::waveFormatBody(1, 1, 8000, 16), Bytes(4, 0)}))
                              .chunk("data", data)
                              .bytes()},
      {"size field",
       wave().chunk("fmt ", test::waveFormatBody(1, 1, 8000, 16)).chunk("data", data).declaredSize(1000).bytes()},
      {"chunk past the end", wave()
                                 .chunk("fmt ", test::waveFormatBody(1, 1, 8000, 16))
                                 .chunk("data", data)
                                 .trailing({'J', 'U', 'N', 'K', 9, 0, 0, 0, 1})
                                 .bytes()},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    // One message for the whole table: the container was recognised as WAV, so this is an
    // exception and not a null reader.
    EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { open(bytes); }, damaged));
  }
}

TEST(PreviewReader, WavAndAiffFormatsPassTheDecodesLayoutCheck) {
  const auto values = ramp(2000, 37);
  const Bytes wav = test::wavFile(2, 48000, 16, values);
  const Bytes aiff = test::aiffFile(1, 22050, 16, values);
  // Takes the bytes by value, so every case starts from the intact file and calls can be nested to
  // patch two places.
  const auto patched = [](Bytes bytes, std::size_t at, std::initializer_list<std::uint8_t> with) {
    std::copy(with.begin(), with.end(), bytes.begin() + static_cast<long>(at));
    return bytes;
  };
  // "fmt " starts at 12, its body at 20; COMM's body at 20 too.
  const std::pair<const char*, Bytes> cases[] = {
      {"a flipped rate bit", patched(wav, 24, {0x80, 0xBB, 0x00, 0x20})}, // 536918912 Hz
      {"a rate below 8 kHz", patched(patched(wav, 24, {0x3F, 0x1F, 0, 0}), 28, {0xFC, 0x7C, 0, 0})},
      {"a byte rate that disagrees", patched(wav, 28, {0, 0, 0, 0})},
      {"a block size that disagrees", patched(wav, 32, {3, 0})},
      {"an AIFF frame count that disagrees", patched(aiff, 22, {0, 0, 0x07, 0xD1})},
      {"a fractional AIFF rate", patched(aiff, 37, {0x01})},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { open(bytes); }, damaged));
    // The layout check must refuse the bytes by itself as well, so the refusal does not depend on
    // the preview around it.
    EXPECT_ANY_THROW(pcm_container::readContainerLayout(bytes, false));
  }
  // The unpatched files open and read to the end, which ties the refusals above to the patches.
  for (const Bytes& good : {wav, aiff}) {
    Opened opened = open(good);
    ASSERT_TRUE(opened.reader);
    EXPECT_TRUE(readsEveryFrame(*opened.reader));
  }
}

// A stream that counts its reads and throws from the given read on.
class ScriptedStream final : public juce::InputStream {
public:
  // A negative throwFrom never throws. The counter belongs to the test, because the stream is
  // handed over to a reader and cannot be asked afterwards.
  ScriptedStream(Bytes bytes, int throwFrom, int* reads)
      : bytes_(std::move(bytes)), throwFrom_(throwFrom), reads_(reads) {}
  juce::int64 getTotalLength() override { return static_cast<juce::int64>(bytes_.size()); }
  bool isExhausted() override { return position_ >= bytes_.size(); }
  juce::int64 getPosition() override { return static_cast<juce::int64>(position_); }
  bool setPosition(juce::int64 p) override {
    // Clamped to the file, so position_ never exceeds the size and the subtraction in read cannot
    // wrap around.
    position_ = static_cast<std::size_t>(std::clamp<juce::int64>(p, 0, getTotalLength()));
    return true;
  }
  int read(void* destination, int count) override {
    // The value is the number of reads that succeed: with 3, the fourth one throws. A throwing
    // read is not counted, so the ones after it throw too.
    if (throwFrom_ >= 0 && *reads_ >= throwFrom_)
      throw std::logic_error("the disk went away");
    ++*reads_;
    const auto n = std::min<std::size_t>(static_cast<std::size_t>(count), bytes_.size() - position_);
    std::memcpy(destination, bytes_.data() + position_, n);
    position_ += n;
    return static_cast<int>(n);
  }

private:
  Bytes bytes_;
  int throwFrom_;
  int* reads_;
  std::size_t position_ = 0;
};

// The encoder works with files, hence the temporary folder, although the readers get their bytes
// from memory.
class Mp3Opening : public test::TempFolderTest {
protected:
  // A few seconds without a Xing frame, so opening scans every frame.
  Bytes longMp3() {
    return test::encodeMp3(temp.path(), test::sine(44100 * 4, 44100, 330.0, 0.4f, 2), 2, 44100, {"-write_xing", "0"});
  }
};

TEST_F(Mp3Opening, CancellingWhileOpeningThrowsAndCancellingLaterDoesNot) {
  const Bytes mp3 = longMp3();
  int calls = 0;
  // The predicate never answers true; this run just counts how often opening asks it.
  ASSERT_TRUE(open(mp3, [&calls] { return ++calls < 0; }).reader);
  const int openingCalls = calls;
  // More than two questions are needed for the first, the middle and the last one to be different
  // moments.
  ASSERT_GT(openingCalls, 2);
  // Cancelling at the last question matters most: nearly all the work is done by then, and the
  // result must still be the exception.
  for (int cancelAt : {1, openingCalls / 2, openingCalls}) {
    calls = 0;
    const auto cancel = [&calls, cancelAt] { return ++calls >= cancelAt; };
    EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { open(mp3, cancel); }, "Sample loading cancelled."));
    EXPECT_EQ(calls, cancelAt) << "the predicate is not asked again once it has answered";
    calls = 0;
    // The same through the MP3 reader alone, so the message comes from there and is not added by
    // the preview.
    EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { mp3_reader_detail::openReader(streamOf(mp3), cancel); },
                                                  "Sample loading cancelled."));
  }

  // The predicate refers to this flag and may be kept by the reader, so the flag has to outlive
  // it; both are locals and the flag is declared first.
  std::atomic<bool> cancel{false};
  Opened opened = open(mp3, [&cancel] { return cancel.load(); });
  ASSERT_TRUE(opened.reader);
  EXPECT_EQ(opened.format, PreviewReaderFormat::mp3);
  EXPECT_EQ(opened.reader->numChannels, 2u);
  EXPECT_GE(opened.reader->lengthInSamples, 44100 * 4);
  // Set only after opening. The reads that follow must deliver sound as if nothing had happened,
  // since cancelling concerns opening alone.
  cancel = true;
  const auto middle = readChannel(*opened.reader, 1, 44100, 2000);
  float peak = 0;
  for (float x : middle)
    peak = std::max(peak, std::abs(x));
  EXPECT_NEAR(peak, 0.4f, 0.08f);
}

// An exception must cross JUCE and the MP3 decoder with its type and text intact, so a caller can
// tell a failing disk from a damaged file.
TEST_F(Mp3Opening, FailuresOfTheStreamOrThePredicateComeBackUnchanged) {
  const Bytes mp3 = longMp3();
  int reads = 0;
  // Counts the reads of an undisturbed opening; the failures below are placed relative to this
  // number.
  ASSERT_TRUE(mp3_reader_detail::openReader(std::make_unique<ScriptedStream>(mp3, -1, &reads), {}));
  const int openingReads = reads;
  // The counter is shared by the streams of this test and decides when they throw, so it goes back
  // to 0 before each new stream.
  reads = 0;
  EXPECT_TRUE(throwsExactly<std::logic_error>(
      [&] { mp3_reader_detail::openReader(std::make_unique<ScriptedStream>(mp3, openingReads - 1, &reads), {}); },
      "the disk went away"));
  EXPECT_TRUE(throwsExactly<std::invalid_argument>(
      [&] {
        mp3_reader_detail::openReader(streamOf(mp3), []() -> bool { throw std::invalid_argument("asked too late"); });
      },
      "asked too late"));
  // No stream gives no reader here, whereas the preview's own openReader throws for it. Bytes
  // without any MPEG frame give no reader either.
  EXPECT_FALSE(mp3_reader_detail::openReader(nullptr, {}));
  EXPECT_FALSE(mp3_reader_detail::openReader(streamOf(Bytes(4000, 0)), {}));

  // A failure while reading surfaces from the read, not from inside JUCE,
  // and every later read fails the same way.
  reads = 0;
  // One read more than opening needs: opening succeeds, and the failure falls into the reading
  // loop.
  auto reader = mp3_reader_detail::openReader(std::make_unique<ScriptedStream>(mp3, openingReads + 1, &reads), {});
  ASSERT_TRUE(reader);
  juce::AudioBuffer<float> buffer(2, 4096);
  EXPECT_TRUE(throwsExactly<std::logic_error>(
      [&] {
        for (juce::int64 at = 0; at < reader->lengthInSamples; at += 4096)
          reader->read(&buffer, 0, 4096, at, true, true);
      },
      "the disk went away"));
  // Frame 0 is asked for again after the failure. The answer must be the same exception, not
  // silence or leftover samples from before.
  EXPECT_TRUE(
      throwsExactly<std::logic_error>([&] { reader->read(&buffer, 0, 10, 0, true, true); }, "the disk went away"));
}

} // namespace
} // namespace sorvane::prototype::preview_reader
