// The Controller page on the real program: a new profile named from the
// keyboard is saved as the fourth, and the next start shows it selected; a
// pad learnt from a sequencer port sounds on the JACK output.
#include "app/ui/PreferenceFiles.h"
#include "controller/ControllerProfileFile.h"
#include "platform/Folders.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include "tests/app/ProgramOnJack.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace sorvane::test {
namespace {

// Window points of the Controller page at 1060 x 800.
constexpr int controllerButtonX = 844, viewButtonY = 34;
constexpr int newProfileX = 371, profileRowY = 190, nameEditorX = 500;

void clickAt(const ProgramWindow& window, int x, int y) {
  ASSERT_EQ(xdotool({"mousemove", "--window", std::to_string(window.id()), std::to_string(x), std::to_string(y),
                     "click", "1"}),
            0);
}

// The program started and its Controller page shown.
void openControllerPage(LoggedProgram& program, ProgramWindow& window) {
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(findFullWindow(window, 60000)) << program.output();
  juce::Thread::sleep(1000);
  ASSERT_NO_FATAL_FAILURE(clickAt(window, controllerButtonX, viewButtonY));
  juce::Thread::sleep(1500);
}

// The gold face of a toggled profile button somewhere in the row's span.
bool goldIn(const juce::Image& shot, int fromX, int toX, int y) {
  for (int x = fromX; x < toX; ++x) {
    const auto p = shot.getPixelAt(x, y);
    if (p.getRed() > 170 && p.getGreen() > 110 && p.getGreen() < 200 && p.getBlue() < 110)
      return true;
  }
  return false;
}

class ControllerProgramTest : public ProgramOnJackTest {};

TEST_F(ControllerProgramTest, ANewProfileNamedDrumsIsSavedAndSelectedAtTheNextStart) {
  // The gold of the selected profile button is the Dark one. Started
  // empty, the program has no factory kit loading when it is closed.
  ASSERT_EQ(ui::saveAppearancePreference(ui::Appearance::Dark, ui::appearancePreferenceFile()), "");
  ASSERT_EQ(ui::saveStartupPreference(true, ui::startupPreferenceFile()), "");
  const auto profiles = platform::folders::fenwold() / "controller-profiles-v1.json";
  std::filesystem::remove(profiles);
  {
    std::unique_ptr<LoggedProgram> programStarted;
    std::unique_ptr<ProgramWindow> programWindow;
    ASSERT_NO_FATAL_FAILURE(startWithWindow(programStarted, programWindow, {}, temp.path(), temp / "first.log"));
    auto& program = *programStarted;
    auto& window = *programWindow;
    ASSERT_NO_FATAL_FAILURE(openControllerPage(program, window));
    window.raise();
    writeSnapshot("program-controller-pads-dark", window.capture());
    const auto id = std::to_string(window.id());
    ASSERT_EQ(
        xdotool({"mousemove", "--window", id, std::to_string(newProfileX), std::to_string(profileRowY), "click", "1"}),
        0);
    juce::Thread::sleep(800);
    ASSERT_EQ(xdotool({"mousemove", "--window", id, std::to_string(nameEditorX), std::to_string(profileRowY), "click",
                       "1", "key", "ctrl+a", "type", "Drums"}),
              0);
    ASSERT_EQ(xdotool({"key", "Return"}), 0);
    juce::Thread::sleep(800);
    window.raise();
    writeSnapshot("program-controller-new-profile-dark", window.capture());
    ASSERT_EQ(closeProgram(program, window, "program-controller-not-closed"), 0) << program.output();
  }
  const auto read = prototype::readControllerProfileFile(juce::File(juce::String(profiles.string())));
  ASSERT_TRUE(read);
  ASSERT_EQ(read.value().profiles.size(), 4u);
  EXPECT_EQ(read.value().profiles[3].name(), "Drums");
  EXPECT_EQ(read.value().selectedProfile, 3u);

  std::unique_ptr<LoggedProgram> againStarted;
  std::unique_ptr<ProgramWindow> againWindow;
  ASSERT_NO_FATAL_FAILURE(startWithWindow(againStarted, againWindow, {}, temp.path(), temp / "second.log"));
  auto& again = *againStarted;
  auto& window = *againWindow;
  ASSERT_NO_FATAL_FAILURE(openControllerPage(again, window));
  window.raise();
  const auto shot = window.capture();
  writeSnapshot("program-controller-second-start-dark", shot);
  // Buttons 1 to 3 end near x 284; the fourth, "4 | Drums", is the gold one.
  EXPECT_FALSE(goldIn(shot, 170, 280, profileRowY)) << "another profile is still selected";
  EXPECT_TRUE(goldIn(shot, 290, 420, profileRowY)) << again.output();
  EXPECT_EQ(closeProgram(again, window, "program-controller-not-closed"), 0) << again.output();
}

// Window points of the Controller page's controls, from its layout: the
// page fills the workspace's content area, which starts at (20, 64) below
// the 44-high header, and lays itself out 24 in from each side.
// - The MIDI input chooser: the row 76 to 106 down the page, from x 146 (past
//   the 122-wide label) to 918 (before Refresh and its gap).
constexpr int inputBoxX = 20 + 24 + 122 + 300, inputBoxY = 64 + 76 + 15;
// - Its menu opens under it: a 2-pixel border, then items 26 high, "No MIDI
//   input" first and the devices in the order the system lists them.
constexpr int inputMenuTop = 64 + 106 + 2, inputMenuItemHeight = 26;
// - Pad 1, top left of the 4 x 4 grid: the left column is 56 % of the 972
//   between the margins, the grid square starts 10 + 30 + 12 below the area
//   under the profile row (154) and is centred across. Its pads are 95 to
//   101 wide as the footer holds a status line or not; this point lies in
//   pad 1 either way.
constexpr int padOneX = 20 + 24 + 10 + 48 + 40, padOneY = 64 + 154 + 52 + 48;
// - "Learn Pad": the right column starts 16 past the left one and keeps 14
//   in; the button sits under the 34-high "Assign All" row and an 8 gap.
constexpr int learnPadX = 20 + 584 + 14 + 192, learnPadY = 64 + 154 + 14 + 34 + 8 + 16;

// A port of the test's own on the ALSA sequencer that sends notes, as a
// controller plugged in would.
class SequencerKeys {
public:
  SequencerKeys() {
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, 0) != 0) {
      seq = nullptr;
      return;
    }
    snd_seq_set_client_name(seq, "Sorvane test keys");
    port = snd_seq_create_simple_port(seq, "Sorvane test keys", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                      SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  }
  ~SequencerKeys() {
    if (seq != nullptr)
      snd_seq_close(seq);
  }
  SequencerKeys(const SequencerKeys&) = delete;
  SequencerKeys& operator=(const SequencerKeys&) = delete;

