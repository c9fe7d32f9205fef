#include "app/CommandLine.h"
#include "tests/app/GuiFixture.h"
#include "tests/app/ProgramPlayback.h"
#include "tests/app/ProgramProcess.h"
#include "tests/support/TestEnvironment.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace sorvane::test {
namespace {

TEST(CommandLine, OneProjectFileAloneOpensItAndEverythingElseIsLoadedAsSounds) {
  using Kind = prototype::CommandLineRequest::Kind;
  const std::pair<juce::StringArray, Kind> cases[] = {
      {{}, Kind::none},
      {{"  "}, Kind::none},
      {{"/k/set.sorvane"}, Kind::openProject},
      {{"/k/SET.Sorvane"}, Kind::openProject},
      {{"/k/set.sorvane", "/k/kick.wav"}, Kind::loadSounds},
      {{"/k/kick.wav"}, Kind::loadSounds},
      {{"/k/set.sorvane.wav"}, Kind::loadSounds},
  };
  for (const auto& [tokens, kind] : cases)
    EXPECT_EQ(prototype::routeCommandLine(tokens).kind, kind) << tokens.joinIntoString("|");
  // A ".." above the root stays at the root, never in another home folder.
  EXPECT_EQ(prototype::routeCommandLine({"/../~root/kick.wav"}).files[0], "/~root/kick.wav");
  const auto relative = prototype::routeCommandLine({"my kick.wav"});
  EXPECT_EQ(relative.files[0], juce::File::getCurrentWorkingDirectory().getChildFile("my kick.wav").getFullPathName());
}

TEST(CommandLine, SplitsAtBlanksKeepsQuotedStretchesAndDropsOnePairOfQuotes) {
  const std::pair<const char*, std::vector<const char*>> cases[] = {
      {"", {}},
      {"  \t\r\n ", {}},
      {"/a/kick.wav", {"/a/kick.wav"}},
      {"\"/my samples/kick 1.wav\" /b/snare.wav", {"/my samples/kick 1.wav", "/b/snare.wav"}},
      {"'/x/y.wav'\t/z.sorvane", {"/x/y.wav", "/z.sorvane"}},
      {"/one\n/two\r\n/three", {"/one", "/two", "/three"}},
      {"\"\"", {}},
      {"''", {}},
      // Only the same quote at both ends of a token is a pair.
      {"'a.wav", {"'a.wav"}},
      {"a.wav'", {"a.wav'"}},
      {"'", {"'"}},
      {"\"a.wav'", {"\"a.wav'"}},
      {"'a.wav\"", {"'a.wav\""}},
      {"\"'a.wav'\"", {"'a.wav'"}},
      {"\"/my kits/a.wav", {"\"/my kits/a.wav"}},
      // Single quotes keep nothing together; a quoted stretch inside a token
      // keeps its quotes.
      {"'my kick.wav'", {"'my", "kick.wav'"}},
      {"/a/\"my kick\".wav", {"/a/\"my kick\".wav"}},
  };
  for (const auto& [line, expected] : cases) {
    const auto tokens = prototype::splitCommandLine(line);
    std::vector<std::string> got;
    for (const auto& token : tokens)
      got.push_back(token.toStdString());
    EXPECT_EQ(got, std::vector<std::string>(expected.begin(), expected.end())) << line;
  }
}

class ProgramTest : public GuiTest {};

TEST_F(ProgramTest, ASecondLaunchHandsItsFileToTheRunningInstanceAndExitsZero) {
  const auto root = testRoot() / "second-launch";
  std::filesystem::create_directories(root / "samples");
  LoggedProgram first({}, root, root / "first.log");
  ASSERT_TRUE(first.started());
  ProgramWindow window(first.id());
  ASSERT_TRUE(window.find("Sorvane 3.7.1", 60000)) << first.output();

  LoggedProgram second({"a.wav"}, root / "samples", root / "second.log");
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.waitForExit(60000), 0) << second.output();

  // The running instance got the file, made absolute against the second
  // launch's own working folder, and says in its window that it cannot
  // load it yet.
  const auto expected = "Load sounds: " + (root / "samples" / "a.wav").string();
  // A loaded machine delivers the list late, so each wait has a generous
  // deadline.
  const auto waitUntil = [](const std::function<bool()>& done, juce::uint32 timeoutMs) {
    const auto end = juce::Time::getMillisecondCounter() + timeoutMs;
    while (!done() && juce::Time::getMillisecondCounter() < end)
      juce::Thread::sleep(50);
    return done();
  };
  EXPECT_TRUE(waitUntil([&] { return first.output().find(expected) != std::string::npos; }, 30000)) << first.output();
  // JUCE replaces the window once while it switches to the native title
  // bar, so two may show for a moment; a second window that stays fails.
  EXPECT_TRUE(waitUntil([&] { return window.count("Sorvane 3.7.1") == 1; }, 10000))
      << "no second window: " << window.count("Sorvane 3.7.1");
  // The error popup's scrim over the Dark background. Windows of other
  // tests may lie over ours for a moment, so a few captures are taken.
  const auto scrim =
      ui::appearancePalette(ui::Appearance::Dark).background().overlaidWith(juce::Colours::black.withAlpha(0.52f));
  juce::Image shot;
  for (const auto end = juce::Time::getMillisecondCounter() + 30000; juce::Time::getMillisecondCounter() < end;) {
    if (window.size() != juce::Rectangle<int>(0, 0, 1060, 800))
      window.find("Sorvane 3.7.1", 100);
    window.raise();
    juce::Thread::sleep(50);
    shot = window.capture();
    if (shot.getWidth() == 1060 && near(shot.getPixelAt(10, 10), scrim, 2))
      break;
  }
  writeSnapshot("program-second-launch", shot);
  EXPECT_TRUE(near(shot.getPixelAt(10, 10), scrim, 2))
      << "the error scrim covers the view: " << shot.getPixelAt(10, 10).toDisplayString(false);

