#include "app/ui/PreferenceFiles.h"
#include "tests/support/BusyThreads.h"
#include "tests/support/TestEnvironment.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include "tests/app/ProgramOnJack.h"

#include <gmock/gmock.h>

#include <array>
#include <cmath>
#include <functional>
#include <iostream>

namespace sorvane::test {
namespace {

class PadKeyProgramTest : public ProgramOnJackTest {};

TEST_F(PadKeyProgramTest, AWavOnTheCommandLineLoadsOntoPadOneAndItsKeySoundsItOnTheJackOutput) {
  const auto sound = testSound();
  ASSERT_NO_FATAL_FAILURE(startOnSound(sound, 48000 * 20, "sorvane-pad-key-reader", "program-pad-one-loaded"));
  auto& window = *started.window;

  // The key press, as a user's keyboard sends it to the focused window.
  const std::size_t after = 2 * (std::size_t)rate + (std::size_t)soundFrames;
  std::size_t pressedAt = 0;
  ASSERT_NO_FATAL_FAILURE(recordKeyPress(*reader, window, padOneKey, after, pressedAt));
  const auto frames = reader->frames();
  ASSERT_GE(frames, pressedAt + after);

  for (int c = 0; c < 2; ++c) {
    const auto& recorded = reader->channel(c);
    std::size_t onset = 0;
    while (onset < frames && std::abs(recorded[onset]) < 1.0e-4f)
      ++onset;
    ASSERT_LT(onset + (std::size_t)soundFrames, frames) << "channel " << c << " stayed silent";
    const auto match = compare(recorded, frames, sound.getReadPointer(c), onset);
    EXPECT_GT(match.correlation, 0.99) << "channel " << c;
    EXPECT_LT(std::abs(match.levelDb), 0.5) << "channel " << c;
  }
}

TEST_F(PadKeyProgramTest, DraggingPadOneOntoPadFourMovesItsSoundAndUndoBringsItBack) {
  const auto sound = testSound();
  ASSERT_NO_FATAL_FAILURE(startOnSound(sound, 48000 * 40, "sorvane-pad-drag-reader", "program-pad-drag-before"));
  auto& window = *started.window;
  const auto id = std::to_string(window.id());

  // Press on pad 1, move well past the drag threshold, release on pad 4.
  ASSERT_EQ(
      runToEnd({"xdotool",  "mousemove", "--window", id,    "77",      "200", "mousedown", "1",        "sleep",
                "0.2",      "mousemove", "--window", id,    "90",      "204", "sleep",     "0.2",      "mousemove",
                "--window", id,          "300",      "204", "sleep",   "0.2", "mousemove", "--window", id,
                "452",      "200",       "sleep",    "0.3", "mouseup", "1"}),
      0);
  const juce::Rectangle<int> padOne(30, 190, 95, 40), padTwo(155, 190, 95, 40), padFour(405, 190, 95, 40);
  juce::Image shot;
  for (const auto end = juce::Time::getMillisecondCounter() + 30000; juce::Time::getMillisecondCounter() < end;
       juce::Thread::sleep(100)) {
    shot = window.capture();
    if (shot.isValid() && areaDifference(shot, padFour, padTwo) > 12.0 && areaDifference(shot, padOne, padTwo) < 4.0)
      break;
  }
  ASSERT_TRUE(shot.isValid());
  writeSnapshot("program-pad-drag-after", shot);
  ASSERT_GT(areaDifference(shot, padFour, padTwo), 12.0) << "pad 4 never showed the sound\n"
                                                         << started.program->output();

  EXPECT_GT(playedKey(*reader, window, "4", sound).correlation, 0.99) << "pad 4 plays file 1";
  EXPECT_EQ(playedKey(*reader, window, "1", sound).correlation, 0.0) << "pad 1 is silent";

  ASSERT_EQ(runToEnd({"xdotool", "windowfocus", "--sync", id, "key", "ctrl+z"}), 0);
  for (const auto end = juce::Time::getMillisecondCounter() + 30000; juce::Time::getMillisecondCounter() < end;
       juce::Thread::sleep(100)) {
    shot = window.capture();
    if (shot.isValid() && areaDifference(shot, padOne, padTwo) > 12.0)
      break;
  }
  EXPECT_GT(playedKey(*reader, window, "1", sound).correlation, 0.99) << "after undo pad 1 plays file 1 again";
}

// A click of 10 ms, so that every hit stands apart in a recording.
juce::AudioBuffer<float> clickSound() {
  juce::AudioBuffer<float> sound(2, 480);
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < 480; ++i)
      sound.setSample(c, i, (float)(0.5 * std::sin(2.0 * juce::MathConstants<double>::pi * 1000.0 * i / rate)));
  return sound;
}

// Sounding stretches of the recording from `from` that follow at least 50 ms
// of silence.
int hitsIn(const std::vector<float>& recorded, std::size_t frames, std::size_t from = 0) {
  int hits = 0;
  std::size_t quiet = 2400;
  for (std::size_t i = from; i < frames; ++i) {
    if (std::abs(recorded[i]) < 1.0e-3f) {
      ++quiet;
      continue;
    }
    if (quiet >= 2400)
      ++hits;
    quiet = 0;
  }
  return hits;
}

// The program on a machine loaded by other work. These tests run alone.
class PlayingUnderLoadTest : public ProgramOnJackTest {};

// A held key repeats on the X server; the pad still sounds once, at the
// press, however late the busy machine delivers the repeats.
TEST_F(PlayingUnderLoadTest, AHeldPadKeyWithAutoRepeatSoundsOnceOnABusyMachine) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A program several times slower than it ships says nothing about when a
  // held key sounds on a busy machine.
  GTEST_SKIP() << "timing of the program under the sanitizers";
#endif
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XKeyboardControl control{};
  control.auto_repeat_mode = AutoRepeatModeOn;
  XChangeKeyboardControl(display, KBAutoRepeatMode, &control);
  XKeyboardState keyboard{};
  XGetKeyboardControl(display, &keyboard);
  XCloseDisplay(display);
  ASSERT_EQ(keyboard.global_auto_repeat, AutoRepeatModeOn);

