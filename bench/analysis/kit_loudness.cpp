// The Mixer's kit loudness plan of 16 stereo 10 s pads at 48 kHz on one
// worker, beside libebur128 measuring the momentary loudness and sample peak
// of the same pads in the same run. Each figure is the median of
// repetitions after a warm-up pass; the load average is printed with them.
#include "analysis/frontends/KitLoudnessAnalyzer.h"
#include "bench/support/BenchSupport.h"

#include <ebur128.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

using sorvane::prototype::BackgroundJobs;
using sorvane::prototype::KitLoudnessAnalyzer;

constexpr std::uint32_t rate = 48000;
constexpr std::size_t pads = 16;

// Brief mode shortens a pad to 2 s, so the 16 pads hold 32 s of audio instead of 160 s. Both the
// signals and the final speed figures use this length, so they must keep agreeing on it.
double seconds() {
  return sorvane::bench::briefMode() ? 2.0 : 10.0;
}
std::vector<std::shared_ptr<const sorvane::engine::DecodedAudio>> sounds() {
  std::vector<std::shared_ptr<const sorvane::engine::DecodedAudio>> all;
  const auto frames = static_cast<std::size_t>(seconds() * rate);
  for (std::size_t p = 0; p < pads; ++p) {
    // Seeding with the pad number gives the pads different noise, and the same noise again on the
    // next run.
    std::mt19937 random(static_cast<unsigned>(p + 1));
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    // Levels climb from 0.02 on pad 0 to 0.62 on pad 15, so the plan has pads of clearly different
    // loudness to match.
    const float level = 0.02f + 0.04f * static_cast<float>(p);
    std::vector<float> samples(2 * frames);
    for (auto& s : samples)
      s = level * noise(random);
    all.push_back(std::make_shared<const sorvane::engine::DecodedAudio>(rate, 2, std::move(samples)));
  }
  return all;
}

template <typename Run> double timed(Run run) {
  return sorvane::bench::repeatTimed(run).median;
}

} // namespace

int main() {
  const auto audio = sounds();
  std::vector<KitLoudnessAnalyzer::Input> inputs;
  for (std::size_t p = 0; p < pads; ++p) {
    sorvane::domain::LayerId::Bytes bytes{};
    bytes[0] = 0x40;
    // The last byte runs from 1 to 16, which keeps the layer ids distinct.
    bytes[15] = static_cast<std::uint8_t>(p + 1);
    inputs.push_back({sorvane::domain::PadAddress::fromIndex(p), sorvane::domain::LayerId(bytes), audio[p], {}, 1, {}});
  }

  // The shift needs the 64-bit operand: 8 << 30 is 8,589,934,592, too large for a 32-bit int.
  auto pool = BackgroundJobs::create({1, 8, std::uint64_t{8} << 30});
  KitLoudnessAnalyzer analyzer(pool, KitLoudnessAnalyzer::mixerSourceBudget);
  // Shared by both timed plans and combined over their repetitions, so a single failed or
  // incomplete plan marks the printed title and turns the exit code to 1.
  bool planned = true;
  const double ours = timed([&] {
    sorvane::engine::LoudnessMatchOptions options;
    analyzer.request(inputs, options);
    // The result arrives from the pool, so the run polls for it. Taking it before returning ties
    // one request to one repetition; the 200 microsecond sleep can add about that much to the
    // time.
    for (;;) {
      if (auto result = analyzer.takeResult()) {
        planned = planned && result->status == 0 && result->pads.size() == pads;
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });

  // The same plan held to one thread, as the analyzer grants it when the
  // pool has room for one worker's memory only.
  std::vector<sorvane::engine::LoudnessMatchInput> plain;
  // These entries borrow raw pointers to the audio, so `inputs` must stay alive while `plain` is
  // in use.
  for (const auto& input : inputs)
    plain.push_back({input.pad, input.layerId, input.source.get(), input.edit, input.rendererVersion, {}});
  const double oneThread =
      timed([&] { planned = planned && sorvane::engine::planKitLoudnessMatch(plain, {}, nullptr, 1).has_value(); });

  double loudest = -1000.0;
  const double peer = timed([&] {
    for (const auto& sound : audio) {
      // A new state per pad keeps the end of one pad out of the next pad's first momentary window.
      ebur128_state* state = ebur128_init(2, rate, EBUR128_MODE_M | EBUR128_MODE_SAMPLE_PEAK);
      const auto samples = sound->samples();
      const std::size_t step = rate / 10;
      const std::size_t frames = sound->frameCount();
      double highest = -HUGE_VAL;
      // Feeds 100 ms blocks, 4800 frames, and reads the 400 ms momentary loudness after each to
      // find the highest. Samples are interleaved, hence 2 * at, while the count passed is in
      // frames; the minimum shortens a last partial block.
      for (std::size_t at = 0; at < frames; at += step) {
        ebur128_add_frames_float(state, samples.data() + 2 * at, std::min(step, frames - at));
        double momentary = 0.0;
        if (ebur128_loudness_momentary(state, &momentary) == EBUR128_SUCCESS)
          highest = std::max(highest, momentary);
      }
      double peak = 0.0;
      ebur128_sample_peak(state, 0, &peak);
      loudest = std::max(loudest, highest);
      ebur128_destroy(&state);
    }
  });

  // 160 s of audio in full mode: a median of 0.1 s would print as 1600 x real time.
  const double audioSeconds = seconds() * pads;
  std::printf("Kit loudness plan of %zu stereo %.0f s pads at %u Hz, one worker, medians%s\n", pads, seconds(), rate,
              planned ? "" : " (PLAN FAILED)");
  sorvane::bench::printComparison("kit loudness analyzer (request to result)", audioSeconds / ours,
                                  "libebur128 momentary + sample peak", audioSeconds / peer, "x real time");
  sorvane::bench::printComparison("kit loudness plan on one thread", audioSeconds / oneThread,
                                  "libebur128 momentary + sample peak", audioSeconds / peer, "x real time");
  return planned ? 0 : 1;
}
