/*
 * Shows and edits the controller's MIDI mapping: profiles, pad notes and action assignments. A
 * learning run stops the input, turns the live mapping off and restarts the input, after which
 * queued events reach handleQueuedMidi(). Pad notes collect in a draft session and an action's
 * signal in a pending binding, so cancelling leaves the stored profile alone. commitLearning()
 * takes either result and stores it through replaceActive() and saveProfiles(). The widgets are
 * refreshed from that state, and updateControls() sets visibility before resized() lays out by it.
 */
#include "controller/view/ControllerView.h"

#include "controller/view/ControllerMenuRows.h"

#include "app/ui/AlertDialog.h"
#include "app/ui/AppearanceState.h"
#include "app/ui/BankSelector.h"
#include "app/ui/MenuIcons.h"
#include "app/ui/ThemeColours.h"

#include <algorithm>
#include <stdexcept>

namespace sorvane::prototype {

namespace {

using domain::ControllerAction;

constexpr int bankCount = static_cast<int>(domain::PadAddress::bankCount);
constexpr int slotsPerBank = static_cast<int>(domain::PadAddress::slotsPerBank);

// Unadapted design colours. Painting code passes them through design(), while setThemeColour() is
// given the plain value, so the two must not be mixed for one use.
constexpr juce::uint32 base = 0xff111319, panel = 0xff1d212a, line = 0xff282e39, raised = 0xff303744,
                       primary = 0xfff3f1ea, secondary = 0xffaeb4c0, accent = 0xfff0a83a, green = 0xff75c99a,
                       alert = 0xffe36a6a;

juce::Colour design(juce::uint32 argb) {
  return ui::currentAppearanceColour(juce::Colour(argb));
}

// Actions 14 to 17 move a waveform boundary and need a continuous controller. Learning refuses
// notes for them, and the prompts ask for a knob or slider instead of a button.
bool isMarker(ControllerAction action) {
  const auto index = static_cast<int>(action);
  return index >= 14 && index <= 17;
}

std::string label(ControllerAction action) {
  return std::string(domain::controllerActionLabel(static_cast<std::size_t>(action)));
}

// The index must be from 0 to 17, as it is not checked. The empty entries at 2 to 9 hold places so
// that later texts stay at their action's index; those eight sentences are built from the action's
// label instead.
std::string actionDescription(int action) {
  static const char* const texts[] = {
      "Move to the previous bank while playing.",
      "Move to the next bank while playing.",
      "",
      "",
      "",
      "",
      "",
      "",
      "",
      "",
      "Stop every playing pad and release its sound.",
      "Open Play to perform with your pads.",
      "Open Edit to shape the selected pad.",
      "Open Browse to find a sound.",
      "Move the selected pad's start point by turning an absolute MIDI CC knob or slider, without an initial jump.",
      "Move the selected pad's end point by turning an absolute MIDI CC knob or slider, without an initial jump.",
      "Pick up the selected pad's start marker with an absolute MIDI CC knob or slider, then move directly across the "
      "visible waveform. The first movement waits for the knob to reach the marker.",
      "Pick up the selected pad's end marker with an absolute MIDI CC knob or slider, then move directly across the "
      "visible waveform. The first movement waits for the knob to reach the marker."};
  if (action >= 2 && action <= 9)
    return "Jump straight to " +
           juce::String(label(static_cast<ControllerAction>(action))).toLowerCase().toStdString() + ".";
  return texts[action];
}

// A number without a note name is shown bare, so the pad still tells what it is bound to.
std::string noteWithNumber(unsigned note) {
  if (const auto name = domain::midiNoteName(note))
    return *name + " (" + std::to_string(note) + ")";
  return std::to_string(note);
}

void fillFace(juce::Graphics& g, juce::Rectangle<float> area, juce::uint32 top, juce::uint32 bottom, float radius) {
  g.setGradientFill(juce::ColourGradient(design(top), area.getTopLeft(), design(bottom), area.getBottomLeft(), false));
  g.fillRoundedRectangle(area, radius);
}

} // namespace

// Kind 1 is a control change and any other kind reads as a note: kind 1, number 20, channel 3
// gives "CC 20 · Ch 3". The channel is printed as stored, with nothing added.
std::string describeBinding(const domain::ControllerActionBinding& binding) {
  return std::string(binding.kind == 1 ? "CC " : "Note ") + std::to_string(binding.number) + " · Ch " +
         std::to_string(binding.channel);
}

std::string describeMidiNote(int note) {
  // The view keeps -1 until a note has arrived. The sign is tested before the cast, which would
  // turn -1 into a huge unsigned number.
  if (note >= 0)
    if (const auto name = domain::midiNoteName(static_cast<unsigned>(note)))
      return *name + "  |  MIDI " + std::to_string(note);
  return "No MIDI note received";
}

std::string defaultNoteRangeText(int bank) {
  // Default notes start at 36 and wrap at 128. With 16 slots, bank 0 gives 36 to 51. Bank 5 starts
  // at 116 and ends at 131 % 128 = 3, so the upper end is below the lower one and the text becomes
  // "116–127 and 0–3".
  const int lo = (slotsPerBank * bank + 36) % 128;
  const int hi = (slotsPerBank * bank + 36 + slotsPerBank - 1) % 128;
  return std::to_string(lo) + (hi < lo ? "–127 and 0–" : "–") + std::to_string(hi);
}

ControllerView::ControllerView(juce::File profileFile, std::function<void()> onMidiPanic,
                               std::function<void(const MidiPlaybackEvent&)> onPadEvent,
                               std::function<void()> onReleaseMidiNotes,
                               std::function<void(std::uint8_t, double)> onMidiClock, bool hosted)
    : ControllerMidiInput(std::move(profileFile), std::move(onMidiPanic), std::move(onPadEvent),
                          std::move(onReleaseMidiNotes), std::move(onMidiClock),
                          hosted ? ControllerInput::Host : ControllerInput::Devices) {
  // Enter, Escape and the conflict letters reach keyPressed() through keyboard focus, so the view
  // must accept it.
  setWantsKeyboardFocus(true);
  title.setText("Controller", juce::dontSendNotification);
  title.setFont(juce::Font(25.0f, juce::Font::bold));
  subtitle.setText(hosted ? "Map the MIDI notes your DAW sends to Sorvane. Your DAW project saves the mapping."
                          : "Map your pads and controls. Keep them together in a profile.",
                   juce::dontSendNotification);
  inputLabel.setText(hosted ? "MIDI from DAW" : "MIDI input", juce::dontSendNotification);
  profileLabel.setText("Controller profile", juce::dontSendNotification);
  for (auto* l : {&title, &subtitle, &inputLabel, &profileLabel, &progress, &guidanceTitle, &guidanceBody,
                  &settingsHeader, &settingsCountLabel, &statusLabel})
    addAndMakeVisible(*l);
  for (auto* l : {&subtitle, &inputLabel, &profileLabel, &progress, &guidanceBody, &statusLabel})
    ui::setThemeColour(*l, juce::Label::textColourId, juce::Colour(secondary));
  for (auto* l : {&title, &guidanceTitle, &settingsHeader, &settingsCountLabel})
    ui::setThemeColour(*l, juce::Label::textColourId, juce::Colour(primary));
  progress.setJustificationType(juce::Justification::centredRight);
  guidanceTitle.setFont(juce::Font(15.0f, juce::Font::bold));
  guidanceTitle.setJustificationType(juce::Justification::topLeft);
  guidanceBody.setFont(juce::Font(13.0f));
  guidanceBody.setJustificationType(juce::Justification::topLeft);
  settingsHeader.setText("Assign pads settings", juce::dontSendNotification);
  settingsHeader.setFont(juce::Font(15.0f, juce::Font::bold));
  settingsCountLabel.setText("Number of pads", juce::dontSendNotification);

  addAndMakeVisible(inputBox);
  inputBox.onChange = [this] {
    openSelectedInput(inputBox.getSelectedId());
    refreshPage();
  };
  addAndMakeVisible(refreshButton);
  refreshButton.onClick = [this] {
    // The device list must be read again before the box is filled from it, and the page comes last
    // because its guidance and buttons depend on whether there is a source.
    refreshInputs();
    fillInputBox();
    refreshPage();
  };

  for (std::size_t i = 0; i < profileButtons.size(); ++i) {
    auto& button = profileButtons[i];
    // Added hidden: resized() shows a button once its profile exists and the row has room for it.
    addChildComponent(button);
    // The lit state follows the selected profile, set in refreshProfileControls(). A click that
    // toggled the button by itself could light one whose selection was refused.
    button.setClickingTogglesState(false);
    button.setWantsKeyboardFocus(false);
    button.onClick = [this, i] { selectProfile(static_cast<int>(i) + 1); };
  }
  addAndMakeVisible(moreButton);
  moreButton.setTitle("More controller options");
  moreButton.setWantsKeyboardFocus(false);
  moreButton.onClick = [this] { showProfileMenu(); };
  addChildComponent(newProfileButton);
  newProfileButton.onClick = [this] { createProfile(); };
  addAndMakeVisible(profileName);
  profileName.setInputRestrictions(16);
  ui::setThemeColour(profileName, juce::TextEditor::backgroundColourId, juce::Colour(panel));
  ui::setThemeColour(profileName, juce::TextEditor::textColourId, juce::Colour(primary));
  ui::setThemeColour(profileName, juce::TextEditor::outlineColourId, juce::Colour(line));
  ui::setThemeColour(profileName, juce::TextEditor::focusedOutlineColourId, juce::Colour(accent));
  profileName.setTextToShowWhenEmpty("Profile name", design(secondary));
  // Leaving the field by any route stores the name. Escape in the field puts the old name back
  // before moving the focus, so nothing is left to store then.
  profileName.onFocusLost = [this] { commitProfileName(); };
  profileName.addKeyListener(this);

  addAndMakeVisible(mapBank);
  mapBank.setTitle("Map bank");
  mapBank.setTooltip("Choose the bank to map. The Play tab has its own bank selection.");
  for (int bank = 1; bank <= bankCount; ++bank)
    mapBank.addItem("Bank " + juce::String(bank), bank);
  mapBank.setSelectedId(1, juce::dontSendNotification);
  mapBank.onChange = [this] {
    // A bank change during learning is undone in the box, since the draft belongs to the bank it
    // was started on. Box ids are one higher than bank numbers because id 0 means no selection in
    // a combo box.
    if (busy())
      mapBank.setSelectedId(mappedBank_ + 1, juce::dontSendNotification);
    else if (mapBank.getSelectedId() >= 1)
      setMappedBank(mapBank.getSelectedId() - 1);
  };
  addAndMakeVisible(useForAllBanks);
  useForAllBanks.setTitle("Use this bank's MIDI assignments for all banks");
  useForAllBanks.setWantsKeyboardFocus(false);
  useForAllBanks.onClick = [this] { applyUseForAllBanks(); };
  for (int i = 0; i < slotsPerBank; ++i) {
    addAndMakeVisible(pads[static_cast<std::size_t>(i)]);
    pads[static_cast<std::size_t>(i)].setMouseCursor(juce::MouseCursor::PointingHandCursor);
    pads[static_cast<std::size_t>(i)].onClick = [this, i] { selectSlot(i); };
  }
  addAndMakeVisible(assignAll);
  assignAll.onClick = [this] { startPadLearning(false); };
  ui::setThemeColour(assignAll, juce::TextButton::buttonColourId, juce::Colour(accent));
  ui::setThemeColour(assignAll, juce::TextButton::textColourOffId, juce::Colour(base));
  addAndMakeVisible(learnPad);
  learnPad.onClick = [this] { startPadLearning(true); };
  addAndMakeVisible(settingsButton);
  settingsButton.setTooltip("Choose how many pads to assign in this bank.");
  settingsButton.onClick = [this] {
    if (busy())
      return;
    settingsOpen = !settingsOpen;
    updateControls();
  };
  for (int n = 1; n <= slotsPerBank; ++n)
    countBox.addItem(juce::String(n), n);
  countBox.setTitle("Number of pads to assign");
  countBox.setSelectedId(slotsPerBank, juce::dontSendNotification);
  countBox.onChange = [this] { updateAssignAllCount(); };
  addChildComponent(countBox);
  addChildComponent(settingsDone);
  settingsDone.onClick = [this] {
    settingsOpen = false;
    updateControls();
  };
  lastNote.caption = "LAST MIDI NOTE";
  addAndMakeVisible(lastNote);
  midiAssignment.caption = "MIDI ASSIGNMENT";
  addChildComponent(midiAssignment);

  addAndMakeVisible(assignPads);
  assignPads.setTooltip("Map MIDI notes to pads.");
  assignPads.setWantsKeyboardFocus(false);
  assignPads.onClick = [this] { showAssignMode(false); };
  addAndMakeVisible(assignActions);
  assignActions.setTooltip("Map bank switching, view changes and waveform controls to MIDI.");
  assignActions.setWantsKeyboardFocus(false);
  assignActions.onClick = [this] { showAssignMode(true); };
  addChildComponent(done);
  ui::setThemeColour(done, juce::TextButton::buttonColourId, juce::Colour(green));
  ui::setThemeColour(done, juce::TextButton::textColourOffId, juce::Colour(base));
  done.onClick = [this] { commitLearning(); };
  addChildComponent(cancel);
  ui::applyStandardButtonStyle(cancel);
  cancel.setTooltip("Discard this assignment and return to the controller. Escape also cancels.");
  cancel.onClick = [this] {
    // One button serves both kinds of learning; the flag tells which one is running.
    if (actionLearning)
      cancelActionLearning();
    else
      cancelLearning();
  };
  static const char* const conflictTexts[] = {"R  Replace", "S  Swap", "A  Allow alias", "K  Skip"};
  for (int i = 0; i < 4; ++i) {
    auto& button = conflictButtons[static_cast<std::size_t>(i)];
    button.setButtonText(conflictTexts[i]);
    ui::setThemeColour(button, juce::TextButton::buttonColourId, juce::Colour(0xff4b371e));
    ui::setThemeColour(button, juce::TextButton::textColourOffId, juce::Colour(primary));
    // The position in the row is the choice handed to the session: 0 replace, 1 swap, 2 alias, 3
    // skip. keyPressed() maps R, S, A and K to the same numbers, so the order of these buttons
    // must not change alone.
    button.onClick = [this, i] { resolveConflict(i); };
    addChildComponent(button);
  }

  addChildComponent(actionViewport);
  // The false keeps ownership here: the content is a member of the view, and the viewport must not
  // delete it.
  actionViewport.setViewedComponent(&actionContent, false);
  actionViewport.setScrollBarsShown(true, false);
  actionViewport.setScrollBarThickness(8);
  static const char* const sections[] = {"PERFORMANCE & VIEWS", "WAVEFORM", "BANKS"};
  for (int i = 0; i < 3; ++i) {
    auto& section = sectionLabels[static_cast<std::size_t>(i)];
    section.setText(sections[i], juce::dontSendNotification);
    section.setFont(juce::Font(11.0f, juce::Font::bold));
    ui::setThemeColour(section, juce::Label::textColourId, juce::Colour(secondary));
    actionContent.addAndMakeVisible(section);
  }
  for (std::size_t k = 0; k < actionCards.size(); ++k) {
    auto& card = actionCards[k];
    // A card's position is its action's number, which paintButton() uses for the icon and
    // refreshActions() for the binding. The order on screen is decided separately in
    // layoutActions().
    card.action = static_cast<std::uint8_t>(k);
    card.setButtonText(label(static_cast<ControllerAction>(k)));
    card.onClick = [this, k] { selectAction(static_cast<ControllerAction>(k)); };
    actionContent.addAndMakeVisible(card);
  }
  // Never shown: the cards choose the action.
  actionSelector.setTitle("Assign action");
  // The list order is that of the sections on screen, not of the action numbers. Ids are the
  // action plus one, since id 0 means no selection, so the initial id 2 stands for action 1.
  for (int k : {10, 11, 12, 13, 14, 15, 16, 17, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9})
    actionSelector.addItem(label(static_cast<ControllerAction>(k)), k + 1);
  actionSelector.setSelectedId(2, juce::dontSendNotification);
  actionSelector.rebuildRows();
  // The rows mark the current action when they are built, so a new selection needs new rows.
  actionSelector.onChange = [this] { actionSelector.rebuildRows(); };
  addChildComponent(actionSelector);
  addChildComponent(learnMidi);
  learnMidi.onClick = [this] {
    if (actionLearning)
      cancelActionLearning();
    else
      learnSelectedAction();
  };
  addChildComponent(clearAction);
  clearAction.setTooltip("Remove the selected action's MIDI assignment from this profile.");
  // An empty binding removes the assignment, by the same path that stores a learned one.
  clearAction.onClick = [this] { assignSelectedAction({}); };

  fillInputBox();
  statusLabel.setText(statusText(), juce::dontSendNotification);

  // With a host, the profile file is not read: the mapping belongs to the project and arrives
  // through recallProjectProfile().
  if (input() == ControllerInput::Devices)
    loadSavedProfiles();
  // Comes after loading, because it puts the loaded names on the buttons and their widths decide
  // how many fit. The timer is settled last, once the input and visibility are known.
  refreshProfileControls();
  refreshPage();
  keepTimer();
}

ControllerView::~ControllerView() {
  // Input is shut down first, while the members that MIDI handling uses still exist.
  shutdownInput();
  profileName.removeKeyListener(this);
}

void ControllerView::fillInputBox() {
  // Nothing is notified while the list is rebuilt. Otherwise the box's change handler would open
  // an input merely because its items were replaced.
  inputBox.clear(juce::dontSendNotification);
  if (input() == ControllerInput::Host) {
    // The host routes the track's MIDI here: there is nothing to choose.
    inputBox.addItem("Route your controller to this instrument track", 1);
    inputBox.setSelectedId(1, juce::dontSendNotification);
    return;
  }
  // Id 1 means no input, so the device at index 0 has id 2 and the one at index 3 has id 5.
  // selectedItemId() must follow the same numbering.
  inputBox.addItem("No MIDI input", 1);
  for (int i = 0; i < devices().size(); ++i)
    inputBox.addItem(devices()[i].name, i + 2);
  inputBox.setSelectedId(selectedItemId(), juce::dontSendNotification);
}

bool ControllerView::isLearning() const {
  // Depends on the order of the session's states: one that is complete or waiting on a conflict
  // must come before finished. commitLearning() returns early when this is false, so a complete
  // session placed after finished would not be saved.
  return session != nullptr && session->state() < LearnBankSession::finished;
}

void ControllerView::takeFocus() {
  // A hidden component cannot take the keyboard focus, so the call is left out until the view is
  // showing.
  if (isShowing())
    grabKeyboardFocus();
}

std::string ControllerView::assignAllText() const {
  return "Assign All " + std::to_string(assignAllCount_);
}

// ---- Learning ----

void ControllerView::startPadLearning(bool single) {
  // Starting is refused while busy, so a second click cannot replace a draft in progress.
  if (busy())
    return;
  actionsMode_ = false;
  settingsOpen = false;
  // Must come before the session exists, because a name is not stored while busy. The draft then
  // starts from the profile under its new name.
  commitProfileName();
  quiesceInput();
  learnGeneration = generation() + 1;
  // Notes struck for learning must not play pads or fire actions. Commit and cancel both turn the
  // live mapping on again, so a new way out of learning has to do so too.
  setMappingLive(false);
  discardPendingMidi();
  singlePad = single;
  session.reset();
  // A single run is given one pad address, built from the mapped bank and selected slot. Otherwise
  // the session is given the bank and a count, so a count of 8 covers its first eight pads.
  if (single)
    session = std::make_unique<LearnBankSession>(
        activeProfile(),
        domain::PadAddress(static_cast<std::size_t>(mappedBank_), static_cast<std::size_t>(selectedSlot_)));
  else
    session = std::make_unique<LearnBankSession>(activeProfile(), static_cast<std::uint64_t>(mappedBank_),
                                                 static_cast<std::uint64_t>(assignAllCount_));
  // The stop above advanced the generation; learning listens to the current one.
  learnGeneration = generation();
  // Cleared for the new session; left set from the last run, it would stop this one from saving by
  // itself when complete.
  autoCommitted = false;
  startInput();
  learnStart = juce::Time::currentTimeMillis();
  lastNote_ = -1;
  // Pad numbers count from zero through all banks and are shown plus one, so pad 16 reads as 17.
  const auto pad = session->currentPad().value_or(0);
  status("Play a MIDI note for highlighted pad " + std::to_string(pad + 1) +
             (single ? ". The assignment saves automatically." : ". The highlight advances after each assignment."),
         false);
  refreshPage();
  takeFocus();
}

void ControllerView::learnSelectedAction() {
  if (busy())
    return;
  actionsMode_ = true;
  settingsOpen = false;
  commitProfileName();
  quiesceInput();
  setMappingLive(false);
  // Action learning has no session. Its state is this action, the flag below and the pending
  // signal, which are reset before input restarts so that the first event to arrive is judged
  // afresh.
  learningAction = selectedAction_;
  actionLearning = true;
  signalReceived = false;
  pendingSignal = {};
  startInput();
  status((isMarker(learningAction) ? "Turn a MIDI CC knob or move a slider for "
                                   : "Send a note or press a CC button for ") +
             label(learningAction) + ".",
         false);
  refreshPage();
}

void ControllerView::handleQueuedMidi(const MidiEvent& event) {
  // Events carry the generation they were queued in. One from before the last stop is dropped, so
  // a note played earlier cannot be learned. Pad learning also compares with the generation noted
  // when it started.
  if (event.generation != generation() || (isLearning() && event.generation != learnGeneration))
    return;
  if (actionLearning) {
    // The first accepted signal stands. A knob sends many messages in one turn, and the rest of
    // them are ignored until the commit.
    if (signalReceived)
      return;
    // A note cannot move a marker. Learning stays open and the prompt is repeated.
    if (isMarker(learningAction) && !event.controller) {
      status("Turn a MIDI CC knob or move a slider for " + label(learningAction) + ".", false);
      return;
    }
    domain::ControllerActionBinding signal;
    signal.kind = event.controller ? 1 : 0;
    signal.channel = static_cast<std::uint8_t>(event.channel);
    signal.number = static_cast<std::uint8_t>(event.number);
    signal.present = true;
    // One signal may drive one action. Kind, channel and number must all match to count as taken,
    // so CC 20 on channel 1 and CC 20 on channel 2 can serve two actions. The action being learned
    // is left out, so its present signal may be sent again.
    for (std::size_t k = 0; k < domain::controllerActionCount; ++k) {
      const auto other = static_cast<ControllerAction>(k);
      const auto& bound = activeProfile().actionBinding(other);
      if (other != learningAction && bound.present && bound.kind == signal.kind && bound.channel == signal.channel &&
          bound.number == signal.number) {
        status("Already assigned to " + label(other) + ". Clear that assignment first, or send another signal.", true);
        midiAssignment.setText("Already assigned", juce::dontSendNotification);
        ui::setThemeColour(midiAssignment, juce::Label::textColourId, juce::Colour(alert));
        midiAssignment.setTooltip(statusText());
        // signalReceived is still false here, so the next signal gets its own chance without
        // starting over.
        return;
      }
    }
    pendingSignal = signal;
    // This only marks the signal as ready. commitWhenReady() sees the flag and saves it, so the
    // profile is not changed in the middle of handling events.
    signalReceived = true;
    status("Assigned " + describeBinding(signal) + ".", false);
    updateControls();
    refreshActions();
    return;
  }
  // From here on the event concerns pads, which are mapped by notes; control changes leave the
  // last note untouched.
  if (event.controller)
    return;
  lastNote_ = event.number;
  lastNoteText = describeMidiNote(event.number);
  // Outside learning a note is reported as a sign that the input works, and no assignment changes.
  if (!isLearning()) {
    status("MIDI received. Press " + assignAllText() + " when you are ready.", false);
    return;
  }
  refreshPadAssignment();
  const auto noteText = describeMidiNote(event.number);
  switch (session->acceptNote(event.number)) {
  case LearnBankSession::assigned:
    // The session has already moved on, so this is the next pad to play. It is empty once the last
    // pad has its note, and saving follows.
    if (const auto pad = session->currentPad())
      status("Assigned " + noteText + ". Play a MIDI note for pad " + std::to_string(*pad + 1) + ".", false);
    else
      status("Saving the completed assignment.", false);
    break;
  case LearnBankSession::conflict: {
    std::string owners;
    // Owners are listed by their shown numbers: pads 2 and 6 read as "3, 7".
    for (const auto other : session->pendingConflict()->otherPads)
      owners += (owners.empty() ? "" : ", ") + std::to_string(other + 1);
    status(noteText + " is already on pad " + owners + ". Choose R, S, A, or K.", true);
    break;
  }
  case LearnBankSession::invalidNote:
    status("Ignored an invalid MIDI note.", true);
    break;
  case LearnBankSession::conflictAlreadyPending:
    status("Resolve the highlighted duplicate before striking another pad.", true);
    break;
  default:
    status("Mapping ready. Press Enter to commit or Escape to cancel.", false);
    break;
  }
  // One refresh at the end of the drain shows every note of it.
  refreshPending = true;
}

void ControllerView::resolveConflict(int choice) {
  // The session decides whether the choice is possible. On success it has either moved on to
  // another pad or become complete.
  if (session && session->resolveConflict(choice)) {
    if (session->state() == LearnBankSession::complete)
      status("Mapping ready. Press Enter to commit or Escape to cancel.", false);
    else
      status("Conflict resolved. Play a MIDI note for highlighted pad " +
                 std::to_string(session->currentPad().value_or(0) + 1) + ".",
             false);
    refreshPage();
    // The session is tested again because refreshPage() calls out through onLearningChanged, which
    // may have ended it. autoCommitted is set before the commit so that commitWhenReady() does not
    // start the same one once more.
    if (!committing && session && session->state() == LearnBankSession::complete && !autoCommitted) {
      autoCommitted = true;
      commitLearning();
    }
  } else if (choice == LearnBankSession::swap && session && session->pendingConflict() &&
             session->pendingConflict()->otherPads.size() >= 2) {
    // A swap exchanges notes with one other pad. When the note sits on pads 3 and 7 there is no
    // single partner, so the conflict stays open and the choices that remain are named.
    status("Swap needs one existing owner. Choose Replace, Allow alias, or Skip.", true);
  } else {
    // Reached when there was no conflict to resolve or the choice was not accepted for another
    // reason; the status and focus stay as they are.
    return;
  }
  takeFocus();
}

void ControllerView::commitWhenReady() {
  // Pad learning sets the flag for each note it handles, and the page is rebuilt once here however
  // many notes arrived together.
  if (refreshPending) {
    refreshPending = false;
    refreshPage();
    takeFocus();
  }
  if (committing)
    return;
  if (actionLearning && signalReceived) {
    commitLearning();
  } else if (session && session->state() == LearnBankSession::complete && !autoCommitted) {
    autoCommitted = true;
    commitLearning();
  }
}

// Where a project profile exists it is the active one and is replaced, leaving the saved list as
// it was. Otherwise the selected entry of the list is. The edit is made on copies, and
// changeProfiles() installs both together.
void ControllerView::replaceActive(const domain::ControllerProfile& profile) {
  auto saved = savedProfiles();
  std::optional<domain::ControllerProfile> project = projectProfile();
  if (project)
    project = profile;
  else
    saved[static_cast<std::size_t>(selectedProfile())] = profile;
  changeProfiles(std::move(saved), selectedProfile(), std::move(project));
}

void ControllerView::commitLearning() {
  // A commit calls out to the owner and drains events, either of which might lead back here. The
  // flag stops the second entry.
  if (committing)
    return;
  committing = true;
  // Clears the flag on every way out, including the early returns below and an exception. Left
  // set, it would block all later commits.
  const struct Guard {
    bool& flag;
    ~Guard() { flag = false; }
  } guard{committing};
  // Called before the queue is drained, so that events the owner delivers at this point still
  // belong to the result.
  if ((isLearning() || actionLearning) && onBeforeCommit)
    onBeforeCommit();
  if (actionLearning) {
    drainMidi();
    // Enter may be pressed before any signal has come. Nothing is bound then, and action learning
    // goes on.
    if (!signalReceived || isLearning())
      return;
    bindActionAndSave(learningAction, pendingSignal);
    return;
  }
  if (!isLearning())
    return;
  // Notes already queued still count; nothing played after this does.
  drainMidi();
  // Handling the last notes may have changed the state, so the condition is checked again before
  // the session is used.
  if (!isLearning())
    return;
  quiesceInput();
  // The drained notes may have raised a conflict. Input was stopped just above and must start
  // again, or the user could resolve the conflict but play no further pad.
  if (session->state() == LearnBankSession::conflictPending) {
    startInput();
    status("Resolve or skip the duplicate before committing.", true);
    takeFocus();
    return;
  }
  // Read before finish() and reset(), since the session is gone by the time the status is written.
  const auto learned = session->learnedCount();
  auto profile = session->finish();
  // The name field stays editable while pads are learned, but commitProfileName() does nothing
  // when busy. Text typed meanwhile is picked up here; without this line it would be lost when the
  // field is refreshed.
  profile.rename(editedProfileName().toStdString());
  // The session ends before the profile is replaced, so that everything refreshed from here on
  // reads the stored profile and not the draft.
  session.reset();
  setMappingLive(true);
  learnGeneration = 0;
  replaceActive(profile);
  refreshProfileControls();
  // Whole seconds, rounded down: 12,700 ms gives 12. The lower limit covers a system clock that
  // was set back during the run.
  const auto seconds = std::max<juce::int64>(0, (juce::Time::currentTimeMillis() - learnStart) / 1000);
  const bool saved = saveProfiles();
  status(std::to_string(learned) + " assignments committed in " + std::to_string(seconds) + " s" +
             (projectProfile() ? ". Project mapping updated. Save the project to keep changes."
              : saved          ? ". Profile saved."
                               : ". Profile could not be saved."),
         !saved);
  refreshPage();
}

void ControllerView::cancelActionLearning() {
  if (!actionLearning)
    return;
  // Input stops before the flags change, so an event cannot meet a half-finished switch; it
  // restarts once the live mapping is back. The profile needs no undo, because the signal was held
  // in pendingSignal.
  quiesceInput();
  actionLearning = false;
  signalReceived = false;
  setMappingLive(true);
  startInput();
  status("Cancelled. Feature assignments were not changed.", false);
  refreshPage();
}

void ControllerView::cancelLearning() {
  // Callers need not know which kind is running: hiding the view and recalling a project both come
  // here.
  if (actionLearning) {
    cancelActionLearning();
    return;
  }
  if (!isLearning())
    return;
  quiesceInput();
  session->cancel();
  session.reset();
  setMappingLive(true);
  learnGeneration = 0;
  // Notes still queued were played for the draft. They are thrown away before input restarts, so
  // they do not play pads through the mapping that is live again.
  discardPendingMidi();
  startInput();
  status(projectProfile() ? "Cancelled. The project controller mapping was not changed."
                          : "Cancelled. The saved controller profile was not changed.",
         false);
  // A name typed during the run is part of what is cancelled, so the field returns to the stored
  // one.
  revertProfileName();
  refreshPage();
}

void ControllerView::assignSelectedAction(const domain::ControllerActionBinding& binding) {
  if (isLearning())
    return;
  // During action learning the binding goes to the action being learned, otherwise to the selected
  // card.
  bindActionAndSave(actionLearning ? learningAction : selectedAction_, binding);
}

void ControllerView::bindActionAndSave(domain::ControllerAction action,
                                       const domain::ControllerActionBinding& binding) {
  auto profile = activeProfile();
  profile.bindAction(action, binding);
  // The learning state is cleared before the profile is replaced, so the refreshes that follow
  // show the stored binding instead of a pending one.
  actionLearning = false;
  signalReceived = false;
  setMappingLive(true);
  replaceActive(profile);
  const bool saved = saveProfiles();
  status(projectProfile() ? "Feature assignment updated. Save the project to keep it."
         : saved          ? "Feature assignment saved."
                          : "Feature assignment changed, but could not be saved.",
         !saved);
  refreshPage();
}

void ControllerView::showAssignMode(bool actions) {
  if (busy())
    return;
  // Nothing changes when the mode is already shown, but updateControls() still puts the toggle
  // states of both mode buttons right after the click.
  if (actions == actionsMode_) {
    updateControls();
    return;
  }
  actionsMode_ = actions;
  settingsOpen = false;
  refreshPage();
  takeFocus();
}

void ControllerView::updateAssignAllCount() {
  if (busy())
    return;
  // With no item selected the id is 0 and counts as 1. The clamp keeps the count within the bank,
  // which the learning session is later given as its length.
  assignAllCount_ = std::clamp(countBox.getSelectedId() == 0 ? 1 : countBox.getSelectedId(), 1, slotsPerBank);
  assignAll.setButtonText(assignAllText());
  assignAll.setTooltip("Assign the first " + juce::String(assignAllCount_) +
                       " pads in this bank, in order. The final assignment saves automatically. Done saves early; "
                       "Cancel discards the draft.");
  if (!savedProfiles().empty())
    updateGuidance();
}

bool ControllerView::keyPressed(const juce::KeyPress& key, juce::Component* origin) {
  // Called for keys typed in the name field, before the field itself gets them. While busy this
  // block is passed over, so Enter in the field commits the learning run and Escape cancels it.
  if (origin == &profileName && !busy()) {
    if (key == juce::KeyPress::returnKey || key == juce::KeyPress::escapeKey) {
      if (key == juce::KeyPress::returnKey)
        commitProfileName();
      else
        revertProfileName();
      // Moving the focus triggers the field's focus-lost handler, which stores the name. By now
      // the name is either stored or reverted, so that second call finds no difference and saves
      // nothing.
      grabKeyboardFocus();
      return true;
    }
  }
  // Ordinary characters give false here, which lets the text field type them.
  return keyPressed(key);
}

bool ControllerView::keyPressed(const juce::KeyPress& key) {
  const bool escape = key == juce::KeyPress::escapeKey;
  if (!actionLearning) {
    if (!isLearning()) {
      // Escape undoes one step at a time: it leaves the actions page first, and on the pads page
      // it closes the settings panel. With neither open the key is left to others.
      if (escape && actionsMode_) {
        showAssignMode(false);
        return true;
      }
      if (escape && settingsOpen) {
        settingsOpen = false;
        updateControls();
        return true;
      }
      return false;
    }
    if (escape) {
      cancelLearning();
      return true;
    }
    if (session->state() == LearnBankSession::conflictPending) {
      const auto c = juce::CharacterFunctions::toLowerCase(key.getTextCharacter());
      const int choice = c == 'r' ? 0 : c == 's' ? 1 : c == 'a' ? 2 : c == 'k' ? 3 : -1;
      // While a conflict waits, keys other than the four letters are not used. That includes
      // Enter, so it cannot commit a draft with an open duplicate.
      if (choice < 0)
        return false;
      resolveConflict(choice);
      return true;
    }
  } else if (escape) {
    cancelActionLearning();
    return true;
  }
  // Reached in either kind of learning. commitLearning() decides whether there is enough to save,
  // so Enter pressed too early ends nothing.
  if (key == juce::KeyPress::returnKey) {
    commitLearning();
    return true;
  }
  return false;
}

void ControllerView::visibilityChanged() {
  // A hidden page could not show what it is waiting for, and its live mapping would stay off, so
  // hiding it cancels the run.
  if (!isVisible() && busy())
    cancelLearning();
  keepTimer();
}

void ControllerView::keepTimer() {
  // The timer is needed on a hidden page too, as long as an input is open or the host supplies
  // MIDI, because the base class does its work in timerCallback(). It is started and stopped on a
  // change, so repeated calls do not restart it.
  const bool wanted = isVisible() || hasOpenInput() || input() == ControllerInput::Host;
  if (wanted && !isTimerRunning())
    startTimerHz(60);
  else if (!wanted && isTimerRunning())
    stopTimer();
}

void ControllerView::handleHostMidiMessage(const juce::MidiMessage& message) {
  // Host messages count in host mode alone. They have no device behind them, hence the null
  // source.
  if (input() == ControllerInput::Host)
    handleIncomingMidiMessage(nullptr, message);
}

void ControllerView::timerCallback() {
  // The owner is asked before the base callback runs, so events it hands over now can be handled
  // in this same tick.
  if (onMidiWanted && input() == ControllerInput::Host)
    onMidiWanted();
  ControllerMidiInput::timerCallback();
  if (isLearning()) {
    const auto seconds = std::max<juce::int64>(0, (juce::Time::currentTimeMillis() - learnStart) / 1000);
    const auto text = juce::String(session->position()) + " / " + juce::String(session->padCount()) + "  |  " +
                      juce::String(seconds) + " s";
    // The text changes about once a second while the timer runs at 60 Hz. Comparing first avoids
    // setting the label again for nothing.
    if (progress.getText() != text)
      progress.setText(text, juce::dontSendNotification);
  }
}

void ControllerView::statusShown(const ControllerStatus& shown) {
  statusLabel.setText(shown.text, juce::dontSendNotification);
  profileLabel.setTooltip(shown.labelTooltip);
  ui::setThemeColour(profileLabel, juce::Label::textColourId, juce::Colour(secondary));
  if (shown.popup)
    errorPopup.show(this, "Controller needs your attention", shown.details);
}

// ---- Profiles ----

void ControllerView::loadSavedProfiles() {
  const auto file = profileFile();
  // A missing file is the normal first start and not an error; the profiles already in memory are
  // used.
  if (!file.existsAsFile()) {
    status("No saved profile yet.", false);
    return;
  }
  auto read = readControllerProfileFile(file);
  if (read) {
    changeProfiles(read.value().profiles, read.value().selectedProfile, std::nullopt);
    status("Saved controller profiles loaded.", false);
  } else {
    // The failure is recorded with the store as well as shown, and the profiles in memory stay as
    // they were.
    setProfileStoreError(read.error());
    status("Saved profiles could not be read; changes stay in memory.", true);
  }
}

void ControllerView::selectProfile(int number) {
  if (busy() || number <= 0 || number > static_cast<int>(savedProfiles().size()))
    return;
  // Numbers start at 1 and list positions at 0. Choosing a saved profile also ends the use of a
  // project profile, so the currently selected number is a real change while a project profile is
  // active.
  if (projectProfile() || static_cast<std::uint64_t>(number - 1) != selectedProfile()) {
    // A name still being typed belongs to the profile that is being left. It is stored first, and
    // savedProfiles() is read afterwards so that the list passed on contains it.
    commitProfileName();
    changeProfiles(savedProfiles(), static_cast<std::uint64_t>(number - 1), std::nullopt);
    refreshProfileControls();
    const bool saved = saveProfiles();
    status(saved ? "Controller profile selected." : "Profile selected, but the selection could not be saved.", !saved);
    refreshPage();
  } else if (number <= 6) {
    // Choosing the profile already in use changes nothing, but its button is lit again. The limit
    // of 6 keeps larger numbers, which come from the menu, away from the button array.
    profileButtons[static_cast<std::size_t>(number - 1)].setToggleState(true, juce::dontSendNotification);
  }
}

void ControllerView::showProfileMenu() {
  if (busy())
    return;
  juce::PopupMenu menu;
  buildProfileMenu(menu);
  // The menu answers later, when the view may be gone; the pointer then reads null. Result 0 is a
  // dismissed menu, 1000 the reset entry, and the rest are profile numbers, which the collection
  // limit keeps far below 1000.
  juce::Component::SafePointer<ControllerView> page(this);
  menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&moreButton), [page](int result) {
    if (page == nullptr || result == 0)
      return;
    if (result == 1000)
      page->confirmResetProfileMappings();
    else
      page->selectProfile(result);
  });
}

