// The hosted workspace's own side of a host rate: HostedPart::prepareWaveforms of
// all six factory kits (96 sounds) at the host's rate, beside sox converting
// the same 96 files to that rate in the same run; and HostedPart::publishState of a
// kit of 128 loaded pads.
#include "bench/support/BenchSupport.h"
#include "decoding/FactoryKits.h"
#include "decoding/SampleImport.h"
#include "platform/Random.h"
#include "tests/support/FakeAudioDevice.h"
#include "workspace/session/ProjectDocument.h"
#include "workspace/session/Session.h"

#include <cstdio>
#include <memory>
#include <mutex>

// The libraries are built without modal loops, so the benchmark drives
// JUCE's own dispatch step for the Linux message queue.
namespace juce {
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace {

using namespace sorvane;

bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 60000) {
  const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
  while (!done()) {
    if (juce::Time::getMillisecondCounterHiRes() > end)
      return false;
    if (!juce::dispatchNextMessageOnSystemQueue(true))
      juce::Thread::sleep(0);
  }
  return true;
}

// The six kits side by side on pads 1 to 96, each pad with its sound's file.
struct AllKits {
  std::shared_ptr<workspace_state::State> state;
  std::vector<juce::File> files;
};

// `rate` other than the factory's 48 kHz: each sound is first made a WAV
// file at that rate (by sox) and imported from there.
AllKits allFactoryKits(const juce::File& folder, std::size_t padsWanted, std::uint32_t rate = 48000) {
  AllKits all;
  std::vector<prototype::FactoryKitContent> kits;
  for (std::size_t k = 0; k < prototype::factoryKits().size(); ++k)
    kits.push_back(prototype::loadFactoryKitContent(k, folder, std::uint64_t{1} << 33));
  std::vector<domain::PadId> padIds;
  for (const auto& pad : kits[0].state.kit.pads())
    padIds.push_back(pad.id());
  all.state = std::make_shared<workspace_state::State>(domain::Kit(kits[0].state.kit.id(), "All factory kits", padIds),
                                                       engine::RendererIdentity::current());
  for (std::size_t pad = 0; pad < padsWanted; ++pad) {
    auto& content = kits[(pad / 16) % kits.size()];
    const auto& from = content.state.kit.pad(pad % 16);
    auto sample = prototype::loadedSampleOf(*content.padSamples[pad % 16]);
    if (rate != 48000) {
      const auto converted = bench::scratchFolder() / ("source-" + std::to_string(pad) + ".wav");
      if (!bench::timeCommand({"sox", sample.file.getFullPathName().toStdString(), "-b", "24", converted.string(),
                               "rate", "-v", std::to_string(rate)}))
        throw std::runtime_error("sox could not make the sources");
      sample = prototype::loadedSampleOf(
          prototype::importSampleSource(juce::File(converted.string()), std::uint64_t{1} << 32, std::uint64_t{1} << 32,
                                        nullptr, {}, prototype::SampleLoadPurpose::Preview));
    }
    const auto& layer = from.layers().front();
    const domain::Layer fresh(domain::LayerId(platform::randomUuidBytes()), sample.source.id(), layer.edit());
    if (all.state->kit.findSource(sample.source.id()) == all.state->kit.sources().end())
      all.state->kit.importLayer(pad, fresh, sample.source);
    else
      all.state->kit.addLayer(pad, fresh);
    if (pad < 96)
      all.files.push_back(sample.file);
    all.state->samples[pad] = std::move(sample);
  }
  return all;
}

} // namespace

