/*
 * Writes a digest as lowercase hexadecimal text through the platform helper.
 */
#include "kit/Sha256Digest.h"

#include "platform/Hex.h"

namespace sorvane::domain {

std::string sha256Hex(const Sha256Digest& digest) {
  return platform::toLowerHex(digest);
}

} // namespace sorvane::domain