void ControllerView::buildProfileMenu(juce::PopupMenu& menu) {
  menu.setLookAndFeel(&getLookAndFeel());
  const auto& saved = savedProfiles();
  bool items = false;
  // Lists the profiles that have no button in the row: with five saved and three buttons shown, it
  // begins at number 4. The count comes from the last resized().
  if (input() == ControllerInput::Devices && static_cast<int>(saved.size()) > profileButtonsShown_) {
    menu.addSectionHeader("More controller profiles");
    for (std::size_t i = static_cast<std::size_t>(profileButtonsShown_); i < saved.size(); ++i) {
      const juce::String name(saved[i].name());
      const bool current = !projectProfile() && i == selectedProfile();
      juce::PopupMenu::Item item(juce::String(i + 1) + " " + name);
      item.itemID = static_cast<int>(i) + 1;
      // The menu item keeps a counted reference to the row and releases it with the menu, so it is
      // not deleted here.
      item.customComponent = new controller_detail::ProfileMenuRow(static_cast<int>(i) + 1, name, current);
      item.isEnabled = !busy();
      item.isTicked = current;
      menu.addItem(std::move(item));
    }
    items = true;
  }
  if (items)
    menu.addSeparator();
  menu.addItem(1000, input() == ControllerInput::Host ? "Reset all assignments..." : "Reset all presets...", !busy());
}

