/*
 * Builds the pad menus as lists of entries and turns their answers into session and host calls,
 * without drawing anything. An opening first passes contextOpening() or one of the mayOpen checks,
 * which refuse while a preparation, a confirmation or another menu is open. capture() records what
 * the menu was opened on, and the matching Chosen method compares that record with the session
 * before acting. The Edit view is suspended before a pad or identity menu opens, so a path through
 * an answer either resumes it or hands it on, still suspended, to a chooser or a started
 * preparation.
 */
#include "workspace/view/PadMenu.h"

#include "kit/PadAddress.h"
#include "kit/PadStoredEdit.h"

namespace sorvane::prototype {
namespace {

constexpr int bankCount = static_cast<int>(domain::PadAddress::bankCount);
constexpr int slotsPerBank = static_cast<int>(domain::PadAddress::slotsPerBank);

using Kind = MenuEntry::Kind;
constexpr int padCount = workspace::Session::padCount;

// Goes through CharPointer_UTF8 because juce::String's constructor from a plain char pointer
// expects ASCII.
const juce::String emDash = juce::String(juce::CharPointer_UTF8("\xe2\x80\x94"));

// Both ends count, so an ID range over the pads ends at its base plus padCount - 1.
bool inRange(int value, int first, int last) {
  return value >= first && value <= last;
}

MenuEntry iconItem(int id, const juce::String& text, ui::MenuIcon icon, bool enabled) {
  auto item = MenuEntry::item(id, text, enabled);
  item.icon = icon;
  return item;
}

domain::PadAppearance appearanceOf(const workspace_state::State& state, int pad) {
  return state.kit.pad(static_cast<std::size_t>(pad)).appearance();
}

void addIdentityRows(MenuEntries& entries, domain::PadAppearance look, bool expanded) {
  for (const bool colour : {true, false}) {
    MenuEntry row{colour ? Kind::colourChoices : Kind::iconChoices, colour ? PadMenu::colourId : PadMenu::iconId,
                  colour ? "Color" : "Icon"};
    row.look = look;
    row.expanded = expanded;
    entries.push_back(std::move(row));
  }
}

// Needs a loaded pad: the sample is dereferenced unchecked, and both callers test padLoaded()
// first. The number shown counts from 1, so pad 0 reads as 1.
void addNameEntry(MenuEntries& entries, const workspace_state::State& state, int pad, bool focus) {
  MenuEntry entry{Kind::nameEntry, PadMenu::renameId, "Rename sample"};
  entry.padNumber = pad + 1;
  entry.note = state.samples[static_cast<std::size_t>(pad)]->displayName;
  entry.focus = focus;
  entries.push_back(std::move(entry));
  entries.push_back(MenuEntry::separator());
}

// The copy and swap lists: one submenu per bank, one item per pad.
MenuEntries padChoices(const workspace_state::State& state, int pad, bool copy, bool current) {
  MenuEntries banks;
  for (int bank = 0; bank < bankCount; ++bank) {
    MenuEntry row{Kind::submenu, 0, "Bank " + juce::String(bank + 1), current};
    // One bit per slot, slot 0 lowest: with slots 0 and 5 taken the mask is 1 + 32 = 33.
    std::uint16_t occupied = 0;
    for (int slot = 0; slot < slotsPerBank; ++slot) {
      // Pads are numbered through the whole kit: slot 5 of bank 1 is 1 * 16 + 5 = 21, labelled
      // "Pad 22" under "Bank 2" and answered as 30021 for a copy or 40021 for a swap.
      const int d = bank * slotsPerBank + slot;
      const bool taken = state.padLoaded(d) || !state.kit.pad(static_cast<std::size_t>(d)).layers().empty();
      if (taken)
        occupied = static_cast<std::uint16_t>(occupied | (1u << slot));
      // A pad that canArrangePads() rejects stays in the list, disabled, so each bank lists all
      // its slots.
      auto item =
          MenuEntry::item((copy ? PadMenu::copyToPadId : PadMenu::swapWithPadId) + d, PadMenu::padItemLabel(state, d),
                          current && workspace::PadOperationPart::canArrangePads(state, pad, d));
      item.look = appearanceOf(state, d);
      if (copy && taken) {
        item.text << "  " << emDash << " Replace (Undo available)";
        item.replaces = true;
      } else if (copy) {
        item.text << "  " << emDash << " Free";
      }
      row.entries.push_back(std::move(item));
    }
    row.occupied = occupied;
    banks.push_back(std::move(row));
  }
  return banks;
}

} // namespace

PadMenu::PadMenu(workspace::Session& s, PadMenuHost& h) : session(s), host(h) {}

// A name is cut to its first 40 characters.
juce::String PadMenu::padItemLabel(const workspace_state::State& state, int pad) {
  const auto& slot = state.samples[static_cast<std::size_t>(pad)];
  return "Pad " + juce::String(pad + 1) + ": " + (slot ? slot->displayName.substring(0, 40) : juce::String("empty"));
}

MenuEntries PadMenu::entries(const workspace_state::State& state, int pad, bool outputCurrent, bool outputRuns) {
  MenuEntries menu;
  const bool loaded = state.padLoaded(pad);
  const bool current = outputCurrent;
  if (loaded)
    addNameEntry(menu, state, pad, true);
  addIdentityRows(menu, appearanceOf(state, pad), false);
  menu.push_back(MenuEntry::separator());
  // The empty pad's menu ends here, so the rows below may take a loaded pad for granted.
  if (!loaded) {
    menu.push_back(iconItem(loadSoundId, "Load sound...", ui::MenuIcon::folderPlus, outputRuns));
    return menu;
  }
  menu.push_back(iconItem(replaceSoundId, "Replace sound...", ui::MenuIcon::swapArrows, current));
  menu.push_back(iconItem(bounceId, "Bounce...", ui::MenuIcon::exportTray, current));
  menu.push_back(MenuEntry::separator());
  for (const bool copy : {true, false}) {
    MenuEntry item{Kind::submenu, 0, copy ? "Copy to Pad" : "Swap with pad", current};
    item.icon = copy ? ui::MenuIcon::twoSheets : ui::MenuIcon::swapArrows;
    item.entries = padChoices(state, pad, copy, current);
    menu.push_back(std::move(item));
  }
  menu.push_back(iconItem(clearPadId, "Clear pad (Undo available)", ui::MenuIcon::bin, current));
  menu.push_back(MenuEntry::separator());
  menu.push_back(iconItem(exportEditedWavId, "Export edited WAV...", ui::MenuIcon::exportTray, current));
  return menu;
}

// An engine output rate of 0 counts as no running output and disables loading.
MenuEntries PadMenu::entries(int pad) const {
  return entries(*session.state(), pad, session.outputCurrent(), session.engineOutputRate() != 0);
}

MenuEntries PadMenu::identityEntries(int pad, bool focusName) const {
  MenuEntries menu;
  const auto& state = *session.state();
  if (state.padLoaded(pad))
    addNameEntry(menu, state, pad, focusName);
  addIdentityRows(menu, appearanceOf(state, pad), true);
  return menu;
}

// Call it as the menu opens: the answer is later measured against the State, pad and generation
// read here. The settings travel along, so an action starts from the values of the opening, not of
// the answer.
PadMenu::Capture PadMenu::capture(int pad, domain::SampleEditSettings settings) const {
  return {{session.state(), pad, session.choiceGeneration()}, std::move(settings)};
}

PadMenu::Opening PadMenu::contextOpening(int pad) {
  // Integer division finds the first pad of the selected pad's bank: with pad 21 selected it is 21
  // / 16 * 16 = 16, so clicks on pads 16 to 31 are accepted.
  const int first = session.selectedPad() / slotsPerBank * slotsPerBank;
  if (pad < first || pad >= first + slotsPerBank || session.preparations().inFlight() ||
      session.document().isConfirmationOpen() || host.padChoiceOpen() || host.selectedPadsMenuOpen())
    return {};
  // Several picked pads get their own menu, returned before the current pad changes or the Edit
  // view is suspended. A single pick goes on like an ordinary click.
  if (session.padSelection().active() && session.padSelection().pads().count() > 1)
    return {Opening::Menu::selectedPads, {}};
  if (pad != session.selectedPad()) {
    // Tested before setCurrentPad(), while the typed entry's pad is still the current one. A click
    // on the current pad skips the test.
    if (host.hasPendingNumericEntry()) {
      host.showError("Apply or cancel the sample edit before opening another pad's actions.");
      return {};
    }
    session.setCurrentPad(pad);
    host.padMadeCurrent();
  }
  if (!host.suspendEditing())
    return {};
  const auto& state = *session.state();
  if (!state.padLoaded(pad))
    return {Opening::Menu::emptyPad, {}};
  // Without a current output the menu starts from the edit stored in the kit and does not ask the
  // host for its settings.
  if (!session.outputCurrent())
    return {Opening::Menu::loadedPad, domain::storedEdit(state.kit.pad(static_cast<std::size_t>(pad)))};
  const auto settings = host.currentEditSettings();
  // The Edit view is already suspended here, so leaving without a menu has to resume it.
  if (!settings) {
    host.resumeEditing(true);
    return {};
  }
  return {Opening::Menu::loadedPad, *settings};
}

// Expects the Edit view to be suspended already, as contextOpening() leaves it; that is why a
// refusal resumes it.
bool PadMenu::mayOpenActions() {
  if (session.preparations().inFlight() || session.document().isConfirmationOpen() || host.padChoiceOpen() ||
      host.selectedPadsMenuOpen() || !session.state()->padLoaded(session.selectedPad())) {
    host.resumeEditing(true);
    return false;
  }
  return true;
}

// Suspends as its last step, so a refusal by the checks before it leaves nothing to resume.
bool PadMenu::mayOpenIdentity() {
  if (session.preparations().inFlight() || session.document().isConfirmationOpen() || host.padChoiceOpen() ||
      host.selectedPadsMenuOpen())
    return false;
  return host.suspendEditing();
}

// Leaves the output generation out, so a rename or a new colour still goes through after an output
// change. loadedPadChosen() tests the generation itself for the actions that depend on it.
bool PadMenu::sameAsCapture(const Capture& capture) const {
  return capture.state == session.state() && capture.pad == session.selectedPad() &&
         !session.preparations().inFlight() && !session.document().isConfirmationOpen() && !host.selectedPadsMenuOpen();
}

// Starts from the pad's present appearance, so choosing a colour keeps the icon and the other way
// round. The item minus its row's base is the index: 200003 gives colour 3, 210014 gives icon 14.
// The reset ignores `pad`.
bool PadMenu::applyIdentity(int pad, int item) {
  auto look = appearanceOf(*session.state(), pad);
  if (inRange(item, colourId, colourId + 9)) {
    look.colour = static_cast<std::uint8_t>(item - colourId);
    session.padOperations().changePadAppearance(pad, look);
  } else if (inRange(item, iconId, iconId + 14)) {
    look.icon = static_cast<std::uint8_t>(item - iconId);
    session.padOperations().changePadAppearance(pad, look);
  } else if (item == resetColoursId) {
    session.padOperations().resetAllPadColours();
  } else {
    return false;
  }
  return true;
}

// Resumes the Edit view first, whatever the answer. A changed kit or pad drops the answer without
// a message, and the 0 of a dismissed menu ends in applyIdentity(), where it matches nothing.
void PadMenu::emptyPadChosen(const Capture& capture, const Answer& answer) {
  host.resumeEditing(false);
  if (!sameAsCapture(capture))
    return;
  if (answer.item == loadSoundId)
    host.chooseFiles();
  else
    applyIdentity(capture.pad, answer.item);
}

void PadMenu::loadedPadChosen(const Capture& capture, const Answer& answer) {
  const int result = answer.item;
  const bool selectionUnchanged = sameAsCapture(capture);
  // Includes the first check, so a true value here vouches for the State and pad as well.
  const bool outputUnchanged =
      selectionUnchanged && session.choiceGenerationHolds(capture.outputGeneration) && session.outputCurrent();
  const int pad = capture.pad;
  // These actions return without resuming the Edit view here and pass on the settings captured at
  // the opening. After an output change their IDs fall through to the error further down.
  if (outputUnchanged) {
    if (inRange(result, copyToPadId, copyToPadId + padCount - 1))
      return copyPadWithEdit(pad, result - copyToPadId, capture.settings);
    if (result == replaceSoundId)
      return host.chooseReplacement(capture.settings);
    if (result == bounceId)
      return host.chooseBounce(capture.settings);
    if (result == exportEditedWavId)
      return host.chooseEditedWavExport(pad, capture.settings);
  }
  // The first range takes in the reset too, since 200010 directly follows the ten colours 200000
  // to 200009.
  if (inRange(result, colourId, resetColoursId) || inRange(result, iconId, iconId + 14)) {
    host.resumeEditing(selectionUnchanged);
    if (!selectionUnchanged)
      host.showError("The kit or selected pad changed while choosing its appearance. Please choose again.");
    else
      applyIdentity(pad, result);
    return;
  }
  if (result == renameId) {
    host.resumeEditing(selectionUnchanged);
    if (!selectionUnchanged)
      host.showError("The kit or selected pad changed while renaming. Please try again.");
    else
      session.padOperations().renamePadSample(pad, answer.name);
    return;
  }
  // Asks for focus when the pad is unchanged and the menu was dismissed or the action is about to
  // be refused. A swap or clear that goes ahead passes false.
  host.resumeEditing(selectionUnchanged && (result == 0 || !outputUnchanged));
  if (result == 0)
    return;
  if (!outputUnchanged) {
    host.showError("The kit or audio output changed while choosing a pad action. Please choose again.");
    return;
  }
  // The Edit view has been resumed above, so arrangePads() is told that its caller holds no
  // suspension.
  if (inRange(result, swapWithPadId, swapWithPadId + padCount - 1))
    arrangePads(pad, result - swapWithPadId, false, capture.settings, false);
  else if (result == clearPadId)
    session.padOperations().clearPad(pad);
}

// Resumes and refreshes before looking at the answer, so a dismissed menu also ends the suspension
// made by mayOpenIdentity().
void PadMenu::identityChosen(const Capture& capture, const Answer& answer) {
  const bool ok = sameAsCapture(capture);
  host.resumeEditing(ok);
  host.refreshControls();
  if (answer.item == 0)
    return;
  if (!ok) {
    host.showError("The kit or selected pad changed. Please choose its identity again.");
    return;
  }
  // applyIdentity() returns false for the rename ID, which lets the typed name be handled here.
  if (!applyIdentity(capture.pad, answer.item) && answer.item == renameId)
    session.padOperations().renamePadSample(capture.pad, answer.name);
}

// Expects a suspended Edit view: a refusal resumes it here, and otherwise arrangePads() takes over
// that duty.
void PadMenu::copyPadWithEdit(int source, int destination, const domain::SampleEditSettings& settings) {
  if (session.preparations().inFlight() || session.document().isConfirmationOpen() ||
      !session.padOperations().canArrangePads(source, destination)) {
    host.resumeEditing(true);
    return;
  }
  arrangePads(source, destination, true, settings, true);
}

void PadMenu::arrangePads(int source, int destination, bool copy, const domain::SampleEditSettings& settings,
                          bool callerSuspended) {
  // The activation of the started preparation resumes a suspended Edit
  // view; every other way out resumes it here.
  if (!session.padOperations().arrangePads(source, destination, copy, settings, callerSuspended) && callerSuspended)
    host.resumeEditing(true);
}

} // namespace sorvane::prototype
