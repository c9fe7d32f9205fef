/*
 * Decodes the same sample data through decodeWithReader twice, once by copying from a reader and
 * once by borrowing its buffers, and expects both paths to agree bit for bit. The data starts as
 * planes, is wrapped in one of the two in-memory readers by the local decode helper, and comes
 * back either as a whole DecodedAudio or block by block through a sink. The cases pin the zero
 * rule, the refusal of NaN and infinity, and which error wins when a block both holds a bad value
 * and fails to decode. Block size matters throughout: the expectations are built on blocks of 4096
 * frames. The last test runs finite_samples::normalize directly on a plain array.
 */
#include "decoding/FiniteSamples.h"
#include "decoding/FormatDispatch.h"
#include "decoding/PlanarBlockSource.h"
#include "tests/support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace sorvane::prototype {
namespace {

constexpr const char* nonFinite = "The sample contains non-finite audio values";
constexpr const char* damaged = "The sample is damaged or uses an unsupported audio format";
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Float samples from memory, one plane per channel.
class PlanarReader : public juce::AudioFormatReader {
public:
  // Needs at least one plane, and planes of equal length: the length comes from plane 0 alone, and
  // later copies index the others by it.
  explicit PlanarReader(std::vector<std::vector<float>> planes)
      : juce::AudioFormatReader(nullptr, "planar"), planes_(std::move(planes)) {
    numChannels = static_cast<unsigned>(planes_.size());
    lengthInSamples = static_cast<juce::int64>(planes_[0].size());
    sampleRate = 44100;
    bitsPerSample = 32;
    usesFloatingPointData = true;
  }

  // The decoder fails at this frame.
  long long failAt = std::numeric_limits<long long>::max();

  // JUCE passes int pointers even for float data; with usesFloatingPointData set, the buffers hold
  // float bits, so the planes are copied in unconverted. A null destination means that channel is
  // not wanted. The range is not checked against the plane length.
  bool readSamples(int* const* dest, int channels, int offset, juce::int64 start, int count) override {
    // The request fails as a whole when its end passes failAt, with nothing copied: at failAt
    // 2500, a read of frames 0 to 4095 fails, while one ending exactly at 2500 succeeds.
    if (start + count > failAt)
      return false;
    for (int c = 0; c < channels; ++c)
      if (dest[c] != nullptr)
        std::memcpy(reinterpret_cast<float*>(dest[c]) + offset, planes_[static_cast<std::size_t>(c)].data() + start,
                    static_cast<std::size_t>(count) * sizeof(float));
    return true;
  }

protected:
  std::vector<std::vector<float>> planes_;
};

// The same samples lent in pieces of at most 1000 frames, as a decoder with
// buffers of its own hands them out.
class LendingReader final : public PlanarReader, public PlanarBlockSource {
public:
  using PlanarReader::PlanarReader;

  // Returns how many frames were lent, and 0 both at the end and on failure; on failure the
  // position stays put. The pointer array is rebuilt by the next successful call, so a borrower
  // must finish with it first. Asked for 4096 frames at position 8000 of 8197, it lends 197.
  int lendNextFrames(const float* const*& planes, int maxFrames) override {
    const int n = static_cast<int>(std::min<long long>({maxFrames, 1000, lengthInSamples - position_}));
    if (position_ + n > failAt)
      return 0;
    pointers_.clear();
    for (const auto& plane : planes_)
      pointers_.push_back(plane.data() + position_);
    planes = pointers_.data();
    position_ += n;
    return n;
  }
  long long lendPosition() const override { return position_; }

private:
  long long position_ = 0;
  std::vector<const float*> pointers_;
};

// Two blocks and a tail that no vector width divides; values of every kind,
// negative zeros and denormals among them.
std::vector<std::vector<float>> planesOf(unsigned channels, std::size_t frames = 2 * 4096 + 5) {
  const float denormal = std::numeric_limits<float>::denorm_min() * 7;
  const float kinds[] = {0.25f, -0.0f, 0.0f, -0.75f, denormal, -denormal, 1.0e30f, -3.0f, -0.0f};
  std::vector<std::vector<float>> planes(channels, std::vector<float>(frames));
  // Stepping by 5 through nine kinds reaches all of them, since 5 and 9 share no factor, and the
  // second channel is shifted by 3. The factor runs from 1 to 1.75, so it varies the values but
  // keeps zeros signed and 1.0e30 finite. Frame 2 gives -0.0 in channel 0 and a denormal in
  // channel 1.
  for (unsigned c = 0; c < channels; ++c)
    for (std::size_t i = 0; i < frames; ++i)
      planes[c][i] = kinds[(i * 5 + c * 3) % std::size(kinds)] * (1.0f + static_cast<float>(i % 13) / 16);
  return planes;
}

// Both zeros compare equal to 0.0f, so -0.0 comes out as +0.0; denormals do not, and pass through
// unchanged.
std::vector<float> interleavedByRule(const std::vector<std::vector<float>>& planes) {
  std::vector<float> out;
  for (std::size_t i = 0; i < planes[0].size(); ++i)
    for (const auto& plane : planes)
      out.push_back(plane[i] == 0.0f ? 0.0f : plane[i]);
  return out;
}

// Compares bit patterns because a float comparison would accept -0.0 for +0.0. A failed ASSERT
// leaves only this helper, not the test that called it.
void expectSameBits(std::span<const float> got, const std::vector<float>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i)
    ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(want[i])) << "sample " << i;
}

