/*
 * Trims the path text from its end without touching the file system.
 */
#include "platform/EntryPath.h"

#include <string>

namespace sorvane::platform {

std::filesystem::path entryPath(const std::filesystem::path& path) {
  std::string text = path.native();
  for (;;) {
    while (text.size() > 1 && text.back() == '/')
      text.pop_back();
    if (text.size() >= 2 && text.ends_with("/.")) {
      // Only the dot goes: "a/." becomes "a/", and the next round strips the slash.
      text.resize(text.size() - 1);
      continue;
    }
    return text;
  }
}

} // namespace sorvane::platform
