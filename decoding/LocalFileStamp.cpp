/*
 * Turns the identity the platform reads for a path into a stamp, and later tells whether the path
 * still gives the same one. Capturing and checking both go through take, so limits and fixed
 * fields agree on both sides. An exception on either way becomes the negative answer, nothing or
 * false.
 */
#include "decoding/LocalFileStamp.h"

#include "decoding/ImportPhaseScope.h"

namespace sorvane::prototype {

namespace {

std::optional<LocalFileStamp> take(std::string path, std::uint32_t sampleRate, std::uint32_t kind) {
  if (sampleRate < 8000 || sampleRate > 192000 || kind > 1)
    return std::nullopt;
  ImportPhaseScope timing(ImportPhaseScope::freshness);
  auto identity = platform::readLocalFileIdentity(path);
  // The stamp keeps the size signed, so a larger one is refused instead of wrapping to a negative
  // number.
  if (!identity || identity->size > static_cast<std::uint64_t>(INT64_MAX))
    return std::nullopt;
  LocalFileStamp stamp;
  stamp.path = std::move(path);
  stamp.volumeSerial = identity->device;
  // Inode numbers are 64 bits here; the high half of the identifier stays 0.
  stamp.fileIdLow = identity->inode;
  stamp.size = static_cast<std::int64_t>(identity->size);
  stamp.lastWriteTime = identity->modified;
  stamp.changeTime = identity->changed;
  stamp.creationTime = identity->born;
  stamp.extra1 = 1;
  stamp.sampleRate = sampleRate;
  stamp.kind = kind;
  stamp.extra2 = 256;
  stamp.attributes = identity->mode;
  if (stamp.fileIdLow == 0 && stamp.fileIdHigh == 0)
    return std::nullopt;
  return stamp;
}

} // namespace

std::optional<LocalFileStamp> LocalFileStamp::capture(const juce::File& file, std::uint32_t sampleRate,
                                                      std::uint32_t kind) noexcept {
  try {
    if (sampleRate < 8000 || sampleRate > 192000 || kind > 1)
      return std::nullopt;
    return take(file.getFullPathName().toStdString(), sampleRate, kind);
  } catch (...) {
    return std::nullopt;
  }
}

bool LocalFileStamp::isCurrent(const LocalFileStamp& stamp) noexcept {
  try {
    auto now = take(stamp.path, stamp.sampleRate, stamp.kind);
    if (!now)
      return false;
    // Copying the two user fields over lets the defaulted comparison cover the remaining fields
    // without listing them.
    now->extra1 = stamp.extra1;
    now->extra2 = stamp.extra2;
    return *now == stamp;
  } catch (...) {
    return false;
  }
}

} // namespace sorvane::prototype