  ASSERT_NO_FATAL_FAILURE(
      startOnSound(clickSound(), 48000 * 30, "sorvane-held-key-reader", "program-held-key-loaded", "click.wav"));
  auto& window = *started.window;

  reader->record(true);
  ASSERT_TRUE(recordUntil(*reader, 4 * 256, 30000));
  // A slow machine may still be preparing the file when its pad shows it:
  // the pad is known to play once a tap sounds it.
  bool sounded = false;
  for (int tap = 0; tap < 20 && !sounded; ++tap) {
    window.find(title, 1000);
    const auto tappedAt = reader->frames();
    ASSERT_EQ(runToEnd({"xdotool", "windowfocus", "--sync", std::to_string(window.id()), "key", padOneKey}), 0);
    ASSERT_TRUE(recordUntil(*reader, tappedAt + (std::size_t)rate, 60000));
    sounded = hitsIn(reader->channel(0), reader->frames(), tappedAt) > 0;
  }
  ASSERT_TRUE(sounded) << "pad 1 never sounded\n" << started.program->output();
  window.find(title, 1000);
  ASSERT_EQ(runToEnd({"xdotool", "windowfocus", "--sync", std::to_string(window.id())}), 0);
  std::size_t pressedAt = 0, heldUntil = 0;
  // A held press has been lost outright a few times on a loaded machine,
  // cause not yet known; it is pressed again, said on the output, so that
  // what this test checks (one hit, at the press) is still checked.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) {
      std::cerr << "the held press sounded nothing; pressing again\n";
      window.find(title, 1000);
      ASSERT_EQ(runToEnd({"xdotool", "windowfocus", "--sync", std::to_string(window.id())}), 0);
    }
    double pressedAtMs = 0.0, heldUntilMs = 0.0;
    {
      BusyThreads busy(2);
      juce::Thread::sleep(500);
      pressedAt = reader->frames();
      pressedAtMs = juce::Time::getMillisecondCounterHiRes();
      ASSERT_EQ(runToEnd({"xdotool", "keydown", padOneKey}), 0);
      juce::Thread::sleep(2000);
      ASSERT_EQ(runToEnd({"xdotool", "keyup", padOneKey}), 0);
      heldUntil = reader->frames();
      heldUntilMs = juce::Time::getMillisecondCounterHiRes();
    }
    // The JACK cycle waits for every client: a machine so starved that the
    // audio ran far behind the clock while the key was held cannot show when
    // the press sounded.
    const double audioPace = ((double)(heldUntil - pressedAt) / rate) / ((heldUntilMs - pressedAtMs) / 1000.0);
    if (audioPace < 0.8)
      GTEST_SKIP() << "the audio ran at " << (int)(audioPace * 100.0) << " % of real time while the key was held";
    ASSERT_TRUE(recordUntil(*reader, heldUntil + (std::size_t)rate, 60000));
    if (hitsIn(reader->channel(0), reader->frames(), pressedAt) > 0)
      break;
  }
  reader->record(false);
  const auto frames = reader->frames();
  EXPECT_EQ(hitsIn(reader->channel(0), frames, pressedAt), 1) << started.program->output();
  EXPECT_EQ(hitsIn(reader->channel(1), frames, pressedAt), 1);
  // At the press, not at the release two seconds later.
  const auto& left = reader->channel(0);
  std::size_t onset = pressedAt;
  while (onset < frames && std::abs(left[onset]) < 1.0e-3f)
    ++onset;
  EXPECT_LT(onset, pressedAt + (std::size_t)rate)
      << (onset == frames
              ? std::string("no hit at all")
              : "the hit came " + std::to_string((double)(onset - pressedAt) / rate) + " s after the press");
}

