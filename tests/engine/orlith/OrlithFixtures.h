/*
 * Builds what the Orlith tests share: a sample buffer analysed into a PreparedSource, a running
 * 64-bit hash for comparing results bit by bit, and synthetic drum hits. The view given to the
 * analysis holds raw pointers, so Prepared owns the samples and the result together.
 */
#pragma once

#include "engine/orlith/SourceAnalysis.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace sorvane::orlith::test {

// Interleaved samples and their prepared source, kept alive together.
struct Prepared {
  std::vector<float> samples;
  unsigned channels = 1;
  std::unique_ptr<PreparedSource> source;

  std::uint64_t frames() const { return samples.size() / channels; }
};

inline SourceView interleavedView(const std::vector<float>& samples, unsigned channels, double sampleRate) {
  return SourceView::interleaved(samples.data(), channels, samples.size() / channels, sampleRate);
}

inline std::unique_ptr<Prepared> prepare(std::vector<float> samples, unsigned channels, double sampleRate) {
  auto p = std::make_unique<Prepared>();
  p->samples = std::move(samples);
  p->channels = channels;
  // Views the stored vector, since the parameter has already been moved from. The empty second
  // argument means no cancellation callback.
  p->source = analyseSource(interleavedView(p->samples, channels, sampleRate), {});
  return p;
}

// FNV-1a over the bits of the values given.
class Digest {
public:
  void bytes(const void* data, std::size_t size) {
    const auto* b = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i)
      hash_ = (hash_ ^ b[i]) * 1099511628211ull;
  }
  template <class T> void value(T v) { bytes(&v, sizeof v); }
  template <class T> void values(const std::vector<T>& v) {
    // The length goes in first, so {1}, {2, 3} and {1, 2}, {3} hash differently although their
    // elements run on alike.
    value(v.size());
    bytes(v.data(), v.size() * sizeof(T));
  }
  std::uint64_t hash() const { return hash_; }

private:
  std::uint64_t hash_ = 14695981039346656037ull;
};

// A decaying noise burst with a low thump, like a drum hit.
std::vector<float> drumHits(std::size_t frames, double sampleRate, const std::vector<std::size_t>& hits,
                            unsigned channels = 1);

} // namespace sorvane::orlith::test
