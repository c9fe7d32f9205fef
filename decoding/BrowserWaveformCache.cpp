/*
 * Keeps finished waveform peaks in a fixed array of slots and hands them out as shared pointers,
 * so a result outlives its eviction for as long as a caller holds it. A lookup first asks whether
 * the key's file is still current and drops the matching entry if it isn't. A store validates its
 * input, builds the result to learn its exact byte charge, then evicts until that charge fits. The
 * running totals mirror the slots, so the private helpers that change them rely on the caller
 * holding mutex_.
 */
#include "decoding/BrowserWaveformCache.h"

#include <algorithm>
#include <cmath>

namespace sorvane::prototype {

namespace {

// The peak count must match exactly: with a budget of 2048, a file of 100 frames needs 100 peaks
// and one of 1000000 frames needs 2048. Each peak must be finite and span zero.
bool isValid(const BrowserWaveformKey& key, const std::vector<BrowserWaveformCache::Peak>& peaks, double duration,
             std::uint64_t frames) {
  if (key.path.empty() || key.extra1 == 0 || key.sampleRate < 8000 || key.sampleRate > 192000 || key.extra2 < 1 ||
      key.extra2 > 16384 || key.kind > 1)
    return false;
  if (!std::isfinite(duration) || duration <= 0 || frames == 0)
    return false;
  if (peaks.size() != std::min<std::uint64_t>(frames, key.extra2))
    return false;
  return std::all_of(peaks.begin(), peaks.end(), [](const BrowserWaveformCache::Peak& p) {
    return std::isfinite(p.min) && std::isfinite(p.max) && p.min <= 0 && p.max >= 0;
  });
}

} // namespace

BrowserWaveformCache::BrowserWaveformCache() {
  // The accounting cannot count itself; its block is charged to the cache.
  std::uint64_t charge = 0;
  // With no accounting attached, the allocator reports the block's size through charge alone. The
  // sizeof added next already covers the slot array, so entryBytes_ counts results without their
  // slots.
  accounting_ = std::allocate_shared<Accounting>(Allocator<Accounting>({}, 0, &charge));
  fixedBytes_ = charge + sizeof(BrowserWaveformCache);
}

BrowserWaveformCache::ResultPointer BrowserWaveformCache::make(BrowserWaveformKey&& key, std::vector<Peak>&& peaks,
                                                               double duration, const Details& details,
                                                               std::uint64_t frames, std::uint64_t& charge) {
  // Capacities rather than sizes, since those are what the heap blocks occupy. They must be read
  // before the moves below empty key and peaks.
  const std::uint64_t extra = key.path.capacity() + 1 + peaks.capacity() * sizeof(Peak);
  return std::allocate_shared<Result>(Allocator<Result>(accounting_, extra, &charge),
                                      Result{std::move(key), std::move(peaks), duration, details, frames});
}

// The totals are reduced from the slot's own fields, so the slot is cleared last. Clearing drops
// just the cache's reference: a result held elsewhere stays alive and accounted.
void BrowserWaveformCache::evict(Slot& slot) noexcept {
  entryBytes_ -= slot.bytes;
  entryCount_ -= 1;
  if (slot.speculative) {
    speculativeBytes_ -= slot.bytes + slotBytes();
    speculativeCount_ -= 1;
  }
  slot = Slot{};
}

void BrowserWaveformCache::unmarkSpeculative(Slot& slot) noexcept {
  if (!slot.speculative)
    return;
  slot.speculative = false;
  // entryBytes_ is left alone, because speculative entries are a subset of it and this one remains
  // cached.
  speculativeBytes_ -= slot.bytes + slotBytes();
  speculativeCount_ -= 1;
}

BrowserWaveformCache::Slot* BrowserWaveformCache::leastRecentlyUsed(bool speculativeOnly) noexcept {
  Slot* oldest = nullptr;
  for (Slot& slot : slots_) {
    if (!slot.result || (speculativeOnly && !slot.speculative))
      continue;
    if (!oldest || slot.lastUse < oldest->lastUse)
      oldest = &slot;
  }
  return oldest;
}

bool BrowserWaveformCache::makeRoom(std::uint64_t charge, bool speculative) {
  if (charge > byteLimit - fixedBytes_)
    return false;
  if (speculative) {
    if (charge + slotBytes() > speculativeByteLimit)
      return false;
    // Leaves space for the newcomer: at 64 speculative entries one is evicted, so the new one
    // becomes the 64th again.
    while (speculativeCount_ > speculativeCountLimit - 1 ||
           speculativeBytes_ + charge + slotBytes() > speculativeByteLimit) {
      Slot* victim = leastRecentlyUsed(true);
      if (!victim)
        return false;
      evict(*victim);
    }
  }
  while (entryCount_ > slotCount - 1 || fixedBytes_ + entryBytes_ + charge > byteLimit) {
    Slot* victim = leastRecentlyUsed(true);
    if (!victim) {
      // A speculative store gives up here instead of displacing a foreground entry; a foreground
      // store goes on to the oldest of those.
      if (speculative)
        return false;
      victim = leastRecentlyUsed(false);
      if (!victim)
        return false;
    }
    evict(*victim);
  }
  return true;
}

BrowserWaveformCache::ResultPointer BrowserWaveformCache::find(const BrowserWaveformKey& key, bool promote) {
  std::lock_guard lock(mutex_);
  const bool current = LocalFileStamp::isCurrent(key);
  for (Slot& slot : slots_) {
    if (!slot.result || !(slot.result->key == key))
      continue;
    if (!current) {
      evict(slot);
      misses_ += 1;
      return {};
    }
    hits_ += 1;
    slot.lastUse = ++clock_;
    if (promote)
      unmarkSpeculative(slot);
    return slot.result;
  }
  misses_ += 1;
  return {};
}

BrowserWaveformCache::ResultPointer BrowserWaveformCache::store(BrowserWaveformKey key, std::vector<Peak> peaks,
                                                                double duration, Details details, bool foreground,
                                                                std::uint64_t frames) {
  std::lock_guard lock(mutex_);
  if (!isValid(key, peaks, duration, frames) || !LocalFileStamp::isCurrent(key))
    return {};

  Slot* stale = nullptr;
  for (Slot& slot : slots_) {
    if (!slot.result || !(slot.result->key == key))
      continue;
    // The cached peaks win and the new ones are dropped; peaks and details are not compared.
    if (slot.result->duration == duration && slot.result->frames == frames) {
      slot.lastUse = ++clock_;
      if (foreground)
        unmarkSpeculative(slot);
      return slot.result;
    }
    stale = &slot;
    break;
  }

  std::uint64_t charge = 0;
  ResultPointer result = make(std::move(key), std::move(peaks), duration, details, frames, charge);
  // The file may have changed while the result was being built. key has been moved from by now, so
  // the check uses the result's own.
  if (!LocalFileStamp::isCurrent(result->key))
    return {};

  // Replacing a foreground entry keeps it foreground, even when a prefetch delivers the new
  // analysis.
  const bool speculative = !foreground && (!stale || stale->speculative);
  if (charge > byteLimit - fixedBytes_ || (speculative && charge + slotBytes() > speculativeByteLimit))
    return result;
  if (stale) {
    // speculativeBytes_ includes one slotBytes() per entry and entryBytes_ doesn't, so those are
    // taken out before subtracting. If the charge can't fit beside the foreground entries, the old
    // entry is kept.
    const std::uint64_t foregroundBytes = entryBytes_ - (speculativeBytes_ - speculativeCount_ * slotBytes());
    if (speculative && charge > byteLimit - fixedBytes_ - foregroundBytes)
      return result;
    // Evicting first keeps keys unique among the slots and stops the old bytes from counting
    // against the new ones.
    evict(*stale);
  }
  if (!makeRoom(charge, speculative))
    return result;
  // makeRoom left at most 255 entries, so one of the 256 slots is empty.
  for (Slot& slot : slots_) {
    if (slot.result)
      continue;
    slot.result = result;
    slot.bytes = charge;
    slot.lastUse = ++clock_;
    slot.speculative = speculative;
    entryBytes_ += charge;
    entryCount_ += 1;
    if (speculative) {
      speculativeBytes_ += charge + slotBytes();
      speculativeCount_ += 1;
    }
    break;
  }
  return result;
}

BrowserWaveformCache::ResultPointer BrowserWaveformCache::makeResult(BrowserWaveformKey key, std::vector<Peak> peaks,
                                                                     double duration, Details details,
                                                                     std::uint64_t frames) {
  std::lock_guard lock(mutex_);
  if (!isValid(key, peaks, duration, frames))
    return {};
  key.fileIdLow = 0;
  key.fileIdHigh = 0;
  std::uint64_t charge = 0;
  return make(std::move(key), std::move(peaks), duration, details, frames, charge);
}

BrowserWaveformCache::Statistics BrowserWaveformCache::statistics() const {
  std::lock_guard lock(mutex_);
  Statistics s;
  s.fixedBytes = fixedBytes_;
  s.entryBytes = entryBytes_;
  s.entryCount = entryCount_;
  s.speculativeBytes = speculativeBytes_;
  s.speculativeCount = speculativeCount_;
  s.hits = hits_;
  s.misses = misses_;
  // Holders can release results without taking mutex_, so these two figures need their own lock.
  // It is taken second here, as it is when store allocates.
  std::lock_guard accounted(accounting_->mutex);
  s.accountedBytes = accounting_->bytes;
  s.accountedAllocations = accounting_->allocations;
  return s;
}

} // namespace sorvane::prototype