// Writes `seconds` of a quiet stereo tone as a 16-bit WAV, a block at a time.
bool writeLongWav(const juce::File& file, int seconds) {
  auto stream = std::make_unique<juce::FileOutputStream>(file);
  if (!stream->openedOk())
    return false;
  juce::WavAudioFormat format;
  std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(stream.get(), rate, 2, 16, {}, 0));
  if (writer == nullptr)
    return false;
  stream.release();
  juce::AudioBuffer<float> block(2, 48000);
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < 48000; ++i)
      block.setSample(c, i, (float)(0.1 * std::sin(2.0 * juce::MathConstants<double>::pi * 220.0 * i / rate)));
  for (int s = 0; s < seconds; ++s)
    if (!writer->writeFromAudioSampleBuffer(block, 0, 48000))
      return false;
  return true;
}

// Stop all, clicked again and again while a long file loads, stops sounds
// but never the load: the file ends on its pad and no error shows.
TEST_F(PlayingUnderLoadTest, StopAllDuringALongLoadStillEndsWithTheFileOnItsPad) {
  const juce::File wav((temp / "long take.wav").string());
  ASSERT_TRUE(writeLongWav(wav, 20 * 60));
  ASSERT_NO_FATAL_FAILURE(makeReader(48000 * 4, "sorvane-stop-all-reader"));
  ASSERT_EQ(ui::saveStartupPreference(true, ui::startupPreferenceFile()), "");

  ASSERT_NO_FATAL_FAILURE(startProgram({}));
  auto& program = *started.program;
  auto& window = *started.window;
  std::vector<std::string> ports;
  for (const auto end = juce::Time::getMillisecondCounter() + 60000;
       ports.size() < 2 && juce::Time::getMillisecondCounter() < end; juce::Thread::sleep(50))
    ports = reader->outputPorts("JUCEJack");
  ASSERT_GE(ports.size(), 2u) << program.output();
  // The output settles before the file arrives.
  juce::Thread::sleep(2000);
  const juce::Rectangle<int> windowArea(0, 0, 1060, 800);
  if (window.size() != windowArea)
    window.find(title, 1000);

  // The file arrives through a second launch, as from a file manager.
  LoggedProgram handOver({wav.getFullPathName().toStdString()}, temp.path(), temp / "hand-over.log");
  ASSERT_TRUE(handOver.started());
  EXPECT_EQ(handOver.waitForExit(60000), 0) << handOver.output();

  const juce::Rectangle<int> padOne(30, 190, 95, 40), padTwo(155, 190, 95, 40);
  const auto scrim =
      ui::appearancePalette(ui::Appearance::Dark).background().overlaidWith(juce::Colours::black.withAlpha(0.52f));
  // While loading, pad 1 shows a spinner, so its face changes from one look
  // to the next; once loaded it keeps still.
  const juce::Rectangle<int> wholePadOne(20, 152, 115, 106);
  juce::Image shot, previous;
  int clicks = 0, stillLooks = 0;
  bool loaded = false, refused = false;
  const auto loadStart = juce::Time::getMillisecondCounter();
  for (const auto end = loadStart + 120000; juce::Time::getMillisecondCounter() < end && !loaded && !refused;) {
    // The "Stop all" button of the footer.
    ASSERT_EQ(runToEnd({"xdotool", "mousemove", "--window", std::to_string(window.id()), "729", "778", "click", "1"}),
              0);
    ++clicks;
    juce::Thread::sleep(150);
    window.raise();
    previous = shot;
    shot = window.capture();
    if (shot.getWidth() != windowArea.getWidth() || previous.getWidth() != windowArea.getWidth())
      continue;
    if (clicks == 3)
      writeSnapshot("program-stop-all-while-loading", shot);
    refused = near(shot.getPixelAt(10, 10), scrim, 2);
    const bool still = changedPixels(shot, previous, wholePadOne) == 0;
    stillLooks = still ? stillLooks + 1 : 0;
    loaded = areaDifference(shot, padOne, padTwo) > 12.0 && stillLooks >= 4;
  }
  const auto seconds = (juce::Time::getMillisecondCounter() - loadStart) / 1000.0;
  ASSERT_TRUE(shot.isValid());
  writeSnapshot("program-stop-all-during-load", shot);
  EXPECT_FALSE(refused) << "the load was refused after " << clicks << " clicks\n" << program.output();
  EXPECT_TRUE(loaded) << "pad 1 never showed the file\n" << program.output();
  EXPECT_GE(clicks, 8) << "the load ended before Stop all met it: " << seconds << " s";
  RecordProperty("StopAllClicks", clicks);
}

