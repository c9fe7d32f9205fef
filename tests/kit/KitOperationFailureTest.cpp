// Every failed kit operation names its first broken rule and leaves the kit
// exactly as it was.

#include "kit/Kit.h"

#include "tests/support/ExpectThrow.h"
#include "tests/support/KitFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace sorvane::domain {
namespace {

using namespace sorvane::test;

// Chooses the starting kit for a case. Rows that test one plain rule use small; rows about growth
// use one of the two full kits, where an otherwise valid change is refused for lack of room.
enum class Fixture { small, fullSources, fullBudget };

// One row of the table. The text in operation is both what is printed for a failing case and the
// source of its test name, so two rows must not share it. The callable gets a kit it may change
// and reports whether the expected exception came out.
struct FailureCase {
  const char* operation;
  Fixture fixture;
  std::function<testing::AssertionResult(Kit&)> fails;
};

// Turns an operation and its expected message into the check a row stores. E appears in no
// parameter, so each row has to spell it out, as in fails<OOR>. The closure copies op but keeps
// only the pointer m, so the message must outlive the table; string literals do.
template <typename E> std::function<testing::AssertionResult(Kit&)> fails(std::function<void(Kit&)> op, const char* m) {
  return [op, m](Kit& kit) { return throwsExactly<E>([&] { op(kit); }, m); };
}

// Hands out kits that all cases share, so a caller must copy the result before changing it. The
// statics are initialised as control first passes them, which means the first call builds all
// three kits whichever one it asks for, and later calls only pick.
const Kit& kitFor(Fixture fixture) {
  static const Kit small = fixtureKit();
  // At the source capacity and the state budget: capacity is checked first.
  static const Kit fullSources = [] {
    Kit kit = fixtureKit();
    fillToSourceCapacityAndBudget(kit);
    return kit;
  }();
  // This kit must be full by size but still have room in its source count. The addSource budget
  // row expects the budget message from it, and a kit at the source capacity would report the
  // capacity instead.
  static const Kit fullBudget = [] {
    Kit kit = fixtureKit();
    fillToStateBudget(kit);
    return kit;
  }();
  switch (fixture) {
  case Fixture::fullSources:
    return fullSources;
  case Fixture::fullBudget:
    return fullBudget;
  default:
    return small;
  }
}

// The rows rely on a seed giving the same ID each time: sid(plainSample) has to find the source
// that the fixture made from that seed, and sid(99) has to find none.
SampleId sid(std::uint32_t seed) {
  return testId<SampleId>(seed);
}
LayerId lid(std::uint32_t seed) {
  return testId<LayerId>(seed);
}

// Sets the end of the trim and leaves every other setting at its default, so a row using it can
// break only rules that involve the trim end. For example, trimmedTo(1001) is one of the values
// refused for shortSample.
SampleEditSettings trimmedTo(std::uint64_t end) {
  SampleEditSettings edit;
  edit.trimEnd = end;
  return edit;
}

// Sets the state and the value together, so that the number itself is what gets judged: 19.5 is
// refused as invalid, while 120 is acceptable and gets as far as the budget check.
SourceMusicAnnotations confirmedTempo(double bpm) {
  SourceMusicAnnotations a;
  a.tempoState = AnnotationState::confirmed;
  a.confirmedBpm = bpm;
  return a;
}

// Builds a candidate with the SHA-256 and byte length of the kit's own source, so it passes the
// check on the bytes and a later rule decides. Only the frame count, digest fill and path vary.
// The sample must be one the kit owns, which is why the row for an unknown ID passes plainSample
// here and gives sid(99) to relinkSource alone.
RelinkCandidate candidateFor(const Kit& kit, std::uint32_t sample, std::uint64_t frames, std::uint8_t digestFill,
                             std::string path = "/found/kick.wav") {
  const SourceIdentity old = kit.source(sid(sample)).identity();
  return RelinkCandidate(testPath(std::move(path)),
                         SourceIdentity(old.sha256(), old.byteLength(), testFingerprint(frames, 2, digestFill)));
}

// These messages are shared by several rows. They must match the text the kit throws, so rewording
// a message in the kit means changing it here as well.
const char* const index = "Kit pad index must be in [0, 127]";
const char* const unknownSample = "Kit does not contain the requested sample ID";
const char* const unknownLayer = "Kit does not contain the requested layer ID";
const char* const usedLayer = "Every layer in a kit must have a unique stable ID";
const char* const trimOutside = "Sample edit trim range is outside the verified source";
const char* const fullLayers = "A pad cannot contain more than 16 layers";
const char* const capacity = "Kit cannot retain more than 4096 sample sources";
const char* const budget = "Kit command exceeds the bounded state size";
const char* const parentMismatch = "Portable PCM rendition does not match its parent source identity";
const char* const badAnnotation = "Invalid confirmed source tempo or key annotation";

using IA = std::invalid_argument;
using OOR = std::out_of_range;
using LE = std::length_error;

// Many rows break two rules at once, and the expected message then fixes which is checked first.
// Adding layer 50 with missing source 99 to a full pad must report the source, not the pad;
// importing onto a full pad at capacity must report the capacity. Reordering checks in the kit
// will fail such rows even if each rule still holds.
const FailureCase cases[] = {
    {"clearPad index", Fixture::small, fails<OOR>([](Kit& k) { k.clearPad(128); }, index)},
    {"setPadAppearance index", Fixture::small,
     fails<OOR>(
         [](Kit& k) {
           // The appearance is bad as well as the index: 10 is already refused as a colour in the
           // next row. The index message must win.
           k.setPadAppearance(128, {99, 99});
         },
         index)},
    {"setPadAppearance colour", Fixture::small,
     fails<IA>(
         [](Kit& k) {
           // Colour 10 is paired with icon 0, and the next row pairs colour 9 with icon 15, so
           // each row aims at one of the two fields although they share a message.
           k.setPadAppearance(0, {10, 0});
         },
         "Pad appearance uses an unsupported colour or icon")},
    {"setPadAppearance icon", Fixture::small,
     fails<IA>(
         [](Kit& k) {
           k.setPadAppearance(0, {9, 15});
         },
         "Pad appearance uses an unsupported colour or icon")},
    {"setPadName index", Fixture::small, fails<OOR>([](Kit& k) { k.setPadName(128, "\t"); }, index)},
    {"setPadName control", Fixture::small,
     fails<IA>([](Kit& k) { k.setPadName(2, "Sn\tare"); }, "Pad name must not contain control characters")},
    {"setPadName 513 bytes", Fixture::small,
     fails<LE>([](Kit& k) { k.setPadName(2, std::string(513, 'a')); }, "Pad name must contain at most 128 characters")},
    {"setPadPlayback index", Fixture::small, fails<OOR>([](Kit& k) { k.setPadPlayback(128, {}); }, index)},
    {"setPlaybackTempo NaN", Fixture::small,
     fails<IA>(
         [](Kit& k) {
           // NaN compares false with everything, so a test written as "below 20 or above 300"
           // would let it through. This row holds the range check to a form that refuses it.
           k.setPlaybackTempo({std::numeric_limits<double>::quiet_NaN(), true});
         },
         "Playback tempo must be between 20 and 300 BPM")},
    {"setPlaybackTempo 19.99", Fixture::small,
     fails<IA>(
         [](Kit& k) {
           // Just under the lower limit of 20, so a check that rounds the tempo before comparing
           // would be caught.
           k.setPlaybackTempo({19.99, false});
         },
         "Playback tempo must be between 20 and 300 BPM")},
    {"setPlaybackTempo infinity", Fixture::small,
     fails<IA>(
         [](Kit& k) {
           k.setPlaybackTempo({std::numeric_limits<double>::infinity(), false});
         },
         "Playback tempo must be between 20 and 300 BPM")},
    {"swapPadContents second index", Fixture::small, fails<OOR>([](Kit& k) { k.swapPadContents(0, 128); }, index)},
    {"swapPadContents first index", Fixture::small, fails<OOR>([](Kit& k) { k.swapPadContents(128, 0); }, index)},

    {"addSource duplicate", Fixture::small,
     fails<IA>([](Kit& k) { k.addSource(testSource(plainSample, 10)); },
               "Every sample source in a kit must have a unique stable ID")},
    {"addSource capacity", Fixture::fullSources, fails<LE>([](Kit& k) { k.addSource(testSource(99999)); }, capacity)},
    {"addSource budget", Fixture::fullBudget, fails<LE>([](Kit& k) { k.addSource(testSource(99999)); }, budget)},

    {"addLayer index", Fixture::small, fails<OOR>([](Kit& k) { k.addLayer(128, testLayer(50, 99)); }, index)},
    {"addLayer missing source on a full pad", Fixture::small,
     fails<IA>([](Kit& k) { k.addLayer(fullPad, testLayer(50, 99)); },
               "A layer must reference a sample source owned by its kit")},
    {"addLayer used layer ID", Fixture::small,
     fails<IA>([](Kit& k) { k.addLayer(fullPad, testLayer(renderedLayer, plainSample, trimmedTo(1 << 30))); },
               usedLayer)},
    {"addLayer edit outside the source", Fixture::small,
     fails<IA>([](Kit& k) { k.addLayer(fullPad, testLayer(50, shortSample, trimmedTo(1001))); }, trimOutside)},
    {"addLayer edit out of range", Fixture::small,
     fails<IA>(
         [](Kit& k) {
           // One step above the upper limit of 24000. Layer ID 50 is unused and the source exists,
           // so the gain is the only thing wrong.
           SampleEditSettings loud;
           loud.gain = 24001;
           k.addLayer(0, testLayer(50, shortSample, loud));
         },
         "Sample edit gain must be in [-96000, 24000] milli-decibels")},
    {"addLayer budget before the layer count", Fixture::fullBudget,
     fails<LE>([](Kit& k) { k.addLayer(fullPad, testLayer(50, shortSample)); }, budget)},
    {"addLayer full pad", Fixture::small,
     fails<LE>([](Kit& k) { k.addLayer(fullPad, testLayer(50, shortSample)); }, fullLayers)},

    {"importLayer index", Fixture::small,
     fails<OOR>([](Kit& k) { k.importLayer(128, testLayer(50, plainSample), testSource(plainSample)); }, index)},
    {"importLayer source not new", Fixture::small,
     fails<IA>([](Kit& k) { k.importLayer(0, testLayer(50, 77), testSource(plainSample)); },
               "Imported sample source must have a new stable ID")},
    {"importLayer layer on another source", Fixture::small,
     fails<IA>([](Kit& k) { k.importLayer(0, testLayer(trimmedLayer, plainSample), testSource(9)); },
               "Imported layer must reference the imported sample source")},
    {"importLayer used layer ID", Fixture::small,
     fails<IA>([](Kit& k) { k.importLayer(0, testLayer(trimmedLayer, 9), testSource(9)); }, usedLayer)},
    {"importLayer edit outside the new source", Fixture::small,
     fails<IA>([](Kit& k) { k.importLayer(0, testLayer(50, 9, trimmedTo(2000)), testSource(9, 1000)); }, trimOutside)},
    {"importLayer capacity", Fixture::fullSources,
     fails<LE>([](Kit& k) { k.importLayer(fullPad, testLayer(50, 99999), testSource(99999)); }, capacity)},
    {"importLayer budget", Fixture::fullBudget,
     fails<LE>([](Kit& k) { k.importLayer(fullPad, testLayer(50, 99999), testSource(99999)); }, budget)},
    {"importLayer full pad adds neither", Fixture::small,
     fails<LE>([](Kit& k) { k.importLayer(fullPad, testLayer(50, 9), testSource(9)); }, fullLayers)},

    {"relinkSource unknown", Fixture::small,
     fails<OOR>([](Kit& k) { k.relinkSource(sid(99), candidateFor(k, plainSample, 48000, 0xaa)); }, unknownSample)},
    {"relinkSource other bytes", Fixture::small,
     fails<IA>([](Kit& k) { k.relinkSource(sid(plainSample), RelinkCandidate(testPath(), testIdentity(48000, 0x99))); },
               "Relink candidate does not match the sample's expected SHA-256 and byte length")},
    {"relinkSource new fingerprint with a rendition", Fixture::small,
     fails<IA>([](Kit& k) { k.relinkSource(sid(renderedSample), candidateFor(k, renderedSample, 48000, 0x01)); },
               parentMismatch)},
    {"relinkSource shorter than a layer's trim", Fixture::small,
     fails<IA>([](Kit& k) { k.relinkSource(sid(plainSample), candidateFor(k, plainSample, 39999, 0xaa)); },
               trimOutside)},
    {"relinkSource budget", Fixture::fullBudget,
     fails<LE>(
         [](Kit& k) {
           // The kit has no spare byte, so this row works only while the new path takes more bytes
           // than the one it replaces. Shortening it could turn the expected failure into a
           // success.
           k.relinkSource(sid(plainSample), candidateFor(k, plainSample, 48000, 0xaa, "/samples/kick2.wav"));
         },
         budget)},

    {"replaceLayerSample sample not owned", Fixture::small,
     fails<IA>([](Kit& k) { k.replaceLayerSample(lid(99), sid(99), SampleReplacementEditPolicy::keepEdit); },
               "Replacement sample must already be owned by the kit")},
    {"replaceLayerSample unknown layer", Fixture::small,
     fails<OOR>([](Kit& k) { k.replaceLayerSample(lid(99), sid(shortSample), SampleReplacementEditPolicy::keepEdit); },
                unknownLayer)},
    {"replaceLayerSample kept trim on a shorter source", Fixture::small,
     fails<IA>(
         [](Kit& k) {
           // Keeping the edit carries the layer's trim over to a source with fewer frames, where
           // the trim end no longer fits.
           k.replaceLayerSample(lid(trimmedLayer), sid(shortSample), SampleReplacementEditPolicy::keepEdit);
         },
         trimOutside)},
    {"replaceLayerSample policy", Fixture::small,
     fails<IA>(
         [](Kit& k) {
           // The cast gives a value that is neither keepEdit nor resetEdit. Layer and sample are
           // those of the row above, so treating an unknown policy like keepEdit would show up as
           // the trim message instead.
           k.replaceLayerSample(lid(trimmedLayer), sid(shortSample), static_cast<SampleReplacementEditPolicy>(7));
         },
         "Sample replacement has an unsupported edit policy")},

    {"replaceLayerSampleWithNewSource unknown layer", Fixture::small,
     fails<OOR>(
         [](Kit& k) {
           // Two rules are broken: layer 99 does not exist, and plainSample is already owned. The
           // layer has to be reported first.
           k.replaceLayerSampleWithNewSource(lid(99), testSource(plainSample), SampleReplacementEditPolicy::keepEdit);
         },
         unknownLayer)},
    {"replaceLayerSampleWithNewSource source not new", Fixture::small,
     fails<IA>(
         [](Kit& k) {
           // Here the layer exists, so the reused source ID is the first rule to break.
           k.replaceLayerSampleWithNewSource(lid(trimmedLayer), testSource(plainSample),
                                             SampleReplacementEditPolicy::keepEdit);
         },
         "Replacement sample source must have a new stable ID")},
    {"replaceLayerSampleWithNewSource kept trim too long", Fixture::small,
     fails<IA>(
         [](Kit& k) {
           // Source 9 is new to the kit but only 1000 frames long, so the ID check passes and the
           // kept trim is what fails.
           k.replaceLayerSampleWithNewSource(lid(trimmedLayer), testSource(9, 1000),
                                             SampleReplacementEditPolicy::keepEdit);
         },
         trimOutside)},
    {"replaceLayerSampleWithNewSource capacity", Fixture::fullSources,
     fails<LE>(
         [](Kit& k) {
           // resetEdit keeps the old trim out of the matter. The kit is at both limits, so the
           // message also shows that capacity is checked before the budget.
           k.replaceLayerSampleWithNewSource(lid(trimmedLayer), testSource(99999),
                                             SampleReplacementEditPolicy::resetEdit);
         },
         capacity)},
    {"replaceLayerSampleWithNewSource budget", Fixture::fullBudget,
     fails<LE>(
         [](Kit& k) {
           // The same call on the kit that is full by size only. The layer count stays the same,
           // but the new source still has to be paid for.
           k.replaceLayerSampleWithNewSource(lid(trimmedLayer), testSource(99999),
                                             SampleReplacementEditPolicy::resetEdit);
         },
         budget)},

    {"setLayerEdit unknown layer", Fixture::small,
     fails<OOR>([](Kit& k) { k.setLayerEdit(lid(99), {}); }, unknownLayer)},
    {"setLayerEdit outside the source", Fixture::small,
     fails<IA>([](Kit& k) { k.setLayerEdit(lid(trimmedLayer), trimmedTo(48001)); }, trimOutside)},
    {"setLayerEdit fade too long", Fixture::small,
     fails<IA>(
         [](Kit& k) {
           // The trim ends at frame 10, well inside the source, so the range check passes. A fade
           // of 10 is as long as that whole range, which is already too long.
           SampleEditSettings edit = trimmedTo(10);
           edit.fadeOut = 10;
           k.setLayerEdit(lid(trimmedLayer), edit);
         },
         "Each sample edit fade must reach unity within the rendered range")},
    {"setLayerEdit budget", Fixture::fullBudget,
     fails<LE>([](Kit& k) { k.setLayerEdit(lid(renderedLayer), trimmedTo(100)); }, budget)},

    {"setSourceRendition unknown", Fixture::small,
     fails<OOR>([](Kit& k) { k.setSourceRendition(sid(99), testRendition(testIdentity(48000))); }, unknownSample)},
    {"setSourceRendition other parent", Fixture::small,
     fails<IA>([](Kit& k) { k.setSourceRendition(sid(plainSample), testRendition(testIdentity(1000))); },
               parentMismatch)},
    {"setSourceRendition budget", Fixture::fullBudget,
     fails<LE>(
         [](Kit& k) { k.setSourceRendition(sid(plainSample), testRendition(k.source(sid(plainSample)).identity())); },
         budget)},

    {"relocatePortablePcm unknown", Fixture::small,
     fails<OOR>([](Kit& k) { k.relocatePortablePcm(sid(99), testPath()); }, unknownSample)},
    {"relocatePortablePcm without rendition", Fixture::small,
     fails<IA>([](Kit& k) { k.relocatePortablePcm(sid(plainSample), testPath()); },
               "Sample has no portable PCM rendition to relocate")},
    {"relocatePortablePcm budget", Fixture::fullBudget,
     fails<LE>([](Kit& k) { k.relocatePortablePcm(sid(renderedSample), testPath("/renditions/moved/Audio.srvnpcm")); },
               budget)},

    {"setSourceAnnotations unknown", Fixture::small,
     fails<OOR>([](Kit& k) { k.setSourceAnnotations(sid(99), {}); }, unknownSample)},
    {"setSourceAnnotations invalid", Fixture::small,
     fails<IA>([](Kit& k) { k.setSourceAnnotations(sid(plainSample), confirmedTempo(19.5)); }, badAnnotation)},
    {"setSourceAnnotations budget", Fixture::fullBudget,
     fails<LE>([](Kit& k) { k.setSourceAnnotations(sid(plainSample), confirmedTempo(120)); }, budget)},
};

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// FailureCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* out) {
  *out << c.operation;
}

