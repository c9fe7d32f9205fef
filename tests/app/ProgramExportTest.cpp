#include "engine/SampleRateConversion.h"
#include "kit/ProjectFile.h"
#include "platform/Folders.h"
#include "platform/JsonQuoted.h"
#include "tests/app/ProgramChooser.h"
#include "tests/app/ProgramOnJack.h"
#include "tests/workspace/IndependentWavReader.h"

#include <fstream>
#include <functional>
#include <iterator>

namespace sorvane::test {
namespace {

// The KIT row's "Export WAVs..." button on the Edit page of a 1060 by 800
// window.
constexpr int exportButtonX = 608, exportButtonY = 87;

std::vector<std::uint8_t> fileBytes(const juce::File& file) {
  std::ifstream in(file.getFullPathName().toStdString(), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Waits for a window of the program with this title and captures it once
// it has painted.
juce::Image showing(ProgramWindow& window, const char* name, int timeoutMs) {
  if (!window.find(name, timeoutMs))
    return {};
  juce::Image shot;
  for (const auto end = juce::Time::getMillisecondCounter() + 5000; juce::Time::getMillisecondCounter() < end;
       juce::Thread::sleep(100)) {
    window.raise();
    shot = window.capture();
    if (shot.isValid() && shot.getWidth() > 100 &&
        shot.getPixelAt(shot.getWidth() / 2, shot.getHeight() / 2) != shot.getPixelAt(0, 0))
      break;
  }
  return shot;
}

// Whether the program's export has ended within `timeoutMs`: its progress
// dialog goes once the job has returned, after the files are in place and
// the choices remembered.
bool exportEnded(pid_t program, int timeoutMs) {
  ProgramWindow progress(program);
  for (const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;
       progress.count("Exporting WAVs") > 0 && juce::Time::getMillisecondCounter() < end;)
    juce::Thread::sleep(100);
  return progress.count("Exporting WAVs") == 0;
}

// Waits for every file to exist and for the export that writes them to end.
bool exported(pid_t program, const std::vector<juce::File>& files, int timeoutMs) {
  const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;
  for (const auto& file : files)
    while (!file.existsAsFile())
      if (juce::Time::getMillisecondCounter() > end)
        return false;
      else
        juce::Thread::sleep(50);
  return exportEnded(program, timeoutMs);
}

// Waits until the program has taken its save of `project` as done: the file
// is in place and the program lists it among its recent projects, which it
// does only once the save has ended.
bool projectSaved(const juce::File& project, int timeoutMs) {
  const auto recents = platform::folders::fenwold() / "recent-projects.json";
  std::string listed;
  platform::appendJsonQuoted(listed, project.getFullPathName().toStdString());
  for (const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;
       juce::Time::getMillisecondCounter() < end; juce::Thread::sleep(50)) {
    std::ifstream in(recents, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    if (project.existsAsFile() && text.find(listed) != std::string::npos)
      return true;
  }
  return false;
}

class ProgramExportTest : public ProgramOnJackTest {
protected:
  void startOn(const std::vector<std::string>& arguments, const char* readerName, const char* log,
               bool padTwoLoads = true);
};

TEST_F(ProgramExportTest, ExportWavsWritesPadOneAsItPlaysOnTheJackOutput) {
  const auto sound = testSound();
  ASSERT_NO_FATAL_FAILURE(startOnSound(sound, 48000 * 20, "sorvane-export-reader", "program-export-pad-one-loaded"));
  auto& window = *started.window;
  const auto id = std::to_string(window.id());

  // Pad 1 as the output plays it.
  reader->record(true);
  ASSERT_TRUE(recordUntil(*reader, 4 * 256, 30000));
  const auto pressedAt = reader->frames();
  window.find(title, 1000);
  ASSERT_EQ(runToEnd({"xdotool", "windowfocus", "--sync", id, "key", "1"}), 0);
  const std::size_t wanted = pressedAt + 2 * (std::size_t)rate + (std::size_t)soundFrames;
  ASSERT_TRUE(recordUntil(*reader, wanted, 60000));
  reader->record(false);
  const auto frames = reader->frames();

  // "Export WAVs..." opens JUCE's own folder chooser inside the window (no
  // desktop chooser is installed); the folder goes in as a typed path.
  const juce::File folder((temp / "exported").string());
  ASSERT_TRUE(folder.createDirectory().wasOk());
  window.find(title, 1000);
  window.raise();
  const auto beforeChooser = window.capture();
  ASSERT_EQ(runToEnd({"xdotool", "mousemove", "--window", id, std::to_string(exportButtonX),
                      std::to_string(exportButtonY), "click", "1"}),
            0);
  const auto chooserShot = waitForChooser(window, title, beforeChooser, 30000);
  ASSERT_TRUE(chooserShot.isValid()) << started.program->output();
  writeSnapshot("program-export-folder-chooser", chooserShot);
  const auto box = chooserArea(window.size());
  // The file name box, above the buttons: a click selects its text.
  ASSERT_EQ(atChooserPoint(window, box.getWidth() / 2, box.getHeight() - 66,
                           {"click", "1", "sleep", "0.3", "key", "ctrl+a", "type", "--delay", "5",
                            folder.getFullPathName().toStdString() + "/"}),
            0);
  ASSERT_EQ(runToEnd({"xdotool", "key", "Return", "sleep", "0.5"}), 0);
  window.raise();
  writeSnapshot("program-export-folder-typed", window.capture());
  // The chooser's accept button, at its bottom right.
  ASSERT_EQ(atChooserPoint(window, box.getWidth() - 56, box.getHeight() - 28, {"click", "1"}), 0);

  // Return accepts the options.
  ProgramWindow options(started.program->id());
  const auto optionsShot = showing(options, "Export WAVs", 30000);
  ASSERT_TRUE(optionsShot.isValid()) << started.program->output();
  writeSnapshot("program-export-options", optionsShot);
  // The Master level is in what the output plays, so the export takes it too.
  const auto oid = std::to_string(options.id());
  ASSERT_EQ(runToEnd({"xdotool", "mousemove", "--window", oid, "69", "466", "click", "1", "sleep", "0.3"}), 0);
  // Tab moves on from the toggle to Export, and Return accepts.
  ASSERT_EQ(runToEnd({"xdotool", "windowfocus", "--sync", oid, "key", "Tab", "sleep", "0.2", "key", "Return"}), 0);

  const auto padOne = folder.getChildFile("pad-001.wav");
  ASSERT_TRUE(exported(started.program->id(), {padOne}, 60000)) << started.program->output();
  const auto parsed = parseWav(fileBytes(padOne));
  EXPECT_EQ(parsed.format, 1);
  EXPECT_EQ(parsed.bits, 24);
  EXPECT_EQ(parsed.rate, 48000u);
  ASSERT_EQ(parsed.channels, 2);
  ASSERT_GE(parsed.samples.size(), (std::size_t)soundFrames * 2);

  // The file holds what the output played: the Master level is in both.
  for (int c = 0; c < 2; ++c) {
    std::vector<float> channel((std::size_t)soundFrames);
    for (std::size_t i = 0; i < channel.size(); ++i)
      channel[i] = (float)(parsed.samples[i * 2 + (std::size_t)c] / 8388608.0);
    const auto& recorded = reader->channel(c);
    std::size_t onset = pressedAt;
    while (onset < frames && std::abs(recorded[onset]) < 1.0e-4f)
      ++onset;
    ASSERT_LT(onset + (std::size_t)soundFrames, frames) << "channel " << c << " stayed silent";
    const auto match = compare(recorded, frames, channel.data(), onset, 1.0);
    EXPECT_GT(match.correlation, 0.99) << "channel " << c;
    EXPECT_LT(std::abs(match.levelDb), 0.5) << "channel " << c;
  }

  // The choices are remembered in the program's configuration folder.
  const auto remembered = ui::startupPreferenceFile().getParentDirectory().getChildFile("wav-export.xml");
  ASSERT_TRUE(remembered.existsAsFile());
  const auto xml = remembered.loadFileAsString();
  EXPECT_TRUE(xml.contains("bitDepth=\"24\"")) << xml;
  EXPECT_TRUE(xml.contains("includeMaster=\"1\"")) << xml;
}

// A second sound, a fifth above the first, so the two pads cannot be mixed up.
juce::AudioBuffer<float> secondSound() {
  auto sound = testSound();
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < soundFrames; ++i) {
      const double t = i / rate;
      sound.setSample(c, i,
                      (float)(std::min(1.0, i / 96.0) * std::exp(-4.0 * t) * 0.5 *
                              std::sin(2.0 * juce::MathConstants<double>::pi * 495.0 * t + 0.5 * c)));
    }
  return sound;
}

// Captures the program's window, found again when JUCE has replaced it,
// until `shows` holds of a capture or `timeoutMs` has passed; the last
// capture.
juce::Image captureUntil(ProgramWindow& window, int timeoutMs, const std::function<bool(const juce::Image&)>& shows) {
  juce::Image shot;
  for (const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;
       juce::Time::getMillisecondCounter() < end; juce::Thread::sleep(100)) {
    if (window.size() != juce::Rectangle<int>(0, 0, 1060, 800))
      window.find(title, 100);
    window.raise();
    shot = window.capture();
    if (shot.isValid() && shows(shot))
      break;
  }
  return shot;
}

// Waits until pad `last` of the first row shows a sound (the pad beside it
// stays empty) and keeps a snapshot named after `log`.
void waitForPadTwo(ProgramWithFile& out, const std::string& log, int last = 2) {
  const juce::Rectangle<int> loaded(30 + 125 * (last - 1), 190, 95, 40), empty(30 + 125 * last, 190, 95, 40);
  const auto shot = captureUntil(*out.window, 90000,
                                 [&](const juce::Image& image) { return areaDifference(image, loaded, empty) > 12.0; });
  ASSERT_TRUE(shot.isValid());
  writeSnapshot("program-" + log, shot);
  ASSERT_GT(areaDifference(shot, loaded, empty), 12.0) << "pad " << last << " never showed a sound\n"
                                                       << out.program->output();
}

// The program started on `arguments`, its JACK output connected to a reader
// of its own, once pad 2 shows a sound when `padTwoLoads`. The reader and
// the program before them leave first.
void ProgramExportTest::startOn(const std::vector<std::string>& arguments, const char* readerName, const char* log,
                                bool padTwoLoads) {
  leaveServer();
  ASSERT_NO_FATAL_FAILURE(makeReader(48000 * 20, readerName));
  ASSERT_NO_FATAL_FAILURE(startProgram(arguments, log));
  ASSERT_NO_FATAL_FAILURE(connectOutput(*reader, *started.program));
  if (padTwoLoads)
    waitForPadTwo(started, log);
}

// Types a full path into JUCE's own chooser, open in `window` where
// `before` showed none, and accepts it with Return.
void chooseInDialog(ProgramWindow& window, const juce::Image& before, const juce::File& file, const char* snapshot) {
  const auto shot = waitForChooser(window, title, before, 30000);
  ASSERT_TRUE(shot.isValid()) << snapshot;
  writeSnapshot(snapshot, shot);
  const auto box = chooserArea(window.size());
  ASSERT_EQ(atChooserPoint(window, box.getWidth() / 2, box.getHeight() - 66,
                           {"click", "1", "sleep", "0.3", "key", "ctrl+a", "type", "--delay", "5",
                            file.getFullPathName().toStdString()}),
            0);
  // The first Return goes to the file's folder, the second accepts it.
  ASSERT_EQ(runToEnd({"xdotool", "key", "Return", "sleep", "0.5", "key", "Return"}), 0);
}

TEST_F(ProgramExportTest, ASavedProjectPlaysAgainAfterARestartOnItsFile) {
  ASSERT_EQ(ui::saveStartupPreference(true, ui::startupPreferenceFile()), "");
  const juce::File one((temp / "one.wav").string()), two((temp / "two.wav").string());
  ASSERT_TRUE(writeWav(one, testSound(), rate));
  const auto second = secondSound();
  ASSERT_TRUE(writeWav(two, second, rate));
  const juce::File project((temp / "Set.sorvane").string());
  {
    ASSERT_NO_FATAL_FAILURE(startOn({one.getFullPathName().toStdString(), two.getFullPathName().toStdString()},
                                    "sorvane-project-reader", "project-loaded.log"));
    started.window->raise();
    const auto before = started.window->capture();
    ASSERT_EQ(runToEnd({"xdotool", "windowfocus", "--sync", std::to_string(started.window->id()), "key", "ctrl+s"}), 0);
    ASSERT_NO_FATAL_FAILURE(chooseInDialog(*started.window, before, project, "program-project-save-dialog"));
    ASSERT_TRUE(projectSaved(project, 30000)) << started.program->output();
    // Saved, so the program closes without a question.
    started.window->requestClose();
    EXPECT_EQ(started.program->waitForExit(30000), 0) << started.program->output();
  }
  {
    ASSERT_NO_FATAL_FAILURE(
        startOn({project.getFullPathName().toStdString()}, "sorvane-project-reader-2", "project-reopened.log"));
    const auto match = playedKey(*reader, *started.window, "2", second);
    EXPECT_GT(match.correlation, 0.99);
    EXPECT_LT(std::abs(match.levelDb), 0.5);
    started.window->requestClose();
    EXPECT_EQ(started.program->waitForExit(30000), 0) << started.program->output();
  }
  // The second sound moves away: the open fails, and "Locate sounds..." in
  // the project menu relinks it.
  const juce::File moved((temp / "moved" / "two.wav").string());
  ASSERT_TRUE(moved.getParentDirectory().createDirectory());
  ASSERT_TRUE(two.moveFileTo(moved));
  {
    ASSERT_NO_FATAL_FAILURE(
        startOn({project.getFullPathName().toStdString()}, "sorvane-project-reader-3", "project-missing.log", false));
    // The open's error comes up under its scrim, in the window JUCE may
    // have replaced meanwhile.
    const auto scrim =
        ui::appearancePalette(ui::Appearance::Dark).background().overlaidWith(juce::Colours::black.withAlpha(0.52f));
    const auto shot = captureUntil(*started.window, 30000,
                                   [&](const juce::Image& image) { return near(image.getPixelAt(10, 10), scrim, 2); });
    ASSERT_TRUE(shot.isValid()) << started.program->output();
    writeSnapshot("program-project-missing", shot);
    ASSERT_TRUE(near(shot.getPixelAt(10, 10), scrim, 2)) << "the open's error never showed\n"
                                                         << started.program->output();
    // The error names the missing sound; OK closes it. The popup takes the
    // keyboard focus a little after it shows and keeps every key from the
    // window below, so Return goes again until the scrim has gone. Then the
    // Project button in the header, and its sixth enabled item.
    const auto id = std::to_string(started.window->id());
    bool dismissed = false;
    for (const auto end = juce::Time::getMillisecondCounter() + 60000;
         !dismissed && juce::Time::getMillisecondCounter() < end;) {
      ASSERT_EQ(runToEnd({"xdotool", "windowfocus", "--sync", id, "key", "Return"}), 0);
      const auto gone = [&](const juce::Image& image) { return !near(image.getPixelAt(10, 10), scrim, 2); };
      const auto after = captureUntil(*started.window, 10000, gone);
      dismissed = after.isValid() && gone(after);
    }
    ASSERT_TRUE(dismissed) << "the open's error stayed up\n" << started.program->output();
    started.window->raise();
    const auto before = started.window->capture();
    ASSERT_EQ(runToEnd({"xdotool", "windowfocus", "--sync", id,      "mousemove", "--window", id,     "200",
                        "34",      "click",       "1",      "sleep", "0.8",       "key",      "Down", "Down",
                        "Down",    "Down",        "Down",   "Down",  "sleep",     "0.3",      "key",  "Return"}),
              0);
    // This chooser takes several files, and its file name box still takes a
    // typed name.
    ASSERT_NO_FATAL_FAILURE(chooseInDialog(*started.window, before, moved, "program-project-locate-dialog"));
    // The chooser covers the pads until it has gone.
    ASSERT_TRUE(waitForChooserGone(*started.window, title, 30000)) << "the Locate chooser stayed open";
    ASSERT_NO_FATAL_FAILURE(waitForPadTwo(started, "project-located.log"));
    const auto match = playedKey(*reader, *started.window, "2", second);
    EXPECT_GT(match.correlation, 0.99);
    EXPECT_LT(std::abs(match.levelDb), 0.5);
    // The located sound is an unsaved change: Discard closes.
    EXPECT_EQ(closeDiscarding(*started.program, *started.window), 0) << started.program->output();
  }
}

// The left channel of a WAV file as floats, at `rate` (converted when the
// file has another).
std::vector<float> leftChannelAt(const juce::File& file, std::uint32_t rate) {
  const auto parsed = parseWav(fileBytes(file));
  const double scale = parsed.format == 3 ? 1.0 : std::ldexp(1.0, parsed.bits - 1);
  std::vector<float> samples(parsed.samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = (float)(parsed.samples[i] / scale);
  auto audio = std::make_shared<const engine::DecodedAudio>(parsed.rate, parsed.channels, std::move(samples));
  audio = engine::resample(audio, rate, {});
  std::vector<float> left(audio->frameCount());
  for (std::size_t i = 0; i < left.size(); ++i)
    left[i] = audio->samples()[i * audio->channelCount()];
  return left;
}

// The peak magnitude of a WAV file's samples, in its own units.
double peakOf(const ParsedWav& wav) {
  double peak = 0.0;
  for (const double sample : wav.samples)
    peak = std::max(peak, std::abs(sample));
  return peak;
}

// Whether the clipping dialog's button whose face `face` picks out shows the
// focus ring, `ring`, just left of its face rather than the grey outline.
template <typename Face, typename Ring> bool ringBeside(const juce::Image& shot, Face face, Ring ring) {
  if (!shot.isValid())
    return false;
  int left = shot.getWidth(), top = shot.getHeight(), bottom = -1;
  for (int y = shot.getHeight() / 2; y < shot.getHeight(); ++y)
    for (int x = 0; x < shot.getWidth(); ++x)
      if (face(shot.getPixelAt(x, y))) {
        left = std::min(left, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  if (bottom < 0)
    return false;
  for (int x = std::max(0, left - 4); x < left; ++x)
    if (ring(shot.getPixelAt(x, (top + bottom) / 2)))
      return true;
  return false;
}
// The reduction's orange face takes a light ring; the green face of "I
// don't caaare!" an orange one. Unfocused, both have a dark outline.
bool orange(juce::Colour p) {
  return p.getRed() > 200 && p.getGreen() > 120 && p.getGreen() < 200 && p.getBlue() < 110;
}
bool reductionFocused(const juce::Image& shot) {
  return ringBeside(shot, orange,
                    [](juce::Colour p) { return p.getRed() > 150 && p.getGreen() > 150 && p.getBlue() > 150; });
}
bool keepFocused(const juce::Image& shot) {
  return ringBeside(
      shot, [](juce::Colour p) { return p.getGreen() > p.getRed() + 50 && p.getGreen() > p.getBlue() + 30; },
      [](juce::Colour p) { return p.getRed() > 150 && p.getRed() > p.getBlue() + 60; });
}

class ProgramExportClippingTest : public ProgramExportTest {
protected:
  // Pad `key` pressed on the output: the recording from the press on and
  // the frame it first sounds at.
  // A kit shown on the pads may still be prepared for the output a while,
  // so a press that stayed silent is made again.
  std::pair<std::vector<float>, std::size_t> recordPad(const char* key) {
    for (const auto end = juce::Time::getMillisecondCounter() + 60000;;) {
      std::size_t pressedAt = 0;
      recordKeyPress(*reader, *started.window, key, 2 * (std::size_t)rate + (std::size_t)soundFrames, pressedAt);
      const auto frames = reader->frames();
      std::vector<float> recorded(reader->channel(0).begin(), reader->channel(0).begin() + (long)frames);
      std::size_t onset = pressedAt;
      while (onset < frames && std::abs(recorded[onset]) < 1.0e-4f)
        ++onset;
      if (onset + (std::size_t)soundFrames < frames || juce::Time::getMillisecondCounter() > end)
        return {std::move(recorded), onset};
    }
  }

  // "Export WAVs..." into `folder`, named in the folder chooser (it need
  // not exist yet), then Export in the options; the clipping dialog's
  // window once it shows.
  void exportUntilClipping(const juce::File& folder, const char* snapshot) {
    auto& window = *started.window;
    const auto id = std::to_string(window.id());
    // An export before this one has written its files a little before its
    // progress dialog goes, and until then the dialog takes the click.
    ASSERT_TRUE(exportEnded(started.program->id(), 60000)) << started.program->output();
    window.find(title, 1000);
    window.raise();
    const auto before = window.capture();
    ASSERT_EQ(runToEnd({"xdotool", "mousemove", "--window", id, std::to_string(exportButtonX),
                        std::to_string(exportButtonY), "click", "1"}),
              0);
    const auto chooserShot = waitForChooser(window, title, before, 30000);
    ASSERT_TRUE(chooserShot.isValid()) << started.program->output();
    writeSnapshot(std::string("program-export-") + snapshot + "-chooser", chooserShot);
    const auto box = chooserArea(window.size());
    // The folder's full path in the name box; the first Return goes to its
    // parent and keeps the new name, the second chooses it.
    ASSERT_EQ(atChooserPoint(window, box.getWidth() / 2, box.getHeight() - 66,
                             {"click", "1", "sleep", "0.3", "key", "ctrl+a", "type", "--delay", "5",
                              folder.getFullPathName().toStdString()}),
              0);
    ASSERT_EQ(runToEnd({"xdotool", "key", "Return", "sleep", "0.5"}), 0);
    window.raise();
    writeSnapshot(std::string("program-export-") + snapshot + "-named", window.capture());
    ASSERT_EQ(runToEnd({"xdotool", "key", "Return"}), 0);

    ProgramWindow options(started.program->id());
    ASSERT_TRUE(showing(options, "Export WAVs", 30000).isValid()) << started.program->output();
    ASSERT_EQ(runToEnd({"xdotool", "windowfocus", "--sync", std::to_string(options.id()), "key", "Return"}), 0);
  }

  // The clipping dialog of the program, found by the amount in its title.
  std::unique_ptr<ProgramWindow> clippingDialog(const std::string& dialogTitle) {
    auto dialog = std::make_unique<ProgramWindow>(started.program->id());
    if (!showing(*dialog, dialogTitle.c_str(), 60000).isValid())
      return nullptr;
    return dialog;
  }
};

// The pad at +6 dB clips: Return reduces every sound by the dialog's amount,
// and "I don't caaare!" keeps the peaks in 32-bit float. A pad pitched up an
// octave from a 44.1 kHz sound exports as the 48 kHz output plays it.
TEST_F(ProgramExportClippingTest, ClippingChoicesAndAPitchedPadExportAsTheOutputPlays) {
  ASSERT_EQ(ui::saveStartupPreference(true, ui::startupPreferenceFile()), "");
  // The export includes everything, the Master level too, as the output plays it.
  ASSERT_TRUE(ui::startupPreferenceFile()
                  .getParentDirectory()
                  .getChildFile("wav-export.xml")
                  .replaceWithText(
                      "<SorvaneWavExport version=\"2\" bitDepth=\"24\" sampleRate=\"source\" includeEdits=\"1\" "
                      "includeEffects=\"1\" includePadEnvelope=\"1\" includePadBalance=\"1\" includeMaster=\"1\"/>"));
  const juce::File one((temp / "one.wav").string()), two((temp / "two.wav").string()),
      three((temp / "three.wav").string());
  ASSERT_TRUE(writeWav(one, testSound(), rate));
  juce::AudioBuffer<float> slower(2, soundFrames);
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < soundFrames; ++i) {
      const double t = i / 44100.0;
      slower.setSample(c, i,
                       (float)(std::min(1.0, i / 96.0) * std::exp(-3.0 * t) *
                               (0.45 * std::sin(2.0 * juce::MathConstants<double>::pi * 277.0 * t + 0.5 * c) +
                                0.2 * std::sin(2.0 * juce::MathConstants<double>::pi * 1210.0 * t))));
    }
  ASSERT_TRUE(writeWav(two, slower, 44100.0));
  auto loud = testSound();
  loud.applyGain(1.4f);
  ASSERT_TRUE(writeWav(three, loud, rate));

  // The three pads saved as a project, which then gets the pitch and the gain.
  const juce::File project((temp / "Set.sorvane").string());
  {
    ASSERT_NO_FATAL_FAILURE(startOn({one.getFullPathName().toStdString(), two.getFullPathName().toStdString(),
                                     three.getFullPathName().toStdString()},
                                    "sorvane-clipping-reader", "clipping-loaded.log", false));
    ASSERT_NO_FATAL_FAILURE(waitForPadTwo(started, "clipping-loaded.log", 3));
    started.window->raise();
    const auto before = started.window->capture();
    ASSERT_EQ(runToEnd({"xdotool", "windowfocus", "--sync", std::to_string(started.window->id()), "key", "ctrl+s"}), 0);
    ASSERT_NO_FATAL_FAILURE(chooseInDialog(*started.window, before, project, "program-clipping-save-dialog"));
    ASSERT_TRUE(projectSaved(project, 30000)) << started.program->output();
    started.window->requestClose();
    EXPECT_EQ(started.program->waitForExit(30000), 0) << started.program->output();
  }
  {
    auto saved = state::loadProjectFile(project);
    ASSERT_EQ(saved.kit.pad(1).layers().size(), 1u);
    ASSERT_EQ(saved.kit.pad(2).layers().size(), 1u);
    auto pitched = saved.kit.pad(1).layers().front().edit();
    pitched.pitchCents = 1200;
    saved.kit.setLayerEdit(saved.kit.pad(1).layers().front().id(), pitched);
    auto louder = saved.kit.pad(2).layers().front().edit();
    louder.gain = 6000;
    saved.kit.setLayerEdit(saved.kit.pad(2).layers().front().id(), louder);
    state::writeProjectFile(project, saved, juce::File());
  }
  ASSERT_NO_FATAL_FAILURE(
      startOn({project.getFullPathName().toStdString()}, "sorvane-clipping-reader-2", "clipping-reopened.log", false));
  ASSERT_NO_FATAL_FAILURE(waitForPadTwo(started, "clipping-reopened.log", 3));
  const auto [plain, plainOnset] = recordPad("1");
  const auto [octave, octaveOnset] = recordPad("2");

  // Return in the clipping dialog reduces.
  const juce::File reduced((temp / "reduced").string()), kept((temp / "kept").string());
  ASSERT_FALSE(reduced.exists());
  ASSERT_NO_FATAL_FAILURE(exportUntilClipping(reduced, "reduced"));
  // +6 dB on 1.4 times a sound that peaks near 0.62, at the Master's 80 %:
  // about 3 dB too loud.
  std::string amount;
  {
    ProgramWindow search(started.program->id());
    for (const auto end = juce::Time::getMillisecondCounter() + 60000;
         amount.empty() && juce::Time::getMillisecondCounter() < end; juce::Thread::sleep(100))
      for (int tenths = 1; tenths < 100 && amount.empty(); ++tenths) {
        const auto candidate = juce::String(tenths / 10.0, 1).toStdString();
        if (search.find(("Audio clipped by " + candidate + " dB").c_str(), 5))
          amount = candidate;
      }
  }
  ASSERT_FALSE(amount.empty()) << "no clipping dialog\n" << started.program->output();
  auto dialog = clippingDialog("Audio clipped by " + amount + " dB");
  ASSERT_NE(dialog, nullptr);
  writeSnapshot("program-export-clipping-dialog", dialog->capture());
  ASSERT_EQ(runToEnd({"xdotool", "windowfocus", "--sync", std::to_string(dialog->id()), "key", "Return"}), 0);
  const std::vector<juce::File> reducedFiles{reduced.getChildFile("pad-001.wav"), reduced.getChildFile("pad-002.wav"),
                                             reduced.getChildFile("pad-003.wav")};
  ASSERT_TRUE(exported(started.program->id(), reducedFiles, 60000)) << started.program->output();
  const double gain = std::pow(10.0, -std::stod(amount) / 20.0);
  const auto loudReduced = parseWav(fileBytes(reducedFiles[2]));
  for (const auto& file : reducedFiles) {
    const auto wav = parseWav(fileBytes(file));
    EXPECT_EQ(wav.format, 1) << file.getFileName();
    EXPECT_EQ(wav.bits, 24) << file.getFileName();
    EXPECT_LT(peakOf(wav), 8388607.0) << "no sample at full scale in " << file.getFileName();
  }
  // The loud pad's peak is its unreduced peak times the dialog's gain: just
  // under full scale.
  EXPECT_GT(peakOf(loudReduced) / 8388608.0, 0.85);

  // Each pad's file against what the output played, the octave as close as
  // the plain pad.
  EXPECT_EQ(parseWav(fileBytes(reducedFiles[1])).rate, 44100u) << "the octave pad at its sound's rate";
  const auto plainFile = leftChannelAt(reducedFiles[0], 48000);
  const auto octaveFile = leftChannelAt(reducedFiles[1], 48000);
  ASSERT_GE(plainFile.size(), (std::size_t)soundFrames);
  ASSERT_GE(octaveFile.size(), (std::size_t)soundFrames);
  // Both hold the Master level; the files are quieter by the reduction.
  const auto plainMatch = compare(plain, plain.size(), plainFile.data(), plainOnset, 1.0 / gain);
  const auto octaveMatch = compare(octave, octave.size(), octaveFile.data(), octaveOnset, 1.0 / gain);
  EXPECT_GT(plainMatch.correlation, 0.999);
  EXPECT_GT(octaveMatch.correlation, 0.999);
  EXPECT_NEAR(octaveMatch.correlation, plainMatch.correlation, 0.001);
  EXPECT_LT(std::abs(plainMatch.levelDb), 0.1);
  EXPECT_LT(std::abs(octaveMatch.levelDb), 0.1);

  // "I don't caaare!" (before the reduction in the focus order) writes
  // 32-bit float at unity gain.
  ASSERT_NO_FATAL_FAILURE(exportUntilClipping(kept, "kept"));
  dialog = clippingDialog("Audio clipped by " + amount + " dB");
  ASSERT_NE(dialog, nullptr) << started.program->output();
  // Each key waits until the dialog shows its focus where the key expects
  // it: with no button focused, Return reduces.
  const auto focusShows = [&](bool (*shows)(const juce::Image&), const char* snapshot) {
    juce::Image shot;
    for (const auto end = juce::Time::getMillisecondCounter() + 30000; juce::Time::getMillisecondCounter() < end;
         juce::Thread::sleep(100)) {
      dialog->raise();
      shot = dialog->capture();
      if (shows(shot))
        return true;
    }
    writeSnapshot(snapshot, shot);
    return false;
  };
  ASSERT_TRUE(focusShows(reductionFocused, "program-export-clipping-unfocused")) << started.program->output();
  ASSERT_EQ(runToEnd({"xdotool", "windowfocus", "--sync", std::to_string(dialog->id()), "key", "shift+Tab"}), 0);
  ASSERT_TRUE(focusShows(keepFocused, "program-export-clipping-keep-unfocused")) << started.program->output();
  ASSERT_EQ(runToEnd({"xdotool", "windowfocus", "--sync", std::to_string(dialog->id()), "key", "Return"}), 0);
  const std::vector<juce::File> keptFiles{kept.getChildFile("pad-001.wav"), kept.getChildFile("pad-002.wav"),
                                          kept.getChildFile("pad-003.wav")};
  ASSERT_TRUE(exported(started.program->id(), keptFiles, 60000)) << started.program->output();
  const auto loudKept = parseWav(fileBytes(keptFiles[2]));
  EXPECT_EQ(loudKept.format, 3);
  EXPECT_EQ(loudKept.bits, 32);
  EXPECT_GT(peakOf(loudKept), 1.0);
  // The unity render: the reduced file's codes undo the gain within the dither.
  ASSERT_EQ(loudKept.samples.size(), loudReduced.samples.size());
  for (std::size_t i = 0; i < loudKept.samples.size(); ++i)
    ASSERT_NEAR(loudKept.samples[i] * gain * 8388608.0, loudReduced.samples[i], 1.5) << i;
  closeDiscarding(*started.program, *started.window);
}

} // namespace
} // namespace sorvane::test
