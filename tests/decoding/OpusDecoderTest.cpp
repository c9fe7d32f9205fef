/*
 * Checks an Ogg Opus decoder by encoding sine waves, wrapping the packets in Ogg pages, and
 * comparing what the decoder returns with the input, with opusfile or with an exact failure text.
 * Fixtures flow from samples to packets to page structs, and tests edit those structs before
 * joining them into bytes. Because a rejection is recognised by its message, changing a message in
 * the decoder means changing it here too. The limits are tested on both sides: the largest
 * accepted value and the first refused one.
 */
#include "decoding/OpusDecoder.h"
#include "tests/support/ExpectThrow.h"

#include "tests/support/Signals.h"
#include "tests/support/codecs/CodecFixtures.h"

#include <gtest/gtest.h>
#include <opus/opusfile.h>

#include <bit>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>

namespace sorvane::prototype {
namespace {

using test::Bytes;
using test::OggPage;

constexpr const char* damaged = opus_detail::damagedMessage;

using sorvane::test::failureOf;

// Leaving the sink empty makes the decoder return the whole sound in `result.audio`. The default
// budget of 4 GiB is far above any fixture's size, so only tests that pass their own budget can
// run into it.
DecodedSample decode(const Bytes& file, const SampleSink& sink = {}, const std::function<bool()>& cancel = {},
                     std::uint64_t budget = 1ull << 32) {
  return decodeOggOpus(file, budget, {}, sink, cancel);
}

// Tests compare the result with "" where decoding must succeed, so one helper serves both
// outcomes.
std::string decodeFailure(const Bytes& file, bool* lengthError = nullptr) {
  return failureOf([&] { decode(file); }, lengthError);
}

// `input` is interleaved, so its size divided by the channel count gives the frames.
struct Fixture {
  std::vector<float> input;
  test::OpusStream stream;
};

Fixture makeFixture(unsigned channels, std::size_t frames = 24000) {
  Fixture f;
  f.input = test::sine(frames, 48000, 440.0, 0.5f, channels);
  f.stream = test::encodeOpus(f.input, channels);
  return f;
}

TEST(OpusDecoder, DecodesMonoAndStereoCloseToTheEncodedSignal) {
  for (unsigned channels : {1u, 2u}) {
    SCOPED_TRACE(channels);
    const Fixture f = makeFixture(channels);
    const Bytes file = test::joinOggPages(test::oggOpusPages(f.stream));
    const auto result = decode(file);
    ASSERT_TRUE(result.audio);
    EXPECT_EQ(result.audio->sampleRate(), 48000u);
    EXPECT_EQ(result.audio->channelCount(), channels);
    ASSERT_EQ(result.audio->frameCount(), f.input.size() / channels);
    // Lossy: after the first 10 ms the decoded sine stays within 0.05 of its input.
    const auto samples = result.audio->samples();
    double worst = 0;
    // The index counts interleaved values: 480 frames at 48000 Hz are 10 ms, so mono starts at 480
    // and stereo at 960.
    for (std::size_t i = 480 * channels; i < samples.size(); ++i)
      worst = std::max(worst, std::abs(static_cast<double>(samples[i]) - f.input[i]));
    EXPECT_LT(worst, 0.05);

    EXPECT_EQ(result.provenance.backend, "libopusfile");
    EXPECT_EQ(result.provenance.observedContract, "sorvane.opusfile-f32");
    EXPECT_TRUE(result.provenance.requiresAuthoritativePcm);
    const std::string expectedStart = "{\"schema\": 1, \"backend\": \"libopusfile\", \"observed_contract\": "
                                      "\"sorvane.opusfile-f32\", \"sample_rate\": 48000, \"channels\": " +
                                      std::to_string(channels) +
                                      ", \"frames\": " + std::to_string(f.input.size() / channels) +
                                      ", \"requires_authoritative_pcm\": true, \"container\": \"ogg-opus\"";
    // Only the start of the JSON is pinned, up to the container; later fields are searched for,
    // since the version text depends on the linked libopus.
    EXPECT_EQ(result.provenance.json.substr(0, expectedStart.size()), expectedStart);
    EXPECT_NE(result.provenance.json.find("\"opus_version\": \"libopus"), std::string::npos);
    // The closing brace in the pattern also pins this flag as the last entry of its object.
    EXPECT_NE(result.provenance.json.find("\"loudness_normalization\": false}"), std::string::npos);
  }
}

TEST(OpusDecoder, StreamsTheSameSamplesToASink) {
  const Fixture f = makeFixture(2);
  const Bytes file = test::joinOggPages(test::oggOpusPages(f.stream));
  const auto whole = decode(file);
  std::vector<float> streamed;
  std::uint64_t announced = 0;
  // The first callback learns the format and total frame count, the second receives the samples in
  // blocks. With a sink in place no audio is kept in the result.
  const auto result = decodeOggOpus(
      file, streamingDecodedBudgetBytes,
      [&](std::uint32_t rate, std::uint16_t channels, std::uint64_t frames) {
        EXPECT_EQ(rate, 48000u);
        EXPECT_EQ(channels, 2u);
        announced = frames;
      },
      [&](std::span<const float> block) { streamed.insert(streamed.end(), block.begin(), block.end()); }, {});
  EXPECT_FALSE(result.audio);
  EXPECT_EQ(announced, whole.audio->frameCount());
  // This must stop the test on a mismatch, because `std::equal` below walks the second range by
  // the length of the first.
  ASSERT_EQ(streamed.size(), whole.audio->samples().size());
  EXPECT_TRUE(std::equal(streamed.begin(), streamed.end(), whole.audio->samples().begin()));
}

// The decoder skips opusfile's multistream layer; what it hands back must
// be opusfile's own output bit for bit (zeros stored positive), header gain
// and trimming included.
TEST(OpusDecoder, MatchesOpusfilesOwnDecodingBitForBit) {
  for (unsigned channels : {1u, 2u})
    for (std::int16_t gain : {std::int16_t{0}, std::int16_t{-1536}}) {
      // The header stores gain in 1/256 dB steps, so -1536 is -6 dB.
      SCOPED_TRACE(std::to_string(channels) + " channels, gain " + std::to_string(gain));
      // The extra 123 frames keep the length off a multiple of the 960-frame packet.
      Fixture f = makeFixture(channels, 48000 + 123);
      auto pages = test::oggOpusPages(f.stream);
      // `addPacket` appends to the page, so the old head has to go first or the page would hold
      // two packets.
      pages[0].lacing.clear();
      pages[0].body.clear();
      test::addPacket(pages[0], test::opusHead(channels, f.stream.preSkip, 48000, gain));
      const Bytes file = test::joinOggPages(pages);

      int error = 0;
      OggOpusFile* of = op_open_memory(file.data(), file.size(), &error);
      ASSERT_NE(of, nullptr);
      // Applies the header gain alone, with no extra offset, so the reference is not changed by
      // any other gain setting.
      ASSERT_EQ(op_set_gain_offset(of, OP_HEADER_GAIN, 0), 0);
      std::vector<float> want;
      std::vector<float> buffer(opus_detail::decodeBufferFloats);
      // `op_read_float` returns frames per channel, hence the multiplication by `channels`. It
      // returns 0 at the end and a negative value on error; either ends the loop, and an early
      // error shows up as a size mismatch below. Since -0.0f == 0.0f, the comparison turns
      // negative zeros into positive ones.
      for (int n; (n = op_read_float(of, buffer.data(), opus_detail::decodeBufferFloats, nullptr)) > 0;)
        for (int i = 0; i < n * static_cast<int>(channels); ++i)
          want.push_back(buffer[static_cast<std::size_t>(i)] == 0.0f ? 0.0f : buffer[static_cast<std::size_t>(i)]);
      op_free(of);

      const auto result = decode(file);
      ASSERT_TRUE(result.audio);
      const auto got = result.audio->samples();
      ASSERT_EQ(got.size(), want.size());
      // Comparing bit patterns is stricter than comparing floats, which would treat -0.0f and 0.0f
      // as equal.
      for (std::size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(want[i])) << "sample " << i;
    }
}

TEST(OpusDecoder, InspectionReportsTheLayoutFromSpanAndStreamAlike) {
  const Fixture f = makeFixture(1);
  const Bytes file = test::joinOggPages(test::oggOpusPages(f.stream));
  const auto layout = inspectOggOpus(file, {});
  // Passing false makes the stream read from `file` without copying it, so `file` must outlive the
  // stream.
  juce::MemoryInputStream stream(file.data(), file.size(), false);
  const auto fromStream = inspectOggOpus(stream, {});
  EXPECT_EQ(layout.channels, 1u);
  EXPECT_EQ(layout.preSkip, f.stream.preSkip);
  EXPECT_EQ(layout.frames, f.input.size());
  // Coded frames count whole 960-frame packets, including the pre-skip and any padding at the end
  // that `frames` leaves out.
  EXPECT_EQ(layout.codedFrames, f.stream.packets.size() * 960);
  EXPECT_EQ(layout.audioPackets, f.stream.packets.size());
  // The granule position includes the pre-skip, so playable frames are the final granule minus the
  // pre-skip.
  EXPECT_EQ(layout.finalGranule, f.stream.preSkip + f.input.size());
  EXPECT_EQ(fromStream.frames, layout.frames);
  EXPECT_EQ(fromStream.codedFrames, layout.codedFrames);
}

TEST(OpusDecoder, RefusesPagesOutOfRule) {
  const Fixture f = makeFixture(2);
  const auto good = test::oggOpusPages(f.stream);
  struct Case {
    const char* name;
    std::function<void(std::vector<OggPage>&)> edit;
  };
  // Page 0 carries the head, page 1 the comments, and audio starts at page 2. In `type`, bit 1
  // marks a continued packet, 2 the start of a stream and 4 its end. In the head packet, byte 9 is
  // the channel count and byte 18 the mapping family.
  const Case cases[] = {
      {"sequence gap",
       [](auto& p) {
         // Shifting every later page too leaves a single gap, between pages 2 and 3.
         for (std::size_t i = 3; i < p.size(); ++i)
           ++p[i].sequence;
       }},
      {"second stream", [](auto& p) { p[3].type |= 2; }},
      {"other serial", [](auto& p) { p[3].serial ^= 1; }},
      {"header granule", [](auto& p) { p[1].granule = 1; }},
      {"head shares its page", [](auto& p) { test::addPacket(p[0], test::opusTags({})); }},
      {"no end of stream", [](auto& p) { p.back().type = 0; }},
      {"page after the end",
       [](auto& p) {
         // The copy takes the next sequence number, so its numbering is in order and its place
         // after the end page is what gets it refused.
         OggPage extra = p.back();
         extra.sequence = static_cast<std::uint32_t>(p.size());
         p.push_back(extra);
       }},
      {"granule jumps", [](auto& p) { p[3].granule += 1; }},
      {"end before the pre-skip",
       [&](auto& p) {
         // One audio page remains, marked as the end. Its granule equals the pre-skip, which
         // leaves zero playable frames, and that boundary is refused as well.
         p.erase(p.begin() + 3, p.end());
         p.back().type = 4;
         p.back().granule = f.stream.preSkip;
       }},
      {"three channels", [](auto& p) { p[0].body[9] = 3; }},
      {"mapping family 1", [](auto& p) { p[0].body[18] = 1; }},
      {"head not first",
       [](auto& p) {
         // Body and lacing move together so each packet keeps its length, while flags, granules
         // and sequence numbers stay in place.
         std::swap(p[0].body, p[1].body);
         std::swap(p[0].lacing, p[1].lacing);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case edits its own copy, so the edits never add up.
    auto pages = good;
    c.edit(pages);
    EXPECT_EQ(decodeFailure(test::joinOggPages(pages)), damaged);
  }
}

TEST(OpusDecoder, RefusesBrokenBytes) {
  const Fixture f = makeFixture(2);
  const auto pages = test::oggOpusPages(f.stream);
  Bytes wrongCrc;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    // The flag is set for page 4 alone: one bad checksum is enough to refuse the whole file.
    Bytes page = test::oggPageBytes(pages[i], i == 4);
    wrongCrc.insert(wrongCrc.end(), page.begin(), page.end());
  }
  EXPECT_EQ(decodeFailure(wrongCrc), damaged);
  const Bytes file = test::joinOggPages(pages);
  EXPECT_EQ(decodeFailure(Bytes(file.begin(), file.begin() + static_cast<long>(file.size() / 2))), damaged);
  EXPECT_EQ(decodeFailure(Bytes(file.begin(), file.end() - 1)), damaged);
  EXPECT_EQ(decodeFailure({}), damaged);
  // The recogniser looks only at the first packet's magic.
  EXPECT_TRUE(looksLikeOggOpus(Bytes(file.begin(), file.begin() + 100)));
  // The first page's header takes 27 bytes plus one lacing byte, so 30 bytes hold only 2 of the 8
  // magic bytes.
  EXPECT_FALSE(looksLikeOggOpus(Bytes(file.begin(), file.begin() + 30)));
}

TEST(OpusDecoder, APacketSplitAcrossPagesNeedsTheNoGranuleMark) {
  const Fixture f = makeFixture(2);
  auto pages = test::oggOpusPages(f.stream);
  // Move the first audio packet's start onto a page of its own.
  const Bytes& first = f.stream.packets[0];
  // A lacing value of 255 means the packet goes on, so the packet must be longer than 255 bytes
  // for the split to leave a remainder.
  ASSERT_GT(first.size(), 255u);
  OggPage lead;
  lead.lacing = {255};
  lead.body.assign(first.begin(), first.begin() + 255);
  // All bits set is Ogg's mark for a page on which no packet finishes.
  lead.granule = ~std::uint64_t{0};
  OggPage& audio = pages[2];
  audio.type = 1;
  // Drops the lacing entry and the 255 bytes that moved to `lead`. A 300-byte packet laced 255, 45
  // keeps just the 45 here.
  audio.lacing.erase(audio.lacing.begin());
  audio.body.erase(audio.body.begin(), audio.body.begin() + 255);
  // The insertion invalidates the reference `audio`, so all edits through it come before this
  // line.
  pages.insert(pages.begin() + 2, lead);
  for (std::size_t i = 0; i < pages.size(); ++i)
    pages[i].sequence = static_cast<std::uint32_t>(i);
  EXPECT_EQ(decodeFailure(test::joinOggPages(pages)), "");
  // Index 2 is now the lead page; a granule of 0 claims that a packet ended there.
  pages[2].granule = 0;
  EXPECT_EQ(decodeFailure(test::joinOggPages(pages)), damaged);
}

TEST(OpusDecoder, CommentAndPacketBudgets) {
  const Fixture f = makeFixture(1, 4800);
  auto withComments = [&](std::size_t count) {
    test::OggOpusOptions options;
    options.comments.assign(count, "A=1");
    return test::joinOggPages(test::oggOpusPages(f.stream, options));
  };
  bool lengthError = false;
  EXPECT_EQ(decodeFailure(withComments(4096)), "");
  EXPECT_EQ(decodeFailure(withComments(4097), &lengthError), "The Opus comments exceed the metadata budget.");
  EXPECT_TRUE(lengthError);

  auto withCommentHeaderOf = [&](std::size_t bytes) {
    auto pages = test::oggOpusPages(f.stream);
    const std::string vendor = "sorvane fixture";
    // The fixed parts are 8 magic bytes, a 4-byte vendor length, the 15-byte vendor, a 4-byte
    // comment count and a 4-byte comment length, 35 in all. For 8388608 bytes the comment is
    // 8388573 long.
    const std::size_t comment = bytes - 8 - 4 - vendor.size() - 4 - 4;
    const Bytes tags = test::opusTags({std::string(comment, 'x')}, vendor);
    EXPECT_EQ(tags.size(), bytes);
    std::vector<OggPage> split;
    // A page holds at most 255 lacing values of 255 bytes, or 65025 bytes. A packet of 8388608
    // bytes fills 129 pages and leaves 383 bytes for a last one, laced 255, 128.
    for (std::size_t at = 0; at < tags.size(); at += 255 * 255) {
      OggPage page;
      page.type = at == 0 ? 0 : 1;
      const std::size_t piece = std::min<std::size_t>(255 * 255, tags.size() - at);
      page.body.assign(tags.begin() + static_cast<long>(at), tags.begin() + static_cast<long>(at + piece));
      for (std::size_t left = piece; left > 0;) {
        const std::size_t lacing = std::min<std::size_t>(255, left);
        page.lacing.push_back(static_cast<std::uint8_t>(lacing));
        left -= lacing;
      }
      // A packet whose length is a multiple of 255 needs a closing 0, or it would read as
      // continuing on the next page.
      if (at + piece == tags.size() && piece % 255 == 0)
        page.lacing.push_back(0);
      page.granule = at + piece == tags.size() ? 0 : ~std::uint64_t{0};
      split.push_back(page);
    }
    pages.erase(pages.begin() + 1);
    pages.insert(pages.begin() + 1, split.begin(), split.end());
    // The pages that replace page 1 shift all the later ones, so everything is renumbered to avoid
    // a sequence gap.
    for (std::size_t i = 0; i < pages.size(); ++i)
      pages[i].sequence = static_cast<std::uint32_t>(i);
    return test::joinOggPages(pages);
  };
  EXPECT_EQ(decodeFailure(withCommentHeaderOf(8388608)), "");
  EXPECT_EQ(decodeFailure(withCommentHeaderOf(8388609), &lengthError),
            "The Opus packet exceeds the bounded packet or metadata budget.");
  EXPECT_TRUE(lengthError);
}

TEST(OpusDecoder, BudgetAndCancellation) {
  const Fixture f = makeFixture(2, 4800);
  const Bytes file = test::joinOggPages(test::oggOpusPages(f.stream));
  bool lengthError = false;
  // The budget counts decoded bytes: 4800 frames of 2 channels at 4 bytes are 38400. One byte less
  // is refused, the exact amount passes.
  EXPECT_EQ(failureOf([&] { decode(file, {}, {}, 4800 * 2 * 4 - 1); }, &lengthError),
            "The Opus sound exceeds the available decoded PCM budget.");
  EXPECT_TRUE(lengthError);
  EXPECT_EQ(failureOf([&] { decode(file, {}, {}, 4800 * 2 * 4); }), "");
  // The callback answers true on call 1, 4 or 41, covering a cancel at the first poll and later
  // ones. The decoder must therefore poll at least 41 times even on this short file, and polling
  // less often would fail the last case.
  for (int after : {0, 3, 40}) {
    int calls = 0;
    EXPECT_EQ(failureOf([&] { decode(file, {}, [&] { return ++calls > after; }); }), "Sample loading cancelled.");
  }
}

} // namespace
} // namespace sorvane::prototype
