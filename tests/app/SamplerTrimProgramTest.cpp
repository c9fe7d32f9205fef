#include "app/ui/AppearancePalette.h"
#include "app/ui/PreferenceFiles.h"
#include "tests/app/GuiFixture.h"
#include "tests/app/ProgramJackOutput.h"
#include "tests/app/ProgramPlayback.h"
#include "tests/app/ProgramProcess.h"
#include "tests/app/ProgramSamplerPage.h"
#include "tests/support/JackDummyServer.h"
#include "tests/support/JackPortReader.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sorvane::test {
namespace {

constexpr int sourceFrames = 10 * 48000;
// Where the four hits start: 3, 4, 5.5 and 7 s.
constexpr std::array<int, 4> hitStarts{3 * 48000, 4 * 48000, 11 * 24000, 7 * 48000};
// The selection the test drags: 2 s to 8 s.
constexpr int trimStart = 2 * 48000, trimEnd = 8 * 48000;

// The 10-second source: a quiet bed, so that a cue is heard to its end, and
// four hits, each a burst of noise of its own over a tone of its own.
juce::AudioBuffer<float> trimSource() {
  juce::AudioBuffer<float> sound(2, sourceFrames);
  for (int i = 0; i < sourceFrames; ++i) {
    const auto bed = static_cast<float>(0.02 * std::sin(2.0 * juce::MathConstants<double>::pi * 180.0 * i / rate));
    sound.setSample(0, i, bed);
    sound.setSample(1, i, bed);
  }
  std::uint32_t noise = 0x2545f491u;
  for (std::size_t hit = 0; hit < hitStarts.size(); ++hit) {
    const double tone = 220.0 * static_cast<double>(hit + 2);
    for (int i = 0; i < 36000; ++i) {
      noise = noise * 1664525u + 1013904223u;
      const double white = static_cast<double>(noise >> 8) / static_cast<double>(1u << 24) * 2.0 - 1.0;
      const double t = i / rate;
      const double envelope = std::min(1.0, i / 48.0) * std::exp(-t / 0.09) * std::min(1.0, (36000 - i) / 2400.0);
      const double value =
          envelope * (0.45 * white + 0.35 * std::sin(2.0 * juce::MathConstants<double>::pi * tone * t));
      const int at = hitStarts[hit] + i;
      sound.addSample(0, at, static_cast<float>(value));
      sound.addSample(1, at, static_cast<float>(0.85 * value));
    }
  }
  return sound;
}

// The waveform of the Sampler page in the window, as the page lays it out
// at 1060 x 800, and the window column of a frame of a source of `frames`.
const juce::Rectangle<int> waveform(38, 218, 984, 276);
double columnOf(std::int64_t frame, std::int64_t frames) {
  return waveform.getX() + static_cast<double>(frame) / static_cast<double>(frames) * waveform.getWidth();
}
// The frame a press at window column `x` selects in a source of `frames`.
std::int64_t frameAt(int x, std::int64_t frames) {
  return static_cast<std::int64_t>(static_cast<double>(x - waveform.getX()) / waveform.getWidth() *
                                   static_cast<double>(frames));
}

// The left edges of the cue flags along the top of the waveform: runs of
// pixels unlike the waveform's background, each as wide as a flag.
std::vector<int> cueFlags(const juce::Image& shot) {
  std::vector<int> flags;
  if (!shot.isValid() || shot.getWidth() < waveform.getRight())
    return flags;
  const int y = waveform.getY() + 6;
  // The row's commonest colour is the background between the flags.
  std::map<juce::uint32, int> colours;
  for (int x = waveform.getX() + 1; x < waveform.getRight() - 1; ++x)
    ++colours[shot.getPixelAt(x, y).getARGB()];
  const auto background =
      juce::Colour(std::max_element(colours.begin(), colours.end(), [](const auto& a, const auto& b) {
                     return a.second < b.second;
                   })->first);
  const auto unlike = [&](int x) {
    const auto p = shot.getPixelAt(x, y);
    return std::abs(p.getRed() - background.getRed()) + std::abs(p.getGreen() - background.getGreen()) +
               std::abs(p.getBlue() - background.getBlue()) >
           60;
  };
  for (int x = waveform.getX() + 1; x < waveform.getRight() - 1;) {
    if (!unlike(x)) {
      ++x;
      continue;
    }
    int end = x;
    while (end < waveform.getRight() - 1 && unlike(end))
      ++end;
    if (end - x >= 24 && end - x <= 36)
      flags.push_back(x);
    x = end;
  }
  return flags;
}

// Whether the flags stand where the hits' cues do in a source of `frames`
// whose first frame is frame `first` of the generated one.
bool flagsAt(const std::vector<int>& flags, std::int64_t first, std::int64_t frames) {
  if (flags.size() != hitStarts.size())
    return false;
  for (std::size_t i = 0; i < flags.size(); ++i)
    if (std::abs(flags[i] - columnOf(hitStarts[i] - first, frames)) > 4.0)
      return false;
  return true;
}

std::string describe(const std::vector<int>& flags) {
  std::string text = std::to_string(flags.size()) + " flags at";
  for (const int x : flags)
    text += " " + std::to_string(x);
  return text;
}

// The page once its cue flags stand where `expected` finds them, or the
// last capture after `timeoutMs`.
template <typename Expected> juce::Image waitForFlags(ProgramWindow& window, int timeoutMs, Expected expected) {
  juce::Image shot;
  for (const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
       juce::Time::getMillisecondCounter() < end; juce::Thread::sleep(200)) {
    window.find(title, 1000);
    window.raise();
    shot = window.capture();
    if (expected(cueFlags(shot)))
      break;
  }
  return shot;
}

// The newest "original.wav" below the render root, once one is there and
// readable to its end.
std::optional<juce::AudioBuffer<float>> waitForTrimmedFile(const juce::File& root, juce::File& found, int timeoutMs) {
  juce::AudioFormatManager formats;
  formats.registerBasicFormats();
  for (const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
       juce::Time::getMillisecondCounter() < end; juce::Thread::sleep(200)) {
    const auto files = root.findChildFiles(juce::File::findFiles, true, "original.wav");
    if (files.isEmpty())
      continue;
    found = files[0];
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(found));
    if (reader == nullptr || reader->sampleRate != rate || reader->numChannels != 2)
      continue;
    juce::AudioBuffer<float> read(2, static_cast<int>(reader->lengthInSamples));
    if (reader->read(&read, 0, read.getNumSamples(), 0, true, true))
      return read;
  }
  return std::nullopt;
}

