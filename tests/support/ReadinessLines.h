#pragma once

// The lines of one kind in a readiness log, parsed. Header-only: only tests
// that link JUCE's core include it.

#include <juce_core/juce_core.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace sorvane::test {

inline std::vector<juce::var> readinessLinesOf(const std::filesystem::path& log, const juce::String& kind) {
  std::vector<juce::var> lines;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    const auto parsed = juce::JSON::parse(juce::String::fromUTF8(line.c_str()));
    if (parsed.getProperty("kind", {}).toString() == kind)
      lines.push_back(parsed);
  }
  return lines;
}

} // namespace sorvane::test
