/*
 * Builds MP4 files in memory and checks that the parser either returns exact track facts or
 * refuses with one exact message. An `Mp4Track` describes the audio, `buildMp4` turns it into a
 * box tree and bytes, and an optional edit changes the tree on the way. The parameterised suites
 * cover box structure, sample entry and sample tables, and later tests cover edit lists, gapless
 * tags, ALAC, budgets, truncation and cancelling. The last tests leave MP4 and check container
 * sniffing and the limits of the buffer and stream entries. In the failure helpers an empty string
 * means the file was accepted.
 */
#include "decoding/Mp4Parser.h"
#include "decoding/Mp4Movie.h"
#include "decoding/RestrictedInput.h"
#include "tests/decoding/RestrictedTestSupport.h"
#include "tests/support/FuzzSeeds.h"
#include "tests/support/Mp4Writer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

#include <sys/mman.h>

namespace sorvane::prototype {
namespace {

using namespace test_support;
using test::BoxNode;
using test::Bytes;
using test::Mp4Codec;
using test::Mp4Track;

// The baseline for most cases: stereo at 44100 Hz, where ten packets of 1024 frames make 10240
// frames.
Mp4Track aacTrack(std::size_t packets = 10, std::size_t packetBytes = 100) {
  Mp4Track track;
  track.packets = test::fillerPackets(packets, packetBytes);
  return track;
}

// Four packets of 4096 frames unless a test sets its own time table.
Mp4Track alacTrack(std::size_t packets = 4) {
  Mp4Track track;
  track.codec = Mp4Codec::Alac;
  track.packets = test::fillerPackets(packets, 300);
  return track;
}

// Returns a reference into the tree, so edits made through it reach the written file.
BoxNode& moovOf(std::vector<BoxNode>& top) {
  return *test::findTop(top, "moov");
}
BoxNode& stblOf(std::vector<BoxNode>& top) {
  return moovOf(top).at("trak/mdia/minf/stbl");
}

// Overwrites four bytes with the most significant first, as MP4 stores numbers: 2 becomes 0, 0, 0,
// 2. The bytes must exist already, since nothing is resized.
void putBe32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

TEST(Mp4Parser, QualifiesAnAacTrackIntoAbuttingPackets) {
  const test::Mp4File file = test::buildMp4(aacTrack());
  test::writeFuzzSeed("fuzz_restricted", "mp4-aac", file.bytes);
  const RestrictedTrack track = parseBoth(file.bytes);
  EXPECT_EQ(track.container, RestrictedContainer::Mp4);
  EXPECT_EQ(track.codec, RestrictedCodec::Aac);
  EXPECT_EQ(track.sampleRate, 44100u);
  EXPECT_EQ(track.channels, 2);
  EXPECT_EQ(track.frames, 10240u);
  EXPECT_EQ(track.codedFrames, 10240u);
  EXPECT_EQ(track.declaredFrames, 10240u);
  EXPECT_EQ(track.primingFrames, 0u);
  // With neither an edit list nor a gapless tag, the media duration is what sets the length.
  EXPECT_EQ(track.trimSource, RestrictedTrimSource::MediaDuration);
  EXPECT_EQ(track.codecConfig, (std::vector<std::uint8_t>{0x12, 0x10}));
  ASSERT_EQ(track.packets.size(), 10u);
  // Packets must follow each other without a gap: the sum starts at the payload and after 10 * 100
  // bytes has to land on its end.
  std::uint64_t expected = file.mdatPayload;
  for (const RestrictedPacket& packet : track.packets) {
    EXPECT_EQ(packet.offset, expected);
    EXPECT_EQ(packet.size, 100u);
    EXPECT_EQ(packet.frames, 1024u);
    expected += packet.size;
  }
  EXPECT_EQ(expected, file.mdatEnd);
}

TEST(Mp4Parser, QualifiesAnAlacTrackWithItsWholeConfigBox) {
  Mp4Track shape = alacTrack();
  shape.alacBitDepth = 24;
  shape.channels = 1;
  // Three full packets and a short one: 3 * 4096 + 1000 = 13288 frames.
  shape.timeToSample = {{3, 4096}, {1, 1000}};
  const test::Mp4File file = test::buildMp4(shape);
  test::writeFuzzSeed("fuzz_restricted", "mp4-alac", file.bytes);
  const RestrictedTrack track = parseBoth(file.bytes);
  EXPECT_EQ(track.codec, RestrictedCodec::Alac);
  EXPECT_EQ(track.channels, 1);
  EXPECT_EQ(track.sourceBits, 24);
  EXPECT_EQ(track.frames, 3u * 4096 + 1000);
  EXPECT_EQ(track.codedFrames, track.frames);
  // The config is the complete box with its header, so its type sits after the four size bytes.
  ASSERT_EQ(track.codecConfig.size(), 36u);
  EXPECT_EQ(std::memcmp(track.codecConfig.data() + 4, "alac", 4), 0);
  ASSERT_EQ(track.packets.size(), 4u);
  EXPECT_EQ(track.packets[2].frames, 4096u);
  EXPECT_EQ(track.packets[3].frames, 1000u);
}

// `shape` changes the description before the writer lays out its tables, so they stay consistent
// with each other; `edit` changes the finished tree and can break that. `error` is the exact
// message expected.
struct Mp4Case {
  const char* name;
  std::function<void(Mp4Track&)> shape;
  test::BoxEdit edit;
  const char* error; // nullptr: accepted
};

// GoogleTest finds this overload by its name and shows the case's name in place of a dump of its
// bytes.
void PrintTo(const Mp4Case& c, std::ostream* os) {
  *os << c.name;
}

class Mp4Rules : public ::testing::TestWithParam<Mp4Case> {};

TEST_P(Mp4Rules, AcceptOrRefuse) {
  const Mp4Case& c = GetParam();
  Mp4Track shape = aacTrack();
  if (c.shape)
    c.shape(shape);
  const test::Mp4File file = test::buildMp4(shape, c.edit);
  if (c.error == nullptr) {
    EXPECT_NO_THROW(parseBoth(file.bytes));
    EXPECT_EQ(failureOfBoth(file.bytes), "");
  } else {
    EXPECT_EQ(failureOfBoth(file.bytes), c.error);
  }
}

// Empty functions mean no change; the test asks whether `shape` is set before it calls it.
const auto noShape = std::function<void(Mp4Track&)>{};
const auto noEdit = test::BoxEdit{};

// A second ftyp, moov or mdat, or an unknown box, is refused, while free boxes are allowed and
// mdat may come before moov. Free boxes still count as metadata: one of 8388608 bytes uses up that
// budget although it holds nothing.
INSTANTIATE_TEST_SUITE_P(
    TopLevel, Mp4Rules,
    ::testing::Values(
        Mp4Case{"mdat_before_moov", [](Mp4Track& t) { t.mdatFirst = true; }, noEdit, nullptr},
        Mp4Case{"free_boxes_anywhere", noShape,
                [](auto& top) {
                  // ftyp stays in front; one free box goes right behind it and the other to the
                  // end.
                  top.insert(top.begin() + 1, test::box("free", Bytes(5)));
                  top.push_back(test::box("free"));
                },
                nullptr},
        Mp4Case{"large_size_mdat", noShape, [](auto& top) { test::findTop(top, "mdat")->largeSize = true; }, nullptr},
        Mp4Case{"second_moov", noShape, [](auto& top) { top.push_back(moovOf(top)); }, profileError},
        Mp4Case{"second_mdat", noShape, [](auto& top) { top.push_back(test::box("mdat", Bytes(4))); }, profileError},
        Mp4Case{"second_ftyp", noShape, [](auto& top) { top.push_back(top.front()); }, profileError},
        Mp4Case{"unknown_top_level_box", noShape, [](auto& top) { top.push_back(test::box("skip")); }, profileError},
        Mp4Case{"mvex_without_fragments", noShape, [](auto& top) { moovOf(top).children.push_back(test::box("mvex")); },
                profileError},
        Mp4Case{"large_free_box_over_metadata_budget", noShape,
                [](auto& top) { top.push_back(test::box("free", Bytes(8388608))); }, metadataBudget}));

// The byte offsets follow the version 0 layouts: the movie timescale is at 12 in mvhd and the
// handler type at 8 in hdlr. The last byte of dref belongs to the flags of its entry, and clearing
// it says that the media lies in another file.
INSTANTIATE_TEST_SUITE_P(
    MovieTree, Mp4Rules,
    ::testing::Values(
        Mp4Case{"udta_and_tkhd_copies_allowed", noShape,
                [](auto& top) {
                  // An unknown box is tolerated inside udta, and so is a second tkhd, while a
                  // second trak is refused.
                  moovOf(top).children.push_back(test::box("udta", {}, {test::box("abcd", Bytes(3))}));
                  moovOf(top).at("trak").children.push_back(moovOf(top).at("trak/tkhd"));
                },
                nullptr},
        Mp4Case{"second_trak", noShape, [](auto& top) { moovOf(top).children.push_back(moovOf(top).at("trak")); },
                profileError},
        Mp4Case{"movie_timescale_zero", noShape, [](auto& top) { putBe32(moovOf(top).at("mvhd").payload, 12, 0); },
                profileError},
        Mp4Case{"mvhd_version_1", noShape, [](auto& top) { moovOf(top).at("mvhd").payload[0] = 1; }, profileError},
        Mp4Case{"video_handler", noShape,
                [](auto& top) { std::memcpy(moovOf(top).at("trak/mdia/hdlr").payload.data() + 8, "vide", 4); },
                profileError},
        Mp4Case{"external_data_reference", noShape,
                [](auto& top) { moovOf(top).at("trak/mdia/minf/dinf/dref").payload.back() = 0; }, profileError},
        Mp4Case{"unknown_sample_table_box", noShape,
                [](auto& top) { stblOf(top).children.push_back(test::box("ctts", Bytes(8))); }, profileError},
        Mp4Case{"sample_groups_ignored", noShape,
                [](auto& top) {
                  // Bodies of 3 and 1 bytes are too short for the version and flags a full box
                  // begins with. The file is accepted all the same, so their contents play no
                  // part.
                  stblOf(top).children.push_back(test::box("sgpd", Bytes(3)));
                  stblOf(top).children.push_back(test::box("sbgp", Bytes(1)));
                },
                nullptr},
        Mp4Case{"co64_offsets", [](Mp4Track& t) { t.co64 = true; }, noEdit, nullptr},
        Mp4Case{"stco_and_co64", noShape,
                [](auto& top) {
                  // The copy keeps its contents and changes only its type, which leaves the track
                  // with two chunk offset tables. The next case removes the only one and is
                  // refused as well.
                  BoxNode copy = stblOf(top).at("stco");
                  copy.type = "co64";
                  stblOf(top).children.push_back(copy);
                },
                profileError},
        Mp4Case{"no_chunk_offsets", noShape, [](auto& top) { stblOf(top).remove("stco"); }, profileError},
        Mp4Case{"empty_free_box", noShape, [](auto& top) { top.push_back(test::box("free")); }, nullptr}));

// The entry's rate is 16.16 fixed point, hence the shifts by 16. 96000 does not fit into the 16
// whole bits, so an AAC track at that rate carries 48000 there and a 44100 is refused. An sbtd
// child is skipped up to 256 bytes and refused at 257.
INSTANTIATE_TEST_SUITE_P(
    SampleEntry, Mp4Rules,
    ::testing::Values(
        Mp4Case{"mono", [](Mp4Track& t) { t.channels = 1; }, noEdit, nullptr},
        Mp4Case{"entry_says_two_channels_for_mono",
                [](Mp4Track& t) {
                  t.channels = 1;
                  // An entry of two channels is accepted for a mono track; the reverse, one
                  // channel for a stereo track, is refused below.
                  t.entryChannels = 2;
                },
                noEdit, nullptr},
        Mp4Case{"entry_channels_disagree",
                [](Mp4Track& t) {
                  t.channels = 2;
                  t.entryChannels = 1;
                },
                noEdit, profileError},
        Mp4Case{"long_descriptor_lengths", [](Mp4Track& t) { t.longDescriptorLengths = true; }, noEdit, nullptr},
        Mp4Case{"no_sl_config", [](Mp4Track& t) { t.slConfig = false; }, noEdit, nullptr},
        Mp4Case{"zero_padded_config",
                [](Mp4Track& t) {
                  // The first two bytes are the plain track's config, and zeros after them are
                  // taken as padding.
                  t.audioSpecificConfig = {0x12, 0x10, 0, 0, 0};
                },
                noEdit, nullptr},
        Mp4Case{"sbr_absent_sync_extension",
                [](Mp4Track& t) {
                  t.audioSpecificConfig = {0x12, 0x10, 0x56, 0xE5, 0x00};
                },
                noEdit, nullptr},
        Mp4Case{"sbr_present_sync_extension",
                [](Mp4Track& t) {
                  // Differs from the accepted case above only in the top bit of the last byte, and
                  // that bit decides.
                  t.audioSpecificConfig = {0x12, 0x10, 0x56, 0xE5, 0x80};
                },
                noEdit, profileError},
        Mp4Case{"he_aac_object_type",
                [](Mp4Track& t) {
                  t.audioSpecificConfig = {0x2A, 0x10};
                },
                noEdit, profileError},
        Mp4Case{"config_rate_disagrees",
                [](Mp4Track& t) {
                  t.audioSpecificConfig = {0x11, 0x90};
                },
                noEdit, profileError},
        Mp4Case{"config_channels_zero",
                [](Mp4Track& t) {
                  t.audioSpecificConfig = {0x12, 0x00};
                },
                noEdit, profileError},
        Mp4Case{"config_one_byte", [](Mp4Track& t) { t.audioSpecificConfig = {0x12}; }, noEdit, profileError},
        Mp4Case{"sample_size_24", [](Mp4Track& t) { t.entrySampleSize = 24; }, noEdit, profileError},
        Mp4Case{"entry_rate_disagrees", [](Mp4Track& t) { t.entryRate = 48000u << 16; }, noEdit, profileError},
        Mp4Case{"aac_96k_carries_48k", [](Mp4Track& t) { t.sampleRate = 96000; }, noEdit, nullptr},
        Mp4Case{"aac_96k_carrying_44k",
                [](Mp4Track& t) {
                  t.sampleRate = 96000;
                  t.entryRate = 44100u << 16;
                },
                noEdit, profileError},
        Mp4Case{"sbtd_child_ignored", noShape,
                [](auto& top) { stblOf(top).at("stsd/mp4a").children.push_back(test::box("sbtd", Bytes(256))); },
                nullptr},
        Mp4Case{"oversized_sbtd_child", noShape,
                [](auto& top) { stblOf(top).at("stsd/mp4a").children.push_back(test::box("sbtd", Bytes(257))); },
                profileError},
        Mp4Case{"btrt_child", noShape,
                [](auto& top) { stblOf(top).at("stsd/mp4a").children.push_back(test::box("btrt", Bytes(12))); },
                profileError},
        Mp4Case{"unknown_entry", noShape, [](auto& top) { stblOf(top).at("stsd/mp4a").type = "Opus"; }, profileError},
        Mp4Case{"media_rate_outside_range", [](Mp4Track& t) { t.sampleRate = 7350; }, noEdit, profileError}));

// The pairs in `timeToSample` are a packet count and the frames of each of those packets. In stsc
// the first entry starts at byte 8 with its first chunk, and its description index is at 16.
// Packets of 65536 bytes pass and 65537 are refused.
INSTANTIATE_TEST_SUITE_P(
    SampleTables, Mp4Rules,
    ::testing::Values(
        Mp4Case{"short_last_sample",
                [](Mp4Track& t) {
                  // 9 * 1024 + 400 = 9616 frames: a short packet is fine at the end.
                  t.timeToSample = {{9, 1024}, {1, 400}};
                },
                noEdit, nullptr},
        Mp4Case{"short_sample_not_last",
                [](Mp4Track& t) {
                  // The same counts in another order are refused, because the short packet is no
                  // longer the last.
                  t.timeToSample = {{1, 400}, {9, 1024}};
                },
                noEdit, profileError},
        Mp4Case{"alternating_1023_1025",
                [](Mp4Track& t) {
                  // Measured against 1024 per packet, the running total goes -1, 0, +1, 0, so it
                  // never strays by more than one frame.
                  t.timeToSample = {{1, 1023}, {1, 1025}, {1, 1025}, {1, 1023}, {6, 1024}};
                },
                noEdit, nullptr},
        Mp4Case{"two_1025_in_a_row",
                [](Mp4Track& t) {
                  // Here the running total reaches +2 before it comes back. The sum is still
                  // 10240, so a check of the total alone would let it pass.
                  t.timeToSample = {{2, 1025}, {2, 1023}, {6, 1024}};
                },
                noEdit, profileError},
        Mp4Case{"delta_above_1025",
                [](Mp4Track& t) {
                  t.timeToSample = {{9, 1024}, {1, 1026}};
                },
                noEdit, profileError},
        Mp4Case{"table_misses_media_duration", [](Mp4Track& t) { t.mediaDuration = 10239; }, noEdit, profileError},
        Mp4Case{"table_counts_too_few",
                [](Mp4Track& t) {
                  // The table covers nine of the ten packets.
                  t.timeToSample = {{9, 1024}};
                },
                noEdit, profileError},
        Mp4Case{"several_chunks", [](Mp4Track& t) { t.samplesPerChunk = 3; }, noEdit, nullptr},
        Mp4Case{"constant_sample_size", [](Mp4Track& t) { t.constantSampleSize = true; }, noEdit, nullptr},
        Mp4Case{"chunk_gap", [](Mp4Track& t) { t.samplesPerChunk = 5; },
                [](auto& top) {
                  // Five packets per chunk give two chunks. The entries begin at byte 8, so byte
                  // 12 is the second chunk's offset, and adding 1 opens a gap of one byte behind
                  // the first chunk.
                  Bytes& stco = stblOf(top).at("stco").payload;
                  putBe32(stco, 12,
                          (std::uint32_t{stco[12]} << 24 | std::uint32_t{stco[13]} << 16 |
                           std::uint32_t{stco[14]} << 8 | stco[15]) +
                              1);
                },
                profileError},
        Mp4Case{"mdat_longer_than_samples", noShape,
                [](auto& top) { test::findTop(top, "mdat")->payload.push_back(0); }, profileError},
        Mp4Case{"stsc_first_chunk_not_one", noShape, [](auto& top) { putBe32(stblOf(top).at("stsc").payload, 8, 2); },
                profileError},
        Mp4Case{"stsc_description_index_two", noShape,
                [](auto& top) { putBe32(stblOf(top).at("stsc").payload, 16, 2); }, profileError},
        Mp4Case{"no_samples", noShape,
                [](auto& top) {
                  Bytes& stsz = stblOf(top).at("stsz").payload;
                  // Twelve bytes hold version, common size and count; cutting there drops the
                  // sizes, and the count is then set to 0 to match.
                  stsz.resize(12);
                  putBe32(stsz, 8, 0);
                },
                packetBudget},
        Mp4Case{"packet_above_64_kib", [](Mp4Track& t) { t.packets = test::fillerPackets(2, 65537); }, noEdit,
                packetBudget},
        Mp4Case{"packet_of_64_kib", [](Mp4Track& t) { t.packets = test::fillerPackets(2, 65536); }, noEdit, nullptr}));

// The two trims: 48 kHz media in a 1000 Hz movie, so a segment of S movie
// units covers 48 S frames; 30 packets make 30720 frames.
Mp4Track editedTrack(std::uint32_t segment, std::uint32_t mediaTime) {
  Mp4Track t = aacTrack(30);
  t.sampleRate = 48000;
  t.editList = Mp4Track::EditList{segment, mediaTime};
  return t;
}

TEST(Mp4Trims, EditListCutsThe2112PrimingFrames) {
  // 30720 - 2112 = 28608 frames are exactly 596 movie units, so no rounding is involved.
  const RestrictedTrack track = parseBoth(test::buildMp4(editedTrack((30720 - 2112) / 48, 2112)).bytes);
  EXPECT_EQ(track.primingFrames, 2112u);
  EXPECT_EQ(track.frames, 30720u - 2112);
  EXPECT_EQ(track.codedFrames, 30720u);
  EXPECT_EQ(track.trimSource, RestrictedTrimSource::EditList);

  // One unit less would cut 48 frames more than the priming, which is refused.
  EXPECT_EQ(failureOfBoth(test::buildMp4(editedTrack((30720 - 2112) / 48 - 1, 2112)).bytes), profileError);
}

TEST(Mp4Trims, EditListWholeMediaAndItsLimits) {
  // Media time 0 with the duration rounded up to movie units keeps every frame.
  const RestrictedTrack whole = parseBoth(test::buildMp4(editedTrack(640, 0)).bytes);
  EXPECT_EQ(whole.primingFrames, 0u);
  EXPECT_EQ(whole.frames, 30720u);
  EXPECT_EQ(whole.trimSource, RestrictedTrimSource::EditList);

  // 44.1 kHz in 1000 Hz units: 10240 frames are 232.2 units, written as 233.
  Mp4Track rounded = aacTrack();
  rounded.editList = Mp4Track::EditList{233, 0};
  EXPECT_EQ(parseBoth(test::buildMp4(rounded).bytes).frames, 10240u);

  // 26592 frames are exactly 554 units, so the segment fits the media and it is the 4128 frames of
  // priming that are too many.
  EXPECT_EQ(failureOfBoth(test::buildMp4(editedTrack((30720 - 4128) / 48, 4128)).bytes), profileError);
  // 600 units cover 28800 of the 30720 frames, and with no priming nothing accounts for the rest.
  EXPECT_EQ(failureOfBoth(test::buildMp4(editedTrack(600, 0)).bytes), profileError);
  EXPECT_EQ(failureOfBoth(test::buildMp4(editedTrack(640, 0),
                                         [](auto& top) {
                                           Bytes& elst = moovOf(top).at("trak/edts/elst").payload;
                                           // Bytes 16 and 17 hold the whole part of the playback
                                           // rate, so the edit now asks for double speed.
                                           elst[16] = 0;
                                           elst[17] = 2;
                                         })
                              .bytes),
            profileError);
  EXPECT_EQ(failureOfBoth(test::buildMp4(editedTrack(640, 0),
                                         [](auto& top) {
                                           BoxNode& trak = moovOf(top).at("trak");
                                           // Two edit boxes are refused even though they are
                                           // equal.
                                           trak.children.push_back(trak.at("edts"));
                                         })
                              .bytes),
            profileError);
}

TEST(Mp4Trims, ASegmentAfterPrimingMayBeRoundedToMovieUnits) {
  // 44.1 kHz in 1000 Hz units: 10240 - 1024 frames are 208.98 units, written
  // as 209, or as 208 the way FFmpeg rounds (1024 less 24 units of priming).
  Mp4Track t = aacTrack();
  for (std::uint32_t segment : {208u, 209u}) {
    // 209 units are 9216.9 frames, the first count to cover all 9216. 208 units are 9172.8, short
    // by less than one unit of 44.1 frames, and the full 9216 are still kept.
    t.editList = Mp4Track::EditList{segment, 1024};
    const RestrictedTrack track = parseBoth(test::buildMp4(t).bytes);
    EXPECT_EQ(track.primingFrames, 1024u);
    EXPECT_EQ(track.frames, 10240u - 1024);
    EXPECT_EQ(track.trimSource, RestrictedTrimSource::EditList);
  }
  // A unit less cuts more than the priming; a unit more is not a rounding.
  for (std::uint32_t segment : {207u, 210u}) {
    // 207 units fall 87 frames short, more than one unit. 210 units make 9261 frames, a unit
    // beyond the one that already covers everything.
    t.editList = Mp4Track::EditList{segment, 1024};
    EXPECT_EQ(failureOfBoth(test::buildMp4(t).bytes), profileError) << segment;
  }
  // The priming limit stays.
  t.editList = Mp4Track::EditList{(10240 - 4128) * 1000 / 44100 + 1, 4128};
  EXPECT_EQ(failureOfBoth(test::buildMp4(t).bytes), profileError);
}

// 286 packets of 1024 frames hold 2112 priming, 290304 valid and 448 padding frames.
Mp4Track gaplessTrack(std::size_t packets) {
  // Packets of 20 bytes keep the file small, as only the frame counts matter here.
  Mp4Track t = aacTrack(packets, 20);
  t.smpb = test::smpbText(2112, 448, 290304);
  return t;
}

TEST(Mp4Trims, GaplessTagGivesPrimingAndValidFrames) {
  const test::Mp4File file = test::buildMp4(gaplessTrack(286));
  test::writeFuzzSeed("fuzz_restricted", "mp4-gapless", file.bytes);
  const RestrictedTrack track = parseBoth(file.bytes);
  EXPECT_EQ(track.declaredFrames, 292864u);
  EXPECT_EQ(track.codedFrames, 292864u);
  EXPECT_EQ(track.primingFrames, 2112u);
  EXPECT_EQ(track.frames, 290304u);
  EXPECT_EQ(track.trimSource, RestrictedTrimSource::Smpb);

  // One more packet adds 1024 frames that the tag's three numbers do not account for.
  EXPECT_EQ(failureOfBoth(test::buildMp4(gaplessTrack(287)).bytes), profileError);
}

TEST(Mp4Trims, GaplessTagAndEditListTogetherAreRefused) {
  Mp4Track t = gaplessTrack(286);
  // 292864 frames are 6640.9 movie units, so 6641 with media time 0 would fit the whole media. The
  // refusal therefore comes from having both trims.
  t.editList = Mp4Track::EditList{6641, 0};
  EXPECT_EQ(failureOfBoth(test::buildMp4(t).bytes), profileError);
}

TEST(Mp4Trims, GaplessTextRules) {
  // The packets stay the same in every call, so the text alone decides the outcome.
  const auto parse = [](const std::string& text) {
    Mp4Track t = gaplessTrack(286);
    t.smpb = text;
    return failureOfBoth(test::buildMp4(t).bytes);
  };
  const std::string good = test::smpbText(2112, 448, 290304);
  std::string lower = good;
  for (char& c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(parse(lower), "");
  EXPECT_EQ(parse(good + "   "), "");
  // The same fields without the leading space. In hexadecimal 840 is 2112, 1C0 is 448 and 46E00 is
  // 290304. The good text has a space in front, so its first four fields end at character 44.
  EXPECT_EQ(parse("00000000 00000840 000001C0 0000000000046E00" + good.substr(44)), "");
  EXPECT_EQ(parse(good + " 00000000"), profileError);                                       // thirteen fields
  // A field of eight digits and its space are nine characters.
  EXPECT_EQ(parse(good.substr(0, good.size() - 9)), profileError);                          // eleven fields
  EXPECT_EQ(parse(" 00000001" + good.substr(9)), profileError);                             // field 1 not zero
  // The first 28 characters are the leading space and three fields with their spaces; the fourth
  // field then comes one digit short of its sixteen.
  EXPECT_EQ(parse(good.substr(0, 28) + "000000000046E00" + good.substr(44)), profileError); // 15 digits
  EXPECT_EQ(parse(good + "x"), profileError);
  EXPECT_EQ(parse(std::string(good).replace(good.size() - 1, 1, "1")), profileError); // field 12 not zero
  EXPECT_EQ(parse(test::smpbText(2112, 448, 0)), profileError);
  // The three numbers still add up to 292864, so it is the padding itself that is refused.
  EXPECT_EQ(parse(test::smpbText(2112, 1024, 290304 - 576)), profileError); // padding of a whole packet
  // Spaces at the end are accepted above, which leaves the length as the reason.
  EXPECT_EQ(parse(good + std::string(300, ' ')), profileError);             // text above 256 bytes
}

TEST(Mp4Trims, FreeFormItemsAreCheckedEvenWhenNotTheTag) {
  // Starts from a file with a valid gapless tag and hands its meta box to the change.
  const auto withItem = [](std::function<void(BoxNode & meta)> change) {
    Mp4Track t = gaplessTrack(286);
    return failureOfBoth(test::buildMp4(t, [&](auto& top) { change(moovOf(top).at("udta/meta")); }).bytes);
  };
  EXPECT_EQ(withItem([](BoxNode& meta) {
              BoxNode other = meta.at("ilst/----");
              // The name's text begins after four bytes of version and flags. The item is no
              // longer the gapless tag, yet its doubled data box still gets the file refused.
              std::memcpy(other.at("name").payload.data() + 4, "iTunNORM", 8);
              other.children.push_back(other.at("data"));
              meta.at("ilst").children.push_back(other);
            }),
            profileError);
  EXPECT_EQ(withItem([](BoxNode& meta) { meta.payload[0] = 1; }), profileError);
  EXPECT_EQ(withItem([](BoxNode& meta) { meta.at("ilst").children.push_back(meta.at("ilst/----")); }),
            profileError); // a second gapless tag
  EXPECT_EQ(withItem([](BoxNode& meta) {
              // Ordinary items and a free box beside a valid tag do no harm.
              meta.at("ilst").children.push_back(test::box("\xA9nam", Bytes(12)));
              meta.children.push_back(test::box("free"));
            }),
            "");
}

TEST(Mp4Alac, RatesTagAndSampleSize) {
  const auto failure = [](std::function<void(Mp4Track&)> change) {
    Mp4Track t = alacTrack();
    change(t);
    return failureOfBoth(test::buildMp4(t).bytes);
  };
  EXPECT_EQ(failure([](Mp4Track& t) { t.sampleRate = 96000; }), "");
  // ALAC at 96 kHz is accepted with 44100 in the entry, which AAC was refused for; 32000 is not
  // accepted.
  EXPECT_EQ(failure([](Mp4Track& t) {
              t.sampleRate = 96000;
              t.entryRate = 44100u << 16;
            }),
            "");
  EXPECT_EQ(failure([](Mp4Track& t) {
              t.sampleRate = 96000;
              t.entryRate = 32000u << 16;
            }),
            profileError);
  // The entry's sample size may differ from the config's bit depth for ALAC.
  EXPECT_EQ(failure([](Mp4Track& t) {
              t.alacBitDepth = 24;
              t.entrySampleSize = 16;
            }),
            "");
  EXPECT_EQ(failure([](Mp4Track& t) { t.alacBitDepth = 20; }), profileError);
  // No packet may hold more than 4096 frames, and in the next check a short one is refused before
  // the end.
  EXPECT_EQ(failure([](Mp4Track& t) { t.timeToSample = {{3, 4096}, {1, 4097}}; }), profileError);
  EXPECT_EQ(failure([](Mp4Track& t) { t.timeToSample = {{2, 4096}, {1, 1000}, {1, 4096}}; }), profileError);
  // The gapless tag of an ALAC track must agree with its frames.
  EXPECT_EQ(failure([](Mp4Track& t) {
              // Padding is counted against full packets: 4 * 4096 = 16384, less the 13288 valid
              // frames, leaves 3096. With 3000, as below, 96 frames remain unexplained.
              t.timeToSample = {{3, 4096}, {1, 1000}};
              t.smpb = test::smpbText(0, 3096, 3 * 4096 + 1000);
            }),
            "");
  EXPECT_EQ(failure([](Mp4Track& t) {
              t.timeToSample = {{3, 4096}, {1, 1000}};
              t.smpb = test::smpbText(0, 3000, 3 * 4096 + 1000);
            }),
            profileError);
}

TEST(Mp4Budgets, PacketsAndDecodedAudio) {
  // 262145 one-byte packets: the sample count itself is over the budget.
  Mp4Track many = aacTrack(262145, 1);
  EXPECT_EQ(failureOfBoth(test::buildMp4(many).bytes), packetBudget);
  // One packet fewer is exactly 2^18, and that is still allowed.
  many.packets.pop_back();
  EXPECT_EQ(parseBoth(test::buildMp4(many).bytes).packets.size(), 262144u);

  // Stereo ALAC of 131073 packets is 2^29 + 4096 frames: over 2^30 samples.
  Mp4Track alac = alacTrack(131073);
  // One byte per packet keeps the file small; the budget depends on the frames the tables declare,
  // not on the bytes.
  for (auto& packet : alac.packets)
    packet.resize(1);
  bool length = false;
  const std::vector<std::uint8_t> bytes = test::buildMp4(alac).bytes;
  EXPECT_EQ(failureOf([&] { parseRestrictedBuffer(bytes, {}); }, &length), decodedBudget);
  // The flag comes back true here and for the 4 GiB limit, so these failures can be told from
  // refusals of the content.
  EXPECT_TRUE(length);
}

TEST(Mp4Walk, DirectWalksNeedFtypAndRefuseTruncation) {
  // The first box is ftyp. The MP4 walkers are called directly because sniffing recognises MP4 by
  // that very box and would turn the file away before them.
  test::Mp4File file = test::buildMp4(aacTrack(), [](auto& top) { top.erase(top.begin()); });
  EXPECT_EQ(failureOf([&] { parseMp4Buffer(file.bytes, {}); }), profileError);
  juce::MemoryInputStream stream(file.bytes.data(), file.bytes.size(), false);
  EXPECT_EQ(failureOf([&] { parseMp4Stream(stream, {}); }), profileError);

  // A box of size 0 (to the end of the file) and a file cut short.
  test::Mp4File whole = test::buildMp4(aacTrack());
  Bytes zeroSize = whole.bytes;
  // The box header is eight bytes long and begins with the size, so this is where mdat's size
  // lies.
  putBe32(zeroSize, static_cast<std::size_t>(whole.mdatPayload - 8), 0);
  EXPECT_EQ(failureOfBoth(zeroSize), profileError);
  Bytes cut(whole.bytes.begin(), whole.bytes.end() - 1);
  EXPECT_EQ(failureOfBoth(cut), profileError);
  Bytes trailing = whole.bytes;
  // Three bytes are too few for another box header, so they cannot be passed over as a box.
  trailing.insert(trailing.end(), {0, 0, 0});
  EXPECT_EQ(failureOfBoth(trailing), profileError);
}

TEST(Mp4Walk, BoxCountIsBounded) {
  const auto withFree = [](std::size_t count) {
    return test::buildMp4(aacTrack(1),
                          [count](auto& top) {
                            for (std::size_t i = 0; i < count; ++i)
                              top.push_back(test::box("free"));
                          })
        .bytes;
  };
  // The file has 3 top-level boxes and 17 below the moov.
  EXPECT_EQ(failureOfBoth(withFree(4096 - 20)), "");
  EXPECT_EQ(failureOfBoth(withFree(4096 - 19)), profileError);
}

TEST(Mp4Walk, CancellationStopsEveryEntry) {
  const Bytes bytes = test::buildMp4(aacTrack()).bytes;
  EXPECT_EQ(failureOf([&] { parseRestrictedBuffer(bytes, [] { return true; }); }), cancelled);
  // The check answers no this many times and then yes, so cancelling strikes at different depths.
  // With 20 the parser has to poll at least 21 times even for this small file, or it would finish
  // and fail the test.
  for (int allowed : {1, 5, 20}) {
    int calls = 0;
    const auto later = [&] { return ++calls > allowed; };
    EXPECT_EQ(failureOf([&] { parseRestrictedBuffer(bytes, later); }), cancelled);
    // Starts the count again so that the stream entry gets as many polls as the buffer entry.
    calls = 0;
    EXPECT_EQ(failureOf([&] { parseStreamOf(bytes, later); }), cancelled);
  }
}

TEST(RestrictedInput, FileSizeLimitOfTheBufferEntry) {
  // Untouched anonymous pages: only the first bytes are ever read.
  const std::size_t limit = std::size_t{1} << 32;
  // Reserving no swap lets a mapping of 4 GiB and one byte succeed without that much memory.
  void* memory = mmap(nullptr, limit + 1, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  const auto* data = static_cast<const std::uint8_t*>(memory);
  // Unwritten pages read as zeros, so at exactly 4 GiB the length passes and the content is
  // refused; one byte more gets the size message.
  EXPECT_EQ(failureOf([&] { parseRestrictedBuffer({data, limit}, {}); }), profileError);
  bool length = false;
  EXPECT_EQ(failureOf(
                [&] {
                  parseRestrictedBuffer({data, limit + 1}, {});
                },
                &length),
            "Choose a sample file no larger than 4 GiB");
  EXPECT_TRUE(length);
  munmap(memory, limit + 1);
}

TEST(RestrictedInput, SniffsByTheFirstBytes) {
  // `container` is compared only for recognised input, so the other rows leave it at its default.
  struct Case {
    Bytes bytes;
    bool recognised;
    RestrictedContainer container;
  };
  const auto text = [](std::string_view s) { return Bytes(s.begin(), s.end()); };
  // For ADTS the two layer bits after the sync must be zero: F0, F1 and F9 have them clear and FB
  // does not. The rows that are cut short show that a partial signature is not enough.
  const std::vector<Case> cases{
      {text("caff"), true, RestrictedContainer::Caf},
      {text("caf"), false, {}},
      {Bytes{'F', 'O', 'R', 'M', 0, 0, 0, 4, 'A', 'I', 'F', 'C'}, true, RestrictedContainer::AiffC},
      {Bytes{'F', 'O', 'R', 'M', 0, 0, 0, 4, 'A', 'I', 'F', 'F'}, false, {}},
      {Bytes{0, 0, 0, 0x20, 'f', 't', 'y', 'p'}, true, RestrictedContainer::Mp4},
      {Bytes{0xFF, 0xF1}, true, RestrictedContainer::Adts},
      {Bytes{0xFF, 0xF9}, true, RestrictedContainer::Adts},
      {Bytes{0xFF, 0xF0}, true, RestrictedContainer::Adts},
      {Bytes{0xFF, 0xFB}, false, {}}, // MPEG audio layer 3
      {Bytes{0xFF}, false, {}},
      {Bytes{}, false, {}},
  };
  for (const Case& c : cases) {
    const RestrictedSniff sniff = sniffRestrictedContainer(c.bytes);
    EXPECT_EQ(sniff.recognised, c.recognised) << c.bytes.size();
    if (c.recognised) {
      EXPECT_EQ(sniff.container, c.container);
    }
  }
}

using test_support::ClaimedLengthStream;

TEST(RestrictedInput, StreamEntryTakesOnlyAdtsAndMp4) {
  // Claims one byte more than 4 GiB. The stream entry answers with the general refusal, not with
  // the size message of the buffer entry.
  ClaimedLengthStream huge((juce::int64{1} << 32) + 1);
  EXPECT_EQ(failureOf([&] { parseRestrictedStream(huge, {}); }), profileError);
  EXPECT_EQ(failureOf([] { parseStreamOf(Bytes{0xFF}); }), profileError);
  // Sniffing recognises these bytes as CAF, but the stream entry does not take that container.
  Bytes caf{'c', 'a', 'f', 'f', 0, 1, 0, 0};
  EXPECT_EQ(failureOf([&] { parseStreamOf(caf); }), profileError);
  EXPECT_EQ(failureOf([] { parseStreamOf(Bytes{1, 2, 3, 4}); }), profileError);
}

} // namespace
} // namespace sorvane::prototype
