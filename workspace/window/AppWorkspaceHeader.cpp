#include "workspace/window/AppWorkspace.h"

#include "app/audio/AudioBufferMenu.h"
#include "app/ui/PreferenceFiles.h"
#include "app/ui/ProjectMenu.h"
#include "app/ui/ThemeColours.h"

namespace sorvane::prototype {
namespace {

bool inside(const juce::Component* child, const juce::Component& parent) {
  return child != nullptr && (child == &parent || parent.isParentOf(child));
}

bool usable(const juce::Component* component) {
  return component != nullptr && component->isShowing() && component->isEnabled();
}

} // namespace

void AppWorkspace::initialiseHeaderControls(const juce::Image& headerImage) {
  about.logo = headerImage.isValid() ? headerImage : ui::drawSorvaneLogo(256);
  about.canOpenAbout = [this] {
    if (!isIdle())
      return false;
    const auto capture = captureOpening();
    about.onAboutClosed = [this, capture] {
      if (sameAsOpening(capture) && usable(capture.focus.getComponent()))
        capture.focus->grabKeyboardFocus();
    };
    return true;
  };
  addAndMakeVisible(about);

  project.setTooltip("New, open, save and collect projects.");
  project.setWantsKeyboardFocus(true);
  project.setMouseClickGrabsKeyboardFocus(false);
  project.onClick = [this] { showProjectMenu(); };
  addAndMakeVisible(project);

  for (auto* button : {&help, &settings}) {
    button->setMouseClickGrabsKeyboardFocus(false);
    addAndMakeVisible(*button);
  }
  help.onClick = [this] { showKeyboardHelp(); };
  settings.onClick = [this] { showDeviceSettings(false); };

  audioStatus.onAudioSettings = [this] { showDeviceSettings(true); };
  audioStatus.onBufferSize = [this] { showAudioBufferMenu(); };
  audioStatus.setVisible(!kitSession.isHosted());
  addChildComponent(audioStatus);

  productNameLabel.setText("sorvane", juce::dontSendNotification);
  auto nameFont = juce::Font(23.0f, juce::Font::bold);
  nameFont.setExtraKerningFactor(-0.045f);
  productNameLabel.setFont(nameFont);
  versionLabel.setText("3.7.1", juce::dontSendNotification);
  versionLabel.setFont(juce::Font(10.0f));
  versionLabel.setTooltip(juce::String("Sorvane 3.7.1") + juce::String::fromUTF8(" \xc2\xb7 closed beta"));
  recentProjectsButton.setTitle("Recent projects");
  recentProjectsButton.onClick = [this] { showRecentProjects(); };
  addAndMakeVisible(recentProjectsButton);
  masterLabel.setText("MASTER", juce::dontSendNotification);
  for (auto* label : {&productNameLabel, &versionLabel, &masterLabel}) {
    ui::setThemeColour(*label, juce::Label::textColourId, juce::Colour(0xffaeb4c0));
    addAndMakeVisible(*label);
  }
  ui::setThemeColour(productNameLabel, juce::Label::textColourId, juce::Colour(0xfff3f1ea));

  padActionsButton.setMouseClickGrabsKeyboardFocus(false);
  padActionsButton.setTooltip("Rename, replace or bounce this sound, choose a color or icon, or copy or swap this pad. "
                              "Copy and swap include the current numeric entry in the same Undo step.");

  statusLabel.setFont(juce::Font(12.0f));
  statusLabel.setTitle("Error");
}

bool AppWorkspace::isIdle() const {
  return !kitSession.isPreparationInFlight() && !kitSession.isConfirmationOpen() && !interactionOpen &&
         exportFlow.job() == nullptr && !headerMenuOpen && kitSession.pendingEdits().empty() &&
         deviceSettingsWindow == nullptr && keyboardHelp == nullptr && about.aboutWindow() == nullptr &&
         !errorPopup.isVisible() && juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0;
}

AppWorkspace::OpenCapture AppWorkspace::captureOpening() const {
  OpenCapture capture;
  capture.state = kitSession.state();
  capture.generation = kitSession.currentPreparationGeneration();
  capture.pad = kitSession.selectedPad();
  capture.focus = juce::Component::getCurrentlyFocusedComponent();
  capture.outputGeneration = kitSession.engineOutputGeneration();
  return capture;
}

bool AppWorkspace::sameAsOpening(const OpenCapture& capture) const {
  return capture.state == kitSession.state() && capture.generation == kitSession.currentPreparationGeneration();
}

void AppWorkspace::restoreFocusAfterDialog(const OpenCapture& capture, bool dialogHadFocus) {
  auto* focused = juce::Component::getCurrentlyFocusedComponent();
  if (focused != nullptr && !inside(focused, *this))
    return;
  auto* peer = getPeer();
  if (!dialogHadFocus && (peer == nullptr || !peer->isFocused()))
    return;
  if (focused != nullptr && focused != this && focused != capture.focus.getComponent() && usable(focused)) {
    focused->grabKeyboardFocus();
    return;
  }
  auto* remembered = capture.focus.getComponent();
  if (remembered != nullptr && inside(remembered, *this) && usable(remembered)) {
    remembered->grabKeyboardFocus();
    return;
  }
  if (isShowing())
    grabKeyboardFocus();
}

void AppWorkspace::showDeviceSettings(bool audioTab) {
  if (deviceSettingsWindow != nullptr) {
    if (audioTab)
      deviceSettingsWindow->content().selectTab(workspace_detail::DeviceSettingsContent::audioTab);
    refreshAudioStatus(true);
    deviceSettingsWindow->toFront(true);
    return;
  }
  if (!isIdle() || !suspendEditing())
    return;
  if (!kitSession.isHosted() && audioSettings == nullptr) {
    if (auto* preferences = dynamic_cast<audio::AudioDevicePreferences*>(&engineAudio().outputPreferences())) {
      audioSettings = std::make_unique<ui::AudioDeviceSettings>(*preferences, engineAudio().deviceManager());
      audioSettings->ensureOutputRunning = [this] { return engineAudio().startOutput(juce::File()); };
      audioSettings->onAudioChanged = [this] {
        audioStatusMarker = 0;
        refreshHostAudioStatus();
      };
    }
  }
  refreshAudioStatus(true);
  const auto capture = captureOpening();

  const auto* top = getTopLevelComponent();
  const auto folder = ui::preferenceFolder();
  deviceSettingsWindow = std::make_unique<workspace_detail::DeviceSettingsWindow>(
      audioSettings.get(), audioTab, folder.getChildFile("appearance.xml"), folder.getChildFile("pad-keys.xml"),
      top != nullptr ? top->getDesktopScaleFactor() : 1.0f);
  auto& window = *deviceSettingsWindow;
  window.centreAroundComponent(this, window.getWidth(), window.getHeight());
  refreshHostAudioStatus();
  window.setVisible(true);
  juce::Component::SafePointer<AppWorkspace> self(this);
  juce::Component::SafePointer<juce::Component> dialog(&window);
  window.enterModalState(true, juce::ModalCallbackFunction::create([self, dialog, capture](int) {
                           if (self == nullptr)
                             return;
                           const bool hadFocus = dialog != nullptr && dialog->hasKeyboardFocus(true);
                           self->settingsDismissed(capture, hadFocus);
                         }),
                         false);
}

void AppWorkspace::settingsDismissed(const OpenCapture& capture, bool dialogHadFocus) {
  deviceSettingsWindow.reset();
  const bool same = sameAsOpening(capture);
  if (same)
    restoreFocusAfterDialog(capture, dialogHadFocus);
  resumeEditing(same);
}

void AppWorkspace::showKeyboardHelp() {
  if (keyboardHelp != nullptr) {
    keyboardHelp->exitModalState(0);
    return;
  }
  if (kitSession.isPreparationInFlight() || kitSession.isConfirmationOpen() || interactionOpen || headerMenuOpen ||
      !suspendEditing())
    return;
  const auto capture = captureOpening();
  juce::Component::SafePointer<AppWorkspace> self(this);
  ui::toggleKeyboardHelp(keyboardHelp, *this, [self, capture] {
    if (self == nullptr)
      return;
    const bool allowed = capture.state == self->kitSession.state() && capture.pad == self->kitSession.selectedPad() &&
                         !self->kitSession.isPreparationInFlight();
    if (allowed)
      self->restoreFocusAfterDialog(capture, false);
    self->resumeEditing(allowed);
  });
}

void AppWorkspace::showProjectMenu() {
  if (!isIdle() || !suspendEditing())
    return;
  refreshProjectTitle();
  refreshEditedWavExportButton();
  auto menu = ui::makeProjectMenu(projectCommands.states());
  menu.setLookAndFeel(&getLookAndFeel());
  const auto capture = captureOpening();
  headerMenuOpen = true;
  juce::Component::SafePointer<AppWorkspace> self(this);
  menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&project).withMinimumWidth(210),
                     [self, capture](int result) {
                       juce::MessageManager::callAsync([self, capture, result] {
                         if (self != nullptr)
                           self->projectMenuChosen(result, capture);
                       });
                     });
}

