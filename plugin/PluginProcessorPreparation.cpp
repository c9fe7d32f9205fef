/*
 * Builds a complete playback setup for a project aside from the running one, and keeps the audio
 * memory in use within a budget. The build goes from note map and controller bindings to samples
 * at the host rate, then to a compiled snapshot and an activated kernel that is ready to install.
 * Audio already live and audio being added are counted together, since old and new sound exist
 * side by side during a change. Going over the budget ends the work with an exception, before
 * anything is installed.
 */
#include "plugin/PluginProcessor.h"

#include "engine/PlaybackSnapshot.h"
#include "engine/SampleRateConversion.h"
#include "kit/PadAddress.h"
#include "workspace/LiveAudioAccounting.h"

#include <algorithm>
#include <stdexcept>

namespace sorvane::plugin {
namespace {

using prototype::AccountedAudio;

void addCountedAudio(AccountedAudio& counted, const std::shared_ptr<const engine::DecodedAudio>& audio,
                     std::uint64_t budget) {
  prototype::accountLiveAudio(counted, audio, budget, liveAudioExceededText);
}

// Adds pads to the notes of a controller profile; one note can hold several pads. Without notes of
// its own, entry 0 answers to note 36, entry 91 to 127, and entry 92 wraps to 0. Notes of 128 and
// above are skipped because the map has no place for them.
void mapProfile(const domain::ControllerProfile& profile, const domain::PadAddress& current,
                prototype::SamplerAudio::NoteMap& map) {
  const bool notes = profile.hasPadNotes();
  const auto apply = [&](std::size_t entry, std::size_t pad) {
    if (!notes) {
      map[(entry + 36) % 128].set(pad);
      return;
    }
    for (const std::uint8_t note : profile.padNotes(entry))
      if (note < 128)
        map[note].set(pad);
  };
  // With a shared bank, the same physical pads play whichever bank is selected: if the shared bank
  // is 0 and the current bank is 2, entry k triggers slot k of bank 2. The map therefore depends
  // on the selected pad and has to be rebuilt when its bank changes.
  if (const auto& shared = profile.sharedBank()) {
    const std::size_t bank = current.bank();
    if (bank >= domain::PadAddress::bankCount)
      return;
    for (std::size_t k = 0; k < domain::PadAddress::slotsPerBank; ++k)
      apply(std::size_t{*shared} * domain::PadAddress::slotsPerBank + k, bank * domain::PadAddress::slotsPerBank + k);
    return;
  }
  for (std::size_t p = 0; p < domain::ControllerProfile::padCount; ++p)
    apply(p, p);
}

} // namespace

// Throws if the controller binding can't be resolved, the budget is exceeded or the kernel refuses
// the snapshot. The result is a local value until it is returned, so a failure leaves no
// half-built setup behind.
HostPlayback PluginProcessor::prepareHostPlayback(const state::ProjectState& project, const HostPadSamples& samples,
                                                  std::uint32_t rate,
                                                  std::span<const std::shared_ptr<const engine::DecodedAudio>> live,
                                                  std::optional<double> tempo, std::uint64_t budget) {
  HostPlayback playback;
  const auto& kit = project.kit;
  for (const auto& pad : kit.pads())
    if (pad.playback().mode() == domain::PadPlaybackMode::hold)
      playback.anyHold = true;
  // The default layout, with pad 0 on note 36, applies only when the project has no controller
  // binding.
  for (std::size_t p = 0; p < domain::PadAddress::padCount; ++p)
    playback.noteMap[(p + 36) % 128].set(p);

  if (project.controllerBinding) {
    const auto resolved = state::resolveControllerProfileBinding(*project.controllerBinding, {});
    if (!resolved)
      throw std::runtime_error(resolved.error());
    const auto& profile = resolved.value().profile.profile;
    // The default notes are cleared first; otherwise pads would answer to them as well as to the
    // profile's notes.
    playback.noteMap = {};
    mapProfile(profile, project.selectedPad, playback.noteMap);
    for (std::size_t a = 0; a < playback.bindings.size(); ++a) {
      const auto& binding = profile.actionBinding(static_cast<domain::ControllerAction>(a));
      if (binding.present)
        playback.bindings[a] = {binding.kind, binding.channel, binding.number, 1};
    }
  }
  // Without a host rate nothing can be converted or compiled. The caller gets the maps and the
  // hold flag, with no kernel and no prepared samples.
  if (rate == 0)
    return playback;

  // All live and source audio is counted before the first conversion, so the remaining budget
  // below already allows for sources of later pads.
  AccountedAudio counted;
  for (const auto& audio : live)
    addCountedAudio(counted, audio, budget);
  for (const auto& sample : samples)
    if (sample)
      addCountedAudio(counted, sample->audio, budget);

  for (const auto& sample : samples) {
    if (!sample || sample->audio == nullptr)
      continue;
    const auto& id = sample->source.id();
    // Pads that share a source id share one prepared sample, so the source is converted and
    // counted once.
    if (std::any_of(playback.preparedSamples.begin(), playback.preparedSamples.end(),
                    [&](const engine::PreparedSample& p) { return p.id() == id; }))
      continue;
    const auto& audio = *sample->audio;
    const std::uint64_t remaining = budget - std::min(budget, prototype::accountedBytes(counted));
    if (audio.sampleRate() != rate) {
      const std::uint64_t source = audio.sampleRate();
      // The frame count is rounded to the nearest: 100 frames from 44100 to 48000 give (4800000 +
      // 22050) / 44100 = 109. In stereo at four bytes a value that is 872 bytes. Checking this
      // first refuses an oversized conversion before any work is spent on it.
      const std::uint64_t estimate = (audio.frameCount() * rate + source / 2) / source;
      if (std::uint64_t{audio.channelCount()} * std::max<std::uint64_t>(estimate, 1) * 4 > remaining)
        throw std::length_error(hostRateExceededText);
    }
    playback.preparedSamples.emplace_back(
        id, sample->audio, rate,
        engine::SampleConversionLimits{remaining, 160'000'000'000ULL, [] { return false; }, 2});
    // The converted audio is added at once, so each following sample sees a smaller remainder.
    addCountedAudio(counted, playback.preparedSamples.back().prepared(), budget);
  }

  const auto& kitTempo = kit.playbackTempo();
  // An external tempo is used only if the kit follows it and it lies from 20 to 300, ends
  // included. At 400, or with no tempo given, the kit's own target applies. NaN fails both
  // comparisons and also falls back.
  const bool followed = kitTempo.followExternalTempo && tempo && *tempo >= 20.0 && *tempo <= 300.0;
  engine::PitchPreparationContext context;
  context.retainedAudio = counted;
  context.liveBudget = budget;
  context.tempo = followed ? *tempo : kitTempo.targetBpm;
  auto snapshot = engine::PlaybackSnapshot::compile(kit, playback.preparedSamples, rate, project.renderer, context);
  // The audio list and tail lengths must be read before the snapshot is moved into the kernel
  // below.
  playback.snapshotAudio = snapshot->retainedAudio();
  playback.tailBySource = snapshot->longestLayerSeconds(true);
  playback.tailByEdit = snapshot->longestLayerSeconds(false);
  auto kernel = std::make_unique<engine::PlaybackKernel>(engine::PlaybackKernel::maxVoices,
                                                         prototype::SamplerAudio::scratchFrames, rate);
  if (kernel->loadSnapshot(1, std::move(snapshot)) != 0)
    throw std::runtime_error(hostKernelFailedText);
  kernel->activate();
  playback.kernel = std::move(kernel);
  return playback;
}

// Uses the tempo of this moment, taken from the clock, so the first render already matches the
// host.
HostPlayback PluginProcessor::prepareForHost(const state::ProjectState& project, const HostPadSamples& samples,
                                             std::uint32_t rate) {
  engine_.effectiveTempo(effectTempoClock_->now());
  const double tempo = engine_.effectiveTempoValue();
  const auto live = collectLiveAudio();
  return prepareHostPlayback(project, samples, rate, live, tempo);
}

// Gathers audio from the engine, the pads, the prepared samples and the snapshot. The returned
// shared pointers keep that audio alive after the mutex is released. Callers may already hold the
// mutex, as it is recursive.
SharedAudioList PluginProcessor::collectLiveAudio() {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  SharedAudioList live;
  engine_.collectLiveAudio(live);
  for (const auto& sample : *padSamples_)
    if (sample && sample->audio != nullptr)
      live.push_back(sample->audio);
  for (const auto& prepared : playback_.preparedSamples) {
    live.push_back(prepared.source());
    live.push_back(prepared.prepared());
  }
  live.insert(live.end(), playback_.snapshotAudio.begin(), playback_.snapshotAudio.end());
  return live;
}

std::uint64_t PluginProcessor::remainingLiveAudioBudget() {
  AccountedAudio counted;
  for (const auto& audio : collectLiveAudio())
    addCountedAudio(counted, audio, liveAudioBudgetBytes);
  return liveAudioBudgetBytes - prototype::accountedBytes(counted);
}

// Has no return value: passing the budget shows up as an exception from the counting. Call it with
// the mutex held right before an install, so that the live audio it counts is still what the new
// setup will sit beside.
void PluginProcessor::checkLiveAudioBudget(const HostPadSamples& incoming, const HostPlayback& playback,
                                           std::span<const std::shared_ptr<const engine::DecodedAudio>> extra) {
  AccountedAudio counted;
  for (const auto& audio : collectLiveAudio())
    addCountedAudio(counted, audio, liveAudioBudgetBytes);
  for (const auto& sample : incoming)
    if (sample)
      addCountedAudio(counted, sample->audio, liveAudioBudgetBytes);
  for (const auto& prepared : playback.preparedSamples) {
    addCountedAudio(counted, prepared.source(), liveAudioBudgetBytes);
    addCountedAudio(counted, prepared.prepared(), liveAudioBudgetBytes);
  }
  for (const auto& audio : playback.snapshotAudio)
    addCountedAudio(counted, audio, liveAudioBudgetBytes);
  for (const auto& audio : extra)
    addCountedAudio(counted, audio, liveAudioBudgetBytes);
}

} // namespace sorvane::plugin
