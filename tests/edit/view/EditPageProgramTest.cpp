// The Edit page in the real program: a trim typed into its start field is
// what the pad's key plays on the JACK output.

#include "app/ui/AppearancePalette.h"
#include "app/ui/PreferenceFiles.h"
#include "tests/app/GuiFixture.h"
#include "tests/support/JackDummyServer.h"
#include "tests/support/JackPortReader.h"
#include "tests/support/TempFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include "tests/app/ProgramJackOutput.h"
#include "tests/app/ProgramProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace sorvane::test {
namespace {

constexpr double rate = 48000.0;
constexpr int soundFrames = 48000;
constexpr std::size_t trimFrames = 12000; // 250 ms at 48 kHz
constexpr const char* title = "Sorvane 3.7.1";

// A rising sweep: every stretch of it is unlike every other, so a
// recording aligns with one frame of it only.
juce::AudioBuffer<float> sweep() {
  juce::AudioBuffer<float> sound(2, soundFrames);
  double phase = 0.0;
  for (int i = 0; i < soundFrames; ++i) {
    const double t = i / rate;
    phase += 2.0 * juce::MathConstants<double>::pi * (200.0 + 3800.0 * t) / rate;
    const double envelope = std::min(1.0, i / 96.0) * std::min(1.0, (soundFrames - i) / 96.0);
    for (int c = 0; c < 2; ++c)
      sound.setSample(c, i, (float)(0.4 * envelope * std::sin(phase + c * 0.5)));
  }
  return sound;
}

// Mean per-channel difference of two areas.
double areaDifference(const juce::Image& a, juce::Rectangle<int> first, const juce::Image& b,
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

struct Alignment {
  double correlation = 0.0;
  long frame = -1; // the file frame the recording's onset matches
};

// The file frame, near `expected`, at which the recording from `onset` on
// matches the file best.
Alignment align(const std::vector<float>& recorded, std::size_t onset, const float* file, std::size_t expected) {
  Alignment best;
  // Every start tried must leave the whole window inside both signals.
  const std::size_t fileRoom = (std::size_t)soundFrames - (expected + 600);
  const std::size_t recordedRoom = recorded.size() > onset ? recorded.size() - onset : 0;
  const std::size_t length = std::min(fileRoom, recordedRoom);
  for (std::size_t start = expected - 600; start <= expected + 600; ++start) {
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (std::size_t i = 0; i < length; ++i) {
      const double x = recorded[onset + i], y = file[start + i];
      xy += x * y;
      xx += x * x;
      yy += y * y;
    }
    const double correlation = xx > 0.0 && yy > 0.0 ? xy / std::sqrt(xx * yy) : 0.0;
    if (correlation > best.correlation)
      best = {correlation, (long)start};
  }
  return best;
}

class EditPageProgramTest : public GuiTest {};

TEST_F(EditPageProgramTest, ATrimTypedIntoTheStartFieldIsWhatThePadKeyPlays) {
  JackDummyServer server(48000, 256);
  if (!server.running())
    GTEST_SKIP() << "no JACK server could start";
  TempFolder temp;
  const auto sound = sweep();
  const juce::File wav((temp / "sweep.wav").string());
  ASSERT_TRUE(writeWav(wav, sound, rate));
  ASSERT_EQ(ui::saveStartupPreference(true, ui::startupPreferenceFile()), "");

  LoggedProgram program({wav.getFullPathName().toStdString()}, temp.path(), temp / "program.log");
  ASSERT_TRUE(program.started());
  ProgramWindow window(program.id());
  ASSERT_TRUE(window.find(title, 60000)) << program.output();
  // Made after the program, so it leaves the server first: the server
  // waits long on a client killed before the others.
  JackPortReader reader(48000 * 20, "sorvane-edit-trim-reader");
  ASSERT_TRUE(reader.ready());
  ASSERT_NO_FATAL_FAILURE(connectOutput(reader, program));

  // The Edit page shows the file once it is on pad 1: the sweep fills the
  // middle row of its source lane.
  const juce::Rectangle<int> windowArea(0, 0, 1060, 800);
  // The source lane's middle row, the part of it before 250 ms (dimmed once
  // trimmed) and the strip that says "Updating sound...".
  const juce::Rectangle<int> sourceRow(560, 343, 440, 1), beforeTrim(548, 300, 100, 85),
      updatingStrip(541, 488, 488, 22);
  const auto filled = [&](const juce::Image& image) {
    double brightness = 0.0;
    for (int x = sourceRow.getX(); x < sourceRow.getRight(); ++x)
      brightness += image.getPixelAt(x, sourceRow.getY()).getBrightness();
    return brightness / sourceRow.getWidth() > 0.5;
  };
  juce::Image shot;
  const auto look = [&] {
    if (window.size() != windowArea)
      window.find(title, 100);
    window.raise();
    shot = window.capture();
    return shot.getWidth() == windowArea.getWidth() && shot.getHeight() == windowArea.getHeight();
  };
  for (const auto end = juce::Time::getMillisecondCounter() + 90000;
       juce::Time::getMillisecondCounter() < end && !(look() && filled(shot));)
    juce::Thread::sleep(100);
  writeSnapshot("program-edit-page-loaded", shot);
  ASSERT_TRUE(filled(shot)) << "the Edit page never showed the sound\n" << program.output();
  const auto before = shot;

  // 250 ms into the trim start field, as a user types it; a click beside
  // the pads then takes the keyboard focus back to the workspace.
  const auto id = std::to_string(window.id());
  ASSERT_EQ(runToEnd({"xdotool", "mousemove", "--window", id, "567", "702", "click", "1", "sleep", "0.3", "type",
                      "--delay", "60", "250"}),
            0);
  ASSERT_EQ(
      runToEnd({"xdotool", "key", "Return", "sleep", "0.3", "mousemove", "--window", id, "300", "660", "click", "1"}),
      0);
  // Applied: the source lane dims what the trim leaves out and the page no
  // longer says it is updating, in two looks in a row.
  int settled = 0;
  for (const auto end = juce::Time::getMillisecondCounter() + 60000;
       juce::Time::getMillisecondCounter() < end && settled < 2; juce::Thread::sleep(250)) {
    const bool trimmed = look() && areaDifference(shot, beforeTrim, before, beforeTrim) > 20.0;
    const bool idle = trimmed && areaDifference(shot, updatingStrip, before, updatingStrip) < 0.5;
    settled = idle ? settled + 1 : 0;
  }
  writeSnapshot("program-edit-page-trimmed", shot);
  ASSERT_EQ(settled, 2) << "the trim was never applied\n" << program.output();

  // Pad 1's key, recorded from before the press.
  reader.record(true);
  for (const auto end = juce::Time::getMillisecondCounter() + 30000;
       reader.frames() < 4 * 256 && juce::Time::getMillisecondCounter() < end;)
    juce::Thread::sleep(5);
  const auto pressedAt = reader.frames();
  window.find(title, 1000);
  ASSERT_EQ(runToEnd({"xdotool", "windowfocus", "--sync", id, "key", "1"}), 0);
  const std::size_t wanted = pressedAt + 2 * (std::size_t)rate + (std::size_t)soundFrames;
  for (const auto end = juce::Time::getMillisecondCounter() + 60000;
       reader.frames() < wanted && juce::Time::getMillisecondCounter() < end;)
    juce::Thread::sleep(10);
  reader.record(false);
  const auto frames = reader.frames();
  ASSERT_GE(frames, wanted);

  for (int c = 0; c < 2; ++c) {
    const auto& recorded = reader.channel(c);
    std::size_t onset = pressedAt;
    while (onset < frames && std::abs(recorded[onset]) < 1.0e-4f)
      ++onset;
    ASSERT_LT(onset + (std::size_t)soundFrames, frames) << "channel " << c << " stayed silent";
    const auto match = align(recorded, onset, sound.getReadPointer(c), trimFrames);
    EXPECT_GT(match.correlation, 0.99) << "channel " << c;
    EXPECT_NEAR((double)match.frame, (double)trimFrames, 1.0) << "channel " << c;
    // Nothing sounds after the trimmed part: the frames before the trim
    // were not played either before or after it.
    double tail = 0.0;
    for (std::size_t i = onset + (soundFrames - trimFrames) + 480; i < frames; ++i)
      tail = std::max(tail, (double)std::abs(recorded[i]));
    EXPECT_LT(tail, 1.0e-3) << "channel " << c;
  }
}

} // namespace
} // namespace sorvane::test
