/*
 * Runs the top bar of the workspace window: it lays out the bar's controls and opens About, the
 * menus, device settings and keyboard help. Openings follow a common path: check that opening is
 * allowed, suspend editing through the host, capture the current state and focus, then show the
 * dialog or menu without blocking. The answer arrives later together with that capture. The
 * decisions object compares it with the present state, which settles whether focus is restored and
 * what resumeEditing() is told. An opener that has suspended editing must lead to resumeEditing()
 * on its way out.
 */
#include "workspace/view/WorkspaceHeader.h"

#include "app/audio/AudioBufferMenu.h"
#include "app/ui/PreferenceFiles.h"
#include "app/ui/RecentSampleMenu.h"
#include "app/ui/ThemeColours.h"

#include <algorithm>

namespace sorvane::prototype {
namespace {

using Rect = juce::Rectangle<int>;

bool inside(const juce::Component* child, const juce::Component& parent) {
  return child != nullptr && (child == &parent || parent.isParentOf(child));
}

// isShowing() also needs every ancestor to be visible, so a control on a hidden page is not
// offered the focus.
bool usable(const juce::Component* component) {
  return component != nullptr && component->isShowing() && component->isEnabled();
}

// Takes up to `width` from the left (or right) of a row, never more than is left.
Rect takeLeft(Rect& row, int width) {
  return row.removeFromLeft(std::clamp(width, 0, row.getWidth()));
}
Rect takeRight(Rect& row, int width) {
  return row.removeFromRight(std::clamp(width, 0, row.getWidth()));
}

} // namespace

WorkspaceHeader::Host::~Host() = default;

WorkspaceHeader::AudioReadout::AudioReadout(bool hosted) {
  status.setVisible(!hosted);
  // addChildComponent keeps the visibility set just above; addAndMakeVisible would show the device
  // status under a host too.
  addChildComponent(status);
  if (hosted) {
    hostLabel.setFont(juce::Font(11.5f));
    ui::setThemeColour(hostLabel, juce::Label::textColourId, juce::Colour(0xffaeb4c0));
    hostLabel.setJustificationType(juce::Justification::centredRight);
    hostLabel.setTooltip("Audio output and buffer size are controlled by your host.");
    addAndMakeVisible(hostLabel);
  }
}

void WorkspaceHeader::AudioReadout::resized() {
  status.setBounds(getLocalBounds());
  hostLabel.setBounds(getLocalBounds());
}

WorkspaceHeader::WorkspaceHeader(workspace::Session& s, workspace::ProjectCommands& commands, Host& h)
    : session(s), host(h), decisions(s, commands), readout(s.isHosted()) {
  // The window's own controls sit in the row between; the empty parts of
  // the header are the window's.
  setInterceptsMouseClicks(false, true);
  // The Edit view holds its typed entry while About is open.
  about.canOpenAbout = [this] {
    // suspendEditing() stands last so that short-circuiting leaves editing alone when an earlier
    // test refuses. The other openers rely on the same order.
    if (!isIdle() || host.choiceOpen() || host.selectedPadsMenuOpen() || !host.suspendEditing())
      return false;
    const auto capture = captureOpening();
    about.onAboutClosed = [this, capture] {
      host.resumeEditing(false);
      auto* remembered = capture.focus.getComponent();
      auto* peer = frame().getPeer();
      // Focus goes back only if kit and pad are unchanged and this window is the one in use, so
      // closing About takes no focus from another window.
      if (decisions.sameKitAndPad(capture) && usable(remembered) && inside(remembered, frame()) && peer != nullptr &&
          peer->isFocused())
        remembered->grabKeyboardFocus();
    };
    return true;
  };
  addAndMakeVisible(about);

  project.setTitle("Project menu");
  project.setTooltip("New, open, save, collect and export this project.");
  project.setWantsKeyboardFocus(true);
  // A click leaves the focus where it was, so captureOpening() remembers the control the user was
  // working in and not this button.
  project.setMouseClickGrabsKeyboardFocus(false);
  project.onClick = [this] { showProjectMenu(); };
  addAndMakeVisible(project);

  help.setTitle("Keyboard help");
  help.setTooltip("Help & hints\nTips, shortcuts and the hover-hint switch. F1.");
  settings.setTooltip("Settings: startup project and audio output");
  for (auto* button : {&help, &settings})
    button->setMouseClickGrabsKeyboardFocus(false);
  help.onClick = [this] { showKeyboardHelp(); };
  settings.onClick = [this] { showDeviceSettings(false); };

  readout.status.onAudioSettings = [this] { showDeviceSettings(true); };
  readout.status.onBufferSize = [this] { showAudioBufferMenu(); };

  productNameLabel.setText("sorvane", juce::dontSendNotification);
  auto nameFont = juce::Font(23.0f, juce::Font::bold);
  nameFont.setExtraKerningFactor(-0.045f);
  productNameLabel.setFont(nameFont);
  versionLabel.setText("3.7.1", juce::dontSendNotification);
  versionLabel.setFont(juce::Font(10.0f));
  versionLabel.setTooltip(juce::String("Sorvane 3.7.1") + juce::String::fromUTF8(" \xc2\xb7 closed beta"));
  title.setTitle("Recent projects");
  title.onClick = [this] { showRecentProjects(); };
  addAndMakeVisible(title);
  ui::setThemeColour(versionLabel, juce::Label::textColourId, juce::Colour(0xffaeb4c0));
  ui::setThemeColour(productNameLabel, juce::Label::textColourId, juce::Colour(0xfff3f1ea));
  for (auto* label : {&productNameLabel, &versionLabel})
    addAndMakeVisible(*label);
}

WorkspaceHeader::~WorkspaceHeader() {
  // The desktop keeps a bare pointer to this listener, so it must be withdrawn before the header
  // goes.
  stopKeepingFocus();
  closeDialogs();
}

void WorkspaceHeader::showIn(juce::Component& window) {
  window.addAndMakeVisible(*this);
  // These are siblings of the header, added after it and so in front of it. The bounds layOut()
  // gives them are therefore in the window's coordinates and fit only while the header sits at the
  // window's origin.
  for (auto* part : std::initializer_list<juce::Component*>{&settings, &help, &readout})
    window.addAndMakeVisible(*part);
}

void WorkspaceHeader::setLogo(const juce::Image& image) {
  about.logo = image.isValid() ? image : ui::drawSorvaneLogo(256);
}

void WorkspaceHeader::addKeyListenerToControls(juce::KeyListener& keys) {
  for (juce::Component* control : std::initializer_list<juce::Component*>{&project, &settings, &help, &readout.status})
    control->addKeyListener(&keys);
}

void WorkspaceHeader::closeDialogs() {
  keyboardHelp.reset();
  // The window was given a raw pointer to audioSettings, so it has to be destroyed first.
  deviceSettingsWindow.reset();
  audioSettings.reset();
}

// Returns what is left of the control row between the names and the buttons. At width 800 and not
// narrow, the header runs from 20 to 780; 44 + 6 + 84 + 12 puts the row's left edge at 166, help
// takes 748 to 780, settings 712 to 744, and the returned row is 546 wide. It stays at y 18 and 32
// high whatever headerHeight is.
Rect WorkspaceHeader::layOut(int headerHeight, bool narrow) {
  auto header = Rect(20, 12, std::max(0, getWidth() - 40), headerHeight);
  about.setBounds(takeLeft(header, 44).withHeight(std::min(44, headerHeight)));
  takeLeft(header, 6);
  {
    auto names = takeLeft(header, narrow ? 76 : 84);
    productNameLabel.setBounds(names.removeFromTop(std::clamp(28, 0, names.getHeight())));
    versionLabel.setBounds(names);
  }
  takeLeft(header, narrow ? 6 : 12);
  const int C = narrow ? 28 : 32;
  auto row = Rect(header.getX(), 18, header.getWidth(), 32);
  help.setBounds(takeRight(row, C));
  takeRight(row, 4);
  settings.setBounds(takeRight(row, C));
  return row;
}

void WorkspaceHeader::placeProjectControls(Rect row, bool narrow, int gap) {
  project.setBounds(takeLeft(row, narrow ? 64 : 68));
  takeLeft(row, gap);
  // With 130 units, narrow and a gap of 8, 130 - 64 - 8 leaves 58 and the title is hidden.
  title.setVisible(row.getWidth() >= 60);
  title.setBounds(row);
}

void WorkspaceHeader::showAudioReadout(bool shown) {
  const bool hosted = session.isHosted();
  readout.setVisible(shown);
  readout.status.setVisible(shown && !hosted);
  readout.hostLabel.setVisible(shown && hosted);
}

void WorkspaceHeader::showProjectTitle(const workspace::ProjectTitle& text, bool enabled) {
  title.setButtonText(text.text);
  title.setTooltip(text.tooltip);
  for (auto* component : std::initializer_list<juce::Component*>{&title, &project})
    component->setEnabled(enabled);
}

juce::Component& WorkspaceHeader::frame() {
  auto* parent = getParentComponent();
  return parent != nullptr ? *parent : *this;
}

bool WorkspaceHeader::isIdle() const {
  return decisions.sessionIdle() && host.windowIdle() && !headerMenuOpen && deviceSettingsWindow == nullptr &&
         keyboardHelp == nullptr && about.aboutWindow() == nullptr &&
         juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0;
}

WorkspaceHeaderModel::Capture WorkspaceHeader::captureOpening() const {
  return decisions.capture(juce::Component::getCurrentlyFocusedComponent());
}

// Hands focus back by priority: a control chosen meanwhile, the captured one, the fallback, then
// the window itself. capture.focus yields null if its component has been deleted.
void WorkspaceHeader::restoreFocusAfterDialog(const Capture& capture, bool dialogHadFocus, juce::Component* fallback) {
  auto& window = frame();
  auto* focused = juce::Component::getCurrentlyFocusedComponent();
  if (focused != nullptr && !inside(focused, window))
    return;
  auto* peer = window.getPeer();
  // The dialog did not hold the focus and this window does not have it, so grabbing it would pull
  // the user back from elsewhere.
  if (!dialogHadFocus && (peer == nullptr || !peer->isFocused()))
    return;
  if (focused != nullptr && focused != &window && focused != capture.focus.getComponent() && usable(focused)) {
    focused->grabKeyboardFocus();
    return;
  }
  auto* remembered = capture.focus.getComponent();
  if (remembered != nullptr && inside(remembered, window) && usable(remembered)) {
    remembered->grabKeyboardFocus();
    // Guarded only if the grab worked; a late focus event may still move it to the window's
    // background, which globalFocusChanged() undoes.
    if (remembered->hasKeyboardFocus(false))
      keepRestoredFocus(*remembered);
    return;
  }
  // A fallback that is not showing ends the search: the window is not tried then.
  if (fallback != nullptr) {
    if (fallback->isShowing())
      fallback->grabKeyboardFocus();
    return;
  }
  if (window.isShowing())
    window.grabKeyboardFocus();
}

void WorkspaceHeader::keepRestoredFocus(juce::Component& restored) {
  // Long enough for a loaded X server's events, short enough that a later
  // click on the window's background keeps its focus.
  constexpr double keepMs = 2000.0;
  juce::Desktop::getInstance().addFocusChangeListener(this);
  focusToKeep = &restored;
  keepFocusUntilMs = juce::Time::getMillisecondCounterHiRes() + keepMs;
}

void WorkspaceHeader::stopKeepingFocus() {
  juce::Desktop::getInstance().removeFocusChangeListener(this);
  focusToKeep = nullptr;
}

// Ends the watch at the first change to anything but the kept control, including to nothing. Only
// a move to the window's own background within the 2 seconds is reversed; a move to another
// control stands.
void WorkspaceHeader::globalFocusChanged(juce::Component* focused) {
  auto* keep = focusToKeep.getComponent();
  if (keep != nullptr && focused == keep)
    return;
  const bool inTime = juce::Time::getMillisecondCounterHiRes() <= keepFocusUntilMs;
  // Stopped before the grab below, so the focus change it causes is not handled here again. keep
  // was copied beforehand because this clears focusToKeep.
  stopKeepingFocus();
  auto& window = frame();
  const bool toWindowItself = focused != nullptr && (focused == &window || focused == window.getTopLevelComponent());
  if (inTime && toWindowItself && usable(keep) && inside(keep, window))
    keep->grabKeyboardFocus();
}

void WorkspaceHeader::showDeviceSettings(bool audioTab) {
  // Already open: editing is suspended and the capture taken, so only the tab, the data and the
  // window's place in front change.
  if (deviceSettingsWindow != nullptr) {
    if (audioTab)
      deviceSettingsWindow->content().selectTab(workspace_detail::DeviceSettingsContent::audioTab);
    refreshAudio(true);
    deviceSettingsWindow->toFront(true);
    return;
  }
  if (!isIdle() || !host.suspendEditing())
    return;
  // Made once and kept for later openings. It stays null under a host or when the preferences are
  // of another type, and the window is then built with a null pointer.
  if (!session.isHosted() && audioSettings == nullptr) {
    if (auto* preferences = dynamic_cast<audio::AudioDevicePreferences*>(&engineAudio().outputPreferences())) {
      audioSettings = std::make_unique<ui::AudioDeviceSettings>(*preferences, engineAudio().deviceManager());
      audioSettings->ensureOutputRunning = [this] { return engineAudio().startOutput(juce::File()); };
      audioSettings->onAudioChanged = [this] { refreshReadout(); };
    }
  }
  refreshAudio(true);
  const auto capture = captureOpening();

  auto& owner = frame();
  const auto* top = owner.getTopLevelComponent();
  const auto folder = ui::preferenceFolder();
  deviceSettingsWindow = std::make_unique<workspace_detail::DeviceSettingsWindow>(
      audioSettings.get(), audioTab, folder.getChildFile("appearance.xml"), folder.getChildFile("pad-keys.xml"),
      top != nullptr ? top->getDesktopScaleFactor() : 1.0f);
  auto& window = *deviceSettingsWindow;
  window.centreAroundComponent(&owner, window.getWidth(), window.getHeight());
  refreshReadout();
  window.setVisible(true);
  juce::Component::SafePointer<WorkspaceHeader> self(this);
  juce::Component::SafePointer<juce::Component> dialog(&window);
  // The final false keeps JUCE from deleting the window on dismissal, since deviceSettingsWindow
  // owns it. The SafePointers are needed because header or window may be gone when this runs.
  window.enterModalState(true, juce::ModalCallbackFunction::create([self, dialog, capture](int) {
                           if (self == nullptr)
                             return;
                           const bool hadFocus = dialog != nullptr && dialog->hasKeyboardFocus(true);
                           self->settingsDismissed(capture, hadFocus);
                         }),
                         false);
}

void WorkspaceHeader::settingsDismissed(const Capture& capture, bool dialogHadFocus) {
  // Destroyed first, so that restoreFocusAfterDialog() does not find the focus inside the dialog
  // and give up.
  deviceSettingsWindow.reset();
  const bool same = decisions.sameAsOpening(capture);
  if (same)
    restoreFocusAfterDialog(capture, dialogHadFocus);
  host.resumeEditing(same);
}

void WorkspaceHeader::showKeyboardHelp() {
  if (keyboardHelp != nullptr) {
    keyboardHelp->exitModalState(0);
    return;
  }
  if (!decisions.helpMayOpen() || host.choiceOpen() || headerMenuOpen || !host.suspendEditing())
    return;
  const auto capture = captureOpening();
  juce::Component::SafePointer<WorkspaceHeader> self(this);
  ui::toggleKeyboardHelp(keyboardHelp, frame(), [self, capture] {
    if (self == nullptr)
      return;
    // Tests sameKitAndPad(), where settings and the project menu test sameAsOpening().
    // resumeEditing() is called either way, with the outcome passed on.
    const bool allowed = self->decisions.sameKitAndPad(capture);
    if (allowed)
      self->restoreFocusAfterDialog(capture, false);
    self->host.resumeEditing(allowed);
  });
}

void WorkspaceHeader::showProjectMenu() {
  if (!isIdle() || !host.suspendEditing())
    return;
  host.projectMenuOpening();
  showMenu(decisions.projectMenu(), project, 210, captureOpening(), &WorkspaceHeader::projectMenuChosen);
}

void WorkspaceHeader::showMenu(juce::PopupMenu menu, juce::Component& target, int width, const Capture& capture,
                               void (WorkspaceHeader::*chosen)(int, const Capture&)) {
  menu.setLookAndFeel(&getLookAndFeel());
  // The chosen handler must clear this, also for result 0 when the menu is dismissed; left set,
  // isIdle() would stay false and block later openings.
  headerMenuOpen = true;
  juce::Component::SafePointer<WorkspaceHeader> self(this);
  menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&target).withMinimumWidth(width),
                     [self, capture, chosen](int result) {
                       // Runs the handler in a later message, once the menu's own callback has
                       // returned. The header is looked up again because it may be deleted in
                       // between.
                       juce::MessageManager::callAsync([self, capture, chosen, result] {
                         if (auto* header = self.getComponent())
                           (header->*chosen)(result, capture);
                       });
                     });
}

