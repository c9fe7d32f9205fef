/*
 * Checks when files and projects named on the command line reach the workspace, depending on
 * whether an audio output is running. Each test submits routed requests to a delivery object, then
 * pumps messages and watches hasPending, the last error and the page. The output comes from a
 * scripted driver whose device list starts empty, so a test decides if and when a device turns up.
 */
#include "app/CommandLineDelivery.h"
#include "app/pages/WorkspacePageRegistry.h"
#include "app/ui/AboutButton.h"
#include "tests/app/GuiFixture.h"
#include "tests/app/ScriptedAudioDevices.h"
#include "tests/support/Signals.h"
#include "tests/support/TempFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

namespace sorvane::test {
namespace {

const juce::String noOutputText = "Choose an available audio output before loading sounds.";

// Writes 4800 frames at 48 kHz, a tenth of a second of mono 16-bit tone, and returns an empty File
// if no writer could be made.
juce::File writeTone(const std::filesystem::path& path) {
  const juce::File file(path.string());
  auto stream = std::make_unique<juce::FileOutputStream>(file);
  juce::WavAudioFormat format;
  std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(stream.get(), 48000.0, 1, 16, {}, 0));
  if (writer == nullptr)
    return {};
  // A writer that was created owns the stream, so the unique_ptr must let go or it would be
  // deleted twice. On failure the pointer still owns it and frees it.
  stream.release();
  const auto tone = sine(4800, 48000.0, 440.0);
  const float* channels[] = {tone.data()};
  writer->writeFromFloatArrays(channels, 1, 4800);
  return file;
}

// A workspace whose engine can only reach a scripted driver, with no output
// plugged in until the test says so.
class CommandLineDeliveryTest : public GuiTest {
protected:
  void SetUp() override {
    GuiTest::SetUp();
    workspace = std::make_unique<prototype::AppWorkspace>(false, juce::File(), ui::drawSorvaneLogo(64), nullptr,
                                                          prototype::workspacePageRegistry(juce::File()));
    auto type = std::make_unique<ScriptedType>("Scripted");
    // The device manager takes ownership of the type below; this plain pointer is for scripting
    // devices and is valid only while the workspace lives.
    scripted = type.get();
    workspace->engineAudio().deviceManager().addAudioDeviceType(std::move(type));
  }
  void TearDown() override {
    // The workspace goes while the base fixture is still set up, the reverse of the order in
    // SetUp.
    workspace.reset();
    GuiTest::TearDown();
  }

  prototype::CommandLineRequest load(const juce::File& file) const {
    return prototype::routeCommandLine(juce::StringArray(file.getFullPathName()));
  }

  TempFolder temp;
  std::unique_ptr<prototype::AppWorkspace> workspace;
  ScriptedType* scripted = nullptr;
};

TEST_F(CommandLineDeliveryTest, FilesWaitForAnOutputThatStartsLateAndThenLoad) {
  const auto tone = writeTone(temp / "late.wav");
  auto& engine = workspace->engineAudio();
  EXPECT_TRUE(engine.startOutput(juce::File((temp / "audio-device.xml").string())).isNotEmpty());
  ASSERT_EQ(engine.deviceSampleRate(), 0u);
  workspace->showView(static_cast<int>(prototype::WorkspaceView::Play));

  prototype::CommandLineDelivery delivery(*workspace, true, {300, 20000, 30000, 20});
  delivery.submit(load(tone));
  // The engine looks for an output once a second; none is there yet.
  pumpMessages(1500);
  EXPECT_TRUE(delivery.hasPending());
  EXPECT_NE(workspace->lastErrorText(), noOutputText);
  EXPECT_EQ(workspace->page(), static_cast<int>(prototype::WorkspaceView::Play)) << "nothing happens yet";

  scripted->devices.push_back({"Late output"});
  // The device must be running before the load can finish, so the two are awaited separately and a
  // failure shows which one stalled.
  ASSERT_TRUE(pumpMessagesUntil([&] { return engine.deviceSampleRate() == 48000u; }));
  EXPECT_TRUE(pumpMessagesUntil([&] { return workspace->session().state()->padLoaded(0); }, 20000))
      << workspace->lastErrorText();
  EXPECT_FALSE(delivery.hasPending());
  EXPECT_EQ(workspace->page(), static_cast<int>(prototype::WorkspaceView::Edit));
  EXPECT_EQ(workspace->statusText(), "1 sound loaded. Play a pad or use the keyboard.");
}

TEST_F(CommandLineDeliveryTest, AnOutputThatNeverStartsLetsTheLoadSayWhyAfterTheDeadline) {
  auto& engine = workspace->engineAudio();
  engine.startOutput(juce::File((temp / "audio-device.xml").string()));
  prototype::CommandLineDelivery delivery(*workspace, true, {300, 1500, 30000, 20});
  // Taken before the first submit, so the measured time cannot come out shorter than the wait of
  // 1500 ms given above.
  const auto started = juce::Time::getMillisecondCounterHiRes();
  delivery.submit(load(juce::File("/samples/a.wav")));
  // The quotes keep the path, which contains a space, together as one argument.
  delivery.submit(prototype::routeCommandLine(prototype::splitCommandLine("\"/my kits/set.sorvane\"")));
  EXPECT_TRUE(delivery.hasPending());
  ASSERT_TRUE(pumpMessagesUntil([&] { return !delivery.hasPending(); }));
  EXPECT_GE(juce::Time::getMillisecondCounterHiRes() - started, 1500.0);
  // In order: the load's refusal came first, then the project's.
  EXPECT_EQ(workspace->lastErrorText(), "Choose an available audio output before opening a project.");
}

TEST_F(CommandLineDeliveryTest, WithoutAnOutputToWaitForRequestsGoStraightThrough) {
  prototype::CommandLineDelivery delivery(*workspace, false, {});
  delivery.submit(prototype::routeCommandLine(juce::StringArray("  ")));
  EXPECT_FALSE(delivery.hasPending());
  EXPECT_NE(workspace->lastErrorText(), noOutputText) << "a blank line changes nothing";
  delivery.submit(load(juce::File("/samples/a.wav")));
  // No messages have been pumped since submit, so the request was dealt with inside that call.
  EXPECT_FALSE(delivery.hasPending());
  EXPECT_EQ(workspace->lastErrorText(), noOutputText);
}

} // namespace
} // namespace sorvane::test
