/*
 * Keeps the one shared appearance value and its listeners, and on a change notifies the listeners
 * before refreshing every desktop window.
 */
#include "app/ui/AppearanceState.h"

#include "app/ui/ThemeColours.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

namespace sorvane::ui {
namespace {

// Kept outside AppearanceState so that alive() can be asked without creating the state or touching
// a destroyed one; it is false before first use too.
std::atomic<bool>& stateAlive() {
  static std::atomic<bool> flag{false};
  return flag;
}

} // namespace

AppearanceState::AppearanceState() {
  stateAlive() = true;
}

AppearanceState::~AppearanceState() {
  stateAlive() = false;
}

bool AppearanceState::alive() {
  return stateAlive();
}

AppearanceState& appearanceState() {
  static AppearanceState state;
  return state;
}

Appearance currentAppearance() {
  return appearanceState().current;
}

juce::Colour currentAppearanceColour(juce::Colour design) {
  return appearanceColour(design, currentAppearance());
}

void setAppearance(Appearance appearance) {
  auto& state = appearanceState();
  if (appearance == state.current)
    return;
  // Stored before anyone is told, because listeners and the refresh read it through
  // currentAppearance.
  state.current = appearance;
  state.listeners.call([](AppearanceListener& listener) { listener.appearanceChanged(); });

  auto& desktop = juce::Desktop::getInstance();
  for (int i = 0; i < desktop.getNumComponents(); ++i)
    if (auto* window = desktop.getComponent(i))
      refreshAppearanceTree(*window);
}

} // namespace sorvane::ui
