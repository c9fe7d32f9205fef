/*
 * Holds the message-thread side of the document's jobs. It copies session state into requests that
 * a pool thread can work through alone, and puts finished results into the session. A save
 * captures a kit with its references rewritten for the target, plus the counter that later decides
 * whether the project is clean. An opened project goes in under the engine lock: kit first, then
 * controller mapping, then one refresh.
 */
#include "workspace/session/ProjectDocument.h"

#include "workspace/EmptyKit.h"
#include "workspace/RelocatedSamplePath.h"
#include "workspace/session/Session.h"

#include <stdexcept>

namespace sorvane::prototype::workspace {

ProjectSave ProjectDocument::captureProjectSave(const juce::File& target) const {
  ProjectSave save;
  // The current state goes first, then those undo and redo entries that hold one. Their sample
  // sources are passed to the file writer, and the shared pointers keep the states alive while the
  // job runs.
  save.history.push_back(shared.state());
  const auto& history = undoHistory.entries();
  for (const auto* list : {&history.undo, &history.redo})
    for (const auto& entry : *list)
      if (entry.state)
        save.history.push_back(entry.state);
  // A copy: the relocations below go into the saved file and leave the session's kit alone.
  auto kit = shared.state()->kit;
  const auto inUse = [this](const domain::SampleId& id) {
    for (const auto& sample : shared.state()->samples)
      if (sample && sample->source.id() == id)
        return true;
    return false;
  };
  const auto projectRelative = [](const domain::OriginalSamplePath& path) {
    return path.relative() && path.relative()->base() == domain::RelativeSampleBase::projectFolder;
  };
  // A reference relative to the old folder cannot be followed to check it,
  // so it cannot move with a sound that is not loaded.
  if (kitBaseFile != juce::File() && kitBaseFile.getParentDirectory() != target.getParentDirectory())
    for (const auto& source : kit.sources()) {
      const auto rendition = source.portablePcm();
      if (!inUse(source.id()) &&
          (projectRelative(source.originalPath()) || (rendition && projectRelative(rendition->pcmPath()))))
        throw std::runtime_error("Save As cannot relocate an unused relative sample reference. Save in the original "
                                 "project folder for now.");
    }
  // Loaded sounds know the file they were read from, so their references can be rebuilt for the
  // target. Samples without a file, or whose source is no longer in the kit, are passed over.
  for (const auto& sample : shared.state()->samples) {
    if (!sample || sample->file == juce::File() || kit.findSource(sample->source.id()) == kit.sources().end())
      continue;
    const auto& source = kit.source(sample->source.id());
    // The PCM rendition has a file and a path of its own, so it is relocated apart from the
    // original.
    if (const auto rendition = source.portablePcm(); rendition && sample->pcmFile != juce::File())
      kit.relocatePortablePcm(source.id(),
                              relocatedSamplePath(rendition->pcmPath(), sample->pcmFile, kitBaseFile, target));
    const auto path = relocatedSamplePath(source.originalPath(), sample->file, kitBaseFile, target);
    // An unchanged path leaves the source as it is. Relinking passes the identity of the loaded
    // sound, so the new path stays tied to that content.
    if (!(path == source.originalPath()))
      kit.relinkSource(source.id(), domain::RelinkCandidate(path, sample->source.identity()));
  }
  save.project = std::make_shared<const state::ProjectState>(
      state::ProjectState{std::move(kit), controller.binding(), shared.state()->renderer,
                          domain::PadAddress::fromIndex(static_cast<std::size_t>(shared.currentPad()))});
  save.target = target;
  // The file the kit was opened from, not the target: references that were not rewritten still
  // resolve against it.
  save.base = kitBaseFile;
  save.changeCounter = changeCounter;
  return save;
}

void ProjectDocument::projectSaved(const juce::File& target, std::uint64_t counter) {
  projectFile = target;
  // Takes the captured counter rather than the current one, so changes made during the write
  // remain unsaved.
  savedChangeCounter = counter;
  recentMenus.projects().addRecent(target);
}

void ProjectDocument::queueProjectWork(std::function<void()> work) {
  threads.preparation().addJob(std::move(work));
}

void ProjectDocument::startNewProject(const juce::String& status) {
  KitReplacementPart::Replacement replacement;
  replacement.state = std::make_shared<workspace_state::State>(makeEmptyKit(), engine::RendererIdentity::current());
  replacement.status = status;
  // May throw. The pitch cache is replaced only afterwards, so a failed start keeps the analyses
  // of the kit that stays.
  kitReplacement.replace(std::move(replacement));
  // The last kit's analyses would stay with the cache until its next lookup.
  preparedAudio.replacePitchCache({});
}

ProjectOpenRequest ProjectDocument::captureProjectOpen(const juce::File& file,
                                                       std::vector<juce::File> replacements) const {
  ProjectOpenRequest request;
  request.file = file;
  request.replacements = std::move(replacements);
  // The job must not reach back into the session, so budget, thread cap and audio handles are read
  // now. Output rate and controller revision also travel back with the result, where finishOpen
  // compares them with the values of that moment.
  request.budget = preparedAudio.budget();
  request.processingThreadCap = preparedAudio.processingThreadCap();
  request.liveAudio = preparedAudio.retained();
  request.cancel = shared.shutdownFlag();
  request.outputRate = shared.engineOutputRate();
  request.hosted = shared.isHosted();
  request.controllerRevision = controller.changes();
  return request;
}

void ProjectDocument::installOpenedProject(const ProjectOpen& opened, const juce::String& status) {
  // Held until the method returns, so the kit, the mapping and the refresh form one step for
  // whoever takes the same lock.
  const auto lock = shared.lockEngineState();
  KitReplacementPart::Replacement replacement;
  // Without a prepared kit, the audio of the loaded samples is listed in the replacement directly.
  if (opened.prepared == nullptr)
    for (const auto& sample : opened.state->samples)
      if (sample)
        replacement.liveAudio.push_back(sample->audio);
  replacement.state = opened.state;
  replacement.file = opened.file;
  replacement.selectedPad = opened.selectedPad;
  replacement.status = status;
  // Located or re-decoded sounds read as unsaved until the project is saved.
  replacement.saved = !opened.soundsLocated && !opened.decodingChanged;
  replacement.prepared = shared.isHosted() ? nullptr : opened.prepared;
  replacement.profile = opened.profile;
  // One refresh once the mapping is in place too.
  replacement.refresh = false;
  // The step that can refuse comes before the controller and the recent projects are touched, so
  // an exception leaves both unchanged.
  kitReplacement.replace(std::move(replacement));
  controller.adoptProject(opened.binding, opened.profile);
  recentMenus.projects().addRecent(opened.file);
  if (opened.profile != nullptr)
    controller.recall(*opened.profile);
  shared.refreshPadButtons(false);
}

} // namespace sorvane::prototype::workspace