void ControllerView::createProfile() {
  if (busy())
    return;
  if (savedProfiles().size() >= controllerProfileCollectionMax) {
    status("The profile collection is full (64 profiles).", true);
    return;
  }
  // Any name being typed is stored before the list is copied; the copy would otherwise write the
  // old name back.
  commitProfileName();
  auto saved = savedProfiles();
  // Named by its place in the list, so with three saved the new one is "Controller 4". The second
  // argument is the schema version.
  saved.emplace_back("Controller " + std::to_string(saved.size() + 1), 2);
  // Taken before the list is moved away in the next statement, after which its size may not be
  // relied on.
  const auto selected = saved.size() - 1;
  changeProfiles(std::move(saved), selected, std::nullopt);
  refreshProfileControls();
  const bool ok = saveProfiles();
  status(ok ? "New empty profile created and saved." : "New profile created, but it could not be saved.", !ok);
  refreshPage();
}

juce::String ControllerView::editedProfileName() const {
  const auto text = profileName.getText().trim();
  // A name of spaces counts as empty and falls back to the numbered default: the third saved
  // profile becomes "Controller 3", a project profile "Controller 1".
  if (text.isNotEmpty())
    return text;
  return "Controller " + juce::String(projectProfile() ? 1 : static_cast<int>(selectedProfile()) + 1);
}

