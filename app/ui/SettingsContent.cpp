/*
 * Shows the update session's settings and progress, and passes clicks back to the session. The
 * session's shared state is the source of truth: a 100 ms timer copies it under its lock and then
 * updates the controls.
 */
#include "app/ui/SettingsContent.h"

namespace sorvane::update {

namespace {

// The order is shared with the click handler and refreshFromSession: checks, downloads,
// activation. Reordering one means reordering all three.
constexpr std::array<const char*, 3> toggleTexts{"Check automatically each day", "Download updates automatically",
                                                 "Activate ready updates when Sorvane is closed"};

} // namespace

SettingsContent::SettingsContent(std::shared_ptr<UpdateSession> given) : session(std::move(given)) {
  for (std::size_t i = 0; i < toggles.size(); ++i) {
    auto& toggleButton = toggles[i];
    toggleButton.setButtonText(toggleTexts[i]);
    addAndMakeVisible(toggleButton);
    // Stays disabled until the settings have loaded, so a click cannot save the default positions
    // over stored ones.
    toggleButton.setEnabled(false);
    toggleButton.onClick = [this] {
      // Every click writes all three preferences.
      session->applySettings({toggles[0].getToggleState(), toggles[1].getToggleState(), toggles[2].getToggleState()},
                             "Update preferences saved.");
      refreshFromSession();
    };
  }
  check.onClick = [this] {
    session->start(true);
    refreshFromSession();
  };
  cancel.onClick = [this] { session->cancel(); };
  close.onClick = [this] {
    if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
      window->closeButtonPressed();
  };
  for (auto* button : {&check, &cancel, &close})
    addAndMakeVisible(*button);
  status.setJustificationType(juce::Justification::topLeft);
  status.setText("Loading update preferences...", juce::dontSendNotification);
  addAndMakeVisible(status);
  // Runs resized(), so the children are already in place when the window takes its size from this
  // component.
  setSize(490, 280);
  session->refreshSettings({});
  startTimer(100);
}

SettingsContent::~SettingsContent() {
  stopTimer();
}

void SettingsContent::timerCallback() {
  refreshFromSession();
}

void SettingsContent::refreshFromSession() {
  UpdateSettings settings;
  bool loaded = false;
  bool busy = false;
  bool running = false;
  std::string text;
  {
    // The lock covers only the copying; no control is touched while it is held.
    const auto& state = session->state();
    const std::lock_guard lock(state->mutex);
    settings = state->settings;
    loaded = state->settingsLoaded;
    busy = state->settingsBusy;
    running = state->checkRunning;
    text = state->status;
  }
  const bool usable = loaded && !busy;
  if (usable) {
    // Without dontSendNotification, this update would count as a click and save the settings
    // again.
    toggles[0].setToggleState(settings.automaticChecks, juce::dontSendNotification);
    toggles[1].setToggleState(settings.downloads, juce::dontSendNotification);
    toggles[2].setToggleState(settings.activationEnabled, juce::dontSendNotification);
  }
  for (auto& toggleButton : toggles)
    toggleButton.setEnabled(usable);
  check.setEnabled(!running && !busy);
  // An empty status keeps the message already on show.
  if (!text.empty())
    status.setText(juce::String::fromUTF8(text.c_str()), juce::dontSendNotification);
}

void SettingsContent::resized() {
  // At 490 by 280 the status label ends up 450 by 82.
  auto area = getLocalBounds().reduced(20);
  for (auto& toggleButton : toggles)
    toggleButton.setBounds(area.removeFromTop(32));
  area.removeFromTop(14);
  auto row = area.removeFromBottom(32);
  close.setBounds(row.removeFromRight(80));
  check.setBounds(row.removeFromLeft(110));
  row.removeFromLeft(8);
  cancel.setBounds(row.removeFromLeft(110));
  area.removeFromTop(8);
  area.removeFromBottom(8);
  status.setBounds(area);
}

} // namespace sorvane::update
