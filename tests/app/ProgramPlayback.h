#pragma once

#include "app/ui/AppearancePalette.h"
#include "app/ui/PreferenceFiles.h"
#include "tests/app/GuiFixture.h"
#include "tests/support/JackPortReader.h"
#include "tests/support/TempFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include "tests/app/ProgramJackOutput.h"
#include "tests/app/ProgramProcess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

// The real program on the JACK output: a generated sound, the program started
// on it, and the recording compared with it.
namespace sorvane::test {

constexpr double rate = 48000.0;
constexpr int soundFrames = 24000;
// The master slider starts at 80 %, and the program plays at that level.
constexpr double masterLevel = 0.8;
// Pad 1's key in the default layout.
constexpr const char* padOneKey = "1";
constexpr const char* title = "Sorvane 3.7.1";

// Two partials under a decaying envelope, with a different phase on each
// channel: a sound whose alignment and channels are unambiguous.
inline juce::AudioBuffer<float> testSound() {
  juce::AudioBuffer<float> sound(2, soundFrames);
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < soundFrames; ++i) {
      const double t = i / rate;
      const double envelope = std::min(1.0, i / 96.0) * std::exp(-3.0 * t);
      sound.setSample(c, i,
                      (float)(envelope * (0.45 * std::sin(2.0 * juce::MathConstants<double>::pi * 330.0 * t + c) +
                                          0.2 * std::sin(2.0 * juce::MathConstants<double>::pi * 1210.0 * t))));
    }
  return sound;
}

// Mean per-channel difference between an area of one image and an area of
// another.
inline double areaDifference(const juce::Image& a, juce::Rectangle<int> first, const juce::Image& b,
                             juce::Rectangle<int> second) {
  double sum = 0.0;
  int count = 0;
  for (int y = 0; y < first.getHeight(); ++y)
    for (int x = 0; x < first.getWidth(); ++x) {
      const auto p = a.getPixelAt(first.getX() + x, first.getY() + y);
      const auto q = b.getPixelAt(second.getX() + x, second.getY() + y);
      sum += std::abs(p.getRed() - q.getRed()) + std::abs(p.getGreen() - q.getGreen()) +
             std::abs(p.getBlue() - q.getBlue());
      ++count;
    }
  return count == 0 ? 0.0 : sum / (3.0 * count);
}

// Mean per-channel difference between two areas of an image.
inline double areaDifference(const juce::Image& image, juce::Rectangle<int> a, juce::Rectangle<int> b) {
  return areaDifference(image, a, image, b);
}

// Pixels of an area that differ between two images.
inline int changedPixels(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area) {
  int changed = 0;
  for (int y = area.getY(); y < area.getBottom(); ++y)
    for (int x = area.getX(); x < area.getRight(); ++x)
      if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
        ++changed;
  return changed;
}

struct Match {
  double correlation = 0.0;
  double levelDb = 0.0;
};

// The recording against the sound at the lag where they agree best, near
// the recording's first sounding frame.
// `level` is how loud the program plays the sound.
inline Match compare(const std::vector<float>& recorded, std::size_t recordedFrames, const float* sound,
                     std::size_t onset, double level = masterLevel) {
  Match best;
  const auto length = (std::size_t)soundFrames;
  const std::size_t from = onset > 256 ? onset - 256 : 0;
  for (std::size_t start = from; start <= onset + 256 && start + length <= recordedFrames; ++start) {
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (std::size_t i = 0; i < length; ++i) {
      const double x = recorded[start + i], y = sound[i];
      xy += x * y;
      xx += x * x;
      yy += y * y;
    }
    const double correlation = xx > 0.0 && yy > 0.0 ? xy / std::sqrt(xx * yy) : 0.0;
    if (correlation > best.correlation)
      best = {correlation, 10.0 * std::log10(xx / (yy * level * level))};
  }
  return best;
}

// The program started on a file, with its JACK output connected to the
// reader and pad 1 showing the file. Declare it before the reader, so the
// reader leaves the server first: the server waits long on a client that
// was killed while others remain.
struct ProgramWithFile {
  std::unique_ptr<LoggedProgram> program;
  std::unique_ptr<ProgramWindow> window;
};

// Closes the program, discarding its unsaved changes when it asks to save
// them ("Discard Changes" answers to D); the exit code, or -1.
inline int closeDiscarding(LoggedProgram& program, ProgramWindow& window) {
  int exitCode = -1;
  for (const auto end = juce::Time::getMillisecondCounter() + 60000;
       exitCode == -1 && juce::Time::getMillisecondCounter() < end;) {
    window.find(title, 1000);
    window.requestClose();
    exitCode = program.waitForExit(3000);
    if (exitCode != -1 || !window.find(title, 1000))
      break;
    runToEnd({"xdotool", "windowfocus", "--sync", std::to_string(window.id()), "key", "d"});
    exitCode = program.waitForExit(5000);
  }
  if (exitCode == -1 && window.find(title, 1000))
    writeSnapshot("program-not-closed", window.capture());
  return exitCode;
}

// A window of the program once it has its full size (the main window's
// by default): JUCE replaces the first one while it settles the title bar.
inline bool findFullWindow(ProgramWindow& window, int timeoutMs, const char* windowTitle = title,
                           juce::Rectangle<int> full = {0, 0, 1060, 800}) {
  for (const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
       juce::Time::getMillisecondCounter() < end; juce::Thread::sleep(100))
    if (window.find(windowTitle, 1000) && window.size() == full)
      return true;
  return false;
}