void WorkspaceHeader::projectMenuChosen(int result, const Capture& capture) {
  headerMenuOpen = false;
  const bool same = decisions.sameAsOpening(capture);
  if (same)
    restoreFocusAfterDialog(capture, false, host.shownPage());
  host.resumeEditing(same);
  // Runs even if same is false, with the capture passed along, and comes after resumeEditing().
  decisions.answerProjectMenu(result, capture);
}

void WorkspaceHeader::showAudioBufferMenu() {
  if (!decisions.bufferMenuMayOpen() || host.choiceOpen() || headerMenuOpen)
    return;
  auto* device = engineAudio().deviceManager().getCurrentAudioDevice();
  // No device means no sizes to offer. This precedes suspendEditing() because showDeviceSettings()
  // suspends editing itself.
  if (device == nullptr || deviceSettingsWindow != nullptr) {
    showDeviceSettings(true);
    return;
  }
  if (!host.suspendEditing())
    return;
  auto capture = captureOpening();
  // The sizes on offer travel with the capture, so the answer is worked out from the list the user
  // saw as well as the device's list by then.
  capture.bufferSizes = device->getAvailableBufferSizes();
  showMenu(WorkspaceHeaderModel::bufferMenu(capture.bufferSizes, device->getCurrentSampleRate(),
                                            device->getCurrentBufferSizeSamples()),
           readout.status.bufferButton(), 240, capture, &WorkspaceHeader::audioBufferMenuChosen);
}

