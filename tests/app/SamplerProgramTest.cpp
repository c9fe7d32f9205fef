#include "app/ui/AppearancePalette.h"
#include "app/ui/PreferenceFiles.h"
#include "tests/app/GuiFixture.h"
#include "tests/app/ProgramChooser.h"
#include "tests/app/ProgramJackOutput.h"
#include "tests/app/ProgramPlayback.h"
#include "tests/app/ProgramProcess.h"
#include "tests/app/ProgramSamplerPage.h"
#include "tests/support/JackDummyServer.h"
#include "tests/support/JackPortReader.h"
#include "tests/support/TempFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace sorvane::test {
namespace {

const juce::File drumKit("/usr/share/hydrogen/data/drumkits/GMRockKit");
constexpr int loopFrames = 20 * 48000;
// Where each hit of the loop starts: every half second. Hits 1 to 4 are
// snares, then a kick, a closed hat, a snare, a hat and so on.
constexpr int hitSpacing = 24000;

// A kit sample at 48 kHz, one channel.
std::vector<float> kitSample(const char* name) {
  juce::AudioFormatManager formats;
  formats.registerBasicFormats();
  std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(drumKit.getChildFile(name)));
  if (reader == nullptr)
    return {};
  juce::AudioBuffer<float> read(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
  reader->read(&read, 0, read.getNumSamples(), 0, true, true);
  const double ratio = reader->sampleRate / 48000.0;
  const auto frames = static_cast<std::size_t>(read.getNumSamples() / ratio);
  std::vector<float> out(std::min<std::size_t>(frames, hitSpacing - 2400));
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double at = static_cast<double>(i) * ratio;
    const auto k = static_cast<int>(at);
    const double f = at - k;
    const auto a = read.getSample(0, k), b = read.getSample(0, std::min(k + 1, read.getNumSamples() - 1));
    out[i] = static_cast<float>(a + (b - a) * f);
  }
  // The tail fades out before the next hit, so each cue holds one hit.
  const std::size_t fade = std::min<std::size_t>(out.size(), 2400);
  for (std::size_t i = 0; i < fade; ++i)
    out[out.size() - 1 - i] *= static_cast<float>(i) / static_cast<float>(fade);
  // Every sample peaks at 1, so that "full level" means the same for each.
  float peak = 0.0f;
  for (const float v : out)
    peak = std::max(peak, std::abs(v));
  if (peak > 0.0f)
    for (auto& v : out)
      v /= peak;
  return out;
}

// The 20-second loop: hits 1 to 4 at full level, the later ones at -6 dB,
// a little wider on the right.
juce::AudioBuffer<float> drumLoop() {
  const std::array<std::vector<float>, 3> hits{kitSample("Kick-Hard.wav"), kitSample("HatClosed-Hard.wav"),
                                               kitSample("Snare-Hard.wav")};
  // The first four are snares: judged against its surroundings, as
  // detection does by default, a hat just after a kick ranks below the
  // quieter hits, so the four cues would not be hits 1 to 4.
  const std::array<int, 4> pattern{0, 1, 2, 1};
  const int snare = 2;
  juce::AudioBuffer<float> loop(2, loopFrames);
  // A quiet bed under the hits, so that a cue's end is heard where it cuts.
  for (int i = 0; i < loopFrames; ++i) {
    const auto bed = static_cast<float>(0.02 * std::sin(2.0 * juce::MathConstants<double>::pi * 180.0 * i / 48000.0));
    loop.setSample(0, i, bed);
    loop.setSample(1, i, bed);
  }
  for (int hit = 0; hit * hitSpacing < loopFrames; ++hit) {
    const auto& sound = hits[static_cast<std::size_t>(hit < 4 ? snare : pattern[static_cast<std::size_t>(hit % 4)])];
    const float level = hit < 4 ? 0.7f : 0.35f;
    for (std::size_t i = 0; i < sound.size() && hit * hitSpacing + static_cast<int>(i) < loopFrames; ++i) {
      const int at = hit * hitSpacing + static_cast<int>(i);
      loop.addSample(0, at, level * sound[i]);
      loop.addSample(1, at, level * 0.9f * sound[i]);
    }
  }
  return loop;
}

