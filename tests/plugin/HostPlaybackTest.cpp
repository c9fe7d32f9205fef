/*
 * Tests what prepareHostPlayback builds from a kit: the note map, the controller bindings, the
 * converted samples and the kernel. The prepare helper passes a project, a host rate, the audio
 * already live and a memory budget. Rate 0 gives just the map and bindings, which the note tests
 * use to avoid audio work. The last two tests set the budget to the byte and tell the two refusals
 * apart by their text.
 */
#include "tests/plugin/PluginFixture.h"

#include <gtest/gtest.h>

namespace sorvane::plugin {
namespace {

using test::PluginKit;

// Collects the pads a note triggers in ascending order, so the result can be compared with a plain
// list; an empty list means the note plays nothing.
std::vector<std::size_t> padsOf(const HostPlayback& p, std::size_t note) {
  std::vector<std::size_t> pads;
  for (std::size_t i = 0; i < 128; ++i)
    if (p.noteMap[note].test(i))
      pads.push_back(i);
  return pads;
}

state::ControllerProfileBinding bindingOf(const domain::ControllerProfile& profile) {
  return state::bindControllerProfile({test::testId<state::ControllerProfileId>(9), profile}).value();
}

HostPlayback prepare(const PluginKit& kit, std::uint32_t rate,
                     std::span<const std::shared_ptr<const engine::DecodedAudio>> live = {},
                     std::uint64_t budget = liveAudioBudgetBytes) {
  return PluginProcessor::prepareHostPlayback(kit.project(), kit.samples, rate, live, 120.0, budget);
}

TEST(HostPlayback, NoteMapsFollowTheDefaultOrTheProfile) {
  domain::ControllerProfile noNotes("No notes", 1);
  domain::ControllerProfile shared("Shared", 1);
  shared.setSharedBank(2);
  // Bank 2 holds pads 32 to 47, which get notes 60 to 75.
  for (std::size_t k = 0; k < 16; ++k)
    shared.setPadNotes(32 + k, {static_cast<unsigned>(60 + k)});
  shared.setPadNotes(0, {10}); // outside the shared bank: never read
  const struct {
    const char* what;
    std::optional<domain::ControllerProfile> profile;
    std::size_t bank;
    std::vector<std::pair<std::size_t, std::vector<std::size_t>>> expected;
  } cases[] = {
      {"no binding", std::nullopt, 0, {{36, {0}}, {127, {91}}, {0, {92}}, {35, {127}}}},
      {"profile without notes", noNotes, 0, {{36, {0}}, {127, {91}}, {0, {92}}}},
      {"shared bank, current bank 5", shared, 5, {{60, {80}}, {75, {95}}, {10, {}}, {36, {}}}},
      {"shared bank, current bank 0", shared, 0, {{60, {0}}, {75, {15}}}},
  };
  for (const auto& c : cases) {
    PluginKit kit;
    if (c.profile)
      kit.binding = bindingOf(*c.profile);
    // The bank of the selected pad is the current bank; the 3 within it does not affect the
    // expected maps.
    kit.selected = domain::PadAddress(c.bank, 3);
    const auto playback = prepare(kit, 0);
    for (const auto& [note, pads] : c.expected)
      EXPECT_EQ(padsOf(playback, note), pads) << c.what << ", note " << note;
  }
}

TEST(HostPlayback, RateZeroGivesTheMapAndBindingsWithoutAudio) {
  domain::ControllerProfile profile("Stop", 1);
  profile.bindAction(domain::ControllerAction::stopAllSounds, {1, 3, 20, true});
  PluginKit kit;
  kit.binding = bindingOf(profile);
  kit.constant(0, 1, 4800, 0.25f, 1);
  const auto playback = prepare(kit, 0);
  EXPECT_EQ(playback.kernel, nullptr);
  EXPECT_TRUE(playback.preparedSamples.empty());
  EXPECT_TRUE(playback.snapshotAudio.empty());
  EXPECT_TRUE(playback.anyHold);
  EXPECT_EQ(padsOf(playback, 36), std::vector<std::size_t>{0});
  // The stop action is at index 10, and its four fields repeat what bindAction was given. Index 0
  // was never bound and stays disabled.
  const auto& stop = playback.bindings[10];
  EXPECT_EQ((std::array<int, 4>{stop.kind, stop.channel, stop.number, stop.enabled}),
            (std::array<int, 4>{1, 3, 20, 1}));
  EXPECT_EQ(playback.bindings[0].enabled, 0);
}

TEST(HostPlayback, ARateBuildsAnActiveKernelAndConvertsOnlyWhatDiffers) {
  PluginKit kit;
  kit.constant(0, 1, 4800, 0.25f, 0, 48000);
  kit.constant(1, 2, 4410, 0.25f, 0, 44100);
  const auto playback = prepare(kit, 48000);
  ASSERT_NE(playback.kernel, nullptr);
  EXPECT_EQ(playback.kernel->sampleRate(), 48000u);
  ASSERT_EQ(playback.preparedSamples.size(), 2u);
  // Already at the host rate: the same buffer, not a copy.
  EXPECT_EQ(playback.preparedSamples[0].prepared(), kit.samples[0]->audio);
  // 4410 frames at 44100 Hz last 0.1 seconds, which is 4800 frames at 48000 Hz. The first sound
  // has the same length, hence the tail of 0.1.
  EXPECT_EQ(playback.preparedSamples[1].prepared()->frameCount(), 4800u);
  EXPECT_NEAR(playback.tailBySource, 0.1, 1e-9);
}

TEST(HostPlayback, LiveAudioFillingTheBudgetExactlyFitsAndOneSampleMoreDoesNot) {
  const auto buffer = [](std::size_t samples) {
    return std::make_shared<const engine::DecodedAudio>(48000, 1, std::vector<float>(samples, 0.0f));
  };
  PluginKit kit;
  // Samples are four-byte floats, so 600 + 400 mono samples take exactly 4000 bytes and 600 + 401
  // take 4004. The kit is empty and adds nothing.
  const std::uint64_t budget = 4000;
  const std::vector<std::shared_ptr<const engine::DecodedAudio>> exact{buffer(600), buffer(400)};
  // The same buffer twice counts once.
  const std::vector<std::shared_ptr<const engine::DecodedAudio>> shared{exact[0], exact[0], exact[1]};
  EXPECT_NO_THROW(prepare(kit, 48000, exact, budget));
  // Counted per entry, this list would need 6400 bytes and be refused.
  EXPECT_NO_THROW(prepare(kit, 48000, shared, budget));
  const std::vector<std::shared_ptr<const engine::DecodedAudio>> over{buffer(600), buffer(401)};
  try {
    prepare(kit, 48000, over, budget);
    ADD_FAILURE() << "no budget failure";
  } catch (const std::length_error& e) {
    EXPECT_STREQ(e.what(), "The current and incoming sounds exceed the live audio memory budget.");
  }
}

TEST(HostPlayback, AConversionThatWouldNotFitIsRefusedBeforeItRuns) {
  PluginKit kit;
  kit.constant(0, 1, 441, 0.25f, 0, 44100);
  // 441 source samples fit; their 480 converted ones do not.
  try {
    // Source and converted audio count together: 441 * 4 + 480 * 4 = 3684 bytes are needed, and
    // the budget is 3680, one sample short.
    prepare(kit, 48000, {}, 441 * 4 + 479 * 4);
    ADD_FAILURE() << "no budget failure";
  } catch (const std::length_error& e) {
    // The text differs from that of the previous test, which shows that the conversion was refused
    // and not the sounds already loaded.
    EXPECT_STREQ(e.what(), "Preparing this host rate exceeds the live audio memory budget.");
  }
}

} // namespace
} // namespace sorvane::plugin
