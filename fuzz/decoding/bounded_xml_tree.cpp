// The small XML tree reader on arbitrary bytes: on every UTF-8 text the XML
// reader guard lets through it gives the tree JUCE's reader gives, or none
// where that reader gives none. Left out are the few texts it refuses or
// reads apart on purpose: a document type, more than 256 levels and numeric
// references to no character.
#include "decoding/BoundedXml.h"
#include "platform/Utf8Validation.h"
#include "platform/XmlReaderGuard.h"
#include "tests/support/XmlTreeDump.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

using sorvane::test::dump;

// Whether every numeric reference names a character other than NUL.
bool referencesNameCharacters(std::string_view text) {
  for (auto at = text.find("&#"); at != std::string_view::npos; at = text.find("&#", at + 2)) {
    const bool hex = at + 2 < text.size() && (text[at + 2] == 'x' || text[at + 2] == 'X');
    std::uint64_t value = 0;
    for (std::size_t i = at + (hex ? 3 : 2); i < text.size() && text[i] != ';'; ++i) {
      const char d = text[i];
      const int digit = d >= '0' && d <= '9' ? d - '0' : d >= 'a' && d <= 'f' ? d - 'a' + 10 : d - 'A' + 10;
      value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
    }
    if (value == 0 || value >= 0x110000 || (value >= 0xd800 && value <= 0xdfff))
      return false;
  }
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sorvane;
  if (size > 8192 || std::memchr(data, 0, size) != nullptr || !platform::isValidUtf8(data, size))
    return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!platform::isSafeForXmlReader(text) || !referencesNameCharacters(text) ||
      text.find("<!DOCTYPE") != std::string_view::npos || std::count(text.begin(), text.end(), '<') > 256)
    return 0;
  const auto tree = prototype::readBoundedXmlTree({data, size});
  const auto element = juce::parseXML(juce::String::fromUTF8(text.data(), static_cast<int>(size)));
  if ((tree ? dump(*tree) : "none") != (element ? dump(*element) : "none"))
    std::abort();
  return 0;
}
