#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace juce {
class Image;
}

namespace sorvane::prototype {

// The process-wide byte budget of rendered waveform images: no image may
// charge more than 64 MiB, all live images together no more than 256 MiB.
// Atomics only, so any thread may reserve and release.
class WaveformImageBudget {
public:
  struct State {
    const std::uint64_t perImageLimit = 67108864;
    const std::uint64_t totalLimit = 268435456;
    std::atomic<std::uint64_t> usedBytes{0};
    std::atomic<std::uint64_t> peakBytes{0};
    std::atomic<std::uint64_t> granted{0};
    std::atomic<std::uint64_t> refused{0};
    std::atomic<std::uint64_t> flaggedReleases{0};

    // Grants `bytes` when they fit both limits at the moment of the exchange;
    // a refusal (also of 0 bytes) is counted.
    bool tryGrant(std::uint64_t bytes) noexcept;
    // Hands a grant back; `flagged` when it backed a stored image.
    void release(std::uint64_t bytes, bool flagged) noexcept;
  };

  // One grant; the bytes go back when its last owner lets go.
  class Reservation {
  public:
    Reservation(std::shared_ptr<State> state, std::uint64_t bytes) noexcept : state_(std::move(state)), bytes_(bytes) {}
    ~Reservation() { state_->release(bytes_, backsStoredImage_.load(std::memory_order_relaxed)); }
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;

    std::uint64_t bytes() const noexcept { return bytes_; }
    // Set once the image it pays for is kept; its release is then counted.
    void markStoredImage() noexcept { backsStoredImage_.store(true, std::memory_order_relaxed); }

  private:
    std::shared_ptr<State> state_;
    std::uint64_t bytes_;
    std::atomic<bool> backsStoredImage_{false};
  };

  // The pixel size of one image and the bytes it is charged.
  struct Request {
    int width = 0;
    int height = 0;
    std::uint64_t lineStride = 0;
    std::uint64_t bytes = 0;
  };

  // Anything that holds a budget-charged image and can give it up.
  class Surface {
  public:
    virtual ~Surface() = default;
    // Drops the image when the surface is off screen long enough, or at once
    // with `force`; `nowMs` is the high-resolution millisecond counter.
    virtual void trimImage(double nowMs, bool force) = 0;
  };

  // The timer that trims every registered surface every 250 ms; defined in
  // the UI half (decoding/images).
  class Housekeeper;

  // Created on first use, thread-safely; lives until the process ends.
  static WaveformImageBudget& shared();

  // Empty when the request's bytes are refused.
  std::shared_ptr<Reservation> reserve(const Request& request, bool backsStoredImage = false) const;

  // True when the image is valid and its pixels are mapped in memory: only
  // such images are charged. Defined with the image charge in the UI half
  // (decoding/images), so only a library that links the GUI can call it.
  static bool canCharge(const juce::Image& image);

  // The surface registry, message thread only; defined in the UI half. The
  // housekeeper runs exactly while a surface is registered.
  static void registerSurface(WaveformImageBudget& budget, Surface* surface);
  // Removes every occurrence of `surface`.
  static void unregisterSurface(WaveformImageBudget& budget, Surface* surface);
  // Makes every surface that is off screen give up its image now.
  static void trimSurfaces(WaveformImageBudget& budget, double nowMs);

  const std::shared_ptr<State>& state() const noexcept { return state_; }
  const std::vector<Surface*>& surfaces() const noexcept { return surfaces_; }
  bool housekeeping() const noexcept { return housekeeper_ != nullptr; }

private:
  WaveformImageBudget();

  std::shared_ptr<State> state_;
  std::vector<Surface*> surfaces_;
  // Owned; created with the first surface and deleted with the last.
  Housekeeper* housekeeper_ = nullptr;
};

} // namespace sorvane::prototype
