#include "app/ui/PreferenceFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include "tests/app/ProgramOnJack.h"

#include <ebur128.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

namespace sorvane::test {
namespace {

constexpr int noiseFrames = 96000;

// Stereo white noise of one shape at an RMS level in dBFS.
juce::AudioBuffer<float> noiseAt(double rmsDb) {
  juce::AudioBuffer<float> sound(2, noiseFrames);
  std::mt19937 random(17);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  const auto amplitude = static_cast<float>(std::pow(10.0, rmsDb / 20.0) * std::sqrt(3.0));
  for (int i = 0; i < noiseFrames; ++i)
    for (int c = 0; c < 2; ++c)
      sound.setSample(c, i, amplitude * uniform(random));
  return sound;
}

int click(unsigned long window, int x, int y) {
  return runToEnd(
      {"xdotool", "mousemove", "--window", std::to_string(window), std::to_string(x), std::to_string(y), "click", "1"});
}

int key(unsigned long window, const char* name) {
  return runToEnd({"xdotool", "windowfocus", "--sync", std::to_string(window), "key", name});
}

// The highest momentary loudness (400 ms, 100 ms steps) of a recording.
double highestMomentary(const std::vector<float>& left, const std::vector<float>& right, std::size_t from,
                        std::size_t to) {
  ebur128_state* state = ebur128_init(2, static_cast<unsigned long>(rate), EBUR128_MODE_M);
  std::vector<float> frames;
  double highest = -HUGE_VAL;
  const std::size_t step = static_cast<std::size_t>(rate) / 10;
  for (std::size_t at = from; at + step <= to; at += step) {
    frames.clear();
    for (std::size_t i = at; i < at + step; ++i) {
      frames.push_back(left[i]);
      frames.push_back(right[i]);
    }
    ebur128_add_frames_float(state, frames.data(), step);
    double momentary = 0.0;
    if (ebur128_loudness_momentary(state, &momentary) == EBUR128_SUCCESS && std::isfinite(momentary))
      highest = std::max(highest, momentary);
  }
  ebur128_destroy(&state);
  return highest;
}

class MixerProgramTest : public ProgramOnJackTest {};

TEST_F(MixerProgramTest, MatchAllUnderACeilingBringsThreeNoisesToOneLoudnessOnTheJackOutput) {
  std::vector<std::string> files;
  for (const double level : {-30.0, -20.0, -14.0}) {
    const juce::File wav((temp / ("noise " + std::to_string(static_cast<int>(-level)) + ".wav")).string());
    ASSERT_TRUE(writeWav(wav, noiseAt(level), rate));
    files.push_back(wav.getFullPathName().toStdString());
  }
  ASSERT_EQ(ui::saveStartupPreference(true, ui::startupPreferenceFile()), "");

  ASSERT_NO_FATAL_FAILURE(startProgram(files));
  ASSERT_NO_FATAL_FAILURE(readOutput(48000 * 40, "sorvane-mixer-reader"));
  auto& program = *started.program;
  auto& window = *started.window;

  // The Mixer opens once the three sounds are on their pads and the kit is
  // prepared; until then its button is disabled and nothing opens.
  ProgramWindow mixer(program.id());
  bool opened = false;
  for (const auto end = juce::Time::getMillisecondCounter() + 90000;
       !opened && juce::Time::getMillisecondCounter() < end; juce::Thread::sleep(500)) {
    window.find(title, 100);
    window.raise();
    ASSERT_EQ(click(window.id(), 468, 87), 0); // "Mixer..."
    opened = mixer.find("Mixer", 1500);
  }
  writeSnapshot("program-before-mixer", window.capture());
  ASSERT_TRUE(opened) << program.output();
  // The clicks below go to the window that stays, not to the first one.
  ASSERT_TRUE(findFullWindow(mixer, 30000, "Mixer", {0, 0, 1240, 740})) << program.output();

  // Ceiling: focus the selector (its popup closes again) and step to -6 dBFS.
  juce::Thread::sleep(500);
  mixer.find("Mixer", 1000);
  ASSERT_EQ(click(mixer.id(), 1150, 109), 0);
  juce::Thread::sleep(400);
  ASSERT_EQ(key(mixer.id(), "Escape"), 0);
  juce::Thread::sleep(200);
  ASSERT_EQ(key(mixer.id(), "Down"), 0);
  ASSERT_EQ(key(mixer.id(), "Down"), 0);
  // Match All is offered (bright) while there is something to match, and
  // dims once every pad is matched: the conditions to wait for, however
  // slowly a loaded machine analyses and prepares.
  const auto matchAllOffered = [&] {
    const auto pixel = mixer.capture().getPixelAt(1080, 40);
    return pixel.getRed() > 0xd0 && pixel.getGreen() > 0x90 && pixel.getBlue() < 0x60;
  };
  const auto waitFor = [](const std::function<bool()>& condition, juce::uint32 timeoutMs) {
    for (const auto end = juce::Time::getMillisecondCounter() + timeoutMs; juce::Time::getMillisecondCounter() < end;
         juce::Thread::sleep(100))
      if (condition())
        return true;
    return condition();
  };
  ASSERT_TRUE(waitFor(matchAllOffered, 120000)) << program.output();
  // The ceiling's keys were read before the click that follows them.
  writeSnapshot("program-mixer-before-match", mixer.capture());
  ASSERT_EQ(click(mixer.id(), 1141, 50), 0); // Match All
  ASSERT_TRUE(waitFor([&] { return !matchAllOffered(); }, 120000)) << program.output();
  writeSnapshot("program-mixer-after-match", mixer.capture());
  // Close, again until the window has gone: a click the window was too busy
  // to take is simply repeated.
  ASSERT_TRUE(waitFor(
      [&] {
        if (mixer.count("Mixer") == 0)
          return true;
        click(mixer.id(), 1168, 698); // Close
        return waitFor([&] { return mixer.count("Mixer") == 0; }, 5000);
      },
      120000))
      << program.output();

  std::vector<double> loudness;
  for (const char* padKey : {"1", "2", "3"}) {
    const std::size_t after = static_cast<std::size_t>(rate) + noiseFrames;
    std::size_t pressedAt = 0;
    ASSERT_NO_FATAL_FAILURE(recordKeyPress(*reader, window, padKey, after, pressedAt));
    ASSERT_GE(reader->frames(), pressedAt + after);
    loudness.push_back(highestMomentary(reader->channel(0), reader->channel(1), pressedAt, reader->frames()));
    juce::Thread::sleep(300);
  }
  const auto [low, high] = std::minmax_element(loudness.begin(), loudness.end());
  EXPECT_LT(*high - *low, 0.5) << loudness[0] << " " << loudness[1] << " " << loudness[2] << " LUFS\n"
                               << program.output();
  EXPECT_GT(*low, -40.0) << "every pad sounds";
}

} // namespace
} // namespace sorvane::test
