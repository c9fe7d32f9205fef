// Arbitrary bytes into the controller-profile file reader: no crash, and what
// reads must write and read back to the same collection.
#include "controller/ControllerProfileFile.h"
#include "controller/ProfileJson.h"
#include "platform/Utf8Validation.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sorvane;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The reader itself takes any bytes; the file reader below wants UTF-8.
  (void)prototype::readProfileJson(bytes);
  if (!platform::isValidUtf8(data, size) || bytes.find('\0') != std::string_view::npos)
    return 0;
  const auto read = prototype::parseControllerProfiles(juce::String::fromUTF8(bytes.data(), static_cast<int>(size)));
  if (!read)
    return 0;
  const auto text = prototype::serialiseProfileCollection(read.value());
  if (!text)
    std::abort();
  const auto again = prototype::parseControllerProfiles(
      juce::String::fromUTF8(text.value().data(), static_cast<int>(text.value().size())));
  if (!again || !(again.value() == read.value()))
    std::abort();
  return 0;
}
