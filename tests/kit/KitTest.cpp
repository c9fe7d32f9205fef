/*
 * Tests a kit as a value: construction, pad edits, source and layer changes, encoded size and the
 * moved-from state. Tests start from testKit(), which has no sources, or from fixtureKit(), which
 * holds three sources and some layers, then change the kit and read it back through its pads,
 * sources and lookups. Ids come from numeric seeds, so a test can name a sample or layer it added
 * earlier by repeating the seed. Refused calls are checked for the exact exception type and,
 * mostly, for the text too.
 */
#include "kit/Kit.h"

#include "kit/PadPlaybackSettingsFactory.h"
#include "tests/support/ExpectThrow.h"
#include "tests/support/KitFixture.h"

#include <gtest/gtest.h>

namespace sorvane::domain {
namespace {

using namespace sorvane::test;

SampleId sid(std::uint32_t seed) {
  return testId<SampleId>(seed);
}
LayerId lid(std::uint32_t seed) {
  return testId<LayerId>(seed);
}

TEST(Kit, ConstructionChecksNameCountAndUniqueness) {
  const KitId id = testId<KitId>(1);
  EXPECT_TRUE(
      throwsExactly<std::invalid_argument>([&] { Kit(id, "", {}); }, "Kit name must contain non-empty, valid UTF-8"));
  // The helper returns a full valid set, so removing one id leaves 127 and only the count is
  // wrong.
  auto ids = testPadIds();
  ids.pop_back();
  EXPECT_TRUE(throwsExactly<std::invalid_argument>([&] { Kit(id, "Kit", ids); },
                                                   "A kit must contain exactly 128 logical pads"));
  // This brings the count back to 128, so the repeated first id is the only thing left to refuse.
  ids.push_back(ids.front());
  EXPECT_TRUE(throwsExactly<std::invalid_argument>([&] { Kit(id, "Kit", ids); },
                                                   "Every pad in a kit must have a unique stable ID"));
}

TEST(Kit, NewKitHasDefaultPadsInOrderAndTheDefaultTempo) {
  const Kit kit = testKit("Drums");
  const auto ids = testPadIds();
  ASSERT_EQ(kit.pads().size(), 128u);
  for (std::size_t i = 0; i < 128; ++i) {
    EXPECT_EQ(kit.pad(i).id(), ids[i]);
    EXPECT_TRUE(kit.pad(i).isDefault());
  }
  EXPECT_TRUE(kit.sources().empty());
  EXPECT_EQ(kit.playbackTempo().targetBpm, 120.0);
  EXPECT_FALSE(kit.playbackTempo().followExternalTempo);
  // The name "Drums" adds 5 bytes and each default pad 38, so the total is 59 + 5 + 4864 = 4928.
  EXPECT_EQ(kit.encodedStateSize(), 59u + 5 + 128 * 38);
  EXPECT_TRUE(throwsExactly<std::out_of_range>([&] { kit.pad(128); }, "Kit pad index must be in [0, 127]"));
  EXPECT_TRUE(
      throwsExactly<std::out_of_range>([&] { kit.source(sid(1)); }, "Kit does not contain the requested sample ID"));
  // The find functions answer an unknown id with end() or null, while source() above throws for
  // the same id.
  EXPECT_EQ(kit.findSource(sid(1)), kit.sources().end());
  EXPECT_EQ(kit.findLayer(lid(1)), nullptr);
}

TEST(Kit, EncodedSizeFollowsTheSavedLayout) {
  Kit kit = testKit("K");
  // A running total: each change below adds its own cost, so the first comparison that fails
  // points at the part whose size is wrong. It starts at 59 + 1 + 4864 = 4924.
  std::uint64_t expected = 59 + 1 + 128 * 38;
  EXPECT_EQ(kit.encodedStateSize(), expected);

  // Source with a relative path, a rendition with a relative PCM path, a confirmed tempo and key.
  SourceMusicAnnotations labels;
  labels.tempoState = AnnotationState::confirmed;
  labels.confirmedBpm = 92.5;
  labels.keyState = AnnotationState::confirmed;
  labels.keyTonic = 9;
  labels.keyMode = 1;
  const SourceIdentity identity = testIdentity(100);
  const std::string algorithm = identity.fingerprint().algorithmId();
  const PortablePcmRendition rendition =
      testRendition(identity).withPcmPath(testPath("/pcm/Audio.srvnpcm", "pcm/Audio.srvnpcm"));
  const SampleSource source(sid(1), identity, testPath("/s/kick.wav", "s/kick.wav"), rendition, labels);
  // The terms 11 and 10 are the byte lengths of "/s/kick.wav" and "s/kick.wav"; 18 and 17 are
  // those of the two PCM paths. The algorithm name is counted three times, once for the source and
  // twice inside the rendition.
  const std::uint64_t sourceSize =
      algorithm.size() + 11 + (10 + 122) + (17 + 24 + algorithm.size() * 2 + 18 + (17 + 219)) + (2 + 8 + 2);
  // The size computed for a source on its own must equal what the kit's total grows by once that
  // source is added.
  EXPECT_EQ(Kit::encodedSourceSize(source), sourceSize);
  EXPECT_EQ(Kit::encodedSourceSize(testSource(2)), algorithm.size() + 17 + 117 + 2);
  kit.addSource(source);
  expected += sourceSize;
  EXPECT_EQ(kit.encodedStateSize(), expected);

  // Layer with a trim end and two equalizer bands that are not default.
  SampleEditSettings edit;
  edit.trimEnd = 50;
  edit.equalizer.bands[0].enabled = true;
  edit.equalizer.bands[23].gain = 100;
  edit.equalizer.outputGain = 500; // not counted: the record is fixed apart from its bands
  kit.addLayer(7, testLayer(1, 1, edit));
  kit.addLayer(7, testLayer(2, 1));
  // The first layer costs 236 bytes: 29 for each of its two changed bands, and 139 instead of 131
  // because its trim end is set. The second has neither and costs 170.
  expected += (32 + 7 + 2 * 29 + 139) + (32 + 7 + 131);
  EXPECT_EQ(kit.encodedStateSize(), expected);
  // The name has three characters but five UTF-8 bytes, and the size counts bytes.
  kit.setPadName(7, "\xc3\xa9t\xc3\xa9");
  EXPECT_EQ(kit.encodedStateSize(), expected + 5);
}

TEST(Kit, ClearPadResetsContentsButKeepsSources) {
  Kit kit = fixtureKit();
  EXPECT_TRUE(kit.clearPad(2)); // layer and name
  EXPECT_TRUE(kit.pad(2).isDefault());
  // The result tells whether anything changed, so clearing a pad that is already default returns
  // false.
  EXPECT_FALSE(kit.clearPad(2));
  EXPECT_TRUE(kit.clearPad(5)); // appearance only
  EXPECT_FALSE(kit.clearPad(6));

  // A name alone, and below playback settings alone, must count as content to clear; neither pad
  // has a layer.
  Kit named = testKit();
  named.setPadName(3, "Name");
  EXPECT_TRUE(named.clearPad(3));
  EXPECT_EQ(named.pad(3).name(), "");
  EXPECT_FALSE(named.clearPad(3));

  Kit playback = testKit();
  playback.setPadPlayback(4, makePadPlaybackSettings(16, 1, 0, 5, 0, 0, 0, 100));
  EXPECT_TRUE(playback.clearPad(4));
  EXPECT_EQ(playback.pad(4).playback(), PadPlaybackSettings{});

  // The sources of cleared layers stay, so a kit built without them differs.
  EXPECT_EQ(kit.sources().size(), 3u);
  Kit rebuilt = fixtureKit();
  rebuilt.clearPad(2);
  rebuilt.clearPad(5);
  // The clears that returned false left no trace: this kit, with two extra calls, equals one that
  // had only the two effective clears.
  EXPECT_TRUE(kit.sameContent(rebuilt));
  Kit withoutSources = testKit();
  EXPECT_FALSE(kit.sameContent(withoutSources));
}

TEST(Kit, SwapPadContentsMovesEverythingButTheIds) {
  Kit kit = fixtureKit();
  // These are copies, because the swap changes the pads in place and references would show the new
  // contents.
  const Pad before0 = kit.pad(0);
  const Pad before2 = kit.pad(2);
  // Pad 0 gets playback values of its own so that the swap has settings to carry to pad 2.
  kit.setPadPlayback(0, makePadPlaybackSettings(4, 2, 1, 50, -20, 1, 2, 90));
  const PadPlaybackSettings playback0 = kit.pad(0).playback();
  kit.swapPadContents(0, 2);
  EXPECT_EQ(kit.pad(0).id(), before0.id());
  EXPECT_EQ(kit.pad(2).id(), before2.id());
  EXPECT_EQ(kit.pad(0).layers(), before2.layers());
  EXPECT_EQ(kit.pad(2).layers(), before0.layers());
  EXPECT_EQ(kit.pad(0).name(), "Snare");
  EXPECT_EQ(kit.pad(2).name(), "");
  EXPECT_EQ(kit.pad(2).playback(), playback0);
  // The lookup goes by layer id and not by pad: this layer has just moved from pad 0 to pad 2 and
  // is still found.
  EXPECT_EQ(kit.findLayer(lid(trimmedLayer))->sampleId(), sid(plainSample));

  const Kit same = kit;
  // Swapping a pad with itself must change nothing, which a swap that cleared one side first would
  // break.
  kit.swapPadContents(9, 9);
  EXPECT_TRUE(kit.sameContent(same));
}

TEST(Kit, AddAndImportLayers) {
  Kit kit = testKit();
  kit.addSource(testSource(1, 1000));
  kit.addLayer(3, testLayer(10, 1));
  // Unlike the call above, whose source was added beforehand, importLayer brings the layer and its
  // source in together.
  kit.importLayer(3, testLayer(11, 2), testSource(2, 500));
  ASSERT_EQ(kit.pad(3).layers().size(), 2u);
  EXPECT_EQ(kit.pad(3).layers()[1].id(), lid(11));
  EXPECT_EQ(kit.sources().back().id(), sid(2));
  EXPECT_EQ(kit.findSource(sid(2)) - kit.sources().begin(), 1);
  // The returned pointer refers to the element in the pad's own layer list, not to a copy.
  EXPECT_EQ(kit.findLayer(lid(11)), &kit.pad(3).layers()[1]);
  EXPECT_EQ(kit.source(sid(2)), testSource(2, 500));
}

TEST(Kit, RelinkKeepsPositionRenditionAndLabels) {
  Kit kit = fixtureKit();
  // A copy is needed here, since relinking replaces the stored source while its old hash and
  // length are still used below.
  const SampleSource old = kit.source(sid(plainSample));
  // Same bytes, another decoded fingerprint: allowed without a rendition.
  const SourceIdentity candidateIdentity(old.identity().sha256(), old.identity().byteLength(),
                                         testFingerprint(40000, 2, 0x01));
  kit.relinkSource(sid(plainSample), RelinkCandidate(testPath("/found/kick.wav"), candidateIdentity));
  EXPECT_EQ(kit.sources().front().identity(), candidateIdentity);
  EXPECT_EQ(kit.sources().front().originalPath().path(), "/found/kick.wav");

  // This source has a rendition, so it is relinked with an unchanged identity. The rendition and
  // the place in the list must stay while the path changes.
  const SampleSource rendered = kit.source(sid(renderedSample));
  kit.relinkSource(sid(renderedSample), RelinkCandidate(testPath("/found/snare.wav"), rendered.identity()));
  EXPECT_EQ(kit.sources()[2].portablePcm(), rendered.portablePcm());
  EXPECT_EQ(kit.sources()[2].originalPath().path(), "/found/snare.wav");
}

TEST(Kit, ReplaceLayerSamples) {
  Kit kit = fixtureKit();
  SampleEditSettings edit;
  // An end of 900 fits the short sample, unlike the edit that the fixture gives this layer, which
  // the next test sees refused.
  edit.trimEnd = 900;
  edit.normalized = true;
  kit.setLayerEdit(lid(trimmedLayer), edit);
  kit.replaceLayerSample(lid(trimmedLayer), sid(shortSample), SampleReplacementEditPolicy::keepEdit);
  const Layer* layer = kit.findLayer(lid(trimmedLayer));
  EXPECT_EQ(layer->sampleId(), sid(shortSample));
  EXPECT_EQ(layer->edit().trimEnd, 900u);
  // Even under keepEdit the normalized flag is cleared, while the trim end stays.
  EXPECT_FALSE(layer->edit().normalized);
  // The layer keeps its id and its place as the first layer of pad 0; only its sample and edit
  // change.
  EXPECT_EQ(&kit.pad(0).layers()[0], layer);

  // The new source joins the list and the layer is bound to it in one call, so the list grows from
  // three to four.
  kit.replaceLayerSampleWithNewSource(lid(renderedLayer), testSource(9, 10), SampleReplacementEditPolicy::resetEdit);
  EXPECT_EQ(kit.findLayer(lid(renderedLayer))->sampleId(), sid(9));
  EXPECT_EQ(kit.findLayer(lid(renderedLayer))->edit(), SampleEditSettings{});
  EXPECT_EQ(kit.sources().size(), 4u); // the old sources stay
}

// The fixture's edit does not fit the shorter sample. The call must throw before it rebinds the
// layer, or the pad would be left with an edit its sample cannot satisfy.
TEST(Kit, ReplacingOntoAShorterSourceKeepsTheOldSample) {
  Kit kit = fixtureKit();
  EXPECT_THROW(kit.replaceLayerSample(lid(trimmedLayer), sid(shortSample), SampleReplacementEditPolicy::keepEdit),
               std::invalid_argument);
  EXPECT_EQ(kit.findLayer(lid(trimmedLayer))->sampleId(), sid(plainSample));
}

TEST(Kit, SourceMetadataOperations) {
  Kit kit = fixtureKit();
  SourceMusicAnnotations labels;
  labels.keyState = AnnotationState::confirmed;
  labels.keyTonic = 4;
  kit.setSourceAnnotations(sid(plainSample), labels);
  EXPECT_EQ(kit.sources()[0].annotations(), labels);

  const SampleSource plain = kit.source(sid(plainSample));
  // The rendition is built from this source's own identity. Attaching it must not lose the labels
  // set just before.
  kit.setSourceRendition(sid(plainSample), testRendition(plain.identity()));
  EXPECT_TRUE(kit.sources()[0].portablePcm());
  EXPECT_EQ(kit.sources()[0].annotations(), labels);

  const OriginalSamplePath moved = testPath("/moved/Audio.srvnpcm", "moved/Audio.srvnpcm");
  kit.relocatePortablePcm(sid(renderedSample), moved);
  EXPECT_EQ(kit.sources()[2].portablePcm()->pcmPath(), moved);
}

TEST(Kit, SetLayerEditAndTempo) {
  Kit kit = fixtureKit();
  SampleEditSettings edit;
  edit.reverse = true;
  edit.fadeIn = 47999;
  kit.setLayerEdit(lid(renderedLayer), edit);
  EXPECT_EQ(kit.findLayer(lid(renderedLayer))->edit(), edit);

  kit.setPlaybackTempo({20.0, true});
  EXPECT_EQ(kit.playbackTempo(), (KitPlaybackTempo{20.0, true}));
  kit.setPlaybackTempo({300.0, false});
  EXPECT_EQ(kit.playbackTempo().targetBpm, 300.0);

  Kit other = fixtureKit();
  // Comparison covers both edits and tempo, so it stays false until the second kit has received
  // both changes.
  EXPECT_FALSE(kit.sameContent(other));
  other.setLayerEdit(lid(renderedLayer), edit);
  EXPECT_FALSE(kit.sameContent(other));
  other.setPlaybackTempo({300.0, false});
  EXPECT_TRUE(kit.sameContent(other));
}

TEST(Kit, AMovedFromKitMustBeAssignedFirst) {
  Kit kit = fixtureKit();
  Kit taken = std::move(kit);
  const char* message = "A moved-from kit must be assigned before it is used";
  EXPECT_TRUE(throwsExactly<std::logic_error>([&] { kit.clearPad(0); }, message));
  EXPECT_TRUE(throwsExactly<std::logic_error>([&] { kit.pad(0); }, message));
  EXPECT_TRUE(throwsExactly<std::logic_error>([&] { kit.source(sid(plainSample)); }, message));
  EXPECT_TRUE(throwsExactly<std::logic_error>([&] { kit.addSource(testSource(50)); }, message));
  // Index 200 is out of range as well, but the moved-from check comes first, so the message is
  // still the same one.
  EXPECT_TRUE(throwsExactly<std::logic_error>([&] { kit.setPadName(200, ""); }, message));
  EXPECT_TRUE(throwsExactly<std::logic_error>([&] { kit.relocatePortablePcm(sid(1), testPath()); }, message));
  kit.setPlaybackTempo({100.0, false}); // the tempo has no validity check
  // Assigning a valid kit ends the moved-from state, and the kit accepts changes again.
  kit = taken;
  EXPECT_NO_THROW(kit.clearPad(0));
}

} // namespace
} // namespace sorvane::domain