// The recording of one press of pad 1's key: the frames from the press on.
struct PadRecording {
  std::array<std::vector<float>, 2> channels;
  std::size_t onset = 0;
  bool sounded = false;
};

PadRecording recordPadOne(JackPortReader& reader, ProgramWindow& window) {
  PadRecording out;
  reader.record(true);
  recordUntil(reader, reader.frames() + 4 * 256, 30000);
  const auto pressedAt = reader.frames();
  window.find(title, 1000);
  if (runToEnd({"xdotool", "windowfocus", "--sync", std::to_string(window.id()), "key", padOneKey}) != 0)
    return out;
  recordUntil(reader, pressedAt + 2 * (std::size_t)rate + (std::size_t)soundFrames, 60000);
  reader.record(false);
  const auto frames = reader.frames();
  for (int c = 0; c < 2; ++c)
    out.channels[(std::size_t)c] = reader.channel(c);
  // The right channel sounds whatever the balance.
  std::size_t onset = pressedAt;
  while (onset < frames && std::abs(out.channels[1][onset]) < 1.0e-4f)
    ++onset;
  out.onset = onset;
  out.sounded = onset + (std::size_t)soundFrames < frames;
  return out;
}

double rms(const std::vector<float>& samples, std::size_t from, std::size_t count) {
  double sum = 0.0;
  for (std::size_t i = from; i < from + count; ++i)
    sum += (double)samples[i] * samples[i];
  return std::sqrt(sum / (double)count);
}

