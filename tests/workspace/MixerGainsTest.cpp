/*
 * Tests the mixer's gain changes, which take a state and the inputs captured from it and hand back
 * a resulting state. captureMixerInputs comes first and lists the loaded pads; a fader move, a
 * reset or a loudness match is then applied against that list. A pad or plan that does not agree
 * with the capture is refused with std::invalid_argument. Throughout, the normalized flag must
 * survive as long as the gain stays the same and be cleared when it changes.
 */
#include "workspace/MixerGains.h"

#include "workspace/EmptyKit.h"

#include "tests/support/KitBuilders.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

namespace sorvane::workspace_state {
namespace {

using sorvane::test::testId;
using sorvane::test::testIdentity;
using sorvane::test::testPath;

// A kit whose pads hold one layer each on their own source, with the given
// edits; `extraLayerOn` gives that pad a second layer.
State kitWith(const std::vector<std::pair<int, domain::SampleEditSettings>>& pads, int extraLayerOn = -1) {
  // Seeds follow the order of the list, not the pad numbers: with pads 34 and 3 given in that
  // order, pad 34 gets seed 1 and the name "Sound 1".
  State state(prototype::makeEmptyKit(), engine::RendererIdentity::current());
  std::uint32_t seed = 1;
  for (const auto& [pad, edit] : pads) {
    domain::SampleSource source(testId<domain::SampleId>(seed), testIdentity(4800), testPath(), std::nullopt, {});
    const auto index = static_cast<std::size_t>(pad);
    // Brings in the source together with the first layer, so a second layer can then refer to it
    // by id. That layer's id is offset by 500 to keep it apart from the seeds of the other pads.
    state.kit.importLayer(index, domain::Layer(testId<domain::LayerId>(seed), source.id(), edit), source);
    if (pad == extraLayerOn)
      state.kit.addLayer(index, domain::Layer(testId<domain::LayerId>(seed + 500), source.id(), {}));
    auto audio = std::make_shared<const engine::DecodedAudio>(48000, 1, sorvane::test::noise(4800, seed, 0.2f));
    // The kit and `samples` are filled at the same index. A pad counts as loaded with both its
    // layer and its sound, so the two must stay in step.
    state.samples[index] =
        prototype::LoadedSample{source, audio, "Sound " + juce::String(seed), {}, std::nullopt, {}, nullptr, {}};
    ++seed;
  }
  return state;
}

domain::SampleEditSettings normalisedAt(std::int32_t gain) {
  domain::SampleEditSettings edit;
  edit.gain = gain;
  edit.normalized = true;
  return edit;
}

// Returns a reference into `state`, which has to outlive it. The pad needs at least one layer, as
// front() on an empty list is undefined.
const domain::SampleEditSettings& editOf(const State& state, int pad) {
  return state.kit.pad(static_cast<std::size_t>(pad)).layers().front().edit();
}

// Pad 34 is loaded before pad 3 but must come second in the capture, which shows that the order is
// by pad index. One pad with two layers makes the whole capture fail, even though pad 0 beside it
// is fine.
TEST(MixerGainsTest, TheCaptureTakesEveryLoadedPadInOrderAndRefusesAPadWithTwoLayers) {
  const auto state = kitWith({{34, {}}, {3, normalisedAt(-2000)}});
  const auto inputs = captureMixerInputs(state, 98.0);
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(inputs[0].pad.index(), 3u);
  EXPECT_EQ(inputs[1].pad.index(), 34u);
  EXPECT_EQ(inputs[0].edit.gain, -2000);
  EXPECT_EQ(inputs[0].effectTempo, 98.0);
  EXPECT_EQ(inputs[0].rendererVersion, state.renderer.compatibilityVersion());
  EXPECT_EQ(mixerNames(state, inputs)[1], "Sound 1");

  try {
    captureMixerInputs(kitWith({{0, {}}, {5, {}}}, 5), std::nullopt);
    FAIL() << "two layers";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "Each loaded pad needs one available source before mixing.");
  }
}

// The flag depends on whether the value differs, not on whether a fader was moved: -3000 to -3000
// keeps it, -3000 to -6000 clears it.
TEST(MixerGainsTest, TheNormalisationMarkerIsClearedOnlyWhereTheGainChanges) {
  const struct {
    const char* what;
    std::int32_t from;
    std::int32_t to;
    bool marked;
  } cases[] = {
      {"a new gain", -3000, -6000, false},
      {"the same gain", -3000, -3000, true},
      {"back to 0 dB from 0 dB", 0, 0, true},
  };
  for (const auto& c : cases) {
    const auto state = kitWith({{0, normalisedAt(c.from)}});
    const auto inputs = captureMixerInputs(state, std::nullopt);
    const auto fader = withPadVolume(state, inputs, domain::PadAddress::fromIndex(0), c.to);
    EXPECT_EQ(editOf(*fader, 0).gain, c.to) << c.what;
    EXPECT_EQ(editOf(*fader, 0).normalized, c.marked) << c.what << " (fader)";
    // A reset sends the gain to 0, so it can share the expected flag with those rows alone whose
    // target is 0.
    if (c.to == 0) {
      const auto reset = withVolumesReset(state, inputs);
      EXPECT_EQ(editOf(*reset, 0).normalized, c.marked) << c.what << " (reset)";
    }
  }
  // The two kits are built apart but from the same seeds, so their ids agree. What is left to
  // refuse is pad 9, which was not captured.
  EXPECT_THROW(withPadVolume(kitWith({{0, {}}}), captureMixerInputs(kitWith({{0, {}}}), std::nullopt),
                             domain::PadAddress::fromIndex(9), 0),
               std::invalid_argument);
}

// Zeroing a gain that is already 0 must change nothing, flag included, so that the kit still
// compares as having the same content.
TEST(MixerGainsTest, ResettingNormalisedPadsAtZeroKeepsTheKitsContent) {
  const auto state = kitWith({{0, normalisedAt(0)}, {17, normalisedAt(0)}});
  const auto inputs = captureMixerInputs(state, std::nullopt);
  const auto reset = withVolumesReset(state, inputs);
  EXPECT_TRUE(reset->kit.sameContent(state.kit));
  EXPECT_TRUE(editOf(*reset, 17).normalized);
}

TEST(MixerGainsTest, AMatchMustCoverEveryCapturedPadWithOnlyItsGainChanged) {
  const auto state = kitWith({{0, normalisedAt(-1000)}, {1, {}}});
  const auto inputs = captureMixerInputs(state, std::nullopt);
  engine::KitLoudnessMatchPlan plan;
  // Builds a plan that fits the capture: each entry repeats the captured edit and differs from it
  // in the matched gain alone.
  for (const auto& input : inputs) {
    auto matchedEdit = input.edit;
    matchedEdit.gain = 4000;
    plan.pads.push_back({input.pad, input.layerId, input.edit, matchedEdit, {}, std::nullopt, 0.0, false, false});
  }
  const auto matched = applyLoudnessMatch(state, inputs, plan);
  EXPECT_EQ(editOf(*matched, 0).gain, 4000);
  EXPECT_FALSE(editOf(*matched, 0).normalized);

  // One plan lacks its last pad, the other changes something besides the gain on the second pad.
  // They are told apart by their messages, so a refusal for the wrong reason fails too.
  auto short_ = plan;
  short_.pads.pop_back();
  auto reversed = plan;
  reversed.pads[1].matchedEdit.reverse = true;
  const struct {
    engine::KitLoudnessMatchPlan plan;
    const char* text;
  } refused[] = {{short_, "The match does not cover every captured pad. Reopen the Mixer."},
                 {reversed, "The match no longer matches the captured sounds and edits."}};
  for (const auto& r : refused) {
    try {
      applyLoudnessMatch(state, inputs, r.plan);
      FAIL() << r.text;
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), r.text);
    }
  }
}

} // namespace
} // namespace sorvane::workspace_state
