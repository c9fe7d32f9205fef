#pragma once

#include "kit/Kit.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace sorvane::prototype {

// The candidates of a cue detection, the user's edits to them, and which of
// them become cues on which destination pads. Pure: the sampler view keeps
// the lists and calls these on its message thread.
class DetectedCueList {
public:
  static constexpr int padCount = static_cast<int>(domain::Kit::padCount);

  struct Detection {
    std::uint64_t id = 0; // the candidate's peak; the range start for the range-start cue
    std::uint64_t start = 0;
    double strength = 0.0;
    int pad = -1;
    bool excluded = false;
    bool edited = false;
    std::uint64_t attack = 0;
  };
  struct CueEdit {
    std::optional<std::uint64_t> movedStart, attack;
    double strength = 0.0;
    bool excluded = false;
  };
  using Edits = std::map<std::uint64_t, CueEdit>;
  struct Candidate {
    std::uint64_t peak = 0, start = 0;
    double strength = 0.0;
    std::uint64_t attack = 0;
  };
  // A cue the kit already holds; `end` when it has one of its own.
  struct KitCue {
    int pad = -1;
    std::uint64_t start = 0;
    std::optional<std::uint64_t> end;
  };
  struct Assignment {
    std::vector<Detection> cues; // ascending starts, no two alike
    std::vector<int> pads;
    std::vector<std::uint64_t> starts;
    std::optional<std::uint64_t> selectedId;
  };

  // Whether a selection made for [rangeStart, rangeEnd) can be taken over:
  // increasing starts inside the range, peaks after its start, attacks
  // between the range start and their peak, finite strengths.
  static bool validSelection(std::uint64_t rangeStart, std::uint64_t rangeEnd,
                             const std::vector<Candidate>& candidates);

  // The detection list of a result made for [rangeStart, rangeEnd): the
  // range-start cue, then the candidates, then the edits re-applied.
  static std::vector<Detection> takeOver(std::uint64_t rangeStart, std::uint64_t rangeEnd,
                                         const std::vector<Candidate>& candidates, const Edits& edits);

  // Chooses one cue per destination pad, edited ones first, then the
  // strongest, and pairs them in time order with the pads in ascending order.
  // `previousCues` locates the selection when its cue is no longer chosen.
  static Assignment assign(const std::vector<Detection>& detections, const std::array<bool, padCount>& destinations,
                           std::optional<std::uint64_t> selectedId, const std::vector<Detection>& previousCues);

  // Where cue `index` may be moved to: after the previous cue and before the
  // next one, else within [first, last].
  static std::uint64_t clampMovedStart(const std::vector<Detection>& cues, std::size_t index, std::uint64_t frame,
                                       std::uint64_t first, std::uint64_t last);

  // The end of cue `index`'s sound: the next planned cue, a kit cue that stays
  // on its pad, or the range end; a kit cue's own end on the cue's pad wins.
  static std::uint64_t assignmentEnd(const std::vector<Detection>& cues, std::size_t index, std::uint64_t rangeEnd,
                                     const std::vector<KitCue>& kit);

  // Records the exclusion of `cue` in the edits and the detection list.
  static void exclude(const Detection& cue, Edits& edits, std::vector<Detection>& detections);
  // Records `cue` (its start already moved) as edited in both.
  static void recordMove(Detection& cue, Edits& edits, std::vector<Detection>& detections);
};

} // namespace sorvane::prototype
