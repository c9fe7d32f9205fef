#pragma once

// The Sampler page of the real program at 1060 x 800: its window points, a
// file loaded through the in-window chooser, the ink of its texts, four cues
// assigned in the "Auto-detect cues" window, a pad's sound on the JACK
// output, and closing without saving the new cue pads.
#include "tests/app/GuiFixture.h"
#include "tests/app/ProgramChooser.h"
#include "tests/app/ProgramPlayback.h"
#include "tests/app/ProgramProcess.h"
#include "tests/support/JackPortReader.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace sorvane::test {

// A left click at a point of the window.
inline bool click(ProgramWindow& window, int x, int y) {
  return runToEnd({"xdotool", "mousemove", "--window", std::to_string(window.id()), std::to_string(x),
                   std::to_string(y), "click", "1"}) == 0;
}

// Window points of the Sampler page at 1060 x 800: its view button, then
// "Load sample" and "Recent" along the source row.
inline constexpr int samplerButtonX = 762, viewButtonY = 33;
inline constexpr int loadSampleX = 103, recentX = 277, sourceRowY = 136;
// Where the waveform takes the place of the drop zone.
inline const juce::Rectangle<int> waveformArea(40, 220, 980, 280);

// "Load sample", then the file typed into JUCE's own chooser: with no
// desktop chooser on the path, JUCE's opens inside the window.
inline void loadThroughChooser(ProgramWindow& window, const LoggedProgram& program, const juce::File& wav) {
  window.find(title, 1000);
  window.raise();
  const auto before = window.capture();
  ASSERT_TRUE(click(window, loadSampleX, sourceRowY));
  ASSERT_TRUE(waitForChooser(window, title, before, 30000).isValid()) << program.output();
  // The "file:" box along the chooser's foot.
  const auto box = chooserArea(window.size());
  ASSERT_EQ(
      atChooserPoint(window, box.getWidth() / 2, box.getHeight() - 64,
                     {"click", "1", "sleep", "0.3", "type", "--delay", "20", wav.getFullPathName().toStdString()}),
      0);
  ASSERT_EQ(runToEnd({"xdotool", "key", "--delay", "300", "Return", "Return"}), 0);
}

// Columns of the waveform area with the drawn sound's gold on its centre
// line: the whole width once the waveform shows, only the middle while the
// page still prepares the sample.
inline int waveformColumns(const juce::Image& shot) {
  int columns = 0;
  for (int x = waveformArea.getX() + 20; x < waveformArea.getRight() - 20; ++x)
    for (int y = 350; y < 366; ++y) {
      const auto p = shot.getPixelAt(x, y);
      if (p.getRed() > 150 && p.getGreen() > 90 && p.getGreen() < 210 && p.getBlue() < 120) {
        ++columns;
        break;
      }
    }
  return columns;
}
inline constexpr int wholeWaveform = 800;

// The window once a fresh capture of it passes `ready`, or the last capture
// when the time is up.
template <typename Ready> juce::Image captureWhen(ProgramWindow& window, int timeoutMs, Ready ready) {
  juce::Image shot;
  for (const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;
       juce::Time::getMillisecondCounter() < end; juce::Thread::sleep(200)) {
    window.find(title, 1000);
    shot = window.capture();
    if (ready(shot))
      break;
  }
  return shot;
}

// The window once it shows the whole waveform, or the last capture after a
// minute.
inline juce::Image waitForWaveform(ProgramWindow& window) {
  return captureWhen(window, 60000, [](const juce::Image& shot) {
    return shot.getWidth() > waveformArea.getRight() && waveformColumns(shot) > wholeWaveform;
  });
}

// Whether a pixel stands far from the colour of `base`: ink drawn on it.
inline bool inkOn(juce::Colour pixel, juce::Colour base) {
  return std::abs(pixel.getRed() - base.getRed()) + std::abs(pixel.getGreen() - base.getGreen()) +
             std::abs(pixel.getBlue() - base.getBlue()) >
         90;
}