void ControllerView::commitProfileName() {
  if (busy())
    return;
  const auto name = editedProfileName().toStdString();
  // Runs on every loss of focus, so an unchanged name must not cause a save. The field is still
  // rewritten, which shows the trimmed or default text in place of what was typed.
  if (name == activeProfile().name()) {
    profileName.setText(juce::String(name), juce::dontSendNotification);
    return;
  }
  auto profile = activeProfile();
  profile.rename(name);
  replaceActive(profile);
  refreshProfileControls();
  const bool saved = saveProfiles();
  status(projectProfile() ? "Controller profile renamed. Save the project to keep it."
         : saved          ? "Controller profile renamed and saved."
                          : "Controller profile renamed, but it could not be saved.",
         !saved);
}

void ControllerView::revertProfileName() {
  profileName.setText(juce::String(activeProfile().name()), juce::dontSendNotification);
}

void ControllerView::confirmResetProfileMappings() {
  if (busy())
    return;
  // The host question quotes the profile's name, and the reset keeps it, so a name being typed has
  // to be stored first.
  commitProfileName();
  const bool host = input() == ControllerInput::Host;
  auto dialog = std::make_unique<ui::AlertDialog>(
      host ? "Reset all controller assignments?" : "Reset all controller presets?",
      host ? "Remove every pad and action assignment from \"" + juce::String(activeProfile().name()) +
                 "\" across all 8 banks? The profile name is kept."
           : "Replace the whole controller preset list with three empty presets? This removes every preset name and "
             "every pad and action assignment across all 8 banks.",
      this);
  dialog->addButton("Reset all", 1, juce::KeyPress(juce::KeyPress::returnKey));
  dialog->addButton("Cancel", 0, juce::KeyPress(juce::KeyPress::escapeKey));
  dialog->applyButtonStyles("Reset all");
  for (auto* button : dialog->buttons())
    if (button->getButtonText() == "Reset all") {
      button->getProperties().set("quiet", false);
      ui::setThemeColour(*button, juce::TextButton::buttonColourId, juce::Colour(0xff9d454a));
      ui::setThemeColour(*button, juce::TextButton::textColourOffId, juce::Colour(0xffffe8e4));
    }
  resetDialog = std::move(dialog);
  juce::Component::SafePointer<ControllerView> page(this);
  // The answer may come much later. The generation is noted now, and a confirmation is dropped if
  // the input has moved to another generation since, because the question was then about an
  // earlier state.
  const auto openedAt = generation();
  resetDialog->enterModalState(true, juce::ModalCallbackFunction::create([page, openedAt](int result) {
                                 if (page == nullptr)
                                   return;
                                 // The dialog goes before the reset runs, so the refreshed page is
                                 // not covered by it. The view owns the dialog, which is why the
                                 // modal state below is told not to delete it.
                                 page->resetDialog.reset();
                                 if (result == 1 && page->generation() == openedAt)
                                   page->resetProfileMappings();
                               }),
                               false);
}

