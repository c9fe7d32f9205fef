// The previews of unapplied edits: an equalizer-only edit heard live
// (the live sample states' previewEdit, from the edit to the engine playing the new
// equalizer), a band-listen render and the Edit view's waveform preview.
#include "bench/support/BenchSupport.h"
#include "bench/support/MessagePump.h"
#include "engine/EditedWaveformPreview.h"
#include "tests/support/FakeAudioDevice.h"
#include "workspace/session/Session.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>

namespace {

using namespace sorvane;

using bench::pumpUntil;

// Writes a 24-bit, 48 kHz WAV whose two channels carry different sines (about 382 Hz on the left,
// 237 Hz on the right), so the sound cannot be treated as mono. The length is cut to whole frames:
// 10.0 seconds gives 480000.
juce::File writeStereoWav(const std::filesystem::path& path, double seconds) {
  const juce::File file(path.string());
  juce::AudioBuffer<float> buffer(2, static_cast<int>(seconds * 48000));
  for (int i = 0; i < buffer.getNumSamples(); ++i) {
    buffer.setSample(0, i, 0.5f * std::sin(0.05f * static_cast<float>(i)));
    buffer.setSample(1, i, 0.5f * std::sin(0.031f * static_cast<float>(i)));
  }
  juce::WavAudioFormat wav;
  // The writer takes over the raw stream and completes the WAV header when it is destroyed. That
  // happens as this function returns, so a caller must not open the file earlier.
  std::unique_ptr<juce::AudioFormatWriter> writer(
      wav.createWriterFor(new juce::FileOutputStream(file), 48000.0, 2, 24, {}, 0));
  writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples());
  return file;
}

// Gives all eight bands a setting that moves with `step`, so two consecutive steps never yield the
// same edit; the pattern repeats after ten. `step` must not be negative, or the remainders would
// leave their range.
domain::SampleEditSettings equalizerEdit(int step) {
  domain::SampleEditSettings edit;
  auto& eq = edit.equalizer;
  // Alternates between -12000 on even steps and -11000 on odd ones.
  eq.outputGain = -12000 + (step % 2) * 1000;
  for (std::size_t b = 0; b < 8; ++b) {
    eq.bands[b].enabled = true;
    eq.bands[b].frequency = static_cast<std::uint32_t>(100 * (b + 1));
    // Runs from -2000 to 2000 in steps of 1000. For step 3, band 4 gets (7 % 5) * 1000 - 2000 = 0,
    // and at step 4 the same band gets 1000.
    eq.bands[b].gain = static_cast<std::int32_t>(((step + static_cast<int>(b)) % 5) * 1000 - 2000);
  }
  return edit;
}

} // namespace