// Pixels of `area` far from the colour at `background`: text drawn there.
inline int inkPixels(const juce::Image& shot, juce::Rectangle<int> area, juce::Point<int> background) {
  const auto base = shot.getPixelAt(background.x, background.y);
  int count = 0;
  for (int y = area.getY(); y < area.getBottom(); ++y)
    for (int x = area.getX(); x < area.getRight(); ++x)
      count += inkOn(shot.getPixelAt(x, y), base) ? 1 : 0;
  return count;
}

// Whether a capture shows the Sampler page: the accent of its "Load
// sample" button, which no other page has there.
inline bool showsSamplerPage(const juce::Image& shot) {
  if (shot.getWidth() != 1060)
    return false;
  for (const auto point : {juce::Point<int>(44, 126), juce::Point<int>(164, 146)}) {
    const auto p = shot.getPixelAt(point.x, point.y);
    if (p.getRed() < 150 || p.getRed() - p.getBlue() < 80)
      return false;
  }
  return true;
}

// The program started empty on its Sampler page; `empty` is that page.
// JUCE replaces the first window, and a click may reach a window that takes
// no input yet, so the view button is clicked again until the page shows.
inline void openSamplerPage(LoggedProgram& program, ProgramWindow& window, juce::Image& empty) {
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(window.find(title, 60000)) << program.output();
  for (const auto end = juce::Time::getMillisecondCounter() + 60000;
       !showsSamplerPage(empty) && juce::Time::getMillisecondCounter() < end;) {
    window.find(title, 1000);
    ASSERT_TRUE(click(window, samplerButtonX, viewButtonY));
    empty = captureWhen(window, 3000, showsSamplerPage);
  }
  ASSERT_TRUE(showsSamplerPage(empty)) << "the Sampler page never showed\n" << program.output();
}

// Window points of the page's transport row and of the Play view button.
inline constexpr int detectCuesX = 539, transportY = 196, playButtonX = 581;

// The "Auto-detect cues" window's controls, as its panel lays them out from
// the window's size; its X window is the panel.
struct DetectionPoints {
  int width = 0, height = 0;
  int padWidth() const { return (width - 48) / 8; }
  juce::Rectangle<int> pad(int slot) const { return {24 + padWidth() * slot, height - 210, padWidth() - 6, 56}; }
  juce::Point<int> none() const { return {width - 53, height - 279}; }
  juce::Point<int> assign() const { return {width - 94, height - 45}; }
};

inline bool clickWindow(unsigned long id, juce::Point<int> at) {
  return runToEnd({"xdotool", "mousemove", "--window", std::to_string(id), std::to_string(at.x), std::to_string(at.y),
                   "click", "1"}) == 0;
}

// Waits until `changed` holds of a fresh capture of `window`.
template <typename Changed>
bool waitForCapture(ProgramWindow& window, const char* name, int timeoutMs, Changed changed) {
  for (const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;
       juce::Time::getMillisecondCounter() < end; juce::Thread::sleep(100)) {
    window.find(name, 1000);
    const auto shot = window.capture();
    if (shot.isValid() && changed(shot))
      return true;
  }
  return false;
}

