/*
 * Works out which pads a preparation request will touch, first settling the kind of change and
 * then choosing between a pad set and a consecutive run.
 */
#include "workspace/PreparationTargets.h"

namespace sorvane::workspace_state {

namespace {

constexpr int padCount = static_cast<int>(domain::PadAddress::padCount);

} // namespace

std::optional<PreparationTargets> preparationTargets(int fileCount, int pad,
                                                     const std::bitset<domain::PadAddress::padCount>& pads,
                                                     Change change, const juce::String& label) {
  PreparationTargets result{change, label, {}};
  if (fileCount > 0 && change != Change::replaceKeepEdits && change != Change::replaceResetEdits &&
      change != Change::bounce) {
    result.change = Change::loadSounds;
    result.label = "load sounds";
  }
  if ((result.change == Change::loadSounds || result.change == Change::bounce) && pads.any()) {
    const int count = static_cast<int>(pads.count());
    // Three selected pads accept one file or three; none or two are refused.
    if (fileCount == 0 || (fileCount > 1 && fileCount != count))
      return std::nullopt;
    for (int p = 0; p < padCount; ++p)
      if (pads.test(static_cast<std::size_t>(p)))
        result.pads.push_back(p);
    return result;
  }
  // Comparing with the room left avoids overflow in `pad + fileCount`. Without files the request
  // passes with an empty pad list.
  if (pad < 0 || fileCount > padCount - pad)
    return std::nullopt;
  for (int i = 0; i < fileCount; ++i)
    result.pads.push_back(pad + i);
  return result;
}

} // namespace sorvane::workspace_state
