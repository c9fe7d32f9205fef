/*
 * Feeds assignAutomaticPadIcons a table of pads and new file names. Each row builds its own state,
 * so no result leaks into the next. Colour, the first number, and icon, the second, are judged
 * apart: one can be kept while the other follows the new name.
 */
#include "workspace/AutomaticPadIcons.h"

#include "tests/support/KitBuilders.h"
#include "workspace/EmptyKit.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace sorvane::test {
namespace {

// What a pad looked like before a load: its appearance and, when it held a
// sound, that sound's name.
struct Before {
  domain::PadAppearance appearance;
  std::optional<std::string> soundName;
};

workspace_state::State stateWith(const Before& before) {
  workspace_state::State state(prototype::makeEmptyKit(), engine::RendererIdentity::current());
  if (before.soundName) {
    domain::SampleSource source(testId<domain::SampleId>(1), testIdentity(480), testPath("/samples/old.wav"),
                                std::nullopt, {});
    state.kit.importLayer(0, domain::Layer(testId<domain::LayerId>(1), source.id(), {}), source);
    state.samples[0] =
        prototype::LoadedSample{source, nullptr, juce::String(*before.soundName), {}, std::nullopt, {}, nullptr, {}};
  }
  // Set after the import, so the row's appearance stands whatever the import did to the pad.
  state.kit.setPadAppearance(0, before.appearance);
  return state;
}

TEST(AutomaticPadIcons, OnlyWhatTheUserLeftAutomaticFollowsTheNewName) {
  const struct {
    const char* what;
    Before before;
    const char* newName;
    // For the old name "snare", {2, 2} counts as automatic and becomes {1, 1} for a kick. {0, 12}
    // becomes {1, 12}: colour 0 also counts as untouched, while icon 12 is kept.
    domain::PadAppearance expected;
  } cases[] = {
      {"an untouched empty pad", {{0, 0}, std::nullopt}, "kicks.wav", {1, 1}},
      {"a look the old name gave", {{2, 2}, "snare"}, "kick.wav", {1, 1}},
      {"a chosen icon", {{0, 12}, "snare"}, "kick.wav", {1, 12}},
      {"a chosen colour", {{5, 2}, "snare"}, "kick.wav", {5, 1}},
      {"a chosen look on an empty pad", {{9, 8}, std::nullopt}, "Loop 120.wav", {9, 8}},
      {"a Windows path", {{2, 2}, "snare"}, "C:\\Samples\\808 Kick.wav", {1, 1}},
      {"a name without keyword", {{2, 2}, "snare"}, "/music/Loop 120.wav", {0, 8}},
  };
  for (const auto& c : cases) {
    const auto state = stateWith(c.before);
    EXPECT_EQ(workspace_state::assignAutomaticPadIcons(state, 0, c.newName), c.expected) << c.what;
  }
}

} // namespace
} // namespace sorvane::test
