/*
 * Counts the bytes held by distinct decoded audio buffers against a budget. LiveAudioTally takes
 * buffers one at a time and stops at 0, while admitLiveAudio and remainingLiveAudio share one pass
 * over the weak holds and then the added audio, which throws once the budget is exceeded.
 * preparedAudio only gathers buffers, so the list it returns may repeat some.
 */
#include "workspace/LiveAudioTally.h"

#include <algorithm>
#include <stdexcept>

namespace sorvane::prototype {

void LiveAudioTally::add(const std::shared_ptr<const engine::DecodedAudio>& audio) {
  if (audio == nullptr || std::find(counted_.begin(), counted_.end(), audio) != counted_.end())
    return;
  // At four bytes a sample, 1,000 samples cost 4,000 bytes; with 3,000 left the unsigned
  // subtraction would wrap, so the result becomes 0 instead.
  const auto bytes = static_cast<std::uint64_t>(audio->samples().size()) * 4;
  remaining_ = bytes >= remaining_ ? 0 : remaining_ - bytes;
  // Keeping a strong reference stops a freed buffer's address from being reused and mistaken for
  // one already counted.
  counted_.push_back(audio);
}

void LiveAudioTally::addHolds(const LiveAudioHolds& holds) {
  for (const auto& weak : holds)
    add(weak.lock());
}

namespace {

AccountedAudio distinctLiveAudio(const LiveAudioHolds& holds, const AccountedAudio& added, std::uint64_t budget,
                                 const char* exceededText) {
  AccountedAudio distinct;
  for (const auto& weak : holds)
    accountLiveAudio(distinct, weak.lock(), budget, exceededText);
  for (const auto& audio : added)
    accountLiveAudio(distinct, audio, budget, exceededText);
  return distinct;
}

} // namespace

bool admitLiveAudio(LiveAudioHolds& holds, const AccountedAudio& added, std::uint64_t budget) {
  AccountedAudio distinct;
  try {
    distinct = distinctLiveAudio(holds, added, budget, liveAudioBudgetText);
  } catch (const std::length_error&) {
    return false;
  }
  // `holds` is first touched here, after the only refusal; `distinct` keeps the admitted buffers
  // alive meanwhile.
  std::erase_if(holds, [](const auto& weak) { return weak.expired(); });
  for (const auto& audio : distinct)
    if (std::none_of(holds.begin(), holds.end(), [&](const auto& weak) { return weak.lock() == audio; }))
      holds.push_back(audio);
  return true;
}

std::uint64_t remainingLiveAudio(const LiveAudioHolds& holds, const AccountedAudio& added, std::uint64_t budget,
                                 const char* exceededText) {
  return budget - accountedBytes(distinctLiveAudio(holds, added, budget, exceededText));
}

AccountedAudio preparedAudio(const workspace_state::PreparedState& prepared) {
  AccountedAudio audio;
  for (const auto& sample : prepared.preparedSamples) {
    audio.push_back(sample.source());
    audio.push_back(sample.prepared());
  }
  audio.insert(audio.end(), prepared.retainedAudio.begin(), prepared.retainedAudio.end());
  for (const auto& held : prepared.pitchContext.retainedAudio())
    audio.push_back(held);
  return audio;
}

} // namespace sorvane::prototype
