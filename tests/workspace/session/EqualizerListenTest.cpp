/*
 * Checks the equalizer listen, which plays the current pad's sound through an edit that is not yet
 * applied. A live listen plays the pad's own audio and takes equalizer changes in place; otherwise
 * the result is rendered first and then played. The tests follow a listen from its start through a
 * swap, restart or render to its end, whether by a stop, a refusal or a change of pad, page or
 * audition. The fixture supplies a mono and a stereo tone, and shows the Edit page, since a listen
 * ends when that page is hidden.
 */
#include "tests/workspace/session/SessionFixture.h"

#include <cmath>
#include <numbers>

namespace sorvane::test {
namespace {

// A 1 kHz tone on the left channel only (both channels of a mono sound).
TestSound tone(std::uint16_t channels, std::uint64_t frames) {
  // Samples are interleaved and start at zero; writing only index i * channels leaves the right
  // channel of a stereo sound silent.
  std::vector<float> samples(static_cast<std::size_t>(frames * channels), 0.0f);
  for (std::uint64_t i = 0; i < frames; ++i)
    samples[static_cast<std::size_t>(i * channels)] =
        0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / 48000.0));
  return {48000, frames, {}, channels, std::move(samples)};
}

// Averages over the samples of all channels together. A sine of amplitude 0.5 gives 0.125 in mono,
// but 0.0625 in a stereo sound whose other channel is silent. The max keeps an empty buffer from
// dividing by zero.
double meanSquare(const engine::DecodedAudio& audio) {
  double sum = 0.0;
  for (float s : audio.samples())
    sum += static_cast<double>(s) * s;
  return sum / std::max<std::size_t>(audio.samples().size(), 1);
}

class EqualizerListenTest : public SessionTest {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    startOutput();
    adopt(stateWithSounds(*session->state(), {{0, tone(1, 48000)}, {1, tone(2, 48000)}}));
    ASSERT_TRUE(reports.lastError.isEmpty()) << reports.lastError;
    ASSERT_EQ(session->state()->samples[0]->audio->channelCount(), 1);
    session->editPreviews().setPageShown(true);
  }

  // Enables the band at index 3, centred on the tone's 1 kHz so that the tone passes when the band
  // is soloed. As the cases below name them, channel 0 is stereo, 1 left, 2 right, 3 mid and 4
  // side.
  static domain::SampleEditSettings withBand(std::uint8_t channel) {
    domain::SampleEditSettings edit;
    auto& band = edit.equalizer.bands[3];
    band.enabled = true;
    band.frequency = 1000;
    band.gain = 6000;
    band.channel = channel;
    return edit;
  }

  // A render that is no longer pending may also have been stopped, which leaves nothing playing,
  // so both conditions are needed.
  bool rendered() {
    return pumpUntil([this] { return !session->equalizerListen().isRenderPending(); }, 10000) &&
           session->equalizerListen().playing() != nullptr;
  }
};

TEST_F(EqualizerListenTest, ALiveListenSwapsTheEqualizerInPlaceAndANewTrimRestartsIt) {
  auto& engine = session->engineAudio();
  domain::SampleEditSettings edit = withBand(0);
  session->equalizerListen().start(edit, std::nullopt, true);
  ASSERT_TRUE(session->equalizerListen().isLive());
  EXPECT_FALSE(session->equalizerListen().isRenderPending()); // nothing rendered
  EXPECT_EQ(session->equalizerListen().playing(), session->state()->samples[0]->audio);
  EXPECT_TRUE(engine.auditionActive());
  // The audition's serial tells a swap from a restart: it stays the same while one audition goes
  // on and differs once another begins.
  const auto serial = engine.auditionSession();

  session->equalizerListen().start(edit, std::nullopt, true); // the same: nothing changes
  edit.equalizer.bands[3].gain = -6000;
  session->equalizerListen().start(edit, std::nullopt, true); // swapped, still the same audition
  EXPECT_TRUE(session->equalizerListen().isLive());
  EXPECT_EQ(engine.auditionSession(), serial);

  // The trim decides which part of the sound is played, so unlike a gain change in a band it needs
  // a new audition, still without a render.
  edit.trimStart = 4800;
  session->equalizerListen().start(edit, std::nullopt, true);
  EXPECT_TRUE(session->equalizerListen().isLive());
  EXPECT_NE(engine.auditionSession(), serial);

  session->equalizerListen().stop();
  EXPECT_FALSE(session->equalizerListen().isListening());
  EXPECT_FALSE(engine.auditionActive());
}

