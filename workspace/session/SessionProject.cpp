#include "workspace/session/Session.h"

#include "decoding/ProjectSampleRecovery.h"
#include "decoding/ProjectSampleRestore.h"
#include "engine/ElasticPlayback.h"
#include "kit/ProjectFile.h"
#include "workspace/EmptyKit.h"
#include "workspace/LiveAudioAccounting.h"
#include "workspace/RelocatedSamplePath.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace sorvane::prototype::workspace {
namespace {

using workspace_state::Change;

constexpr const char* openBudgetText =
    "Opening this project exceeds the available sound memory budget. Stop playback and retry, or save your current "
    "project and restart Sorvane to release undo history.";
constexpr const char* playbackBudgetText =
    "Project playback exceeds the available sound memory budget. Stop playback and retry, or save your current "
    "project and restart Sorvane to release undo history.";

// The kit of a new project, before anything was put into it.
bool isUntouchedEmptyKit(const domain::Kit& kit) {
  if (!kit.sources().empty() || !(kit.playbackTempo() == domain::KitPlaybackTempo{}))
    return false;
  for (const auto& pad : kit.pads())
    if (!pad.isDefault())
      return false;
  return true;
}

// The compile analyses every Orlith sound for pitch and time, one after
// another. A sound already at the output's rate plays its decoded buffer as
// it is, so those whole sounds are analysed here first, several at a time,
// for the compile to find; one that fails is left to the compile to report.
void analyseAtOutputRate(const workspace_state::State& state, int outputRate, engine::OrlithPreparationCache& cache,
                         const std::atomic<bool>* cancel) {
  std::vector<std::shared_ptr<const engine::DecodedAudio>> sounds;
  for (std::size_t pad = 0; pad < state.samples.size(); ++pad) {
    const auto& sample = state.samples[pad];
    if (!sample || sample->audio == nullptr || sample->audio->sampleRate() != static_cast<std::uint32_t>(outputRate))
      continue;
    const auto frames = sample->audio->frameCount();
    for (const auto& layer : state.kit.pad(pad).layers()) {
      const auto& edit = layer.edit();
      if (layer.sampleId() == sample->source.id() && edit.engine == domain::StretchEngine::Orlith &&
          !edit.effects.isActive() && !edit.equalizer.isActive() && edit.trimStart == 0 &&
          edit.effectiveTrimEnd(frames) == frames &&
          std::find(sounds.begin(), sounds.end(), sample->audio) == sounds.end())
        sounds.push_back(sample->audio);
    }
  }
  std::vector<std::shared_ptr<const orlith::PreparedSource>> results(sounds.size());
  std::atomic<std::size_t> next{0};
  const auto analyse = [&] {
    for (std::size_t i = next++; i < sounds.size(); i = next++) {
      try {
        results[i] = engine::ElasticPlayback::prepareSource(*sounds[i], cancel);
      } catch (const std::exception&) {
      }
    }
  };
  std::vector<std::thread> helpers;
  const std::size_t wanted = std::min<std::size_t>(3, sounds.size() / 8);
  try {
    while (helpers.size() < wanted)
      helpers.emplace_back(analyse);
  } catch (const std::system_error&) {
    // Fewer helpers only take longer.
  }
  analyse();
  for (auto& helper : helpers)
    helper.join();
  for (std::size_t i = 0; i < sounds.size(); ++i)
    if (results[i] != nullptr)
      cache.adoptWholeSource(sounds[i], results[i]);
}

} // namespace

bool Session::hasUnsavedChanges() const {
  if (changeCounter == savedChangeCounter)
    return false;
  if (projectFile != juce::File())
    return true;
  return !isUntouchedEmptyKit(currentState->kit);
}

