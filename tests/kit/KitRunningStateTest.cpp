// The kit keeps its encoded size and its sample lookup up to date as it
// changes; a long seeded run of operations, many of them failing, must leave
// both equal to what the whole kit says.

#include "kit/Kit.h"
#include "kit/KitStateCodec.h"

#include "tests/support/KitFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>

namespace sorvane::domain {
namespace {

using namespace sorvane::test;

// IDs are drawn from seeds 1 to 300 for samples and 1 to 700 for layers. The small pools make the
// same ID come up again and again, which gives both hits on existing items and refused duplicates.
// Seed 301 stays free for the lookup of an absent ID.
constexpr std::uint32_t sampleSeeds = 300;
constexpr std::uint32_t layerSeeds = 700;

// Everything random comes from one generator, and each draw moves it on. Adding or removing a draw
// in any helper changes all the steps after it, so the limits on the failure count may then need
// another look.
class RandomEdits {
public:
  explicit RandomEdits(std::uint32_t seed) : random_(seed) {}

  // Gives 0 to n - 1. n must not be zero, because the remainder would be undefined.
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(random_() % n); }

  SampleSource source(std::uint32_t seed) {
    // Between 1000 and 50000 frames in steps of 1000. The trims drawn by edit() end between 500
    // and 59500, so some fit a given source and some do not.
    const std::uint64_t frames = 1000 + 1000 * below(50);
    std::optional<std::string> relative;
    if (below(3) == 0)
      relative = "sub/" + std::string(below(40) + 1, 'r') + ".wav";
    const OriginalSamplePath path = testPath("/samples/" + std::string(below(200), 'p') + ".wav", relative);
    // The source is made without a rendition first, because the rendition has to be built from its
    // identity to pass the parent check.
    SampleSource made(testId<SampleId>(seed), testIdentity(frames), path, std::nullopt, annotations());
    if (below(3) == 0)
      made = made.withPortablePcm(rendition(made));
    return made;
  }

  PortablePcmRendition rendition(const SampleSource& of) {
    return testRendition(of.identity(), "/renditions/" + std::string(below(60), 'q') + ".srvnpcm");
  }

  SourceMusicAnnotations annotations() {
    SourceMusicAnnotations a;
    if (below(2) == 0) {
      a.tempoState = AnnotationState::confirmed;
      // Now and then out of range, so the operation fails.
      a.confirmedBpm = below(10) == 0 ? 400.0 : 60.0 + below(100);
    }
    if (below(2) == 0) {
      a.keyState = AnnotationState::confirmed;
      // Tonics run from 0 to 11.
      a.keyTonic = static_cast<std::uint8_t>(below(12));
    }
    return a;
  }

  SampleEditSettings edit() {
    SampleEditSettings e;
    if (below(2) == 0)
      e.trimEnd = 500 + 1000 * below(60); // sometimes beyond the source
    for (SampleEqualizerBand& band : e.equalizer.bands)
      if (below(4) == 0) {
        band.enabled = true;
        band.frequency = 100 + below(10000);
      }
    return e;
  }

  SampleId sample() { return testId<SampleId>(1 + below(sampleSeeds)); }
  LayerId layer() { return testId<LayerId>(1 + below(layerSeeds)); }
  std::size_t pad() { return below(131); } // 128 and above are out of range
  SampleReplacementEditPolicy policy() {
    return below(2) == 0 ? SampleReplacementEditPolicy::keepEdit : SampleReplacementEditPolicy::resetEdit;
  }

