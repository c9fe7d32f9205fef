#pragma once

#include "workspace/session/ProjectDocumentJobs.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace sorvane::prototype::workspace {

class Session;
class SessionShared;
class BrowserAuditionPart;
class ControllerProfilePart;
class HostedPart;
class KitReplacementPart;
class PreparedAudioPart;
class RecentMenusPart;
class UndoHistoryPart;
class SessionThreads;

// The project as a document of the session: open, save, save as, collect,
// relink and new, with the unsaved state and the revision guard that lets a
// newer operation drop an older one's result.
//
// Threads: message thread. Its jobs run on the session's project pool,
// touching only what they copied, and hand their results back with
// callAsync; a result that arrives after the document is gone is dropped.
class ProjectDocument {
public:
  // What the window shows of the document and what it holds open. One
  // listener; every call has a default.
  class Listener {
  public:
    virtual ~Listener() = default;
    // The title and the project commands may read differently now: busy,
    // the relink target or the unsaved state changed.
    virtual void documentChanged() {}
    // A Collect finished: the receipt's message and the folder it shows.
    virtual void projectCollected(const juce::String& message, const juce::String& folder) {
      juce::ignoreUnused(message, folder);
    }
    // False, with the window's own status, while the Edit view holds an
    // entry not yet applied.
    virtual bool editEntryApplied() { return true; }
    // The controller's Learn Bank is not under way.
    virtual bool learnBankIdle() const { return true; }
    // A chooser, dialog or pad menu of the window is open.
    virtual bool interactionUnderWay() const { return false; }
  };

  ProjectDocument(SessionShared& shared, SessionThreads& threads, BrowserAuditionPart& browsing,
                  ControllerProfilePart& controller, HostedPart& hosting, KitReplacementPart& kitReplacement,
                  PreparedAudioPart& preparedAudio, RecentMenusPart& recentMenus, UndoHistoryPart& undoHistory);
  ~ProjectDocument();
  ProjectDocument(const ProjectDocument&) = delete;
  ProjectDocument& operator=(const ProjectDocument&) = delete;

  void setListener(Listener* listener) { this->listener = listener; }

  // An open, a save or a Collect is running.
  bool isBusy() const { return busy; }
  // Nothing runs that a project operation must wait for.
  bool isIdle() const;
  // The project whose last open failed once its file was read: its missing
  // sounds may be located.
  const juce::File& relinkTarget() const { return relinkFile; }
  // The file is being read by an open that is still current.
  bool isOpening(const juce::File& file) const;

  // The project's file; empty while untitled.
  const juce::File& file() const { return projectFile; }
  // Moves with every change of the kit or its mapping; the project is clean
  // while it stands where its last save or open left it.
  std::uint64_t changes() const { return changeCounter; }
  void noteChange() { ++changeCounter; }
  // Saved changes count once the project has a file; an untitled one is
  // clean while its kit is still the untouched empty kit.
  bool hasUnsavedChanges() const;
  // The unsaved-changes question is open: nothing replaces the kit.
  bool isConfirmationOpen() const { return confirmationOpen; }
  void setConfirmationOpen(bool open) { confirmationOpen = open; }

  // Reads the project (through `replacements` for its missing sounds when
  // given) and makes it current. The caller has asked the unsaved-changes
  // question.
  void open(const juce::File& file, std::vector<juce::File> replacements);
  // Writes the project to `target`, which becomes the project's file.
  void save(const juce::File& target);
  // Copies the project and its sounds into a new folder inside `folder`.
  void collect(const juce::File& folder);
  // Starts a new empty kit; false (with its status) when it could not.
  bool startNew();
  // Nothing stops a new project now; false with its status.
  bool mayStartNew();

  // The action the unsaved-changes question held back, run after a save
  // that leaves nothing unsaved; dropped by any other outcome.
  void runAfterSave(std::function<void()> action) { afterSave = std::move(action); }
  void dropAfterSave() { afterSave = nullptr; }
  bool holdsActionAfterSave() const { return afterSave != nullptr; }

  // The kit was replaced outside the document: `file` (empty: untitled) is
  // the project's file and the base of its relative references, and the
  // project is clean unless `saved` is false. Nothing held back resumes and
  // no earlier result lands.
  void kitReplaced(const juce::File& file, bool saved);
  // The host replaced the project with its own, untitled and clean: what
  // runs is dropped as well.
  void abandon();

  static const juce::String newProjectText;

  // ---- The session's side of the jobs (ProjectDocumentCapture.cpp) ----
  // The current project with its loaded sounds' references relocated for
  // `target`; throws with the text the user reads.
  ProjectSave captureProjectSave(const juce::File& target) const;
  // A save succeeded: the target is the project, and it is clean up to the
  // counter the save captured.
  void projectSaved(const juce::File& target, std::uint64_t counter);
  void queueProjectWork(std::function<void()> work);
  // The current project for Collect: every loaded sound pinned to the file
  // it was read from, so the collector finds it whatever the references say.
  // Throws with the text the user reads (ProjectDocumentCollect.cpp).
  std::shared_ptr<const state::ProjectState> captureProjectCollect() const;
  // A new empty kit on 128 empty pads; the controller mapping stays. Throws
  // when the kit could not be built, changing nothing.
  // `status` is shown again once the new kit is prepared for the output.
  void startNewProject(const juce::String& status);
  // The project file the kit was opened from; its relative references
  // resolve against its folder.
  const juce::File& projectBaseFile() const { return kitBaseFile; }
  ProjectOpenRequest captureProjectOpen(const juce::File& file, std::vector<juce::File> replacements) const;
  // Makes an opened project current with its controller mapping. A prepared
  // kit plays at once; throws, with the kit unchanged, when the output moved
  // or the engine refuses it. Hosted, the host's engine plays it first and
  // throws, with nothing changed, when it cannot.
  void installOpenedProject(const ProjectOpen& opened, const juce::String& status);

private:
  struct OpenResult;
  void finishOpen(const std::shared_ptr<const OpenResult>& result, std::uint64_t revision, bool relinking);
  void finishSave(const juce::File& target, std::uint64_t savedCounter, std::uint64_t revision,
                  const juce::String& error);
  void finishCollect(const juce::File& collected, std::uint64_t changes, std::uint64_t revision,
                     const juce::String& error);
  void failOpen(const OpenResult& result, bool relinking, const juce::String& error, bool jobFailed);
  void changed();

  SessionShared& shared;
  SessionThreads& threads;
  BrowserAuditionPart& browsing;
  ControllerProfilePart& controller;
  HostedPart& hosting;
  KitReplacementPart& kitReplacement;
  PreparedAudioPart& preparedAudio;
  RecentMenusPart& recentMenus;
  UndoHistoryPart& undoHistory;
  Listener* listener = nullptr;
  bool busy = false;
  // Moves with every operation; a result of an older one is dropped.
  std::uint64_t revision = 0;
  juce::File relinkFile;
  // The file a plain open is reading, with its revision.
  std::optional<std::pair<juce::File, std::uint64_t>> openingFile;
  std::function<void()> afterSave;
  juce::File projectFile;
  // A Save As leaves the kit's references as they were: they stay relative
  // to the file it was opened from.
  juce::File kitBaseFile;
  std::uint64_t changeCounter = 0;
  std::uint64_t savedChangeCounter = 0;
  bool confirmationOpen = false;

  JUCE_DECLARE_WEAK_REFERENCEABLE(ProjectDocument)
};

} // namespace sorvane::prototype::workspace