Session::ProjectSave Session::captureProjectSave(const juce::File& target) const {
  ProjectSave save;
  save.history.push_back(currentState);
  for (const auto* list : {&history.undo, &history.redo})
    for (const auto& entry : *list)
      if (entry.state)
        save.history.push_back(entry.state);
  auto kit = currentState->kit;
  const auto inUse = [this](const domain::SampleId& id) {
    for (const auto& sample : currentState->samples)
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
  for (const auto& sample : currentState->samples) {
    if (!sample || sample->file == juce::File() || kit.findSource(sample->source.id()) == kit.sources().end())
      continue;
    const auto& source = kit.source(sample->source.id());
    if (const auto rendition = source.portablePcm(); rendition && sample->pcmFile != juce::File())
      kit.relocatePortablePcm(source.id(),
                              relocatedSamplePath(rendition->pcmPath(), sample->pcmFile, kitBaseFile, target));
    const auto path = relocatedSamplePath(source.originalPath(), sample->file, kitBaseFile, target);
    if (!(path == source.originalPath()))
      kit.relinkSource(source.id(), domain::RelinkCandidate(path, sample->source.identity()));
  }
  if (currentPad < 0 || currentPad >= padCount)
    throw std::out_of_range("Pad index must be in [0, 127]");
  save.project = std::make_shared<const state::ProjectState>(state::ProjectState{
      std::move(kit), projectControllerBinding, currentState->renderer,
      domain::PadAddress(static_cast<std::size_t>(currentPad / 16), static_cast<std::size_t>(currentPad % 16))});
  save.target = target;
  save.base = kitBaseFile;
  save.changeCounter = changeCounter;
  return save;
}

juce::String Session::writeProjectSave(const ProjectSave& save) {
  try {
    std::vector<std::span<const domain::SampleSource>> sources;
    for (const auto& state : save.history)
      sources.emplace_back(state->kit.sources());
    state::writeProjectFile(save.target, *save.project, save.base, sources);
    return {};
  } catch (const std::exception& error) {
    return juce::String::fromUTF8(error.what());
  }
}

void Session::projectSaved(const juce::File& target, std::uint64_t counter) {
  projectFile = target;
  savedChangeCounter = counter;
  recentProjectStore->addRecent(target);
}

void Session::queueProjectWork(std::function<void()> work) {
  threads.preparation().addJob(std::move(work));
}

void Session::abandonPreparationInFlight() {
  // The caller moves the preparation generation on, so the job's late result
  // is dropped as superseded; without this the workspace would wait for it
  // for good.
  if (!preparing.inFlight())
    return;
  if (const auto& load = preparing.pendingLoad()) {
    endLoadingPadAudition(load->generation, false);
    load->cancel->exchange(true);
  }
  preparing.abandon();
  setBusy(false);
}

void Session::startNewProject(const juce::String& status) {
  KitReplacement replacement;
  replacement.state = std::make_shared<workspace_state::State>(makeEmptyKit(), engine::RendererIdentity::current());
  replacement.status = status;
  replaceKit(std::move(replacement));
}

Session::ProjectOpenRequest Session::captureProjectOpen(const juce::File& file,
                                                        std::vector<juce::File> replacements) const {
  ProjectOpenRequest request;
  request.file = file;
  request.replacements = std::move(replacements);
  request.budget = liveAudioBudget;
  request.processingThreadCap = processingThreadCap;
  request.liveAudio = retainedWorkspaceAudio;
  request.cancel = workspaceCancelFlag;
  request.outputRate = engineOutputRate();
  request.hosted = hosted;
  request.controllerRevision = profileChangeCounter;
  return request;
}

Session::ProjectOpen Session::runProjectOpen(const ProjectOpenRequest& request) {
  ProjectOpen opened;
  opened.file = request.file;
  opened.outputRate = request.outputRate;
  opened.controllerRevision = request.controllerRevision;
  const auto cancel = [flag = request.cancel] { return flag != nullptr && flag->load(); };
  try {
    auto project = state::loadProjectFile(request.file);
    opened.fileRead = true;
    const auto loadedKit = project.kit;
    // The current kit stays alive until the activation: the open has the rest.
    AccountedAudio held;
    for (const auto& weak : request.liveAudio)
      if (const auto audio = weak.lock())
        accountLiveAudio(held, audio, request.budget, openBudgetText);
    const auto remaining = request.budget - accountedBytes(held);
    if (!request.replacements.empty()) {
      auto recovered = recoverProjectSamples(project, request.file, request.replacements, remaining, cancel);
      opened.soundsLocated = !recovered.kit.sameContent(project.kit);
      project = std::move(recovered);
    }
    auto samples = restoreProjectSamples(project.kit, request.file, remaining, cancel);
    applyRestoredSources(project.kit, samples);
    opened.decodingChanged = kitSourcesDiffer(loadedKit, project.kit);
    opened.olderRenderer = !(project.renderer == engine::RendererIdentity::current());
    opened.binding = project.controllerBinding;
    if (project.controllerBinding) {
      auto resolved = state::resolveControllerProfileBinding(*project.controllerBinding, {});
      if (!resolved)
        throw std::runtime_error(resolved.error());
      opened.profile = std::make_shared<const domain::ControllerProfile>(std::move(resolved).value().profile.profile);
    } else {
      opened.profile = std::make_shared<const domain::ControllerProfile>("Project (unmapped)", 2);
    }
    opened.selectedPad = static_cast<int>(project.selectedPad.index());
    auto next = std::make_shared<workspace_state::State>(std::move(project.kit), engine::RendererIdentity::current());
    for (std::size_t pad = 0; pad < static_cast<std::size_t>(padCount); ++pad)
      if (auto& sample = samples[pad])
        next->samples[pad] = loadedSampleOf(std::move(*sample));
    opened.state = next;
    if (!request.hosted && request.outputRate > 0) {
      // Played as it was saved until the next preparation; the state itself
      // carries the current renderer, which the next save records.
      auto played = std::make_shared<workspace_state::State>(*next);
      played->renderer = project.renderer;
      PreparationWork work;
      work.liveAudioBudget = request.budget;
      work.processingThreadCap = request.processingThreadCap;
      work.state = played;
      work.liveAudio = request.liveAudio;
      work.outputRate = request.outputRate;
      work.workspaceCancel = request.cancel;
      work.operationCancel = request.cancel;
      work.change = Change::reprepare;
      work.currentPad = opened.selectedPad;
      work.effectTempo = played->kit.playbackTempo().targetBpm;
      analyseAtOutputRate(*played, request.outputRate, work.pitchCache, request.cancel.get());
      auto prepared = work.run();
      if (prepared == nullptr)
        throw std::runtime_error("Opening cancelled");
      if (prepared->error.isNotEmpty())
        throw std::runtime_error(prepared->error == liveAudioBudgetText ? playbackBudgetText
                                                                        : prepared->error.toStdString());
      prepared->state = next;
      opened.prepared = std::move(prepared);
    }
  } catch (const std::exception& error) {
    opened.error = juce::String::fromUTF8(error.what());
    opened.state.reset();
    opened.prepared.reset();
  }
  return opened;
}

void Session::installOpenedProject(const ProjectOpen& opened, const juce::String& status) {
  const auto lock = lockEngineState();
  KitReplacement replacement;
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
  replacement.prepared = hosted ? nullptr : opened.prepared;
  replacement.profile = opened.profile;
  // One refresh once the mapping is in place too.
  replacement.refresh = false;
  replaceKit(std::move(replacement));
  projectControllerBinding = opened.binding;
  if (opened.profile != nullptr) {
    projectControllerProfile = opened.profile;
    ++profileChangeCounter;
  }
  recentProjectStore->addRecent(opened.file);
  if (opened.profile != nullptr && onControllerProfileLoaded)
    onControllerProfileLoaded(*opened.profile);
  refreshPadButtons(false);
}

} // namespace sorvane::prototype::workspace
