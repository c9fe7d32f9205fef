/*
 * Connects the pad menu models to the window. PadMenuWindow owns the models and is also their
 * host, so their requests for choosers, refreshes and editor settings come back to the workspace.
 * Opening a menu takes entries and a capture from PadMenu, shows the popup and later hands the
 * resolved answer, with that capture, to a PadMenu member function. interactionOpen stays set from
 * the opening until the answer.
 */
#include "workspace/window/AppWorkspace.h"

#include "kit/PadStoredEdit.h"
#include "workspace/view/MenuPopup.h"

namespace sorvane::prototype {

// The window's part in the pad menus: its open menus, the Edit view's seam
// and the choosers the items open.
class AppWorkspace::PadMenuWindow final : public PadMenuHost {
public:
  explicit PadMenuWindow(AppWorkspace& w)
      : workspace(w), menu(w.kitSession, *this), selected(w.kitSession, *this), actions(w.kitSession, *this) {}
  bool padChoiceOpen() const override { return workspace.interactionOpen; }
  bool selectedPadsMenuOpen() const override { return workspace.selectedPadsOpen; }
  bool suspendEditing() override { return workspace.suspendEditing(); }
  void resumeEditing(bool focus) override { workspace.resumeEditing(focus); }
  std::optional<domain::SampleEditSettings> currentEditSettings() const override {
    return workspace.currentEditSettings();
  }
  bool hasPendingNumericEntry() const override { return workspace.hasPendingNumericEntry(); }
  void padMadeCurrent() override { workspace.refreshPadButtons(true); }
  void refreshControls() override { workspace.refreshControls(false); }
  void showError(const juce::String& text) override { workspace.setStatus(text, true); }
  void chooseFiles() override { workspace.chooseFiles(); }
  void chooseReplacement(const domain::SampleEditSettings& settings) override { workspace.chooseReplacement(settings); }
  void chooseBounce(const domain::SampleEditSettings& settings) override { workspace.chooseBounce(settings); }
  void chooseEditedWavExport(int pad, const domain::SampleEditSettings& settings) override {
    workspace.chooseEditedWavExport(pad, settings);
  }
  void chooseSelectedWavExport(int pad, const std::optional<domain::SampleEditSettings>& settings,
                               const std::bitset<padCount>& pads) override {
    workspace.exportFlow.choose(workspace.kitSession.state(), 0, padCount, pad, settings, pads);
  }
  void chooseSelectedBounce(const std::bitset<padCount>& pads) override { workspace.chooseSelectedBounce(pads); }
  void refreshSelection() override { workspace.refreshPadSelectionControls(); }
  void refreshTitle() override { workspace.refreshProjectTitle(); }

