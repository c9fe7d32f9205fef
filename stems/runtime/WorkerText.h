#pragma once

// The two small text helpers every part of the stem worker uses.

#include <juce_core/juce_core.h>

#include <string>
#include <string_view>

namespace sorvane::stems {

// Ends the step with the text as its std::runtime_error.
[[noreturn]] void fail(const std::string& text);

// UTF-8 bytes as JUCE text.
juce::String text(std::string_view value);

} // namespace sorvane::stems
