#include "kit/JuceFilePath.h"

#include <string>
#include <string_view>

namespace sorvane::domain {
namespace {

// "/.." is the root itself. A file object folds ".." lexically and, at the
// root, drops the root along with it: "/../~name/a.wav" would become the
// home folder of the user "name". Each ".." that would climb above the root
// goes first; the rest stay for the file object to fold as it always has.
std::string withoutClimbsAboveRoot(const std::string& rooted) {
  std::string kept;
  kept.reserve(rooted.size());
  std::size_t depth = 0;
  for (std::size_t at = 0; at < rooted.size();) {
    const auto next = rooted.find('/', at + 1);
    const auto end = next == std::string::npos ? rooted.size() : next;
    const std::string_view name(rooted.data() + at + 1, end - at - 1);
    if (name == "..") {
      if (depth == 0) {
        at = end;
        continue;
      }
      --depth;
    } else if (!name.empty() && name != ".") {
      ++depth;
    }
    kept.append(rooted, at, end - at);
    at = end;
  }
  return kept.empty() ? std::string("/") : kept;
}

} // namespace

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
  if (!folded.empty() && folded.front() == '/')
    folded = withoutClimbsAboveRoot(folded);
  return juce::String::fromUTF8(folded.data(), static_cast<int>(folded.size()));
}

} // namespace sorvane::domain
