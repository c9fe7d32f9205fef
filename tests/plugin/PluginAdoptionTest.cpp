/*
 * Hands an edited project and its samples back to the processor and checks what that adoption
 * disturbs. Each test takes a session snapshot, changes part of it and adopts it, then looks at
 * the revision, the playback generation, the held stop-all button or the saved bytes. A saved
 * state that is being retained takes precedence over adoption.
 */
#include "tests/plugin/SavedKitFixture.h"

#include <gtest/gtest.h>

namespace sorvane::plugin {
namespace {

using namespace sorvane::test;

// The profile id stays the same for each number, so two of these bindings differ in the controller
// number alone.
state::ControllerProfileBinding stopAllBinding(std::uint8_t number) {
  domain::ControllerProfile profile("Stop", 1);
  profile.bindAction(domain::ControllerAction::stopAllSounds, {1, 1, number, true});
  return state::bindControllerProfile({testId<state::ControllerProfileId>(9), profile}).value();
}

TEST(PluginAdoption, OnlyChangedSoundsStartANewPlayback) {
  PluginRig rig;
  rig.install(toneKit());
  const auto prepared = rig.processor.hostPlayback().preparedSamples.size();
  ASSERT_GT(prepared, 0u);

  auto session = rig.processor.snapshotSession();
  const auto generation = rig.processor.playbackGeneration();
  const auto revision = rig.processor.adoptWorkspaceState(session.project, session.samples);
  // Adoption makes a new revision even when nothing changed, which outdates the one in the
  // snapshot.
  EXPECT_EQ(revision, session.revision + 1);
  EXPECT_TRUE(rig.processor.isRecallCurrent(revision));
  EXPECT_FALSE(rig.processor.isRecallCurrent(session.revision));
  EXPECT_EQ(rig.processor.playbackGeneration(), generation) << "unchanged kit, renderer and samples";
  EXPECT_EQ(rig.processor.hostPlayback().preparedSamples.size(), prepared);

  auto changed = rig.processor.snapshotSession();
  // The sound keeps its place in the kit but gets new audio. That is enough to start a new
  // playback generation and to discard the prepared samples.
  changed.samples[0]->audio = std::make_shared<const engine::DecodedAudio>(48000, 1, std::vector<float>(100, 0.5f));
  rig.processor.adoptWorkspaceState(changed.project, changed.samples);
  EXPECT_EQ(rig.processor.playbackGeneration(), generation + 1);
  EXPECT_TRUE(rig.processor.hostPlayback().preparedSamples.empty());

  // The next save holds the adopted state.
  auto renamed = rig.processor.snapshotSession();
  renamed.project.kit.setPadName(3, "Adopted");
  rig.processor.adoptWorkspaceState(renamed.project, renamed.samples);
  const auto decoded = decodeHostState(save(rig.processor));
  ASSERT_TRUE(decoded.ok) << decoded.error;
  EXPECT_EQ(decoded.state->project.kit.pads()[3].name(), "Adopted");
}

TEST(PluginAdoption, AChangedStopAllBindingForgetsItsHeldButton) {
  for (const std::uint8_t number : {20, 21}) {
    PluginKit kit = toneKit();
    kit.binding = stopAllBinding(20);
    PluginRig rig;
    rig.install(kit);
    rig.render(64, notes({{0, cc(20, 127)}}));
    ASSERT_TRUE(rig.processor.stopAllHeld());
    auto session = rig.processor.snapshotSession();
    session.project.controllerBinding = stopAllBinding(number);
    rig.processor.adoptWorkspaceState(session.project, session.samples);
    // Adopting the same binding (20) must not lose a press in progress. With 21 the release of 20
    // would no longer be matched, so the held state is cleared.
    EXPECT_EQ(rig.processor.stopAllHeld(), number == 20) << int(number);
  }
}

TEST(PluginAdoption, ARetainedStateMakesAdoptionANoOp) {
  PluginRig rig;
  rig.install(toneKit());
  // Three bytes cannot be decoded as a state, so the processor retains them as they are.
  restore(rig.processor, {1, 2, 3});
  auto session = rig.processor.snapshotSession();
  session.project.kit.setPadName(3, "Lost");
  const auto revision = rig.processor.hostStateRevision();
  EXPECT_EQ(rig.processor.adoptWorkspaceState(session.project, session.samples), revision);
  // The revision returned is the present one, yet it does not count as current while a state is
  // retained.
  EXPECT_FALSE(rig.processor.isRecallCurrent(revision));
  EXPECT_EQ(save(rig.processor), (std::vector<std::uint8_t>{1, 2, 3}));
}

} // namespace
} // namespace sorvane::plugin
