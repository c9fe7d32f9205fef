#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace sorvane::ui {

// Where the program reaches its update client: the automatic background
// check and the update dialog. The program fills them where an update
// client exists.
struct UpdateEntry {
  std::function<void()> automaticCheck;
  std::function<void()> showDialog;
};

UpdateEntry& updateEntry();

// Interactive: the update dialog, or without an update client an alert
// saying so over `associated`. Otherwise the background check, if any.
void showUpdates(bool interactive, juce::Component* associated);

} // namespace sorvane::ui
