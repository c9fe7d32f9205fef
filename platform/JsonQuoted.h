#pragma once

#include <string>
#include <string_view>

namespace sorvane::platform {

// The bytes as a JSON string literal: quote and backslash escaped, control
// bytes as \u00xx, everything else (UTF-8 included) unchanged, as JSON allows.
void appendJsonQuoted(std::string& out, std::string_view bytes);

} // namespace sorvane::platform