void ControllerView::resetProfileMappings() {
  if (busy())
    return;
  bool ok = true;
  if (input() == ControllerInput::Host) {
    // A fresh profile under the same name and schema version loses its assignments without
    // clearing them one by one.
    domain::ControllerProfile cleared(activeProfile().name(), activeProfile().schemaVersion());
    replaceActive(cleared);
    status("All controller assignments reset. Save the project to keep it.", false);
  } else {
    // With devices the whole list is replaced, the first entry selected and a project profile
    // dropped, so names are lost here, unlike in host mode.
    changeProfiles(defaultControllerProfiles(), 0, std::nullopt);
    refreshProfileControls();
    ok = saveProfiles();
    status(ok ? "Three empty controller presets restored and saved."
              : "Controller presets reset, but could not be saved.",
           !ok);
  }
  refreshPage();
}

void ControllerView::applyUseForAllBanks() {
  if (busy()) {
    // The click may already have flipped the toggle, so it is set again from the profile.
    updateControls();
    return;
  }
  const std::optional<unsigned> wanted =
      useForAllBanks.getToggleState() ? std::optional<unsigned>(static_cast<unsigned>(mappedBank_)) : std::nullopt;
  const auto& current = activeProfile().sharedBank();
  // Nothing is written when the setting is already as wanted: off and not shared, or on with the
  // same bank. With bank 2 shared, turning it on while bank 4 is mapped moves the sharing to bank
  // 4.
  if ((!wanted && !current) || (wanted && current && *current == *wanted))
    return;
  auto profile = activeProfile();
  profile.setSharedBank(wanted);
  replaceActive(profile);
  const bool saved = saveProfiles();
  status(projectProfile() || input() == ControllerInput::Host ? "Bank mapping updated. Save the project to keep it."
         : saved                                              ? "Bank mapping saved."
                                                              : "Bank mapping changed, but could not be saved.",
         !saved);
  refreshPage();
}

void ControllerView::recallProjectProfile(const domain::ControllerProfile& profile) {
  // Copied first, because the argument may refer to the active profile, which cancelling or
  // changeProfiles() could replace while it is still needed.
  const auto copy = profile;
  if (busy())
    cancelLearning();
  learnGeneration = 0;
  setMappingLive(true);
  // The owner applies the project's mapping itself: no profile report here.
  const auto report = std::move(onProfileChanged);
  // A moved-from function is not certain to be empty, so it is cleared explicitly. The handler is
  // put back right after the change, and later edits are reported again.
  onProfileChanged = nullptr;
  changeProfiles(savedProfiles(), selectedProfile(), copy);
  onProfileChanged = report;
  lastNote_ = -1;
  refreshProfileControls();
  refreshPage();
  status("Project controller mapping recalled. Changes are saved with the project.", false);
}

std::string ControllerView::profileNameOf(std::size_t index) const {
  return index < savedProfiles().size() ? savedProfiles()[index].name() : "Empty";
}

void ControllerView::refreshProfileControls() {
  const bool devices = input() == ControllerInput::Devices;
  profileLabel.setText(projectProfile() ? "Project profile" : "Controller profile", juce::dontSendNotification);
  newProfileButton.setVisible(devices);
  for (std::size_t i = 0; i < profileButtons.size(); ++i) {
    auto& button = profileButtons[i];
    const auto name = profileNameOf(i);
    const auto number = std::to_string(i + 1);
    // A default name would repeat the number, so button 2 reads "2" for "Controller 2" and "2 |
    // Drums" for a profile called "Drums".
    button.setButtonText(name == "Controller " + number ? number : number + " | " + name);
    button.setTitle("Controller profile " + number + ": " + name);
    button.setTooltip(i < savedProfiles().size() ? juce::String(name)
                                                 : "Use New to create another controller profile.");
    // No saved profile is lit while a project profile is active, even though one is still selected
    // underneath.
    button.setToggleState(!projectProfile() && i == selectedProfile(), juce::dontSendNotification);
  }
  revertProfileName();
  profileName.setTitle(projectProfile() ? "Project controller profile name" : "Controller profile name");
  profileName.setTooltip(juce::String(activeProfile().name()));
  // Button widths come from their texts, so new names can change how many buttons fit.
  resized();
}

// ---- What the page shows ----

void ControllerView::setMappedBank(int bank) {
  if (busy() || bank < 0 || bank >= bankCount)
    return;
  mappedBank_ = bank;
  // The box is set without a notification, since its change handler calls this method.
  mapBank.setSelectedId(bank + 1, juce::dontSendNotification);
  refreshPage();
}

void ControllerView::selectSlot(int slot) {
  if (busy() || slot < 0 || slot >= slotsPerBank)
    return;
  selectedSlot_ = slot;
  // The selection touches the pads, the assignment display and the guidance, so the rest of the
  // page is not rebuilt.
  refreshPads();
  refreshPadAssignment();
  updateGuidance();
}

void ControllerView::selectAction(ControllerAction action) {
  if (busy())
    return;
  selectedAction_ = action;
  actionSelector.setSelectedId(static_cast<int>(action) + 1, juce::dontSendNotification);
  actionSelector.rebuildRows();
  refreshActions();
  updateControls();
}

void ControllerView::refreshPage() {
  refreshActions();
  refreshPads();
  updateControls();
  if (isLearning())
    progress.setText(juce::String(session->position()) + " / " + juce::String(session->padCount()),
                     juce::dontSendNotification);
  else
    progress.setText("Pads " + juce::String(slotsPerBank * mappedBank_ + 1) + juce::String::fromUTF8("–") +
                         juce::String(slotsPerBank * (mappedBank_ + 1)),
                     juce::dontSendNotification);
  lastNoteText = describeMidiNote(lastNote_);
  refreshPadAssignment();
  repaint();
}

void ControllerView::updateControls() {
  const bool learning = isLearning();
  const bool isBusy = busy();
  const bool conflict = learning && session->state() == LearnBankSession::conflictPending;
  const bool source = hasSource();
  // The settings panel takes the place of the guidance and the note display on the right side, so
  // those are hidden by the same condition further down.
  const bool panelShown = settingsOpen && !actionsMode_ && !isBusy;
  const bool pads_ = !actionsMode_;
  const bool devices = input() == ControllerInput::Devices;

  for (auto* b : {&assignAll, &learnPad}) {
    b->setVisible(!isBusy && pads_);
    b->setEnabled(!isBusy && source);
  }
  settingsButton.setVisible(!isBusy && pads_);
  settingsButton.setEnabled(!isBusy);
  settingsButton.setToggleState(settingsOpen, juce::dontSendNotification);
  for (juce::Component* c :
       {static_cast<juce::Component*>(&settingsHeader), static_cast<juce::Component*>(&settingsCountLabel),
        static_cast<juce::Component*>(&countBox), static_cast<juce::Component*>(&settingsDone)})
    c->setVisible(panelShown);
  guidanceTitle.setVisible(!panelShown);
  guidanceBody.setVisible(!panelShown);
  for (auto& pad : pads) {
    pad.setEnabled(!isBusy);
    pad.setVisible(pads_);
  }
  mapBank.setVisible(pads_);
  mapBank.setEnabled(!isBusy);
  useForAllBanks.setVisible(pads_);
  useForAllBanks.setEnabled(!isBusy);
  const auto& shared = activeProfile().sharedBank();
  // The toggle is lit only on the bank that is shared. On any other bank it is off, and switching
  // it on there moves the sharing to that bank.
  useForAllBanks.setToggleState(shared && *shared == mappedBank_, juce::dontSendNotification);
  useForAllBanks.setTooltip("Use Bank " + juce::String(mappedBank_ + 1) +
                            "'s MIDI notes for the bank selected in Play. Other banks' assignments are kept but "
                            "inactive while enabled.");
  assignPads.setToggleState(pads_, juce::dontSendNotification);
  assignActions.setToggleState(actionsMode_, juce::dontSendNotification);
  assignPads.setEnabled(!isBusy);
  assignActions.setEnabled(!isBusy);
  lastNote.setVisible(pads_ && !panelShown);
  progress.setVisible(pads_);
  actionViewport.setVisible(actionsMode_);
  for (auto& card : actionCards)
    card.setEnabled(!isBusy);
  actionSelector.setVisible(false);
  midiAssignment.setVisible(actionsMode_);
  const bool bound = activeProfile().actionBinding(selectedAction_).present;
  learnMidi.setVisible(actionsMode_ && !isBusy);
  learnMidi.setEnabled(!learning && (actionLearning || source));
  clearAction.setVisible(actionsMode_ && !isBusy);
  clearAction.setEnabled(!isBusy && bound);
  // A single pad saves by itself at its first accepted note, so there is nothing to finish early
  // and the button stays hidden.
  done.setVisible(learning && !singlePad);
  done.setEnabled(actionLearning ? signalReceived : (isBusy && !conflict));
  cancel.setVisible(isBusy);
  cancel.setEnabled(isBusy);
  for (auto& b : conflictButtons) {
    b.setVisible(conflict);
    b.setEnabled(conflict);
  }
  // Swap needs exactly one other owner, the same rule that resolveConflict() explains when the S
  // key is used. It must follow the loop above, which enables all four buttons.
  if (conflict)
    conflictButtons[1].setEnabled(session->pendingConflict()->otherPads.size() == 1);
  for (std::size_t i = 0; i < profileButtons.size(); ++i)
    profileButtons[i].setEnabled(devices && !isBusy && i < savedProfiles().size());
  moreButton.setEnabled(!isBusy);
  newProfileButton.setEnabled(devices && !isBusy && savedProfiles().size() < controllerProfileCollectionMax);
  inputBox.setEnabled(devices && !isBusy);
  refreshButton.setEnabled(devices && !isBusy);
  refreshButton.setVisible(devices);
  // Left enabled during pad learning on purpose: commitLearning() reads the field when it
  // finishes.
  profileName.setEnabled(!actionLearning && !conflict);
  updateGuidance();
  // Must come after the visibility changes, because the layout asks which buttons are visible
  // before giving them room.
  resized();
  // Reported on every refresh and not just on a change, so the receiver has to accept the same
  // value several times in a row.
  if (onLearningChanged)
    onLearningChanged(isBusy);
}

