#include "tests/support/Signals.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavAiffBuilder.h"
#include "tests/workspace/session/ExportAnswers.h"
#include "tests/workspace/session/SessionFixture.h"

#include "workspace/session/ProjectDocument.h"

#include <functional>

namespace sorvane::test {
namespace {

using workspace_state::Change;
using Tick = prototype::workspace::Session::TickReport;
using prototype::workspace::WavExportPhase;

// The window's heartbeat with no window: the test calls the session's tick
// itself, between turns of the message loop, and nothing else moves it.
class SessionTickTest : public SessionTest {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    heartbeat->stop();
  }

  bool tickUntil(const std::function<bool()>& done) {
    return pumpUntil([&] {
      last = session->tick({});
      return done();
    });
  }

  void render(int blocks) {
    std::vector<float> left(256), right(256);
    float* outputs[2] = {left.data(), right.data()};
    for (int b = 0; b < blocks; ++b)
      session->engineAudio().audioDeviceIOCallbackWithContext(nullptr, 0, outputs, 2, 256, {});
  }

  Tick last;
};

TEST_F(SessionTickTest, ALoadAnOpenAndABounceFinishOnTicksAlone) {
  TempFolder folder;
  const auto kick = folder.write("kick.wav", wavFloatFile(2, 48000, sine(2400, 48000.0, 110.0, 0.5f, 2)));
  device = std::make_unique<FakeAudioDevice>(48000.0);
  session->engineAudio().audioDeviceAboutToStart(device.get());
  // The tick itself sees the new output and prepares the kit for it.
  ASSERT_TRUE(tickUntil([this] { return session->outputCurrent() && idle(); }));
  EXPECT_TRUE(last.ran);
  EXPECT_EQ(last.heartbeatHz, 30);
  EXPECT_FALSE(last.preparing);

  // A load: the tick reports the preparation until its activation lands.
  ASSERT_TRUE(
      session->preparationFlow().request({juce::String(kick.string())}, 0, nullptr, Change::loadSounds, "load sounds"));
  EXPECT_TRUE(session->tick({}).preparing);
  ASSERT_TRUE(tickUntil([this] { return idle(); }));
  ASSERT_TRUE(session->state()->padHoldsSound(0));
  EXPECT_FALSE(last.preparing);

  // A hit shows on the next tick once, and the pad sounds while it plays.
  session->engineAudio().queuePadTrigger(0, 1.0f, {}, 0.0, false);
  render(2);
  const auto hit = session->tick({});
  EXPECT_EQ(hit.triggeredPad, std::optional<int>(0));
  EXPECT_TRUE(hit.padsHit.test(0));
  EXPECT_TRUE(hit.padsSounding.test(0));
  EXPECT_EQ(hit.padsHit.count(), 1u);
  const auto after = session->tick({});
  EXPECT_EQ(after.triggeredPad, std::nullopt);
  EXPECT_FALSE(after.padsHit.test(0));
  session->stopAllSounds();
  render(2);

  // An open: save, start afresh, then read the project back.
  const auto project = folder.path() / "Set.sorvane";
  const juce::File projectFile(juce::String(project.string()));
  const auto save = session->document().captureProjectSave(projectFile);
  ASSERT_EQ(prototype::workspace::writeProjectSave(save), juce::String());
  session->document().projectSaved(projectFile, save.changeCounter);
  session->document().startNewProject({});
  ASSERT_TRUE(tickUntil([this] { return idle(); }));
  ASSERT_FALSE(session->state()->padLoaded(0));
  const auto opened = prototype::workspace::runProjectOpen(session->document().captureProjectOpen(projectFile, {}));
  ASSERT_EQ(opened.error, juce::String());
  session->document().installOpenedProject(opened, {});
  ASSERT_TRUE(tickUntil([this] { return session->outputCurrent() && idle(); }));
  EXPECT_TRUE(session->state()->padHoldsSound(0));
  EXPECT_FALSE(session->document().hasUnsavedChanges());

  // An export: the bounce is prepared and written on ticks alone.
  const auto bounced = folder.path() / "kick bounced.wav";
  session->soundReplacement().bounce(juce::File(juce::String(bounced.string())), 0, std::nullopt);
  EXPECT_TRUE(session->preparations().inFlight());
  ASSERT_TRUE(tickUntil([this] { return idle(); }));
  EXPECT_TRUE(std::filesystem::exists(bounced));
  EXPECT_EQ(reports.lastError, juce::String());

  // A WAV export of the bank: the test answers the questions, and the
  // preparation and the writing land on ticks alone.
  auto& flow = session->wavExport();
  ExportAnswers answers(flow);
  flow.setPreferencesFile(juce::File(juce::String((folder.path() / "prefs" / "wav-export.xml").string())));
  ASSERT_TRUE(flow.commandEnabled());
  flow.request({});
  EXPECT_EQ(answers.title, "Export WAVs for bank 1 - choose or name a folder");
  EXPECT_TRUE(answers.prompt);
  EXPECT_FALSE(flow.commandEnabled()) << "the chooser is open";
  ASSERT_TRUE(answers.destination);
  const juce::File exported(juce::String((folder.path() / "export").string()));
  answers.destination(exported);
  ASSERT_EQ(flow.phase(), WavExportPhase::options);
  EXPECT_EQ(answers.optionsShown, 1);
  ASSERT_EQ(flow.job()->scopes.size(), 3u);
  EXPECT_EQ(flow.job()->scopes[0].label, "Current bank 1");
  flow.optionsAnswered(1, flow.job()->options, 0);
  EXPECT_EQ(flow.phase(), WavExportPhase::preparing);
  EXPECT_TRUE(flow.busy());
  EXPECT_EQ(answers.status, "Preparing 1 edited WAVs...");
  ASSERT_TRUE(tickUntil([&] { return flow.phase() == WavExportPhase::idle; }));
  EXPECT_EQ(answers.clipping, std::nullopt);
  EXPECT_EQ(answers.progressShown, 2) << "preparing, then writing";
  EXPECT_EQ(answers.status, "1 WAV exported. " + exported.getFullPathName());
  EXPECT_FALSE(answers.statusIsError);
  EXPECT_EQ(answers.receipt, "1 WAV exported");
  EXPECT_TRUE(exported.getChildFile("pad-001.wav").existsAsFile());
  EXPECT_TRUE(flow.preferencesFile().existsAsFile());
  EXPECT_FALSE(flow.busy());
  EXPECT_FALSE(answers.prompt);
  EXPECT_TRUE(flow.commandEnabled());
}

TEST(SessionTick, AStaleHostRecallStillRunsTheHostTickButNothingAfterIt) {
  prototype::SamplerAudio engine;
  prototype::workspace::Session hosted(&engine);
  FakeHost host;
  host.attach(hosted);
  int hostTicks = 0;
  const std::function<void()> hostTick = [&] { ++hostTicks; };
  prototype::workspace::Session::TickInputs inputs;
  inputs.hostTick = &hostTick;

  host.current = 99; // the host recalled state the session never published
  ASSERT_FALSE(hosted.hosting().recallCurrent());
  const auto stale = hosted.tick(inputs);
  EXPECT_EQ(hostTicks, 1);
  EXPECT_FALSE(stale.ran);
  EXPECT_EQ(stale.heartbeatHz, 30);

  host.current = 0;
  EXPECT_TRUE(hosted.tick(inputs).ran);
  EXPECT_EQ(hostTicks, 2);
}

} // namespace
} // namespace sorvane::test
