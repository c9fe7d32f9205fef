// One full paint of the Mixer at 1240 x 740 with 16 channels and their
// peaks, median of repetitions after a warm-up, beside the frame-time
// target. No peer tool draws this window; the line compares with 12 ms.
#include "bench/support/BenchSupport.h"
#include "workspace/view/KitLoudnessMatchPreview.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

namespace {

using sorvane::prototype::BackgroundJobs;
using sorvane::prototype::KitLoudnessMatchPreview;

} // namespace

int main() {
  juce::ScopedJuceInitialiser_GUI gui;
  juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName("DejaVu Sans");
  auto pool = BackgroundJobs::create({2, 8, std::uint64_t{8} << 30});
  std::vector<KitLoudnessMatchPreview::Input> inputs;
  juce::StringArray names;
  for (std::size_t p = 0; p < 16; ++p) {
    std::mt19937 random(static_cast<unsigned>(p + 1));
    std::uniform_real_distribution<float> noise(-0.2f, 0.2f);
    std::vector<float> samples(2 * 4800);
    for (auto& s : samples)
      s = noise(random);
    sorvane::domain::LayerId::Bytes bytes{};
    bytes[0] = 0x40;
    bytes[15] = static_cast<std::uint8_t>(p + 1);
    inputs.push_back({sorvane::domain::PadAddress::fromIndex(p),
                      sorvane::domain::LayerId(bytes),
                      std::make_shared<const sorvane::engine::DecodedAudio>(48000, 2, std::move(samples)),
                      {},
                      1,
                      {}});
    names.add("Sound " + juce::String(static_cast<int>(p) + 1));
  }
  KitLoudnessMatchPreview mixer(pool, inputs, names, {});
  for (int i = 0; i < 5000 && mixer.isAnalysing(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    mixer.poll();
  }
  juce::Image target(juce::Image::ARGB, mixer.getWidth(), mixer.getHeight(), true);
  const auto paint = [&] {
    juce::Graphics g(target);
    mixer.paintEntireComponent(g, true);
  };
  paint(); // glyphs and gradients are cached by the first paint, even in brief mode
  const auto timing = sorvane::bench::repeatTimed(paint, {21, 0.5, true});
  const double median = timing.median * 1000.0;
  std::printf("Mixer full paint, 1240 x 740, 16 channels%s: median of %d %.3f ms, target under 12 ms%s, %s\n",
              mixer.hasPlan() ? " with peaks" : "", timing.runs, median, median < 12.0 ? "" : " (missed)",
              sorvane::bench::machineLoad().c_str());
  return 0;
}
