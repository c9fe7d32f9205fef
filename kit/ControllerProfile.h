#pragma once

#include "kit/PadAddress.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::domain {

// Program actions a MIDI signal can trigger, stored as their index 0 to 17.
enum class ControllerAction : std::uint8_t {
  previousBank = 0,
  nextBank = 1,
  bank1 = 2,
  bank2 = 3,
  bank3 = 4,
  bank4 = 5,
  bank5 = 6,
  bank6 = 7,
  bank7 = 8,
  bank8 = 9,
  stopAllSounds = 10,
  showPlay = 11,
  showEdit = 12,
  showBrowse = 13,
  moveStart = 14,
  moveEnd = 15,
  moveStartFast = 16,
  moveEndFast = 17,
};

inline constexpr std::size_t controllerActionCount = 18;

// One MIDI signal: kind 0 a note, 1 a controller change; channel 1 to 16;
// note 0 to 127 or controller 0 to 119. Absent means unassigned.
struct ControllerActionBinding {
  std::uint8_t kind = 0;
  std::uint8_t channel = 0;
  std::uint8_t number = 0;
  bool present = false;

  friend bool operator==(const ControllerActionBinding&, const ControllerActionBinding&) = default;
};

// A MIDI mapping: the notes of each of the 128 pads, one signal per action,
// and optionally one bank whose notes serve all eight banks.
class ControllerProfile {
public:
  static constexpr std::size_t padCount = PadAddress::padCount;

  ControllerProfile(std::string name, std::uint32_t schemaVersion);

  std::uint32_t schemaVersion() const { return schemaVersion_; }
  const std::string& name() const { return name_; }
  void rename(std::string name);

  const std::vector<std::uint8_t>& padNotes(std::size_t padIndex) const;
  void clearPadNotes(std::size_t padIndex);
  // Sorted ascending without duplicates before it replaces the pad's list.
  void setPadNotes(std::size_t padIndex, const std::vector<unsigned>& notes);
  bool removePadNote(std::size_t padIndex, unsigned note);
  std::vector<std::size_t> padsForNote(unsigned note) const;
  void swapPadNotes(std::size_t a, std::size_t b);
  bool hasPadNotes() const;
  bool hasActionBindings() const;

  const std::optional<std::uint8_t>& sharedBank() const { return sharedBank_; }
  void setSharedBank(std::optional<unsigned> bank);

  const ControllerActionBinding& actionBinding(ControllerAction action) const;
  void bindAction(ControllerAction action, const ControllerActionBinding& binding);

  friend bool operator==(const ControllerProfile&, const ControllerProfile&) = default;

private:
  static void requirePadIndex(std::size_t padIndex);

  std::uint32_t schemaVersion_;
  std::string name_;
  std::array<std::vector<std::uint8_t>, padCount> padNotes_{};
  std::array<ControllerActionBinding, controllerActionCount> actionBindings_{};
  std::optional<std::uint8_t> sharedBank_;
};

// The label of an action index ("Previous bank", ...); empty above 17.
std::string_view controllerActionLabel(std::size_t actionIndex);
// "C-1" for note 0, "C4" for 60, "G9" for 127; nothing from 128.
std::optional<std::string> midiNoteName(unsigned note);
std::optional<std::uint8_t> midiNoteFromIndex(unsigned value);

} // namespace sorvane::domain
