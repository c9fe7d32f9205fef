/*
 * Turns the candidates of a detection into a ranked choice of cues on pads. A checked selection
 * goes through takeOver, which builds the list and re-applies the edits by ID, and assign then
 * picks cues from that list. exclude and recordMove write to both the edits and the current list,
 * so a change shows in the next assign and also survives the next takeOver. The functions are
 * static and keep no state, so the caller owns the lists and passes them in.
 */
#include "sampler/DetectedCueList.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <numeric>

namespace sorvane::prototype {

bool DetectedCueList::validSelection(std::uint64_t rangeStart, std::uint64_t rangeEnd,
                                     const std::vector<Candidate>& candidates) {
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const auto& c = candidates[i];
    if (c.start < rangeStart || c.start >= rangeEnd || (i > 0 && c.start <= candidates[i - 1].start))
      return false;
    // A peak becomes the detection's ID, so one equal to the range start would clash with the
    // range-start cue. A strength that is not a number would break the ordering in assign.
    if (c.peak <= rangeStart || c.peak >= rangeEnd || c.attack < rangeStart || c.attack > c.peak ||
        !std::isfinite(c.strength))
      return false;
  }
  return true;
}

std::vector<DetectedCueList::Detection> DetectedCueList::takeOver(std::uint64_t rangeStart, std::uint64_t rangeEnd,
                                                                  const std::vector<Candidate>& candidates,
                                                                  const Edits& edits) {
  std::vector<Detection> list;
  list.reserve(candidates.size() + 1);
  // The range start always offers a cue, ranked above every found one.
  list.push_back({rangeStart, rangeStart, std::numeric_limits<double>::max(), -1, false, false, 0});
  for (const auto& c : candidates)
    list.push_back({c.peak, c.start, c.strength, -1, false, false, c.attack});
  // The last frame of the half-open range. For an empty range it falls back to the start, which
  // keeps the clamp bounds in order.
  const std::uint64_t last = rangeEnd > rangeStart ? rangeEnd - 1 : rangeStart;
  for (const auto& [id, edit] : edits) {
    auto found = std::find_if(list.begin(), list.end(), [id = id](const Detection& d) { return d.id == id; });
    if (found == list.end()) {
      // A moved cue outlives a detection that no longer finds it.
      if (!edit.movedStart)
        continue;
      list.push_back({id, *edit.movedStart, edit.strength, -1, false, false, edit.attack.value_or(id)});
      found = list.end() - 1;
    }
    auto& detection = *found;
    if (edit.movedStart) {
      // Only the list gets the clamped start; the edit keeps the original. In the range 1000 to
      // 5000, a cue moved to 6000 starts at 4999 here and returns to 6000 in a wider range.
      detection.start = std::clamp(*edit.movedStart, rangeStart, last);
      detection.edited = true;
    }
    detection.excluded = edit.excluded;
  }
  return list;
}

DetectedCueList::Assignment DetectedCueList::assign(const std::vector<Detection>& detections,
                                                    const std::array<bool, padCount>& destinations,
                                                    std::optional<std::uint64_t> selectedId,
                                                    const std::vector<Detection>& previousCues) {
  // Stays 0 if nothing was selected or the cue is not in the previous list, which makes the first
  // cue the selection below.
  std::uint64_t rememberedStart = 0;
  if (selectedId)
    for (const auto& cue : previousCues)
      if (cue.id == *selectedId) {
        rememberedStart = cue.start;
        break;
      }
  std::vector<int> pads;
  for (int p = 0; p < padCount; ++p)
    if (destinations[static_cast<std::size_t>(p)])
      pads.push_back(p);

  std::vector<std::size_t> order;
  order.reserve(detections.size());
  for (std::size_t i = 0; i < detections.size(); ++i)
    if (!detections[i].excluded)
      order.push_back(i);
  // Edited cues outrank even the range-start cue, so enough of them can push it out. Start and ID
  // settle ties, which keeps the choice the same from run to run.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    const auto& a = detections[x];
    const auto& b = detections[y];
    if (a.edited != b.edited)
      return a.edited;
    if (a.strength != b.strength)
      return a.strength > b.strength;
    if (a.start != b.start)
      return a.start < b.start;
    return a.id < b.id;
  });

  Assignment result;
  result.cues.reserve(pads.size());
  // Starts taken so far, kept sorted so that many detections stay cheap.
  std::vector<std::uint64_t> taken;
  taken.reserve(pads.size());
  for (const auto i : order) {
    if (result.cues.size() >= pads.size())
      break;
    const auto& d = detections[i];
    const auto at = std::lower_bound(taken.begin(), taken.end(), d.start);
    // The higher-ranked cue already holds this start. The duplicate uses up no pad, so the next
    // candidate gets a chance.
    if (at != taken.end() && *at == d.start)
      continue;
    taken.insert(at, d.start);
    result.cues.push_back(d);
  }
  std::stable_sort(result.cues.begin(), result.cues.end(),
                   [](const Detection& a, const Detection& b) { return a.start < b.start; });
  // Ranking decides who gets in, time decides the pad. Chosen starts 900, 0 and 400 on pads 2, 5
  // and 7 become 0 on 2, 400 on 5 and 900 on 7. There are never more cues than pads, and with
  // fewer cues the highest pads stay unused.
  for (std::size_t i = 0; i < result.cues.size(); ++i) {
    result.cues[i].pad = pads[i];
    result.pads.push_back(pads[i]);
    result.starts.push_back(result.cues[i].start);
  }

  if (result.cues.empty())
    return result;
  if (selectedId &&
      std::any_of(result.cues.begin(), result.cues.end(), [&](const Detection& c) { return c.id == *selectedId; })) {
    result.selectedId = selectedId;
    return result;
  }
  // If the selected cue is gone, the selection moves to the first cue at or after its old start,
  // or to the last cue if none follows.
  const auto next = std::find_if(result.cues.begin(), result.cues.end(),
                                 [&](const Detection& c) { return c.start >= rememberedStart; });
  result.selectedId = next != result.cues.end() ? next->id : result.cues.back().id;
  return result;
}

