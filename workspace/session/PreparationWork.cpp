/*
 * Turns one filled request into a PreparedState that can be played: it brings in or bounces a
 * sound for each target pad, makes the new kit, converts samples to the output rate, compiles the
 * snapshot and collects the waveforms. run() copies the request's identifying fields into the
 * result, then hands it to Run::build(), which takes the steps in order. The steps share one tally
 * of live audio, so an import or conversion may use only what the earlier ones left of the budget.
 * Cancelling ends in a null result, while an exception becomes the result's error text.
 */
#include "workspace/session/PreparationWork.h"

#include "decoding/SampleImport.h"
#include "decoding/memory/AudioProcessingMemory.h"
#include "platform/Random.h"
#include "workspace/AutomaticPadIcons.h"
#include "workspace/LiveAudioAccounting.h"
#include "workspace/StagedBounce.h"
#include "workspace/session/ProcessingThreadCap.h"

#include <algorithm>
#include <stdexcept>

namespace sorvane::prototype::workspace {
namespace {

using workspace_state::Change;
using workspace_state::SharedState;
using workspace_state::State;

constexpr std::uint64_t importFileLimit = std::uint64_t{4} << 30;
constexpr std::uint64_t resamplingWork = 160'000'000'000ULL;

// The kinds that put a new source under a layer the pad already has. build() edits a copy of the
// kit for these and rebuilds the kit pad by pad for the rest.
bool replacing(Change change) {
  return change == Change::replaceKeepEdits || change == Change::replaceResetEdits || change == Change::bounce;
}

// Bounce is in replacing() but not here: its path is an output, so it is not listed as an imported
// file and the pad keeps its appearance.
bool importing(Change change) {
  return change == Change::loadSounds || change == Change::replaceKeepEdits || change == Change::replaceResetEdits;
}

// Null for an empty pad. The pointer leads into `state`, so the caller must keep that state alive
// and unchanged while using it.
const domain::Layer* firstLayer(const State& state, int pad) {
  const auto& layers = state.kit.pad(static_cast<std::size_t>(pad)).layers();
  return layers.empty() ? nullptr : &layers.front();
}

juce::String text(const char* utf8) {
  return juce::String::fromUTF8(utf8);
}

bool sourceAnnotated(const domain::SampleSource& source) {
  return !(source.annotations() == domain::SourceMusicAnnotations{});
}

domain::LayerId freshLayerId() {
  return domain::LayerId(platform::randomUuidBytes());
}

// One run's working set: what the steps share.
struct Run {
  const PreparationWork& work;
  workspace_state::PreparedState& prepared;
  std::function<bool()> cancelled;
  AccountedAudio accounted;
  // At most one of these two is set: the batch when `pads` names any pad, the single one
  // otherwise. Both stage files that stay unpublished until the end of build().
  std::unique_ptr<StagedBounceBatch> batch;
  std::unique_ptr<StagedBounce> single;
  std::vector<std::pair<juce::String, LoadedSample>> importCache;

  std::uint64_t remaining() const {
    // The subtraction is unsigned, so a tally above the budget would wrap to a huge allowance.
    // With 9 GiB held against 8 GiB the answer is 0.
    const auto held = accountedBytes(accounted);
    return held >= work.liveAudioBudget ? 0 : work.liveAudioBudget - held;
  }
  void account(const std::shared_ptr<const engine::DecodedAudio>& audio) {
    accountLiveAudio(accounted, audio, work.liveAudioBudget);
  }

