#pragma once

#include "app/ui/MenuIcons.h"
#include "kit/Pad.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace sorvane::prototype {

// One entry of a pad menu as data: what it offers, whether it is enabled
// or ticked and how it is marked. The popup draws it; tests read it with no
// display. Message thread.
struct MenuEntry {
  enum class Kind { item, submenu, separator, header, nameEntry, colourChoices, iconChoices };
  MenuEntry() = default;
  MenuEntry(Kind k, int identifier = 0, juce::String label = {}, bool isEnabled = true, bool isTicked = false)
      : kind(k), id(identifier), text(std::move(label)), enabled(isEnabled), ticked(isTicked) {}

  Kind kind = Kind::item;
  // The answer the item gives; a choice row answers with its ID plus the
  // index chosen.
  int id = 0;
  juce::String text;
  bool enabled = true;
  bool ticked = false;
  // Amber while the selected pads differ, blue once changed from the
  // default; `replaces` marks a choice that replaces a pad's sound.
  bool mixed = false;
  bool changed = false;
  bool replaces = false;
  // The text at the item's right edge; the name entry's name.
  juce::String note;
  std::optional<ui::MenuIcon> icon;
  // A pad's look: its picture in a list of pads, or the choice a colour or
  // icon row shows.
  std::optional<domain::PadAppearance> look;
  // A bank's occupied pads, one bit a pad, drawn as the bank's picture.
  std::optional<std::uint16_t> occupied;
  // The name entry's pad number and whether it takes the focus; a choice
  // row with every icon shown.
  int padNumber = 0;
  bool focus = false;
  bool expanded = false;
  std::vector<MenuEntry> entries;

  static MenuEntry separator() { return {Kind::separator}; }
  static MenuEntry header(const juce::String& text) { return {Kind::header, 0, text}; }
  static MenuEntry item(int id, const juce::String& text, bool enabled, bool ticked = false) {
    return {Kind::item, id, text, enabled, ticked};
  }
};

using MenuEntries = std::vector<MenuEntry>;

// The first entry with `id`, or with `text`, at any depth; none without one.
const MenuEntry* findMenuEntry(const MenuEntries& entries, int id);
const MenuEntry* findMenuEntry(const MenuEntries& entries, const juce::String& text);

} // namespace sorvane::prototype