class KitOperationFailure : public testing::TestWithParam<FailureCase> {};

// Runs once per row. The expectations do not stop the test, so a wrong message and a changed kit
// are both reported in one run. Size and tempo are compared in their own right, next to the
// content comparison.
TEST_P(KitOperationFailure, NamesTheRuleAndLeavesTheKitUnchanged) {
  const Kit& original = kitFor(GetParam().fixture);
  // The operation must run on a copy: the original is shared by later cases and is also what the
  // result is compared with.
  Kit kit = original;
  EXPECT_TRUE(GetParam().fails(kit));
  EXPECT_TRUE(kit.sameContent(original));
  EXPECT_EQ(kit.encodedStateSize(), original.encodedStateSize());
  EXPECT_EQ(kit.playbackTempo(), original.playbackTempo());
}

// GoogleTest accepts only letters, digits and underscores in these names and needs them unique.
// Every other character becomes an underscore, so "setPlaybackTempo 19.99" gives
// setPlaybackTempo_19_99. Two operation texts that differ only in punctuation would therefore
// clash.
std::string caseName(const testing::TestParamInfo<FailureCase>& info) {
  std::string name;
  // std::isalnum is undefined for negative values, and a plain char may be negative, hence the
  // cast to unsigned char.
  for (const char* c = info.param.operation; *c; ++c)
    name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Kit, KitOperationFailure, testing::ValuesIn(cases), caseName);