bool writeLoop(const juce::File& file, const juce::AudioBuffer<float>& loop) {
  juce::WavAudioFormat wav;
  auto stream = std::make_unique<juce::FileOutputStream>(file);
  if (!stream->openedOk())
    return false;
  std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), 48000, 2, 24, {}, 0));
  if (writer == nullptr)
    return false;
  stream.release();
  return writer->writeFromAudioSampleBuffer(loop, 0, loop.getNumSamples());
}

// A cue pad plays the loop from `hit` (counted from 0) to the next hit, at
// the master's level.
void expectLoopRange(const PadTake& recording, const juce::AudioBuffer<float>& loop, int hit, const char* pad) {
  ASSERT_TRUE(recording.sounded) << pad << " never sounded";
  // The hit the recording matches best, to say what played instead.
  int bestHit = -1;
  double bestCorrelation = 0.0;
  for (int h = 0; (h + 1) * hitSpacing <= loopFrames; ++h) {
    const auto left =
        compare(recording.channels[0], recording.frames, loop.getReadPointer(0, h * hitSpacing), recording.onset);
    if (left.correlation > bestCorrelation) {
      bestCorrelation = left.correlation;
      bestHit = h;
    }
  }
  for (int c = 0; c < 2; ++c) {
    const auto match = compare(recording.channels[static_cast<std::size_t>(c)], recording.frames,
                               loop.getReadPointer(c, hit * hitSpacing), recording.onset);
    EXPECT_GT(match.correlation, 0.99) << pad << ", channel " << c << ": it sounds most like hit " << bestHit + 1;
    EXPECT_LT(std::abs(match.levelDb), 0.5) << pad << ", channel " << c;
  }
  // It ends within 10 ms of the next hit.
  EXPECT_NEAR(static_cast<double>(recording.length), static_cast<double>(hitSpacing), 480.0) << pad;
}

class SamplerProgramTest : public GuiTest {};

TEST_F(SamplerProgramTest, ADrumLoopChosenWithLoadSampleIsCutIntoCuePadsThatPlayItsHits) {
  if (!drumKit.getChildFile("Snare-Hard.wav").existsAsFile())
    GTEST_FAIL() << "scripts/setup installs the drum kit samples (hydrogen-data)";
  JackDummyServer server(48000, 256);
  if (!server.running())
    GTEST_SKIP() << "no JACK server could start";
  TempFolder temp;
  const auto loop = drumLoop();
  const juce::File wav((temp / "drum loop.wav").string());
  ASSERT_TRUE(writeLoop(wav, loop));
  ASSERT_EQ(ui::saveStartupPreference(true, ui::startupPreferenceFile()), "");

  // The program before the reader, so that the reader leaves the server
  // first.
  std::unique_ptr<LoggedProgram> started;
  JackPortReader reader(48000 * 40, "sorvane-sampler-reader");
  ASSERT_TRUE(reader.ready());
  std::unique_ptr<ProgramWindow> found;
  ASSERT_NO_FATAL_FAILURE(startWithWindow(started, found, {}, temp.path(), temp / "program.log"));
  auto& program = *started;
  auto& window = *found;
  ASSERT_NO_FATAL_FAILURE(connectOutput(reader, program));

  // The Sampler page, then "Load sample".
  juce::Image empty;
  ASSERT_NO_FATAL_FAILURE(openSamplerPage(program, window, empty));
  ASSERT_LT(waveformColumns(empty), wholeWaveform) << "the page did not start empty";
  ASSERT_NO_FATAL_FAILURE(loadThroughChooser(window, program, wav));
  const auto shot = waitForWaveform(window);
  ASSERT_TRUE(shot.isValid());
  writeSnapshot("program-sampler-loaded", shot);
  ASSERT_GT(waveformColumns(shot), wholeWaveform) << "the loop never showed\n" << program.output();
  // The chooser is gone.
  EXPECT_FALSE(showsChooserFrame(shot));

  ASSERT_NO_FATAL_FAILURE(assignFourDetectedCues(window, program));
  const auto assigned = waitForAssignedPads(window);
  writeSnapshot("program-sampler-assigned", assigned);
  ASSERT_GT(areaDifference(assigned, cuePadOne, cuePadEight), 12.0) << "pad 1 shows no cue\n" << program.output();

  // Pad 3's key plays hit 3 to hit 4, on the Sampler page and on the Play
  // page.
  ASSERT_NO_FATAL_FAILURE(
      expectLoopRange(pressPad(reader, window, "3", 1, hitSpacing), loop, 2, "pad 3 on the Sampler page"));
  window.find(title, 1000);
  ASSERT_TRUE(click(window, playButtonX, viewButtonY));
  ASSERT_NO_FATAL_FAILURE(
      expectLoopRange(pressPad(reader, window, "3", 1, hitSpacing), loop, 2, "pad 3 on the Play page"));
  EXPECT_EQ(closeDiscarding(program, window), 0) << program.output();
}