  LoadedSample importFile(std::size_t j, const State& working);
  // False when a cancel flag stopped it.
  bool build();
};

LoadedSample Run::importFile(std::size_t j, const State& working) {
  const int target = work.targets[j];
  // A lone path serves every target. Otherwise `files` runs parallel to `targets`, so target j
  // takes path j and the two must keep the same order.
  const juce::String path = work.files.size() == 1 ? work.files[0] : work.files[static_cast<int>(j)];
  if (work.change == Change::bounce) {
    const auto& slot = working.samples[static_cast<std::size_t>(target)];
    const auto* layer = firstLayer(working, target);
    // Pads count from 0 here and from 1 in messages: target 0 is reported as "Pad 1".
    if (!slot || slot->audio == nullptr || layer == nullptr)
      throw std::runtime_error("Pad " + std::to_string(target + 1) + " holds no sound to bounce.");
    const auto version = working.renderer.compatibilityVersion();
    if (batch != nullptr)
      return loadedSampleOf(
          batch->stageForPad(target, *slot->audio, layer->edit(), remaining(), version, work.effectTempo));
    single =
        StagedBounce::create(*slot->audio, layer->edit(), juce::File(path), remaining(), version, work.effectTempo);
    return loadedSampleOf(single->stagedFile());
  }
  // Loading one file onto several pads decodes it once. The later pads get copies that share the
  // same audio buffer, which is then also converted only once.
  if (work.pads.any())
    for (const auto& [cachedPath, sample] : importCache)
      if (cachedPath == path)
        return sample;
  const juce::File file(path);
  std::optional<LoadedSample> sample;
  try {
    sample = loadedSampleOf(
        importSampleSource(file, remaining(), importFileLimit, nullptr, cancelled, SampleLoadPurpose::Prepare));
  } catch (const std::exception& error) {
    // Several files may be loading, so the failure is thrown again with the name of the file that
    // caused it.
    throw std::runtime_error((file.getFileName() + ": " + text(error.what())).toStdString());
  }
  if (work.pads.any())
    importCache.emplace_back(path, *sample);
  // The cache took its own copy above, so moving the sample out leaves the cached entry whole.
  return std::move(*sample);
}

bool Run::build() {
  const auto change = work.change;
  if (change == Change::bounce && work.pads.any())
    batch = StagedBounceBatch::create(juce::File(work.files[0]));

  // Buffers from earlier states that something still holds are charged before any new audio is
  // made; those already released fail to lock and cost nothing.
  for (const auto& weak : work.liveAudio)
    if (const auto tail = weak.lock())
      account(tail);
  for (const auto& retained : work.pitchCache.retainedAudio())
    account(retained);

  // Null means cancelled. `unchanged` is a finished run instead: it returns true with no snapshot
  // or state, and the result carries only its text.
  const SharedState working = work.normalizePeaks(prepared);
  if (working == nullptr)
    return false;
  if (prepared.unchanged)
    return true;

  // All changes go to this copy. `working` stays as the state before the change, and the later
  // steps read the old layers, edits and names from it.
  auto result = std::make_shared<State>(*working);
  for (std::size_t j = 0; j < work.targets.size(); ++j) {
    if (cancelled())
      return false;
    const int target = work.targets[j];
    auto sample = importFile(j, *working);
    account(sample.audio);
    if (replacing(change)) {
      const auto* layer = firstLayer(*working, target);
      if (layer == nullptr)
        throw std::runtime_error("Pad " + std::to_string(target + 1) + " holds no sound to replace.");
      // Kept edits are checked against the new sound's length before the kit copy is touched, so a
      // sound too short for the trim or fades stops the run with advice for the user.
      if (change == Change::replaceKeepEdits) {
        try {
          layer->edit().validateForSource(sample.audio->frameCount());
        } catch (const std::exception&) {
          throw std::runtime_error("The current trim or fades do not fit this sound. Your pad is unchanged. Choose "
                                   "Replace sound > Reset edits, or use a longer sound.");
        }
      }
      result->kit.replaceLayerSampleWithNewSource(layer->id(), sample.source,
                                                  change == Change::replaceKeepEdits
                                                      ? domain::SampleReplacementEditPolicy::keepEdit
                                                      : domain::SampleReplacementEditPolicy::resetEdit);
      prepared.message = change == Change::bounce ? "Sound bounced to a new WAV; this pad now uses the rendered sound."
                         : change == Change::replaceKeepEdits ? "Sound replaced; pad edits kept."
                                                              : "Sound replaced; pad edits reset.";
    }
    const juce::File file(work.files.size() == 1 ? work.files[0] : work.files[static_cast<int>(j)]);
    // One file loaded onto three pads is listed once.
    if (importing(change) &&
        std::find(prepared.importedFiles.begin(), prepared.importedFiles.end(), file) == prepared.importedFiles.end())
      prepared.importedFiles.push_back(file);
    // The move comes last because the steps above still read the sample's source and audio.
    result->samples[static_cast<std::size_t>(target)] = std::move(sample);
  }

  const auto& workingKit = working->kit;
  // A rebuilt kit starts with the old ids and name but no layers; the second pad loop adds them,
  // so sources that no pad uses any more fall away.
  const bool rebuilt = !replacing(change);
  std::optional<domain::Kit> kit;
  if (rebuilt) {
    std::vector<domain::PadId> padIds;
    for (const auto& pad : workingKit.pads())
      padIds.push_back(pad.id());
    kit.emplace(workingKit.id(), workingKit.name(), padIds);
  } else {
    kit.emplace(result->kit);
  }
  kit->setPlaybackTempo(workingKit.playbackTempo());
  for (int p = 0; p < PreparationWork::padCount; ++p) {
    const auto index = static_cast<std::size_t>(p);
    const auto& workingPad = workingKit.pad(index);
    const bool target = work.targetSet.test(index);
    auto& slot = result->samples[index];
    kit->setPadPlayback(index, workingPad.playback());
    if (target && importing(change) && slot) {
      const auto name = slot->file != juce::File() ? slot->file.getFullPathName() : slot->displayName;
      kit->setPadAppearance(index, workspace_state::assignAutomaticPadIcons(*working, p, name.toStdString()));
    } else {
      kit->setPadAppearance(index, workingPad.appearance());
    }
    std::string name = workingPad.name();
    // An emptied name lets the new sound's own display name stand. With a replacement policy, a
    // pad that was already loaded keeps its name, and that name is written over the sound's
    // display name below.
    if (change == Change::loadSounds && target && !(work.replacementPolicy && working->padLoaded(p)))
      name.clear();
    kit->setPadName(index, name);
    if (slot && !name.empty())
      slot->displayName = juce::String::fromUTF8(name.c_str());
  }

  for (int p = 0; p < PreparationWork::padCount; ++p) {
    const auto index = static_cast<std::size_t>(p);
    const auto& slot = result->samples[index];
    if (!slot)
      continue;
    if (cancelled())
      return false;
    if (rebuilt) {
      const auto* layer = firstLayer(*working, p);
      const bool target = work.targetSet.test(index);
      // Pads outside the targets keep their edit. A target starts from default settings unless the
      // policy is keepEdit, and then the old edit must fit the new length.
      domain::SampleEditSettings edit;
      if (layer != nullptr && !target)
        edit = layer->edit();
      if (layer != nullptr && target && work.replacementPolicy == domain::SampleReplacementEditPolicy::keepEdit) {
        try {
          layer->edit().validateForSource(slot->audio->frameCount());
        } catch (const std::exception&) {
          throw std::runtime_error("The current trim or fades on pad " + std::to_string(p + 1) +
                                   " do not fit this sound. Choose Reset edits or use a longer sound.");
        }
        edit = layer->edit();
      }
      // A pad that had a layer keeps its layer id; only a pad that was empty gets a new one.
      domain::Layer fresh(layer != nullptr ? layer->id() : freshLayerId(), slot->source.id(), edit);
      // The first pad to use a source brings it into the kit, and later pads add just a layer. The
      // working kit's own record of the source is preferred to the slot's.
      if (kit->findSource(slot->source.id()) != kit->sources().end()) {
        kit->addLayer(index, fresh);
      } else {
        const auto known = workingKit.findSource(slot->source.id());
        kit->importLayer(index, fresh, known != workingKit.sources().end() ? *known : slot->source);
      }
    }
    account(slot->audio);
    const auto& id = slot->source.id();
    // Pads that share a source id share one prepared sample: of three such pads, only the first
    // gets past this test.
    if (std::any_of(prepared.preparedSamples.begin(), prepared.preparedSamples.end(),
                    [&](const engine::PreparedSample& s) { return s.id() == id; }))
      continue;
    // An earlier conversion is reused only for the same id, the very same decoded buffer and the
    // same rate. One made at 44100 is no use when the output runs at 48000.
    const engine::PreparedSample* reusable = nullptr;
    for (const auto& candidate : work.preparedPads)
      if (candidate && candidate->id() == id && candidate->source() == slot->audio &&
          candidate->prepared()->sampleRate() == static_cast<std::uint32_t>(work.outputRate)) {
        reusable = &*candidate;
        break;
      }
    if (reusable != nullptr)
      prepared.preparedSamples.push_back(*reusable);
    else
      prepared.preparedSamples.emplace_back(id, slot->audio, static_cast<std::uint32_t>(work.outputRate),
                                            engine::SampleConversionLimits{remaining(), resamplingWork, cancelled, 2});
    // Charged at once, so that the next pad's remaining() already leaves this conversion out.
    account(prepared.preparedSamples.back().prepared());
  }

  // An annotated source that the new kit lacks is carried over, so its annotations outlive its
  // last pad.
  for (const auto& source : workingKit.sources()) {
    if (!sourceAnnotated(source) || kit->findSource(source.id()) != kit->sources().end())
      continue;
    if (cancelled())
      return false;
    kit->addSource(source);
  }

  result->kit = std::move(*kit);
  // Without files the working state itself goes on and the rebuilt copy is dropped; the pad loops
  // then served to fill `preparedSamples`.
  const SharedState prepareState = work.files.isEmpty() ? working : SharedState(std::move(result));

  prepared.pitchContext = work.pitchCache;
  engine::PitchPreparationContext context;
  // The compile extends the result's copy of the cache, so the request's own cache stays as it
  // was.
  context.cache = &prepared.pitchContext;
  context.retainedAudio = accounted;
  context.liveBudget = work.liveAudioBudget;
  context.cancel = work.operationCancel.get();
  context.tempo = work.effectTempo;
  prepared.snapshot =
      engine::PlaybackSnapshot::compile(prepareState->kit, prepared.preparedSamples,
                                        static_cast<std::uint32_t>(work.outputRate), prepareState->renderer, context);
  prepared.retainedAudio = prepared.snapshot->retainedAudio();
  prepared.waveforms = workspace_state::collectPadWaveforms(*prepareState, *prepared.snapshot, work.currentWaveforms,
                                                            work.operationCancel.get());
  prepared.state = prepareState;

  // Publishing waits until the compile and waveforms have succeeded, so a failure or cancel before
  // this point leaves the staged files unpublished.
  if (batch != nullptr) {
    if (cancelled())
      return false;
    batch->publish();
    prepared.bounceLocation = juce::File(work.files[0]).getFullPathName();
    prepared.message = juce::String(static_cast<int>(work.targets.size())) +
                       " sounds bounced; selected pads now use the rendered WAVs.";
  } else if (single != nullptr) {
    if (cancelled())
      return false;
    single->publish();
    prepared.bounceLocation = single->destination().getFullPathName();
  }
  return true;
}

} // namespace

std::shared_ptr<workspace_state::PreparedState> PreparationWork::run() {
  // A missing flag counts as not set. The test captures `this`, so its copies work only while this
  // PreparationWork exists.
  const std::function<bool()> cancelled = [this] {
    return (workspaceCancel != nullptr && workspaceCancel->load()) ||
           (operationCancel != nullptr && operationCancel->load());
  };
  if (startHook)
    startHook(cancelled);
  if (cancelled())
    return nullptr;

  auto prepared = std::make_shared<workspace_state::PreparedState>();
  prepared->outputRate = outputRate;
  prepared->generation = generation;
  prepared->outputGeneration = auditionGenerationGuard;
  prepared->requestedEffectTempo = tempo;
  prepared->effectTempo = effectTempo;
  prepared->baseState = guardBase;
  prepared->selectedPad = currentPad;
  prepared->targetCount = static_cast<int>(targets.size());
  prepared->change = change;
  prepared->transfer = transfer;
  prepared->pad = pad;
  prepared->label = label;
  prepared->samplerGeneration = outputGenerationGuard;
  prepared->pitchContext = pitchCache;

  bool finished = false;
  {
    ProcessingThreadCap cap(processingThreadCap);
    try {
      // Run lives inside the try block, so its staged bounces and cached imports are gone before
      // the handler runs.
      Run steps{*this, *prepared, cancelled, {}, {}, {}, {}};
      finished = steps.build();
    } catch (const std::exception& error) {
      // A failure hands on no half-made snapshot or state. It counts as finished, which sets it
      // apart from a cancelled run.
      prepared->error = text(error.what());
      prepared->snapshot.reset();
      prepared->state.reset();
      finished = true;
    }
  }
  // Cancelling wins over failure: an exception caught after a flag was set gives null, not an
  // error text.
  if (!finished || cancelled())
    return nullptr;
  return prepared;
}

} // namespace sorvane::prototype::workspace
