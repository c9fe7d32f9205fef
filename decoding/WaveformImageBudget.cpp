/*
 * Takes image bytes from shared atomic counters and gives them back. reserve charges the state
 * first, then wraps the grant in a Reservation whose destructor returns it. Reservations share
 * ownership of the state, so one may outlive the budget that made it.
 */
#include "decoding/WaveformImageBudget.h"

namespace sorvane::prototype {

bool WaveformImageBudget::State::tryGrant(std::uint64_t bytes) noexcept {
  if (bytes == 0 || bytes > perImageLimit || bytes > totalLimit) {
    refused.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  // A failed exchange reloads used, so the limit is tested again against the newer total. With 200
  // MiB used, 56 MiB still fits and 57 MiB is refused.
  std::uint64_t used = usedBytes.load(std::memory_order_relaxed);
  do {
    if (used + bytes > totalLimit) {
      refused.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
  } while (!usedBytes.compare_exchange_weak(used, used + bytes, std::memory_order_acq_rel, std::memory_order_relaxed));
  granted.fetch_add(1, std::memory_order_relaxed);
  const std::uint64_t now = used + bytes;
  std::uint64_t peak = peakBytes.load(std::memory_order_relaxed);
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed))
    ;
  return true;
}

void WaveformImageBudget::State::release(std::uint64_t bytes, bool flagged) noexcept {
  usedBytes.fetch_sub(bytes, std::memory_order_acq_rel);
  if (flagged)
    flaggedReleases.fetch_add(1, std::memory_order_relaxed);
}

WaveformImageBudget::WaveformImageBudget() : state_(std::make_shared<State>()) {}

std::shared_ptr<WaveformImageBudget::Reservation> WaveformImageBudget::reserve(const Request& request,
                                                                               bool backsStoredImage) const {
  if (!state_->tryGrant(request.bytes))
    return {};
  std::shared_ptr<Reservation> reservation;
  try {
    reservation = std::make_shared<Reservation>(state_, request.bytes);
  } catch (...) {
    // No Reservation exists yet to return the bytes, so without this they would stay charged for
    // good.
    state_->release(request.bytes, false);
    throw;
  }
  if (backsStoredImage)
    reservation->markStoredImage();
  return reservation;
}

WaveformImageBudget& WaveformImageBudget::shared() {
  // Never destroyed: images released during static destruction still reach it.
  static WaveformImageBudget* budget = new WaveformImageBudget();
  return *budget;
}

} // namespace sorvane::prototype