void WorkspaceHeader::audioBufferMenuChosen(int result, const Capture& capture) {
  headerMenuOpen = false;
  // The flag is cleared and editing resumed before anything else, since showDeviceSettings() below
  // needs isIdle() and suspends afresh.
  host.resumeEditing(decisions.sameAsOpening(capture));
  auto& manager = engineAudio().deviceManager();
  // Fetched again, as the device may have changed while the menu was up; if there is none now, an
  // empty list and size 0 are passed on.
  auto* device = manager.getCurrentAudioDevice();
  const auto answer = decisions.answerBufferMenu(
      result, capture, device != nullptr ? device->getAvailableBufferSizes() : juce::Array<int>(),
      device != nullptr ? device->getCurrentBufferSizeSamples() : 0);
  if (answer.openSettings) {
    showDeviceSettings(true);
    return;
  }
  if (!answer.size)
    return;
  if (auto* preferences = dynamic_cast<audio::AudioDevicePreferences*>(&engineAudio().outputPreferences())) {
    // Starts from the present setup so that only the buffer size changes; device, rate and
    // channels stay as they are.
    auto setup = manager.getAudioDeviceSetup();
    setup.bufferSize = *answer.size;
    const auto message = preferences->applyOutputSettings(manager.getCurrentAudioDeviceType(), setup);
    if (message.isNotEmpty())
      host.showError("Could not change audio buffer: " + message);
  }
  // Also reached after an error, so the readout shows the size really in use.
  refreshAudio(false);
}

