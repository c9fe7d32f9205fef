#pragma once

#include "app/ui/CommandButton.h"
#include "app/ui/ErrorPopup.h"
#include "controller/ControllerMidiInput.h"
#include "controller/LearnBankSession.h"
#include "kit/ControllerProfile.h"
#include "kit/PadAddress.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace sorvane::prototype {

// "CC 21 · Ch 10" or "Note 36 · Ch 1".
std::string describeBinding(const domain::ControllerActionBinding& binding);
// "C2  |  MIDI 36"; "No MIDI note received" for anything without a name.
std::string describeMidiNote(int note);
// A bank's default notes: "36–51", or "116–127 and 0–3" where they wrap.
std::string defaultNoteRangeText(int bank);

// The Controller page: learns pad notes and action signals from what the
// user plays, keeps the saved profiles, and shows the mapping of one bank or
// of the actions. Message thread, apart from the MIDI input it derives from.
class ControllerView : public juce::Component, public ControllerMidiInput, private juce::KeyListener {
public:
  ControllerView(juce::File profileFile, std::function<void()> onMidiPanic,
                 std::function<void(const MidiPlaybackEvent&)> onPadEvent, std::function<void()> onReleaseMidiNotes,
                 std::function<void(std::uint8_t, double)> onMidiClock, bool hosted);
  ~ControllerView() override;

  // Tells the owner when learning starts or ends.
  std::function<void(bool)> onLearningChanged;
  // Called just before a learned mapping replaces the active one.
  std::function<void()> onBeforeCommit;
  // Host input: asked for the host's captured MIDI before each step that
  // reads it.
  std::function<void()> onMidiWanted;
  // Host input: one message from the host, handled as one from a MIDI input
  // would be; ignored by a page built for devices. Message thread.
  void handleHostMidiMessage(const juce::MidiMessage& message);

  // Learning.
  bool isLearning() const;
  bool isActionLearning() const { return actionLearning; }
  void startPadLearning(bool single);
  void learnSelectedAction();
  void resolveConflict(int choice);
  void commitLearning();
  void cancelLearning() override;
  void cancelActionLearning();
  void assignSelectedAction(const domain::ControllerActionBinding& binding);
  void showAssignMode(bool actions);
  void updateAssignAllCount();

  // Profiles.
  void loadSavedProfiles();
  void selectProfile(int number);
  void showProfileMenu();
  void buildProfileMenu(juce::PopupMenu& menu);
  void createProfile();
  void commitProfileName();
  void revertProfileName();
  juce::String editedProfileName() const;
  void confirmResetProfileMappings();
  void resetProfileMappings();
  void applyUseForAllBanks();
  void recallProjectProfile(const domain::ControllerProfile& profile);
  void refreshProfileControls();

  // What the page shows.
  void updateControls();
  void updateGuidance();
  void refreshPage();
  void refreshPads();
  void refreshPadAssignment();
  void refreshActions();
  // The window's pad activity: only the changed cell of the shown bank
  // repaints.
  void setPadActive(std::uint64_t pad, bool lit);

  void paint(juce::Graphics&) override;
  void resized() override;
  bool keyPressed(const juce::KeyPress& key) override;
  void visibilityChanged() override;
  void timerCallback() override;

  // Read by tests and the window.
  int mappedBank() const { return mappedBank_; }
  void setMappedBank(int bank);
  int selectedSlot() const { return selectedSlot_; }
  void selectSlot(int slot);
  domain::ControllerAction selectedAction() const { return selectedAction_; }
  void selectAction(domain::ControllerAction action);
  int assignAllCount() const { return assignAllCount_; }
  bool actionsMode() const { return actionsMode_; }
  const LearnBankSession* learnSession() const { return session.get(); }
  int profileButtonsShown() const { return profileButtonsShown_; }

  class ProfileButton : public juce::TextButton {
  public:
    void paintButton(juce::Graphics&, bool highlighted, bool down) override;
  };
  class ControllerPad : public juce::TextButton {
  public:
    enum class Face { normal, learning, conflict };
    void paintButton(juce::Graphics&, bool highlighted, bool down) override;
    bool lamp = false;
    bool mapped = false;
    Face face = Face::normal;
  };
  class AssignmentDisplay : public juce::Label {
  public:
    void paint(juce::Graphics&) override;
    juce::String caption;
  };
  class ActionCard : public juce::TextButton {
  public:
    void paintButton(juce::Graphics&, bool highlighted, bool down) override;
    std::uint8_t action = 0;
    juce::String assignment;
  };
  // A mode button: a line icon left of its text, underlined while on.
  class AssignmentButton : public juce::TextButton {
  public:
    AssignmentButton(const juce::String& text, int menuIcon);
    void paintButton(juce::Graphics&, bool highlighted, bool down) override;
    int icon;
  };
  // The selected action with its icon; the cards choose it, so it is never
  // shown on the page.
  class ActionSelector : public juce::ComboBox {
  public:
    // Fills the menu with one row per action, the selected one current.
    void rebuildRows();
    void paint(juce::Graphics&) override;
    void resized() override;
  };

