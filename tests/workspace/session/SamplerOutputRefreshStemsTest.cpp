/*
 * Tests that prepared stems are rebuilt when the output device changes its rate. SetUp loads a
 * source at 48000 Hz, prepares its stems at that rate and stands in for the sampler view with
 * hooks that read and fill `shown`. Each test then switches to a 44100 Hz device and pumps until
 * one install has arrived. Playing stems reach the view with their place kept, while idle ones are
 * just replaced in the session.
 */
#include "tests/workspace/session/StemSessionFixture.h"

#include <gtest/gtest.h>

namespace sorvane::test {
namespace {

using prototype::workspace::SamplerOutputRefreshPart;
using prototype::workspace::Session;

// The stems' preview follows the output rate with the source, keeping the
// mix it plays and, while it plays, its place.
class SamplerOutputRefreshStemsTest : public StemSessionTest {
protected:
  void SetUp() override {
    StemSessionTest::SetUp();
    loadSource(48000, 48000);
    prototype::workspace::SamplerStemSet set;
    makeStems(set);
    prototype::workspace::prepareStemPreview(set, 48000, 2, session->samplerSources().source()->audio, {});
    session->samplerStems().replaceLive(set);
    shown.source = session->samplerSources().source();
    shown.playback = session->samplerSources().source()->audio;
    SamplerOutputRefreshPart::Hooks output;
    // Returns a copy, so a refresh works from the view as it was at that moment.
    output.read = [this] { return shown; };
    output.install = [this](auto playback, auto stems, auto, const juce::String&) {
      ++installs;
      shown.playback = std::move(playback);
      installedStems = std::move(stems);
      return true;
    };
    session->samplerOutput().setHooks(std::move(output));
  }
  void switchDevice(double rate) {
    device = std::make_unique<FakeAudioDevice>(rate);
    session->engineAudio().audioDeviceAboutToStart(device.get());
  }

  SamplerOutputRefreshPart::View shown;
  int installs = 0;
  std::shared_ptr<prototype::StreamingPreview> installedStems;
};

TEST_F(SamplerOutputRefreshStemsTest, PlayingStemsKeepTheirMixAndPlaceAtTheNewRate) {
  shown.playing = true;
  // The place is kept as a share of the length, not as a frame number: 24000 of 48000 frames
  // becomes about 22050 of 44100, and two frames of rounding are allowed.
  shown.playheadFrame = 24000; // half way
  const auto before = session->samplerStems().live().preview;
  switchDevice(44100.0);
  ASSERT_TRUE(pumpUntil([this] { return installs == 1; }, 20000));
  EXPECT_EQ(shown.playback->sampleRate(), 44100u);
  const auto& after = session->samplerStems().live().preview;
  ASSERT_NE(after, nullptr);
  EXPECT_NE(after, before);
  EXPECT_EQ(after->sampleRate(), 44100);
  EXPECT_EQ(after->audibleSources(), 2u);
  EXPECT_EQ(installedStems, after); // the view plays it at once
  EXPECT_NEAR(static_cast<double>(after->playPosition()), after->frameCount() / 2.0, 2.0);
  EXPECT_EQ(session->samplerSources().playback(), shown.playback);
}

TEST_F(SamplerOutputRefreshStemsTest, StemsThatAreNotPlayingAreRebuiltButNotHandedToTheView) {
  switchDevice(44100.0);
  ASSERT_TRUE(pumpUntil([this] { return installs == 1; }, 20000));
  // Null because the view was not playing. The rebuilt stems are found in the session instead,
  // standing at frame 0.
  EXPECT_EQ(installedStems, nullptr);
  EXPECT_EQ(session->samplerStems().live().preview->sampleRate(), 44100);
  EXPECT_EQ(session->samplerStems().live().preview->playPosition(), 0u);
}

} // namespace
} // namespace sorvane::test
