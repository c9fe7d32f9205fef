#include "workspace/LiveAudioAccounting.h"

#include <algorithm>
#include <stdexcept>

namespace sorvane::prototype {
namespace {

std::uint64_t bytesOf(const engine::DecodedAudio& audio) noexcept {
  return static_cast<std::uint64_t>(audio.samples().size()) * 4;
}

} // namespace

std::uint64_t accountedBytes(const AccountedAudio& set) noexcept {
  std::uint64_t total = 0;
  for (const auto& audio : set)
    total += bytesOf(*audio);
  return total;
}

void accountLiveAudio(AccountedAudio& set, const std::shared_ptr<const engine::DecodedAudio>& audio,
                      std::uint64_t budget) {
  if (audio == nullptr || std::find(set.begin(), set.end(), audio) != set.end())
    return;
  const std::uint64_t held = accountedBytes(set);
  const std::uint64_t added = bytesOf(*audio);
  if (added > budget || held > budget - added)
    throw std::length_error(liveAudioBudgetText);
  set.push_back(audio);
}

} // namespace sorvane::prototype
