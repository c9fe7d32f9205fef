#pragma once

#include "decoding/DecodedAudio.h"
#include "decoding/LocalFileStamp.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace sorvane::prototype {

// The key of one browser waveform: a file stamp whose extra1 is the key's
// version and extra2 its point budget (1 to 16384).
using BrowserWaveformKey = LocalFileStamp;

// The browser's finished waveform analyses, within 256 entries and 1 MiB
// (itself included). Entries stored by prefetching are speculative: at most
// 64 of them in 256 KiB, and evicted before anything a user asked for. Every
// result it makes is counted, cached or not, until its last holder lets go.
// One mutex serialises every operation.
class BrowserWaveformCache {
public:
  using Peak = engine::DecodedAudio::Peak;
  // What the analysis carries through the cache unchanged: the file's tempo.
  using Details = std::optional<double>;
  static_assert(sizeof(Details) == 16);

  static constexpr std::size_t slotCount = 256;
  static constexpr std::uint64_t byteLimit = 1048576;
  static constexpr std::uint64_t speculativeCountLimit = 64;
  static constexpr std::uint64_t speculativeByteLimit = 262144;

  // Live bytes and allocations of every result the cache made.
  struct Accounting {
    std::mutex mutex;
    std::uint64_t bytes = 0;
    std::uint64_t allocations = 0;
  };

  // Charges each allocation (the object with its reference counts, plus the
  // heap bytes it will own) to an Accounting, when one is attached.
  template <typename T> class Allocator {
  public:
    using value_type = T;

    Allocator(std::shared_ptr<Accounting> accounting, std::uint64_t extraBytes, std::uint64_t* charge) noexcept
        : accounting_(std::move(accounting)), extraBytes_(extraBytes), charge_(charge) {}
    template <typename U>
    Allocator(const Allocator<U>& other) noexcept
        : accounting_(other.accounting_), extraBytes_(other.extraBytes_), charge_(other.charge_) {}

    T* allocate(std::size_t n) {
      T* block = std::allocator<T>().allocate(n);
      const std::uint64_t charge = chargeOf(n);
      if (charge_)
        *charge_ = charge;
      if (accounting_) {
        std::lock_guard lock(accounting_->mutex);
        accounting_->bytes += charge;
        accounting_->allocations += 1;
      }
      return block;
    }
    void deallocate(T* block, std::size_t n) noexcept {
      if (accounting_) {
        std::lock_guard lock(accounting_->mutex);
        accounting_->bytes -= chargeOf(n);
        accounting_->allocations -= 1;
      }
      std::allocator<T>().deallocate(block, n);
    }

    template <typename U> bool operator==(const Allocator<U>& other) const noexcept {
      return accounting_ == other.accounting_ && extraBytes_ == other.extraBytes_;
    }

  private:
    template <typename U> friend class Allocator;

    std::uint64_t chargeOf(std::size_t n) const noexcept { return extraBytes_ + n * sizeof(T); }

    std::shared_ptr<Accounting> accounting_;
    std::uint64_t extraBytes_;
    std::uint64_t* charge_;
  };

  struct Result {
    BrowserWaveformKey key;
    std::vector<Peak> peaks;
    double duration = 0;
    Details details;
    std::uint64_t frames = 0;
  };
  using ResultPointer = std::shared_ptr<const Result>;

  // What the cache holds now, for diagnostics and tests.
  struct Statistics {
    std::uint64_t fixedBytes = 0;
    std::uint64_t entryBytes = 0;
    std::uint64_t entryCount = 0;
    std::uint64_t speculativeBytes = 0;
    std::uint64_t speculativeCount = 0;
    std::uint64_t hits = 0;
    std::uint64_t misses = 0;
    // Every live result the cache made, cached or not.
    std::uint64_t accountedBytes = 0;
    std::uint64_t accountedAllocations = 0;
  };

  BrowserWaveformCache();
  BrowserWaveformCache(const BrowserWaveformCache&) = delete;
  BrowserWaveformCache& operator=(const BrowserWaveformCache&) = delete;

  // The result cached under an equal key while its file is unchanged; a
  // changed file evicts its entry. `promote` turns a speculative entry into
  // one the user asked for.
  ResultPointer find(const BrowserWaveformKey& key, bool promote);

  // Caches a new analysis (speculative unless `foreground`) and returns it;
  // returns it uncached when it cannot have room, the cached one when an
  // equal key with the same duration and frames is there, and nothing when
  // the result is invalid or its file changed.
  ResultPointer store(BrowserWaveformKey key, std::vector<Peak> peaks, double duration, Details details,
                      bool foreground, std::uint64_t frames);

  // A counted result that is never cached: its key's file identity is
  // cleared, so it never equals a real stamp. Nothing when invalid.
  ResultPointer makeResult(BrowserWaveformKey key, std::vector<Peak> peaks, double duration, Details details,
                           std::uint64_t frames);

  Statistics statistics() const;

  // What one slot costs a speculative entry on top of its result.
  static constexpr std::uint64_t slotBytes() noexcept { return sizeof(Slot); }

private:
  struct Slot {
    ResultPointer result;
    std::uint64_t bytes = 0;
    std::uint64_t lastUse = 0;
    bool speculative = false;
  };

  ResultPointer make(BrowserWaveformKey&& key, std::vector<Peak>&& peaks, double duration, const Details& details,
                     std::uint64_t frames, std::uint64_t& charge);
  void evict(Slot& slot) noexcept;
  void unmarkSpeculative(Slot& slot) noexcept;
  Slot* leastRecentlyUsed(bool speculativeOnly) noexcept;
  bool makeRoom(std::uint64_t charge, bool speculative);

  std::shared_ptr<Accounting> accounting_;
  mutable std::mutex mutex_;
  std::array<Slot, slotCount> slots_{};
  std::uint64_t fixedBytes_ = 0;
  std::uint64_t entryBytes_ = 0;
  std::uint64_t entryCount_ = 0;
  std::uint64_t speculativeBytes_ = 0;
  std::uint64_t speculativeCount_ = 0;
  std::uint64_t clock_ = 0;
  std::uint64_t hits_ = 0;
  std::uint64_t misses_ = 0;
};

} // namespace sorvane::prototype
