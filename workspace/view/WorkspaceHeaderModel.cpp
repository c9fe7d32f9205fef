/*
 * Settles whether the header's menus and dialogs may open and what their answers do, from the
 * session's state at that moment. A capture is taken at opening, and the answer is checked against
 * the session again once the menu has closed, because the kit, the pad or the output may have
 * changed in between. Stale or out-of-range answers come back as false or an empty answer, so the
 * caller need not repeat the checks.
 */
#include "workspace/view/WorkspaceHeaderModel.h"

#include "app/audio/AudioBufferMenu.h"
#include "app/ui/ProjectMenu.h"
#include "workspace/session/ProjectDocument.h"

namespace sorvane::prototype {

WorkspaceHeaderModel::WorkspaceHeaderModel(workspace::Session& s, workspace::ProjectCommands& c)
    : session(s), commands(c) {}

bool WorkspaceHeaderModel::sessionIdle() const {
  return helpMayOpen() && session.sampleEdits().pending().empty();
}

bool WorkspaceHeaderModel::helpMayOpen() const {
  return !session.preparations().inFlight() && !session.document().isConfirmationOpen();
}

bool WorkspaceHeaderModel::bufferMenuMayOpen() const {
  return !session.isHosted() && sessionIdle();
}

// Leaves `bufferSizes` empty: until the caller fills in the sizes its menu showed,
// `answerBufferMenu` refuses every size.
WorkspaceHeaderModel::Capture WorkspaceHeaderModel::capture(juce::Component* focus) const {
  Capture capture;
  capture.state = session.state();
  capture.generation = session.preparations().generation();
  capture.pad = session.selectedPad();
  capture.focus = focus;
  capture.outputGeneration = session.choiceGeneration();
  return capture;
}

bool WorkspaceHeaderModel::sameAsOpening(const Capture& capture) const {
  return capture.state == session.state() && capture.generation == session.preparations().generation();
}

// The generation is left out, so a preparation that has ended without changing state or pad still
// counts as the same.
bool WorkspaceHeaderModel::sameKitAndPad(const Capture& capture) const {
  return capture.state == session.state() && capture.pad == session.selectedPad() && !session.preparations().inFlight();
}

juce::PopupMenu WorkspaceHeaderModel::projectMenu() const {
  return ui::makeProjectMenu(commands.states());
}

bool WorkspaceHeaderModel::answerProjectMenu(int result, const Capture& capture) const {
  if (!sameAsOpening(capture) || session.preparations().inFlight())
    return false;
  // The menu's items stand in the commands' order.
  if (result < ui::projectNewItem || result > ui::projectExportEditedItem)
    return false;
  // The first item becomes command value 0, so items and enumerators must be added or moved
  // together.
  return commands.run(static_cast<workspace::ProjectCommand>(result - ui::projectNewItem));
}

juce::PopupMenu WorkspaceHeaderModel::bufferMenu(const juce::Array<int>& sizes, double sampleRate, int currentSize) {
  return ui::makeAudioBufferMenu(sizes, sampleRate, currentSize);
}

WorkspaceHeaderModel::BufferAnswer WorkspaceHeaderModel::answerBufferMenu(int result, const Capture& capture,
                                                                          const juce::Array<int>& deviceSizes,
                                                                          int deviceSize) const {
  // Tested before the staleness checks, so the settings open even during a preparation or after an
  // output change.
  if (result == ui::audioDeviceSettingsItem)
    return {true, std::nullopt};
  if (result < 1 || result > capture.bufferSizes.size() || session.preparations().inFlight() ||
      !session.choiceGenerationHolds(capture.outputGeneration))
    return {};
  // Results count from 1, since JUCE returns 0 for a dismissed menu: with sizes 64, 128 and 256,
  // result 2 reads index 1, 128.
  const int size = capture.bufferSizes[result - 1];
  if (!deviceSizes.contains(size) || deviceSize == size)
    return {};
  return {false, size};
}

bool WorkspaceHeaderModel::recentProjectsMayOpen() const {
  return session.document().isIdle();
}

juce::String WorkspaceHeaderModel::recentProjectsPlaceholder() const {
  auto& store = session.recentMenus().projects();
  if (!store.recent().empty())
    return {};
  return store.isLoading() ? "Loading recent projects..." : "No recent projects";
}

WorkspaceHeaderModel::RecentAnswer WorkspaceHeaderModel::answerRecentProjects(int result,
                                                                              const Capture& capture) const {
  RecentAnswer answer;
  answer.fresh = sameKitAndPad(capture) && !session.document().isBusy();
  // A dismissed menu can still be fresh, with nothing to open.
  if (answer.fresh && result == 1 && capture.chosen != nullptr && capture.chosen->has_value())
    answer.open = **capture.chosen;
  return answer;
}

juce::String WorkspaceHeaderModel::hostAudioText(double sampleRate) {
  if (sampleRate == 0)
    return "Waiting for host audio";
  // One decimal place: 44100 reads as 44.1 kHz.
  return juce::String(juce::CharPointer_UTF8("Host audio \xc2\xb7 ")) + juce::String(sampleRate / 1000.0, 1) + " kHz";
}

} // namespace sorvane::prototype
