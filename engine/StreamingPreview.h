#pragma once

#include "decoding/DecodedAudio.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace sorvane::prototype {

// Plays audio too long to hold decoded in memory. A worker thread per source
// converts it to the output rate from the requested frame into a ring of 16
// blocks; the audio thread takes one frame at a time from the ring without
// locks, allocations or waits, and plays silence instead of waiting when the
// worker is late. A seek is a new generation: blocks of older ones are
// dropped by the reader. Up to four sources mix with 5 ms gain ramps, with an
// optional decoded "Original" as a fifth, exclusive choice.
//
// Threads: the owner creates, primes, selects sources and releases; the audio
// thread calls renderBlock, render, playPosition, noteFirstOutput and seek.
// prime also drops stale blocks, so it must finish before the preview
// reaches the audio thread. The last release stops and joins the workers.
class StreamingPreview {
public:
  // What one worker reads. Called on that worker only.
  class Source {
  public:
    virtual ~Source() = default;
    // Before the first pass and again after a failed one; throws
    // std::runtime_error with the text the preview fails with.
    virtual void open() = 0;
    // Fills `samples` with interleaved frames from `firstFrame`; throws
    // like open.
    virtual void read(std::uint64_t firstFrame, std::span<float> samples) = 0;
    // After a failed pass: forget what open made.
    virtual void close() noexcept = 0;
  };

  struct Leaf {
    std::unique_ptr<Source> source;
    std::uint32_t sourceRate = 0;
    std::uint16_t channels = 0;
    std::uint64_t sourceFrames = 0;
  };

  // When the audio engine first played an audible frame of the preview.
  struct FirstOutput {
    std::int64_t steadyNanoseconds = 0;
    std::uint64_t position = 0;
    std::uint64_t frameInCallback = 0;
    std::uint64_t callbackFrames = 0;
  };

  // One progressive waveform peak pair of a loading or processed source.
  using Peak = engine::DecodedAudio::Peak;

  static constexpr std::size_t ringBlocks = 16;
  static constexpr std::size_t blockFrames = 4096;
  static constexpr std::uint32_t originalOnly = 16;
  static constexpr std::uint64_t workerMemoryBytes = 25165824;
  static constexpr const char* memoryLabel = "Preparing streamed preview buffers";

  // One preview over 1 to 4 sources of equal rate, channels and frames (the
  // callers check them): one source is converted in this preview, several in
  // one child preview each, mixed here. `original`, when given, has the
  // output rate. Throws std::system_error when a worker cannot start.
  static std::shared_ptr<StreamingPreview> create(std::vector<Leaf> sources, std::uint32_t outputRate,
                                                  std::uint32_t initialMask,
                                                  std::shared_ptr<const engine::DecodedAudio> original,
                                                  std::optional<double> tempo);
  // Bytes of one preview's state, for the memory checks of its creators.
  static std::uint64_t stateBytes() noexcept;

  ~StreamingPreview();
  StreamingPreview(const StreamingPreview&) = delete;
  StreamingPreview& operator=(const StreamingPreview&) = delete;

  // Waits until every source has a block of the current generation.
  // Throws std::invalid_argument "Preview priming timeout must be positive."
  // and std::runtime_error "Preview preparation cancelled.", "Could not
  // prepare streamed preview audio." and "Streamed preview preparation timed out.".
  void prime(const std::function<bool()>& shouldCancel, int timeoutMs);

  // Moves this preview and its sources to min(frame, frameCount - 1).
  void seek(std::uint64_t frame) noexcept;
  // 16 selects the Original alone (false, and no change, without one); any
  // other mask is kept to the sources there are.
  bool setAudibleSources(std::uint32_t mask) noexcept;
  std::uint32_t audibleSources() const noexcept;

  // One output frame; false with silence, and the position unmoved, when
  // the preview failed or the worker is late.
  bool renderBlock(float& left, float& right) noexcept;
  // Up to 3 ms of interleaved stereo frames from the play position without
  // consuming them; the frames written (0 once failed).
  std::size_t render(std::span<float> stereo) noexcept;

  bool hasFailed() const noexcept;
  std::uint64_t frameCount() const noexcept;
  std::uint64_t sourceFrameCount() const noexcept;
  std::uint32_t sampleRate() const noexcept;
  std::uint64_t playPosition() const noexcept;
  std::optional<double> tempo() const noexcept;

  // The owner arms the first-output record; the audio thread fills it once.
  void setFirstOutputTracking(bool on) noexcept;
  void noteFirstOutput(std::uint64_t position, std::uint64_t frameInCallback, std::uint64_t callbackFrames) noexcept;
  std::optional<FirstOutput> firstOutput() const noexcept;

  // For tests: while held, each worker stops right before it copies a block
  // into the ring, and says so.
  void holdWorkersBeforeCopy(bool hold) noexcept;
  bool workersHeldBeforeCopy() const noexcept;

  struct Impl;

private:
  explicit StreamingPreview(std::unique_ptr<Impl> impl);
  static std::shared_ptr<StreamingPreview> createLeaf(Leaf source, std::uint32_t outputRate, std::uint32_t mask,
                                                      std::shared_ptr<const engine::DecodedAudio> original,
                                                      std::optional<double> tempo);

  std::unique_ptr<Impl> impl_;
};

} // namespace sorvane::prototype