void WorkspaceHeader::showRecentProjects() {
  if (!decisions.recentProjectsMayOpen() || host.choiceOpen() || host.selectedPadsMenuOpen() || !host.suspendEditing())
    return;
  auto& store = session.recentMenus().projects();
  store.pollStatus();
  auto capture = captureOpening();
  juce::PopupMenu menu;
  menu.setLookAndFeel(&getLookAndFeel());
  if (const auto placeholder = decisions.recentProjectsPlaceholder(); placeholder.isNotEmpty()) {
    menu.addItem(juce::PopupMenu::Item(placeholder).setID(1).setEnabled(false));
  } else {
    int width = 580, height = 448;
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect(title.getScreenBounds())) {
      width = display->userArea.getWidth() - 32;
      height = std::min(448, display->userArea.getHeight() - 32);
    }
    auto body = std::make_unique<RecentSampleMenu>(store.recent(), session.recentMenus().fileChecks(), width, height,
                                                   session.shutdownFlag(), true);
    // Must precede the move, which empties body. One menu item stands for the whole list, so its
    // result does not tell which file was picked; chosen carries that.
    capture.chosen = body->chosenFile();
    menu.addCustomItem(1, std::move(body), nullptr, "Recent projects");
  }
  recentMenu = menu;
  juce::Component::SafePointer<WorkspaceHeader> self(this);
  // Shown without showMenu(), so headerMenuOpen is neither set here nor cleared in
  // recentProjectsChosen().
  menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&title), [self, capture](int result) {
    juce::MessageManager::callAsync([self, capture, result] {
      if (auto* header = self.getComponent())
        header->recentProjectsChosen(result, capture);
    });
  });
}