void AppWorkspace::projectMenuChosen(int result, const OpenCapture& capture) {
  headerMenuOpen = false;
  const bool same = sameAsOpening(capture);
  if (same)
    restoreFocusAfterDialog(capture, false);
  resumeEditing(same);
  if (!same || kitSession.isPreparationInFlight())
    return;
  // The menu's items stand in the commands' order.
  if (result >= ui::projectNewItem && result <= ui::projectExportEditedItem)
    projectCommands.run(static_cast<workspace::ProjectCommand>(result - ui::projectNewItem));
}

void AppWorkspace::showAudioBufferMenu() {
  if (kitSession.isHosted() || kitSession.isPreparationInFlight() || kitSession.isConfirmationOpen() ||
      interactionOpen || headerMenuOpen || !kitSession.pendingEdits().empty())
    return;
  auto* device = engineAudio().deviceManager().getCurrentAudioDevice();
  if (device == nullptr || deviceSettingsWindow != nullptr) {
    showDeviceSettings(true);
    return;
  }
  if (!suspendEditing())
    return;
  auto capture = captureOpening();
  capture.bufferSizes = device->getAvailableBufferSizes();
  auto menu = ui::makeAudioBufferMenu(capture.bufferSizes, device->getCurrentSampleRate(),
                                      device->getCurrentBufferSizeSamples());
  menu.setLookAndFeel(&getLookAndFeel());
  headerMenuOpen = true;
  juce::Component::SafePointer<AppWorkspace> self(this);
  menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&audioStatus.bufferButton()).withMinimumWidth(240),
                     [self, capture](int result) {
                       juce::MessageManager::callAsync([self, capture, result] {
                         if (self != nullptr)
                           self->audioBufferMenuChosen(result, capture);
                       });
                     });
}