TEST_F(EqualizerListenTest, ASoloBandBandPassesItsChannelOfTheTrimmedRange) {
  struct Case {
    const char* name;
    int pad;
    std::uint8_t channel;
    bool sounding;
  };
  // Side on mono is silent because both channels are equal and their difference is zero; Right of
  // stereo is silent because the tone is only on the left.
  const Case cases[] = {
      {"Mid on mono", 0, 3, true},      {"Side on mono", 0, 4, false}, {"Left of stereo", 1, 1, true},
      {"Right of stereo", 1, 2, false}, {"Stereo", 1, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    session->setCurrentPad(c.pad);
    auto edit = withBand(c.channel);
    edit.trimStart = 12000;
    edit.trimEnd = 36000;
    session->equalizerListen().start(edit, 3, false);
    ASSERT_TRUE(session->equalizerListen().isRenderPending());
    ASSERT_TRUE(rendered());
    const auto& heard = *session->equalizerListen().playing();
    // Soloing a band of one channel yields a mono sound; only the stereo band keeps both channels.
    EXPECT_EQ(heard.channelCount(), c.channel == 0 ? 2 : 1);
    // The range is 36000 - 12000 = 24000 frames; staying under 48000 shows that the whole sound
    // was not rendered.
    EXPECT_GE(heard.frameCount(), 24000u); // the trimmed range, with the filter's tail
    EXPECT_LT(heard.frameCount(), 48000u);
    if (c.sounding)
      EXPECT_GT(meanSquare(heard), 0.01);
    else
      EXPECT_LT(meanSquare(heard), 1e-9);
    session->equalizerListen().stop();
  }
}

TEST_F(EqualizerListenTest, StoppingDuringARenderDiscardsItSilently) {
  auto edit = withBand(0);
  edit.pitchCents = 700; // rendered
  session->equalizerListen().start(edit, std::nullopt, false);
  ASSERT_TRUE(session->equalizerListen().isRenderPending());
  session->equalizerListen().stop();
  EXPECT_FALSE(session->equalizerListen().isRenderPending());
  // Cleared after the stop, so any text found at the end was reported by the discarded render.
  reports.lastError.clear();
  // The condition is never true, so this pumps for the full time and gives a late result the
  // chance to arrive.
  pumpUntil([] { return false; }, 1500);
  EXPECT_EQ(session->equalizerListen().playing(), nullptr);
  EXPECT_FALSE(session->engineAudio().auditionActive());
  EXPECT_TRUE(reports.lastError.isEmpty());
}

TEST_F(EqualizerListenTest, AChangeBeyondGainTrimAndEqualizerLeavesTheLiveListenForARender) {
  auto edit = withBand(0);
  session->equalizerListen().start(edit, std::nullopt, true);
  ASSERT_TRUE(session->equalizerListen().isLive());
  // Reverse cannot be changed in place, so the same live request now stops the live audition and
  // falls back to a render.
  edit.reverse = true;
  session->equalizerListen().start(edit, std::nullopt, true);
  EXPECT_FALSE(session->equalizerListen().isLive());
  EXPECT_TRUE(session->equalizerListen().isRenderPending());
  EXPECT_FALSE(session->engineAudio().auditionActive()); // nothing until the render arrives
  ASSERT_TRUE(rendered());
  EXPECT_TRUE(session->engineAudio().auditionActive());
}

TEST_F(EqualizerListenTest, AListenEndsOnTheNextTickOnceItIsNoLongerCurrent) {
  struct Case {
    const char* name;
    std::function<void()> change;
  };
  const std::vector<Case> cases{
      {"another pad", [this] { session->setCurrentPad(1); }},
      {"another page", [this] { session->editPreviews().setPageShown(false); }},
      {"another audition", [this] { session->engineAudio().stopPreview(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case may have left another pad current or the page hidden, and either would end
    // this listen too.
    session->setCurrentPad(0);
    session->editPreviews().setPageShown(true);
    session->equalizerListen().start(withBand(0), std::nullopt, true);
    ASSERT_TRUE(session->equalizerListen().isListening());
    // The heartbeat is asked to run at 60 Hz during a listen and returns to 30 Hz once it has
    // ended.
    EXPECT_EQ(session->equalizerListen().heartbeatHz(), 60);
    c.change();
    EXPECT_TRUE(pumpUntil([this] { return !session->equalizerListen().isListening(); }, 1000));
    EXPECT_EQ(session->equalizerListen().heartbeatHz(), 30);
  }
}

TEST_F(EqualizerListenTest, RefusalsStopWithoutAMessageAndInvalidSettingsShowTheirText) {
  // Started first so that the refusal below is seen to end a running listen, not merely to start
  // none.
  session->equalizerListen().start(withBand(0), 3, false);
  ASSERT_TRUE(session->equalizerListen().isListening());
  session->equalizerListen().start(withBand(0), 24, false); // no such band
  EXPECT_FALSE(session->equalizerListen().isListening());
  session->equalizerListen().start(withBand(0), 5, false); // a disabled band
  EXPECT_FALSE(session->equalizerListen().isListening());
  EXPECT_TRUE(reports.lastError.isEmpty());

  auto edit = withBand(0);
  // The tone has 48000 frames, so a start at 60000 lies outside it. Unlike the two refusals above,
  // this is an error in the settings and is reported.
  edit.trimStart = 60000; // beyond the sound
  session->equalizerListen().start(edit, std::nullopt, false);
  EXPECT_FALSE(session->equalizerListen().isListening());
  EXPECT_FALSE(reports.lastError.isEmpty());
}

} // namespace
} // namespace sorvane::test

namespace sorvane::test {
namespace {

// An edit applied while its listen plays is heard already: the status does
// not ask to play the pad.
TEST_F(EqualizerListenTest, AnEditAppliedWhileListeningSaysOnlyThatItWasApplied) {
  struct Case {
    bool listening;
    juce::String status;
  };
  for (const auto& c : {Case{true, "Edit applied."}, Case{false, "Edit applied. Play the pad to hear it."}}) {
    auto edit = withBand(0);
    // The gains differ so that the second case applies a real change on top of the first.
    edit.gain = c.listening ? -3000 : -6000;
    if (c.listening)
      session->equalizerListen().start(edit, std::nullopt, true);
    session->sampleEdits().apply(edit, false);
    ASSERT_TRUE(pumpUntil([this] { return idle(); }));
    EXPECT_EQ(reports.status, c.status);
    session->equalizerListen().stop();
  }
}

} // namespace
} // namespace sorvane::test
