#pragma once

// The opening the program tests share: a JACK server on the dummy driver (the
// test skips without one), a private folder, the program started in it and
// a reader of its JACK output.
#include "tests/app/ProgramPlayback.h"
#include "tests/support/JackDummyServer.h"

#include <cmath>
#include <cstddef>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sorvane::test {

inline int xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  return runToEnd(std::move(args));
}

// Presses `key` in the window while the reader records: from its first few
// blocks, the press at `pressedAt`, then until `framesAfter` frames past the
// press or the time is up. Counted in recorded frames: a loaded machine runs
// the cycles late.
inline void recordKeyPress(JackPortReader& reader, ProgramWindow& window, const char* key, std::size_t framesAfter,
                           std::size_t& pressedAt) {
  reader.record(true);
  recordUntil(reader, 4 * 256, 30000);
  pressedAt = reader.frames();
  window.find(title, 1000);
  ASSERT_EQ(runToEnd({"xdotool", "windowfocus", "--sync", std::to_string(window.id()), "key", key}), 0);
  recordUntil(reader, pressedAt + framesAfter, 60000);
  reader.record(false);
}

// A press of `key` on the output against `sound`, from the press's first
// sounding frame on the left channel: correlation and level; the
// correlation 0 when the output stayed silent and -1 when the key could not
// be pressed.
inline Match playedKey(JackPortReader& reader, ProgramWindow& window, const char* key,
                       const juce::AudioBuffer<float>& sound) {
  reader.record(true);
  recordUntil(reader, reader.frames() + 4 * 256, 30000);
  const auto pressedAt = reader.frames();
  window.find(title, 1000);
  if (runToEnd({"xdotool", "windowfocus", "--sync", std::to_string(window.id()), "key", key}) != 0)
    return {-1.0, 0.0};
  recordUntil(reader, pressedAt + 2 * (std::size_t)rate + (std::size_t)soundFrames, 60000);
  reader.record(false);
  const auto frames = reader.frames();
  const auto& recorded = reader.channel(0);
  std::size_t onset = pressedAt;
  while (onset < frames && std::abs(recorded[onset]) < 1.0e-4f)
    ++onset;
  if (onset + (std::size_t)soundFrames >= frames)
    return {};
  return compare(recorded, frames, sound.getReadPointer(0), onset);
}

class ProgramOnJackTest : public GuiTest {
protected:
  explicit ProgramOnJackTest(int serverRate = 48000, int serverPeriod = 256)
      : serverRate(serverRate), serverPeriod(serverPeriod) {}

  void SetUp() override {
    GuiTest::SetUp();
    server.emplace(serverRate, serverPeriod);
    if (!server->running())
      GTEST_SKIP() << "no JACK server could start";
  }

  void TearDown() override {
    leaveServer();
    if (HasFailure() && server)
      std::cerr << "The JACK server wrote:\n" << server->logTail() << "\n";
    server.reset();
    GuiTest::TearDown();
  }

  // The reader leaves the server before the program: the server waits long
  // on a client that was killed while others remain.
  void leaveServer() {
    reader.reset();
    started.window.reset();
    started.program.reset();
  }

  // `sound` written into the folder as `fileName`, a reader made, and the
  // program started on the file with its output connected to the reader and
  // pad 1 showing the file; `snapshot` names the capture of that.
  void startOnSound(const juce::AudioBuffer<float>& sound, std::size_t readerFrames, const char* readerName,
                    const char* snapshot, const std::string& fileName = "pad one.wav") {
    const juce::File wav((temp / fileName).string());
    ASSERT_TRUE(writeWav(wav, sound, rate));
    ASSERT_NO_FATAL_FAILURE(makeReader(readerFrames, readerName));
    ASSERT_NO_FATAL_FAILURE(startWithFile(wav, temp, *reader, started, snapshot));
  }

  // The program started in the folder on `arguments`, its window found.
  // Preferences the program should start with are written before.
  void startProgram(const std::vector<std::string>& arguments, const std::string& log = "program.log") {
    ASSERT_NO_FATAL_FAILURE(startWithWindow(started.program, started.window, arguments, temp.path(), temp / log));
  }

  void makeReader(std::size_t frames, const char* name) {
    reader = std::make_unique<JackPortReader>(frames, name);
    ASSERT_TRUE(reader->ready());
  }

  // A reader made after the program started, with the program's output
  // connected to it.
  void readOutput(std::size_t frames, const char* name) {
    ASSERT_NO_FATAL_FAILURE(makeReader(frames, name));
    ASSERT_NO_FATAL_FAILURE(connectOutput(*reader, *started.program));
  }

private:
  int serverRate, serverPeriod;
  // First, so that it stops last whatever leaves early.
  std::optional<JackDummyServer> server;

protected:
  TempFolder temp;
  ProgramWithFile started;
  std::unique_ptr<JackPortReader> reader;
};

} // namespace sorvane::test