// "Auto-detect cues": "None", pads 1 to 4, then "Assign cues" once the
// detection has planned them, until the window closes. `beforeAssign` may
// change the plan first; `snapshot` names the capture of the plan.
inline void assignFourDetectedCues(
    ProgramWindow& window, const LoggedProgram& program, const std::string& snapshot = "program-sampler-detection",
    const std::function<void(ProgramWindow& detection, const DetectionPoints& points)>& beforeAssign = {}) {
  ProgramWindow detection(program.id());
  for (int attempt = 0; attempt < 5 && !detection.find("Auto-detect cues", 1000); ++attempt) {
    window.find(title, 1000);
    window.raise();
    ASSERT_TRUE(click(window, detectCuesX, transportY));
  }
  ASSERT_TRUE(detection.find("Auto-detect cues", 30000)) << "\"Auto-detect cues\" opened no window\n"
                                                         << program.output();
  const auto size = detection.size();
  const DetectionPoints points{size.getWidth(), size.getHeight()};
  ASSERT_GT(points.width, 800);
  ASSERT_GT(points.height, 600);
  const auto id = detection.id();
  ASSERT_TRUE(clickWindow(id, points.none()));
  // Pad 8 stays off: each chosen pad looks unlike it once its click is in.
  const auto chosen = [&](const juce::Image& shot, int slot) {
    return areaDifference(shot, points.pad(slot), points.pad(7)) > 6.0;
  };
  ASSERT_TRUE(waitForCapture(detection, "Auto-detect cues", 20000, [&](const juce::Image& shot) {
    return !chosen(shot, 0) && !chosen(shot, 1);
  })) << "\"None\" left pads chosen";
  for (int slot = 0; slot < 4; ++slot) {
    bool on = false;
    for (int attempt = 0; attempt < 3 && !on; ++attempt) {
      ASSERT_TRUE(clickWindow(id, points.pad(slot).getCentre()));
      on = waitForCapture(detection, "Auto-detect cues", 10000,
                          [&](const juce::Image& shot) { return chosen(shot, slot); });
    }
    ASSERT_TRUE(on) << "pad " << slot + 1 << " was not chosen";
  }
  if (beforeAssign) {
    beforeAssign(detection, points);
    if (::testing::Test::HasFatalFailure())
      return;
  }
  detection.find("Auto-detect cues", 1000);
  writeSnapshot(snapshot, detection.capture());
  // The button waits for the detection; the window closes once it assigned.
  bool closed = false;
  for (const auto end = juce::Time::getMillisecondCounter() + 90000;
       !closed && juce::Time::getMillisecondCounter() < end;) {
    clickWindow(id, points.assign());
    for (int look = 0; look < 10 && !closed; ++look) {
      juce::Thread::sleep(100);
      closed = detection.count("Auto-detect cues") == 0;
    }
  }
  if (!closed && detection.find("Auto-detect cues", 1000))
    writeSnapshot("program-sampler-detection-stuck", detection.capture());
  ASSERT_TRUE(closed) << "\"Assign cues\" never closed the window\n" << program.output();
}

// The cue pads along the foot of the Sampler page: pad 1, and pad 8 that
// takes no cue.
inline const juce::Rectangle<int> cuePadOne(46, 540, 100, 40), cuePadEight(906, 540, 100, 40);

// The page once pad 1 shows its cue, or the last capture after a minute.
inline juce::Image waitForAssignedPads(ProgramWindow& window) {
  return captureWhen(window, 60000, [](const juce::Image& shot) {
    return shot.getWidth() > cuePadEight.getRight() && areaDifference(shot, cuePadOne, cuePadEight) > 12.0;
  });
}

// One press of a pad's `key`, recorded from the press until its sound has
// long ended: where it starts to sound on `channel` and for how long. A pad
// still preparing, which sounds for less than `lasting` frames, is pressed
// again.
struct PadTake {
  std::vector<float> channels[2];
  std::size_t frames = 0, onset = 0, length = 0;
  bool sounded = false;
};

inline PadTake pressPad(JackPortReader& reader, ProgramWindow& window, const char* key, int channel,
                        std::size_t lasting) {
  PadTake take;
  for (int press = 0; press < 10 && !take.sounded; ++press) {
    reader.record(true);
    recordUntil(reader, reader.frames() + 4 * 256, 30000);
    const auto pressedAt = reader.frames();
    window.find(title, 1000);
    if (runToEnd({"xdotool", "windowfocus", "--sync", std::to_string(window.id()), "key", key}) != 0)
      continue;
    recordUntil(reader, pressedAt + 3 * static_cast<std::size_t>(rate), 60000);
    reader.record(false);
    take.frames = reader.frames();
    for (int c = 0; c < 2; ++c)
      take.channels[c] = reader.channel(c);
    const auto& heard = take.channels[channel];
    std::size_t onset = pressedAt;
    while (onset < take.frames && std::abs(heard[onset]) < 1.0e-4f)
      ++onset;
    if (onset + lasting + 512 >= take.frames)
      continue;
    std::size_t last = take.frames - 1;
    while (last > onset && std::abs(heard[last]) < 1.0e-4f)
      --last;
    take.onset = onset;
    take.length = last + 1 - onset;
    take.sounded = true;
  }
  return take;
}

} // namespace sorvane::test
