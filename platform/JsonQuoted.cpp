/*
 * Appends the quoted text to what `out` already holds, one byte at a time.
 */
#include "platform/JsonQuoted.h"

namespace sorvane::platform {

void appendJsonQuoted(std::string& out, std::string_view bytes) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (const char c : bytes) {
    // Where char is signed, UTF-8 bytes would be negative and pass for control bytes.
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20) {
      out += "\\u00";
      out += hex[b >> 4];
      out += hex[b & 15];
    } else {
      out += c;
    }
  }
  out += '"';
}

} // namespace sorvane::platform
