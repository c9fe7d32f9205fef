/*
 * Holds a MIDI mapping in memory and refuses changes that would break its rules. Mutators check
 * their arguments before they store anything, so a call that throws leaves the profile as it was.
 * Pad note lists are kept sorted and free of duplicates, which the lookup by note depends on, and
 * no two actions may share a signal. The free functions at the end turn action indices and note
 * numbers into display text or checked values.
 */
#include "kit/ControllerProfile.h"

#include <algorithm>
#include <stdexcept>

namespace sorvane::domain {

namespace {

constexpr const char* padIndexMessage = "Controller profile pad index must be in [0, 127]";
constexpr const char* noteMessage = "MIDI note must be in [0, 127]";
constexpr const char* signalMessage = "Action requires a note or CC 0-119 on MIDI channel 1-16";

// Indexed by the numeric value of ControllerAction, so the order here must follow the enum.
constexpr std::string_view actionLabels[controllerActionCount] = {"Previous bank",
                                                                  "Next bank",
                                                                  "Bank 1",
                                                                  "Bank 2",
                                                                  "Bank 3",
                                                                  "Bank 4",
                                                                  "Bank 5",
                                                                  "Bank 6",
                                                                  "Bank 7",
                                                                  "Bank 8",
                                                                  "Stop all sounds",
                                                                  "Show Play",
                                                                  "Show Edit",
                                                                  "Show Browse",
                                                                  "Move Start",
                                                                  "Move End",
                                                                  "Move Start (fast)",
                                                                  "Move End (fast)"};

void requireNote(unsigned note) {
  if (note >= 128)
    throw std::out_of_range(noteMessage);
}

void requireName(const std::string& name) {
  if (name.empty())
    throw std::invalid_argument("Controller profile name must not be empty");
}

// The range covers moveStart (14) to moveEndFast (17). These actions accept controller changes
// only, so renumbering the enum means changing this range too.
bool isMoveAction(std::size_t index) {
  return index >= 14 && index <= 17;
}

} // namespace

ControllerProfile::ControllerProfile(std::string name, std::uint32_t schemaVersion) : name_(std::move(name)) {
  requireName(name_);
  if (schemaVersion == 0)
    throw std::invalid_argument("Controller profile schema version must be positive");
  // Version 1 is raised to 2, so profiles built with either number compare equal when the rest
  // matches. Higher versions are kept as given, and the state codec then refuses to encode them.
  schemaVersion_ = schemaVersion == 1 ? 2 : schemaVersion;
}

void ControllerProfile::rename(std::string name) {
  requireName(name);
  name_ = std::move(name);
}

void ControllerProfile::requirePadIndex(std::size_t padIndex) {
  if (padIndex >= padCount)
    throw std::out_of_range(padIndexMessage);
}

const std::vector<std::uint8_t>& ControllerProfile::padNotes(std::size_t padIndex) const {
  requirePadIndex(padIndex);
  return padNotes_[padIndex];
}

void ControllerProfile::clearPadNotes(std::size_t padIndex) {
  requirePadIndex(padIndex);
  padNotes_[padIndex].clear();
}

// Builds the new list aside and moves it in last, so one bad note leaves the pad's old notes in
// place. The notes 64, 60, 64 become 60, 64. An empty input clears the pad.
void ControllerProfile::setPadNotes(std::size_t padIndex, const std::vector<unsigned>& notes) {
  requirePadIndex(padIndex);
  std::vector<std::uint8_t> sorted;
  sorted.reserve(notes.size());
  for (unsigned note : notes) {
    // The range check must come before the narrowing cast, which would turn 300 into 44.
    requireNote(note);
    sorted.push_back(static_cast<std::uint8_t>(note));
  }
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  padNotes_[padIndex] = std::move(sorted);
}

bool ControllerProfile::removePadNote(std::size_t padIndex, unsigned note) {
  requirePadIndex(padIndex);
  // Checked before the cast below; otherwise 316 would match and remove note 60.
  requireNote(note);
  auto& list = padNotes_[padIndex];
  const auto found = std::find(list.begin(), list.end(), static_cast<std::uint8_t>(note));
  if (found == list.end())
    return false;
  // Erasing one element keeps the rest in order, so no new sort is needed.
  list.erase(found);
  return true;
}

// One note may sit on several pads, and the result lists them in ascending pad index. The binary
// search works only because setPadNotes stores sorted lists; removal, clearing and swapping
// preserve that order.
std::vector<std::size_t> ControllerProfile::padsForNote(unsigned note) const {
  requireNote(note);
  std::vector<std::size_t> pads;
  for (std::size_t i = 0; i < padCount; ++i)
    if (std::binary_search(padNotes_[i].begin(), padNotes_[i].end(), static_cast<std::uint8_t>(note)))
      pads.push_back(i);
  return pads;
}

void ControllerProfile::swapPadNotes(std::size_t a, std::size_t b) {
  requirePadIndex(a);
  requirePadIndex(b);
  std::swap(padNotes_[a], padNotes_[b]);
}

bool ControllerProfile::hasPadNotes() const {
  return std::any_of(padNotes_.begin(), padNotes_.end(), [](const auto& list) { return !list.empty(); });
}

bool ControllerProfile::hasActionBindings() const {
  return std::any_of(actionBindings_.begin(), actionBindings_.end(), [](const auto& b) { return b.present; });
}

// The bank is zero-based, and an empty optional turns sharing off.
void ControllerProfile::setSharedBank(std::optional<unsigned> bank) {
  if (bank && *bank >= PadAddress::bankCount)
    throw std::out_of_range("Shared controller bank must be in [0, 7]");
  sharedBank_ = bank ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(*bank)) : std::nullopt;
}