int main() {
  juce::ScopedJuceInitialiser_GUI juce;
  prototype::workspace::Session session(nullptr);
  test::FakeAudioDevice device(48000.0);
  session.engineAudio().audioDeviceAboutToStart(&device);
  // Both halves are needed: the output must be current and no preparation may still be running.
  // The waits below reuse this test after each change that starts a preparation.
  const auto ready = [&] { return session.outputCurrent() && !session.preparations().inFlight(); };
  // The rate is followed on every turn of the loop, before the test, because readiness is reached
  // over several dispatched messages.
  if (!pumpUntil([&] {
        session.followOutputRate();
        return ready();
      })) {
    std::fprintf(stderr, "The engine did not get ready for the scripted output.\n");
    return 1;
  }
  const auto file = writeStereoWav(bench::scratchFolder() / "pad.wav", bench::briefMode() ? 1.0 : 10.0);
  // The order matters: request, wait, then look at the pad. A preparation that failed also leaves
  // nothing in flight, so `ready` alone would not show that the sound arrived.
  if (!session.preparationFlow().request(juce::StringArray(file.getFullPathName()), 0, nullptr,
                                         workspace_state::Change::loadSounds, "load sounds") ||
      !pumpUntil(ready) || !session.state()->padHoldsSound(0)) {
    std::fprintf(stderr, "The pad did not load.\n");
    return 1;
  }
  std::vector<float> left(256), right(256);
  float* outputs[] = {left.data(), right.data()};
  // One block of 256 frames is pulled by hand on this thread, with no inputs and two outputs,
  // before any edit is timed.
  session.engineAudio().audioDeviceIOCallbackWithContext(nullptr, 0, outputs, 2, 256, {});

  int step = 0;
  constexpr int callsPerRun = 200;
  // A single call is too short to time well, so each run reports the mean of 200. `step` carries
  // on across runs, which keeps every edit different from the one before it.
  const auto timing = bench::repeat([&] {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < callsPerRun; ++i)
      session.liveSampleStates().previewEdit(equalizerEdit(step++));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / callsPerRun;
  });
  // Checked after the timing, so that no figure is printed for edits that never reached a live
  // state.
  if (!session.liveSampleStates().has(0)) {
    std::fprintf(stderr, "The edit was not played live.\n");
    return 1;
  }
  std::printf("equalizer-only previewLiveSampleEdit: median %.3f ms (fastest %.3f, slowest %.3f, %d runs of %d), "
              "target under 0.5 ms (%s)\n",
              timing.median * 1e3, timing.fastest * 1e3, timing.slowest * 1e3, timing.runs, callsPerRun,
              bench::machineLoad().c_str());
  session.liveSampleStates().release();

  // A 30-second stereo sound on pad 2 for the renders.
  const double longSeconds = bench::briefMode() ? 3.0 : 30.0;
  const auto longFile = writeStereoWav(bench::scratchFolder() / "long.wav", longSeconds);
  if (!session.preparationFlow().request(juce::StringArray(longFile.getFullPathName()), 1, nullptr,
                                         workspace_state::Change::loadSounds, "load sounds") ||
      !pumpUntil(ready, 60000) || !session.state()->padHoldsSound(1)) {
    std::fprintf(stderr, "The long sound did not load: %s\n", session.preparations().notice().toRawUTF8());
    return 1;
  }
  session.setCurrentPad(1);
  session.editPreviews().setPageShown(true);

  // Band listen: a soloed band renders the whole sound band-passed.
  domain::SampleEditSettings listen;
  listen.equalizer.bands[0].enabled = true;
  listen.equalizer.bands[0].frequency = 800;
  listen.equalizer.bands[0].gain = 6000;
  // The previous listen is stopped before the clock starts. A run that times out, or ends with
  // nothing to play, returns 1e9 seconds, so a failure cannot pass for a fast render.
  const auto listenTiming = bench::repeat([&] {
    session.equalizerListen().stop();
    const auto start = std::chrono::steady_clock::now();
    session.equalizerListen().start(listen, 0, false);
    if (!pumpUntil([&] { return !session.equalizerListen().isRenderPending(); }) ||
        session.equalizerListen().playing() == nullptr)
      return 1e9;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  });
  session.equalizerListen().stop();
  std::printf("band-listen render of %.0f s stereo 48 kHz: median %.1f ms, %.0fx real time (fastest %.1f ms, "
              "slowest %.1f ms, %d runs), target at least 100x (%s)\n",
              longSeconds, listenTiming.median * 1e3, longSeconds / listenTiming.median, listenTiming.fastest * 1e3,
              listenTiming.slowest * 1e3, listenTiming.runs, bench::machineLoad().c_str());

  // The Edit view's drawing of that sound with an equalizer and effects, each
  // run after a new applied gain so that nothing drawn before serves it.
  session.editPreviews().setWaveformDelayMs(0);
  int drawings = 0;
  std::size_t columns = 0;
  session.editPreviews().setRenderedPreviewHandler(
      [&](std::shared_ptr<const workspace_state::RenderedPreview> preview) {
        // A null preview counts as a drawing too and sets `columns` to 0, so the wait below ends
        // even when nothing was rendered.
        ++drawings;
        columns = preview != nullptr ? preview->peaks.size() : 0;
      });
  int gainStep = 0;
  const auto drawingTiming = bench::repeat([&] {
    domain::SampleEditSettings drawn;
    drawn.equalizer = equalizerEdit(gainStep).equalizer;
    drawn.effects.reverbPercent = 30;
    drawn.effects.delayPercent = 20;
    // The first run applies -100, the 49th -4900, the 50th 0, and then the cycle starts again;
    // neighbouring runs thus always differ.
    drawn.gain = -100 * (++gainStep % 50);
    session.sampleEdits().apply(drawn, true);
    if (!pumpUntil(ready))
      return 1e9;
    // Taken only once the applied edit is prepared, so drawings delivered during that wait are not
    // mistaken for the one requested next. The preparation itself stays outside the measured time.
    const int before = drawings;
    const auto start = std::chrono::steady_clock::now();
    session.waveformPreview().request();
    if (!pumpUntil([&] { return drawings > before; }))
      return 1e9;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  });
  std::printf("waveform preview of %.0f s stereo with equalizer and effects at %zu columns: median %.1f ms "
              "(fastest %.1f, slowest %.1f, %d runs), target under 200 ms (%s)\n",
              longSeconds, columns, drawingTiming.median * 1e3, drawingTiming.fastest * 1e3,
              drawingTiming.slowest * 1e3, drawingTiming.runs, bench::machineLoad().c_str());
  // The handler refers to local counters that are destroyed before `session`, which was declared
  // earlier, so it must be removed while they still exist.
  session.editPreviews().setRenderedPreviewHandler(nullptr);

  // The same drawing rendered cold, with no effects bed cached for it.
  const auto& longSound = *session.state()->samples[1]->audio;
  // Read back from the kit after the last run above, so the cold render uses the settings that
  // were applied there.
  const auto drawnSettings = session.state()->kit.pad(1).layers().front().edit();
  const auto coldTiming = bench::repeat([&] {
    const auto start = std::chrono::steady_clock::now();
    // Called directly on this thread, so unlike the figure above this one includes no message
    // dispatch or polling sleep.
    const auto peaks = engine::renderWaveformEffectsPreview(longSound, drawnSettings, 2048,
                                                            prototype::workspace::PreparedAudioPart::defaultBudgetBytes,
                                                            28, nullptr, session.sampleEdits().effectTempo());
    columns = peaks.peaks.size();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  });
  std::printf("the same drawing rendered cold (no cached effects bed): median %.1f ms (fastest %.1f, slowest %.1f, "
              "%d runs), target under 200 ms (%s)\n",
              coldTiming.median * 1e3, coldTiming.fastest * 1e3, coldTiming.slowest * 1e3, coldTiming.runs,
              bench::machineLoad().c_str());
  // `device` was declared after `session` and is destroyed first, so the engine is told to stop
  // while the device still exists.
  session.engineAudio().audioDeviceStopped();
  return 0;
}
