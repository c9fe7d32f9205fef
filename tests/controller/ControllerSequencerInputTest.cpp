/*
 * Sends a note from a sequencer port that the test itself creates and checks that the controller
 * input, having opened that port as a device, passes the note to its playback callback. The
 * results travel in atomics, so the callbacks may run on a thread other than the test's. The input
 * lives in an inner scope, so it is gone before the release count is checked and the sequencer is
 * closed.
 */
#include "controller/ControllerMidiInput.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace sorvane::prototype {
namespace {

// A real input: a sequencer port made by the test, opened by the page like
// any device, with a note sent through the sequencer.
TEST(ControllerSequencerInput, ANoteFromASequencerPortPlaysAPad) {
  if (!std::filesystem::exists("/dev/snd/seq"))
    GTEST_SKIP() << "No ALSA sequencer on this machine (/dev/snd/seq is missing)";
  juce::MessageManager::getInstance();
  snd_seq_t* seq = nullptr;
  ASSERT_EQ(snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, 0), 0);
  snd_seq_set_client_name(seq, "Sorvane test keys");
  const int port =
      snd_seq_create_simple_port(seq, "Sorvane test keys", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                 SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  ASSERT_GE(port, 0);

  // MIDI notes run from 0 to 127, so -1 can mean that nothing has arrived yet.
  std::atomic<int> note{-1};
  std::atomic<int> releases{0};
  {
    ControllerMidiInput input(
        juce::File(), nullptr,
        [&](const ControllerMidiInput::MidiPlaybackEvent& e) {
          if (!e.noteOff)
            note = static_cast<int>(e.note);
        },
        [&] { ++releases; }, nullptr, ControllerInput::Devices);
    // Item ids are the device index plus 2, so index 0 gives item 2, and 0 stays free to mean not
    // found.
    int item = 0;
    for (int i = 0; i < input.devices().size(); ++i)
      if (input.devices()[i].name.contains("Sorvane test keys"))
        item = i + 2;
    ASSERT_NE(item, 0) << "the test's port is not listed";
    input.openSelectedInput(item);
    ASSERT_TRUE(input.hasOpenInput()) << input.statusText();
    EXPECT_EQ(input.statusText(), "Listening to " + input.devices()[item - 2].name.toStdString() + ".");

    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    snd_seq_ev_set_source(&ev, port);
    // Addresses the event to the port's subscribers, so it arrives only through the connection
    // made by opening the input.
    snd_seq_ev_set_subs(&ev);
    snd_seq_ev_set_direct(&ev);
    snd_seq_ev_set_noteon(&ev, 0, 64, 100);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // An event sent before the connection is ready would be lost, so the note is repeated every 20
    // ms for up to five seconds.
    while (note == -1 && std::chrono::steady_clock::now() < deadline) {
      snd_seq_event_output_direct(seq, &ev);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(note.load(), 64);
  }
  EXPECT_GE(releases.load(), 1); // the page releases held notes as it goes
  snd_seq_close(seq);
}

} // namespace
} // namespace sorvane::prototype
