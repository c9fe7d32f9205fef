#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace sorvane::prototype::preview_reader {

// A validated RIFF/WAVE or FORM/AIFF file as JUCE's readers may see it:
// every chunk other than the format and sound chunk reads with the id
// "JUNK", so no metadata chunk of a sample file reaches JUCE's parsers.
// Sizes are left alone, so the readers skip those chunks whole.
class OpaquePcmStream final : public juce::InputStream {
public:
  // Walks the whole container; throws std::runtime_error "The sample is
  // damaged or uses an unsupported audio format." when it is not one plain
  // mono or stereo PCM file of 8 to 32 bits.
  OpaquePcmStream(std::unique_ptr<juce::InputStream> stream, bool riff);
  ~OpaquePcmStream() override;

  juce::int64 getTotalLength() override;
  bool isExhausted() override;
  int read(void* destination, int count) override;
  juce::int64 getPosition() override;
  bool setPosition(juce::int64 position) override;

private:
  std::unique_ptr<juce::InputStream> stream_;
  bool riff_;
  std::vector<std::int64_t> hidden_;
};

} // namespace sorvane::prototype::preview_reader
