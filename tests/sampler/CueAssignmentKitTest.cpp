/*
 * Checks how a list of sampler cues on one source is turned into a new kit. Each test arranges the
 * fixture's kit, calls build, and reads the returned kit together with its changed flag and its
 * set of recreated pads. The cases cover where cues end, which requests are refused, how a choke
 * group is picked, and what a pad keeps when its layer is reused or replaced.
 */
#include "sampler/CueAssignmentKit.h"

#include "kit/PadPlaybackSettingsFactory.h"
#include "tests/support/ExpectThrow.h"
#include "tests/support/KitBuilders.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace sorvane::prototype {
namespace {

using test::testId;
using test::throwsExactly;

constexpr std::uint64_t frames = 48000;
constexpr std::uint32_t sourceSeed = 7;
constexpr std::uint32_t otherSeed = 8;

// An end of 0 leaves the cue open, so buildCueAssignmentKit has to work out where it stops.
SamplerCue cue(int pad, std::uint64_t start, std::uint64_t end = 0, std::int32_t pitch = 0,
               domain::StretchEngine engine = domain::StretchEngine::Orlith) {
  return SamplerCue{pad, start, end, pitch, engine};
}

// Settings that differ only in their choke group, so a test can place pads in groups without other
// differences.
domain::PadPlaybackSettings inGroup(std::uint8_t group) {
  return domain::makePadPlaybackSettings(16, group, 0, 5, 0, 0, 0, 100);
}

struct CueKitTest : testing::Test {
  domain::Kit kit = test::testKit();
  domain::SampleSource source = test::testSource(sourceSeed, frames);
  domain::SampleSource other = test::testSource(otherSeed, frames);
  SamplerTempoOptions tempo;
  // Layer ids for new pads count up from 500, clear of the 100 + index ids that placePad hands
  // out. The first layer built in a test therefore has id 500, which the last test relies on.
  std::uint32_t nextLayer = 500;

  CueKitTest() { kit.addSource(other); }

  // Starts from the fixture's kit unless another is passed, which lets a test feed one result into
  // the next call.
  CueAssignmentKit build(const std::vector<SamplerCue>& cues, const domain::Kit* from = nullptr) {
    return buildCueAssignmentKit(from ? *from : kit, source, frames, cues, tempo,
                                 [this] { return testId<domain::LayerId>(nextLayer++); });
  }

