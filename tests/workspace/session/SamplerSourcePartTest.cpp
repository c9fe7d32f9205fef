/*
 * Tests the holder of the sampler's open source, its playback buffer, its tempo and the cancel
 * flag of a running load. Audio is compared by pointer, so replacing a source keeps the playback
 * only if the very same buffer comes back. Each load gets its own shared flag, which the part lets
 * go of when the load ends.
 */
#include "workspace/session/SamplerSourcePart.h"

#include "tests/support/KitBuilders.h"

#include <gtest/gtest.h>

namespace sorvane::test {
namespace {

using prototype::workspace::SamplerSourcePart;

// Each call makes a new buffer with equal content, so tests can tell the same object from one that
// merely looks the same.
std::shared_ptr<const engine::DecodedAudio> mono(std::uint64_t frames) {
  return std::make_shared<const engine::DecodedAudio>(48000, 1, std::vector<float>(frames, 0.25f));
}

prototype::LoadedSample sampleOf(std::uint32_t seed, std::shared_ptr<const engine::DecodedAudio> audio) {
  // Braces evaluate their elements from left to right, so frameCount() is read before audio is
  // moved away.
  return prototype::LoadedSample{
      testSource(seed, audio->frameCount()), std::move(audio), "loop", {}, std::nullopt, {}, nullptr, {}};
}

TEST(SamplerSourcePartTest, AnotherRecordKeepsThePlaybackOnlyForTheSameAudio) {
  const auto audio = mono(480);
  const auto playback = mono(480);
  struct Case {
    const char* name;
    bool installed;
    std::shared_ptr<const engine::DecodedAudio> replacement;
    bool kept;
  };
  // The second case's buffer equals the first in length and samples; only its identity differs.
  const Case cases[]{
      {"the same audio, relabelled", true, audio, true},
      {"other audio", true, mono(480), false},
      {"no source before", false, audio, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SamplerSourcePart part;
    if (c.installed)
      part.install(sampleOf(1, audio), playback);
    else
      part.setPlayback(playback);
    part.replaceSource(sampleOf(2, c.replacement));
    ASSERT_TRUE(part.source());
    EXPECT_EQ(part.source()->audio, c.replacement);
    EXPECT_EQ(part.playback(), c.kept ? playback : nullptr);
  }
  // Clearing forgets both; the tempo stays what it was.
  SamplerSourcePart part;
  part.install(sampleOf(1, audio), playback);
  part.setTempo({100.0, 140.0, false});
  part.clear();
  EXPECT_FALSE(part.source());
  EXPECT_EQ(part.playback(), nullptr);
  EXPECT_EQ(part.tempo(), (prototype::SamplerTempoOptions{100.0, 140.0, false}));
}

TEST(SamplerSourcePartTest, ACancelReachesTheRunningLoadAndALandedLoadIsNotCancelled) {
  SamplerSourcePart part;
  const auto landed = part.beginLoad();
  ASSERT_NE(landed, nullptr);
  EXPECT_TRUE(part.loadInFlight());
  part.endLoad();
  EXPECT_FALSE(part.loadInFlight());
  EXPECT_FALSE(landed->load());
  // A cancel after the load ended raises nothing it could still reach.
  part.cancelLoad();
  EXPECT_FALSE(landed->load());

  const auto running = part.beginLoad();
  // landed is still held here, so the new flag cannot have reused its address.
  EXPECT_NE(running, landed);
  part.cancelLoad();
  EXPECT_TRUE(running->load());
  // The load counts as running until its end is taken.
  EXPECT_TRUE(part.loadInFlight());
  part.endLoad();
  EXPECT_FALSE(part.loadInFlight());
}

} // namespace
} // namespace sorvane::test
