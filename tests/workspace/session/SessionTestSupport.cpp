/*
 * Lets session tests hold and count background preparations, turn the message loop by hand, and
 * build sounds either as real WAV files or directly in memory. A test typically sets the hold
 * flag, starts some work, then pumps the loop until its condition holds. The flag and both
 * counters are shared by the whole process, so their values carry over from one session to the
 * next until something resets them.
 */
#include "tests/workspace/session/SessionTestSupport.h"

#include "decoding/SampleImport.h"
#include "tests/support/KitBuilders.h"
#include "tests/support/Signals.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <thread>

// The libraries are built without modal loops, so tests drive JUCE's own
// dispatch step for the Linux message queue.
namespace juce {
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace sorvane::test {

std::atomic<bool> holdPreparations{false};
std::atomic<int> startedPreparations{0};
std::atomic<int> cancelledPreparations{0};

void holdPreparationsOf(prototype::workspace::Session& session) {
  session.preparations().setStartHook([](const std::function<bool()>& cancelled) {
    ++startedPreparations;
    // Clearing the flag or cancelling the preparation ends the wait. A cancel that comes after
    // this hook has returned is not counted.
    while (holdPreparations.load() && !cancelled())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (cancelled())
      ++cancelledPreparations;
  });
}

prototype::LoadedSample importedTestLoop(const juce::File& file, std::uint64_t frames, double rate, int seed) {
  file.getParentDirectory().createDirectory();
  {
    // The inner scope destroys the writer before the import below, which completes the WAV header
    // and closes the file; the writer owns the stream released to it.
    juce::WavAudioFormat wav;
    auto stream = file.createOutputStream();
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.release(), rate, 2, 24, {}, 0));
    const auto noise = test::noise(frames, static_cast<std::uint32_t>(seed), 0.5f, 1);
    juce::AudioBuffer<float> buffer(2, static_cast<int>(frames));
    for (int ch = 0; ch < 2; ++ch)
      buffer.copyFrom(ch, 0, noise.data(), static_cast<int>(frames));
    writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples());
  }
  return prototype::loadedSampleOf(prototype::importSampleSource(
      file, 1ull << 30, 1ull << 30, nullptr, [] { return false; }, prototype::SampleLoadPurpose::Preview));
}

bool pumpUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
  // The condition is tested before the clock, so one that already holds succeeds even with a
  // timeout of 0. It runs once per turn and may do work of its own.
  while (!done()) {
    if (juce::Time::getMillisecondCounterHiRes() > end)
      return false;
    // The dispatch does not block, so the sleep keeps an empty queue from spinning the CPU.
    if (!juce::dispatchNextMessageOnSystemQueue(true))
      juce::Thread::sleep(1);
  }
  return true;
}

std::shared_ptr<workspace_state::State> stateWithSounds(const workspace_state::State& base,
                                                        const std::map<int, TestSound>& sounds) {
  auto state = std::make_shared<workspace_state::State>(base);
  static std::uint32_t seed = 5000; // source and layer IDs stay new across calls
  for (const auto& [pad, sound] : sounds) {
    ++seed;
    const domain::AudioFingerprint fingerprint("sorvane.ieee754-f32le-interleaved", 1, testDigest(0xaa), sound.rate,
                                               sound.channels, sound.frames);
    // The digest takes only the low byte of the seed (5001 gives 137), so it repeats after 256
    // sounds while the IDs do not.
    domain::SampleSource source(testId<domain::SampleId>(seed),
                                domain::SourceIdentity(testDigest(static_cast<std::uint8_t>(seed)), 1000, fingerprint),
                                testPath("/samples/pad" + std::to_string(pad) + ".wav"), std::nullopt, {});
    domain::Layer layer(testId<domain::LayerId>(seed), source.id(), domain::SampleEditSettings{});
    state->kit.importLayer(static_cast<std::size_t>(pad), layer, source);
    if (!sound.padName.empty())
      state->kit.setPadName(static_cast<std::size_t>(pad), sound.padName);
    auto samples = sound.samples;
    // The default sound fills 48000 * 2 = 96000 values.
    if (samples.empty())
      samples.assign(static_cast<std::size_t>(sound.frames * sound.channels), 0.25f);
    // The kit's layer and this entry must share the pad index and the source, or the two halves of
    // the state would disagree.
    state->samples[static_cast<std::size_t>(pad)] = prototype::LoadedSample{
        source,
        std::make_shared<const engine::DecodedAudio>(sound.rate, sound.channels, std::move(samples)),
        "pad" + juce::String(pad),
        {},
        std::nullopt,
        {},
        nullptr,
        {}};
  }
  return state;
}

} // namespace sorvane::test