  // One operation chosen at random, with arguments that often break a rule.
  void apply(Kit& kit) {
    // Adding sources and adding layers each own two of the fourteen numbers, so the kit tends to
    // grow. The default branch handles 13 alone; a new case also needs a larger bound here.
    switch (below(14)) {
    case 0:
    case 1:
      kit.addSource(source(1 + below(sampleSeeds)));
      break;
    case 2:
    case 3:
      kit.addLayer(pad(), Layer(layer(), sample(), edit()));
      break;
    case 4: {
      const std::uint32_t seed = 1 + below(sampleSeeds);
      // The layer normally names the source imported with it. One time in eight it names a random
      // sample, which mostly breaks the rule that the two must match.
      kit.importLayer(pad(), Layer(layer(), below(8) == 0 ? sample() : testId<SampleId>(seed), edit()), source(seed));
      break;
    }
    case 5: {
      const SampleId id = sample();
      const auto found = kit.findSource(id);
      // Reusing the hash and length of the current source gets the candidate past the check on the
      // bytes. If the sample is absent any identity will do, since the unknown ID is refused
      // anyway.
      const SourceIdentity bytes = found == kit.sources().end() ? testIdentity(1000) : found->identity();
      const SourceIdentity candidate(bytes.sha256(), bytes.byteLength(),
                                     testFingerprint(1000 + 1000 * below(50), 2, below(2) == 0 ? 0xaa : 0xbb));
      kit.relinkSource(id, RelinkCandidate(testPath("/found/" + std::string(below(300), 'f') + ".wav"), candidate));
      break;
    }
    case 6:
      kit.replaceLayerSample(layer(), sample(), policy());
      break;
    case 7:
      kit.replaceLayerSampleWithNewSource(layer(), source(1 + below(sampleSeeds)), policy());
      break;
    case 8:
      kit.setLayerEdit(layer(), edit());
      break;
    case 9: {
      const SampleId id = sample();
      const auto found = kit.findSource(id);
      kit.setSourceRendition(id, rendition(found == kit.sources().end() ? testSource(1) : *found));
      break;
    }
    case 10:
      kit.relocatePortablePcm(sample(), testPath("/moved/" + std::string(below(80), 'm') + ".srvnpcm"));
      break;
    case 11:
      kit.setSourceAnnotations(sample(), annotations());
      break;
    case 12:
      if (below(2) == 0)
        kit.clearPad(pad());
      else
        kit.swapPadContents(pad(), pad());
      break;
    default:
      // One name in ten is 513 bytes long and refused; the others have 0 to 39 characters, so
      // names are emptied as well.
      kit.setPadName(pad(), std::string(below(10) == 0 ? 513 : below(40), 'n'));
      break;
    }
  }

private:
  std::mt19937 random_;
};

// The reference value: it encodes the whole kit afresh and so does not depend on the running
// count.
std::uint64_t blobSize(const Kit& kit) {
  return state::encodeKitState(kit).value().size();
}

// Compares positions, not just IDs, so a lookup entry left pointing at the wrong place after a
// change is noticed.
testing::AssertionResult everySourceIsFound(const Kit& kit) {
  const auto& sources = kit.sources();
  for (auto it = sources.begin(); it != sources.end(); ++it)
    if (kit.findSource(it->id()) != it)
      return testing::AssertionFailure() << "source " << it->id().toString() << " not found at its position";
  if (kit.findSource(testId<SampleId>(sampleSeeds + 1)) != sources.end())
    return testing::AssertionFailure() << "an absent ID was found";
  return testing::AssertionSuccess();
}

// Runs `steps` random operations; every failure must leave the kit as it was,
// and every `checkEvery` steps the running size must match the encoded blob.
void runRandomEdits(Kit& kit, RandomEdits& edits, int steps, int checkEvery, int& failures) {
  // A failed ASSERT only returns from this function, so callers must check HasFatalFailure before
  // going on.
  for (int step = 0; step < steps; ++step) {
    const Kit before = kit;
    try {
      edits.apply(kit);
    } catch (const std::exception&) {
      ++failures;
      ASSERT_TRUE(kit.sameContent(before)) << "step " << step;
      ASSERT_EQ(kit.encodedStateSize(), before.encodedStateSize()) << "step " << step;
    }
    // Step 0 is always checked. With 300 steps and an interval of 30 the last check is at step
    // 270, so the caller checks the kit once more at the end.
    if (step % checkEvery == 0) {
      ASSERT_EQ(kit.encodedStateSize(), blobSize(kit)) << "step " << step;
      ASSERT_TRUE(everySourceIsFound(kit)) << "step " << step;
      // The copy taken before the step still answers for its own content.
      ASSERT_EQ(before.encodedStateSize(), blobSize(before)) << "step " << step;
      ASSERT_TRUE(everySourceIsFound(before)) << "step " << step;
    }
  }
}

TEST(KitRunningState, MatchesTheWholeKitAfterALongRandomRun) {
  RandomEdits edits(20261221);
  Kit kit = testKit();
  int failures = 0;
  runRandomEdits(kit, edits, 3000, 1, failures);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_GT(kit.sources().size(), 100u);
  // Of 3000 steps, more than a tenth must fail and more than a tenth must succeed; otherwise the
  // run would exercise mostly one side.
  EXPECT_GT(failures, 300);
  EXPECT_LT(failures, 2700);

  // Close to the budget, the budget check itself decides many steps.
  fillToStateBudget(kit, 50000);
  ASSERT_EQ(kit.encodedStateSize(), Kit::stateBudgetBytes);
  runRandomEdits(kit, edits, 300, 30, failures);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(kit.encodedStateSize(), blobSize(kit));
  EXPECT_TRUE(everySourceIsFound(kit));
}

TEST(KitRunningState, CopiesAndMovesCarryTheirOwnSizeAndLookup) {
  Kit kit = fixtureKit();
  Kit copy = kit;
  // Source 77 goes into the original only. If the copy shared its lookup or size with the
  // original, the checks below would see it.
  kit.addSource(testSource(77));
  kit.setPadName(3, "Hat");
  EXPECT_EQ(copy.findSource(testId<SampleId>(77)), copy.sources().end());
  EXPECT_EQ(copy.encodedStateSize(), blobSize(copy));
  EXPECT_TRUE(everySourceIsFound(copy));

  Kit moved = std::move(kit);
  EXPECT_EQ(moved.encodedStateSize(), blobSize(moved));
  EXPECT_TRUE(everySourceIsFound(moved));
  kit = copy; // a moved-from kit is usable again once assigned
  EXPECT_TRUE(kit.sameContent(copy));
  EXPECT_EQ(kit.encodedStateSize(), blobSize(kit));
  EXPECT_TRUE(everySourceIsFound(kit));
  kit.addSource(testSource(78));
  EXPECT_EQ(kit.encodedStateSize(), blobSize(kit));
  EXPECT_TRUE(everySourceIsFound(kit));
}

TEST(KitRunningState, ClearingAPadGivesItsBytesBack) {
  Kit kit = fixtureKit();
  const std::uint64_t full = kit.encodedStateSize();
  ASSERT_TRUE(kit.clearPad(fullPad));
  // Both sizes are needed: the count must equal a fresh encoding, and it must really have dropped.
  EXPECT_EQ(kit.encodedStateSize(), blobSize(kit));
  EXPECT_LT(kit.encodedStateSize(), full);
  EXPECT_TRUE(everySourceIsFound(kit));
}

} // namespace
} // namespace sorvane::domain