void AppWorkspace::audioBufferMenuChosen(int result, const OpenCapture& capture) {
  headerMenuOpen = false;
  resumeEditing(sameAsOpening(capture));
  if (result == ui::audioDeviceSettingsItem) {
    showDeviceSettings(true);
    return;
  }
  if (result < 1 || result > capture.bufferSizes.size() || kitSession.isPreparationInFlight() ||
      capture.outputGeneration != kitSession.engineOutputGeneration())
    return;
  const int size = capture.bufferSizes[result - 1];
  auto& manager = engineAudio().deviceManager();
  auto* device = manager.getCurrentAudioDevice();
  if (device == nullptr || !device->getAvailableBufferSizes().contains(size) ||
      device->getCurrentBufferSizeSamples() == size)
    return;
  if (auto* preferences = dynamic_cast<audio::AudioDevicePreferences*>(&engineAudio().outputPreferences())) {
    auto setup = manager.getAudioDeviceSetup();
    setup.bufferSize = size;
    const auto message = preferences->applyOutputSettings(manager.getCurrentAudioDeviceType(), setup);
    if (message.isNotEmpty())
      setStatus("Could not change audio buffer: " + message, true);
  }
  audioStatusMarker = 0;
  refreshAudioStatus(false);
}

void AppWorkspace::refreshAudioStatus(bool rescan) {
  if (!kitSession.isHosted()) {
    if (audioSettings != nullptr)
      audioSettings->refresh(rescan);
    else if (rescan && engineAudio().outputStarted())
      engineAudio().outputPreferences().statusText(true);
  }
  refreshHostAudioStatus();
}

void AppWorkspace::refreshHostAudioStatus() {
  shownOutputGeneration = kitSession.engineOutputGeneration();
  if (kitSession.isHosted()) {
    const auto rate = engineAudio().deviceSampleRate();
    hostAudioLabel.setText(rate != 0 ? juce::String(juce::CharPointer_UTF8("Host audio \xc2\xb7 ")) +
                                           juce::String(rate / 1000.0, 1) + " kHz"
                                     : juce::String("Waiting for host audio"),
                           juce::dontSendNotification);
    return;
  }
  ui::refreshAudioStatus(audioStatus, engineAudio().deviceManager(),
                         static_cast<juce::int64>(engineAudio().statistics().droppedPadEvents));
}

} // namespace sorvane::prototype
