// The live cue preview of a marker drag on a kit of 128 cue pads cut from
// one source: each drag event compiles the moved edit and installs it in
// the engine (the cue preview part). Drags arrive at 60 Hz, so the
// target is 2 ms an event; no peer tool has it.
#include "bench/support/BenchSupport.h"
#include "bench/support/MessagePump.h"
#include "tests/support/FakeAudioDevice.h"
#include "tests/support/KitBuilders.h"
#include "workspace/session/Session.h"

#include <cmath>
#include <cstdio>

namespace {

using namespace sorvane;

using bench::pumpUntil;

} // namespace

int main() {
  juce::ScopedJuceInitialiser_GUI juce;
  const std::uint64_t frames = 60 * 48000;
  std::vector<float> samples(frames * 2);
  for (std::uint64_t i = 0; i < samples.size(); ++i)
    samples[i] = 0.3f * std::sin(0.01f * static_cast<float>(i));
  const auto audio = std::make_shared<const engine::DecodedAudio>(48000, 2, std::move(samples));
  const prototype::LoadedSample source{test::testSource(3, frames), audio, "source", {}, std::nullopt, {}, nullptr, {}};

  prototype::workspace::Session session(nullptr);
  test::FakeAudioDevice device(48000.0);
  session.engineAudio().audioDeviceAboutToStart(&device);
  const auto idle = [&] { return session.outputCurrent() && !session.preparations().inFlight(); };
  if (!pumpUntil([&] {
        session.followOutputRate();
        return idle();
      }))
    return 1;
  std::vector<prototype::SamplerCue> cues;
  for (int pad = 0; pad < 128; ++pad)
    cues.push_back({pad, static_cast<std::uint64_t>(pad) * (frames / 130), 0, 0, domain::StretchEngine::Signalsmith});
  session.cueAssignment().request(source, cues);
  if (!pumpUntil([&] {
        session.cueAssignment().assign();
        return idle() && !session.cueAssignment().inFlight();
      }) ||
      session.state()->kit.pad(127).layers().empty()) {
    std::fprintf(stderr, "The cue pads were not assigned.\n");
    return 1;
  }

  std::vector<float> left(256), right(256);
  float* outputs[] = {left.data(), right.data()};
  int step = 0;
  const auto timing = bench::repeat([&] {
    auto dragged = cues;
    dragged[5].startFrame += static_cast<std::uint64_t>(1 + step++ % 400) * 10;
    const double start = bench::wallSeconds();
    session.cuePreview().preview(source, dragged);
    const double took = bench::wallSeconds() - start;
    // The audio thread takes the new snapshot between two drag events.
    session.engineAudio().renderBlock(outputs, 2, 256, {});
    return took;
  });
  if (!session.cuePreview().active())
    std::fprintf(stderr, "The preview did not start.\n");
  session.cuePreview().end();
  const double ms = timing.median * 1000.0;
  std::printf("cue preview, one drag event on 128 cue pads: %.4f ms (fastest %.4f), target under 2.0 ms%s (%s)\n", ms,
              timing.fastest * 1000.0, ms < 2.0 ? "" : ", missed", bench::machineLoad().c_str());
  return 0;
}
