/*
 * Plays moved cue markers through the engine without changing the kit. preview() copies the
 * current kit, trims the affected pads to the cues and installs a compiled snapshot of the copy.
 * The first preview also compiles the unedited kit into `saved`, with `base` remembering the state
 * it belongs to, and end() puts that snapshot back. If the state, the engine's playback or the
 * output has changed since, end() only forgets the baseline.
 */
#include "workspace/session/SamplerCuePreviewPart.h"

#include "engine/PlaybackSnapshot.h"
#include "workspace/session/ProcessingThreadCap.h"
#include "workspace/session/Session.h"

#include <algorithm>
#include <exception>

namespace sorvane::prototype::workspace {
namespace {

// Every buffer once, the pointers compared.
void addOnce(std::vector<std::shared_ptr<const engine::DecodedAudio>>& list,
             std::shared_ptr<const engine::DecodedAudio> audio) {
  if (audio != nullptr && std::find(list.begin(), list.end(), audio) == list.end())
    list.push_back(std::move(audio));
}

} // namespace

SamplerCuePreviewPart::SamplerCuePreviewPart(SessionShared& shared, SamplerCueAssignmentPart& cueAssignment,
                                             EditPreviewsPart& editPreviews, HostedPart& hosting,
                                             PreparedAudioPart& preparedAudio, SampleEditPart& sampleEdits,
                                             SamplerSourcePart& samplerSources, SamplerStatusPart& samplerStatus)
    : shared(shared), cueAssignment(cueAssignment), editPreviews(editPreviews), hosting(hosting),
      preparedAudio(preparedAudio), sampleEdits(sampleEdits), samplerSources(samplerSources),
      samplerStatus(samplerStatus) {}

SamplerCuePreviewPart::~SamplerCuePreviewPart() = default;

// Does nothing while another preparation runs, but goes ahead during a cue assignment. It calls
// end() with the engine lock held, so the same thread must be able to take that lock twice.
void SamplerCuePreviewPart::preview(const LoadedSample& source, const std::vector<SamplerCue>& cues) {
  const auto lock = shared.lockEngineState();
  if (!hosting.recallCurrent() || !shared.engineOutputReady() ||
      shared.engineOutputRate() != shared.preparations().preparedRate() || samplerSources.loadInFlight() ||
      (shared.preparations().inFlight() && !cueAssignment.inFlight()) || editPreviews.entryPendingNow())
    return;
  const auto& currentState = shared.state();
  // The baseline is out of date here, so end() installs nothing and just clears it; a new one is
  // compiled below.
  if (base != nullptr && (base != currentState || replaced || shared.engineOutputGeneration() != outputGeneration))
    end();

  try {
    // Starts from the kit's own settings each time, not from the last preview, so a pad whose cue
    // is gone returns to its stored trim.
    auto kit = currentState->kit;
    const std::uint64_t frames = source.audio != nullptr ? source.audio->frameCount() : 0;
    for (const auto& cue : cues) {
      if (cue.pad < 0 || cue.pad >= Session::padCount || cue.startFrame >= frames)
        continue;
      const auto& layers = kit.pad(static_cast<std::size_t>(cue.pad)).layers();
      // Only a pad whose single layer plays this very source is trimmed; layered pads and other
      // sounds stay as they are.
      if (layers.size() != 1 || layers.front().sampleId() != source.source.id())
        continue;
      // An end at or before the start runs to the next cue's start, as the
      // dragged marker will once it is let go.
      std::uint64_t end = cue.endFrame;
      // The cues need not be sorted, so all are searched for the nearest later start. With starts
      // at 1000, 5000 and 9000, an end of 0 on the first becomes 5000, and on the last the
      // source's frame count.
      if (end <= cue.startFrame) {
        end = frames;
        for (const auto& other : cues)
          if (other.startFrame > cue.startFrame && other.startFrame < end)
            end = other.startFrame;
      }
      auto edit = layers.front().edit();
      edit.trimStart = cue.startFrame;
      edit.trimEnd = end;
      edit.validate();
      const auto rendered = edit.renderedFrameCount(frames);
      // Keeps each fade shorter than the trimmed sound: with 4000 rendered frames a fade of 6000
      // becomes 3999, and with one frame or none it becomes 0.
      const auto cap = rendered > 0 ? rendered - 1 : 0;
      edit.fadeIn = std::min(edit.fadeIn, cap);
      edit.fadeOut = std::min(edit.fadeOut, cap);
      edit.validate();
      kit.setLayerEdit(layers.front().id(), edit);
    }
    // The markers are back where the kit has them, so the saved snapshot is restored instead of
    // compiling an equal one.
    if (kit.sameContent(currentState->kit)) {
      end();
      return;
    }

    ProcessingThreadCap threadCap(preparedAudio.processingThreadCap());
    auto& kitAudio = preparedAudio;
    // Gathers the buffers still alive in the prepared audio and in the engine; one held by both is
    // listed once.
    std::vector<std::shared_ptr<const engine::DecodedAudio>> live;
    for (const auto& weak : kitAudio.retained())
      addOnce(live, weak.lock());
    std::vector<std::shared_ptr<const engine::DecodedAudio>> engineHeld;
    shared.engine().collectLiveAudio(engineHeld);
    for (auto& held : engineHeld)
      addOnce(live, std::move(held));
    std::vector<engine::PreparedSample> samples;
    for (const auto& prepared : preparedAudio.pads())
      if (prepared && std::none_of(samples.begin(), samples.end(),
                                   [&](const engine::PreparedSample& held) { return held.id() == prepared->id(); }))
        samples.push_back(*prepared);
    // Compiling fills this local cache, which replaces the shared one only after the engine has
    // accepted the snapshot.
    auto cache = preparedAudio.pitchCache();
    engine::PitchPreparationContext context;
    context.cache = &cache;
    context.retainedAudio = live;
    context.liveBudget = preparedAudio.budget();
    context.tempo = sampleEdits.effectTempo();
    const auto rate = static_cast<std::uint32_t>(shared.preparations().preparedRate());

    // Compiled once and kept for the following previews, so end() returns to the unedited kit and
    // not to an earlier marker position. `base` is set after compile(), which leaves it null if
    // that throws.
    if (base == nullptr) {
      saved = engine::PlaybackSnapshot::compile(currentState->kit, samples, rate, currentState->renderer, context);
      base = currentState;
      outputGeneration = shared.engineOutputGeneration();
    }
    auto edited = engine::PlaybackSnapshot::compile(kit, samples, rate, currentState->renderer, context);
    const auto retained = edited->retainedAudio();
    if (shared.engine().installPlaybackSnapshot(edited, std::nullopt, shared.engineOutputGeneration())) {
      kitAudio.replacePitchCache(std::move(cache));
      kitAudio.dropExpired();
      for (const auto& buffer : retained)
        kitAudio.retain(buffer);
    }
  } catch (const std::exception& error) {
    end();
    samplerStatus.show("Could not preview the cue position: " + juce::String::fromUTF8(error.what()), true);
  }
}

void SamplerCuePreviewPart::end() {
  const auto lock = shared.lockEngineState();
  if (base != nullptr && base == shared.state() && !replaced && saved != nullptr && hosting.recallCurrent() &&
      shared.engineOutputGeneration() == outputGeneration)
    shared.engine().installPlaybackSnapshot(saved, std::nullopt, shared.engineOutputGeneration());
  base = nullptr;
  saved.reset();
  replaced = false;
}

// Without a preview there is nothing to mark. With one, the flag keeps end() from installing the
// saved snapshot over the newer playback.
void SamplerCuePreviewPart::playbackReplaced() {
  replaced = base != nullptr;
}

// In both cases end() installs nothing, so this only releases a baseline that no longer fits.
void SamplerCuePreviewPart::followKit() {
  if (base != nullptr && (base != shared.state() || replaced))
    end();
}

} // namespace sorvane::prototype::workspace