  // Puts a single-layer pad on `seed`'s sample, in `group`.
  void placePad(std::size_t index, std::uint32_t seed, std::uint8_t group, domain::SampleEditSettings edit = {}) {
    // The constructor has already added the other source, so a source is added only when the kit
    // lacks it.
    if (kit.findSource(testId<domain::SampleId>(seed)) == kit.sources().end())
      kit.addSource(seed == sourceSeed ? source : other);
    kit.addLayer(index, test::testLayer(static_cast<std::uint32_t>(100 + index), seed, edit));
    kit.setPadPlayback(index, inGroup(group));
  }
};

// Needs a pad with at least one layer. The edit comes back by reference, so the kit must outlive
// its use.
const domain::SampleEditSettings& editOf(const domain::Kit& kit, std::size_t pad) {
  return kit.pad(pad).layers().front().edit();
}

// An open cue stops at the next larger start among all cues, whatever their order in the list. In
// the shuffled case pad 0 runs from 0 to 1000 although pad 1 is listed first, pad 1 keeps its own
// end of 1200, and pad 2 runs on to frame 48000.
TEST_F(CueKitTest, OpenEndsRunToTheNextLargerStartWhateverTheOrder) {
  struct Case {
    std::string name;
    std::vector<SamplerCue> cues;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges; // pads 0.. in order
  };
  const std::vector<Case> cases = {
      {"in order", {cue(0, 0), cue(1, 1000), cue(2, 3000)}, {{0, 1000}, {1000, 3000}, {3000, frames}}},
      {"reversed", {cue(2, 3000), cue(1, 1000), cue(0, 0)}, {{0, 1000}, {1000, 3000}, {3000, frames}}},
      {"shuffled with an explicit end",
       {cue(1, 1000, 1200), cue(0, 0), cue(2, 3000)},
       {{0, 1000}, {1000, 1200}, {3000, frames}}},
      {"one cue to the end", {cue(0, 47999)}, {{47999, frames}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = build(c.cues);
    ASSERT_TRUE(result.changed);
    // The position in ranges is also the pad number, so a case must use pads 0 upwards without
    // gaps.
    for (std::size_t pad = 0; pad < c.ranges.size(); ++pad) {
      const auto& edit = editOf(result.kit, pad);
      EXPECT_EQ(edit.trimStart, c.ranges[pad].first);
      EXPECT_EQ(edit.trimEnd, std::optional<std::uint64_t>(c.ranges[pad].second));
      EXPECT_EQ(result.kit.pad(pad).layers().front().sampleId(), source.id());
      EXPECT_EQ(result.kit.pad(pad).playback().chokeGroup(), 1);
      EXPECT_TRUE(result.recreatedPads.test(pad));
    }
    // Together with the test of each pad above, the count proves that no other pad was recreated.
    EXPECT_EQ(result.recreatedPads.count(), c.ranges.size());
    EXPECT_NE(result.kit.findSource(source.id()), result.kit.sources().end());
  }
}

TEST_F(CueKitTest, BadCuesFailTheWholeRequestWithTheTextToShow) {
  const std::string pads = "Choose valid, unique cue pads.";
  const std::string ends = "Choose a pad end after its start and within the source.";
  struct Case {
    std::string name;
    std::vector<SamplerCue> cues;
    std::string message;
  };
  // Pad faults and starts outside the source share one text, and bad ends have their own. The
  // source length is refused as a start but accepted as an end: with 48000 frames the last valid
  // start is 47999.
  const std::vector<Case> cases = {
      {"two cues on one pad", {cue(3, 0), cue(3, 1000)}, pads},
      {"a start at the source end", {cue(0, 0), cue(1, frames)}, pads},
      {"a start past the source end", {cue(1, frames + 5)}, pads},
      {"pad 128", {cue(128, 0)}, pads},
      {"a negative pad", {cue(-1, 0)}, pads},
      {"an end before the start", {cue(0, 2000, 1000)}, ends},
      {"an end at the start", {cue(0, 2000, 2000)}, ends},
      {"an end past the source", {cue(0, 0, frames + 1)}, ends},
  };
  // Compared after each refusal to show that a failed request leaves the starting kit as it was.
  const domain::Kit before = kit;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(throwsExactly<std::invalid_argument>([&] { build(c.cues); }, c.message));
    EXPECT_TRUE(kit.sameContent(before));
  }
  // The source's own end is a valid explicit end.
  EXPECT_TRUE(build({cue(0, 0, frames)}).changed);
}

TEST_F(CueKitTest, UnchangedCuesChangeNothingAndImplicitEndsBecomeExplicitOnlyAlone) {
  const std::vector<SamplerCue> cues = {cue(0, 0), cue(1, 1000)};
  const auto first = build(cues);
  ASSERT_TRUE(first.changed);
  // The first run stored the ends 1000 and 48000. Working them out again from the same open cues
  // gives the same values, so there is nothing to change.
  const auto again = build(cues, &first.kit);
  EXPECT_FALSE(again.changed);
  EXPECT_TRUE(again.recreatedPads.none());

  // Pad 5 plays the source to its end without a stored end.
  domain::SampleEditSettings open;
  open.trimStart = 4000;
  placePad(5, sourceSeed, 2, open);
  // As the only cue, pad 5 gets its implicit end written out as 48000. That counts as a change,
  // but the pad is edited in place and not recreated.
  const auto alone = build({cue(5, 4000)});
  EXPECT_TRUE(alone.changed);
  EXPECT_EQ(editOf(alone.kit, 5).trimEnd, std::optional<std::uint64_t>(frames));
  EXPECT_FALSE(alone.recreatedPads.test(5));

  // With a second cue in the request pad 5 keeps its missing end, since it already plays to frame
  // 48000. Here the change comes from pad 6, which is new.
  const auto withOthers = build({cue(5, 4000), cue(6, 100, 200)});
  EXPECT_TRUE(withOthers.changed);
  EXPECT_EQ(editOf(withOthers.kit, 5).trimEnd, std::nullopt);
  EXPECT_TRUE(withOthers.recreatedPads.test(6));
}

// A source that has a choke group to itself keeps it. Otherwise the cue pad gets a free group from
// 1 to 10, or keeps its own group when all ten are taken.
TEST_F(CueKitTest, ChokeGroupsAreReusedChosenOrRefused) {
  struct Case {
    std::string name;
    std::vector<std::tuple<std::size_t, std::uint32_t, std::uint8_t>> pads; // index, sample, group
    int cuePad;
    int expectedGroup; // -1: refused
  };
  // In the second case group 4 also holds the other sound and group 1 is in use, so the cue gets
  // group 2. In the last case group 12 lies beyond the ten that are handed out, yet it is kept
  // because the cue pad is already in it.
  const std::vector<Case> cases = {
      {"this source alone in group 4", {{10, sourceSeed, 4}, {20, otherSeed, 1}}, 0, 4},
      {"group 4 shared with another sound", {{10, sourceSeed, 4}, {11, otherSeed, 4}, {20, otherSeed, 1}}, 0, 2},
      {"groups 1 to 10 taken", {}, 0, -1},
      {"groups 1 to 10 taken, the pad has its own group", {{0, otherSeed, 12}}, 0, 12},
  };
  const domain::Kit empty = kit;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // placePad changes the fixture's kit, so each case starts again from the saved one.
    kit = empty;
    // The case name switches this setup on, so renaming those cases would leave the ten groups
    // free. Pads 61 to 70 take groups 1 to 10, away from the pads the cases use.
    if (c.name.rfind("groups 1 to 10", 0) == 0)
      for (std::uint8_t g = 1; g <= 10; ++g)
        placePad(60 + g, otherSeed, g);
    for (const auto& [index, seed, group] : c.pads)
      placePad(index, seed, group);
    if (c.expectedGroup < 0) {
      EXPECT_TRUE(throwsExactly<std::invalid_argument>(
          [&] { build({cue(c.cuePad, 0)}); },
          "All 10 choke groups are in use. Free one group before assigning this sample's cues."));
      continue;
    }
    const auto result = build({cue(c.cuePad, 0)});
    EXPECT_EQ(result.kit.pad(static_cast<std::size_t>(c.cuePad)).playback().chokeGroup(), c.expectedGroup);
  }
}

TEST_F(CueKitTest, NewPadsTakeTimeFromTheTempoAndReusedPadsKeepTheirEdits) {
  struct Case {
    double source;
    double target;
    std::uint16_t permille;
  };
  // Time is source tempo over target tempo in thousandths, rounded to nearest: 100 to 150 gives
  // 666.7, hence 667, and 20 to 300 gives 66.7, hence 67.
  for (const auto& c :
       std::vector<Case>{{120, 120, 1000}, {100, 150, 667}, {150, 100, 1500}, {20, 300, 67}, {300, 20, 15000}}) {
    SCOPED_TRACE(c.source);
    tempo.sourceBpm = c.source;
    tempo.targetBpm = c.target;
    EXPECT_EQ(cueTimePermille(tempo), c.permille);
    EXPECT_EQ(editOf(build({cue(0, 0)}).kit, 0).timePermille, c.permille);
  }

  // These tempos would give a new pad 667, so the 2000 found below can only be the pad's own time.
  tempo = {100, 150, false};
  domain::SampleEditSettings own;
  own.timePermille = 2000;
  own.fadeIn = 30000;
  own.fadeOut = 20000;
  own.gain = -6000;
  placePad(3, sourceSeed, 0, own);
  // The cue is 100 frames long and lasts 200 at time 2000, so both stored fades are too long and
  // have to be cut.
  const auto result = build({cue(3, 1000, 1100, 200, domain::StretchEngine::Signalsmith)});
  const auto& edit = editOf(result.kit, 3);
  EXPECT_EQ(edit.timePermille, 2000);
  EXPECT_EQ(edit.gain, -6000);
  EXPECT_EQ(edit.fadeIn, 199u); // 100 frames at Time 2000, less one
  EXPECT_EQ(edit.fadeOut, 199u);
  EXPECT_EQ(edit.pitchCents, 200);
  EXPECT_EQ(edit.engine, domain::StretchEngine::Signalsmith);
  // The old layer id shows that the layer was edited and not replaced by one numbered from 500.
  EXPECT_EQ(result.kit.pad(3).layers().front().id(), kit.pad(3).layers().front().id());
  EXPECT_FALSE(result.recreatedPads.test(3));
  EXPECT_EQ(result.kit.pad(3).playback().chokeGroup(), 1);
}

TEST_F(CueKitTest, ANewCuePadKeepsItsLookAndPlaybackButNotItsNameOrLayers) {
  // Two layers of the other sound leave nothing to reuse, so the pad has to be rebuilt with a
  // single new layer.
  kit.addLayer(9, test::testLayer(900, otherSeed));
  kit.addLayer(9, test::testLayer(901, otherSeed));
  kit.setPadAppearance(9, {4, 7});
  kit.setPadName(9, "Old loop");
  kit.setPadPlayback(9, domain::makePadPlaybackSettings(3, 0, 2, 40, -20, 10, 300, 60));
  const auto result = build({cue(9, 500)});
  const auto& pad = result.kit.pad(9);
  EXPECT_EQ(pad.appearance(), (domain::PadAppearance{4, 7}));
  EXPECT_EQ(pad.name(), "");
  ASSERT_EQ(pad.layers().size(), 1u);
  EXPECT_EQ(pad.layers().front().id(), testId<domain::LayerId>(500));
  // Every setting matches the ones stored above except the group, which goes from 0 to 1.
  EXPECT_EQ(pad.playback(), domain::makePadPlaybackSettings(3, 1, 2, 40, -20, 10, 300, 60));
  EXPECT_TRUE(result.recreatedPads.test(9));
}

} // namespace
} // namespace sorvane::prototype