  // The controls, public for the tests that press them.
  juce::Label title, subtitle, inputLabel, profileLabel, progress, guidanceTitle, guidanceBody, settingsHeader,
      settingsCountLabel;
  juce::ComboBox inputBox, mapBank, countBox;
  ActionSelector actionSelector;
  ui::CommandButton refreshButton{3, "Refresh MIDI devices"};
  juce::TextButton moreButton{"More"};
  ui::CommandButton newProfileButton{6, "New controller profile"};
  std::array<ProfileButton, 6> profileButtons;
  juce::TextEditor profileName;
  juce::ToggleButton useForAllBanks{"Use for all banks"};
  std::array<ControllerPad, domain::PadAddress::slotsPerBank> pads;
  juce::TextButton assignAll{"Assign All 16"}, learnPad{"Learn Pad"};
  ui::CommandButton settingsButton{2, "Assign pads settings"};
  juce::TextButton settingsDone{"Done"};
  AssignmentDisplay lastNote, midiAssignment;
  AssignmentButton assignPads{"Assign Pads", 17}, assignActions{"Assign Actions", 6};
  juce::TextButton done{"Done  Enter"}, cancel{"Cancel assignment  Esc"};
  std::array<juce::TextButton, 4> conflictButtons;
  juce::Viewport actionViewport;
  juce::Component actionContent;
  std::array<juce::Label, 3> sectionLabels;
  std::array<ActionCard, domain::controllerActionCount> actionCards;
  juce::TextButton learnMidi{"Learn MIDI"}, clearAction{"Clear"};

protected:
  bool learningActive() const override { return isLearning() || actionLearning; }
  void handleQueuedMidi(const MidiEvent& event) override;
  void commitWhenReady() override;
  void statusShown(const ControllerStatus& status) override;

private:
  // Hidden, the page drains only what an open input or the host can send.
  void keepTimer();
  bool keyPressed(const juce::KeyPress& key, juce::Component* origin) override;
  bool busy() const { return learningActive(); }
  bool hasSource() const { return input() == ControllerInput::Host || hasOpenInput(); }
  void takeFocus();
  // The input choices: the fixed host entry, or "No MIDI input" and the
  // devices of the last refresh with the open one selected.
  void fillInputBox();
  void status(const std::string& text, bool attention) { showStatus(text, attention); }
  std::string assignAllText() const;
  std::string profileNameOf(std::size_t index) const;
  void replaceActive(const domain::ControllerProfile& profile);
  // Binds `action` in the active profile, ends any action learning and
  // saves, saying where the change is kept.
  void bindActionAndSave(domain::ControllerAction action, const domain::ControllerActionBinding& binding);
  void layoutPads(juce::Rectangle<int> area);
  void layoutActions(juce::Rectangle<int> area);

  std::unique_ptr<LearnBankSession> session;
  bool singlePad = false;
  std::uint64_t learnGeneration = 0;
  juce::int64 learnStart = 0;
  bool committing = false;
  bool autoCommitted = false;
  bool refreshPending = false;
  bool actionLearning = false;
  domain::ControllerAction learningAction = domain::ControllerAction::previousBank;
  domain::ControllerActionBinding pendingSignal;
  bool signalReceived = false;
  int lastNote_ = -1;
  juce::String lastNoteText;
  bool actionsMode_ = false;
  bool settingsOpen = false;
  int mappedBank_ = 0;
  int selectedSlot_ = 0;
  int assignAllCount_ = static_cast<int>(domain::PadAddress::slotsPerBank);
  domain::ControllerAction selectedAction_ = domain::ControllerAction::nextBank;
  std::array<bool, domain::ControllerProfile::padCount> padLit{};
  int profileButtonsShown_ = 0;
  // Painted behind the mode buttons and the two panels.
  juce::Rectangle<int> modeBand, leftCard, rightCard;
  juce::Label statusLabel;
  std::unique_ptr<juce::AlertWindow> resetDialog;
  ui::ErrorPopup errorPopup;
};

} // namespace sorvane::prototype