void ControllerView::updateGuidance() {
  juce::String heading, body;
  const bool host = input() == ControllerInput::Host;
  const juce::String hostLine = "Route your controller to this instrument track in your DAW.\n\n";
  // The order matters: a running learn step outranks the mode, and the mode outranks the general
  // pad help. Inside the pad help, later blocks replace the body set by earlier ones while the
  // heading stays.
  if (actionLearning) {
    heading = "Waiting for MIDI";
    body = juce::String(isMarker(learningAction) ? "Turn a MIDI CC knob or slider for "
                                                 : "Play a note or press a CC button for ") +
           label(learningAction) + ".\n\nThe assignment saves automatically. Cancel (Esc) stops listening.";
  } else if (isLearning()) {
    if (session->state() == LearnBankSession::conflictPending) {
      heading = "Note already assigned";
      body = "Choose an option above or Cancel.";
    } else if (const auto pad = session->currentPad()) {
      heading = "Learning pad " + juce::String(*pad + 1);
      body = juce::String("Play a MIDI note for the highlighted pad.\n\n") +
             (singlePad ? "The assignment saves automatically. Cancel (Esc) stops listening."
                        : "The final assignment saves automatically. Done (Enter) saves early; Cancel (Esc) discards.");
    } else {
      heading = "Ready to save pads";
      body = "Press Done (Enter) to save your mapping, or Cancel (Esc) to discard it.";
    }
  } else if (actionsMode_) {
    const auto action = static_cast<int>(selectedAction_);
    heading = label(selectedAction_);
    body = juce::String(actionDescription(action)) + "\n\n" +
           (isMarker(selectedAction_) ? "Choose Learn MIDI, then turn a knob or move a slider."
                                      : "Choose Learn MIDI, then play a note or press a CC button.") +
           (hasSource() ? "" : "\n\nSelect a MIDI input above to begin.");
  } else {
    const auto& profile = activeProfile();
    if (hasSource()) {
      heading = "Pad " + juce::String(slotsPerBank * mappedBank_ + selectedSlot_ + 1) + " selected";
      body =
          (host ? hostLine : juce::String()) + "Use Learn Pad for this pad, or " + assignAllText() + " for the bank.";
    } else {
      heading = "Connect your controller";
      body = "Connect a MIDI controller, press Refresh, then select it in MIDI input above.\n\nYou can select pads and "
             "review saved mappings before connecting.";
    }
    const auto range = juce::String::fromUTF8(defaultNoteRangeText(mappedBank_).c_str());
    // Default notes apply while the profile has no pad note at all. The first learned pad ends
    // them for every bank, which is why the text warns about it.
    if (!profile.hasPadNotes()) {
      body = (host             ? hostLine
              : hasOpenInput() ? juce::String()
                               : juce::String("Connect a controller, press Refresh, then select MIDI input.\n\n")) +
             "MIDI " + range + " plays Bank " + juce::String(mappedBank_ + 1) +
             ". Each bank has its own default notes.\n\nLearning any pad replaces the default mapping.";
    }
    if (const auto s = profile.sharedBank()) {
      bool notesInShared = false;
      // Walks the shared bank's sixteen pads: for bank 2 these are pads 32 to 47. One pad with a
      // note is enough.
      for (std::size_t p = 16u * *s; p < 16u * (*s + 1u); ++p)
        notesInShared = notesInShared || !profile.padNotes(p).empty();
      const auto bankText = juce::String(*s + 1);
      // Notes exist in other banks, so the defaults are off, yet the shared bank has none. MIDI
      // then reaches no pad, and the text tells how to get out of that.
      if (profile.hasPadNotes() && !notesInShared)
        body = "Bank " + bankText +
               " has no assigned notes, so MIDI pads are silent. Select it and use Learn Pad, or clear Use for all "
               "banks.\n\nOther banks' assignments are kept but inactive.";
      else
        body = "Bank " + bankText +
               " assignments control the bank selected in Play. Other banks' assignments are kept but inactive.\n\n" +
               (profile.hasPadNotes()
                    ? "Choose Bank " + bankText + " and clear Use for all banks to restore separate mappings."
                    : "MIDI " + juce::String::fromUTF8(defaultNoteRangeText(*s).c_str()) +
                          " follows Play. Learning any pad replaces the default mapping.");
    }
  }
  guidanceTitle.setText(heading, juce::dontSendNotification);
  guidanceBody.setText(body, juce::dontSendNotification);
}

void ControllerView::refreshPads() {
  // During learning the draft is shown, so a pad changes its note at once although nothing is
  // stored yet.
  const auto& profile = isLearning() ? session->profile() : activeProfile();
  const bool defaults = !isLearning() && !actionLearning && !profile.hasPadNotes();
  const bool idle = !busy();
  const auto learningPad = isLearning() ? session->currentPad() : std::nullopt;
  const bool conflicting = isLearning() && session->pendingConflict();
  const std::size_t conflictPad = conflicting ? session->pendingConflict()->pad : 0;
  for (int i = 0; i < slotsPerBank; ++i) {
    auto& pad = pads[static_cast<std::size_t>(i)];
    // The pad's number through all banks: with 16 slots, slot 3 of bank 2 is pad 35 and is shown
    // as "PAD 36".
    const auto p = static_cast<std::size_t>(slotsPerBank * mappedBank_ + i);
    juce::String mapping;
    for (const auto note : profile.padNotes(p))
      mapping += (mapping.isEmpty() ? "" : ", ") + juce::String(noteWithNumber(note));
    if (mapping.isEmpty())
      mapping = defaults ? juce::String(noteWithNumber(static_cast<unsigned>((p + 36) % 128))) + " (default)"
                         : juce::String("Unmapped");
    pad.mapped = !profile.padNotes(p).empty() || defaults;
    pad.face = ControllerPad::Face::normal;
    ui::setThemeColour(pad, juce::Label::backgroundColourId, juce::Colour(panel));
    ui::setThemeColour(pad, juce::Label::textColourId, juce::Colour(primary));
    ui::setThemeColour(pad, juce::Label::outlineColourId, juce::Colour(idle && i == selectedSlot_ ? accent : line));
    // Tested before the learning pad, because a pad waiting on a duplicate may also be the
    // session's current one and must show the conflict.
    if (conflicting && conflictPad == p) {
      mapping = "Resolve duplicate";
      pad.face = ControllerPad::Face::conflict;
      ui::setThemeColour(pad, juce::Label::backgroundColourId, juce::Colour(alert).withMultipliedAlpha(0.25f));
      ui::setThemeColour(pad, juce::Label::outlineColourId, juce::Colour(alert));
    } else if (learningPad && *learningPad == p) {
      mapping = "Play a MIDI note";
      pad.face = ControllerPad::Face::learning;
      ui::setThemeColour(pad, juce::Label::backgroundColourId, juce::Colour(accent));
      ui::setThemeColour(pad, juce::Label::textColourId, juce::Colour(base));
      ui::setThemeColour(pad, juce::Label::outlineColourId, juce::Colour(accent));
    }
    // The button's paint method splits this text at the line break, number first and mapping
    // second, so both lines have to be present.
    pad.setButtonText("PAD " + juce::String(p + 1) + "\n" + mapping);
    pad.setToggleState(idle && i == selectedSlot_, juce::dontSendNotification);
    pad.setTitle("Pad " + juce::String(p + 1));
    // Lamps are remembered for the pads of all banks, so a bank that comes into view shows the
    // pads that are sounding now.
    pad.lamp = padLit[p];
    juce::String tip = mapping;
    if (defaults)
      tip += "\nDefault mapping for Bank " + juce::String(mappedBank_ + 1) +
             ".\nLearning any pad replaces the default mapping.";
    if (idle)
      if (const auto s = profile.sharedBank())
        tip += *s == mappedBank_
                   ? juce::String("\nThese notes control the bank selected in Play.")
                   : "\nInactive while Bank " + juce::String(*s + 1) + " controls the bank selected in Play.";
    pad.setTooltip(tip + "\nClick to select for Learn Pad.");
    pad.repaint();
  }
}

void ControllerView::refreshPadAssignment() {
  // One display has two uses: the incoming note while learning, and otherwise the notes of the
  // selected pad.
  if (isLearning()) {
    lastNote.caption = "INCOMING MIDI NOTE";
    lastNote.setText(lastNoteText, juce::dontSendNotification);
  } else {
    const auto p = static_cast<std::size_t>(slotsPerBank * mappedBank_ + selectedSlot_);
    lastNote.caption = "PAD " + juce::String(p + 1) + " ASSIGNMENT";
    juce::String text;
    for (const auto note : activeProfile().padNotes(p))
      text += (text.isEmpty() ? "" : ", ") + juce::String(describeMidiNote(note));
    // Checked on the whole profile and not on this pad. A pad without a note shows its default as
    // long as no pad has one, and "Unassigned" afterwards.
    if (!activeProfile().hasPadNotes())
      text = juce::String(describeMidiNote(static_cast<int>((p + 36) % 128))) + " (default)";
    else if (text.isEmpty())
      text = "Unassigned";
    lastNote.setText(text, juce::dontSendNotification);
  }
  lastNote.setTitle(lastNote.caption);
  lastNote.setTooltip(lastNote.getText());
  // The caption is a plain member, so changing it does not make the label redraw by itself.
  lastNote.repaint();
}