  EXPECT_EQ(closeProgram(first, window, "program-second-launch-not-closed"), 0) << first.output();
}

TEST_F(ProgramTest, StartsWithItsWindowInTheStoredAppearanceAndExitsCleanlyOnClose) {
  const juce::File config(std::getenv("XDG_CONFIG_HOME"));
  const auto appearance = config.getChildFile("Sorvane/appearance.xml");
  for (const char* theme : {"Light", "Dark"}) {
    ASSERT_TRUE(appearance.getParentDirectory().createDirectory());
    ASSERT_TRUE(appearance.replaceWithText("<SorvaneAppearance version=\"1\" theme=\"" + juce::String(theme) + "\"/>"));

    LoggedProgram program({}, testRoot(), testRoot() / "program.log");
    ASSERT_TRUE(program.started());
    ProgramWindow window(program.id());
    ASSERT_TRUE(window.find("Sorvane 3.7.1", 60000)) << theme << ": no window";
    const auto background =
        ui::appearancePalette(theme[0] == 'L' ? ui::Appearance::Light : ui::Appearance::Dark).background();
    // On a busy machine the window may map before its final size and first paint.
    const juce::Rectangle<int> expectedSize(0, 0, 1060, 800);
    // Without an audio output the error popup's scrim lies over the
    // background (the no-output status); either way it is this appearance's.
    const auto scrim = background.overlaidWith(juce::Colours::black.withAlpha(0.52f));
    const auto showsBackground = [&](const juce::Image& image) {
      const auto pixel = image.getPixelAt(10, 400);
      return near(pixel, background, 1) || near(pixel, scrim, 2);
    };
    juce::Image shot;
    for (const auto end = juce::Time::getMillisecondCounter() + 30000; juce::Time::getMillisecondCounter() < end;) {
      // JUCE replaces the window once while it switches to the native title
      // bar, so the one found first may be gone.
      if (window.size() != expectedSize)
        window.find("Sorvane 3.7.1", 100);
      if (window.size() == expectedSize) {
        window.raise();
        juce::Thread::sleep(50);
        shot = window.capture();
        if (showsBackground(shot))
          break;
      }
      juce::Thread::sleep(50);
    }
    EXPECT_EQ(window.size(), expectedSize) << theme;
    ASSERT_TRUE(shot.isValid()) << theme;
    writeSnapshot(std::string("program-") + (theme[0] == 'L' ? "light" : "dark"), shot);
    EXPECT_TRUE(showsBackground(shot)) << theme << " " << shot.getPixelAt(10, 400).toDisplayString(false);
    EXPECT_EQ(closeProgram(program, window, "program-appearance-not-closed"), 0) << theme << program.output();
  }
}

// With no JACK server to reach (a server name none has) and no sound card,
// the program looks for an output every second; the terminal hears of the
// missing output once, and none of the audio library's own lines. That one
// line is what the program tests take for a start the server refused, which
// they try again twice.
TEST_F(ProgramTest, WithoutAnAudioServerTheTerminalHearsOfTheMissingOutputOnce) {
  struct NoServer {
    NoServer() { ::setenv("JACK_DEFAULT_SERVER", ("sorvane-none-" + std::to_string(::getpid())).c_str(), 1); }
    ~NoServer() { ::unsetenv("JACK_DEFAULT_SERVER"); }
  } noServer;
  std::unique_ptr<LoggedProgram> started;
  std::unique_ptr<ProgramWindow> found;
  ::testing::internal::CaptureStderr();
  startWithWindow(started, found, {}, testRoot(), testRoot() / "program.log");
  const auto restarts = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(HasFatalFailure());
  auto& program = *started;
  auto& window = *found;
  int tries = 1;
  for (auto at = restarts.find("starts again"); at != std::string::npos; at = restarts.find("starts again", at + 1))
    ++tries;
  EXPECT_EQ(tries, 3) << restarts;
  // About a dozen more looks for an output.
  juce::Thread::sleep(12000);
  const auto output = program.output();
  const auto lines = std::count(output.begin(), output.end(), '\n');
  EXPECT_LE(lines, 2) << output;
  EXPECT_NE(output.find(noOutputLine), std::string::npos) << output;
  EXPECT_EQ(output.find("jack server"), std::string::npos) << output;
  EXPECT_EQ(closeProgram(program, window, "program-no-server-not-closed"), 0) << program.output();
}

} // namespace
} // namespace sorvane::test
