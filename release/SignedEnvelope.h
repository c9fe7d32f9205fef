#pragma once

#include "release/ReleaseManifest.h"
#include "release/ReleaseTrust.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::update::unified {

inline constexpr std::size_t maxEnvelopeBytes = 8388608;

// Verifies the RSA signature over the exact manifest bytes before a single
// field is read, parses the manifest and requires the trust's target.
Manifest parseEnvelope(std::string_view envelope, const ReleaseTrust& trust);

// RSASSA-PKCS1-v1_5 with SHA-256 against trust.rsaKeyHex (a PKCS#1
// RSAPublicKey in DER). Throws "Unified release trust: " + reason.
void verifyManifestSignature(std::string_view manifest, std::string_view signatureHex, const ReleaseTrust& trust);

// Non-empty, even, lower-case only, at most maxBytes bytes.
std::vector<unsigned char> decodeHex(std::string_view text, std::size_t maxBytes);

// Throws std::runtime_error "Unified release trust: " + reason.
[[noreturn]] void failTrust(const std::string& reason);

} // namespace sorvane::update::unified
