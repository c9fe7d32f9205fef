/*
 * Keeps count of the memory held by decoded audio and refuses a buffer that would go over the
 * limit. One form adds up the whole set on each call, the other carries a running remainder that
 * the caller keeps. Sharing is recognised by pointer, so equal audio in two buffers counts twice.
 */
#include "workspace/LiveAudioAccounting.h"

#include <algorithm>
#include <limits>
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
                      std::uint64_t budget, const char* exceededText) {
  if (audio == nullptr || std::find(set.begin(), set.end(), audio) != set.end())
    return;
  const std::uint64_t held = accountedBytes(set);
  const std::uint64_t added = bytesOf(*audio);
  // Testing the new buffer alone first keeps the subtraction from wrapping. With a budget of 100
  // and 60 held, 40 fits and 41 throws.
  if (added > budget || held > budget - added)
    throw std::length_error(exceededText);
  set.push_back(audio);
}

void accountHostedAudio(AccountedAudio& set, const std::shared_ptr<const engine::DecodedAudio>& audio,
                        std::uint64_t& remaining, const char* exceededText) {
  if (audio == nullptr || std::find(set.begin(), set.end(), audio) != set.end())
    return;
  const std::uint64_t added = bytesOf(*audio);
  // Thrown before anything changes, so a refused buffer leaves both the set and the remainder as
  // they were.
  if (added > remaining)
    throw std::length_error(exceededText);
  remaining -= added;
  set.push_back(audio);
}

std::uint64_t convertedAudioBytes(const engine::DecodedAudio& audio, std::uint32_t rate) noexcept {
  const std::uint64_t source = audio.sampleRate();
  if (source == 0)
    return 0;
  const std::uint64_t frames = audio.frameCount();
  const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
  // frames x rate fits unless frames is above 2^64 / 192000; past that the
  // count is far beyond any budget anyway.
  if (rate != 0 && frames > (limit - source / 2) / rate)
    return limit;
  // Half the source rate is added to round to the nearest frame: 441 frames from 44100 to 48000 Hz
  // give 480. Even an empty buffer counts as one frame.
  const std::uint64_t converted = std::max<std::uint64_t>((frames * rate + source / 2) / source, 1);
  const std::uint64_t channels = audio.channelCount();
  // Divides so that the product below cannot overflow; the lower bound of one avoids dividing by
  // zero channels.
  if (converted > limit / 4 / std::max<std::uint64_t>(channels, 1))
    return limit;
  return channels * converted * 4;
}

} // namespace sorvane::prototype