const ControllerActionBinding& ControllerProfile::actionBinding(ControllerAction action) const {
  // at() throws std::out_of_range for an enum value cast from a number above 17.
  return actionBindings_.at(static_cast<std::size_t>(action));
}

void ControllerProfile::bindAction(ControllerAction action, const ControllerActionBinding& binding) {
  const auto index = static_cast<std::size_t>(action);
  if (index >= controllerActionCount)
    throw std::out_of_range("Invalid controller action");
  // An absent binding unassigns the action, so its kind, channel and number are not checked.
  if (!binding.present) {
    actionBindings_[index] = binding;
    return;
  }
  if (isMoveAction(index)) {
    if (binding.kind != 1)
      throw std::invalid_argument("Move Start and Move End require a MIDI CC knob or slider");
  } else if (binding.kind > 1) {
    throw std::invalid_argument(signalMessage);
  }
  // Notes use the full range to 127, but controllers stop at 119 because MIDI reserves 120 to 127
  // for channel mode messages.
  if (binding.channel < 1 || binding.channel > 16 || binding.number >= 128 ||
      (binding.kind == 1 && binding.number >= 120))
    throw std::invalid_argument(signalMessage);
  // A signal may drive one action only. The action's own slot is skipped, so binding it again to
  // its present signal succeeds. Kind is compared too: note 20 and CC 20 on the same channel can
  // serve two actions.
  for (std::size_t other = 0; other < controllerActionCount; ++other) {
    const ControllerActionBinding& existing = actionBindings_[other];
    if (other != index && existing.present && existing.kind == binding.kind && existing.channel == binding.channel &&
        existing.number == binding.number)
      throw std::invalid_argument("This MIDI signal is already assigned to another action");
  }
  actionBindings_[index] = binding;
}

std::string_view controllerActionLabel(std::size_t actionIndex) {
  return actionIndex < controllerActionCount ? actionLabels[actionIndex] : std::string_view{};
}

std::optional<std::string> midiNoteName(unsigned note) {
  static constexpr const char* names[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  if (note >= 128)
    return std::nullopt;
  // The cast to int comes before the subtraction, because notes 0 to 11 give octave -1 and
  // unsigned arithmetic would wrap. Note 61 has remainder 1 and quotient 5, which gives "C#4".
  return std::string(names[note % 12]) + std::to_string(static_cast<int>(note / 12) - 1);
}

std::optional<std::uint8_t> midiNoteFromIndex(unsigned value) {
  if (value >= 128)
    return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

} // namespace sorvane::domain