TEST_F(PadKeyProgramTest, BalanceTypedIntoThePlaybackEditorSilencesTheLeftChannelUntilUndo) {
  const auto sound = testSound();
  ASSERT_NO_FATAL_FAILURE(startOnSound(sound, 48000 * 40, "sorvane-pad-balance-reader", "program-pad-balance-before"));
  auto& window = *started.window;
  const auto id = std::to_string(window.id());

  // The Balance field under its knob, right of the sample gain column of
  // the playback editor below the pad grid: a double-click opens its text
  // entry.
  ASSERT_EQ(runToEnd({"xdotool", "mousemove", "--window", id, "147", "703", "click", "--repeat", "2", "--delay", "80",
                      "1", "sleep", "0.3", "type", "--delay", "60", "100"}),
            0);
  ASSERT_EQ(runToEnd({"xdotool", "windowfocus", "--sync", id, "key", "Return"}), 0);
  juce::Thread::sleep(1500);
  writeSnapshot("program-pad-balance-after", window.capture());

  const auto balanced = recordPadOne(*reader, window);
  ASSERT_TRUE(balanced.sounded) << started.program->output();
  const double left = rms(balanced.channels[0], balanced.onset, (std::size_t)soundFrames);
  const double right = rms(balanced.channels[1], balanced.onset, (std::size_t)soundFrames);
  ASSERT_GT(right, 0.0);
  EXPECT_LT(20.0 * std::log10(std::max(left, 1.0e-12) / right), -40.0) << "left " << left << ", right " << right;

  ASSERT_EQ(runToEnd({"xdotool", "windowfocus", "--sync", id, "key", "ctrl+z"}), 0);
  juce::Thread::sleep(1500);
  const auto restored = recordPadOne(*reader, window);
  ASSERT_TRUE(restored.sounded);
  for (int c = 0; c < 2; ++c) {
    const auto& recorded = restored.channels[(std::size_t)c];
    const auto match = compare(recorded, recorded.size(), sound.getReadPointer(c), restored.onset);
    EXPECT_GT(match.correlation, 0.99) << "channel " << c;
    EXPECT_LT(std::abs(match.levelDb), 0.5) << "channel " << c;
  }
}

// Pad 1's key held down: at the hit and half a second later, while its
// four-second sound still plays on the JACK output, the pad shows its light;
// once the sound has ended it is dark again, the key still down.
TEST_F(PadKeyProgramTest, AHeldKeyShowsItsPadLitWhileItsSoundPlays) {
  const int seconds = 4;
  juce::AudioBuffer<float> sound(2, seconds * (int)rate);
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < sound.getNumSamples(); ++i)
      sound.setSample(c, i, (float)(0.3 * std::sin(2.0 * juce::MathConstants<double>::pi * 330.0 * i / rate + c)));
  ASSERT_NO_FATAL_FAILURE(
      startOnSound(sound, 48000 * 30, "sorvane-pad-light-reader", "program-pad-light-before", "long tone.wav"));
  auto& window = *started.window;
  const auto id = std::to_string(window.id());
  const juce::Rectangle<int> padOne(30, 190, 95, 40);
  window.raise();
  juce::Thread::sleep(300);
  const auto rest = window.capture();

  reader->record(true);
  recordUntil(*reader, reader->frames() + 4 * 256, 30000);
  const auto pressedAt = reader->frames();
  ASSERT_EQ(runToEnd({"xdotool", "windowfocus", "--sync", id, "keydown", padOneKey}), 0);
  const auto pressed = juce::Time::getMillisecondCounterHiRes();
  const auto since = [&] { return juce::Time::getMillisecondCounterHiRes() - pressed; };
  juce::Thread::sleep(40);
  const auto hit = window.capture();
  while (since() < 500.0)
    juce::Thread::sleep(10);
  const auto held = window.capture();
  const double heldAt = since();
  writeSnapshot("program-pad-light-held", held);
  // The recording says the pad still sounds at that moment.
  recordUntil(*reader, pressedAt + (std::size_t)(rate * heldAt / 1000.0), 30000);
  const auto& left = reader->channel(0);
  float late = 0.0f;
  for (std::size_t i = reader->frames() - 2400; i < reader->frames(); ++i)
    late = std::max(late, std::abs(left[i]));
  ASSERT_LT(heldAt, 1000.0 * (seconds - 1)) << "the capture came too late to tell";
  EXPECT_GT(late, 0.1f) << "still sounding at " << heldAt << " ms";

  EXPECT_GT(areaDifference(hit, padOne, rest, padOne), 12.0) << "lit at the hit";
  EXPECT_GT(areaDifference(held, padOne, rest, padOne), 12.0) << "lit at " << heldAt << " ms, the key held";
  while (since() < 1000.0 * seconds + 800.0)
    juce::Thread::sleep(50);
  const auto ended = window.capture();
  writeSnapshot("program-pad-light-ended", ended);
  EXPECT_LT(areaDifference(ended, padOne, rest, padOne), 2.0) << "dark once the sound ended";
  reader->record(false);
  ASSERT_EQ(runToEnd({"xdotool", "keyup", padOneKey}), 0);
}

} // namespace
} // namespace sorvane::test
