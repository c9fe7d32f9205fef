#pragma once

#include "engine/orlith/SourceAnalysis.h"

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
  p->source = analyseSource(interleavedView(p->samples, channels, sampleRate), {});
  return p;
}

// A decaying noise burst with a low thump, like a drum hit.
std::vector<float> drumHits(std::size_t frames, double sampleRate, const std::vector<std::size_t>& hits,
                            unsigned channels = 1);

} // namespace sorvane::orlith::test