TEST_F(SamplerProgramTest, TheAssignedCuePadsInLight) {
  if (!drumKit.getChildFile("Snare-Hard.wav").existsAsFile())
    GTEST_FAIL() << "scripts/setup installs the drum kit samples (hydrogen-data)";
  JackDummyServer server(48000, 256);
  if (!server.running())
    GTEST_SKIP() << "no JACK server could start";
  TempFolder temp;
  const juce::File wav((temp / "drum loop.wav").string());
  ASSERT_TRUE(writeLoop(wav, drumLoop()));
  ASSERT_EQ(ui::saveStartupPreference(true, ui::startupPreferenceFile()), "");
  ASSERT_EQ(ui::saveAppearancePreference(ui::Appearance::Light, ui::appearancePreferenceFile()), "");

  std::unique_ptr<LoggedProgram> programStarted;
  std::unique_ptr<ProgramWindow> programWindow;
  ASSERT_NO_FATAL_FAILURE(startWithWindow(programStarted, programWindow, {}, temp.path(), temp / "program.log"));
  auto& program = *programStarted;
  auto& window = *programWindow;
  juce::Image empty;
  ASSERT_NO_FATAL_FAILURE(openSamplerPage(program, window, empty));
  ASSERT_NO_FATAL_FAILURE(loadThroughChooser(window, program, wav));
  ASSERT_GT(waveformColumns(waitForWaveform(window)), wholeWaveform) << "the loop never showed\n" << program.output();
  ASSERT_NO_FATAL_FAILURE(assignFourDetectedCues(window, program));
  const auto assigned = waitForAssignedPads(window);
  writeSnapshot("program-sampler-assigned-light", assigned);
  EXPECT_GT(areaDifference(assigned, cuePadOne, cuePadEight), 12.0) << "pad 1 shows no cue\n" << program.output();
  // The Light page's own background beside the pads.
  EXPECT_TRUE(near(assigned.getPixelAt(10, 400), ui::appearancePalette(ui::Appearance::Light).background(), 2));
  EXPECT_EQ(closeDiscarding(program, window), 0) << program.output();
}

