#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::update::unified {

// What a verifier trusts: the release's RSA key and target, and the
// publisher of its executables, either by key pins or by subject and policy
// OID (never both).
struct ReleaseTrust {
  std::string rsaKeyHex;
  std::string platform;
  std::string architecture;
  std::uint64_t launcherProtocol = 1;
  std::string teamIdentifier;
  std::vector<std::string> publisherKeyPins;
  std::string publisherSubject;
  std::string publisherPolicyOid;
  // The arc under which the publisher's policy OID stands.
  std::string publisherPolicyArc = "1.3.6.1.4.1.311.97";
  // PEM certificates that anchor publisher chains, and an optional local
  // revocation list in PEM; revocation is never fetched.
  std::string publisherAnchorsPem;
  std::string publisherCrlPem;

  // True when exactly one publisher form is set and meets its rules.
  bool hasWindowsPublisher() const;
  bool hasPublisher() const { return hasWindowsPublisher(); }
};

// 1 to 4 distinct pins of 64 lower-case hexadecimal digits.
bool hasValidKeyPins(const std::vector<std::string>& pins);
bool isValidPublisherSubject(std::string_view subject);
bool isValidPolicyOid(std::string_view oid, std::string_view arc);

// Cuts at every comma, keeping empty pieces; an empty text gives no pieces.
std::vector<std::string> splitCommaList(std::string_view text);

} // namespace sorvane::update::unified
