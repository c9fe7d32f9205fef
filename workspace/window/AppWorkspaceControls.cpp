/*
 * Builds the window's controls and holds what they do when used: stopping all sound, switching
 * views and opening the bank menu. Setup is split in two, one function for navigation and editing
 * controls, the other for undo, stop, master level and warm. Gestures from the pad grid pass
 * through a host object that hands them to the window and its triggers. A view switch ends a pad
 * drag, stores the focus of the page being left, asks the pages to change, and only then updates
 * the buttons, bank mode, layout and focus.
 */
#include "workspace/window/AppWorkspace.h"

#include "app/ui/AppearanceState.h"
#include "app/ui/PadFaces.h"
#include "app/ui/ThemeColours.h"
#include "workspace/session/SamplerViewMenuRequest.h"
#include "workspace/view/MenuPopup.h"

namespace sorvane::prototype {
namespace {

constexpr const char* padFocusTooltip =
    "Follow played pads in Edit. When off, Edit still follows another bank. Unfinished numeric edits keep their focus.";

// A click on such a control leaves the keyboard focus where it is, for instance in a numeric
// entry. Only the mouse is affected; reaching the control by keyboard is a separate setting.
void noFocusOnClick(juce::Component& component) {
  component.setMouseClickGrabsKeyboardFocus(false);
}

struct ViewButtonText {
  const char* text;
  const char* title;
  const char* tooltip;
  // The edges that join a neighbour, so the five buttons read as one strip: the first joins on its
  // right, the last on its left, the others on both sides.
  int connected;
};

// Indexed by view number, as viewButtons is, so the order of the entries has to match the view
// numbers the pages use.
const ViewButtonText viewButtonTexts[5] = {
    {"Play", "Show Play View", "Enlarge the current bank's 16 pads. Arrow keys move pad focus silently.",
     juce::Button::ConnectedOnRight},
    {"Edit", "Show Edit View", "Shape the selected pad's sound. Switching views keeps pending numeric input.",
     juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight},
    {"Browse", "Open file browser", "Browse and preview local sounds for the selected pad.",
     juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight},
    {"Sampler", "Show Sampler View", "Play a sample and capture pad cues, or detect transients for selected pads.",
     juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight},
    {"Controller", "Show Controller View", "Choose a MIDI input and map your controller. Sample edits are retained.",
     juce::Button::ConnectedOnLeft},
};

} // namespace

// The pad grid's gestures, answered by the window's triggers, selection,
// pad menus and pad drag.
class AppWorkspace::PadGridHost final : public PadGrid::Host {
public:
  explicit PadGridHost(AppWorkspace& owner) : window(owner) {}

