// The stretcher spreads each frame's work over the blocks of its interval.
// However that work is cut, the output must stay what the stage-at-a-time
// schedule gave: these renders are pinned by digests of their sample bits,
// and a copy taken at any point of a frame's work must carry on with them.
#include "engine/SignalsmithVoice.h"
#include "engine/stretch/Stretcher.h"
#include "platform/Simd.h"

#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace sorvane::stretch {
namespace {

struct Channel {
  const std::vector<float>* samples;
  long base;
  float operator[](int i) const {
    const long at = base + i;
    return at >= 0 && at < static_cast<long>(samples->size()) ? (*samples)[static_cast<std::size_t>(at)] : 0.0f;
  }
};
struct Input {
  Channel channels[2];
  const Channel& operator[](unsigned c) const { return channels[c]; }
};

class Digest {
public:
  void add(float v) {
    for (int i = 0; i < 4; ++i) {
      value_ ^= (std::bit_cast<std::uint32_t>(v) >> (8 * i)) & 0xffu;
      value_ *= 0x100000001b3ull;
    }
  }
  std::uint64_t value() const { return value_; }

private:
  std::uint64_t value_ = 0xcbf29ce484222325ull;
};

std::vector<float> mix(std::size_t frames, double frequency, std::uint64_t seed) {
  auto out = test::sine(frames, 48000, frequency, 0.4f);
  const auto hiss = test::noise(frames, seed, 0.1f);
  const auto second = test::sine(frames, 48000, frequency * 2.71, 0.2f);
  for (std::size_t i = 0; i < frames; ++i)
    out[i] += hiss[i] + second[i] * (i % 9000 < 300 ? 2.0f : 1.0f);
  return out;
}

// One scenario: a configuration, a pre-roll, then blocks whose input and
// output counts and transpose factor follow the plan.
struct Plan {
  unsigned channels;
  bool stepped;  // seek and seekStep rather than outputSeek
  int inputs[4]; // input frames per block, cycling
  double transpose[3];
  int outputFrames; // in all
};

// Renders the plan in 64-frame blocks; from block `swapAt` on, a copy of
// the stretcher taken there carries on. `warmBlocks` blocks of another
// render come first, so that the stretcher has learned what its pieces cost
// and cuts the work otherwise than a fresh one.
std::uint64_t render(const Plan& plan, int swapAt, int warmBlocks = 0) {
  static const auto a = mix(400000, 220.0, 11), b = mix(400000, 331.0, 12);
  Stretcher first, second;
  first.configure(plan.channels, 2880, 720, true);
  second.configure(plan.channels, 2880, 720, true);
  Stretcher* s = &first;
  if (warmBlocks > 0) {
    float left[64], right[64];
    float* out[2] = {left, right};
    s->setTransposeFactor(0.7);
    s->outputSeek(Input{{{&b, 0}, {&a, 0}}}, 5000);
    for (int block = 0; block < warmBlocks; ++block)
      s->process(Input{{{&b, 5000 + 90 * block}, {&a, 5000 + 90 * block}}}, 90, out, 64);
    s->random().seed(0);
  }
  s->setTransposeFactor(plan.transpose[0]);
  long base = 1000;
  const Input start{{{&a, base}, {&b, base}}};
  if (plan.stepped) {
    s->seek(start, s->inputLatency(), 1.0);
    int taken = s->inputLatency();
    while (!s->seekStep(start))
      ++taken;
    base += taken + 1;
  } else {
    const int latency = s->outputLatency() + s->inputLatency();
    s->outputSeek(start, latency);
    base += latency;
  }
  Digest digest;
  float left[64], right[64];
  float* out[2] = {left, right};
  for (int block = 0; block * 64 < plan.outputFrames; ++block) {
    if (block == swapAt) {
      EXPECT_TRUE(second.copyStateFrom(first));
      s = &second;
    }
    if (block % 37 == 0)
      s->setTransposeFactor(plan.transpose[(block / 37) % 3]);
    const int k = plan.inputs[block % 4];
    s->process(Input{{{&a, base}, {&b, base}}}, k, out, 64);
    base += k;
    if (base > 380000)
      base = 1000;
    for (int i = 0; i < 64; ++i) {
      digest.add(left[i]);
      if (plan.channels > 1)
        digest.add(right[i]);
    }
  }
  return digest.value();
}

// The digests below hold for the four-lane passes and their scalar twins
// alike; the tests run a second time with the scalar ones forced, which
// shows nothing unless the switch is heard.
TEST(StretcherSchedule, TakesThePassesTheRunAsksFor) {
  const char* scalar = std::getenv(platform::scalarPassesVariable);
  const bool forced = scalar != nullptr && std::string_view(scalar) == "1";
  Stretcher stretcher;
  stretcher.configure(2, 2880, 720, true);
  EXPECT_EQ(stretcher.usesFourLanes(), !forced && platform::processorHasAvx());
  if (forced) {
    EXPECT_FALSE(platform::processorHasAvx());
  }
}

TEST(StretcherSchedule, RendersKeepTheirBitsWhereverTheWorkIsCut) {
  const struct {
    Plan plan;
    std::uint64_t digest;
  } cases[] = {
      {{2, false, {64, 64, 64, 64}, {1.189, 1.189, 1.189}, 96000}, 0x3251d4740c0befa4ull},
      {{2, false, {37, 40, 37, 41}, {0.8, 1.3, 0.8}, 96000}, 0x7c4a479fc4d91f8ull},
      {{2, true, {150, 170, 0, 240}, {1.5, 0.6, 2.1}, 96000}, 0x1bd66ab198b102bull},
      {{1, false, {64, 900, 3, 64}, {1.0, 0.5, 1.9}, 96000}, 0xc477703a99b2d9bfull},
      {{1, true, {64, 64, 64, 65}, {0.94, 0.94, 0.94}, 48000}, 0x486fbcb6b5f2eaa4ull},
  };
  for (const auto& c : cases) {
    const auto whole = render(c.plan, -1);
    EXPECT_EQ(whole, c.digest) << std::hex << whole;
    // Copies taken anywhere in a frame's work carry on with the same bits,
    // and so does a stretcher that has learned its costs elsewhere.
    for (int swapAt : {1, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 301})
      EXPECT_EQ(render(c.plan, swapAt), whole) << swapAt;
    EXPECT_EQ(render(c.plan, -1, 3000), whole);
    EXPECT_EQ(render(c.plan, 17, 3000), whole);
  }
}

TEST(StretcherSchedule, VoicesKeepTheirBits) {
  const auto left = mix(200000, 180.0, 21), right = mix(200000, 270.0, 22);
  std::vector<float> stereo;
  for (std::size_t i = 0; i < left.size(); ++i) {
    stereo.push_back(left[i]);
    stereo.push_back(right[i]);
  }
  const engine::DecodedAudio two(48000, 2, stereo), one(44100, 1, left);
  const struct {
    const engine::DecodedAudio* source;
    std::uint32_t outputRate;
    bool reverse;
    double semitones, timeRatio;
    // From this frame on the parameters move to the second pair.
    int changeAt;
    double laterSemitones, laterRatio;
    std::uint64_t digest;
  } cases[] = {
      {&two, 48000, false, 3.0, 1.0, -1, 0.0, 0.0, 0x770310de4c27d2cfull},
      {&two, 48000, false, 0.0, 1.0, 10000, -5.0, 1.3, 0xaee7c278e43630a8ull},
      {&one, 48000, true, 2.0, 0.7, 30000, 7.0, 2.5, 0x9b895f35fdeb1275ull},
      // A window whose half is odd (1323 frames): runs of positions start
      // anywhere against the window's edges.
      {&two, 44100, false, -4.0, 1.0, 20000, 5.0, 0.8, 0x419047dd8278e309ull},
      {&two, 48000, true, 1.0, 1.6, 40000, -2.0, 0.9, 0xdc862db226a59492ull},
  };
  for (const auto& c : cases) {
    engine::SignalsmithVoice voice(c.outputRate);
    voice.start(*c.source, 1000, 150000, c.reverse, c.semitones, c.timeRatio, 0.0);
    Digest digest;
    for (int i = 0; i < 120000; ++i) {
      if (i == c.changeAt)
        voice.setParameters(c.laterSemitones, c.laterRatio);
      float l = 0.0f, r = 0.0f;
      voice.renderFrame(l, r);
      digest.add(l);
      digest.add(r);
    }
    EXPECT_EQ(digest.value(), c.digest) << std::hex << digest.value();
  }
}

} // namespace
} // namespace sorvane::stretch
