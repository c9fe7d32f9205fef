// The Edit page in the real program: a trim typed into its start field is
// what the pad's key plays on the JACK output.

#include "app/ui/PreferenceFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include "tests/app/ProgramOnJack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace sorvane::test {
namespace {

constexpr int sweepFrames = 48000;
constexpr std::size_t trimFrames = 12000; // 250 ms at 48 kHz

// A rising sweep: every stretch of it is unlike every other, so a
// recording aligns with one frame of it only.
juce::AudioBuffer<float> sweep() {
  juce::AudioBuffer<float> sound(2, sweepFrames);
  double phase = 0.0;
  for (int i = 0; i < sweepFrames; ++i) {
    const double t = i / rate;
    phase += 2.0 * juce::MathConstants<double>::pi * (200.0 + 3800.0 * t) / rate;
    const double envelope = std::min(1.0, i / 96.0) * std::min(1.0, (sweepFrames - i) / 96.0);
    for (int c = 0; c < 2; ++c)
      sound.setSample(c, i, (float)(0.4 * envelope * std::sin(phase + c * 0.5)));
  }
  return sound;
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
  const std::size_t fileRoom = (std::size_t)sweepFrames - (expected + 600);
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

class EditPageProgramTest : public ProgramOnJackTest {};

TEST_F(EditPageProgramTest, ATrimTypedIntoTheStartFieldIsWhatThePadKeyPlays) {
  const auto sound = sweep();
  const juce::File wav((temp / "sweep.wav").string());
  ASSERT_TRUE(writeWav(wav, sound, rate));
  ASSERT_EQ(ui::saveStartupPreference(true, ui::startupPreferenceFile()), "");

  ASSERT_NO_FATAL_FAILURE(startProgram({wav.getFullPathName().toStdString()}));
  ASSERT_NO_FATAL_FAILURE(readOutput(48000 * 20, "sorvane-edit-trim-reader"));
  auto& program = *started.program;
  auto& window = *started.window;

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

  // 250 ms into the trim start field, as a user types it; a click on the
  // empty header of the playback strip below the pads then takes the
  // keyboard focus back to the workspace.
  const auto id = std::to_string(window.id());
  ASSERT_EQ(runToEnd({"xdotool", "mousemove", "--window", id, "567", "702", "click", "1", "sleep", "0.3", "type",
                      "--delay", "60", "250"}),
            0);
  ASSERT_EQ(
      runToEnd({"xdotool", "key", "Return", "sleep", "0.3", "mousemove", "--window", id, "215", "599", "click", "1"}),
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
  const std::size_t after = 2 * (std::size_t)rate + (std::size_t)sweepFrames;
  std::size_t pressedAt = 0;
  ASSERT_NO_FATAL_FAILURE(recordKeyPress(*reader, window, "1", after, pressedAt));
  const auto frames = reader->frames();
  ASSERT_GE(frames, pressedAt + after);

  for (int c = 0; c < 2; ++c) {
    const auto& recorded = reader->channel(c);
    std::size_t onset = pressedAt;
    while (onset < frames && std::abs(recorded[onset]) < 1.0e-4f)
      ++onset;
    ASSERT_LT(onset + (std::size_t)sweepFrames, frames) << "channel " << c << " stayed silent";
    const auto match = align(recorded, onset, sound.getReadPointer(c), trimFrames);
    EXPECT_GT(match.correlation, 0.99) << "channel " << c;
    EXPECT_NEAR((double)match.frame, (double)trimFrames, 1.0) << "channel " << c;
    // Nothing sounds after the trimmed part: the frames before the trim
    // were not played either before or after it.
    double tail = 0.0;
    for (std::size_t i = onset + (sweepFrames - trimFrames) + 480; i < frames; ++i)
      tail = std::max(tail, (double)std::abs(recorded[i]));
    EXPECT_LT(tail, 1.0e-3) << "channel " << c;
  }
}

} // namespace
} // namespace sorvane::test
