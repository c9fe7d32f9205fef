// The Browse page on the real program: a saved favourite folder of three
// tagged WAVs, the second auditioned by a click (Auto play is on in a fresh
// home) and heard on the JACK output, then loaded onto pad 1 with Return and
// played from pad 1's key; and a home with nothing in it, where the folder is
// chosen with the page's own chooser and a click on its one file is heard.
#include "app/ui/PreferenceFiles.h"
#include "platform/Folders.h"
#include "tests/support/TempoTagFixtures.h"
#include "tests/support/WavAiffBuilder.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include "tests/app/ProgramOnJack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

namespace sorvane::test {
namespace {

// Window points of the Browse page at 1060 x 800.
constexpr int browseButtonX = 690, viewButtonY = 34;
constexpr int listLeft = 700, firstRowY = 253, rowStep = 30;
// Where the rows' names start.
constexpr int namesLeft = 548;
const juce::Rectangle<int> padOne(30, 200, 95, 40), padTwo(155, 200, 95, 40);

// A row of the list, counted from 0, and the start of its name.
juce::Rectangle<int> listRow(int row) {
  return {listLeft, firstRowY + row * rowStep - 8, 200, 16};
}
juce::Rectangle<int> rowName(int row) {
  return {namesLeft, firstRowY + row * rowStep - 8, 120, 16};
}
// How far the second row stands out from the third: its selection drawn.
double secondRowContrast(const juce::Image& shot) {
  return areaDifference(shot, listRow(1), listRow(2));
}
// How far a row's name differs from a row below any the page lists: its
// text drawn. The favourites fill two rows, the favourite folder three.
double rowInk(const juce::Image& shot, int row) {
  return areaDifference(shot, rowName(row), rowName(6));
}

// Three takes, each its own pitch, tempo and key, so the one heard names
// itself.
struct Take {
  const char* name;
  double frequency;
  float bpm;
  const char* key;
};
constexpr Take takes[] = {
    {"take 1.wav", 220.0, 120.0f, "Am"}, {"take 2.wav", 330.0, 96.0f, "C"}, {"take 3.wav", 495.0, 140.0f, "F#m"}};

juce::AudioBuffer<float> takeSound(const Take& take) {
  juce::AudioBuffer<float> sound(2, soundFrames);
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < soundFrames; ++i) {
      const double t = i / rate;
      const double envelope = std::min(1.0, i / 96.0) * std::exp(-3.0 * t);
      const double value = envelope * (0.45 * std::sin(2.0 * juce::MathConstants<double>::pi * take.frequency * t + c) +
                                       0.2 * std::sin(2.0 * juce::MathConstants<double>::pi * 1210.0 * t));
      // As the 24-bit file holds it.
      sound.setSample(c, i, static_cast<float>(std::round(value * 8388607.0) / 8388608.0));
    }
  return sound;
}

Bytes takeFile(const Take& take, const juce::AudioBuffer<float>& sound) {
  std::vector<std::int32_t> values;
  for (int i = 0; i < soundFrames; ++i)
    for (int c = 0; c < 2; ++c)
      values.push_back(static_cast<std::int32_t>(std::lround(sound.getSample(c, i) * 8388608.0)));
  return ChunkFileBuilder(ChunkFileBuilder::Kind::wave)
      .chunk("fmt ", waveFormatBody(1, 2, 48000, 24))
      .chunk("acid", acidBody(take.bpm))
      .chunk("id3 ", id3Tag(3, {id3Frame(3, "TKEY", joined({Bytes{0}, bytesOf(take.key)}))}))
      .chunk("data", pcmBytes(values, 24, false))
      .bytes();
}

// The recording against the sound near the first sounding frame after
// `from`; the level is measured against `gain` times the sound.
Match soundedMatch(const std::vector<float>& recorded, std::size_t frames, std::size_t from, const float* sound,
                   double gain) {
  std::size_t onset = from;
  while (onset < frames && std::abs(recorded[onset]) < 1.0e-4f)
    ++onset;
  return compare(recorded, frames, sound, onset, gain);
}

class BrowseProgramTest : public ProgramOnJackTest {
protected:
  std::vector<juce::AudioBuffer<float>> sounds;

