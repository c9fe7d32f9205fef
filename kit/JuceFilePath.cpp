#include "kit/JuceFilePath.h"

#include <string>

namespace sorvane::domain {

std::filesystem::path pathOf(const juce::File& file) {
  return std::filesystem::path(file.getFullPathName().toStdString());
}

juce::File fileOf(const std::filesystem::path& path) {
  return juce::File(foldedPathText(path.native()));
}

juce::String foldedPathText(std::string_view utf8) {
  std::string folded;
  folded.reserve(utf8.size());
  for (const char c : utf8)
    if (c != '/' || folded.empty() || folded.back() != '/')
      folded.push_back(c);
  return juce::String::fromUTF8(folded.data(), static_cast<int>(folded.size()));
}

} // namespace sorvane::domain
