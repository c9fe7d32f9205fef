// The XML reader guard on arbitrary bytes: whatever UTF-8 text it lets
// through, JUCE's reader parses without hanging or reading past the text,
// and none of it holds an instruction after the declaration.
#include "platform/Utf8Validation.h"
#include "platform/XmlReaderGuard.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sorvane;
  if (size > 65536)
    return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!platform::isSafeForXmlReader(text))
    return 0;
  // The guard judges UTF-8 text; its callers check the encoding first.
  if (std::memchr(data, 0, size) != nullptr || !platform::isValidUtf8(data, size))
    return 0;
  const auto start = text.find_first_not_of(" \t\r\n");
  const auto body = start != std::string_view::npos && text.substr(start).starts_with("<?xml")
                        ? text.substr(text.find("?>", start) + 2)
                        : text;
  if (body.find("<?") != std::string_view::npos)
    std::abort();
  juce::XmlDocument document(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())));
  const auto root = document.getDocumentElement();
  if (root != nullptr)
    (void)root->toString();
  return 0;
}
