#include "workspace/LiveAudioTally.h"

#include <algorithm>
#include <stdexcept>

namespace sorvane::prototype {

void LiveAudioTally::add(const std::shared_ptr<const engine::DecodedAudio>& audio) {
  if (audio == nullptr || std::find(counted_.begin(), counted_.end(), audio) != counted_.end())
    return;
  const auto bytes = static_cast<std::uint64_t>(audio->samples().size()) * 4;
  remaining_ = bytes >= remaining_ ? 0 : remaining_ - bytes;
  counted_.push_back(audio);
}

void LiveAudioTally::addHolds(const LiveAudioHolds& holds) {
  for (const auto& weak : holds)
    add(weak.lock());
}

bool admitLiveAudio(LiveAudioHolds& holds, const AccountedAudio& added, std::uint64_t budget) {
  AccountedAudio distinct;
  try {
    for (const auto& weak : holds)
      accountLiveAudio(distinct, weak.lock(), budget);
    for (const auto& audio : added)
      accountLiveAudio(distinct, audio, budget);
  } catch (const std::length_error&) {
    return false;
  }
  std::erase_if(holds, [](const auto& weak) { return weak.expired(); });
  for (const auto& audio : distinct)
    if (std::none_of(holds.begin(), holds.end(), [&](const auto& weak) { return weak.lock() == audio; }))
      holds.push_back(audio);
  return true;
}

} // namespace sorvane::prototype
