#pragma once

#include <juce_events/juce_events.h>

#include <array>
#include <cstdint>

namespace sorvane::ui {

// The stored names are "Current", "Numpad", "Wide" and "Custom".
enum class PadKeyLayout : std::int32_t { Current = 0, Numpad = 1, Wide = 2, Custom = 3 };

// The keys that play the sixteen pads of the visible bank. `keys` are the
// custom keys: active under Custom, kept under the other layouts so the
// custom layout survives a change of preset. Letters are upper-case codes.
struct PadKeyBindings {
  PadKeyLayout preset = PadKeyLayout::Current;
  std::array<int, 16> keys{};

  friend bool operator==(const PadKeyBindings&, const PadKeyBindings&) = default;
};

// Current layout with the Current keys as its custom keys.
PadKeyBindings defaultPadKeyBindings();

class PadKeyBindingsListener {
public:
  virtual ~PadKeyBindingsListener() = default;
  virtual void padKeyBindingsChanged() = 0;
};

struct PadKeyBindingsState {
  PadKeyBindings bindings = defaultPadKeyBindings();
  juce::ListenerList<PadKeyBindingsListener> listeners;
};

// Message thread only.
PadKeyBindingsState& padKeyBindingsState();

// The sixteen keys in force for a record: its preset's, or its own for Custom.
std::array<int, 16> padKeyBindingsForLayout(const PadKeyBindings& bindings);

// Empty when valid, else the first problem as a sentence.
juce::String validatePadKeyBindings(const PadKeyBindings& bindings);

// Applies a valid record (telling the listeners when it changed); returns the
// validation message and changes nothing otherwise.
juce::String setPadKeyBindings(const PadKeyBindings& bindings);

// "Num 7", "Num *", "Enter", "Q" ...
juce::String padKeyName(int keyCode);

// A letter's code in upper case; other codes unchanged.
int foldPadKey(int keyCode);

} // namespace sorvane::ui