std::shared_ptr<const engine::DecodedAudio> decode(bool lending, const std::vector<std::vector<float>>& planes,
                                                   const SampleSink& sink = {},
                                                   long long failAt = std::numeric_limits<long long>::max()) {
  std::unique_ptr<PlanarReader> reader;
  if (lending)
    reader = std::make_unique<LendingReader>(planes);
  else
    reader = std::make_unique<PlanarReader>(planes);
  reader->failAt = failAt;
  // The dimensions must agree with what the reader reports, so both are taken from the same
  // planes.
  const ReaderDimensions dimensions{44100, static_cast<std::uint16_t>(planes.size()), planes[0].size()};
  return decodeWithReader(*reader, dimensions, nullptr, {}, sink);
}

TEST(ReaderDecode, InterleavesEverySampleAndStoresZerosPositive) {
  for (bool lending : {false, true})
    for (unsigned channels : {1u, 2u}) {
      SCOPED_TRACE(std::to_string(channels) + (lending ? " channels, lent" : " channels, read"));
      const auto planes = planesOf(channels);
      const auto want = interleavedByRule(planes);
      const auto audio = decode(lending, planes);
      ASSERT_TRUE(audio);
      expectSameBits(audio->samples(), want);

      std::vector<float> streamed;
      // With a sink the samples go out through it and the returned pointer is null. Blocks may not
      // split a frame.
      EXPECT_FALSE(decode(lending, planes, [&](std::span<const float> block) {
        EXPECT_EQ(block.size() % channels, 0u);
        streamed.insert(streamed.end(), block.begin(), block.end());
      }));
      expectSameBits(streamed, want);
    }
}

TEST(ReaderDecode, RefusesANonFiniteSampleAnywhere) {
  struct Case {
    const char* name;
    unsigned channels;
    std::size_t channel;
    std::size_t frame;
    float value;
  };
  const Case cases[] = {
      {"first sample", 2, 0, 0, nan},          {"second channel, mid vector", 2, 1, 6, inf},
      {"last whole vector", 2, 0, 4091, -inf}, {"tail of the last block", 2, 1, 2 * 4096 + 4, nan},
      {"second block", 2, 1, 4096 + 17, inf},  {"mono tail", 1, 0, 2 * 4096 + 3, -inf},
      {"mono vector", 1, 0, 100, nan},
  };
  for (bool lending : {false, true})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (lending ? ", lent" : ", read"));
      auto planes = planesOf(c.channels);
      planes[c.channel][c.frame] = c.value;
      EXPECT_TRUE(test::throwsExactly<std::runtime_error>([&] { decode(lending, planes); }, nonFinite));
      // A sink has every block before the damaged one, and nothing of that.
      std::size_t delivered = 0;
      EXPECT_TRUE(test::throwsExactly<std::runtime_error>(
          [&] { decode(lending, planes, [&](std::span<const float> block) { delivered += block.size(); }); },
          nonFinite));
      // Integer division rounds down to whole blocks: frame 4113 in stereo gives 4096 * 2 = 8192
      // samples, and frame 6 gives none. The lent pieces of 1000 frames do not change this.
      EXPECT_EQ(delivered, c.frame / 4096 * 4096 * c.channels);
    }
}

TEST(ReaderDecode, ABlockThatFailsToDecodeIsDamagedBeforeItsSamplesAreChecked) {
  // A non-finite sample and a decoder failure: within one block the failure
  // decides, in a later block the sample does.
  struct Case {
    std::size_t badFrame;
    long long failAt;
    const char* message;
  };
  // In the second case the lending reader has already handed over frame 1500 when its third piece
  // fails, so the verdict on samples has to wait for the whole block. In the third, the first
  // block ends at 4096, before 4196, and is refused for its sample. There the borrower must also
  // ask for just the 96 frames left at 4000, as a full piece would end at 5000 and fail.
  const Case cases[] = {
      {10, 2500, damaged},
      {1500, 2500, damaged},
      {10, 4096 + 100, nonFinite},
      {4096 + 3, 4096 + 2000, damaged},
  };
  for (bool lending : {false, true})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.badFrame) + " bad, failing at " + std::to_string(c.failAt) +
                   (lending ? ", lent" : ", read"));
      auto planes = planesOf(2);
      planes[1][c.badFrame] = nan;
      EXPECT_TRUE(test::throwsExactly<std::runtime_error>([&] { decode(lending, planes, {}, c.failAt); }, c.message));
    }
}

TEST(FiniteSamples, NormalizeKeepsEveryFiniteValueButNegativeZero) {
  const float denormal = std::numeric_limits<float>::denorm_min();
  std::vector<float> data;
  // Mixes negative zeros, negative denormals and whole numbers. 37 values are 32 plus a tail of 5.
  for (int i = 0; i < 37; ++i)
    data.push_back(i % 4 == 0 ? -0.0f : i % 4 == 1 ? -denormal * static_cast<float>(i) : static_cast<float>(i) - 20);
  std::vector<float> want;
  // Built before the call, because normalize changes the data in place.
  for (float v : data)
    want.push_back(v == 0.0f ? 0.0f : v);
  EXPECT_TRUE(finite_samples::normalize(data.data(), data.size()));
  expectSameBits(data, want);

  // Covers both ends and the two sides of index 32. Each copy starts from clean values, so the one
  // planted is the sole reason for refusal.
  for (std::size_t at : {0u, 3u, 8u, 31u, 32u, 36u})
    for (float bad : {nan, inf, -inf}) {
      std::vector<float> copy = want;
      copy[at] = bad;
      EXPECT_FALSE(finite_samples::normalize(copy.data(), copy.size())) << at;
    }
}

} // namespace
} // namespace sorvane::prototype