// Pad 2 sounds cue 2 to cue 3 of the generated source: its hit at the
// master's level, ending where hit 3 starts.
void expectCueTwo(const PadTake& take, const juce::AudioBuffer<float>& source, const char* when) {
  ASSERT_TRUE(take.sounded) << "pad 2 never sounded " << when;
  for (int c = 0; c < 2; ++c) {
    const auto match = compare(take.channels[static_cast<std::size_t>(c)], take.frames,
                               source.getReadPointer(c, hitStarts[1]), take.onset);
    EXPECT_GT(match.correlation, 0.99) << when << ", channel " << c;
    EXPECT_LT(std::abs(match.levelDb), 0.5) << when << ", channel " << c;
  }
  // Within 10 ms of cue 3.
  EXPECT_NEAR(static_cast<double>(take.length), static_cast<double>(hitStarts[2] - hitStarts[1]), 480.0) << when;
}

// A left-button drag along the waveform's middle from column `from` to
// column `to`, in steps as a hand makes it.
bool dragAcross(ProgramWindow& window, int from, int to) {
  const auto id = std::to_string(window.id());
  const auto y = std::to_string(waveform.getCentreY() + 20);
  std::vector<std::string> args{"xdotool", "mousemove", "--window", id, std::to_string(from), y, "mousedown", "1"};
  for (int step = 1; step <= 8; ++step) {
    const auto x = from + (to - from) * step / 8;
    for (const auto& a : {std::string("sleep"), std::string("0.05"), std::string("mousemove"), std::string("--window"),
                          id, std::to_string(x), y})
      args.push_back(a);
  }
  for (const auto& a : {"sleep", "0.2", "mouseup", "1"})
    args.emplace_back(a);
  return runToEnd(args) == 0;
}

// The range tools under a selection: Trim in the middle of the row.
const juce::Point<int> trimButton(538, 454);

// Columns that the selection's green fill has tinted since `before`.
int selectedColumns(const juce::Image& shot, const juce::Image& before) {
  int columns = 0;
  const int y = waveform.getY() + 40;
  for (int x = waveform.getX() + 2; x < waveform.getRight() - 2; ++x) {
    const auto p = shot.getPixelAt(x, y), q = before.getPixelAt(x, y);
    if (p.getGreen() - p.getRed() > q.getGreen() - q.getRed() + 8)
      ++columns;
  }
  return columns;
}

