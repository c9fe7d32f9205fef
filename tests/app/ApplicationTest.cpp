#include "app/Application.h"
#include "app/ui/PreferenceFiles.h"
#include "tests/app/GuiFixture.h"
#include "tests/support/JackDummyServer.h"
#include "tests/support/Signals.h"
#include "tests/support/TempFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gmock/gmock.h>

namespace sorvane::test {
namespace {

class ApplicationTest : public GuiTest {
protected:
  void TearDown() override {
    prototype::Application::setLaunchArguments({});
    prototype::Application::automaticUpdateCheck() = nullptr;
    GuiTest::TearDown();
  }
};

// A short stereo sine as a 16-bit WAV file.
juce::File writeWav(const std::filesystem::path& path) {
  const juce::File file(path.string());
  auto stream = std::make_unique<juce::FileOutputStream>(file);
  juce::WavAudioFormat format;
  std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(stream.get(), 48000.0, 2, 16, {}, 0));
  if (writer == nullptr)
    return {};
  stream.release();
  const auto tone = sine(4800, 48000.0, 440.0);
  juce::AudioBuffer<float> buffer(2, 4800);
  for (int c = 0; c < 2; ++c)
    buffer.copyFrom(c, 0, tone.data(), 4800);
  writer->writeFromAudioSampleBuffer(buffer, 0, 4800);
  return file;
}

TEST_F(ApplicationTest, WithoutAnyOutputItRunsShowsTheNoOutputStatusAndRoutesLaterLaunchesToTheWorkspace) {
  int checks = 0;
  prototype::Application::automaticUpdateCheck() = [&checks] { ++checks; };
  prototype::Application application;
  application.initialise({});
  auto* window = application.mainWindow();
  ASSERT_NE(window, nullptr);
  auto* view = window->instrumentView();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->getWidth(), 1060);
  EXPECT_EQ(view->getHeight(), 800);
  auto& workspace = view->workspace();
  EXPECT_EQ(workspace.getBounds(), view->getLocalBounds()) << "the workspace fills the view";

  // The factory drum kit fills the first bank, saved and untitled.
  for (int pad = 0; pad < 16; ++pad)
    EXPECT_TRUE(workspace.session().state()->padLoaded(pad)) << pad;
  EXPECT_FALSE(workspace.session().state()->padLoaded(16));
  EXPECT_FALSE(workspace.session().document().hasUnsavedChanges());

  // No JACK server and no sound card here: the program says so and runs on.
  EXPECT_EQ(workspace.engineAudio().deviceSampleRate(), 0u);
  EXPECT_THAT(workspace.lastErrorText().toStdString(), ::testing::StartsWith("Could not start audio: "));
  EXPECT_TRUE(workspace.statusErrorPopup().isVisible());
  // Raised while the workspace was being built, the popup moves over the
  // whole window once the workspace is in it.
  EXPECT_TRUE(pumpMessagesUntil([&] { return workspace.statusErrorPopup().getParentComponent() == view; }));
  writeSnapshot("program-no-audio-output", paintComponent(*view));
  EXPECT_EQ(workspace.audioStatusButton().rate(), "No audio");
  workspace.statusErrorPopup().dismiss(false);

  EXPECT_TRUE(application.isTimerRunning());
  EXPECT_EQ(application.getTimerInterval(), prototype::Application::automaticUpdateDelayMs);
  application.timerCallback();
  EXPECT_EQ(checks, 1);
  EXPECT_FALSE(application.isTimerRunning()) << "the automatic check runs once";

  // A blank list changes nothing; sounds go to the workspace's load once
  // the output has had its time to start, and the load needs one; a project
  // file alone is a project.
  application.anotherInstanceStartedWith({"   "});
  EXPECT_FALSE(workspace.statusErrorPopup().isVisible());
  application.anotherInstanceStartedWith({"/samples/a.wav"});
  EXPECT_TRUE(view->commandLinePending());
  EXPECT_TRUE(pumpMessagesUntil([&] { return !view->commandLinePending(); }));
  EXPECT_TRUE(workspace.statusErrorPopup().isVisible());
  EXPECT_EQ(workspace.lastErrorText(), "Choose an available audio output before loading sounds.");
  workspace.statusErrorPopup().dismiss(false);
  // The project reaches the open, which waits for an output.
  application.anotherInstanceStarted("\"/my kits/set.sorvane\"");
  EXPECT_EQ(workspace.lastErrorText(), "Choose an available audio output before opening a project.");

  application.startTimer(prototype::Application::automaticUpdateDelayMs);
  application.shutdown();
  EXPECT_FALSE(application.isTimerRunning()) << "a check not yet started never starts";
  EXPECT_EQ(application.mainWindow(), nullptr);
}

TEST_F(ApplicationTest, TheViewStartsWithTheFactoryDrumKitUnlessAskedToStartEmpty) {
  TempFolder temp;
  const juce::File startup((temp / "startup.xml").string());
  for (const bool empty : {true, false}) {
    ASSERT_EQ(ui::saveStartupPreference(empty, startup), "");
    ui::InstrumentView view(false, juce::File(), juce::File(), startup);
    EXPECT_EQ(view.workspace().session().state()->padLoaded(0), !empty) << empty;
    EXPECT_EQ(view.workspace().session().state()->padLoaded(15), !empty) << empty;
    EXPECT_FALSE(view.workspace().session().document().hasUnsavedChanges());
  }
}

TEST_F(ApplicationTest, AWavOnTheCommandLineEndsOnPadOneOfTheJackOutput) {
  JackDummyServer server(48000, 256);
  if (!server.running())
    GTEST_SKIP() << "no JACK server could start";
  TempFolder temp;
  const auto wav = writeWav(temp / "kick.wav");
  ASSERT_TRUE(wav.existsAsFile());
  prototype::Application::setLaunchArguments({wav.getFullPathName().toStdString()});
  prototype::Application application;
  application.initialise({});
  auto& workspace = application.mainWindow()->instrumentView()->workspace();
  // The file waits for the JACK output to settle and then loads, with no
  // refusal on the way.
  EXPECT_TRUE(pumpMessagesUntil(
      [&] {
        EXPECT_NE(workspace.lastErrorText(), "Choose an available audio output before loading sounds.");
        const auto& sample = workspace.session().state()->samples[0];
        return sample.has_value() && sample->file == wav;
      },
      60000))
      << workspace.lastErrorText();
  EXPECT_EQ(workspace.statusText(), "1 sound loaded. Play a pad or use the keyboard.");
  EXPECT_NE(workspace.session().state()->samples[1]->file, wav) << "the factory kit keeps its other pads";

  auto& status = workspace.audioStatusButton();
  EXPECT_EQ(status.rate(), "48 kHz");
  EXPECT_EQ(status.buffer(), "256 samples");
  EXPECT_EQ(status.latency(), "5.3 ms");
  writeSnapshot("program-jack-pad-loaded", paintComponent(*application.mainWindow()->instrumentView()));
  application.shutdown();
}

} // namespace
} // namespace sorvane::test