void ControllerView::refreshActions() {
  // Takes back the alert colour that a duplicate signal leaves on this display.
  ui::setThemeColour(midiAssignment, juce::Label::textColourId, juce::Colour(accent));
  // While an action is learned the pending signal is shown, even when the action already has a
  // binding. Until something arrives it is not present, and the text says it is waiting.
  const auto shown = actionLearning ? pendingSignal : activeProfile().actionBinding(selectedAction_);
  midiAssignment.setText(shown.present    ? juce::String(describeBinding(shown))
                         : actionLearning ? juce::String::fromUTF8("Waiting for MIDI…")
                                          : juce::String("Unassigned"),
                         juce::dontSendNotification);
  midiAssignment.setTooltip("Assignments include the exact MIDI channel. Notes assigned to a feature do not trigger "
                            "pads on that channel.");
  learnMidi.setTooltip(isMarker(selectedAction_)
                           ? "Turn an absolute MIDI CC knob or slider to save its assignment automatically. Its "
                             "movement adjusts the selected pad's boundary in Edit or Sample without an initial jump."
                           : "Play a note or press a CC button to save its assignment automatically. CC buttons fire "
                             "once per press; release to zero before pressing again.");
  clearAction.setEnabled(!busy() && activeProfile().actionBinding(selectedAction_).present);
  for (std::size_t k = 0; k < actionCards.size(); ++k) {
    auto& card = actionCards[k];
    const auto action = static_cast<ControllerAction>(k);
    const auto& binding = activeProfile().actionBinding(action);
    juce::String text = binding.present ? juce::String(describeBinding(binding)) : juce::String("Unassigned");
    // Only the card being learned departs from the stored binding; the other cards keep showing
    // theirs.
    if (actionLearning && action == learningAction)
      text =
          signalReceived ? juce::String(describeBinding(pendingSignal)) + " (pending)" : juce::String("Listening...");
    card.assignment = text;
    card.setToggleState(action == selectedAction_, juce::dontSendNotification);
    card.setTitle(juce::String(label(action)) + ": " + text);
    card.setTooltip(juce::String(actionDescription(static_cast<int>(k))) + "\n" + text);
    card.repaint();
  }
}

void ControllerView::setPadActive(std::uint64_t pad, bool lit) {
  // The range is checked before the array is read, and an unchanged state causes no repaint.
  if (pad >= padLit.size() || padLit[pad] == lit)
    return;
  padLit[pad] = lit;
  // The state is kept for every pad, but a cell is redrawn only if its bank is on screen. With 16
  // slots, pad 35 belongs to bank 2, cell 3.
  if (static_cast<int>(pad / domain::PadAddress::slotsPerBank) == mappedBank_) {
    auto& cell = pads[pad % domain::PadAddress::slotsPerBank];
    cell.lamp = lit;
    cell.repaint();
  }
}

// ---- Painting and layout ----

void ControllerView::paint(juce::Graphics& g) {
  g.fillAll(design(base));
  g.setColour(design(panel));
  g.fillRoundedRectangle(modeBand.toFloat(), 5.0f);
  // The rectangles come from the last resized(), and a card left without room is skipped.
  for (const auto& card : {leftCard, rightCard}) {
    if (card.isEmpty())
      continue;
    g.setColour(design(panel).withMultipliedAlpha(0.55f));
    g.fillRoundedRectangle(card.toFloat(), 14.0f);
    g.setColour(design(line).withMultipliedAlpha(0.6f));
    g.drawRoundedRectangle(card.toFloat(), 14.0f, 1.0f);
  }
}

void ControllerView::resized() {
  auto area = getLocalBounds().reduced(24, 0).withTrimmedTop(16);
  auto top = area.removeFromTop(30);
  // The window shows its bank buttons in the page's top right corner, level
  // with this row; the mode buttons stand left of them.
  top.setRight(std::clamp(getWidth() - ui::BankSelector::fullWidth - 16, top.getX(), top.getRight()));
  // At most 256 pixels for both mode buttons. The first takes up to 124 and the second the rest,
  // so in a narrow window the second one shrinks first.
  auto modes = top.removeFromRight(std::min(256, top.getWidth()));
  modeBand = modes;
  assignPads.setBounds(modes.removeFromLeft(std::min(124, modes.getWidth())));
  assignActions.setBounds(modes);
  title.setBounds(top);
  subtitle.setBounds(area.removeFromTop(22));
  area.removeFromTop(8);
  auto inputRow = area.removeFromTop(30);
  inputLabel.setBounds(inputRow.removeFromLeft(122));
  if (input() == ControllerInput::Devices) {
    refreshButton.setBounds(inputRow.removeFromRight(30));
    inputRow.removeFromRight(8);
  }
  inputBox.setBounds(inputRow);
  area.removeFromTop(6);
  auto profileRow = area.removeFromTop(30);
  profileLabel.setBounds(profileRow.removeFromLeft(122));
  profileButtonsShown_ = 0;
  const juce::Font buttonFont(14.0f, juce::Font::bold);
  for (std::size_t i = 0; i < profileButtons.size(); ++i) {
    auto& button = profileButtons[i];
    const int width = std::clamp(buttonFont.getStringWidth(button.getButtonText()) + 22, 36, 190);
    // The 254 pixels are what has to follow in this row: 52 for More, 6, 30 for New, 6, and 160
    // for the name. A button 60 wide with its gap of 6 therefore needs 320 left in the row.
    const bool fits =
        input() == ControllerInput::Devices && i < savedProfiles().size() && profileRow.getWidth() - width - 6 >= 254;
    button.setVisible(fits);
    if (fits) {
      button.setBounds(profileRow.removeFromLeft(width));
      profileRow.removeFromLeft(6);
      ++profileButtonsShown_;
    }
  }
  moreButton.setBounds(profileRow.removeFromLeft(52));
  profileRow.removeFromLeft(6);
  // When the selected profile has no button, More is lit in its place and its tooltip gives the
  // number and name.
  const bool selectedHidden = input() == ControllerInput::Devices && !projectProfile() &&
                              static_cast<int>(selectedProfile()) >= profileButtonsShown_;
  moreButton.setClickingTogglesState(false);
  moreButton.setToggleState(selectedHidden, juce::dontSendNotification);
  if (input() == ControllerInput::Host)
    moreButton.setTooltip("Reset all assignments in this controller profile.");
  else if (selectedHidden)
    moreButton.setTooltip(juce::String(selectedProfile() + 1) + " | " + juce::String(activeProfile().name()));
  else
    moreButton.setTooltip("Choose another saved controller profile or reset all controller presets.");
  if (input() == ControllerInput::Devices) {
    newProfileButton.setBounds(profileRow.removeFromLeft(30));
    profileRow.removeFromLeft(6);
  }
  profileName.setBounds(profileRow.removeFromLeft(std::min(160, profileRow.getWidth())));
  area.removeFromTop(8);
  statusLabel.setBounds(area.removeFromBottom(28));
  area.removeFromBottom(12);
  // The right card takes 40 percent within limits that depend on the mode: 800 pixels give 320 in
  // both, while 1000 give 320 for actions and 360 for pads. The next line stops it from exceeding
  // the area itself.
  const int rightWidth = std::clamp(area.getWidth() * 40 / 100, actionsMode_ ? 280 : 300, actionsMode_ ? 320 : 360);
  auto right = area.removeFromRight(std::min(rightWidth, area.getWidth()));
  area.removeFromRight(std::min(16, area.getWidth()));
  auto left = area;
  leftCard = left;
  rightCard = right;
  if (actionsMode_)
    layoutActions(left);
  else
    layoutPads(left);

  right = right.reduced(actionsMode_ ? 16 : 14);
  // Cancel and Done stand where the assign buttons are otherwise, and Done takes up room only when
  // updateControls() made it visible.
  if (busy()) {
    cancel.setBounds(right.removeFromTop(36));
    right.removeFromTop(8);
    if (done.isVisible()) {
      done.setBounds(right.removeFromTop(32));
      right.removeFromTop(8);
    }
  } else if (!actionsMode_) {
    auto row = right.removeFromTop(34);
    settingsButton.setBounds(row.removeFromRight(34));
    row.removeFromRight(8);
    assignAll.setBounds(row);
    right.removeFromTop(8);
    learnPad.setBounds(right.removeFromTop(32));
    right.removeFromTop(12);
  }
  if (!actionsMode_) {
    if (settingsHeader.isVisible()) {
      settingsHeader.setBounds(right.removeFromTop(22));
      settingsCountLabel.setBounds(right.removeFromTop(22));
      countBox.setBounds(right.removeFromTop(30));
      right.removeFromTop(8);
      settingsDone.setBounds(right.removeFromTop(30));
    } else {
      if (conflictButtons[0].isVisible()) {
        auto band = right.removeFromTop(70);
        auto row1 = band.removeFromTop(28);
        // Two equal halves with a gap of 8: from 272 the left button takes 132, and of the 140
        // left over 8 are trimmed, which gives the right one 132.
        conflictButtons[0].setBounds(row1.removeFromLeft(row1.getWidth() / 2 - 4));
        conflictButtons[1].setBounds(row1.withTrimmedLeft(8));
        band.removeFromTop(6);
        auto row2 = band.removeFromTop(28);
        conflictButtons[2].setBounds(row2.removeFromLeft(row2.getWidth() / 2 - 4));
        conflictButtons[3].setBounds(row2.withTrimmedLeft(8));
      }
      guidanceTitle.setBounds(right.removeFromTop(22));
      // Keeps 80 for the note display and 12 for the gap above it. With 200 left the text gets
      // 108; the lower limit of 40 holds even when there is too little room for everything.
      const int bodyHeight = std::clamp(right.getHeight() - 80 - 12, 40, 156);
      guidanceBody.setBounds(right.removeFromTop(bodyHeight));
      right.removeFromTop(12);
    }
    lastNote.setBounds(right.removeFromTop(80));
  } else {
    guidanceTitle.setBounds(right.removeFromTop(28));
    // Less is held back while busy, because the learn and clear buttons are hidden then and the
    // text may use their space.
    const int bodyHeight = std::clamp(right.getHeight() - 98 - (busy() ? 0 : 78), 40, 160);
    guidanceBody.setBounds(right.removeFromTop(bodyHeight));
    right.removeFromTop(8);
    midiAssignment.setBounds(right.removeFromTop(90));
    right.removeFromTop(8);
    if (!busy()) {
      learnMidi.setBounds(right.removeFromTop(34));
      right.removeFromTop(8);
      clearAction.setBounds(right.removeFromTop(30));
    }
  }
}

void ControllerView::layoutPads(juce::Rectangle<int> area) {
  area = area.reduced(10);
  auto row = area.removeFromTop(30);
  mapBank.setBounds(row.removeFromLeft(112));
  row.removeFromLeft(8);
  useForAllBanks.setBounds(row.removeFromLeft(150));
  progress.setBounds(row);
  area.removeFromTop(12);
  const int available = std::min(area.getWidth(), area.getHeight());
  // Four cells and three gaps of 8 across, 24 in all. With 420 available a cell is 99 and the grid
  // is 420 again; with 421 the odd pixel is lost to rounding. The lower limit avoids negative
  // sizes in a very small window.
  const int size = std::max(0, (available - 24) / 4);
  const int grid = size * 4 + 24;
  const int x0 = area.getX() + (area.getWidth() - grid) / 2;
  // Slots run left to right, then down: slot 5 is the second cell of the second row.
  for (int i = 0; i < slotsPerBank; ++i)
    pads[static_cast<std::size_t>(i)].setBounds(x0 + (i % 4) * (size + 8), area.getY() + (i / 4) * (size + 8), size,
                                                size);
}