int main() {
  juce::ScopedJuceInitialiser_GUI juce;
  const juce::File folder((bench::scratchFolder() / "factory").string());
  // The sounds at 44.1 kHz, for a host at 48 kHz; and as they ship, at
  // the host's rate.
  const auto kits44 = allFactoryKits(folder, 96, 44100);
  const auto kits = allFactoryKits(folder, 96);

  std::recursive_mutex hostMutex;
  juce::CriticalSection hostLock;
  prototype::SamplerAudio engine;
  engine.bindHostLocks(&hostMutex, &hostLock);
  std::vector<std::unique_ptr<test::FakeAudioDevice>> devices;
  prototype::workspace::Session session(&engine);
  // The host recalls nothing meanwhile: every revision stays current.
  session.hosting().setRecallCheck([](std::uint64_t) { return true; });
  session.hosting().setPublisher([](const state::ProjectState&, const auto&) { return std::uint64_t{1}; });

  prototype::workspace::ProjectOpen opened;
  opened.fileRead = true;
  const std::uint32_t rate = 48000;
  for (const auto* set : {&kits44, &kits}) {
    opened.state = set->state;
    session.document().installOpenedProject(opened, {});
    const std::uint32_t sourceRate = set == &kits44 ? 44100 : 48000;
    devices.push_back(std::make_unique<test::FakeAudioDevice>(rate));
    engine.audioDeviceAboutToStart(devices.back().get());
    session.hosting().installProjectAudio(*session.state());
    bench::Samples ours, sox;
    for (const int pass : bench::passes(5)) {
      const double start = bench::wallSeconds();
      session.hosting().prepareWaveforms();
      if (!pumpUntil([&] { return !session.preparations().inFlight(); }) ||
          session.preparations().preparedRate() != (int)rate) {
        std::fprintf(stderr, "the hosted preparation did not finish at %u Hz\n", rate);
        return 1;
      }
      ours.add(pass, bench::wallSeconds() - start);
      double peer = 0.0;
      bool ran = true;
      for (std::size_t i = 0; i < set->files.size() && ran; ++i) {
        const auto out = bench::scratchFolder() / ("sox-" + std::to_string(i) + ".wav");
        const auto seconds = bench::timeCommand(
            {"sox", set->files[i].getFullPathName().toStdString(), "-r", std::to_string(rate), out.string()});
        ran = seconds.has_value();
        peer += seconds.value_or(0.0);
      }
      if (ran)
        sox.add(pass, peer);
    }
    const std::string what = "prepareHostedWaveforms, six factory kits (96 sounds at " + std::to_string(sourceRate) +
                             " Hz) for a host at " + std::to_string(rate) + " Hz";
    bench::printComparison(what, 1.0 / ours.median(), "sox -r " + std::to_string(rate),
                           sox.empty() ? std::nullopt : std::optional<double>(1.0 / sox.median()), "runs/s");
    std::printf("  ours %.1f ms, sox %.1f ms\n", ours.median() * 1000.0, sox.median() * 1000.0);
    // Where the time goes: the conversions alone, then the compile of the
    // converted kit with an empty pitch preparation cache.
    std::vector<engine::PreparedSample> prepared;
    const double convertStart = bench::wallSeconds();
    for (const auto& sample : set->state->samples)
      if (sample)
        prepared.emplace_back(sample->source.id(), sample->audio, rate, engine::SampleConversionLimits{});
    const double converted = bench::wallSeconds() - convertStart;
    engine::OrlithPreparationCache cache;
    engine::PitchPreparationContext context;
    context.cache = &cache;
    context.tempo = 120.0;
    const double compileStart = bench::wallSeconds();
    const auto snapshot =
        engine::PlaybackSnapshot::compile(set->state->kit, prepared, rate, set->state->renderer, context);
    std::printf("  of which converting %.1f ms, compiling with a cold pitch cache %.1f ms\n", converted * 1000.0,
                (bench::wallSeconds() - compileStart) * 1000.0);
  }

  // Publication of 128 loaded pads: each run selects another pad, so every
  // call builds and hands over a new snapshot.
  const auto full = allFactoryKits(folder, 128);
  opened.state = full.state;
  session.document().installOpenedProject(opened, {});
  int pad = 0;
  const auto publication = bench::repeat([&] {
    session.setCurrentPad(++pad % 128);
    const double start = bench::wallSeconds();
    session.hosting().publishState();
    return bench::wallSeconds() - start;
  });
  std::printf("publishHostState, 128 loaded pads: median %.3f ms (fastest %.3f, slowest %.3f, %d runs; target 2 ms; "
              "%s)\n",
              publication.median * 1000.0, publication.fastest * 1000.0, publication.slowest * 1000.0, publication.runs,
              bench::machineLoad().c_str());
  // The same pads read from other files than the kit records: every
  // source is relinked.
  auto moved = std::make_shared<workspace_state::State>(*full.state);
  for (auto& sample : moved->samples)
    if (sample)
      sample->file = juce::File("/moved").getChildFile(sample->file.getFileName());
  opened.state = moved;
  session.document().installOpenedProject(opened, {});
  const auto relinking = bench::repeat([&] {
    session.setCurrentPad(++pad % 128);
    const double start = bench::wallSeconds();
    session.hosting().publishState();
    return bench::wallSeconds() - start;
  });
  std::printf("publishHostState, 128 loaded pads all relinked: median %.3f ms (fastest %.3f, slowest %.3f, %d runs; "
              "target 2 ms; %s)\n",
              relinking.median * 1000.0, relinking.fastest * 1000.0, relinking.slowest * 1000.0, relinking.runs,
              bench::machineLoad().c_str());
  const auto building = bench::repeat([&] {
    const double start = bench::wallSeconds();
    const auto snapshot = session.hosting().buildProjectSnapshot();
    return bench::wallSeconds() - start;
  });
  const auto retaining = bench::repeat([&] {
    const double start = bench::wallSeconds();
    session.hosting().retainAudio();
    return bench::wallSeconds() - start;
  });
  std::printf("  of which building the snapshot %.3f ms, retaining the audio %.3f ms\n", building.median * 1000.0,
              retaining.median * 1000.0);
  return 0;
}