std::uint64_t DetectedCueList::clampMovedStart(const std::vector<Detection>& cues, std::size_t index,
                                               std::uint64_t frame, std::uint64_t first, std::uint64_t last) {
  assert(index < cues.size());
  // Between neighbours at 100 and 200 the limits are 101 and 199; first and last apply only where
  // a neighbour is absent. The test for a start above 0 keeps the unsigned subtraction from
  // wrapping.
  const std::uint64_t lower = index > 0 ? cues[index - 1].start + 1 : first;
  const std::uint64_t upper = index + 1 < cues.size() && cues[index + 1].start > 0 ? cues[index + 1].start - 1 : last;
  // Neighbours one frame apart leave no room: the upper bound wins.
  if (frame >= upper)
    return upper;
  return std::max(frame, lower);
}

std::uint64_t DetectedCueList::assignmentEnd(const std::vector<Detection>& cues, std::size_t index,
                                             std::uint64_t rangeEnd, const std::vector<KitCue>& kit) {
  if (index >= cues.size())
    return rangeEnd;
  const auto& cue = cues[index];
  // An end at or before the cue's new start is ignored, and the end is then derived from the
  // neighbours below.
  if (cue.pad >= 0)
    for (const auto& k : kit)
      if (k.pad == cue.pad && k.end && *k.end > cue.start)
        return std::min(*k.end, rangeEnd);
  std::uint64_t end = rangeEnd;
  for (const auto& other : cues)
    if (other.pad >= 0 && other.start > cue.start)
      end = std::min(end, other.start);
  // A kit cue whose pad gets a planned cue is about to be replaced and must not cut the sound.
  // With planned starts 1000 and 4000 and a kit cue at 3000, the first cue ends at 3000 if that
  // kit cue stays, else at 4000.
  for (const auto& k : kit) {
    const bool replaced =
        std::any_of(cues.begin(), cues.end(), [&](const Detection& c) { return c.pad >= 0 && c.pad == k.pad; });
    if (!replaced && k.start > cue.start)
      end = std::min(end, k.start);
  }
  return end;
}

void DetectedCueList::exclude(const Detection& cue, Edits& edits, std::vector<Detection>& detections) {
  // Creates the entry if there is none. An earlier move is left in place, so the excluded cue
  // still remembers its moved start.
  auto& edit = edits[cue.id];
  edit.strength = cue.strength;
  edit.excluded = true;
  edit.attack = cue.attack;
  for (auto& d : detections)
    if (d.id == cue.id)
      d.excluded = true;
}

void DetectedCueList::recordMove(Detection& cue, Edits& edits, std::vector<Detection>& detections) {
  cue.edited = true;
  auto& edit = edits[cue.id];
  edit.movedStart = cue.start;
  // Strength and attack are stored so that takeOver can rebuild the cue when a later detection
  // lacks its candidate.
  edit.strength = cue.strength;
  edit.attack = cue.attack;
  for (auto& d : detections)
    if (d.id == cue.id) {
      d = cue;
      // Pads belong to an assignment, not to the detection list; assign hands them out anew.
      d.pad = -1;
    }
}

} // namespace sorvane::prototype
