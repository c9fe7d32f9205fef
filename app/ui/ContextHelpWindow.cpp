/*
 * Decides when a tip may be shown, on top of JUCE's own tooltip timing and drawing. A press or
 * wheel move under the parent hides the tip and remembers the component it came from; getTipFor
 * then returns no text for that component until the mouse leaves it or another one is asked about.
 * The on/off setting comes from a single shared properties file.
 */
#include "app/ui/ContextHelpWindow.h"

#include "app/ui/PreferenceFiles.h"

namespace sorvane::ui {
namespace {

juce::PropertiesFile::Options preferenceOptions() {
  juce::PropertiesFile::Options options;
  options.applicationName = "Sorvane";
  options.filenameSuffix = ".settings";
  options.folderName = "Sorvane";
  options.osxLibrarySubFolder = "Application Support";
  return options;
}

juce::CriticalSection& preferencesLock() {
  static juce::CriticalSection lock;
  return lock;
}

ContextHelpWindow::Preferences* instance = nullptr;
bool constructing = false;

} // namespace

ContextHelpWindow::Preferences::Preferences()
    // JUCE's Linux default would be a folder in the home directory.
    : properties(preferenceFolder().getChildFile("Sorvane.settings"), preferenceOptions()) {}

ContextHelpWindow::Preferences::~Preferences() {
  const juce::ScopedLock lock(preferencesLock());
  // Clears the pointer so that a later get() does not return a deleted object.
  if (instance == this)
    instance = nullptr;
}

ContextHelpWindow::Preferences& ContextHelpWindow::Preferences::get() {
  if (instance != nullptr)
    return *instance;
  const juce::ScopedLock lock(preferencesLock());
  if (instance == nullptr) {
    // The lock is re-entrant, so it would not stop a constructor that called get() on the same
    // thread; this flag catches that in debug builds.
    jassert(!constructing);
    constructing = true;
    instance = new Preferences();
    constructing = false;
  }
  return *instance;
}

bool ContextHelpWindow::Preferences::hoverHints() {
  return properties.getBoolValue("hoverHints", true);
}

ContextHelpWindow::ContextHelpWindow(juce::Component* parent, int delayMs) : juce::TooltipWindow(parent, delayMs) {
  setOpaque(false);
  setInterceptsMouseClicks(false, false);
  setWantsKeyboardFocus(false);
}

// The setting is read at each query, so a change applies from the next one.
juce::String ContextHelpWindow::getTipFor(juce::Component& component) {
  if (!Preferences::get().hoverHints())
    return {};
  if (dismissed.getComponent() == &component)
    return {};
  dismissed = nullptr;
  return juce::TooltipWindow::getTipFor(component);
}

void ContextHelpWindow::dismissFrom(const juce::MouseEvent& event) {
  auto* parent = getParentComponent();
  auto* origin = event.originalComponent;
  if (parent == nullptr || origin == nullptr)
    return;
  // Presses outside the parent's tree must neither hide the tip nor replace the remembered
  // component.
  if (origin != parent && !parent->isParentOf(origin))
    return;
  dismissed = origin;
  hideTip();
}

void ContextHelpWindow::mouseDown(const juce::MouseEvent& event) {
  dismissFrom(event);
}

void ContextHelpWindow::mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails&) {
  dismissFrom(event);
}

void ContextHelpWindow::mouseExit(const juce::MouseEvent& event) {
  if (event.originalComponent != nullptr && event.originalComponent == dismissed.getComponent())
    dismissed = nullptr;
}

} // namespace sorvane::ui