// The budget rows depend on this. With even a few bytes to spare, a small growth such as a
// slightly longer path could succeed, and those rows would fail for a reason that has nothing to
// do with the operation.
TEST(KitStateBudget, FixtureSitsExactlyAtTheBudget) {
  EXPECT_EQ(kitFor(Fixture::fullBudget).encodedStateSize(), Kit::stateBudgetBytes);
  EXPECT_EQ(kitFor(Fixture::fullSources).sources().size(), Kit::maximumSources);
  EXPECT_EQ(kitFor(Fixture::fullSources).encodedStateSize(), Kit::stateBudgetBytes);
}

// The counterpart of the budget rows: a full kit must still take edits that do not grow it, so the
// budget has to be compared with the size after the change, and reaching it exactly is allowed.
TEST(KitStateBudget, ChangesThatKeepTheSizeStillSucceedAtTheBudget) {
  Kit kit = kitFor(Fixture::fullBudget);
  kit.setPadName(2, "Snarf"); // same length
  EXPECT_EQ(kit.pad(2).name(), "Snarf");
  kit.swapPadContents(0, 2);
  // The layer refers to its source by ID, so pointing it at another source the kit already owns
  // leaves the size alone.
  kit.replaceLayerSample(lid(renderedLayer), sid(plainSample), SampleReplacementEditPolicy::keepEdit);
  // This layer already has a trim end, and a new value takes the same room. Giving renderedLayer a
  // trim, as the budget row for setLayerEdit does, costs bytes and is refused.
  kit.setLayerEdit(lid(trimmedLayer), trimmedTo(30000));
  EXPECT_EQ(kit.encodedStateSize(), Kit::stateBudgetBytes);
  // Giving bytes back makes room again.
  kit.setPadName(0, "");
  EXPECT_NO_THROW(kit.setPadName(3, "Snare"));
  // "Snare" has used up what clearing the name of pad 0 released, so not even a one-character name
  // fits on another pad.
  EXPECT_TRUE(throwsExactly<LE>([&] { kit.setPadName(4, "x"); }, budget));
}

} // namespace
} // namespace sorvane::domain
