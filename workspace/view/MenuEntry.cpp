/*
 * Searches a menu tree depth first, with one template doing the walk and each overload supplying
 * the test.
 */
#include "workspace/view/MenuEntry.h"

namespace sorvane::prototype {
namespace {

template <typename Match> const MenuEntry* findWhere(const MenuEntries& entries, const Match& match) {
  for (const auto& entry : entries) {
    if (match(entry))
      return &entry;
    // An entry is tested before its children. The pointer returned points into the caller's
    // vector.
    if (const auto* inner = findWhere(entry.entries, match))
      return inner;
  }
  return nullptr;
}

} // namespace

const MenuEntry* findMenuEntry(const MenuEntries& entries, int id) {
  return findWhere(entries,
                   [id](const MenuEntry& entry) { return entry.kind != MenuEntry::Kind::separator && entry.id == id; });
}

const MenuEntry* findMenuEntry(const MenuEntries& entries, const juce::String& text) {
  return findWhere(entries, [&text](const MenuEntry& entry) { return entry.text == text; });
}

} // namespace sorvane::prototype