  // Declared first, so it is already set when the models below are built with a reference to this
  // host.
  AppWorkspace& workspace;
  PadMenu menu;
  SelectedPadsMenu selected;
  PadActions actions;
};

bool AppWorkspace::suspendEditing() {
  auto* editor = pages.soundEditor();
  // With no sound editor there is nothing to suspend and the answer is yes. On false the caller
  // must not start its edit; beginPadPlaybackEdit refuses in that case.
  return editor == nullptr || editor->suspendEditing();
}

void AppWorkspace::resumeEditing(bool focus) {
  if (auto* editor = pages.soundEditor())
    editor->resumeEditing(focus, this);
}

// Without an editor, the pad's stored settings are the working ones.
std::optional<domain::SampleEditSettings> AppWorkspace::currentEditSettings() const {
  // The editor's answer can be empty, and then it is passed on as it is. The stored settings are
  // used only when there is no editor, not in place of an empty answer.
  if (auto* editor = pages.soundEditor())
    return editor->currentEditSettings();
  return domain::storedEdit(kitSession.state()->kit.pad(static_cast<std::size_t>(kitSession.selectedPad())));
}

std::optional<domain::SampleEditSettings> AppWorkspace::padActionsSettings() const {
  if (kitSession.outputCurrent())
    return currentEditSettings();
  // The view's entry was made for an output that no longer stands.
  const auto& state = *kitSession.state();
  const int pad = kitSession.selectedPad();
  // An empty pad gives no settings here, while a pad with sound gives its stored ones.
  if (!state.padHoldsSound(pad))
    return std::nullopt;
  return domain::storedEdit(state.kit.pad(static_cast<std::size_t>(pad)));
}

bool AppWorkspace::hasPendingNumericEntry() const {
  auto* editor = pages.soundEditor();
  return editor != nullptr && editor->hasPendingNumericEntry();
}

AppWorkspace::PadMenuWindow& AppWorkspace::padMenus() {
  // Built on first use and then kept, so the accessors below return the same models on each call.
  if (padMenuWindow == nullptr)
    padMenuWindow = std::make_shared<PadMenuWindow>(*this);
  return *padMenuWindow;
}

PadMenu& AppWorkspace::padMenu() {
  return padMenus().menu;
}

SelectedPadsMenu& AppWorkspace::selectedPadsMenu() {
  return padMenus().selected;
}

PadActions& AppWorkspace::padActionsModel() {
  return padMenus().actions;
}

// The capture is taken when the menu opens and goes back to the chosen function with the answer.
// That function therefore gets what was captured for the pad the menu was opened on, even if
// another pad has been selected meanwhile.
void AppWorkspace::showPadMenuAt(const MenuEntries& entries, juce::Component& anchor, PadMenu::Capture capture,
                                 void (PadMenu::*chosen)(const PadMenu::Capture&, const PadMenu::Answer&)) {
  // The callback keeps its own hold on this menu. If another menu replaces the member before the
  // answer comes, the raw result and the typed name are still read from the menu that was shown.
  shownPadMenu = popupMenuOf(entries, &getLookAndFeel());
  interactionOpen = true;
  juce::Component::SafePointer<AppWorkspace> self(this);
  showPadMenu(
      shownPadMenu,
      juce::PopupMenu::Options().withTargetComponent(&anchor).withParentComponent(anchor.getTopLevelComponent()),
      [self, menu = shownPadMenu, capture = std::move(capture), chosen](int raw) {
        // The answer lands only while the workspace is still open.
        if (auto* workspace = self.getComponent()) {
          // Cleared before the handler runs, because the chosen item may open a chooser that sets
          // the flag again. Clearing it afterwards would make the window look idle with that
          // chooser open.
          workspace->interactionOpen = false;
          (workspace->padMenu().*chosen)(capture, {resolvePadMenuResult(menu, raw), nameFromMenu(menu)});
        }
      });
}

void AppWorkspace::choosePadContextMenu(int pad) {
  // The model decides which menu fits the pad; if it names none of these three, nothing opens. The
  // remainder turns the kit-wide pad number into a button of its bank.
  const auto opening = padMenu().contextOpening(pad);
  using Menu = PadMenu::Opening::Menu;
  if (opening.menu == Menu::selectedPads)
    chooseSelectedPadActions(&padButton(pad % padsPerBank));
  else if (opening.menu == Menu::loadedPad)
    choosePadActions(opening.settings, &padButton(pad % padsPerBank));
  else if (opening.menu == Menu::emptyPad)
    showPadMenuAt(padMenu().entries(pad), padButton(pad % padsPerBank), padMenu().capture(pad, {}),
                  &PadMenu::emptyPadChosen);
}

void AppWorkspace::choosePadActions(domain::SampleEditSettings settings, juce::Component* target) {
  if (!padMenu().mayOpenActions())
    return;
  const int pad = kitSession.selectedPad();
  // Without a target the menu hangs from the pad actions button. The working settings move into
  // the capture, so the handler gets the values from the time of opening.
  showPadMenuAt(padMenu().entries(pad), target != nullptr ? *target : padActionsButton,
                padMenu().capture(pad, std::move(settings)), &PadMenu::loadedPadChosen);
}

void AppWorkspace::choosePadIdentity(juce::Component* target, bool focusName) {
  if (!padMenu().mayOpenIdentity())
    return;
  const int pad = kitSession.selectedPad();
  // The capture carries no sample settings here, unlike the one for the loaded pad's menu.
  showPadMenuAt(padMenu().identityEntries(pad, focusName), target != nullptr ? *target : padActionsButton,
                padMenu().capture(pad, {}), &PadMenu::identityChosen);
}

} // namespace sorvane::prototype
