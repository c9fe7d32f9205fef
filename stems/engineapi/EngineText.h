#pragma once

#include "stems/engineapi/EngineApi.h"

#include <cstddef>
#include <string_view>

namespace sorvane::demucs::engine {

// A text the engine hands out: present, at most `limit` bytes and free of
// NUL; nothing otherwise.
bool isEngineText(const DemucsTextView& text, std::size_t limit) noexcept;
std::string_view engineTextOf(const DemucsTextView& text) noexcept;

} // namespace sorvane::demucs::engine