void ControllerView::layoutActions(juce::Rectangle<int> area) {
  actionViewport.setBounds(area.reduced(10));
  // The 8 pixels are the scroll bar's thickness, kept free so that the bar does not cover the
  // right column.
  const int width = actionViewport.getWidth() - 8;
  // Takes off 6 at each side and 8 between the columns, so a width of 400 gives cards 190 wide.
  const int column = std::max(0, (width - 12 - 8) / 2);
  // The -1 ends a short group and is not used as an index, because the loop stops at the count
  // given for that group. The two tables must be changed together.
  static const int groups[3][10] = {{10, 11, 12, 13, -1}, {14, 15, 16, 17, -1}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}};
  static const int counts[3] = {4, 4, 10};
  int y = 0;
  for (int s = 0; s < 3; ++s) {
    sectionLabels[static_cast<std::size_t>(s)].setBounds(6, y, width, 22);
    for (int n = 0; n < counts[s]; ++n)
      actionCards[static_cast<std::size_t>(groups[s][n])].setBounds(6 + (n % 2) * (column + 8), y + 22 + (n / 2) * 62,
                                                                    column, 54);
    // Rows step by 62, a card of 54 and a gap of 8. The 34 covers the heading and the space before
    // the next section. Four cards take 2 * 62 + 34 = 158 and ten take 344, so the whole content
    // is 660 high.
    y += ((counts[s] + 1) / 2) * 62 + 34;
  }
  actionContent.setSize(width, y);
}

void ControllerView::ProfileButton::paintButton(juce::Graphics& g, bool, bool) {
  const auto area = getLocalBounds().toFloat().reduced(1.0f);
  g.setColour(design(raised));
  g.fillRoundedRectangle(area, 7.0f);
  if (getToggleState())
    fillFace(g, area.reduced(1.0f), 0xffe8b65e, 0xffb97e30, 6.0f);
  else
    fillFace(g, area.reduced(1.0f), 0xff363e4b, 0xff222832, 6.0f);
  g.setColour(design(getToggleState() ? base : primary).withMultipliedAlpha(isEnabled() ? 1.0f : 0.5f));
  g.setFont(juce::Font(14.0f, juce::Font::bold));
  g.drawFittedText(getButtonText(), getLocalBounds().reduced(4, 0), juce::Justification::centred, 1);
}

void ControllerView::ControllerPad::paintButton(juce::Graphics& g, bool highlighted, bool) {
  const auto area = getLocalBounds().toFloat().reduced(1.0f);
  switch (face) {
  case Face::learning:
    fillFace(g, area, 0xffe8b65e, 0xffb97e30, 8.0f);
    break;
  case Face::conflict:
    fillFace(g, area, 0xff493138, 0xff2c2028, 8.0f);
    break;
  default:
    if (lamp)
      fillFace(g, area, 0xff4a9572, 0xff275b47, 8.0f);
    else
      fillFace(g, area, 0xff363e4b, 0xff222832, 8.0f);
  }
  // The outline colour was chosen in refreshPads(), which marks selection, learning and conflict;
  // here it is merely dimmed a little when the mouse is elsewhere.
  g.setColour(findColour(juce::Label::outlineColourId).withMultipliedAlpha(highlighted ? 1.0f : 0.9f));
  g.drawRoundedRectangle(area, 8.0f, getToggleState() || face != Face::normal ? 2.0f : 1.0f);
  const bool small = getWidth() < 90;
  const auto lines = juce::StringArray::fromLines(getButtonText());
  // Takes the number after "PAD " and fills it to two digits, so "PAD 7" shows 07 and "PAD 112"
  // keeps all three.
  const auto number = lines[0].fromFirstOccurrenceOf("PAD ", false, false).paddedLeft('0', 2);
  g.setColour(face == Face::learning ? design(base) : findColour(juce::Label::textColourId));
  g.setFont(juce::Font(small ? 15.0f : 23.0f, juce::Font::bold));
  auto inner = getLocalBounds().reduced(8);
  g.drawText(number, inner.removeFromTop(small ? 18 : 28), juce::Justification::topLeft);
  g.setFont(juce::Font(small ? 11.0f : 13.0f));
  g.drawFittedText(lines[1], inner, juce::Justification::bottomLeft, 2);
  // The first match wins: a conflict is red, a learning or selected pad amber, a sounding or
  // mapped one green, and an unmapped one a faint grey. A selected pad is thus amber even if it
  // has no note.
  const auto lampColour = face == Face::conflict                       ? design(alert)
                          : face == Face::learning || getToggleState() ? design(accent)
                          : lamp || mapped                             ? design(green)
                                                                       : design(secondary).withAlpha(0.25f);
  g.setColour(lampColour);
  g.fillEllipse(static_cast<float>(getWidth()) - 16.0f, 8.0f, 7.0f, 7.0f);
}

void ControllerView::AssignmentDisplay::paint(juce::Graphics& g) {
  const auto area = getLocalBounds().toFloat().reduced(0.5f);
  const auto text = findColour(juce::Label::textColourId);
  g.setColour(design(base).interpolatedWith(text, 0.08f));
  g.fillRoundedRectangle(area, 10.0f);
  g.setColour(text.withAlpha(0.5f));
  g.drawRoundedRectangle(area, 10.0f, 1.0f);
  g.setColour(design(accent));
  g.fillRect(area.withWidth(3.0f).reduced(0.0f, 8.0f));
  auto inner = getLocalBounds().reduced(14, 8);
  g.setColour(design(secondary));
  g.setFont(juce::Font(10.5f, juce::Font::bold));
  g.drawText(caption, inner.removeFromTop(16), juce::Justification::topLeft);
  g.setColour(text);
  g.setFont(juce::Font(22.0f, juce::Font::bold));
  // Long assignments may use two lines and be squeezed to 85 percent of their width before they
  // are cut short.
  g.drawFittedText(getText(), inner, juce::Justification::centredLeft, 2, 0.85f);
}

void ControllerView::ActionCard::paintButton(juce::Graphics& g, bool highlighted, bool down) {
  const auto area = getLocalBounds().toFloat().reduced(0.5f);
  const float alpha = isEnabled() ? 1.0f : 0.5f;
  g.setColour((getToggleState()      ? juce::Colour(0xff4b371e)
               : highlighted || down ? design(line)
                                     : design(panel))
                  .withMultipliedAlpha(alpha));
  g.fillRoundedRectangle(area, 8.0f);
  g.setColour(getToggleState() || highlighted ? design(accent) : design(line));
  g.drawRoundedRectangle(area, 8.0f, 1.0f);
  auto inner = getLocalBounds().reduced(12, 8);
  const auto icon = inner.removeFromLeft(18).withSizeKeepingCentre(18, 18).toFloat();
  inner.removeFromLeft(10);
  paintActionIcon(g, action, icon, design(getToggleState() ? accent : primary).withMultipliedAlpha(alpha));
  g.setColour(design(primary).withMultipliedAlpha(alpha));
  g.setFont(juce::Font(13.0f, juce::Font::bold));
  g.drawText(getButtonText(), inner.removeFromTop(18), juce::Justification::left);
  // Compares with the exact word that refreshActions() writes. If that text changes there, it must
  // change here too, or empty cards take the accent colour.
  g.setColour((assignment == "Unassigned" ? design(secondary) : design(accent)).withMultipliedAlpha(alpha));
  g.setFont(juce::Font(11.5f));
  g.drawText(assignment, inner, juce::Justification::left);
}

ControllerView::AssignmentButton::AssignmentButton(const juce::String& text, int menuIcon)
    : juce::TextButton(text), icon(menuIcon) {
  getProperties().set("quiet", true);
}

void ControllerView::AssignmentButton::paintButton(juce::Graphics& g, bool highlighted, bool down) {
  getLookAndFeel().drawButtonBackground(g, *this, findColour(juce::TextButton::buttonColourId), highlighted, down);
  const float alpha = isEnabled() ? 1.0f : 0.4f;
  const auto text = ui::buttonTextColour(*this, highlighted).withMultipliedAlpha(alpha);
  if (getToggleState()) {
    g.setColour(design(accent).withMultipliedAlpha(alpha));
    g.fillRect(juce::Rectangle<float>(8.0f, static_cast<float>(getHeight()) - 1.5f,
                                      std::max(0.0f, static_cast<float>(getWidth()) - 16.0f), 1.5f));
  }
  const juce::Font font(12.0f);
  const int contentWidth = 16 + 6 + font.getStringWidth(getButtonText());
  // Icon, gap and text are centred as one block: a button 124 wide with 70 of text has 92 of
  // content and starts at 16. If the text is too long the block starts at 4 and the end is
  // shortened.
  int x = std::max(4, (getWidth() - contentWidth) / 2);
  const auto image = ui::createMenuIcon(static_cast<ui::MenuIcon>(icon), text);
  g.drawImage(image, juce::Rectangle<float>(static_cast<float>(x), (static_cast<float>(getHeight()) - 16.0f) / 2.0f,
                                            16.0f, 16.0f));
  // Moves past the icon's 16 pixels and the gap of 6 counted in the content width.
  x += 22;
  g.setColour(text);
  g.setFont(font);
  g.drawText(getButtonText(), juce::Rectangle<int>(x, 0, std::max(0, getWidth() - x - 4), getHeight()),
             juce::Justification::centredLeft, true);
}

void ControllerView::ActionSelector::rebuildRows() {
  // Remembered first because clearing the box drops the selection. It is set again at the end
  // without a notification, since the change handler calls this method and would otherwise run it
  // again.
  const int selected = getSelectedId();
  clear(juce::dontSendNotification);
  for (int k : {10, 11, 12, 13, 14, 15, 16, 17, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}) {
    const juce::String text(prototype::label(static_cast<ControllerAction>(k)));
    juce::PopupMenu::Item item(text);
    item.itemID = k + 1;
    // The row takes its current mark when it is made and does not look at the selection later, so
    // the whole list is rebuilt instead of updated.
    item.customComponent = new controller_detail::ActionMenuRow(text, k, k + 1 == selected);
    getRootMenu()->addItem(std::move(item));
  }
  setSelectedId(selected, juce::dontSendNotification);
}

void ControllerView::ActionSelector::paint(juce::Graphics& g) {
  juce::ComboBox::paint(g);
  // With no selection the action is -1, for which the icon painter draws nothing.
  paintActionIcon(g, getSelectedId() - 1,
                  juce::Rectangle<float>(9.0f, (static_cast<float>(getHeight()) - 18.0f) / 2.0f, 18.0f, 18.0f),
                  design(primary).withMultipliedAlpha(isEnabled() ? 1.0f : 0.4f));
}

void ControllerView::ActionSelector::resized() {
  // The base class places the text label, so it must run before the label is moved. The icon ends
  // at 9 + 18 = 27 and the text starts at 33, with its right edge unchanged.
  juce::ComboBox::resized();
  // The text leaves room for the icon.
  for (auto* child : getChildren())
    if (auto* text = dynamic_cast<juce::Label*>(child))
      text->setBounds(text->getBounds().withLeft(33));
}

} // namespace sorvane::prototype
