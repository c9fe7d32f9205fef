#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <vector>

// The tempo a sample file declares in its own metadata, found by walking
// only the structures that can hold one, within budgets the caller hands in.
// Malformed data never throws: it yields no tempo. Errors of the caller's
// stream propagate.
namespace sorvane::prototype {

struct SampleProbeResult {
  std::optional<double> tempo; // finite, above 0, at most 1000 BPM
  // The answer may be wrong because a budget ran out.
  bool incomplete = false;
};

namespace sample_probe_detail {
struct Walk;
}

// The probe's input; the probe spends its budgets in place. The defaults are
// the standard limits every caller uses.
struct SampleProbe {
  static constexpr std::uint64_t standardByteBudget = 2097152;
  static constexpr std::uint64_t standardReadBudget = 4096;
  static constexpr std::uint64_t standardTextBudget = 1048576;
  // No single read is larger.
  static constexpr std::uint64_t largestRead = 1048576;

  juce::InputStream* stream = nullptr; // borrowed; must be able to seek
  std::int64_t length = 0;             // as the caller measured it
  std::uint64_t byteBudget = standardByteBudget;
  std::uint64_t readBudget = standardReadBudget; // headers still to visit
  std::uint64_t textBudget = standardTextBudget; // iXML and ResU text still to parse
  bool exhausted = false;                        // a read was refused for want of byte budget

private:
  friend struct sample_probe_detail::Walk;
  // `count` bytes at `offset`, or nothing when the read is out of bounds,
  // over budget, above 1 MiB or short. Charges the byte budget once the
  // seek succeeds.
  std::vector<std::uint8_t> readAt(std::int64_t offset, std::uint64_t count);
};

SampleProbeResult probeSampleFile(SampleProbe& probe);

} // namespace sorvane::prototype
