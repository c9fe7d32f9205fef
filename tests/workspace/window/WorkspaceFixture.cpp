/*
 * Brings JUCE up once for the test program and gives each test a fresh workspace. Tests call
 * startOutput before adopt, and both pump messages until preparations finish.
 */
#include "tests/workspace/window/WorkspaceFixture.h"
#include "app/pages/WorkspacePageRegistry.h"

#include "tests/app/XvfbAtoms.h"

namespace sorvane::test {
namespace {

class GuiEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    // Before JUCE connects: it reads the window manager's atoms only then.
    internWindowManagerAtoms();
    juce = std::make_unique<::juce::ScopedJuceInitialiser_GUI>();
  }
  void TearDown() override { juce.reset(); }

private:
  std::unique_ptr<::juce::ScopedJuceInitialiser_GUI> juce;
};

// Registered during static initialisation, before the tests run; GoogleTest owns and deletes the
// object.
[[maybe_unused]] ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

} // namespace

void holdPreparationsOf(prototype::AppWorkspace& workspace) {
  holdPreparationsOf(workspace.session());
}

void WorkspaceTest::SetUp() {
  // The flag is shared between tests, so it is cleared on both sides of each one.
  holdPreparations = false;
  workspace = std::make_unique<prototype::AppWorkspace>(false, juce::File(), juce::Image(), nullptr,
                                                        prototype::workspacePageRegistry(juce::File()));
  holdPreparationsOf(*workspace);
}

void WorkspaceTest::TearDown() {
  holdPreparations = false;
  // The workspace goes first because its engine was given a raw pointer to the device.
  workspace.reset();
  device.reset();
}

bool WorkspaceTest::idle() {
  return !workspace->session().preparations().inFlight();
}

void WorkspaceTest::startOutput(double rate) {
  holdPreparationsOf(*workspace);
  device = std::make_unique<FakeAudioDevice>(rate);
  workspace->engineAudio().audioDeviceAboutToStart(device.get());
  // The heartbeat prepares the kit for the new rate.
  ASSERT_TRUE(pumpUntil([this] { return workspace->session().outputCurrent() && idle(); }));
}

// The change is always labelled as pad playback, whatever differs in `state`. A failed assertion
// leaves only this helper, not the calling test.
void WorkspaceTest::adopt(std::shared_ptr<workspace_state::State> state) {
  ASSERT_TRUE(workspace->session().preparationFlow().request(
      {}, 0, std::move(state), workspace_state::Change::padPlayback, "change playback on pad 1"));
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
}

} // namespace sorvane::test
