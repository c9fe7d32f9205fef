#include "tests/workspace/session/SessionFixture.h"

namespace sorvane::test {
namespace {

// The choices the session keeps for the window: a sound chooser's context,
// the Mixer's, a pad drag and a sampler menu's request.
class ChoiceCaptureTest : public SessionTest {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    startOutput();
  }
};

// Stop all and the end of a preview silence sounds but leave the output as it
// was, so a choice answered after them still holds; a restarted device is
// another output, and every choice made on the old one is refused.
TEST_F(ChoiceCaptureTest, EveryChoiceHoldsThroughStopAllAndAPreviewsEndButNotADeviceRestart) {
  struct Case {
    const char* name;
    std::function<void()> between;
    bool holds;
  };
  const std::vector<Case> cases{
      {"Stop all", [this] { session->stopAllSounds({}); }, true},
      {"the end of a preview", [this] { session->engineAudio().stopPreview(); }, true},
      // Last: the fixture's sounds are not prepared for the new device again.
      {"a device restart",
       [this] {
         session->engineAudio().audioDeviceStopped();
         device = std::make_unique<FakeAudioDevice>(48000.0);
         session->engineAudio().audioDeviceAboutToStart(device.get());
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    adopt(stateWithSounds(*session->state(), {{0, {}}, {1, {}}}));
    session->setCurrentPad(0);
    reports.lastError.clear();
    const auto load = session->soundLoads().capture();
    const auto mixer = session->mixer().open();
    const auto drag = session->padOperations().capturePadDrag(0, std::nullopt);
    const auto menu = session->samplerMenus().capture(1);
    c.between();
    EXPECT_EQ(session->soundLoads().isCurrent(load), c.holds);
    EXPECT_EQ(session->mixer().isCurrent(*mixer), c.holds);
    EXPECT_EQ(session->samplerMenus().choiceAllowed(menu), c.holds);

    EXPECT_EQ(session->padOperations().commitPadTransfer(drag, 5, true, std::nullopt), c.holds);
    ASSERT_TRUE(pumpUntil([this] { return idle(); }));
    EXPECT_EQ(session->state()->padLoaded(5), c.holds);
    EXPECT_EQ(reports.lastError,
              c.holds ? ""
                      : "The kit, selected pad or audio output changed while moving the pad. Please drag it again.");
    if (c.holds) {
      session->undoHistory().undo();
      ASSERT_TRUE(pumpUntil([this] { return idle(); }));
    }
  }
}

} // namespace
} // namespace sorvane::test
