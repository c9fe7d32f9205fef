// The sample file probe over arbitrary bytes, with the standard limits and
// with tight ones, plus the browser's tag, key and dimension readers. Nothing
// may throw, and every answer must keep its documented bounds.
#include "browser/FileBrowserMetadata.h"
#include "browser/SampleProbe.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace {

using namespace sorvane::prototype;

void require(bool condition) {
  if (!condition)
    std::abort();
}

// No tempo at all passes; only a reported one has to be finite, above 0 and at most 1000.
void requireTempo(const std::optional<double>& tempo) {
  if (tempo)
    require(std::isfinite(*tempo) && *tempo > 0.0 && *tempo <= 1000.0);
}

// The probe spends the budgets inside p, so the starting values are kept to compare with what is
// left. The budgets are unsigned: one spent below zero would wrap to a huge number and fail the
// comparison.
void probe(const std::uint8_t* data, std::size_t size, std::uint64_t bytes, std::uint64_t reads) {
  juce::MemoryInputStream stream(data, size, false);
  SampleProbe p{&stream, static_cast<std::int64_t>(size)};
  p.byteBudget = bytes;
  p.readBudget = reads;
  const SampleProbeResult result = probeSampleFile(p);
  requireTempo(result.tempo);
  require(p.byteBudget <= bytes && p.readBudget <= reads);
  require(p.textBudget <= SampleProbe::standardTextBudget);
  // Input under 12 bytes has to be turned down before a single byte is charged, and counts as a
  // finished answer, not an incomplete one.
  if (size < 12)
    require(!result.tempo && !result.incomplete && p.byteBudget == bytes);
  if (p.exhausted)
    require(result.incomplete);
  // With the reads used up, a missing tempo proves nothing about the file, so the result has to
  // say so. The size test leaves out the short inputs handled above.
  if (!result.tempo && p.readBudget == 0 && size >= 12)
    require(result.incomplete);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  probe(data, size, SampleProbe::standardByteBudget, SampleProbe::standardReadBudget);
  // With 4096 bytes and 16 reads, even small inputs can run a budget dry.
  probe(data, size, 4096, 16);

  {
    juce::MemoryInputStream stream(data, size, false);
    const auto tags = file_browser_metadata::readTags(stream);
    requireTempo(tags.tempo);
    require(tags.key.length() <= 24 && !tags.key.containsAnyOf("\r\n\t"));
    require(tags.key == tags.key.trim());
  }
  {
    juce::MemoryInputStream stream(data, size, false);
    const auto dims = file_browser_metadata::readAudioDimensions(stream);
    if (dims.valid)
      require(dims.frames > 0 && dims.sampleRate >= 8000 && dims.sampleRate <= 192000 &&
              (dims.channels == 1 || dims.channels == 2));
  }
  return 0;
}