  // The three takes in a saved favourite folder, beside a favourite that
  // is gone; the program starts empty in the given appearance.
  void prepareHome(ui::Appearance appearance) {
    for (const auto& take : takes) {
      sounds.push_back(takeSound(take));
      temp.write(std::string("Samples/") + take.name, takeFile(take, sounds.back()));
    }
    const auto library = platform::folders::fenwold() / "browser-library-v1.json";
    std::filesystem::create_directories(library.parent_path());
    std::ofstream(library) << "{\"schemaVersion\": 2, \"favorites\": [{\"path\": \"" << (temp / "Samples").string()
                           << "\", \"kind\": \"folder\"}, {\"path\": \"" << (temp / "Gone").string()
                           << "\", \"kind\": \"folder\"}], \"recent\": []}";
    ASSERT_EQ(ui::saveStartupPreference(true, ui::startupPreferenceFile()), "");
    ASSERT_EQ(ui::saveAppearancePreference(appearance, ui::appearancePreferenceFile()), "");
  }

  // The program started on the home of `appearance`, its output read when
  // a reader is named; then the Browse page, which shows the saved
  // favourites, snapshotted, and the favourite folder opened with its three
  // rows.
  void startOnFavouriteFolder(ui::Appearance appearance, const std::string& suffix, const char* readerName = nullptr) {
    ASSERT_NO_FATAL_FAILURE(prepareHome(appearance));
    ASSERT_NO_FATAL_FAILURE(startProgram({}));
    if (readerName != nullptr) {
      ASSERT_NO_FATAL_FAILURE(readOutput(48000 * 30, readerName));
    }
    auto& window = *started.window;
    ASSERT_TRUE(findFullWindow(window, 60000)) << started.program->output();
    // A click may reach the window before it takes input on a loaded
    // machine, so the view button is clicked again until the favourites
    // show; a second click on it keeps the page.
    const auto id = std::to_string(window.id());
    const auto favouritesShow = [](const juce::Image& shot) {
      return shot.getWidth() == 1060 && rowInk(shot, 0) > 4.0;
    };
    juce::Image shot;
    for (const auto end = juce::Time::getMillisecondCounter() + 60000;
         !favouritesShow(shot) && juce::Time::getMillisecondCounter() < end;) {
      ASSERT_EQ(xdotool({"mousemove", "--window", id, std::to_string(browseButtonX), std::to_string(viewButtonY),
                         "click", "1"}),
                0);
      for (const auto retry = juce::Time::getMillisecondCounter() + 3000; juce::Time::getMillisecondCounter() < retry;
           juce::Thread::sleep(100)) {
        window.raise();
        shot = window.capture();
        if (favouritesShow(shot))
          break;
      }
    }
    writeSnapshot("program-browse-favorites-" + suffix, shot);
    ASSERT_TRUE(favouritesShow(shot)) << "the Browse page never showed the favourites\n" << started.program->output();
    ASSERT_EQ(xdotool({"mousemove", "--window", id, std::to_string(listLeft), std::to_string(firstRowY), "click",
                       "--repeat", "2", "--delay", "80", "1"}),
              0);
    for (const auto end = juce::Time::getMillisecondCounter() + 30000;
         rowInk(shot, 2) <= 4.0 && juce::Time::getMillisecondCounter() < end; juce::Thread::sleep(100)) {
      window.raise();
      shot = window.capture();
    }
    ASSERT_GT(rowInk(shot, 2), 4.0) << "the favourite folder never showed its three files\n"
                                    << started.program->output();
  }
};

TEST_F(BrowseProgramTest, AClickAuditionsTheSecondFileAndReturnLoadsItOntoPadOne) {
  ASSERT_NO_FATAL_FAILURE(startOnFavouriteFolder(ui::Appearance::Dark, "dark", "sorvane-browse-reader"));
  auto& program = *started.program;
  auto& window = *started.window;
  const auto id = std::to_string(window.id());

  // A single click on the second file is enough to hear it.
  reader->record(true);
  ASSERT_TRUE(recordUntil(*reader, 4 * 256, 30000));
  const auto clickedAt = reader->frames();
  ASSERT_EQ(xdotool({"mousemove", "--window", id, std::to_string(listLeft), std::to_string(firstRowY + rowStep),
                     "click", "1"}),
            0);
  const std::size_t wanted = clickedAt + 2 * static_cast<std::size_t>(rate) + soundFrames;
  ASSERT_TRUE(recordUntil(*reader, wanted, 60000));
  reader->record(false);
  window.raise();
  const auto strip = window.capture();
  writeSnapshot("program-browse-folder-dark", strip);
  EXPECT_GT(secondRowContrast(strip), 4.0) << "the second file was never selected\n" << program.output();
  for (int c = 0; c < 2; ++c) {
    const auto match =
        soundedMatch(reader->channel(c), reader->frames(), clickedAt, sounds[1].getReadPointer(c), masterLevel);
    EXPECT_GT(match.correlation, 0.99) << "channel " << c << "\n" << program.output();
    EXPECT_LT(std::abs(match.levelDb), 0.5) << "channel " << c;
  }

  // Return loads the selected file onto the current pad, pad 1.
  ASSERT_EQ(xdotool({"windowfocus", "--sync", id, "key", "Escape", "key", "Return"}), 0);
  juce::Image shot;
  for (const auto end = juce::Time::getMillisecondCounter() + 60000; juce::Time::getMillisecondCounter() < end;
       juce::Thread::sleep(200)) {
    window.raise();
    shot = window.capture();
    if (shot.getWidth() == 1060 && areaDifference(shot, padOne, padTwo) > 12.0)
      break;
  }
  writeSnapshot("program-browse-loaded-dark", shot);
  ASSERT_GT(areaDifference(shot, padOne, padTwo), 12.0) << "pad 1 never showed the file\n" << program.output();

  // Pad 1's key plays the file. The face may show before the sound reaches
  // the audio thread, so a press that stays silent is tried again.
  const auto recordPress = [&](std::size_t& keyAt) {
    reader->record(true);
    ASSERT_TRUE(recordUntil(*reader, reader->frames() + 4 * 256, 30000));
    keyAt = reader->frames();
    ASSERT_EQ(xdotool({"windowfocus", "--sync", id, "key", "1"}), 0);
    ASSERT_TRUE(recordUntil(*reader, keyAt + 2 * static_cast<std::size_t>(rate) + soundFrames, 60000));
    reader->record(false);
  };
  const auto sounded = [&](std::size_t keyAt) {
    const auto& left = reader->channel(0);
    for (auto i = keyAt; i < reader->frames(); ++i)
      if (std::abs(left[i]) >= 1.0e-4f)
        return true;
    return false;
  };
  std::size_t keyAt = 0;
  for (int press = 0; press < 4; ++press) {
    ASSERT_NO_FATAL_FAILURE(recordPress(keyAt));
    if (sounded(keyAt))
      break;
  }
  for (int c = 0; c < 2; ++c) {
    const auto match =
        soundedMatch(reader->channel(c), reader->frames(), keyAt, sounds[1].getReadPointer(c), masterLevel);
    EXPECT_GT(match.correlation, 0.99) << "pad 1, channel " << c << "\n" << program.output();
  }
}

// A first run: nothing saved in the home, the factory kit on the pads. The
// empty list's button opens the chooser (JUCE's own on a desktop without a
// native one), the folder's path is typed into it, and a single click on
// the one file in it plays the file.
TEST_F(BrowseProgramTest, OnAFreshHomeAClickOnAFileOfTheChosenFolderPlaysIt) {
  // What an earlier test of this process left in the home goes first.
  std::filesystem::remove_all(platform::folders::config());
  std::filesystem::remove_all(platform::folders::data());
  const auto sound = takeSound(takes[1]);
  temp.write("Chosen/take 2.wav", takeFile(takes[1], sound));
  ASSERT_NO_FATAL_FAILURE(startProgram({}));
  ASSERT_NO_FATAL_FAILURE(readOutput(48000 * 30, "sorvane-fresh-browse-reader"));
  auto& program = *started.program;
  auto& window = *started.window;
  ASSERT_TRUE(findFullWindow(window, 60000)) << program.output();
  const auto id = std::to_string(window.id());
  const auto click = [&](int x, int y) {
    return xdotool({"mousemove", "--window", id, std::to_string(x), std::to_string(y), "click", "1"});
  };

  // The chooser sits over the list; its Open button is drawn where the
  // empty list shows nothing.
  const juce::Rectangle<int> emptyButton(700, 400, 180, 40), openButton(955, 616, 40, 20);
  const juce::Point<int> fileBox(795, 586);
  const juce::Rectangle<int> quietList(560, 600, 40, 20);
  const auto chooserShows = [&](const juce::Image& shot) {
    return shot.getWidth() == 1060 && areaDifference(shot, openButton, quietList) > 8.0;
  };
  juce::Image shot;
  for (const auto end = juce::Time::getMillisecondCounter() + 60000;
       !chooserShows(shot) && juce::Time::getMillisecondCounter() < end;) {
    // A first click may reach the window before it takes input, and the
    // start's alerts may still be closing.
    ASSERT_EQ(click(browseButtonX, viewButtonY), 0);
    juce::Thread::sleep(500);
    ASSERT_EQ(click(emptyButton.getCentreX(), emptyButton.getCentreY()), 0);
    for (const auto retry = juce::Time::getMillisecondCounter() + 3000;
         juce::Time::getMillisecondCounter() < retry && !chooserShows(shot); juce::Thread::sleep(100)) {
      window.raise();
      shot = window.capture();
    }
  }
  writeSnapshot("program-browse-fresh-chooser", shot);
  ASSERT_TRUE(chooserShows(shot)) << "the folder chooser never opened\n" << program.output();

  // The path typed, Return to go there, then Open.
  ASSERT_EQ(click(fileBox.getX(), fileBox.getY()), 0);
  ASSERT_EQ(xdotool({"windowfocus", "--sync", id, "type", "--delay", "10", (temp / "Chosen").string() + "/"}), 0);
  ASSERT_EQ(xdotool({"windowfocus", "--sync", id, "key", "Return"}), 0);
  juce::Thread::sleep(500);
  ASSERT_EQ(click(openButton.getCentreX(), openButton.getCentreY()), 0);
  for (const auto end = juce::Time::getMillisecondCounter() + 30000;
       rowInk(shot, 0) <= 4.0 && juce::Time::getMillisecondCounter() < end; juce::Thread::sleep(100)) {
    window.raise();
    shot = window.capture();
  }
  writeSnapshot("program-browse-fresh-folder", shot);
  ASSERT_GT(rowInk(shot, 0), 4.0) << "the chosen folder never showed its file\n" << program.output();

  // One click on the file, and it is heard.
  reader->record(true);
  ASSERT_TRUE(recordUntil(*reader, 4 * 256, 30000));
  const auto clickedAt = reader->frames();
  ASSERT_EQ(click(listLeft, firstRowY), 0);
  ASSERT_TRUE(recordUntil(*reader, clickedAt + 2 * static_cast<std::size_t>(rate) + soundFrames, 60000));
  reader->record(false);
  window.raise();
  writeSnapshot("program-browse-fresh-preview", window.capture());
  for (int c = 0; c < 2; ++c) {
    const auto match =
        soundedMatch(reader->channel(c), reader->frames(), clickedAt, sound.getReadPointer(c), masterLevel);
    EXPECT_GT(match.correlation, 0.99) << "channel " << c << "\n" << program.output();
    EXPECT_LT(std::abs(match.levelDb), 0.5) << "channel " << c;
  }
}

// The same page in Light: the favourites with the gone one, and the folder's
// tagged rows with the strip.
TEST_F(BrowseProgramTest, TheFolderAndTheFavouritesInLight) {
  ASSERT_NO_FATAL_FAILURE(startOnFavouriteFolder(ui::Appearance::Light, "light"));
  auto& window = *started.window;
  const auto id = std::to_string(window.id());
  ASSERT_EQ(xdotool({"mousemove", "--window", id, std::to_string(listLeft), std::to_string(firstRowY + rowStep),
                     "click", "1"}),
            0);
  // The selected row stands out from the row below it once the click is
  // drawn, which a loaded machine may take a while to do.
  window.raise();
  auto shot = window.capture();
  for (const auto deadline = juce::Time::getMillisecondCounter() + 20000;
       secondRowContrast(shot) <= 4.0 && juce::Time::getMillisecondCounter() < deadline;) {
    juce::Thread::sleep(200);
    window.raise();
    shot = window.capture();
  }
  writeSnapshot("program-browse-folder-light", shot);
  EXPECT_GT(secondRowContrast(shot), 4.0);
}

} // namespace
} // namespace sorvane::test
