#pragma once

#include "app/ui/AppearancePalette.h"

#include <juce_events/juce_events.h>

namespace sorvane::ui {

class AppearanceListener {
public:
  virtual ~AppearanceListener() = default;
  // Called after the appearance in force has changed.
  virtual void appearanceChanged() = 0;
};

// The appearance in force for the whole process. Message thread only.
struct AppearanceState {
  AppearanceState();
  ~AppearanceState();

  Appearance current = Appearance::Dark;
  juce::ListenerList<AppearanceListener> listeners;

  // False once the process-wide state has been destroyed at exit, so late
  // listeners skip their removal.
  static bool alive();
};

AppearanceState& appearanceState();
Appearance currentAppearance();
juce::Colour currentAppearanceColour(juce::Colour design);

// Makes the appearance current, tells the listeners and re-colours every
// themed window on the desktop. The appearance already in force does nothing.
void setAppearance(Appearance appearance);

} // namespace sorvane::ui