void WorkspaceHeader::recentProjectsChosen(int result, const Capture& capture) {
  const auto answer = decisions.answerRecentProjects(result, capture);
  if (auto* focus = capture.focus.getComponent(); answer.fresh && usable(focus) && frame().isParentOf(focus))
    focus->grabKeyboardFocus();
  host.resumeEditing(answer.fresh);
  if (answer.open)
    host.openProject(*answer.open);
}

// Under a host the device steps are skipped and only the readout is renewed. Without the settings
// object a rescan goes straight to the output preferences, and only once output has started.
void WorkspaceHeader::refreshAudio(bool rescan) {
  if (!session.isHosted()) {
    if (audioSettings != nullptr)
      audioSettings->refresh(rescan);
    else if (rescan && engineAudio().outputStarted())
      engineAudio().outputPreferences().statusText(true);
  }
  refreshReadout();
}

void WorkspaceHeader::refreshReadout() {
  if (session.isHosted()) {
    readout.hostLabel.setText(WorkspaceHeaderModel::hostAudioText(engineAudio().deviceSampleRate()),
                              juce::dontSendNotification);
    return;
  }
  ui::refreshAudioStatus(readout.status, engineAudio().deviceManager(),
                         static_cast<juce::int64>(engineAudio().statistics().droppedPadEvents));
}

} // namespace sorvane::prototype