// What the program prints when its first look for an output fails. The
// audio library's own lines are kept off the terminal, so this line is the
// only sign of it in the program's output.
inline constexpr const char* noOutputLine = "Sorvane: Could not start audio: ";

// The program started in `folder` on `arguments`, its main window found. The
// test JACK server of a loaded machine may refuse the program's first
// clients, and the program then opens on its "Could not start audio" alert
// over the window, which takes the clicks meant for the page even once the
// output starts a second later: such a start is tried again, twice at most.
inline void startWithWindow(std::unique_ptr<LoggedProgram>& program, std::unique_ptr<ProgramWindow>& window,
                            const std::vector<std::string>& arguments, const std::filesystem::path& folder,
                            const std::filesystem::path& log) {
  for (int attempt = 0;; ++attempt) {
    window.reset();
    program = std::make_unique<LoggedProgram>(arguments, folder, log);
    ASSERT_TRUE(program->started());
    window = std::make_unique<ProgramWindow>(program->id());
    ASSERT_TRUE(window->find(title, 60000)) << program->output();
    // The window takes its full size once the program has looked for its
    // output, so what the look printed is in the output by then.
    ASSERT_TRUE(findFullWindow(*window, 60000)) << program->output();
    const auto output = program->output();
    if (attempt == 2 || output.find(noOutputLine) == std::string::npos)
      return;
    std::cerr << "The program found no output at its start, and starts again. It wrote:\n" << output << "\n";
    window.reset();
    program.reset();
  }
}

inline void startWithFile(const juce::File& wav, TempFolder& temp, JackPortReader& reader, ProgramWithFile& out,
                          const char* snapshot) {
  // Without the factory kit pad 1 shows a face only once the file is on it.
  // The program shares this test's private configuration folder.
  ASSERT_EQ(ui::saveStartupPreference(true, ui::startupPreferenceFile()), "");

  out.program = std::make_unique<LoggedProgram>(std::vector<std::string>{wav.getFullPathName().toStdString()},
                                                temp.path(), temp / "program.log");
  auto& program = *out.program;
  ASSERT_TRUE(program.started());
  out.window = std::make_unique<ProgramWindow>(program.id());
  auto& window = *out.window;
  ASSERT_TRUE(window.find(title, 60000)) << program.output();

  // The program's output ports, read from the moment they exist.
  ASSERT_NO_FATAL_FAILURE(connectOutput(reader, program));

  // Pad 1 (top left of the Edit page's grid) takes its loaded face; pad 2
  // beside it stays empty, under the same light and any scrim.
  const juce::Rectangle<int> windowArea(0, 0, 1060, 800);
  const juce::Rectangle<int> padOne(30, 190, 95, 40), padTwo(155, 190, 95, 40);
  juce::Image shot;
  const auto padOneLoaded = [&] { return shot.isValid() && areaDifference(shot, padOne, padTwo) > 12.0; };
  // The error popup's scrim over the Dark background.
  const auto scrim =
      ui::appearancePalette(ui::Appearance::Dark).background().overlaidWith(juce::Colours::black.withAlpha(0.52f));
  int handOvers = 0;
  for (const auto end = juce::Time::getMillisecondCounter() + 90000;
       juce::Time::getMillisecondCounter() < end && !padOneLoaded(); juce::Thread::sleep(100)) {
    // JUCE replaces the window once while it switches to the native title
    // bar, so the one found first may be gone.
    if (window.size() != windowArea)
      window.find(title, 100);
    window.raise();
    juce::Thread::sleep(50);
    shot = window.capture();
    // On a loaded machine the JACK output may still be starting or restart
    // while the load runs, which refuses it. The user closes the message and
    // hands the file over again with a second launch.
    if (shot.getWidth() == windowArea.getWidth() && near(shot.getPixelAt(10, 10), scrim, 2) && handOvers < 3) {
      ++handOvers;
      ASSERT_EQ(runToEnd({"xdotool", "windowfocus", "--sync", std::to_string(window.id()), "key", "Escape"}), 0);
      LoggedProgram again({wav.getFullPathName().toStdString()}, temp.path(), temp / "again.log");
      ASSERT_TRUE(again.started());
      EXPECT_EQ(again.waitForExit(60000), 0) << again.output();
    }
  }
  ASSERT_TRUE(shot.isValid());
  writeSnapshot(snapshot, shot);
  ASSERT_TRUE(padOneLoaded()) << "pad 1 never showed a sound: " << areaDifference(shot, padOne, padTwo) << "\n"
                              << program.output();
}

// Waits until the reader has recorded `frames` frames in all; false when the
// time ran out.
inline bool recordUntil(JackPortReader& reader, std::size_t frames, int timeoutMs) {
  for (const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;
       reader.frames() < frames && juce::Time::getMillisecondCounter() < end;)
    juce::Thread::sleep(5);
  return reader.frames() >= frames;
}

// Closes the window as a window manager would, again until the program
// has gone: a request may reach a window JUCE is still replacing. The
// program saves its settings on the way out.
inline int closeProgram(LoggedProgram& program, ProgramWindow& window, const std::string& snapshotWhenStuck) {
  int exitCode = -1;
  for (const auto end = juce::Time::getMillisecondCounter() + 60000;
       exitCode == -1 && juce::Time::getMillisecondCounter() < end;) {
    window.find(title, 1000);
    window.requestClose();
    exitCode = program.waitForExit(5000);
  }
  if (exitCode == -1 && window.find(title, 1000))
    writeSnapshot(snapshotWhenStuck, window.capture());
  return exitCode;
}

} // namespace sorvane::test
