/*
 * Holds the CAF and AIFF-C parsers to one set of rules by running files through both the buffer
 * form and the stream form and comparing the outcomes. Small builders put together files from
 * chunks, and the tables vary one detail of a valid file to see whether it is accepted. pcmFailure
 * returns the error text and serves those tables, while parsePcmBoth compares the resulting tracks
 * and serves the layout tests. The last tests cover the general parseRestrictedBuffer entry,
 * cancelling and the decoded audio budget.
 */
#include "decoding/CafAiffcParser.h"
#include "decoding/PcmLayout.h"
#include "tests/decoding/RestrictedTestSupport.h"
#include "tests/support/CafAiffcWriter.h"
#include "tests/support/FuzzSeeds.h"

#include <gtest/gtest.h>

#include <cstring>

namespace sorvane::prototype {
namespace {

using namespace test_support;
using test::PcmBytes;
using test::PcmChunk;

constexpr const char* layoutError = "The sample is damaged or uses an unsupported CAF or AIFF-C PCM layout.";
constexpr const char* pcmMetadataBudget = "The sample exceeds the PCM container metadata budget.";

// The stream form as the preview reader runs it.
RestrictedTrack parsePcmStream(const PcmBytes& bytes) {
  juce::MemoryInputStream stream(bytes.data(), bytes.size(), false);
  // The size is tested first so that memcmp cannot read past a file shorter than four bytes.
  // Whatever does not begin with caff goes to the AIFF-C parser.
  RestrictedTrack track = bytes.size() >= 4 && std::memcmp(bytes.data(), "caff", 4) == 0
                              ? parseCafStream(stream, bytes.size(), {})
                              : parseAiffCStream(stream, bytes.size(), {});
  // Runs on the finished track, so that an error raised here counts as the stream form's own and
  // can be compared with the buffer form's.
  checkPcmTrackBudget(track);
  return track;
}

// Both forms must agree on the error text and on the flag that failureOf sets. The text is empty
// when the file is accepted.
std::string pcmFailure(const PcmBytes& bytes) {
  bool bufferLength = false;
  bool streamLength = false;
  const std::string buffer = failureOf([&] { parseRestrictedPcmBuffer(bytes, {}); }, &bufferLength);
  const std::string stream = failureOf([&] { parsePcmStream(bytes); }, &streamLength);
  EXPECT_EQ(buffer, stream);
  EXPECT_EQ(bufferLength, streamLength);
  return buffer;
}

// For files that must be accepted, as an exception from either parser fails the test. Fields are
// compared one by one, so a new layout field needs its own line here to be covered.
RestrictedTrack parsePcmBoth(const PcmBytes& bytes) {
  RestrictedTrack buffer = parseRestrictedPcmBuffer(bytes, {});
  RestrictedTrack stream = parsePcmStream(bytes);
  EXPECT_EQ(buffer.sampleRate, stream.sampleRate);
  EXPECT_EQ(buffer.channels, stream.channels);
  EXPECT_EQ(buffer.frames, stream.frames);
  EXPECT_EQ(buffer.sampleKind, stream.sampleKind);
  EXPECT_EQ(buffer.byteOrder, stream.byteOrder);
  EXPECT_EQ(buffer.validBits, stream.validBits);
  EXPECT_EQ(buffer.storageBytes, stream.storageBytes);
  EXPECT_EQ(buffer.dataOffset, stream.dataOffset);
  EXPECT_EQ(buffer.dataBytes, stream.dataBytes);
  EXPECT_TRUE(buffer.hasPcmLayout);
  EXPECT_TRUE(stream.hasPcmLayout);
  return buffer;
}

// Writes the version, common, extra and sound chunks in that order. The sound data is silence of
// just the size the header implies: 2 channels, 10 frames and 24 bits give 10 × 2 × 3 = 60 bytes.
PcmBytes aiffC(std::uint16_t channels, std::uint32_t frames, std::uint16_t bits, std::string_view compression,
               std::vector<PcmChunk> extra = {}) {
  const unsigned storage = bits / 8;
  std::vector<PcmChunk> chunks{test::aiffCVersionChunk(),
                               test::aiffCCommonChunk(channels, frames, bits, test::extended80(44100), compression)};
  chunks.insert(chunks.end(), extra.begin(), extra.end());
  chunks.push_back(test::aiffCSoundChunk(PcmBytes(std::size_t{frames} * channels * storage, 0)));
  return test::aiffCFile(chunks);
}

// bytesPerPacket spans all channels, so 8 with 2 channels means 4 bytes a sample. dataBytes leaves
// out the edit count that begins the data chunk.
PcmBytes caf(std::uint32_t flags, std::uint32_t bytesPerPacket, std::uint32_t channels, std::uint32_t bits,
             std::size_t dataBytes, double rate = 48000) {
  return test::cafFile({test::cafDescriptionChunk(rate, flags, bytesPerPacket, channels, bits),
                        test::cafDataChunk(PcmBytes(dataBytes, 0))});
}

TEST(AiffCParser, LayoutsOfEveryCompressionType) {
  struct Case {
    const char* compression;
    std::uint16_t bits;
    std::uint32_t kind;
    std::uint32_t order;
  };
  // Kind 0 is integer and 1 is float; order 1 is big-endian and 0 is little-endian, which here
  // only sowt uses.
  for (const Case& c : {Case{"NONE", 16, 0, 1}, Case{"NONE", 24, 0, 1}, Case{"twos", 16, 0, 1}, Case{"twos", 24, 0, 1},
                        Case{"sowt", 16, 0, 0}, Case{"in24", 24, 0, 1}, Case{"fl32", 32, 1, 1}}) {
    const PcmBytes bytes = aiffC(2, 10, c.bits, c.compression);
    const RestrictedTrack track = parsePcmBoth(bytes);
    EXPECT_EQ(track.container, RestrictedContainer::AiffC) << c.compression;
    EXPECT_EQ(track.codec, RestrictedCodec::Pcm);
    EXPECT_EQ(track.sampleRate, 44100u);
    EXPECT_EQ(track.channels, 2);
    EXPECT_EQ(track.frames, 10u);
    EXPECT_EQ(track.codedFrames, 10u);
    EXPECT_EQ(track.declaredFrames, 10u);
    EXPECT_EQ(track.sampleKind, c.kind) << c.compression;
    EXPECT_EQ(track.byteOrder, c.order) << c.compression;
    EXPECT_EQ(track.validBits, c.bits);
    EXPECT_EQ(track.sourceBits, c.bits);
    EXPECT_EQ(track.storageBytes, c.bits / 8);
    EXPECT_EQ(track.dataBytes, 10u * 2 * (c.bits / 8));
    // The sound chunk comes last and its size is even, so the samples run to the last byte of the
    // file.
    EXPECT_EQ(track.dataOffset + track.dataBytes, bytes.size());
  }
}

struct PcmCase {
  const char* name;
  PcmBytes bytes;
  const char* error; // nullptr: accepted
};

// GoogleTest finds this by argument-dependent lookup and prints the case name; without it a
// failure would show the struct as raw bytes.
void PrintTo(const PcmCase& c, std::ostream* os) {
  *os << c.name;
}

class PcmContainerRules : public ::testing::TestWithParam<PcmCase> {};

// A null error stands for acceptance and becomes the empty text that pcmFailure then returns.
TEST_P(PcmContainerRules, AcceptOrRefuse) {
  EXPECT_EQ(pcmFailure(GetParam().bytes), GetParam().error == nullptr ? "" : GetParam().error);
}

// With omitLastPad the FORM size leaves out the pad byte that still ends the file, so the odd_form
// cases can drop or change it as the last byte.
PcmBytes aiffCWith(std::vector<PcmChunk> chunks, bool omitLastPad = false) {
  return test::aiffCFile(chunks, omitLastPad);
}

// The defaults describe 3 mono 16-bit frames and match ssnd(6). A case that changes bits, frames
// or channels must size ssnd to fit, such as 9 for 24 bits, unless the mismatch is its point.
PcmChunk comm(std::uint32_t rateWord, std::string_view compression = "NONE", std::uint16_t bits = 16,
              std::uint32_t frames = 3, std::uint16_t channels = 1) {
  return test::aiffCCommonChunk(channels, frames, bits, test::extended80(rateWord), compression);
}

// Takes the ten rate bytes as they are, for rates that comm's whole number cannot express, such as
// a fraction or a negative one.
PcmChunk commWithRate(const PcmBytes& rate80) {
  return test::aiffCCommonChunk(1, 3, 16, rate80, "NONE");
}

PcmChunk ssnd(std::size_t bytes) {
  return test::aiffCSoundChunk(PcmBytes(bytes, 0));
}

// Builds an 80-bit extended float, big-endian: sign and exponent in two bytes, then the mantissa
// with its explicit top bit. Exponent 16383 + 15 makes the top 16 mantissa bits the whole part, so
// 0xAC44 followed by zeros is 44100.
PcmBytes rate80(std::uint16_t exponent, std::uint64_t mantissa) {
  PcmBytes out{static_cast<std::uint8_t>(exponent >> 8), static_cast<std::uint8_t>(exponent)};
  for (int i = 7; i >= 0; --i)
    out.push_back(static_cast<std::uint8_t>(mantissa >> (8 * i)));
  return out;
}

PcmBytes withByte(PcmBytes bytes, std::uint8_t value) {
  bytes.push_back(value);
  return bytes;
}

PcmChunk named(const char* id, std::size_t size) {
  return PcmChunk{id, PcmBytes(size, 0x41)};
}

// 3 mono 16-bit frames need a 6-byte SSND body: 14 bytes with its header fields.
const auto fver = test::aiffCVersionChunk();

// In the rate cases, 0xAC448 followed by zeros is 44100.5, 0x8000 in the exponent sets the sign,
// and 0x5622 would be 22050 but lacks the mantissa's top bit. 8000 passes and 7999 does not. 3
// frames of 24 bits make a sound body of 8 + 9 = 17 bytes, which is odd and needs a pad. That pad
// may lie outside the FORM when the sound chunk is last, but not after a last ANNO.
INSTANTIATE_TEST_SUITE_P(
    AiffC, PcmContainerRules,
    ::testing::Values(
        PcmCase{"minimal", aiffCWith({fver, comm(44100), ssnd(6)}), nullptr},
        PcmCase{"chunks_in_any_order", aiffCWith({ssnd(6), comm(44100), fver}), nullptr},
        PcmCase{"odd_form_with_pad_byte_outside",
                aiffCWith({fver, test::aiffCCommonChunk(1, 3, 24, test::extended80(8000), "NONE"), ssnd(9)}, true),
                nullptr},
        PcmCase{"odd_form_without_pad_byte",
                [] {
                  PcmBytes b = aiffCWith({fver, test::aiffCCommonChunk(1, 3, 24, test::extended80(8000), "NONE"),
                                          ssnd(9)},
                                         true);
                  // Drops the pad byte. The FORM size is still met, yet the file is refused, so
                  // the pad must be there.
                  b.pop_back();
                  return b;
                }(),
                layoutError},
        PcmCase{"odd_form_with_non_zero_pad",
                [] {
                  PcmBytes b = aiffCWith({fver, test::aiffCCommonChunk(1, 3, 24, test::extended80(8000), "NONE"),
                                          ssnd(9)},
                                         true);
                  b.back() = 1;
                  return b;
                }(),
                layoutError},
        PcmCase{"pad_byte_outside_after_other_chunk",
                aiffCWith({fver, comm(44100), ssnd(6), named("ANNO", 3)}, true), layoutError},
        PcmCase{"trailing_byte_after_even_form", withByte(aiffCWith({fver, comm(44100), ssnd(6)}), 0), layoutError},
        PcmCase{"compression_name_14", aiffCWith({fver, test::aiffCCommonChunk(1, 3, 16, test::extended80(44100),
                                                                                "NONE", "fourteen chars"),
                                                  ssnd(6)}),
                nullptr},
        PcmCase{"compression_name_13", aiffCWith({fver, test::aiffCCommonChunk(1, 3, 16, test::extended80(44100),
                                                                                "NONE", "thirteen char"),
                                                  ssnd(6)}),
                nullptr},
        PcmCase{"compression_name_length_disagrees",
                [] {
                  PcmChunk c = comm(44100);
                  // Byte 22 is the length of the compression name, after channels (2), frames (4),
                  // bits (2), rate (10) and type (4). It now claims 3 characters while the body
                  // keeps its size.
                  c.body[22] = 3;
                  return aiffCWith({fver, c, ssnd(6)});
                }(),
                layoutError},
        PcmCase{"sowt_24", aiffCWith({fver, comm(44100, "sowt", 24), ssnd(9)}), layoutError},
        PcmCase{"in24_16", aiffCWith({fver, comm(44100, "in24", 16), ssnd(6)}), layoutError},
        PcmCase{"fl64", aiffCWith({fver, comm(44100, "fl64", 64), ssnd(24)}), layoutError},
        PcmCase{"NONE_8", aiffCWith({fver, comm(44100, "NONE", 8), ssnd(3)}), layoutError},
        PcmCase{"rate_fraction", aiffCWith({fver, commWithRate(rate80(16383 + 15, 0xAC44800000000000ULL)), ssnd(6)}),
                layoutError},
        PcmCase{"rate_zero", aiffCWith({fver, commWithRate(PcmBytes(10, 0)), ssnd(6)}), layoutError},
        PcmCase{"rate_negative", aiffCWith({fver, commWithRate(rate80(0x8000 | (16383 + 15), 0xAC44000000000000ULL)),
                                            ssnd(6)}),
                layoutError},
        PcmCase{"rate_without_top_bit", aiffCWith({fver, commWithRate(rate80(16383 + 15, 0x5622000000000000ULL)),
                                                   ssnd(6)}),
                layoutError},
        PcmCase{"rate_7999", aiffCWith({fver, comm(7999), ssnd(6)}), layoutError},
        PcmCase{"rate_above_2_18", aiffCWith({fver, comm(1u << 18), ssnd(6)}), layoutError},
        PcmCase{"wrong_version", aiffCWith({test::aiffCVersionChunk(0xA2805141), comm(44100), ssnd(6)}),
                layoutError},
        PcmCase{"no_version", aiffCWith({comm(44100), ssnd(6)}), layoutError},
        PcmCase{"second_common", aiffCWith({fver, comm(44100), comm(44100), ssnd(6)}), layoutError},
        PcmCase{"no_sound", aiffCWith({fver, comm(44100)}), layoutError},
        PcmCase{"sound_offset_set",
                [] {
                  PcmChunk s = ssnd(6);
                  // The sound body starts with a four-byte big-endian offset; this sets its lowest
                  // byte and makes it 2.
                  s.body[3] = 2;
                  return aiffCWith({fver, comm(44100), s});
                }(),
                layoutError},
        PcmCase{"data_bytes_disagree", aiffCWith({fver, comm(44100), ssnd(8)}), layoutError},
        PcmCase{"zero_frames", aiffCWith({fver, comm(44100, "NONE", 16, 0), ssnd(0)}), layoutError},
        PcmCase{"three_channels", aiffCWith({fver, comm(44100, "NONE", 16, 3, 3), ssnd(18)}), layoutError},
        PcmCase{"skipped_chunks",
                aiffCWith({fver, named("NAME", 3), named("AUTH", 4), named("ANNO", 5), named("(c) ", 1),
                           named("FLLR", 8), comm(44100), ssnd(6)}),
                nullptr},
        PcmCase{"unknown_chunk", aiffCWith({fver, named("MARK", 2), comm(44100), ssnd(6)}), layoutError},
        PcmCase{"aiff_not_aifc",
                [] {
                  PcmBytes b = aiffCWith({fver, comm(44100), ssnd(6)});
                  // FORM and its size fill bytes 0 to 7, so the form type stands at byte 8.
                  std::memcpy(b.data() + 8, "AIFF", 4);
                  return b;
                }(),
                layoutError},
        PcmCase{"chunk_past_form",
                [] {
                  PcmBytes b = aiffCWith({fver, comm(44100), ssnd(6)});
                  // Counts back over the 14-byte sound body and its 8-byte header to the lowest
                  // byte of the chunk's size. The size goes from 14 to 32, which is 18 bytes past
                  // the end.
                  b[b.size() - 14 - 8 + 7] = 0x20;
                  return b;
                }(),
                layoutError},
        PcmCase{"annotations_over_budget",
                aiffCWith({fver, comm(44100), named("ANNO", 4194304), named("ANNO", 4194304), ssnd(6)}),
                pcmMetadataBudget},
        PcmCase{"too_many_chunks",
                [] {
                  std::vector<PcmChunk> chunks{fver, comm(44100), ssnd(6)};
                  // 3 + 4094 = 4097 chunks, one more than passes. Their empty bodies keep the
                  // metadata small, so it is the count that is refused.
                  chunks.insert(chunks.end(), 4094, named("FLLR", 0));
                  return aiffCWith(chunks);
                }(),
                layoutError},
        PcmCase{"most_chunks",
                [] {
                  std::vector<PcmChunk> chunks{fver, comm(44100), ssnd(6)};
                  // 3 + 4093 = 4096 chunks, which still pass.
                  chunks.insert(chunks.end(), 4093, named("FLLR", 0));
                  return aiffCWith(chunks);
                }(),
                nullptr},
        PcmCase{"shorter_than_a_header", PcmBytes{'F', 'O', 'R', 'M', 0, 0, 0, 4, 'A', 'I', 'F'}, layoutError}));

// Flag 1 means float and 2 little-endian, so caf(2, 8, 2, 24, 80) is 24-bit little-endian in 4
// bytes a sample. Data must fill whole packets: 42 bytes at 4 a packet are refused. In the budget
// cases the 44-byte description chunk, the 12-byte header of the free chunk and its body add up to
// 8388608 and pass; one byte more fails.
INSTANTIATE_TEST_SUITE_P(
    Caf, PcmContainerRules,
    ::testing::Values(
        PcmCase{"int16_big", caf(0, 4, 2, 16, 40), nullptr}, PcmCase{"int16_little", caf(2, 4, 2, 16, 40), nullptr},
        PcmCase{"int24_in_3", caf(0, 3, 1, 24, 30), nullptr}, PcmCase{"int24_in_4", caf(2, 8, 2, 24, 80), nullptr},
        PcmCase{"float32", caf(1, 8, 2, 32, 80), nullptr}, PcmCase{"float64", caf(1, 16, 2, 64, 160), layoutError},
        PcmCase{"int32", caf(0, 8, 2, 32, 80), layoutError}, PcmCase{"int8", caf(0, 1, 1, 8, 10), layoutError},
        PcmCase{"unknown_flag", caf(4, 4, 2, 16, 40), layoutError},
        PcmCase{"three_channels", caf(0, 6, 3, 16, 60), layoutError},
        PcmCase{"packet_not_divisible", caf(0, 5, 2, 16, 50), layoutError},
        PcmCase{"fractional_rate", caf(0, 4, 2, 16, 40, 44100.5), layoutError},
        PcmCase{"rate_infinite", caf(0, 4, 2, 16, 40, 1.0 / 0.0), layoutError},
        PcmCase{"rate_too_low", caf(0, 4, 2, 16, 40, 7999), layoutError},
        PcmCase{"data_not_whole_frames", caf(0, 4, 2, 16, 42), layoutError},
        PcmCase{"data_holds_only_edit_count", caf(0, 4, 2, 16, 0), layoutError},
        PcmCase{"aac_format",
                test::cafFile({test::cafDescriptionChunk(48000, 0, 0, 2, 0, "aac "), test::cafDataChunk({})}),
                layoutError},
        PcmCase{"two_frames_per_packet",
                test::cafFile({test::cafDescriptionChunk(48000, 0, 8, 2, 16, "lpcm", 2),
                               test::cafDataChunk(PcmBytes(40))}),
                layoutError},
        PcmCase{"data_before_desc",
                test::cafFile({test::cafDataChunk(PcmBytes(40)), test::cafDescriptionChunk(48000, 0, 4, 2, 16)}),
                layoutError},
        PcmCase{"second_desc",
                test::cafFile({test::cafDescriptionChunk(48000, 0, 4, 2, 16),
                               test::cafDescriptionChunk(48000, 0, 4, 2, 16), test::cafDataChunk(PcmBytes(40))}),
                layoutError},
        PcmCase{"packet_table", test::cafFile({test::cafDescriptionChunk(48000, 0, 4, 2, 16), named("pakt", 24),
                                               test::cafDataChunk(PcmBytes(40))}),
                layoutError},
        PcmCase{"magic_cookie", test::cafFile({test::cafDescriptionChunk(48000, 0, 4, 2, 16), named("kuki", 4),
                                               test::cafDataChunk(PcmBytes(40))}),
                layoutError},
        PcmCase{"skipped_chunks",
                test::cafFile({test::cafDescriptionChunk(48000, 0, 4, 2, 16), named("chan", 12), named("info", 4),
                               test::cafDataChunk(PcmBytes(40)), named("free", 16)}),
                nullptr},
        PcmCase{"unknown_size_data",
                [] {
                  PcmBytes b = caf(0, 4, 2, 16, 40);
                  // The data body is 44 bytes, a 4-byte edit count and 40 of samples, so the 8
                  // bytes before it are its size. All ones make -1, CAF's mark for an unknown
                  // size, which is refused here.
                  std::fill(b.end() - 44 - 8, b.end() - 44, 0xFF);
                  return b;
                }(),
                layoutError},
        PcmCase{"version_2",
                [] {
                  PcmBytes b = caf(0, 4, 2, 16, 40);
                  // The version is a big-endian 16-bit number in bytes 4 and 5, so this raises it
                  // from 1 to 2.
                  b[5] = 2;
                  return b;
                }(),
                layoutError},
        PcmCase{"header_only", PcmBytes{'c', 'a', 'f', 'f', 0, 1, 0, 0}, layoutError},
        PcmCase{"free_chunks_over_budget",
                test::cafFile({test::cafDescriptionChunk(48000, 0, 4, 2, 16), named("free", 8388608 - 44 - 12 + 1),
                               test::cafDataChunk(PcmBytes(40))}),
                pcmMetadataBudget},
        PcmCase{"free_chunks_at_budget",
                test::cafFile({test::cafDescriptionChunk(48000, 0, 4, 2, 16), named("free", 8388608 - 44 - 12),
                               test::cafDataChunk(PcmBytes(40))}),
                nullptr}));

TEST(CafParser, LayoutFields) {
  const PcmBytes bytes = caf(2, 8, 2, 24, 80, 96000);
  const RestrictedTrack track = parsePcmBoth(bytes);
  EXPECT_EQ(track.container, RestrictedContainer::Caf);
  EXPECT_EQ(track.sampleRate, 96000u);
  EXPECT_EQ(track.channels, 2);
  // 80 bytes at 8 a packet, with one frame in each, make 10 frames.
  EXPECT_EQ(track.frames, 10u);
  EXPECT_EQ(track.sampleKind, 0u);
  EXPECT_EQ(track.byteOrder, 0u);
  EXPECT_EQ(track.validBits, 24);
  EXPECT_EQ(track.storageBytes, 4);
  // The file header takes 8 bytes and the description chunk 44; then come 12 of data chunk header
  // and 4 of edit count, so the samples start at byte 68.
  EXPECT_EQ(track.dataOffset, 8u + 44 + 16);
  EXPECT_EQ(track.dataBytes, 80u);
}

// Only bytes are passed in, so the general entry has to tell the container from the content.
TEST(PcmContainers, TheRestrictedBufferEntryTakesThem) {
  const PcmBytes bytes = caf(1, 4, 1, 32, 40);
  EXPECT_EQ(parseRestrictedBuffer(bytes, {}).codec, RestrictedCodec::Pcm);
  const PcmBytes form = aiffC(1, 3, 16, "NONE");
  EXPECT_EQ(parseRestrictedBuffer(form, {}).container, RestrictedContainer::AiffC);
  int calls = 0;
  // Lets two checks pass and cancels on the third, so even for a tiny file the parser must keep
  // asking as it goes.
  EXPECT_EQ(failureOf([&] { parseRestrictedBuffer(form, [&] { return ++calls > 2; }); }), cancelled);
}

TEST(PcmContainers, DecodedBudgetOfAiffC) {
  // The frame count is checked before the data size, so no data is needed.
  const PcmBytes bytes =
      aiffCWith({fver, test::aiffCCommonChunk(2, 536870913, 16, test::extended80(44100), "NONE"), ssnd(0)});
  // 536870913 is 2^29 + 1. The empty sound chunk breaks the size rule as well, so a size check
  // made first would give the layout error instead.
  bool length = false;
  EXPECT_EQ(failureOf([&] { parseRestrictedPcmBuffer(bytes, {}); }, &length),
            "The sample exceeds the decoded audio budget.");
  EXPECT_TRUE(length);
}

} // namespace
} // namespace sorvane::prototype
