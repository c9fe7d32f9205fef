/*
 * Does the pool-thread work of saving and opening, using only the request it is given. Both entry
 * points turn exceptions into error text in their result. An open reads the file, locates and
 * restores its sounds within the memory budget, resolves the controller mapping and builds a new
 * state. Unless hosted, it also prepares that state for the output rate, after analysing suitable
 * sounds on several threads.
 */
#include "workspace/session/ProjectDocumentJobs.h"

#include "decoding/ProjectSampleRecovery.h"
#include "decoding/ProjectSampleRestore.h"
#include "engine/ElasticPlayback.h"
#include "kit/ProjectFile.h"
#include "workspace/LiveAudioAccounting.h"

#include <algorithm>
#include <span>
#include <stdexcept>
#include <thread>

namespace sorvane::prototype::workspace {
namespace {

// For sound memory running out while the project loads; the second text replaces the general
// budget message of the playback preparation.
constexpr const char* openBudgetText =
    "Opening this project exceeds the available sound memory budget. Stop playback and retry, or save your current "
    "project and restart Sorvane to release undo history.";
constexpr const char* playbackBudgetText =
    "Project playback exceeds the available sound memory budget. Stop playback and retry, or save your current "
    "project and restart Sorvane to release undo history.";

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
      // Only layers that play the whole, unprocessed buffer qualify: for 48000 frames, trim start
      // 0 and effective end 48000. The search keeps a buffer shared by several pads or layers from
      // being analysed twice.
      if (layer.sampleId() == sample->source.id() && edit.engine == domain::StretchEngine::Orlith &&
          !edit.effects.isActive() && !edit.equalizer.isActive() && edit.trimStart == 0 &&
          edit.effectiveTrimEnd(frames) == frames &&
          std::find(sounds.begin(), sounds.end(), sample->audio) == sounds.end())
        sounds.push_back(sample->audio);
    }
  }
  // Sized before any thread starts, so each sound has its own slot and the threads can write
  // without a lock.
  std::vector<std::shared_ptr<const orlith::PreparedSource>> results(sounds.size());
  std::atomic<std::size_t> next{0};
  const auto analyse = [&] {
    // Each increment hands out one index, so no sound is taken twice. With 3 sounds the indexes 0,
    // 1 and 2 are worked on and any thread that draws 3 or more stops.
    for (std::size_t i = next++; i < sounds.size(); i = next++) {
      try {
        results[i] = engine::ElasticPlayback::prepareSource(*sounds[i], cancel);
      } catch (const std::exception&) {
      }
    }
  };
  std::vector<std::thread> helpers;
  // One helper for every 8 sounds, up to 3, beside the calling thread: 7 sounds get none, 20 get
  // 2, and 24 or more get 3.
  const std::size_t wanted = std::min<std::size_t>(3, sounds.size() / 8);
  // An exception leaving here would destroy threads that are still joinable, which ends the
  // program. Caught, the helpers already started simply carry on.
  try {
    while (helpers.size() < wanted)
      helpers.emplace_back(analyse);
  } catch (const std::system_error&) {
    // Fewer helpers only take longer.
  }
  analyse();
  // Joined before the results are read and before the locals the helpers refer to go out of scope.
  // The cache is then filled by this thread alone; empty slots are failed analyses.
  for (auto& helper : helpers)
    helper.join();
  for (std::size_t i = 0; i < sounds.size(); ++i)
    if (results[i] != nullptr)
      cache.adoptWholeSource(sounds[i], results[i]);
}

} // namespace

juce::String writeProjectSave(const ProjectSave& save) {
  try {
    // The spans only view the source lists of the states, which `save.history` keeps alive for the
    // whole call. An empty string returned means the write succeeded.
    std::vector<std::span<const domain::SampleSource>> sources;
    for (const auto& state : save.history)
      sources.emplace_back(state->kit.sources());
    state::writeProjectFile(save.target, *save.project, save.base, sources);
    return {};
  } catch (const std::exception& error) {
    return juce::String::fromUTF8(error.what());
  }
}

ProjectOpen runProjectOpen(const ProjectOpenRequest& request) {
  ProjectOpen opened;
  opened.file = request.file;
  opened.outputRate = request.outputRate;
  opened.controllerRevision = request.controllerRevision;
  const auto cancel = [flag = request.cancel] { return flag != nullptr && flag->load(); };
  try {
    auto project = state::loadProjectFile(request.file);
    // Set as soon as the file is loaded, so a later failure over its sounds can still offer to
    // locate them.
    opened.fileRead = true;
    // Kept as read from the file, so the comparison further down sees what both recovery and
    // restoring changed.
    const auto loadedKit = project.kit;
    // The current kit stays alive until the activation: the open has the rest.
    AccountedAudio held;
    // The handles are weak: audio released in the meantime is skipped and takes nothing from the
    // budget. With a budget of 1000 and 300 held, recovery and restoring each get 700 as their
    // limit.
    for (const auto& weak : request.liveAudio)
      if (const auto audio = weak.lock())
        accountLiveAudio(held, audio, request.budget, openBudgetText);
    const auto remaining = request.budget - accountedBytes(held);
    if (!request.replacements.empty()) {
      auto recovered = recoverProjectSamples(project, request.file, request.replacements, remaining, cancel);
      // Compared before the move below overwrites `project`. Replacement files that altered
      // nothing do not count as located.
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
      // A project without a mapping still gets a profile, so a successful open never has a null
      // one.
      opened.profile = std::make_shared<const domain::ControllerProfile>("Project (unmapped)", 2);
    }
    opened.selectedPad = static_cast<int>(project.selectedPad.index());
    auto next = std::make_shared<workspace_state::State>(std::move(project.kit), engine::RendererIdentity::current());
    for (std::size_t pad = 0; pad < workspace_state::State::padCount; ++pad)
      if (auto& sample = samples[pad])
        next->samples[pad] = loadedSampleOf(std::move(*sample));
    opened.state = next;
    // Hosted, or without an output rate, no prepared kit is made and the state alone is returned.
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
      work.change = workspace_state::Change::reprepare;
      work.currentPad = opened.selectedPad;
      work.effectTempo = played->kit.playbackTempo().targetBpm;
      // Fills the cache that the preparation below works with, so it has to come first.
      analyseAtOutputRate(*played, request.outputRate, work.pitchCache, request.cancel.get());
      auto prepared = work.run();
      // A null result means the work was cancelled; throwing sends it through the same cleanup as
      // any failure.
      if (prepared == nullptr)
        throw std::runtime_error("Opening cancelled");
      if (prepared->error.isNotEmpty())
        throw std::runtime_error(prepared->error == liveAudioBudgetText ? playbackBudgetText
                                                                        : prepared->error.toStdString());
      // Swaps the copy with the saved renderer for the state returned in `opened.state`, so that
      // both name the same object.
      prepared->state = next;
      opened.prepared = std::move(prepared);
    }
  } catch (const std::exception& error) {
    opened.error = juce::String::fromUTF8(error.what());
    // A failed open returns neither state nor prepared kit, but `file` and `fileRead` stay, as
    // failOpen needs them.
    opened.state.reset();
    opened.prepared.reset();
  }
  return opened;
}

} // namespace sorvane::prototype::workspace
