// Identifier text and the stored-text rules on arbitrary bytes: parsing is the
// strict inverse of formatting, and accepted texts keep their promises.
#include "kit/BoundedText.h"
#include "kit/TypedId.h"
#include "platform/Utf8Validation.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

// Both checks for a text run only once the call has accepted it. A refusal is a valid outcome, but
// an exception of another type than those caught escapes and ends the run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sorvane;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  try {
    const auto id = domain::SampleId::parse(text);
    // Catches a parser that takes two spellings of one id, since the formatted text can match only
    // one of them.
    if (id.toString() != text)
      std::abort();
  } catch (const std::invalid_argument&) {
  }

  bool bounded = true;
  try {
    domain::validateBoundedText(text, "Fuzz text");
  } catch (const std::invalid_argument&) {
    bounded = false;
  } catch (const std::length_error&) {
    bounded = false;
  }
  if (bounded && (text.empty() || text.find('\0') != text.npos || !prototype::isValidUtf8(text.data(), text.size())))
    std::abort();

  try {
    domain::validatePadName(text);
    // The explicit length 5 keeps the leading NUL in the set; without it the view would end there
    // and match nothing.
    if (text.size() > domain::padNameBytes || !prototype::isValidUtf8(text.data(), text.size()) ||
        text.find_first_of(std::string_view("\0\t\n\r\x7f", 5)) != text.npos)
      std::abort();
  } catch (const std::invalid_argument&) {
  } catch (const std::length_error&) {
  }
  return 0;
}
