/*
 * Compares the streaming preview readers for Opus and for AAC and ALAC with a full decode of the
 * same bytes, sample by sample. A stream that counts its reads feeds each reader, and a shared
 * helper then reads forwards, backwards and past the end, so that both seeking and the kept
 * history are covered. Further tests check the exact messages for missing, damaged and cancelled
 * input, whether it shows on opening or only in a later read.
 */
#include "decoding/OpusDecoder.h"
#include "decoding/RestrictedAudioDecoder.h"

#include "tests/support/Signals.h"
#include "tests/support/codecs/CodecFixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace sorvane::prototype {
namespace {

using test::Bytes;

// Gives the text of a standard exception, or an empty string when the call returns normally, so a
// comparison with a message also fails if nothing was thrown.
std::string failureOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// A memory stream that counts its reads, so a test can tell whether a read
// of the reader decoded anything.
class CountingStream final : public juce::MemoryInputStream {
public:
  // The false tells the base class not to copy, so the bytes must outlive the stream and the
  // reader that owns it.
  CountingStream(const Bytes& bytes, int& reads)
      : juce::MemoryInputStream(bytes.data(), bytes.size(), false), reads_(reads) {}
  int read(void* destination, int count) override {
    ++reads_;
    return juce::MemoryInputStream::read(destination, count);
  }

private:
  int& reads_;
};

// Shared by the streams made in this file and never set back to zero, so a test must compare two
// values of it and not look at the total.
int streamReads = 0;

std::unique_ptr<juce::InputStream> streamOf(const Bytes& bytes) {
  return std::make_unique<CountingStream>(bytes, streamReads);
}

// Reads [start, start + count) through the reader and compares it with the
// whole decode; frames past the end must read as zero.
void expectRead(juce::AudioFormatReader& reader, std::span<const float> whole, unsigned channels, std::int64_t start,
                int count) {
  SCOPED_TRACE(testing::Message() << "read " << start << " + " << count);
  juce::AudioBuffer<float> buffer(static_cast<int>(channels), count);
  buffer.clear();
  // An ASSERT in a helper ends the helper alone; the calling test goes on and reports the trace
  // set above.
  ASSERT_TRUE(reader.read(buffer.getArrayOfWritePointers(), static_cast<int>(channels), start, count));
  const std::int64_t frames = static_cast<std::int64_t>(whole.size() / channels);
  for (int i = 0; i < count; ++i)
    for (unsigned c = 0; c < channels; ++c) {
      const std::int64_t frame = start + i;
      const float expected = frame < frames ? whole[static_cast<std::size_t>(frame) * channels + c] : 0.0f;
      ASSERT_EQ(buffer.getSample(static_cast<int>(c), i), expected) << "frame " << frame << " channel " << c;
    }
}

// The order of these reads matters. The forward pass leaves the reader at the end of the sound,
// and the later reads depend on that position.
void exerciseReader(juce::AudioFormatReader& reader, std::span<const float> whole, unsigned channels) {
  const auto frames = static_cast<std::int64_t>(whole.size() / channels);
  ASSERT_EQ(reader.lengthInSamples, frames);
  ASSERT_EQ(reader.numChannels, channels);
  // If the length is no multiple of 3000, the last block also runs past the end and meets the zero
  // rule.
  for (std::int64_t at = 0; at < frames; at += 3000)
    expectRead(reader, whole, channels, at, 3000);
  const int readsBefore = streamReads;
  // For 30000 frames this asks for 26000 up to 28000, so the reader has to keep at least its last
  // 4000 frames. With a shorter history it would go back to the stream and the count would rise.
  expectRead(reader, whole, channels, frames - 4000, 2000); // within the kept history: nothing decoded
  EXPECT_EQ(streamReads, readsBefore);
  expectRead(reader, whole, channels, 100, 700);           // far back: starts again
  // The first 300 frames are sound and the other 700 must be zero.
  expectRead(reader, whole, channels, frames - 300, 1000); // skips forward, then past the end
  expectRead(reader, whole, channels, 2000, 10);
}

TEST(OpusPreviewReader, ReadsWhatTheWholeDecodeGivesInAnyOrder) {
  const auto input = test::sine(30000, 48000, 440.0, 0.5f, 2);
  const Bytes file = test::encodeOggOpus(input, 2);
  // The reference for the exact float comparison: the reader has to give the same bits in blocks
  // as the decoder gives in one run.
  const auto whole = decodeOggOpus(file, 1ull << 32, {}, {}, {});
  auto reader = openOpusPreviewReader(streamOf(file), {});
  EXPECT_EQ(reader->sampleRate, 48000.0);
  EXPECT_TRUE(reader->usesFloatingPointData);
  exerciseReader(*reader, whole.audio->samples(), 2);
}

TEST(OpusPreviewReader, RefusesMissingDamagedAndCancelled) {
  EXPECT_EQ(failureOf([] { openOpusPreviewReader(nullptr, {}); }), opus_detail::damagedMessage);
  EXPECT_EQ(failureOf([] { openOpusPreviewReader(streamOf({}), {}); }), opus_detail::damagedMessage);
  const Bytes file = test::encodeOggOpus(test::sine(9600, 48000, 440.0, 0.5f, 1), 1);
  // Only the last three bytes are missing, yet the refusal must come from opening, since nothing
  // is read here. The shortened copy lives until the end of the full expression, which is long
  // enough for the stream that points into it.
  EXPECT_EQ(failureOf([&] { openOpusPreviewReader(streamOf(Bytes(file.begin(), file.end() - 3)), {}); }),
            opus_detail::damagedMessage);
  // The reader holds a callback that refers to this flag, so the flag is declared first and
  // outlives it. Opening succeeds while it is false; the later read has to ask again and stop.
  bool cancel = false;
  auto reader = openOpusPreviewReader(streamOf(file), [&] { return cancel; });
  cancel = true;
  juce::AudioBuffer<float> buffer(1, 100);
  EXPECT_EQ(failureOf([&] { reader->read(buffer.getArrayOfWritePointers(), 1, 0, 100); }), "Sample loading cancelled.");
}

TEST(RestrictedPreviewReader, AacAndAlacReadWhatTheWholeDecodeGives) {
  const auto input = test::sine(30000, 44100, 440.0, 0.5f, 2);
  const auto aac = test::encodeAac(input, 2, 44100, 30000);
  std::vector<std::int32_t> values(input.size());
  // The sine peaks at 0.5, so the values stay within about 15000 either way and fit 16 bits.
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<std::int32_t>(input[i] * 30000);
  const auto alac = test::encodeAlac(values, 2, 44100, 16);
  // The three files live in the list for the whole loop, which the streams need because they do
  // not copy.
  for (const Bytes& file :
       {test::aacMp4(aac, 2, 44100, 30000), test::aacAdts(aac, 2, 44100), test::alacMp4(alac, 2, 44100, 16)}) {
    const auto whole = decodeRestricted(file, 1ull << 32, {}, {}, {});
    auto reader = openRestrictedPreviewReader(streamOf(file), {});
    EXPECT_EQ(reader->getFormatName(), "Qualified AAC/ALAC");
    EXPECT_EQ(reader->sampleRate, 44100.0);
    exerciseReader(*reader, whole.audio->samples(), 2);
  }
  EXPECT_TRUE(looksLikeRestrictedAudio(test::aacAdts(aac, 2, 44100)));
  EXPECT_FALSE(looksLikeRestrictedAudio(Bytes{'O', 'g', 'g', 'S', 0, 2, 0, 0, 0, 0, 0, 0}));
}

TEST(RestrictedPreviewReader, RefusesMissingStreamsAndDamagedPackets) {
  EXPECT_EQ(failureOf([] { openRestrictedPreviewReader(nullptr, {}); }),
            "The sample is damaged or uses an unsupported restricted decoder profile");
  std::vector<std::int32_t> values(4096 * 3, 0);
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<std::int32_t>((i * 37) % 2000) - 1000;
  auto encoded = test::encodeAlac(values, 1, 44100, 16);
  // The fill keeps the packet's length, so the container still opens and the damage shows only
  // once the packet is decoded. Opening stands outside the expectation below: a throw there would
  // fail the test.
  std::fill(encoded.packets[1].begin(), encoded.packets[1].end(), 0xFF);
  // The stream does not copy: the file outlives the reader.
  const Bytes file = test::alacMp4(encoded, 1, 44100, 16);
  auto reader = openRestrictedPreviewReader(streamOf(file), {});
  juce::AudioBuffer<float> buffer(1, 4096 * 3);
  // Asks for the whole sound in one read, so the damaged packet cannot be passed by.
  EXPECT_EQ(failureOf([&] { reader->read(buffer.getArrayOfWritePointers(), 1, 0, 4096 * 3); }),
            "The sample is damaged or uses an unsupported restricted decoder profile");
}

} // namespace
} // namespace sorvane::prototype