  void playPad(int pad) override { window.pressPad(pad, TriggerOwner{}); }
  // A slot counts within one bank, while a pad counts over the whole kit. With banks numbered from
  // 0 and 16 pads in each, pad 18 is slot 2 of bank 1.
  void holdPad(int slot) override { window.triggers.pressButton(slot); }
  void releasePad(int slot) override { window.triggers.releaseButton(slot); }
  bool clickPad(int pad, bool alreadyPlayed) override { return window.triggers.padClicked(pad, alreadyPlayed); }
  void startSelectionStroke(int pad) override { window.selectPad(pad, true); }
  void continueSelectionStroke(juce::Point<int> point) override { window.selectPadsInDrag(point); }
  void setPadPicked(int pad, bool picked) override { window.extendPadSelection(pad, picked); }
  void setSelectionMode(bool on, bool explicitly) override { window.setSelectionMode(on, explicitly); }
  void openPadMenu(int pad) override { window.choosePadContextMenu(pad); }
  bool startPadDrag(int pad) override { return window.startPadDrag(pad); }
  // The grid reports the point in its own coordinates and padDragMoved takes the window's, so it
  // is converted on the way. The returned number goes back to the grid as it is.
  int movePadDrag(juce::Point<int> point, bool copy) override {
    return window.padDragMoved(window.getLocalPoint(&window.padGrid, point), copy);
  }
  void dropPad(int destination, bool copy) override { window.dropPadTransfer(destination, copy); }
  void chooseBank(int bank) override { window.selectBank(bank); }

private:
  // A plain reference, so the host must not outlive the window that made it.
  AppWorkspace& window;
};

std::unique_ptr<PadGrid::Host> AppWorkspace::makePadGridHost() {
  return std::make_unique<PadGridHost>(*this);
}

// The view buttons exist only after the first loop, and the later steps that list, style and wire
// them rely on that.
void AppWorkspace::initialiseNavigationControls() {
  for (int view = 0; view < 5; ++view)
    viewButtons[static_cast<std::size_t>(view)] = std::make_unique<juce::TextButton>(viewButtonTexts[view].text);

  std::vector<juce::Component*> keyed = {&outputMeter, &loadSampleButton, &stopAllButton,   &masterSlider,
                                         &undoButton,  &redoButton,       &padActionsButton};
  for (auto& view : viewButtons)
    keyed.push_back(view.get());
  for (juce::Component* c :
       std::initializer_list<juce::Component*>{&mixerButton, &selectAllButton, &selectedPadActionsButton})
    keyed.push_back(c);
  // JUCE asks a key listener on the focused control before the control's own key handling, so the
  // window sees a key press before the button can act on it.
  for (auto* component : keyed) {
    addAndMakeVisible(*component);
    component->addKeyListener(this);
  }
  header.addKeyListenerToControls(*this);
  addAndMakeVisible(padGrid.banks());
  padGrid.banks().onBankMenuRequested = [this](int bank, juce::Component* button) { showBankMenu(bank, button); };

  addAndMakeVisible(processingLight);
  // Added without being made visible, unlike its neighbours, so it stays hidden until something
  // shows it.
  addChildComponent(operationReceipt);

  addAndMakeVisible(clearPadButton);
  noFocusOnClick(clearPadButton);
  clearPadButton.setTooltip("Clear the selected pads after confirmation. Undo is available.");

  addAndMakeVisible(padFocusButton);
  padFocusButton.setClickingTogglesState(true);
  // Starts on, without a notification. The matching colours come from the direct call to
  // padFocusChanged further down, not from this line.
  padFocusButton.setToggleState(true, juce::dontSendNotification);
  noFocusOnClick(padFocusButton);
  ui::setThemeColour(padFocusButton, juce::TextButton::buttonOnColourId, juce::Colour(0xff28744d));
  ui::setThemeColour(padFocusButton, juce::TextButton::textColourOnId, juce::Colour(0xffe0ffec));
  padFocusButton.setTooltip(padFocusTooltip);
  // Keeps the look in step with the toggle: on gets a green outline and loses the quiet mark, off
  // gets a grey outline and the mark. It serves as the click handler and is also called once
  // during setup.
  const auto padFocusChanged = [this] {
    const bool on = padFocusButton.getToggleState();
    padFocusButton.getProperties().set("quiet", !on);
    ui::setThemeColour(padFocusButton, juce::ComboBox::outlineColourId, juce::Colour(on ? 0xff65d995 : 0xff303744));
    padFocusButton.repaint();
  };
  padFocusButton.onClick = padFocusChanged;

  for (juce::Component* quiet :
       std::initializer_list<juce::Component*>{&mixerButton, &selectAllButton, &selectedPadActionsButton,
                                               &clearPadButton, &padFocusButton, &undoButton, &redoButton})
    quiet->getProperties().set("quiet", true);
  for (auto& view : viewButtons)
    view->getProperties().set("workspace", true);

  ui::setThemeColour(loadSampleButton, juce::TextButton::buttonColourId, juce::Colour(0xfff0a83a));
  ui::setThemeColour(loadSampleButton, juce::TextButton::textColourOffId, juce::Colour(0xff111319));
  loadSampleButton.setTooltip("Load a sample onto the selected pad.");
  noFocusOnClick(loadSampleButton);
  loadSampleButton.onClick = [this] { chooseFiles(); };
  // No pads are named here, which leaves the choice to the current selection; the bank menu passes
  // an explicit set instead.
  clearPadButton.onClick = [this] { confirmClearPads(std::nullopt); };
  padActionsButton.onClick = [this] {
    // A false from suspendEditing ends the click at once. After a true, the branch without
    // settings has to resume editing itself, because choosePadActions, which otherwise takes over,
    // is not reached.
    if (!suspendEditing())
      return;
    const auto settings = padActionsSettings();
    if (!settings) {
      resumeEditing(true);
      return;
    }
    choosePadActions(*settings, nullptr);
  };

  selectAllButton.setClickingTogglesState(true);
  noFocusOnClick(selectAllButton);
  selectAllButton.setTitle("Select All");
  selectAllButton.setTooltip(juce::String("Select all 16 pads in the current bank. Drag across pads or ") +
                             "Ctrl-click" + " to build a selection.");
  selectAllButton.onClick = [this] { selectAllClicked(); };
  // Has to come after the loop that marks the whole group quiet. The toggle starts on, so this
  // call sets the mark on padFocusButton back to false.
  padFocusChanged();

  noFocusOnClick(selectedPadActionsButton);
  selectedPadActionsButton.setTooltip("Selected pad actions\nEdit the selection in one Undo step.");
  selectedPadActionsButton.onClick = [this] { chooseSelectedPadActions(&selectedPadActionsButton); };

  // Laid out in the KIT row of the Edit view.
  addChildComponent(exportWavsButton);
  // Registered separately because the keyed list above also makes its controls visible, and this
  // button has to start hidden.
  exportWavsButton.addKeyListener(this);
  noFocusOnClick(exportWavsButton);
  exportWavsButton.setWantsKeyboardFocus(true);
  exportWavsButton.setTooltip("Export WAVs\nChoose the format and which edits, effects and pad settings to include.");
  defineProjectCommands();

  for (int view = 0; view < 5; ++view) {
    auto& button = viewButton(view);
    const auto& text = viewButtonTexts[view];
    noFocusOnClick(button);
    button.setConnectedEdges(text.connected);
    button.setTitle(text.title);
    button.setTooltip(text.tooltip);
    // A click does not light the button by itself. showView sets the toggle states once the switch
    // has gone through, so a refused switch leaves the old button lit.
    button.setClickingTogglesState(false);
    button.setToggleState(view == pages.activeView(), juce::dontSendNotification);
    button.onClick = [this, view] { showView(view); };
  }
  // A view that is not offered loses its button. attachControllerView works this out again for the
  // Controller button whenever its component changes.
  for (int view = 0; view < WorkspacePages::count; ++view)
    if (!pages.offered(view))
      viewButton(view).setVisible(false);
}

void AppWorkspace::initialiseMasterControls() {
  undoButton.onClick = [this] { kitSession.undoHistory().undo(); };
  redoButton.onClick = [this] { kitSession.undoHistory().redo(); };
  stopAllButton.onClick = [this] { stopAllClicked(); };

  masterSlider.getProperties().set("roundedValue", true);
  masterSlider.setTitle("Master output level");
  masterSlider.setSliderStyle(juce::Slider::LinearHorizontal);
  masterSlider.setTextBoxStyle(juce::Slider::TextBoxRight, false, 60, 26);
  masterSlider.setRange(0.0, 100.0, 1.0);
  // Velocity mode itself stays off. Holding Shift during a drag swaps into it, with the
  // sensitivity at 0.5 for finer moves.
  masterSlider.setVelocityModeParameters(0.5, 1, 0.0, true, juce::ModifierKeys::shiftModifier);
  // Set before onValueChange is assigned and without a notification, so building the slider sends
  // no level anywhere.
  masterSlider.setValue(80.0, juce::dontSendNotification);
  masterSlider.setDoubleClickReturnValue(true, 80.0, juce::ModifierKeys::altModifier);
  masterSlider.setTooltip("Master output level. Double-click or Alt/Option-click to reset to 80%.");
  masterSlider.setTextValueSuffix(" %");
  ui::setThemeColour(masterSlider, juce::Slider::thumbColourId, juce::Colour(0xfff0a83a));
  ui::setThemeColour(masterSlider, juce::Slider::textBoxBackgroundColourId, juce::Colour(0xff1d212a));
  ui::setThemeColour(masterSlider, juce::Slider::textBoxOutlineColourId, juce::Colour(0xff303744).withAlpha(0.13f));
  masterSlider.onValueChange = [this] {
    // The slider runs from 0 to 100 and the level from 0 to 1, so the default of 80 is sent as
    // 0.8. The limit keeps the result in range whatever the slider gives.
    const auto level = static_cast<float>(juce::jlimit(0.0, 1.0, masterSlider.getValue() / 100.0));
    // In a host with a setter installed, the level goes to that setter alone and the engine is not
    // called from here. The warm switch below makes the same choice.
    if (kitSession.isHosted() && setHostMasterLevel)
      setHostMasterLevel(level);
    else
      engineAudio().setMasterLevel(level);
  };

  addAndMakeVisible(warmSwitch);
  // The switch takes its starting position from the engine. Without a notification, this does not
  // write the value back.
  warmSwitch.setToggleState(engineAudio().warm(), juce::dontSendNotification);
  warmSwitch.onClick = [this] {
    const bool on = warmSwitch.getToggleState();
    if (kitSession.isHosted() && setHostWarm)
      setHostWarm(on);
    else
      engineAudio().setWarm(on);
  };
}

// The session does the stopping and is handed three steps for the window's share of the work, so
// anything that depends on a stage of the stop belongs in a step and not around the call. Pages
// reach this through their frame as well as the button.
void AppWorkspace::stopAllClicked() {
  workspace::Session::StopAllSteps steps;
  steps.livePreviewsEnded = [this] {
    // The editor goes on showing a playing sound only while a preparation is in flight that does
    // not block; otherwise it is told that nothing plays.
    if (auto* editor = pages.soundEditor())
      editor->showPadSoundPlaying(kitSession.preparations().inFlight() && kitSession.preparations().nonBlocking());
    stopAllButton.flash();
    stopAllButton.repaint();
  };
  steps.beforeBrowserAudition = [this] {
    pages.forEach([](workspace::WorkspacePage& page) { page.stopPlayback(); });
    releaseHeldPads();
  };
  steps.browserAuditionStopped = [this] {
    pages.forEach([](workspace::WorkspacePage& page) { page.browserAuditionChanged(); });
  };
  kitSession.stopAllSounds(steps);
  setStatus("All sounds stopped.", false);
}

// Leaves the page as it is when the view is not offered or already shown, or while a confirmation
// or other interaction is open. A drag is ended before those tests, so it can be cancelled even if
// the switch is then refused.
void AppWorkspace::showView(int view) {
  // The destination -1 stands for no pad.
  if (padDrag.active() && view != pages.activeView())
    dropPadTransfer(-1, false);
  if (!pages.offered(view) || view == pages.activeView() || kitSession.document().isConfirmationOpen() ||
      interactionOpen)
    return;
  // Read before the switch, because hiding the old page can take the focus away with it. When
  // windowHasFocus is set, its answer is used and the peer is not asked.
  const bool hadFocus = windowHasFocus ? windowHasFocus() : getPeer() != nullptr && getPeer()->isFocused();
  auto* focused = focusedComponentInside();
  // Focus on a view button is not stored for the page. Otherwise coming back would land on that
  // button and not on the control last used within the page.
  const bool pageButton = std::any_of(viewButtons.begin(), viewButtons.end(),
                                      [focused](const auto& button) { return button.get() == focused; });
  if (focused != nullptr && !pageButton)
    pageFocus[static_cast<std::size_t>(pages.activeView())] = focused;
  // The pages can still refuse, and then the buttons, bank mode and layout stay with the old page.
  if (!pages.show(view, hadFocus))
    return;
  // Read after show(), so this is the layout of the page just opened.
  const auto shape = pages.active().layout();
  // The new page takes no pad keys, so pads still held are let go here and not carried into it.
  if (pages.active().padKeys() == workspace::WorkspacePage::PadKeys::none) {
    releaseHeldPads();
    clearDropHighlights();
  }
  for (int v = 0; v < 5; ++v)
    viewButton(v).setToggleState(v == view, juce::dontSendNotification);
  padGrid.banks().setControllerMode(shape.controllerBanks);
  refreshPadButtons(true);
  resized();
  repaint();
  // Whatever the switch stopped or left behind reaches the browser's view.
  pages.forEach([](workspace::WorkspacePage& page) { page.browserAuditionChanged(); });
  // Since it was stored, the control may have gone, been hidden or disabled, or be blocked by a
  // modal component, so all of this is tested first. If the window had no focus at the start, none
  // is grabbed and a switch cannot pull it in from elsewhere.
  auto* remembered = pageFocus[static_cast<std::size_t>(view)].get();
  if (hadFocus && remembered != nullptr && isParentOf(remembered) && remembered->isShowing() &&
      remembered->isEnabled() && remembered->getWantsKeyboardFocus() &&
      !remembered->isCurrentlyBlockedByAnotherModalComponent())
    remembered->grabKeyboardFocus();
}

// Draws a half transparent line at y 62, inset by 20 pixels at both ends: in a window 1000 wide it
// runs from x 20 to x 980. The backdrop goes on last, over the fill and the line.
void AppWorkspace::paint(juce::Graphics& g) {
  g.fillAll(ui::currentAppearanceColour(juce::Colour(0xff111319)));
  g.setColour(ui::currentAppearanceColour(juce::Colour(0xff303744)).withAlpha(0.5f));
  g.drawHorizontalLine(62, 20.0f, static_cast<float>(getWidth() - 20));
  ui::paintWorkspaceBackdrop(g, getLocalBounds());
}

// The visible bank's own menu: its pads cleared at once, after the window's
// question.
void AppWorkspace::showBankMenu(int bank, juce::Component* button) {
  // Opens only for the bank on show, and not while the buttons serve as controller banks or other
  // work, a question or a menu is under way.
  if (bank != visibleBank() || button == nullptr || pages.active().layout().controllerBanks ||
      kitSession.preparations().inFlight() || kitSession.document().isConfirmationOpen() || interactionOpen ||
      selectedPadsOpen)
    return;
  // Kept until the menu is answered and compared there, so that an answer given for one state of
  // the kit is not applied to another.
  const auto state = kitSession.state();
  const int first = bank * padsPerBank;
  // A clearable cue bank or a single pad with a sound is enough to enable the item, and the search
  // stops at the first find. With 16 pads to a bank, bank 2 covers pads 32 to 47.
  bool clearable = workspace::cueBankClearable(*state, first);
  for (int pad = first; pad < first + padsPerBank && !clearable; ++pad)
    clearable = state->padHoldsSound(pad);
  MenuEntries entries{MenuEntry::item(1, "Clear all...", clearable)};
  entries.front().icon = ui::MenuIcon::bin;
  juce::Component::SafePointer<AppWorkspace> self(this);
  showTrackedMenu(popupMenuOf(entries, &getLookAndFeel()), juce::PopupMenu::Options().withTargetComponent(button),
                  [self, state, bank](int chosen) {
                    auto* workspace = self.getComponent();
                    // A dismissed menu answers 0. By the time of an answer the window may be gone,
                    // the state replaced or another bank shown, and in those cases nothing is
                    // cleared.
                    if (chosen != 1 || workspace == nullptr || workspace->kitSession.state() != state ||
                        workspace->visibleBank() != bank)
                      return;
                    std::bitset<padCount> pads;
                    for (int slot = 0; slot < padsPerBank; ++slot)
                      pads.set(static_cast<std::size_t>(bank * padsPerBank + slot));
                    workspace->confirmClearPads(pads);
                  });
}

} // namespace sorvane::prototype