  bool ready() const { return seq != nullptr && port >= 0; }
  // How JUCE names the port among the input devices.
  juce::String identifier() const { return juce::String(snd_seq_client_id(seq)) + "-" + juce::String(port); }

  bool send(int note, bool on) {
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    snd_seq_ev_set_source(&ev, port);
    snd_seq_ev_set_subs(&ev);
    snd_seq_ev_set_direct(&ev);
    if (on)
      snd_seq_ev_set_noteon(&ev, 0, note, 127);
    else
      snd_seq_ev_set_noteoff(&ev, 0, note, 0);
    return snd_seq_event_output_direct(seq, &ev) >= 0;
  }

private:
  snd_seq_t* seq = nullptr;
  int port = -1;
};

TEST_F(ControllerProgramTest, LearnsPadOneFromAVirtualPort) {
  if (!std::filesystem::exists("/dev/snd/seq"))
    GTEST_SKIP() << "SKIPPED: no /dev/snd/seq on this machine, so no virtual MIDI port can be made";
  // The port exists before the program lists the inputs at its start.
  SequencerKeys keys;
  ASSERT_TRUE(keys.ready());
  // The program lists the devices as this process does, in the system's
  // order; its own client has no port yet.
  const auto devices = juce::MidiInput::getAvailableDevices();
  int menuItem = -1;
  for (int i = 0; i < devices.size(); ++i)
    if (devices[i].identifier == keys.identifier())
      menuItem = i + 1;
  ASSERT_GT(menuItem, 0) << "the test's port is not listed";

  // The default profiles hold no notes: note 40 plays pad 5 by default, and
  // learning it for pad 1 replaces the defaults without a conflict.
  std::filesystem::remove(platform::folders::fenwold() / "controller-profiles-v1.json");
  const auto sound = testSound();
  ASSERT_NO_FATAL_FAILURE(
      startOnSound(sound, 48000 * 20, "sorvane-controller-reader", "program-controller-pad-one-loaded"));
  auto& window = *started.window;
  auto& program = *started.program;

  ASSERT_NO_FATAL_FAILURE(clickAt(window, controllerButtonX, viewButtonY));
  juce::Thread::sleep(1500);
  ASSERT_NO_FATAL_FAILURE(clickAt(window, inputBoxX, inputBoxY));
  juce::Thread::sleep(800);
  ASSERT_NO_FATAL_FAILURE(
      clickAt(window, inputBoxX, inputMenuTop + menuItem * inputMenuItemHeight + inputMenuItemHeight / 2));
  juce::Thread::sleep(800);
  ASSERT_NO_FATAL_FAILURE(clickAt(window, padOneX, padOneY));
  juce::Thread::sleep(500);
  ASSERT_NO_FATAL_FAILURE(clickAt(window, learnPadX, learnPadY));
  juce::Thread::sleep(800);
  window.raise();
  const auto learning = window.capture();
  writeSnapshot("program-controller-learning-pad-one", learning);
  // The pad being learnt turns gold; "Learn Pad" does nothing while no
  // input is open.
  ASSERT_TRUE(goldIn(learning, padOneX - 30, padOneX + 50, padOneY)) << "learning never began\n" << program.output();
  // Learning one pad saves as soon as the note arrives.
  ASSERT_TRUE(keys.send(40, true));
  ASSERT_TRUE(keys.send(40, false));
  juce::Thread::sleep(1500);
  window.raise();
  const auto learnt = window.capture();
  writeSnapshot("program-controller-pad-one-learnt", learnt);
  ASSERT_FALSE(goldIn(learnt, padOneX - 30, padOneX + 50, padOneY)) << "note 40 never reached the page";

  reader->record(true);
  ASSERT_TRUE(recordUntil(*reader, 4 * 256, 30000));
  const auto sentAt = reader->frames();
  ASSERT_TRUE(keys.send(40, true));
  // Counted in recorded frames: a loaded machine runs the cycles late.
  const std::size_t wanted = sentAt + 2 * (std::size_t)rate + (std::size_t)soundFrames;
  ASSERT_TRUE(recordUntil(*reader, wanted, 60000));
  reader->record(false);
  ASSERT_TRUE(keys.send(40, false));
  const auto frames = reader->frames();
  for (int c = 0; c < 2; ++c) {
    const auto& recorded = reader->channel(c);
    std::size_t onset = sentAt;
    while (onset < frames && std::abs(recorded[onset]) < 1.0e-4f)
      ++onset;
    ASSERT_LT(onset + (std::size_t)soundFrames, frames) << "channel " << c << " stayed silent after note 40\n"
                                                        << program.output();
    // Velocity sets the level, so only the shape is compared.
    EXPECT_GT(compare(recorded, frames, sound.getReadPointer(c), onset).correlation, 0.99) << "channel " << c;
  }
}

} // namespace
} // namespace sorvane::test
