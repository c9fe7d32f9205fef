/*
 * Renders a reference hit: the first factory kit's samples are prepared at the device rate and
 * compiled with the kit into a snapshot, which a sampler on a fake device plays block by block.
 */
#include "tests/plugin/host/StandaloneReference.h"

#include "decoding/FactoryKits.h"
#include "engine/PlaybackSnapshot.h"
#include "engine/SamplerAudio.h"
#include "tests/support/FakeAudioDevice.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace sorvane::test {

std::vector<std::vector<float>> standaloneReference(double rate, int block, int frames) {
  auto content = prototype::loadFactoryKitContent(0, juce::File(), 268435456);
  std::vector<engine::PreparedSample> prepared;
  // Pads can be empty or share a source, so null entries are skipped and each source id is
  // prepared once.
  for (const auto& sample : content.padSamples)
    if (sample &&
        std::none_of(prepared.begin(), prepared.end(), [&](const auto& p) { return p.id() == sample->source.id(); }))
      prepared.emplace_back(sample->source.id(), sample->audio, static_cast<std::uint32_t>(rate),
                            engine::SampleConversionLimits{});
  engine::PitchPreparationContext context;
  context.tempo = content.state.kit.playbackTempo().targetBpm;
  auto snapshot = engine::PlaybackSnapshot::compile(content.state.kit, prepared, static_cast<std::uint32_t>(rate),
                                                    content.state.renderer, context);
  prototype::SamplerAudio audio;
  FakeAudioDevice device(rate, block);
  audio.setMasterLevel(1.0f);
  audio.setWarm(false);
  device.start(&audio);
  // A failed expectation does not stop the function, so the caller still gets its two channels.
  EXPECT_TRUE(audio.installPlaybackSnapshot(snapshot));
  // The master level settles before the hit.
  std::vector<std::vector<float>> channels;
  device.run(channels, block);
  // Queued after the settling block, whose output is not kept, so frame 0 of the result is the
  // first frame after the trigger.
  audio.queuePadTrigger(0, 1.0f, {}, 0.0, false);
  std::vector<std::vector<float>> out(2);
  // Only whole blocks run, so block must be positive: 1000 frames in blocks of 512 take two
  // passes.
  for (int at = 0; at < frames; at += block) {
    device.run(channels, block);
    for (std::size_t c = 0; c < 2; ++c)
      out[c].insert(out[c].end(), channels[c].begin(), channels[c].end());
  }
  device.stop();
  // Cuts the surplus of the last block, such as 1024 frames down to 1000.
  for (auto& channel : out)
    channel.resize(static_cast<std::size_t>(frames));
  return out;
}

} // namespace sorvane::test
