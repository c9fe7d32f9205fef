/*
 * Checks the memory budget for sampler previews by comparing what remains before and after buffers
 * are shown, admitted and let go. The expected numbers follow from buffer sizes: two channels of
 * four-byte floats make 8 bytes a frame.
 */
#include "tests/support/KitBuilders.h"
#include "tests/workspace/session/SessionFixture.h"

#include <gtest/gtest.h>

namespace sorvane::test {
namespace {

using prototype::workspace::SamplerPreviewMemoryPart;

std::shared_ptr<const engine::DecodedAudio> stereo(std::uint64_t frames) {
  return std::make_shared<const engine::DecodedAudio>(48000, 2, std::vector<float>(frames * 2, 0.5f));
}

prototype::LoadedSample sampleOf(std::shared_ptr<const engine::DecodedAudio> audio) {
  // Braced initialisers run from left to right, so the frame count is read before audio is moved
  // from.
  return prototype::LoadedSample{
      testSource(41, audio->frameCount()), std::move(audio), "loop", {}, std::nullopt, {}, nullptr, {}};
}

using SamplerPreviewMemoryTest = SessionTest;

TEST_F(SamplerPreviewMemoryTest, TheSamplersBuffersCountOnceAndAdmittedOnesKeepCounting) {
  const auto before = session->samplerPreviewMemory().remaining();
  const auto source = stereo(1000); // 8000 bytes
  const auto playback = stereo(500);
  session->samplerSources().replaceSource(sampleOf(source));
  session->samplerPreviewMemory().setViewAudio([&] { return SamplerPreviewMemoryPart::ViewAudio{source, playback}; });
  EXPECT_EQ(session->samplerPreviewMemory().remaining(), before - 8000 - 4000);

  juce::String status;
  session->samplerStatus().setHandler([&](const juce::String& text, bool alert) {
    if (alert)
      status = text;
  });
  const auto next = stereo(2000);
  ASSERT_TRUE(session->samplerPreviewMemory().admit(sampleOf(next), source, nullptr));
  EXPECT_TRUE(status.isEmpty());
  // The admitted source counts now, even once the sampler lets it go.
  session->samplerSources().clear();
  session->samplerPreviewMemory().setViewAudio(nullptr);
  // The playback buffer's 4000 bytes are free again, while the source (8000) and the admitted
  // sample (2000 x 8 = 16000) still count.
  EXPECT_EQ(session->samplerPreviewMemory().remaining(), before - 8000 - 16000);
}

} // namespace
} // namespace sorvane::test
