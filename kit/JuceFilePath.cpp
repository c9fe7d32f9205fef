#include "kit/JuceFilePath.h"

namespace sorvane::domain {

std::filesystem::path pathOf(const juce::File& file) {
  return std::filesystem::path(file.getFullPathName().toStdString());
}

juce::File fileOf(const std::filesystem::path& path) {
  return juce::File(juce::String::fromUTF8(path.c_str()));
}

} // namespace sorvane::domain
