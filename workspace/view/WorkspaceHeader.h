#pragma once

#include "app/audio/AudioDeviceSettings.h"
#include "app/ui/AboutButton.h"
#include "app/ui/AudioStatusButton.h"
#include "app/ui/CommandButton.h"
#include "app/ui/DeviceSettingsWindow.h"
#include "app/ui/KeyboardHelpWindow.h"
#include "workspace/view/WorkspaceHeaderModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace sorvane::prototype {

// The window's header bar: the logo, the product name, the project button
// and title, the settings and keyboard help buttons, and the audio readout
// the window shows in its footer. It opens the project menu, the buffer
// menu, the settings window and the tips, and gives the focus back to the
// window when they close. The window lays it out over its whole width, so
// its parts keep the window's coordinates, and places its own controls in
// the row between. Message thread.
class WorkspaceHeader : public juce::Component, private juce::FocusChangeListener {
public:
  // What the header asks of the window it sits in.
  class Host {
  public:
    virtual ~Host();
    // No chooser, pad choice, export or error popup of the window is open.
    virtual bool windowIdle() const = 0;
    // A chooser, a pad choice or a menu of the window is open.
    virtual bool choiceOpen() const = 0;
    virtual bool selectedPadsMenuOpen() const = 0;
    // The Edit view's bracket around every menu and dialog.
    virtual bool suspendEditing() = 0;
    virtual void resumeEditing(bool focus) = 0;
    // The project title and the commands' enablement, just before the
    // project menu shows.
    virtual void projectMenuOpening() = 0;
    virtual void openProject(const juce::File& file) = 0;
    virtual void showError(const juce::String& text) = 0;
    // The component of the page shown, which a closed project menu gives the
    // focus to when the one that had it is gone; none: the window itself.
    virtual juce::Component* shownPage() { return nullptr; }
  };

  // The device readout and, hosted, the host's, in one place of the footer.
  class AudioReadout : public juce::Component {
  public:
    explicit AudioReadout(bool hosted);
    void resized() override;
    ui::AudioStatusButton status;
    juce::Label hostLabel;
  };

  WorkspaceHeader(workspace::Session& session, workspace::ProjectCommands& commands, Host& host);
  ~WorkspaceHeader() override;

  // Adds the header to `window`, and the settings and help buttons and the
  // readout beside it: as the window's own children they come after its row
  // buttons when Tab moves the focus, as they always did.
  void showIn(juce::Component& window);
  void setLogo(const juce::Image& image);
  // The window's keys work whichever header control has the focus.
  void addKeyListenerToControls(juce::KeyListener& keys);
  // Closes the tips and the settings window and lets the audio panel go;
  // they call back into the window, which goes first.
  void closeDialogs();

  // Lays out the logo and names at the left and the help and settings
  // buttons at the right of the header row; returns the rest of the
  // control row, where the window's own buttons take their place from the
  // right before `placeProjectControls` places the project button and title
  // in what remains.
  juce::Rectangle<int> layOut(int headerHeight, bool narrow);
  void placeProjectControls(juce::Rectangle<int> row, bool narrow, int gap);
  // The footer shows the readout only on the pages with master controls.
  void showAudioReadout(bool shown);
  AudioReadout& audioReadout() { return readout; }

  // No kit operation in flight, no dialog or menu open and no queued edit.
  bool isIdle() const;
  void showDeviceSettings(bool audioTab);
  void showKeyboardHelp();
  void showProjectMenu();
  void showAudioBufferMenu();
  // The title's menu: the recent projects, each checked as the list shows.
  void showRecentProjects();
  // What a menu opened now keeps.
  WorkspaceHeaderModel::Capture captureOpening() const;
  // The menus' answers, posted when they close.
  void projectMenuChosen(int result, const WorkspaceHeaderModel::Capture& capture);
  void audioBufferMenuChosen(int result, const WorkspaceHeaderModel::Capture& capture);
  void recentProjectsChosen(int result, const WorkspaceHeaderModel::Capture& capture);
  // The readout of the output in use; `rescan` asks the devices again.
  void refreshAudio(bool rescan);
  void refreshReadout();
  // The project title's text and tooltip; the project button and the title
  // take clicks only while projects may change.
  void showProjectTitle(const workspace::ProjectTitle& title, bool enabled);

  WorkspaceHeaderModel& model() { return decisions; }
  workspace_detail::DeviceSettingsWindow* settingsWindow() const { return deviceSettingsWindow.get(); }
  ui::KeyboardHelpWindow* keyboardHelpWindow() const { return keyboardHelp.get(); }
  ui::AudioDeviceSettings* audioSettingsPanel() const { return audioSettings.get(); }
  ui::AboutButton& aboutButton() { return about; }
  ui::AudioStatusButton& audioStatusButton() { return readout.status; }
  ui::CommandButton& settingsButton() { return settings; }
  ui::CommandButton& keyboardHelpButton() { return help; }
  juce::TextButton& projectButton() { return project; }
  juce::Button& projectTitleButton() { return title; }
  juce::Label& hostAudioLabel() { return readout.hostLabel; }
  bool menuOpen() const { return headerMenuOpen; }
  // The recent-projects menu last shown, for its items.
  const juce::PopupMenu& lastRecentProjectsMenu() const { return recentMenu; }

private:
  using Capture = WorkspaceHeaderModel::Capture;
  // The window the header sits in: the dialogs centre on it and the focus
  // goes back into it.
  juce::Component& frame();
  // Without the captured component, the focus goes to `fallback` when it
  // shows, or to the window when there is none.
  void restoreFocusAfterDialog(const Capture& capture, bool dialogHadFocus, juce::Component* fallback = nullptr);
  // The window's own FocusIn can come after the restore and give the focus
  // to the window itself; the control restored to takes it back then.
  void keepRestoredFocus(juce::Component& restored);
  void stopKeepingFocus();
  void globalFocusChanged(juce::Component* focused) override;
  void settingsDismissed(const Capture& capture, bool dialogHadFocus);
  // A header menu under `target`; `chosen` takes its answer once it has gone.
  void showMenu(juce::PopupMenu menu, juce::Component& target, int width, const Capture& capture,
                void (WorkspaceHeader::*chosen)(int, const Capture&));
  SamplerAudio& engineAudio() const { return session.engineAudio(); }

  workspace::Session& session;
  Host& host;
  WorkspaceHeaderModel decisions;
  ui::AboutButton about;
  juce::Label productNameLabel, versionLabel;
  juce::TextButton project{"Project"};
  ui::ProjectNameButton title;
  ui::CommandButton help{1, "Keyboard help"};
  ui::CommandButton settings{2, "Settings"};
  AudioReadout readout;
  // The panel outlives every settings window.
  std::unique_ptr<ui::AudioDeviceSettings> audioSettings;
  std::unique_ptr<workspace_detail::DeviceSettingsWindow> deviceSettingsWindow;
  std::unique_ptr<ui::KeyboardHelpWindow> keyboardHelp;
  bool headerMenuOpen = false;
  juce::PopupMenu recentMenu;
  juce::Component::SafePointer<juce::Component> focusToKeep;
  double keepFocusUntilMs = 0.0;
};

} // namespace sorvane::prototype
