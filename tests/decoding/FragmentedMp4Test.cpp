/*
 * Checks which fragmented MP4 layouts are accepted and which error the others give. Tests build
 * bytes from a track description and pass them to helpers that yield the parsed track or an error
 * text, which is empty on acceptance. The parameterized cases alter a two-fragment file at up to
 * three stages: the description, the box tree, and the boxes after layout. The last stage lets a
 * case contradict values that layout computed. The remaining tests pin frame counts, budget limits
 * and cancellation.
 */
#include "decoding/FragmentedMp4.h"
#include "tests/decoding/RestrictedTestSupport.h"
#include "tests/support/FuzzSeeds.h"
#include "tests/support/Mp4Writer.h"

#include <gtest/gtest.h>

namespace sorvane::prototype {
namespace {

using namespace test_support;
using test::BoxNode;
using test::Bytes;
using test::FragmentedMp4Track;

// Baseline for the parameterized cases: ten packets of 1024 frames, split five and five. Packet
// sizes differ by fragment, so packets 4 and 5 reveal where the boundary fell.
FragmentedMp4Track twoFragments() {
  FragmentedMp4Track track;
  track.movieTimescale = 44100;
  track.fragments = {{test::fillerPackets(5, 90), {}}, {test::fillerPackets(5, 110), {}}};
  return track;
}

// Overwrites four bytes, most significant first, as MP4 stores integers. The buffer is not grown,
// so at + 3 must lie inside it.
void putBe32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// The n-th top-level box of a type.
BoxNode& nth(std::vector<BoxNode>& top, std::string_view type, int n) {
  // && skips n-- when the type differs, so the count drops on matches alone: with n = 1 the first
  // moof takes it to 0 and the second is returned. The reference points into the vector, so
  // inserting or removing boxes can invalidate it.
  for (BoxNode& node : top)
    if (node.type == type && n-- == 0)
      return node;
  throw std::logic_error("no such box");
}

TEST(FragmentedMp4, QualifiesFragmentsIntoOnePacketList) {
  const Bytes bytes = test::buildFragmentedMp4(twoFragments());
  test::writeFuzzSeed("fuzz_restricted", "fragmented", bytes);
  const RestrictedTrack track = parseBoth(bytes);
  EXPECT_EQ(track.container, RestrictedContainer::Mp4);
  EXPECT_EQ(track.codec, RestrictedCodec::Aac);
  EXPECT_EQ(track.trimSource, RestrictedTrimSource::MediaDuration);
  EXPECT_EQ(track.frames, 10240u);
  EXPECT_EQ(track.codedFrames, 10240u);
  EXPECT_EQ(track.declaredFrames, 10240u);
  EXPECT_EQ(track.primingFrames, 0u);
  EXPECT_EQ(track.codecConfig, (std::vector<std::uint8_t>{0x12, 0x10}));
  ASSERT_EQ(track.packets.size(), 10u);
  EXPECT_EQ(track.packets[4].size, 90u);
  EXPECT_EQ(track.packets[5].size, 110u);
  EXPECT_EQ(track.packets[1].offset, track.packets[0].offset + 90);
  // The second fragment's packets start after its moof and mdat header.
  EXPECT_GT(track.packets[5].offset, track.packets[4].offset + 90);

  // The buffer entry of the fragmented parser agrees with the top-level walk.
  expectSameTrack(parseFragmentedMp4Buffer(bytes, {}), track);
}

TEST(FragmentedMp4, ShortLastSampleOnlyAtTheEnd) {
  FragmentedMp4Track track = twoFragments();
  // The last packet still decodes to 1024 frames but 700 are kept: 10240 - (1024 - 700) = 9916,
  // while codedFrames stays at 10240.
  track.fragments[1].durations = {1024, 1024, 1024, 1024, 700};
  const RestrictedTrack parsed = parseBoth(test::buildFragmentedMp4(track));
  EXPECT_EQ(parsed.frames, 10240u - 324);
  EXPECT_EQ(parsed.codedFrames, 10240u);

  FragmentedMp4Track early = twoFragments();
  early.fragments[0].durations = {1024, 1024, 1024, 1024, 700};
  // Zero is accepted on its own (see media_duration_zero), so the refusal comes from the short
  // sample in mid-track, not from a disagreeing total.
  early.mediaDuration = 0;
  EXPECT_EQ(failureOfBoth(test::buildFragmentedMp4(early)), profileError);
}

// One table row. shape changes the description before boxes exist, edit changes the box tree, and
// afterLayout changes boxes whose offsets are settled. A null error means acceptance.
struct FragmentCase {
  const char* name;
  std::function<void(FragmentedMp4Track&)> shape;
  test::BoxEdit edit;
  test::BoxEdit afterLayout;
  const char* error;
};

void PrintTo(const FragmentCase& c, std::ostream* os) {
  *os << c.name;
}

class FragmentRules : public ::testing::TestWithParam<FragmentCase> {};

TEST_P(FragmentRules, AcceptOrRefuse) {
  const FragmentCase& c = GetParam();
  FragmentedMp4Track track = twoFragments();
  // keep is an empty std::function, and calling one throws std::bad_function_call.
  if (c.shape)
    c.shape(track);
  const Bytes bytes = test::buildFragmentedMp4(track, c.edit, c.afterLayout);
  EXPECT_EQ(failureOfBoth(bytes), c.error == nullptr ? "" : c.error);
}

const auto keep = std::function<void(FragmentedMp4Track&)>{};
const auto none = test::BoxEdit{};

// The edits rely on this tfhd payload: version in byte 0, flags in 1 to 3, track ID in 4 to 7,
// then optional fields in flag order. Clearing byte 1 drops default-base-is-moof (0x020000).
BoxNode& tfhdOf(std::vector<BoxNode>& top, int fragment) {
  return nth(top, "moof", fragment).at("traf/tfhd");
}
// In the trun payload, flags end at byte 3, the sample count fills 4 to 7 and the data offset 8 to
// 11; first-sample flags and the sample table follow.
BoxNode& trunOf(std::vector<BoxNode>& top, int fragment) {
  return nth(top, "moof", fragment).at("traf/trun");
}

// Rules on the fragments themselves. The second decode time must equal the 5 * 1024 = 5120 units
// before it, so 5000 is refused, although it overlaps rather than leaves a gap. A free box at
// index 4, just ahead of the second moof, is tolerated.
INSTANTIATE_TEST_SUITE_P(
    Fragments, FragmentRules,
    ::testing::Values(
        FragmentCase{"tfdt_version_1", [](auto& t) { t.tfdtVersion1 = true; }, none, none, nullptr},
        FragmentCase{"trex_default_sizes",
                     [](auto& t) {
                       t.fragments = {{test::fillerPackets(4, 64), {}}, {test::fillerPackets(3, 64), {}}};
                       // Without per-sample sizes and durations the parser must use the defaults,
                       // which requires uniform packets: 64 bytes throughout, matching the default
                       // size.
                       t.sampleSizes = false;
                       t.sampleDurations = false;
                       t.defaultSampleSize = 64;
                     },
                     none, none, nullptr},
        FragmentCase{"media_duration_zero", [](auto& t) { t.mediaDuration = 0; }, none, none, nullptr},
        FragmentCase{"media_duration_disagrees", [](auto& t) { t.mediaDuration = 10000; }, none, none, profileError},
        FragmentCase{"movie_duration_disagrees", [](auto& t) { t.movieDuration = 100; }, none, none, profileError},
        FragmentCase{"movie_durations_unset",
                     [](auto& t) {
                       t.movieDuration = 0;
                       t.trackDuration = 0;
                     },
                     none, none, nullptr},
        FragmentCase{"decode_time_gap", keep,
                     [](auto& top) { putBe32(nth(top, "moof", 1).at("traf/tfdt").payload, 4, 5000); }, none,
                     profileError},
        FragmentCase{"sequence_skips_one", keep,
                     [](auto& top) { putBe32(nth(top, "moof", 1).at("mfhd").payload, 4, 3); }, none, profileError},
        FragmentCase{"base_data_offset_flag", keep,
                     [](auto& top) {
                       BoxNode& tfhd = tfhdOf(top, 0);
                       tfhd.payload[3] = 0x01;
                       // Flag 0x01 announces an eight-byte base data offset, so the field itself
                       // is added too.
                       tfhd.payload.insert(tfhd.payload.end(), 8, 0);
                     },
                     none, profileError},
        FragmentCase{"no_default_base_is_moof", keep, [](auto& top) { tfhdOf(top, 0).payload[1] = 0; }, none,
                     profileError},
        FragmentCase{"tfhd_defaults_override", [](auto& t) { t.sampleDurations = false; },
                     [](auto& top) {
                       for (int f = 0; f < 2; ++f) {
                         BoxNode& tfhd = tfhdOf(top, f);
                         // 0x2A = 0x02 + 0x08 + 0x20. The default-size bit 0x10 stays clear, so
                         // sizes still come from trun; the fields must be appended in this order.
                         tfhd.payload[3] = 0x2A; // description index, duration, flags
                         Bytes fields;
                         test::putU32(fields, 1);
                         test::putU32(fields, 1024);
                         test::putU32(fields, 0x2000000);
                         test::putBytes(tfhd.payload, fields);
                       }
                     },
                     none, nullptr},
        FragmentCase{"non_sync_default_flags", keep,
                     [](auto& top) {
                       BoxNode& tfhd = tfhdOf(top, 0);
                       tfhd.payload[3] = 0x20;
                       test::putU32(tfhd.payload, 0x00010000);
                     },
                     none, profileError},
        FragmentCase{"first_sample_flags", keep,
                     [](auto& top) {
                       BoxNode& trun = trunOf(top, 0);
                       trun.payload[3] |= 0x04;
                       // Offset 12 is right behind the data offset, where first-sample flags
                       // belong. Editing before layout lets the data offset account for the four
                       // added bytes.
                       trun.payload.insert(trun.payload.begin() + 12, {0x02, 0, 0, 0});
                     },
                     none, nullptr},
        FragmentCase{"non_sync_first_sample", keep,
                     [](auto& top) {
                       BoxNode& trun = trunOf(top, 0);
                       trun.payload[3] |= 0x04;
                       trun.payload.insert(trun.payload.begin() + 12, {0x01, 0x01, 0, 0});
                     },
                     none, profileError},
        FragmentCase{"composition_offsets", keep,
                     [](auto& top) {
                       BoxNode& trun = trunOf(top, 0);
                       trun.payload[2] |= 0x08;
                     },
                     none, profileError},
        FragmentCase{"trun_without_samples", keep,
                     [](auto& top) {
                       BoxNode& trun = trunOf(top, 1);
                       // Keeps flags, count and data offset but cuts the sample table, so the
                       // count must be zeroed to match. An empty run yields packetBudget, not
                       // profileError.
                       trun.payload.resize(12);
                       putBe32(trun.payload, 4, 0);
                     },
                     none, packetBudget},
        FragmentCase{"wrong_data_offset", keep, none,
                     [](auto& top) {
                       Bytes& trun = trunOf(top, 0).payload;
                       // Low byte of the data offset, changed once layout has filled it in. The
                       // cast wraps 255 to 0, which still differs.
                       trun[11] = static_cast<std::uint8_t>(trun[11] + 1);
                     },
                     profileError},
        FragmentCase{"mdat_longer_than_samples", keep, [](auto& top) { nth(top, "mdat", 0).payload.push_back(0); },
                     none, profileError},
        FragmentCase{"moof_without_mdat", keep, [](auto& top) { top.pop_back(); }, none, profileError},
        FragmentCase{"mdat_without_moof", keep, [](auto& top) { top.push_back(test::box("mdat", Bytes(4))); }, none,
                     profileError},
        FragmentCase{"free_between_fragments", keep,
                     [](auto& top) { top.insert(top.begin() + 4, test::box("free", Bytes(3))); }, none, nullptr}));

// Rules on the surrounding boxes. Edits by index count on the order ftyp, moov, moof, mdat, moof,
// mdat. The last stco byte is the low byte of its entry count, so 1 claims a chunk where the table
// must be empty.
INSTANTIATE_TEST_SUITE_P(
    Movie, FragmentRules,
    ::testing::Values(
        FragmentCase{"no_mvex", keep, [](auto& top) { test::findTop(top, "moov")->remove("mvex"); }, none,
                     profileError},
        FragmentCase{"moof_before_moov", keep, [](auto& top) { std::swap(top[1], top[2]); }, none, profileError},
        FragmentCase{"ftyp_not_first", keep, [](auto& top) { std::swap(top[0], top[1]); }, none, profileError},
        FragmentCase{"odd_ftyp", keep, [](auto& top) { top[0].payload.push_back(0); }, none, profileError},
        FragmentCase{"edit_list_refused", keep,
                     [](auto& top) { test::findTop(top, "moov")->at("trak").children.push_back(test::box("edts")); },
                     none, profileError},
        FragmentCase{"sample_table_not_empty", keep,
                     [](auto& top) { test::findTop(top, "moov")->at("trak/mdia/minf/stbl/stco").payload.back() = 1; },
                     none, profileError},
        FragmentCase{"trex_other_track", keep,
                     [](auto& top) { putBe32(test::findTop(top, "moov")->at("mvex/trex").payload, 4, 2); }, none,
                     profileError},
        FragmentCase{"alac_refused", keep,
                     [](auto& top) {
                       test::Mp4Track alac;
                       alac.codec = test::Mp4Codec::Alac;
                       BoxNode& stsd = test::findTop(top, "moov")->at("trak/mdia/minf/stbl/stsd");
                       stsd.children = {test::alacSampleEntry(alac)};
                     },
                     none, profileError}));

// With segmentIndex set, the sidx sits at index 2, ahead of the first moof. Swapping it with index
// 3 puts it behind that moof.
INSTANTIATE_TEST_SUITE_P(
    SegmentIndex, FragmentRules,
    ::testing::Values(FragmentCase{"matching_sidx", [](auto& t) { t.segmentIndex = true; }, none, none, nullptr},
                      FragmentCase{"sidx_after_first_moof", [](auto& t) { t.segmentIndex = true; },
                                   [](auto& top) { std::swap(top[2], top[3]); }, none, profileError},
                      FragmentCase{"sidx_size_mismatch", [](auto& t) { t.segmentIndex = true; }, none,
                                   [](auto& top) {
                                     Bytes& sidx = test::findTop(top, "sidx")->payload;
                                     // Bytes 24 to 27 hold the first reference's type bit and
                                     // size, 28 to 31 its duration. Changing either after layout
                                     // makes the index disagree with the media it describes.
                                     sidx[27] = static_cast<std::uint8_t>(sidx[27] + 1);
                                   },
                                   profileError},
                      FragmentCase{"sidx_duration_mismatch", [](auto& t) { t.segmentIndex = true; }, none,
                                   [](auto& top) { putBe32(test::findTop(top, "sidx")->payload, 28, 1000); },
                                   profileError},
                      FragmentCase{"second_sidx", [](auto& t) { t.segmentIndex = true; },
                                   [](auto& top) { top.insert(top.begin() + 2, *test::findTop(top, "sidx")); }, none,
                                   profileError}));

TEST(FragmentedMp4, MetadataBudgetCountsEveryBoxButMdatPayloads) {
  FragmentedMp4Track track = twoFragments();
  // 200 * 60000 = 12,000,000 payload bytes pass, more than the 8388608 of free space refused
  // below, so media is not counted.
  track.fragments[1].packets = test::fillerPackets(200, 60000); // 12 MB of media
  EXPECT_EQ(failureOfBoth(test::buildFragmentedMp4(track)), "");
  const Bytes padded =
      test::buildFragmentedMp4(twoFragments(), [](auto& top) { top.push_back(test::box("free", Bytes(8388608))); });
  EXPECT_EQ(failureOfBoth(padded), metadataBudget);
}

TEST(FragmentedMp4, PacketBudgetSpansFragments) {
  FragmentedMp4Track track;
  // 262144 + 1 packets overrun the limit although neither fragment does alone. Dropping the second
  // leaves exactly 262144, which passes, so the limit is inclusive.
  track.fragments = {{test::fillerPackets(262144, 1), {}}, {test::fillerPackets(1, 1), {}}};
  EXPECT_EQ(failureOfBoth(test::buildFragmentedMp4(track)), packetBudget);
  track.fragments.pop_back();
  EXPECT_EQ(failureOfBoth(test::buildFragmentedMp4(track)), "");
}

TEST(FragmentedMp4, CancellationInsideFragments) {
  const Bytes bytes = test::buildFragmentedMp4(twoFragments());
  // The callback lets this many polls pass and then asks to stop, so 40 cancels on the 41st. The
  // parser must therefore poll more than 40 times on this small file, or it would finish and fail
  // the test.
  for (int allowed : {0, 3, 40}) {
    int calls = 0;
    EXPECT_EQ(failureOf([&] { parseStreamOf(bytes, [&] { return ++calls > allowed; }); }), cancelled);
  }
}

} // namespace
} // namespace sorvane::prototype
