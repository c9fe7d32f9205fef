// The plug-in window on a restored project of 128 distinct 0.5 s stereo
// 48 kHz WAV files: opening it to its first paint at 1060 x 800 (the
// workspace built and the processor's project adopted), and one 60 Hz tick
// of the window while nothing changed. There is no peer tool: the lines
// compare with the targets of a window a host opens and a 60 Hz timer.
#include "app/ui/SorvaneLookAndFeel.h"
#include "bench/support/BenchSignals.h"
#include "bench/support/BenchSupport.h"
#include "decoding/SampleImport.h"
#include "platform/Random.h"
#include "plugin/PluginEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <filesystem>
#include <memory>

namespace {

using namespace sorvane;
namespace fs = std::filesystem;

constexpr std::uint32_t rate = 48000;

// How many pads get a sample. The kit itself has 128 pads in both modes, so brief mode leaves pads
// 16 to 127 empty.
int padCount() {
  return bench::briefMode() ? 16 : 128;
}

// Rewrites the file on each call, so settings left by an earlier run in the same folder cannot
// decide how the processor starts.
juce::File emptyStart() {
  const juce::File file(juce::String((bench::scratchFolder() / "startup.xml").string()));
  file.replaceWithText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SorvaneStartup alwaysStartEmpty=\"1\"/>\n");
  return file;
}

// Writes the WAV files, imports each into a kit and returns that kit encoded as host state. This
// all happens before anything is timed.
std::vector<std::uint8_t> projectState() {
  const auto folder = bench::scratchFolder() / "samples";
  fs::create_directories(folder);
  std::vector<domain::PadId> ids;
  for (int i = 0; i < 128; ++i)
    ids.emplace_back(platform::randomUuidBytes());
  domain::Kit kit(domain::KitId(platform::randomUuidBytes()), "Bench", ids);
  for (int i = 0; i < padCount(); ++i) {
    const auto path = folder / ("pad " + std::to_string(i) + ".wav");
    // rate / 2 is 24000 frames, or 0.5 s. The low frequency climbs 3 Hz per pad, from 80 Hz to 461
    // Hz on pad 127, and the seed changes too, so that no two files match. The seed is computed in
    // unsigned arithmetic, where wrapping is well defined.
    bench::writeWavSignal(path, rate / 2, rate, bench::PcmEncoding::Int24,
                          {.lowHz = 80.0 + 3 * i,
                           .channelSpreadHz = 20.0,
                           .highLevel = 0.05,
                           .noiseLevel = 0.05,
                           .seed = static_cast<std::uint32_t>(i) * 2654435761u + 7});
    const auto sample = prototype::importSampleSource(juce::File(path.string()), 1ull << 32, 1ull << 32, {}, {},
                                                      prototype::SampleLoadPurpose::Restore);
    kit.importLayer(static_cast<std::size_t>(i),
                    domain::Layer(domain::LayerId(platform::randomUuidBytes()), sample.source.id(), {}), sample.source);
  }
  auto encoded = plugin::encodeHostState(
      {state::ProjectState{kit, std::nullopt, engine::RendererIdentity::current(), {0, 0}}, 1.0f, false});
  // Ends the process, since there would be no project to open the window on.
  if (!encoded.ok) {
    std::fprintf(stderr, "%s\n", encoded.error.c_str());
    std::exit(1);
  }
  return encoded.bytes;
}

// The timing is in seconds for a whole run, and perRun divides it down to one operation. A median
// of 0.2 s over 2000 ticks prints as 0.1 ms, which meets a 0.2 ms target. Landing exactly on the
// target counts as missed.
void printLine(const char* what, const bench::Timing& timing, int perRun, double targetMs) {
  const double ms = timing.median * 1000.0 / perRun;
  std::printf("%s: median %.4f ms (fastest %.4f, slowest %.4f, %d runs), target under %.1f ms (%s); %s\n", what, ms,
              timing.fastest * 1000.0 / perRun, timing.slowest * 1000.0 / perRun, timing.runs, targetMs,
              ms < targetMs ? "met" : "missed", bench::machineLoad().c_str());
}

} // namespace

int main() {
  // Declared first so that it is destroyed last: JUCE has to stay initialised for as long as the
  // processor and the editors exist.
  juce::ScopedJuceInitialiser_GUI gui;
  plugin::PluginProcessor processor{juce::File(), emptyStart()};
  processor.prepareToPlay(rate, 512);
  const auto bytes = projectState();
  processor.setStateInformation(bytes.data(), static_cast<int>(bytes.size()));
  // setStateInformation returns nothing, so the status text is what tells a finished restore from
  // a failed one.
  if (processor.statusText() != plugin::PluginProcessor::readyText) {
    std::fprintf(stderr, "restore failed: %s\n", processor.statusText().toRawUTF8());
    return 1;
  }
  const plugin::PluginEditor::PreferenceFiles preferences{
      juce::File(juce::String((bench::scratchFolder() / "appearance.xml").string())),
      juce::File(juce::String((bench::scratchFolder() / "pad-keys.xml").string()))};

  // Each run builds a new editor on the same restored processor and destroys it when the lambda
  // ends, before the next run starts. The picture is painted into an image in memory, so no window
  // has to appear on a screen.
  const auto opening = bench::repeatTimed([&] {
    plugin::PluginEditor editor(processor, preferences);
    juce::Image image(juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
    juce::Graphics g(image);
    editor.paintEntireComponent(g, true);
  });
  printLine("the window on a 128-pad kit to its first paint", opening, 1, 300.0);

  // A single editor serves all the ticks, created only after the ones from the opening runs are
  // gone.
  plugin::PluginEditor editor(processor, preferences);
  const int ticks = bench::briefMode() ? 100 : 2000;
  // The callback is called directly, back to back, so the time holds the work of the ticks and
  // none of the waiting between them. Many ticks go into one run because a single one is very
  // short.
  const auto idle = bench::repeatTimed([&] {
    for (int i = 0; i < ticks; ++i)
      editor.timerCallback();
  });
  printLine("one window tick without changes", idle, ticks, 0.2);
  return 0;
}
