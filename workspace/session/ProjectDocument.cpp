/*
 * Carries out opening, saving, collecting and starting a project, and keeps track of unsaved
 * changes. Open, save and Collect share one path: refuse unless idle, copy what the job needs,
 * advance `revision`, set `busy`, queue the job, and take its result back on the message thread in
 * a finish method. That method clears `busy` first and applies the result only if `revision` still
 * has the value the job was started with. Starting a new project runs straight through, with no
 * job. Unsaved state comes from comparing two counters, so nothing here compares kits with the
 * file on disk.
 */
#include "workspace/session/ProjectDocument.h"

#include "decoding/ProjectCollection.h"
#include "workspace/session/Session.h"

namespace sorvane::prototype::workspace {

const juce::String ProjectDocument::newProjectText =
    "New project. Controller mapping kept. Load sounds to start a new kit.";

namespace {

// The kit of a new project, before anything was put into it.
bool isUntouchedEmptyKit(const domain::Kit& kit) {
  // The tempo is compared with a default-built one, so a tempo change alone makes the kit count as
  // touched, even with no sounds loaded.
  if (!kit.sources().empty() || !(kit.playbackTempo() == domain::KitPlaybackTempo{}))
    return false;
  for (const auto& pad : kit.pads())
    if (!pad.isDefault())
      return false;
  return true;
}

} // namespace

// Held through a shared pointer to const, so the pool thread can hand the whole result to the
// message thread without copying the opened kit.
struct ProjectDocument::OpenResult {
  ProjectOpen opened;
};

ProjectDocument::ProjectDocument(SessionShared& shared, SessionThreads& threads, BrowserAuditionPart& browsing,
                                 ControllerProfilePart& controller, HostedPart& hosting,
                                 KitReplacementPart& kitReplacement, PreparedAudioPart& preparedAudio,
                                 RecentMenusPart& recentMenus, UndoHistoryPart& undoHistory)
    : shared(shared), threads(threads), browsing(browsing), controller(controller), hosting(hosting),
      kitReplacement(kitReplacement), preparedAudio(preparedAudio), recentMenus(recentMenus), undoHistory(undoHistory) {
}

ProjectDocument::~ProjectDocument() = default;

// Wider than isBusy(): a preparation in flight or an open unsaved-changes question also holds back
// a new operation.
bool ProjectDocument::isIdle() const {
  return !shared.preparations().inFlight() && !confirmationOpen && !busy;
}

// The stored revision must match too, so an entry left by a superseded open does not count. An
// open that relinks sounds leaves `openingFile` empty and is not reported here.
bool ProjectDocument::isOpening(const juce::File& file) const {
  return busy && !confirmationOpen && openingFile && openingFile->second == revision && openingFile->first == file;
}

void ProjectDocument::changed() {
  if (listener != nullptr)
    listener->documentChanged();
}

// Equal counters mean clean at once. If they differ, a project with a file is unsaved, while an
// untitled one is judged by its kit, so edits that left the kit in its empty state ask no
// question.
bool ProjectDocument::hasUnsavedChanges() const {
  if (changeCounter == savedChangeCounter)
    return false;
  if (projectFile != juce::File())
    return true;
  return !isUntouchedEmptyKit(shared.state()->kit);
}

void ProjectDocument::kitReplaced(const juce::File& file, bool saved) {
  projectFile = file;
  kitBaseFile = file;
  // The post-increment keeps the old value as a counter that is sure to differ. From 7, `before`
  // is 7 and the counter becomes 8: a saved kit stores 8 and is clean, an unsaved one stores 7 and
  // reads as changed.
  const auto before = changeCounter++;
  savedChangeCounter = saved ? changeCounter : before;
  // The held action and the relink target belonged to the previous project; kept, they could act
  // on the new one.
  afterSave = nullptr;
  relinkFile = juce::File();
}

void ProjectDocument::abandon() {
  // A result still on its way belongs to the project that was replaced.
  ++revision;
  // Cleared here rather than when the job reports back, so the replacing project does not start
  // out as busy.
  busy = false;
  openingFile.reset();
  kitReplaced(juce::File(), true);
}

// The checks run before any state of the document changes, so a refused open leaves the revision
// and the relink target as they were. Two of them return without setting a status here; for the
// edit entry, the listener shows its own.
void ProjectDocument::open(const juce::File& file, std::vector<juce::File> replacements) {
  if (!hosting.recallCurrent())
    return;
  if (!isIdle()) {
    shared.setStatus("Wait for the current operation before opening.", true);
    return;
  }
  if (listener != nullptr && !listener->editEntryApplied())
    return;
  if (listener != nullptr && !listener->learnBankIdle()) {
    shared.setStatus("Finish or cancel Learn Bank before opening a project.", true);
    return;
  }
  if (shared.engineOutputRate() == 0) {
    shared.setStatus("Choose an available audio output before opening a project.", true);
    return;
  }
  // Reached only after the last check, so a refused open does not stop browsing.
  browsing.stop(false);
  const auto current = ++revision;
  // Everything the job reads is copied into the request on the message thread. `replacements` is
  // passed as a copy because its emptiness is tested again below.
  auto request = captureProjectOpen(file, replacements);
  busy = true;
  if (replacements.empty())
    openingFile = std::make_pair(file, current);
  else
    openingFile.reset();
  // Forgets the target of an earlier failure. If this open fails in a way that locating sounds
  // could help, failOpen sets it again.
  relinkFile = juce::File();
  shared.refreshPadButtons(true);
  shared.setStatus("Opening project and checking its sound files...", false);
  // The job only carries this reference along; it is resolved inside the callback, on the message
  // thread, where the document lives.
  juce::WeakReference<ProjectDocument> self(this);
  queueProjectWork([self, request = std::move(request), current] {
    auto result = std::make_shared<const OpenResult>(OpenResult{runProjectOpen(request)});
    // The flag is the session's shutdown flag, so there is no one left to report to and nothing is
    // posted.
    if (request.cancel != nullptr && request.cancel->load())
      return;
    juce::MessageManager::callAsync([self, result, current, relinking = !request.replacements.empty()] {
      if (auto* document = self.get())
        document->finishOpen(result, current, relinking);
    });
  });
}

// `jobFailed` is true when the job itself reported the error, and false when a good result could
// not be put in place. In the second case a plain open offers no relinking, since its sounds were
// found, but a relinking open gets its target back for another try.
void ProjectDocument::failOpen(const OpenResult& result, bool relinking, const juce::String& error, bool jobFailed) {
  const auto& opened = result.opened;
  // Missing sounds may be located once the file itself could be read.
  if (opened.fileRead && (jobFailed || relinking))
    relinkFile = opened.file;
  // The full stop is added only where the error lacks one: "File is damaged" becomes "Could not
  // open project: File is damaged. Use Locate sounds...", and "File is damaged." gets just the
  // space.
  auto text = "Could not open project: " + error;
  if (relinkFile != juce::File())
    text << (text.endsWithChar('.') ? " " : ". ")
         << "Use Locate sounds to select the missing original files and retry.";
  shared.setStatus(text, true);
  shared.refreshPadButtons(true);
}

void ProjectDocument::finishOpen(const std::shared_ptr<const OpenResult>& result, std::uint64_t current,
                                 bool relinking) {
  // The entry may already describe a later open, so it is removed only if it carries this open's
  // revision.
  if (openingFile && openingFile->second == current)
    openingFile.reset();
  // A newer operation replaced this one; the open that set busy clears it.
  busy = false;
  // Even a dropped result changed `busy`, so the listener is told before leaving.
  if (current != revision || !hosting.recallCurrent()) {
    changed();
    return;
  }
  const auto& opened = result->opened;
  if (opened.error.isNotEmpty()) {
    failOpen(*result, relinking, opened.error, true);
    return;
  }
  // The revision was captured when the open began. Installing now would put the project's mapping
  // over controller changes made in the meantime.
  if (opened.controllerRevision != controller.changes() || (listener != nullptr && !listener->learnBankIdle())) {
    failOpen(*result, relinking, "Controller settings changed while opening. Please try again.", false);
    return;
  }
  // A prepared kit is built for one output rate. Without one there is nothing tied to the rate,
  // and the check does not apply.
  if (opened.prepared != nullptr && shared.engineOutputRate() != opened.outputRate) {
    failOpen(*result, relinking, "The audio output changed while opening. Please try again.", false);
    return;
  }
  juce::String status = "Project opened. Controller mapping restored; undo history starts here.";
  if (opened.soundsLocated)
    status << " Sounds located. Save Project to keep the repaired locations.";
  juce::StringArray notes;
  if (opened.olderRenderer)
    notes.add("Effects, fades and pad envelopes may sound slightly different.");
  if (opened.decodingChanged)
    notes.add("Sample decoding changed; source files are unchanged.");
  const auto shown = notes.isEmpty() ? status : notes.joinIntoString(" ");
  // On success no refresh is made here, as installing does it; on an exception failOpen both
  // reports and refreshes.
  try {
    // Its one refresh of the pads carries the controls and the title.
    installOpenedProject(opened, shown);
  } catch (const std::exception& failure) {
    failOpen(*result, relinking, juce::String::fromUTF8(failure.what()), false);
    return;
  }
  shared.setStatus(shown, false);
}

// Each way out that does not save also drops `afterSave`. Otherwise the action held back by this
// save could run after some later, unrelated one.
void ProjectDocument::save(const juce::File& target) {
  if (!isIdle()) {
    afterSave = nullptr;
    shared.setStatus("Wait for the current operation before saving.", true);
    return;
  }
  if (listener != nullptr && !listener->editEntryApplied()) {
    afterSave = nullptr;
    return;
  }
  try {
    // Capturing can throw, for instance when a reference cannot be relocated. It comes before the
    // revision and `busy` are touched, so such a failure disturbs neither.
    auto capture = std::make_shared<const ProjectSave>(captureProjectSave(target));
    const auto current = ++revision;
    busy = true;
    shared.refreshPadButtons(true);
    shared.setStatus("Saving project...", false);
    juce::WeakReference<ProjectDocument> self(this);
    queueProjectWork([self, capture, current] {
      // Failures come back as text, so no exception has to cross from the pool thread.
      const auto error = writeProjectSave(*capture);
      juce::MessageManager::callAsync([self, capture, current, error] {
        // The counter passed on is the one captured with the kit, not the present one, so edits
        // made during the write stay unsaved.
        if (auto* document = self.get())
          document->finishSave(capture->target, capture->changeCounter, current, error);
      });
    });
  } catch (const std::exception& e) {
    // Queueing can fail after `busy` was set; left set, it would block every later operation.
    busy = false;
    afterSave = nullptr;
    shared.setStatus("Could not save project: " + juce::String::fromUTF8(e.what()), true);
    shared.refreshPadButtons(true);
  }
}

void ProjectDocument::finishSave(const juce::File& target, std::uint64_t savedCounter, std::uint64_t current,
                                 const juce::String& error) {
  // Whatever the outcome, the save that set them clears them, even when a
  // newer operation took its place and the result is dropped.
  busy = false;
  // The action is taken out of the member before anything else, so it can run at most once. A
  // moved-from function has no guaranteed state, hence the explicit reset.
  auto after = std::move(afterSave);
  afterSave = nullptr;
  if (current != revision) {
    shared.refreshPadButtons(true);
    return;
  }
  if (error.isNotEmpty()) {
    // The writer replaces the target only once the new file is verified, so
    // a file there is as it was; where there was none, none was made.
    shared.setStatus("Could not save project: " + error + (error.endsWithChar('.') ? " " : ". ") +
                         (target.existsAsFile()
                              ? "The file on disk is unchanged; choose Save As to save somewhere else."
                              : "Nothing was saved; choose Save As to save somewhere else."),
                     true);
  } else {
    // Must come before hasUnsavedChanges() is asked. With 12 captured and the counter now at 14,
    // the saved counter becomes 12, the project still reads as unsaved and the held action is
    // dropped.
    projectSaved(target, savedCounter);
    shared.setStatus(hasUnsavedChanges() ? "Project saved. Newer changes are still unsaved."
                                         : "Project saved. Keep the original sound files in place.",
                     false);
  }
  shared.refreshPadButtons(true);
  // Runs last, with `busy` cleared and the status and pads up to date, because the action may
  // itself begin another operation.
  if (error.isEmpty() && !hasUnsavedChanges() && after)
    after();
}

void ProjectDocument::collect(const juce::File& folder) {
  if (!isIdle()) {
    shared.setStatus("Wait for the current operation before collecting.", true);
    return;
  }
  if (listener != nullptr && !listener->editEntryApplied())
    return;
  try {
    // Pins the loaded sounds on the message thread, and throws into the handler below before
    // `busy` is set.
    const auto project = captureProjectCollect();
    const auto base = projectBaseFile();
    const auto changes = changeCounter;
    const auto shutdown = shared.shutdownFlag();
    const auto current = ++revision;
    busy = true;
    shared.refreshPadButtons(true);
    shared.setStatus("Collecting the kit and verifying copied sound files...", false);
    juce::WeakReference<ProjectDocument> self(this);
    queueProjectWork([self, folder, project, base, changes, current, shutdown] {
      // Shutdown is tested before the copying, by the collector through its callback, and once
      // more afterwards, so an error caused by stopping is not posted either.
      if (shutdown->load())
        return;
      juce::File collected;
      juce::String error;
      try {
        collected = collectProject(folder, *project, base, [shutdown] { return shutdown->load(); });
      } catch (const std::exception& e) {
        error = juce::String::fromUTF8(e.what());
      }
      if (shutdown->load())
        return;
      juce::MessageManager::callAsync([self, collected, changes, current, error] {
        if (auto* document = self.get())
          document->finishCollect(collected, changes, current, error);
      });
    });
  } catch (const std::exception& e) {
    busy = false;
    shared.setStatus("Could not collect kit: " + juce::String::fromUTF8(e.what()), true);
    shared.refreshPadButtons(true);
  }
}

// Only reports and adds the copy to the recent projects. The project's file and its saved counter
// stay as they were, so collecting does not make unsaved work count as saved.
void ProjectDocument::finishCollect(const juce::File& collected, std::uint64_t changes, std::uint64_t current,
                                    const juce::String& error) {
  // The Collect that set busy clears it, even when a newer operation took its place.
  busy = false;
  if (current == revision) {
    if (error.isNotEmpty()) {
      shared.setStatus("Could not collect kit: " + error, true);
    } else {
      recentMenus.projects().addRecent(collected);
      // The counter was noted when the copy was captured: started at 20 and now at 21, one change
      // is missing from the copy and both messages say so.
      const bool newer = changeCounter != changes;
      const auto folder = collected.getParentDirectory().getFullPathName();
      shared.setStatus("Kit collected in " + folder + ". Move the whole folder and open Project.sorvane." +
                           (newer ? " Newer changes are not in this copy." : ""),
                       false);
      if (listener != nullptr)
        listener->projectCollected(juce::String("Project and samples collected. Move the whole folder.") +
                                       (newer ? " Newer edits are not included." : ""),
                                   folder);
    }
  }
  shared.refreshPadButtons(true);
}

// Also refuses while a chooser, dialog or pad menu is open. Each refusal sets a status, except the
// edit entry's, which the listener explains itself.
bool ProjectDocument::mayStartNew() {
  if (!isIdle() || (listener != nullptr && listener->interactionUnderWay())) {
    shared.setStatus("Finish the current operation before starting a new project.", true);
    return false;
  }
  if (listener != nullptr && !listener->editEntryApplied())
    return false;
  if (listener != nullptr && !listener->learnBankIdle()) {
    shared.setStatus("Finish or cancel Learn Bank before starting a new project.", true);
    return false;
  }
  return true;
}

// Works on the message thread from start to end, so it needs neither `busy` nor a revision of its
// own.
bool ProjectDocument::startNew() {
  if (!hosting.recallCurrent() || !mayStartNew())
    return false;
  try {
    // Its one refresh of the pads carries the controls and the title.
    startNewProject(newProjectText);
  } catch (const std::exception& e) {
    shared.setStatus("Could not start a new project: " + juce::String::fromUTF8(e.what()), true);
    return false;
  }
  return true;
}

} // namespace sorvane::prototype::workspace
