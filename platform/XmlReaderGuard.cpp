/*
 * Screens XML text with plain string searches before it is parsed. One pass looks at processing
 * instructions and a second at "&" references; both must accept. Neither knows comments or CDATA
 * sections, so a later "<?" or a bare "&" inside one is refused too.
 */
#include "platform/XmlReaderGuard.h"

namespace sorvane::platform {
namespace {

bool isXmlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Empty text fails, which is what refuses "&#;" and "&#x;".
bool onlyOf(std::string_view text, std::string_view allowed) {
  return !text.empty() && text.find_first_not_of(allowed) == std::string_view::npos;
}

bool instructionsOnlyInTheDeclaration(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && isXmlSpace(text[start]))
    ++start;
  auto body = text.substr(start);
  if (body.starts_with("<?xml")) {
    // A "<" between the opening and the first "?>" refuses the text, since that end may belong to
    // later markup.
    const auto end = body.find("?>");
    if (end == std::string_view::npos || body.substr(1, end - 1).find('<') != std::string_view::npos)
      return false;
    body = body.substr(end + 2);
  }
  return body.find("<?") == std::string_view::npos;
}

bool referencesWellFormed(std::string_view text) {
  for (auto at = text.find('&'); at != std::string_view::npos; at = text.find('&', at + 1)) {
    // The longest accepted reference, "#x" and eight digits, ends by here.
    const auto rest = text.substr(at + 1, 11);
    const auto end = rest.find(';');
    if (end == std::string_view::npos || end == 0)
      return false;
    // "&#x41;" gives the name "#x41" and the digits "41"; a decimal reference has room for nine
    // digits.
    const auto name = rest.substr(0, end);
    if (name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos")
      continue;
    if (!name.starts_with('#'))
      return false;
    const bool hex = name.starts_with("#x") || name.starts_with("#X");
    const auto digits = name.substr(hex ? 2 : 1);
    if (!onlyOf(digits, hex ? "0123456789abcdefABCDEF" : "0123456789") || (hex && digits.size() > 8))
      return false;
  }
  return true;
}

} // namespace

bool isSafeForXmlReader(std::string_view text) noexcept {
  return instructionsOnlyInTheDeclaration(text) && referencesWellFormed(text);
}

} // namespace sorvane::platform
