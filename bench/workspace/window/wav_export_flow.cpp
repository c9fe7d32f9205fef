// The WAV export's own steps around the core export of 16 pads of 10 s
// stereo at 24 bits (kit-file and replace checks, live memory accounting,
// preparation, writing and remembering the choices), run in turns beside
// the core's prepare and finalize of the same sounds; and the options
// dialog for a 128-pad scope, built and laid out.
#include "bench/support/BenchSupport.h"
#include "tests/app/XvfbAtoms.h"
#include "workspace/WavExportChecks.h"
#include "workspace/WavExportPreferences.h"
#include "workspace/session/Session.h"
#include "workspace/session/WavExportJob.h"
#include "workspace/view/WavExportOptionsDialog.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace {

using namespace sorvane;

// The sample maths, the frame count and the decoded audio all share this rate, so changing it
// changes the amount of work in both timed exports.
constexpr std::uint32_t rate = 48000;
constexpr int pads = 16;

// The length of one pad: 480,000 frames in a full run, which is 10 s at 48,000, or 4,800 frames in
// brief mode.
std::uint64_t frames() {
  return bench::briefMode() ? rate / 10 : rate * 10;
}

// Builds the input that every pass reuses, so making the sine waves is never part of a timing. The
// audio is held by shared pointers to const data, so the copy of the request in flowExport shares
// the samples instead of duplicating them.
IntegerWavExportRequest request(const std::filesystem::path& destination) {
  IntegerWavExportRequest r;
  r.destination = destination;
  r.destinationIsFolder = true;
  r.allowExistingDestination = true;
  for (int p = 0; p < pads; ++p) {
    std::vector<float> samples(frames() * 2);
    // Samples are interleaved, and the integer division i / 2 gives both channels of a frame the
    // same phase: samples 6 and 7 both use frame 3. The factor p + 1 gives each pad its own pitch,
    // and 0.7 keeps the peaks below full scale.
    for (std::uint64_t i = 0; i < samples.size(); ++i)
      samples[i] = static_cast<float>(0.7 * std::sin(0.001 * (p + 1) * static_cast<double>(i / 2)));
    IntegerWavExportSound s;
    s.fileName = wavExportPadFileName(p).toStdString();
    s.audio = std::make_shared<const engine::DecodedAudio>(rate, 2, std::move(samples));
    r.sounds.push_back(std::move(s));
  }
  return r;
}

// The steady clock never steps back, so an adjustment of the system time during a run cannot
// distort the result.
double seconds(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double coreExport(const IntegerWavExportRequest& r) {
  // The previous run's output goes before the clock starts, so each run begins without a
  // destination folder and the deletion isn't measured.
  std::filesystem::remove_all(r.destination);
  return seconds([&] {
    WavExportOptions options = defaultWavExportOptions();
    IntegerWavExportExecution execution;
    // The same seed as in flowExport, so that differing dither cannot account for a difference
    // between the two timings.
    execution.ditherSeed = 1;
    auto prepared = PreparedIntegerWavExport::prepare(r, options,
                                                      {wavExportPcmCap, wavExportFloatStagingCap, wavExportOutputCap,
                                                       wavExportStagingDiskCap, wavExportResamplingWorkCap},
                                                      execution);
    prepared->finalize(1.0, execution, WavClippingPolicy::reduceAllSounds);
  });
}

double flowExport(const IntegerWavExportRequest& r, const juce::File& preferences,
                  const std::vector<juce::File>& kitFiles) {
  // The preferences file lies outside this folder, so it survives from one pass to the next.
  std::filesystem::remove_all(r.destination);
  return seconds([&] {
    auto job = std::make_shared<prototype::workspace::WavExportJob>();
    job->request = r;
    job->options = readWavExportPreferences(preferences);
    // Replaces whatever rate the preferences held, so a stored choice cannot change the work being
    // measured.
    job->options.sampleRate = 0;
    job->kitFiles = kitFiles;
    job->liveAudioBudget = prototype::workspace::PreparedAudioPart::defaultBudgetBytes;
    for (const auto& sound : r.sounds)
      job->liveAudio.push_back(sound.audio);
    prototype::workspace::attachWavExportExecution(job);
    // Set after attachWavExportExecution, so that nothing done there can override the seed.
    job->execution.ditherSeed = 1;
    // The result is dropped on purpose: only the time the check takes matters here.
    existingWavExportTargets(job->request);
    // A non-empty text counts as failure. Aborting keeps a run that stopped early from being
    // reported as a fast one.
    if (prototype::workspace::prepareWavExportJob(*job).isNotEmpty())
      std::abort();
    const auto outcome = prototype::workspace::writeWavExportJob(
        *job, 1.0, WavClippingPolicy::reduceAllSounds,
        [&preferences](const WavExportOptions& used) { return writeWavExportPreferences(used, preferences); });
    if (!outcome.succeeded)
      std::abort();
  });
}

} // namespace

int main() {
  sorvane::test::internWindowManagerAtoms();
  // Declared before the parent component and the dialogs, and so destroyed after them, because
  // JUCE components need the initialised library throughout their life.
  juce::ScopedJuceInitialiser_GUI gui;
  const auto r = request(bench::scratchFolder() / "export");
  const juce::File preferences((bench::scratchFolder() / "prefs" / "wav-export.xml").string());
  // These are only paths for the kit-file check to compare; nothing here creates the files.
  std::vector<juce::File> kitFiles;
  for (int p = 0; p < 128; ++p)
    kitFiles.emplace_back((bench::scratchFolder() / "kit" / ("sound-" + std::to_string(p) + ".wav")).string());

  bench::Samples core, flow;
  // Both variants run within each pass, so a slow change in the machine's load affects them about
  // equally.
  for (const int pass : bench::passes()) {
    core.add(pass, coreExport(r));
    flow.add(pass, flowExport(r, preferences, kitFiles));
  }
  // With medians of 0.500 s and 0.540 s this prints 500.0 ms, 540.0 ms and +8.0 %.
  std::printf("16 pads of 10 s stereo to 24-bit WAV: core %.1f ms, with the export's own steps %.1f ms, %+.1f %% "
              "(target at most +10 %%); %s\n",
              core.median() * 1000.0, flow.median() * 1000.0, (flow.median() / core.median() - 1.0) * 100.0,
              bench::machineLoad().c_str());

  std::vector<prototype::workspace::WavExportScopeChoice> choices{{"Current bank 1", std::vector<double>(16, 48000.0)},
                                                                  {"Whole kit", std::vector<double>(128, 48000.0)},
                                                                  {"Selected pads", std::vector<double>(64, 44100.0)}};
  juce::Component parent;
  parent.setSize(1200, 800);
  // Each repetition builds and destroys its own dialog. resized() is called explicitly because
  // setBounds skips it when the size stays the same.
  const auto dialog = bench::repeatTimed([&] {
    ui::WavExportOptionsDialog options(&parent, defaultWavExportOptions(), juce::File("/tmp/Untitled"), choices, 1);
    options.setBounds(0, 0, options.getWidth(), options.getHeight());
    options.resized();
  });
  std::printf("options dialog for a 128-pad scope, built and laid out: %.2f ms (target under 50 ms); %s\n",
              dialog.median * 1000.0, bench::machineLoad().c_str());
  return 0;
}
