/*
 * Builds ADTS streams in memory and checks either the track the parser reports or the error it
 * gives. The refusal cases build mostly on frameWith, which makes one 57-byte frame and lets a
 * callback change its fields, and framesOf, which joins frames into a stream. Each case then goes
 * through a single parameterized test that compares the error. Two further tests cover the packet
 * ceiling and cancellation partway through a parse.
 */
#include "decoding/AdtsParser.h"
#include "tests/decoding/RestrictedTestSupport.h"
#include "tests/support/FuzzSeeds.h"
#include "tests/support/Mp4Writer.h"

#include <gtest/gtest.h>

namespace sorvane::prototype {
namespace {

using namespace test_support;
using test::AdtsFrame;
using test::Bytes;

Bytes framesOf(const std::vector<AdtsFrame>& frames) {
  Bytes out;
  for (const AdtsFrame& frame : frames)
    test::putBytes(out, test::adtsFrame(frame));
  return out;
}

// A default frame is 57 bytes, 7 of header and 50 of payload, and the offsets and lengths in the
// cases below depend on that. The change runs last so it can override any field; calling an empty
// std::function would throw, hence the check.
AdtsFrame frameWith(std::function<void(AdtsFrame&)> change = {}) {
  AdtsFrame frame;
  frame.payload = Bytes(50, 0x5A);
  if (change)
    change(frame);
  return frame;
}

TEST(AdtsParser, EveryFrameBecomesAPacket) {
  const Bytes bytes = test::adtsStream(10, 4, 2, 200);
  test::writeFuzzSeed("fuzz_restricted", "adts", bytes);
  const RestrictedTrack track = parseBoth(bytes);
  EXPECT_EQ(track.container, RestrictedContainer::Adts);
  EXPECT_EQ(track.codec, RestrictedCodec::Aac);
  EXPECT_EQ(track.sampleRate, 44100u);
  EXPECT_EQ(track.channels, 2);
  EXPECT_EQ(track.frames, 10240u);
  EXPECT_EQ(track.codedFrames, 10240u);
  EXPECT_EQ(track.declaredFrames, 10240u);
  EXPECT_EQ(track.trimSource, RestrictedTrimSource::None);
  // The config packs object type 2 in 5 bits, sampling index 4 in 4 bits, channel configuration 2
  // in 4 bits, then three zero bits: 00010 0100 0010 000 is 0x12 0x10.
  EXPECT_EQ(track.codecConfig, (std::vector<std::uint8_t>{0x12, 0x10}));
  ASSERT_EQ(track.packets.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) {
    // The offset points past the 7-byte header, so packet 3 starts at 3 * 207 + 7 = 628.
    EXPECT_EQ(track.packets[i].offset, i * 207 + 7);
    EXPECT_EQ(track.packets[i].size, 200u);
    EXPECT_EQ(track.packets[i].frames, 1024u);
  }
}

TEST(AdtsParser, ConfigFollowsRateAndChannels) {
  const RestrictedTrack mono = parseBoth(test::adtsStream(3, 11, 1, 20)); // 8000 Hz
  EXPECT_EQ(mono.sampleRate, 8000u);
  EXPECT_EQ(mono.channels, 1);
  EXPECT_EQ(mono.codecConfig, (std::vector<std::uint8_t>{0x15, 0x88}));
  const RestrictedTrack fast = parseBoth(test::adtsStream(3, 0, 2, 20)); // 96000 Hz
  EXPECT_EQ(fast.sampleRate, 96000u);
  EXPECT_EQ(fast.codecConfig, (std::vector<std::uint8_t>{0x10, 0x10}));
  // MPEG-2 identifier frames are accepted when every frame carries it.
  EXPECT_EQ(
      failureOfBoth(framesOf({frameWith([](auto& f) { f.byte1 = 0xF9; }), frameWith([](auto& f) { f.byte1 = 0xF9; })})),
      "");
}

struct AdtsCase {
  const char* name;
  Bytes bytes;
  const char* error;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// AdtsCase; failures then show the case name instead of raw bytes.
void PrintTo(const AdtsCase& c, std::ostream* os) {
  *os << c.name;
}

class AdtsRules : public ::testing::TestWithParam<AdtsCase> {};

TEST_P(AdtsRules, Refuse) {
  EXPECT_EQ(failureOfBoth(GetParam().bytes), GetParam().error);
}

Bytes withTail(Bytes bytes, std::size_t extra) {
  bytes.insert(bytes.end(), extra, 0xFF);
  return bytes;
}

Bytes secondFrameWithoutSync() {
  Bytes bytes = framesOf({frameWith(), frameWith()});
  // Index 57 is the first byte of the second frame, so the first frame stays intact and the damage
  // shows only once the walk reaches the next header.
  bytes[57] = 0x00;
  return bytes;
}

// Rules about consistency need two frames, a plain one and one that differs. The frame length of
// 58 claims one byte more than the 57 present, and the 6 trailing bytes are one short of a header.
INSTANTIATE_TEST_SUITE_P(
    Walk, AdtsRules,
    ::testing::Values(
        AdtsCase{"identifier_switches", framesOf({frameWith(), frameWith([](auto& f) { f.byte1 = 0xF9; })}),
                 profileError},
        AdtsCase{"rate_changes", framesOf({frameWith(), frameWith([](auto& f) { f.samplingIndex = 3; })}),
                 profileError},
        AdtsCase{"channels_change", framesOf({frameWith(), frameWith([](auto& f) { f.channelConfiguration = 1; })}),
                 profileError},
        AdtsCase{"crc_present", framesOf({frameWith([](auto& f) { f.byte1 = 0xF0; })}), profileError},
        AdtsCase{"mpeg2_crc_present", framesOf({frameWith([](auto& f) { f.byte1 = 0xF8; })}), profileError},
        AdtsCase{"not_aac_lc", framesOf({frameWith([](auto& f) { f.profile = 0; })}), profileError},
        AdtsCase{"sampling_index_13", framesOf({frameWith([](auto& f) { f.samplingIndex = 13; })}), profileError},
        AdtsCase{"two_raw_blocks", framesOf({frameWith([](auto& f) { f.rawBlocks = 1; })}), profileError},
        AdtsCase{"channel_configuration_0", framesOf({frameWith([](auto& f) { f.channelConfiguration = 0; })}),
                 profileError},
        AdtsCase{"channel_configuration_6", framesOf({frameWith([](auto& f) { f.channelConfiguration = 6; })}),
                 profileError},
        AdtsCase{"rate_7350", framesOf({frameWith([](auto& f) { f.samplingIndex = 12; })}), profileError},
        AdtsCase{"frame_length_7", framesOf({frameWith([](auto& f) { f.frameLength = 7; })}), profileError},
        AdtsCase{"last_frame_runs_past_the_end",
                 framesOf({frameWith(), frameWith([](auto& f) { f.frameLength = 58; })}), profileError},
        AdtsCase{"trailing_bytes", withTail(framesOf({frameWith()}), 6), profileError},
        AdtsCase{"short_header", Bytes{0xFF, 0xF1, 0x50}, profileError},
        AdtsCase{"second_frame_lost_sync", secondFrameWithoutSync(), profileError}));

TEST(AdtsParser, PacketBudget) {
  const Bytes many = test::adtsStream(262145, 4, 2, 1);
  EXPECT_EQ(failureOfBoth(many), packetBudget);
  // Each frame is 8 bytes, 7 + 1, so this cut removes exactly one whole frame and lands on the
  // largest accepted count.
  const Bytes limit(many.begin(), many.end() - 8);
  EXPECT_EQ(parseBoth(limit).packets.size(), 262144u);
}

TEST(AdtsParser, Cancellation) {
  const Bytes bytes = test::adtsStream(10, 4, 2, 20);
  int calls = 0;
  EXPECT_EQ(failureOf([&] { parseRestrictedBuffer(bytes, [&] { return ++calls > 5; }); }), cancelled);
  calls = 0;
  EXPECT_EQ(failureOf([&] { parseStreamOf(bytes, [&] { return ++calls > 5; }); }), cancelled);
}

} // namespace
} // namespace sorvane::prototype