// The detection offers the source's start as a cue above every hit: the
// detection window's "Exclude Cue" drops it, selected as it is at first, so
// that the four hits fill pads 1 to 4. The flag strip along the top of the
// window's waveform shows the plan: flag 1 at the start, flag 2 at hit 1.
void excludeTheStart(ProgramWindow& detection, const DetectionPoints& points) {
  const auto flagAt = [&](double seconds) {
    return juce::Rectangle<int>(24 + static_cast<int>(seconds / 10.0 * (points.width - 48)), 28, 34, 20);
  };
  // After the last hit's flag, before the source's end: never a flag.
  const auto blank = flagAt(7.8);
  // A flag's number, or its box when selected, is ink unlike the blank.
  const auto flagged = [&](const juce::Image& shot, double seconds) {
    const auto area = flagAt(seconds);
    int ink = 0;
    for (int y = 0; y < area.getHeight(); ++y)
      for (int x = 0; x < area.getWidth(); ++x)
        ink += inkOn(shot.getPixelAt(area.getX() + x, area.getY() + y),
                     shot.getPixelAt(blank.getX() + x, blank.getY() + y))
                   ? 1
                   : 0;
    return ink > 12;
  };
  juce::Image last;
  const bool planned = waitForCapture(detection, "Auto-detect cues", 90000, [&](const juce::Image& shot) {
    last = shot;
    return flagged(shot, 0.0) && flagged(shot, 3.0);
  });
  if (!planned)
    writeSnapshot("program-sampler-trim-detection-unplanned", last);
  ASSERT_TRUE(planned) << "the detection planned no cue at hit 1";
  const juce::Point<int> exclude(points.width - 416, points.height - 329);
  bool excluded = false;
  for (int attempt = 0; attempt < 3 && !excluded; ++attempt) {
    ASSERT_TRUE(clickWindow(detection.id(), exclude));
    excluded = waitForCapture(detection, "Auto-detect cues", 15000, [&](const juce::Image& shot) {
      last = shot;
      return !flagged(shot, 0.0) && flagged(shot, 3.0) && flagged(shot, 7.0);
    });
  }
  if (!excluded)
    writeSnapshot("program-sampler-trim-detection-not-excluded", last);
  ASSERT_TRUE(excluded) << "\"Exclude Cue\" left the start's cue in the plan";
}

