/*
 * Builds an edited copy of a kit in which the given cues become pads that play slices of one
 * source. For each cue in turn, the pad and start are checked, the end is resolved against the
 * other cues, and the pad is then left alone, edited in place or rebuilt. The choke group is
 * picked at most once per call and shared by the pads that need one. Work happens on the copy
 * alone, so an exception at any cue leaves the caller's kit as it was.
 */
#include "sampler/CueAssignmentKit.h"

#include "kit/PadPlaybackSettingsFactory.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <utility>

namespace sorvane::prototype {
namespace {

constexpr std::uint8_t maximumChosenGroup = 10;

// The size test comes first, so an empty pad gives false and front() is not reached.
bool playsOnly(const domain::Pad& pad, const domain::SampleId& sampleId) {
  return pad.layers().size() == 1 && pad.layers().front().sampleId() == sampleId;
}

// With end 0, the end starts at the source length and shrinks to the nearest larger start. Cues at
// 0, 1000 and 4000 in 10000 frames end at 1000, 4000 and 10000. Cues with equal starts do not
// shorten each other.
std::uint64_t resolvedEnd(const SamplerCue& cue, const std::vector<SamplerCue>& cues, std::uint64_t frames) {
  std::uint64_t end = cue.endFrame;
  if (end == 0) {
    end = frames;
    for (const auto& other : cues)
      if (other.startFrame > cue.startFrame && other.startFrame < end)
        end = other.startFrame;
  }
  if (end <= cue.startFrame || end > frames)
    throw std::invalid_argument("Choose a pad end after its start and within the source.");
  return end;
}

// The group this source's pads share: one only they use, else the lowest free
// one. Groups above 10 stay for the user.
std::uint8_t sourceChokeGroup(const domain::Kit& kit, const domain::SampleId& sampleId) {
  // Indexed by group number, 0 to 32; bitset::set throws std::out_of_range above that.
  std::bitset<33> used;
  std::bitset<33> shared;
  for (const auto& pad : kit.pads()) {
    const auto group = pad.playback().chokeGroup();
    if (group == 0)
      continue;
    used.set(group);
    // An empty pad or one with several layers also marks its group as shared, so a group counts as
    // this source's own only if each pad in it plays nothing else.
    if (!playsOnly(pad, sampleId))
      shared.set(group);
  }
  // With group 1 on a foreign pad and group 2 on this source's pads alone, 2 is chosen. If a
  // foreign pad also uses 2, the second loop gives 3 when that is free.
  for (std::uint8_t group = 1; group <= maximumChosenGroup; ++group)
    if (used.test(group) && !shared.test(group))
      return group;
  for (std::uint8_t group = 1; group <= maximumChosenGroup; ++group)
    if (!used.test(group))
      return group;
  throw std::invalid_argument("All 10 choke groups are in use. Free one group before assigning this sample's cues.");
}

// The settings are rebuilt as a whole, so each value that should survive has to be passed on here.
domain::PadPlaybackSettings withChokeGroup(const domain::PadPlaybackSettings& p, std::uint8_t group) {
  return domain::makePadPlaybackSettings(p.voiceLimit(), group, static_cast<std::uint8_t>(p.mode()),
                                         p.gateReleaseMilliseconds(), p.balancePercent(), p.attackMilliseconds(),
                                         p.decayMilliseconds(), p.sustainPercent());
}

} // namespace

// A source at 120 BPM and a target of 100 BPM give 1200. The clamp comes before the cast, so the
// value fits 16 bits.
std::uint16_t cueTimePermille(const SamplerTempoOptions& tempo) {
  if (!tempo.usable())
    return 1000;
  const double permille = std::round(tempo.sourceBpm / tempo.targetBpm * 1000.0);
  return static_cast<std::uint16_t>(std::clamp(permille, 67.0, 15000.0));
}

CueAssignmentKit buildCueAssignmentKit(const domain::Kit& current, const domain::SampleSource& source,
                                       std::uint64_t sourceFrames, const std::vector<SamplerCue>& cues,
                                       const SamplerTempoOptions& tempo,
                                       const std::function<domain::LayerId()>& newLayerId) {
  CueAssignmentKit result{current, {}, false};
  auto& kit = result.kit;
  const auto& sampleId = source.id();
  if (kit.findSource(sampleId) == kit.sources().end())
    kit.addSource(source);

  std::bitset<domain::Kit::padCount> seen;
  std::optional<std::uint8_t> group;
  // Implicit ends made explicit, applied only when nothing else changes, so
  // that matching cues alone never start a preparation.
  std::vector<std::pair<domain::LayerId, domain::SampleEditSettings>> deferred;

  for (const auto& cue : cues) {
    // The pad range is tested before the cast and the bitset lookup, which need a valid index. The
    // start check also guarantees resolvedEnd a start inside the source.
    if (cue.pad < 0 || cue.pad >= static_cast<int>(domain::Kit::padCount) || cue.startFrame >= sourceFrames ||
        seen.test(static_cast<std::size_t>(cue.pad)))
      throw std::invalid_argument("Choose valid, unique cue pads.");
    const auto index = static_cast<std::size_t>(cue.pad);
    seen.set(index);
    const auto end = resolvedEnd(cue, cues, sourceFrames);

    const auto& pad = kit.pad(index);
    const bool reuse = playsOnly(pad, sampleId);
    if (reuse) {
      const auto& edit = pad.layers().front().edit();
      // Time is not compared, so a new tempo alone leaves a matching pad as it is. Such a pad also
      // skips the choke group step below and keeps group 0 if it has that.
      if (edit.trimStart == cue.startFrame && edit.pitchCents == cue.pitchCents && edit.engine == cue.engine &&
          edit.effectiveTrimEnd(sourceFrames) == end) {
        if (!edit.trimEnd) {
          auto explicitEnd = edit;
          explicitEnd.trimEnd = end;
          explicitEnd.validate();
          deferred.emplace_back(pad.layers().front().id(), explicitEnd);
        }
        continue;
      }
    }

    // A pad that already has a group keeps it.
    if (pad.playback().chokeGroup() == 0) {
      if (!group)
        group = sourceChokeGroup(kit, sampleId);
      kit.setPadPlayback(index, withChokeGroup(pad.playback(), *group));
    }

    domain::SampleEditSettings edit;
    // A reused pad keeps its own Time, fades and other edit values; the tempo sets Time for
    // re-created pads only.
    if (reuse) {
      edit = kit.pad(index).layers().front().edit();
    } else {
      edit.timePermille = cueTimePermille(tempo);
    }
    edit.pitchCents = cue.pitchCents;
    edit.engine = cue.engine;
    edit.trimStart = cue.startFrame;
    edit.trimEnd = end;
    edit.validate();
    // The fades are capped before the source check, which refuses them too long.
    const auto rendered = domain::stretchedFrameCount(end - cue.startFrame, edit.timePermille);
    // A slice that renders to 1000 frames allows fades of up to 999. The zero case keeps the
    // subtraction from going below zero.
    const auto longestFade = rendered > 0 ? rendered - 1 : 0;
    edit.fadeIn = std::min(edit.fadeIn, longestFade);
    edit.fadeOut = std::min(edit.fadeOut, longestFade);
    edit.validate();
    edit.validateForSource(sourceFrames);

    if (reuse) {
      kit.setLayerEdit(kit.pad(index).layers().front().id(), edit);
    } else {
      // Both are copied by value before clearPad, and playback is read after the group step, so a
      // group just given to the pad survives the rebuild.
      const auto playback = kit.pad(index).playback();
      const auto appearance = kit.pad(index).appearance();
      kit.clearPad(index);
      kit.setPadPlayback(index, playback);
      kit.setPadAppearance(index, appearance);
      kit.addLayer(index, domain::Layer(newLayerId(), sampleId, edit));
      result.recreatedPads.set(index);
    }
  }

  // Tested once, before the first deferred edit. If a cue has changed the kit, the deferred ends
  // are dropped and those layers keep their implicit end.
  if (kit.sameContent(current))
    for (const auto& [layerId, edit] : deferred)
      kit.setLayerEdit(layerId, edit);
  result.changed = !kit.sameContent(current);
  return result;
}

} // namespace sorvane::prototype