TEST_F(SamplerProgramTest, RecentListsTheLoopAfterARestartAndADeletedFileAsUnavailable) {
  if (!drumKit.getChildFile("Snare-Hard.wav").existsAsFile())
    GTEST_FAIL() << "scripts/setup installs the drum kit samples (hydrogen-data)";
  JackDummyServer server(48000, 256);
  if (!server.running())
    GTEST_SKIP() << "no JACK server could start";
  TempFolder temp;
  const auto loop = drumLoop();
  const juce::File wav((temp / "drum loop.wav").string());
  const juce::File copy((temp / "drum loop copy.wav").string());
  ASSERT_TRUE(writeLoop(wav, loop));
  ASSERT_TRUE(wav.copyFileTo(copy));
  ASSERT_EQ(ui::saveStartupPreference(true, ui::startupPreferenceFile()), "");

  // The copy, then the loop: the loop heads the list, the copy follows.
  {
    std::unique_ptr<LoggedProgram> programStarted;
    std::unique_ptr<ProgramWindow> programWindow;
    ASSERT_NO_FATAL_FAILURE(startWithWindow(programStarted, programWindow, {}, temp.path(), temp / "first.log"));
    auto& program = *programStarted;
    auto& window = *programWindow;
    juce::Image empty;
    ASSERT_NO_FATAL_FAILURE(openSamplerPage(program, window, empty));
    ASSERT_NO_FATAL_FAILURE(loadThroughChooser(window, program, copy));
    ASSERT_GT(waveformColumns(waitForWaveform(window)), wholeWaveform) << "the copy never showed\n" << program.output();
    juce::Thread::sleep(1000);
    ASSERT_NO_FATAL_FAILURE(loadThroughChooser(window, program, wav));
    juce::Thread::sleep(3000);
    ASSERT_EQ(closeProgram(program, window, "program-sampler-not-closed"), 0) << program.output();
  }
  ASSERT_TRUE(copy.deleteFile());

  std::unique_ptr<LoggedProgram> againStarted;
  std::unique_ptr<ProgramWindow> againWindow;
  ASSERT_NO_FATAL_FAILURE(startWithWindow(againStarted, againWindow, {}, temp.path(), temp / "second.log"));
  auto& again = *againStarted;
  auto& window = *againWindow;
  juce::Image empty;
  ASSERT_NO_FATAL_FAILURE(openSamplerPage(again, window, empty));
  ASSERT_LT(waveformColumns(empty), wholeWaveform) << "the page did not start empty";
  ASSERT_TRUE(click(window, recentX, sourceRowY));
  // The menu is a window of its own, named as JUCE names its menus.
  ProgramWindow popup(again.id());
  ASSERT_TRUE(popup.find("menu", 10000)) << "\"Recent\" opened no menu\n" << again.output();
  juce::Thread::sleep(1500);
  popup.find("menu", 1000);
  const auto menu = popup.capture();
  window.find(title, 1000);
  auto shot = window.capture();
  ASSERT_GT(menu.getWidth(), 400);
  ASSERT_GT(menu.getHeight(), 30 + 2 * 46);
  // The page's capture leaves the menu's place black; the snapshot puts the
  // menu there.
  const auto black = [&](int x, int y) { return (shot.getPixelAt(x, y).getARGB() & 0xffffff) == 0; };
  int menuX = recentX - 40, menuY = sourceRowY + 15;
  for (int x = 200; x < recentX + 40; ++x)
    if (black(x, sourceRowY + 60)) {
      menuX = x;
      break;
    }
  for (int y = sourceRowY; y < sourceRowY + 60; ++y)
    if (black(menuX + 60, y)) {
      menuY = y;
      break;
    }
  {
    juce::Graphics g(shot);
    g.drawImageAt(menu, menuX, menuY);
  }
  writeSnapshot("program-sampler-recent", shot);

  // Inside the menu's 2-wide border: a 30-high title, then rows of 46 with a
  // 10-wide scroll bar on the right; a row's badge takes the right 80 of its
  // name line, 12 in from the row's right.
  const int left = 2, rowsTop = 2 + 30;
  const int badgeRight = menu.getWidth() - 2 - 10 - 12;
  const auto badge = [&](int row) { return juce::Rectangle<int>(badgeRight - 84, rowsTop + row * 46 + 4, 88, 22); };
  const auto backgroundOf = [&](int row) { return juce::Point<int>(left + 6, rowsTop + row * 46 + 42); };
  // The loop's row has no badge; the deleted copy's reads "Unavailable".
  EXPECT_LT(inkPixels(menu, badge(0), backgroundOf(0)), 10) << "the loop's row is not available";
  EXPECT_GT(inkPixels(menu, badge(1), backgroundOf(1)), 40) << "the copy's row shows no \"Unavailable\"";
  // Names start 12 in: both rows have theirs.
  EXPECT_GT(inkPixels(menu, {left + 12, rowsTop + 4, 120, 20}, backgroundOf(0)), 40);
  EXPECT_GT(inkPixels(menu, {left + 12, rowsTop + 50, 120, 20}, backgroundOf(1)), 20);

  // Choosing the loop loads it.
  ASSERT_EQ(runToEnd({"xdotool", "mousemove", "--window", std::to_string(popup.id()), std::to_string(left + 100),
                      std::to_string(rowsTop + 23), "click", "1"}),
            0);
  const auto loaded = waitForWaveform(window);
  writeSnapshot("program-sampler-recent-loaded", loaded);
  EXPECT_GT(waveformColumns(loaded), wholeWaveform) << "the loop never showed\n" << again.output();
  EXPECT_EQ(closeProgram(again, window, "program-sampler-not-closed"), 0) << again.output();
}

} // namespace
} // namespace sorvane::test