class SamplerTrimProgramTest : public GuiTest {
protected:
  // The generated source loaded on the Sampler page of the program, four
  // cues detected on pads 1 to 4; the selection of 2 s to 8 s trimmed, then
  // undone. With `listen`, pad 2's key is recorded before, after the trim
  // and after the undo.
  void trimAndUndo(ui::Appearance appearance, bool listen) {
    const auto name = std::string(test::appearanceName(appearance));
    JackDummyServer server(48000, 256);
    if (!server.running())
      GTEST_SKIP() << "no JACK server could start";
    TempFolder temp;
    const auto source = trimSource();
    const juce::File wav((temp / "trim source.wav").string());
    ASSERT_TRUE(writeWav(wav, source, rate));
    ASSERT_EQ(ui::saveStartupPreference(true, ui::startupPreferenceFile()), "");
    ASSERT_EQ(ui::saveAppearancePreference(appearance, ui::appearancePreferenceFile()), "");
    const auto renders = juce::File((testRoot() / "data" / "Sorvane" / "Sampler Renders").string());
    renders.deleteRecursively();

    // The program before the reader, so that the reader leaves the server
    // first.
    std::unique_ptr<LoggedProgram> started;
    JackPortReader reader(48000 * 40, "sorvane-trim-reader");
    ASSERT_TRUE(reader.ready());
    std::unique_ptr<ProgramWindow> found;
    ASSERT_NO_FATAL_FAILURE(startWithWindow(started, found, {}, temp.path(), temp / "program.log"));
    auto& program = *started;
    auto& window = *found;
    juce::Image empty;
    ASSERT_NO_FATAL_FAILURE(openSamplerPage(program, window, empty));
    ASSERT_NO_FATAL_FAILURE(connectOutput(reader, program));
    ASSERT_NO_FATAL_FAILURE(loadThroughChooser(window, program, wav));
    ASSERT_GT(waveformColumns(waitForWaveform(window)), wholeWaveform) << "the source never showed\n"
                                                                       << program.output();
    ASSERT_NO_FATAL_FAILURE(
        assignFourDetectedCues(window, program, "program-sampler-trim-detection-" + name, excludeTheStart));
    const auto untrimmed = [](const std::vector<int>& flags) { return flagsAt(flags, 0, sourceFrames); };
    auto shot = waitForFlags(window, 60000, untrimmed);
    writeSnapshot("program-sampler-trim-cues-" + name, shot);
    ASSERT_TRUE(untrimmed(cueFlags(shot))) << "the cues are not the hits: " << describe(cueFlags(shot)) << "\n"
                                           << program.output();
    if (listen) {
      ASSERT_NO_FATAL_FAILURE(expectCueTwo(pressPad(reader, window, "2", 0, soundFrames), source, "before the trim"));
    }

    // The drag selects 2 s to 8 s, as near as the columns allow; Trim.
    const int from = static_cast<int>(std::lround(columnOf(trimStart, sourceFrames)));
    const int to = static_cast<int>(std::lround(columnOf(trimEnd, sourceFrames)));
    const auto first = frameAt(from, sourceFrames), last = frameAt(to, sourceFrames);
    const auto background = ui::appearancePalette(appearance).background();
    const auto unselected = shot;
    bool selected = false;
    for (int attempt = 0; attempt < 3 && !selected; ++attempt) {
      window.find(title, 1000);
      window.raise();
      ASSERT_TRUE(dragAcross(window, from, to));
      // A loaded machine paints the selection late: the drag is made again
      // only when its selection never shows, not over one still to come.
      const auto spans = [&](const juce::Image& capture) {
        return selectedColumns(capture, unselected) > (to - from) * 9 / 10;
      };
      shot = captureWhen(window, 20000, spans);
      selected = spans(shot);
    }
    writeSnapshot("program-sampler-trim-selected-" + name, shot);
    ASSERT_TRUE(selected) << "the drag selected " << selectedColumns(shot, unselected) << " columns";
    ASSERT_TRUE(click(window, trimButton.x, trimButton.y));

    // "original.wav" in "Sampler Renders": the six seconds from 2 s.
    juce::File trimmedFile;
    const auto trimmed = waitForTrimmedFile(renders, trimmedFile, 60000);
    ASSERT_TRUE(trimmed.has_value()) << "no original.wav in " << renders.getFullPathName() << "\n" << program.output();
    EXPECT_EQ(trimmed->getNumSamples(), last - first);
    EXPECT_NEAR(trimmed->getNumSamples() / rate, 6.0, 0.02);
    for (int c = 0; c < 2; ++c) {
      float worst = 0.0f;
      for (int i = 0; i < trimmed->getNumSamples(); ++i)
        worst = std::max(worst, std::abs(trimmed->getSample(c, i) - source.getSample(c, static_cast<int>(first) + i)));
      EXPECT_LT(worst, 1.0e-5f) << "channel " << c << " of " << trimmedFile.getFullPathName();
    }
    // The page shows the trimmed source with the cue pads on it.
    const auto trimmedFrames = static_cast<std::int64_t>(trimmed->getNumSamples());
    const auto onTrimmed = [&](const std::vector<int>& flags) { return flagsAt(flags, first, trimmedFrames); };
    shot = waitForFlags(window, 60000, onTrimmed);
    writeSnapshot("program-sampler-trimmed-" + name, shot);
    ASSERT_TRUE(onTrimmed(cueFlags(shot))) << "the trimmed page shows " << describe(cueFlags(shot)) << "\n"
                                           << program.output();
    EXPECT_TRUE(near(shot.getPixelAt(10, 400), background, 2));
    if (listen) {
      ASSERT_NO_FATAL_FAILURE(expectCueTwo(pressPad(reader, window, "2", 0, soundFrames), source, "after the trim"));
    }

    // Ctrl+Z: the old source is back, with pad 2 on it.
    ASSERT_EQ(runToEnd({"xdotool", "windowfocus", "--sync", std::to_string(window.id()), "key", "ctrl+z"}), 0);
    shot = waitForFlags(window, 60000, untrimmed);
    writeSnapshot("program-sampler-trim-undone-" + name, shot);
    ASSERT_TRUE(untrimmed(cueFlags(shot))) << "after the undo the page shows " << describe(cueFlags(shot)) << "\n"
                                           << program.output();
    if (listen) {
      ASSERT_NO_FATAL_FAILURE(expectCueTwo(pressPad(reader, window, "2", 0, soundFrames), source, "after the undo"));
    }
    EXPECT_EQ(closeDiscarding(program, window), 0) << program.output();
  }
};

TEST_F(SamplerTrimProgramTest, TrimmingKeepsPadTwoOnItsCueAndUndoBringsTheOldSourceBack) {
  trimAndUndo(ui::Appearance::Dark, true);
}

TEST_F(SamplerTrimProgramTest, TheTrimAndItsUndoInLight) {
  trimAndUndo(ui::Appearance::Light, false);
}

} // namespace
} // namespace sorvane::test
