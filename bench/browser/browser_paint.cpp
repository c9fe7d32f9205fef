// A paint of the file browser at 1060 x 800 listing 10,000 rows, as the
// Browse page shows it, and how soon the first 256 rows of a scan reach the
// list when the browser takes batches at every poll (its timer adds at most
// its 30 ms period on top).
#include "bench/support/BenchSupport.h"
#include "browser/view/FileBrowser.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

int main() {
  using namespace sorvane;
  juce::ScopedJuceInitialiser_GUI gui;
  const auto root = bench::scratchFolder() / "rows";
  std::filesystem::create_directories(root);
  for (int i = 0; i < 10000; ++i)
    std::ofstream(root / ("sample" + std::to_string(10000 + i) + ".wav")) << "x";

  prototype::FileBrowser browser(juce::File{});
  browser.setSize(1060, 800);
  bench::Samples firstRows;
  for (const int pass : bench::passes(bench::briefMode() ? 1 : 7)) {
    browser.openFolder(juce::File(juce::String(root.string())));
    const double scanStart = bench::wallSeconds();
    double first = 0;
    while (browser.isScanning() && bench::wallSeconds() - scanStart < 60) {
      browser.poll();
      if (first == 0 && browser.visibleEntries().size() >= 256)
        first = bench::wallSeconds() - scanStart;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    firstRows.add(pass, first > 0 ? first : bench::wallSeconds() - scanStart);
  }
  std::printf("first 256 rows in the list after %.2f ms\n", firstRows.median() * 1000.0);
  browser.list().selectRow(3);
  std::printf("rows %zu\n", browser.visibleEntries().size());

  juce::Image image(juce::Image::ARGB, 1060, 800, true);
  const auto timing = bench::repeatTimed([&] {
    juce::Graphics g(image);
    browser.paintEntireComponent(g, true);
  });
  std::printf(
      "file browser paint at 1060 x 800 with 10,000 rows: median %.3f ms (fastest %.3f, slowest %.3f, %d runs)\n",
      timing.median * 1000.0, timing.fastest * 1000.0, timing.slowest * 1000.0, timing.runs);
  bench::printLoad("file browser paint");
  return 0;
}
