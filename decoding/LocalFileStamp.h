#pragma once

#include "platform/LocalFileIdentity.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <string>

namespace sorvane::prototype {

// The identity of one local file together with the output rate and the kind
// of data derived from it, strong enough to tell without reading the file
// whether it is still the one that was read. Compared field by field.
struct LocalFileStamp {
  using Time = platform::FileTime;

  std::string path;
  std::uint64_t volumeSerial = 0;
  std::uint64_t fileIdLow = 0;
  std::int64_t size = 0;
  Time lastWriteTime;
  Time changeTime;
  Time creationTime;
  // Belong to the stamp's users; isCurrent leaves them out.
  std::uint32_t extra1 = 0;
  std::uint32_t sampleRate = 0;
  std::uint32_t kind = 0;
  std::uint64_t extra2 = 0;
  std::uint64_t fileIdHigh = 0;
  std::uint32_t attributes = 0;

  friend bool operator==(const LocalFileStamp&, const LocalFileStamp&) = default;

  // Nothing for a rate outside 8000..192000 or a kind above 1 (without
  // touching the disk), and for every file that platform::readLocalFileIdentity
  // refuses: links on the path, other file systems, files being written.
  // Never throws. extra1 is 1 and extra2 256.
  static std::optional<LocalFileStamp> capture(const juce::File& file, std::uint32_t sampleRate,
                                               std::uint32_t kind) noexcept;

  // True when a stamp taken now for the same path, rate and kind equals this
  // one in every field but extra1 and extra2. Never throws.
  static bool isCurrent(const LocalFileStamp& stamp) noexcept;
};

} // namespace sorvane::prototype
