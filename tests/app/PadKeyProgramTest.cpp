#include "app/ui/PreferenceFiles.h"
#include "tests/app/GuiFixture.h"
#include "tests/support/JackDummyServer.h"
#include "tests/support/JackPortReader.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include "tests/app/ProgramProcess.h"

#include <gmock/gmock.h>

#include <cmath>
#include <functional>

namespace sorvane::test {
namespace {

constexpr double rate = 48000.0;
constexpr int soundFrames = 24000;
// The master slider starts at 80 %, and the program plays at that level.
constexpr double masterLevel = 0.8;
// Pad 1's key in the default layout.
constexpr const char* padOneKey = "1";
constexpr const char* title = "Sorvane 3.7.1";

// Two partials under a decaying envelope, with a different phase on each
// channel: a sound whose alignment and channels are unambiguous.
juce::AudioBuffer<float> testSound() {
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

bool writeWav(const juce::File& file, const juce::AudioBuffer<float>& sound) {
  auto stream = std::make_unique<juce::FileOutputStream>(file);
  if (!stream->openedOk())
    return false;
  juce::WavAudioFormat format;
  std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(stream.get(), rate, 2, 24, {}, 0));
  if (writer == nullptr)
    return false;
  stream.release();
  return writer->writeFromAudioSampleBuffer(sound, 0, sound.getNumSamples());
}

// Runs a program to its end; its exit code, or -1.
int run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
    return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid)
    return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Mean per-channel difference between two areas of an image.
double areaDifference(const juce::Image& image, juce::Rectangle<int> a, juce::Rectangle<int> b) {
  double sum = 0.0;
  int count = 0;
  for (int y = 0; y < a.getHeight(); ++y)
    for (int x = 0; x < a.getWidth(); ++x) {
      const auto p = image.getPixelAt(a.getX() + x, a.getY() + y);
      const auto q = image.getPixelAt(b.getX() + x, b.getY() + y);
      sum += std::abs(p.getRed() - q.getRed()) + std::abs(p.getGreen() - q.getGreen()) +
             std::abs(p.getBlue() - q.getBlue());
      ++count;
    }
  return count == 0 ? 0.0 : sum / (3.0 * count);
}

struct Match {
  double correlation = 0.0;
  double levelDb = 0.0;
};

// The recording against the sound at the lag where they agree best, near
// the recording's first sounding frame.
Match compare(const std::vector<float>& recorded, std::size_t recordedFrames, const float* sound, std::size_t onset) {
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
      best = {correlation, 10.0 * std::log10(xx / (yy * masterLevel * masterLevel))};
  }
  return best;
}

class PadKeyProgramTest : public GuiTest {};

TEST_F(PadKeyProgramTest, AWavOnTheCommandLineLoadsOntoPadOneAndItsKeySoundsItOnTheJackOutput) {
  JackDummyServer server(48000, 256);
  if (!server.running())
    GTEST_SKIP() << "no JACK server could start";
  TempFolder temp;
  const auto sound = testSound();
  const juce::File wav((temp / "pad one.wav").string());
  ASSERT_TRUE(writeWav(wav, sound));
  JackPortReader reader(48000 * 20, "sorvane-pad-key-reader");
  ASSERT_TRUE(reader.ready());

  // Without the factory kit pad 1 shows a face only once the file is on it.
  // The program shares this test's private configuration folder.
  ASSERT_EQ(ui::saveStartupPreference(true, ui::startupPreferenceFile()), "");

  LoggedProgram program({wav.getFullPathName().toStdString()}, temp.path(), temp / "program.log");
  ASSERT_TRUE(program.started());
  ProgramWindow window(program.id());
  ASSERT_TRUE(window.find(title, 60000)) << program.output();

  // The program's output ports, read from the moment they exist.
  std::vector<std::string> ports;
  for (const auto end = juce::Time::getMillisecondCounter() + 60000;
       ports.size() < 2 && juce::Time::getMillisecondCounter() < end; juce::Thread::sleep(50))
    ports = reader.outputPorts("JUCEJack");
  ASSERT_GE(ports.size(), 2u) << program.output();
  ASSERT_TRUE(reader.connect(ports[0], 0));
  ASSERT_TRUE(reader.connect(ports[1], 1));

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
      ASSERT_EQ(run({"xdotool", "windowfocus", "--sync", std::to_string(window.id()), "key", "Escape"}), 0);
      LoggedProgram again({wav.getFullPathName().toStdString()}, temp.path(), temp / "again.log");
      ASSERT_TRUE(again.started());
      EXPECT_EQ(again.waitForExit(60000), 0) << again.output();
    }
  }
  ASSERT_TRUE(shot.isValid());
  writeSnapshot("program-pad-one-loaded", shot);
  ASSERT_TRUE(padOneLoaded()) << "pad 1 never showed a sound: " << areaDifference(shot, padOne, padTwo) << "\n"
                              << program.output();

  // The key press, as a user's keyboard sends it to the focused window.
  reader.record(true);
  for (const auto end = juce::Time::getMillisecondCounter() + 30000;
       reader.frames() < 4 * 256 && juce::Time::getMillisecondCounter() < end;)
    juce::Thread::sleep(5);
  const auto pressedAt = reader.frames();
  window.find(title, 1000);
  ASSERT_EQ(run({"xdotool", "windowfocus", "--sync", std::to_string(window.id()), "key", padOneKey}), 0);
  // Counted in recorded frames: a loaded machine runs the cycles late.
  const std::size_t wanted = pressedAt + 2 * (std::size_t)rate + (std::size_t)soundFrames;
  for (const auto end = juce::Time::getMillisecondCounter() + 60000;
       reader.frames() < wanted && juce::Time::getMillisecondCounter() < end;)
    juce::Thread::sleep(10);
  reader.record(false);
  const auto frames = reader.frames();
  ASSERT_GE(frames, wanted);

  for (int c = 0; c < 2; ++c) {
    const auto& recorded = reader.channel(c);
    std::size_t onset = 0;
    while (onset < frames && std::abs(recorded[onset]) < 1.0e-4f)
      ++onset;
    ASSERT_LT(onset + (std::size_t)soundFrames, frames) << "channel " << c << " stayed silent";
    const auto match = compare(recorded, frames, sound.getReadPointer(c), onset);
    EXPECT_GT(match.correlation, 0.99) << "channel " << c;
    EXPECT_LT(std::abs(match.levelDb), 0.5) << "channel " << c;
  }
}

} // namespace
} // namespace sorvane::test
