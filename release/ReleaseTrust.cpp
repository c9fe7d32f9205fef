/*
 * Checks the form of publisher trust settings without reading any certificate. A Windows publisher
 * is described either by key pins alone or by a subject and policy OID together; mixtures fail.
 */
#include "release/ReleaseTrust.h"

#include "release/DependencyManifest.h"

#include <algorithm>
#include <set>

namespace sorvane::update::unified {

bool hasValidKeyPins(const std::vector<std::string>& pins) {
  if (pins.empty() || pins.size() > 4)
    return false;
  // insert reports a repeated pin, which makes the whole list invalid.
  std::set<std::string> seen;
  for (const auto& pin : pins)
    if (!dependencies::isSha256Hex(pin) || !seen.insert(pin).second)
      return false;
  return true;
}

bool isValidPublisherSubject(std::string_view subject) {
  constexpr std::string_view allowed = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 ,.+@_()/=&'-";
  if (subject.size() < 4 || subject.size() > 1024 || !subject.starts_with("CN=") || subject.back() == ' ')
    return false;
  return std::all_of(subject.begin(), subject.end(), [&](char c) {
    // Bytes from 0x80 up are let through so that UTF-8 names pass.
    return static_cast<unsigned char>(c) >= 0x80 || allowed.find(c) != std::string_view::npos;
  });
}

// Requires exactly four numbers after the arc: for arc 1.2, 1.2.3.0.5.6 passes, while 1.2.3.4.5 is
// too short and 1.2.3.05.5.6 has a leading zero.
bool isValidPolicyOid(std::string_view oid, std::string_view arc) {
  const std::string prefix = std::string(arc) + ".";
  if (oid.size() < prefix.size() || !oid.starts_with(prefix))
    return false;
  std::string_view rest = oid.substr(prefix.size());
  for (int index = 0; index < 4; ++index) {
    const std::size_t dot = rest.find('.');
    const std::string_view part = rest.substr(0, dot);
    // The ten-digit limit and digit check come before stoull, so it can neither overflow nor
    // throw.
    if (part.empty() || part.size() > 10 || (part.size() > 1 && part[0] == '0') ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoull(std::string(part)) > 4294967295ull)
      return false;
    if (index == 3)
      return dot == std::string_view::npos;
    if (dot == std::string_view::npos)
      return false;
    rest = rest.substr(dot + 1);
  }
  return false;
}

bool ReleaseTrust::hasWindowsPublisher() const {
  // Setting just one of the two skips the pin form and then fails below.
  if (publisherSubject.empty() && publisherPolicyOid.empty())
    return hasValidKeyPins(publisherKeyPins);
  return publisherKeyPins.empty() && isValidPublisherSubject(publisherSubject) &&
         isValidPolicyOid(publisherPolicyOid, publisherPolicyArc);
}

// Empty text gives no pieces, but empty pieces inside are kept: "a,,b" gives three and "a," gives
// two.
std::vector<std::string> splitCommaList(std::string_view text) {
  std::vector<std::string> pieces;
  if (text.empty())
    return pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    pieces.emplace_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos)
      return pieces;
    start = comma + 1;
  }
}

} // namespace sorvane::update::unified
