/*
 * Turns the scheduler's asynchronous waveform analysis into a blocking call. It builds a key for
 * the source, subscribes with a callback that forwards a ready result, then waits until the
 * callback has run, the subscription has settled or the caller cancels.
 */
#include "browser/SourceWaveform.h"

#include "browser/BrowserWaveformScheduler.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace sorvane::prototype {

namespace {

// Shared between the waiting thread and the callback, so it outlives a caller that returns early
// on cancellation.
struct Delivery {
  std::mutex mutex;
  std::condition_variable done;
  bool delivered = false;
};

} // namespace

bool readSourceWaveform(const juce::String& sourcePath, const std::optional<LocalFileStamp>& stamp,
                        const std::function<bool()>& cancelled,
                        const std::function<void(BrowserWaveformCache::ResultPointer)>& onResult,
                        std::uint32_t peakCount) {
  const auto isCancelled = [&cancelled] { return cancelled && cancelled(); };
  // A path that is not absolute counts as finished without a waveform.
  if (isCancelled() || !juce::File::isAbsolutePath(sourcePath))
    return !isCancelled();
  const juce::File file(sourcePath);
  BrowserWaveformScheduler::Input input;
  input.source = file;
  if (stamp) {
    input.key = *stamp;
  } else if (auto captured = LocalFileStamp::capture(file, 48000, 0)) {
    input.key = *captured;
  } else {
    input.key.path = file.getFullPathName().toStdString();
    input.key.sampleRate = 48000;
  }
  // The source at its own rate: the view draws it against source frames.
  input.key.kind = 0;
  input.key.extra1 = 1;
  input.key.extra2 = peakCount;
  input.interactive = true;
  auto delivery = std::make_shared<Delivery>();
  input.onComplete = [delivery, onResult](const BrowserWaveformAnalysis::Outcome& outcome) {
    // The result is handed over before the delivered flag is set, so a wait ended by that flag
    // finds onResult already done.
    if (outcome.status == BrowserWaveformAnalysis::Outcome::Status::ready && outcome.result && onResult)
      onResult(std::make_shared<const BrowserWaveformCache::Result>(*outcome.result));
    {
      std::lock_guard lock(delivery->mutex);
      delivery->delivered = true;
    }
    delivery->done.notify_all();
  };
  auto subscription = BrowserWaveformScheduler::shared().subscribe(std::move(input));
  if (!subscription)
    return !isCancelled();
  std::unique_lock lock(delivery->mutex);
  while (!delivery->delivered && !BrowserWaveformScheduler::settled(subscription)) {
    if (isCancelled()) {
      lock.unlock();
      BrowserWaveformScheduler::cancel(subscription);
      return false;
    }
    // Cancellation does not signal the condition, so the wait wakes every 10 ms to check it.
    delivery->done.wait_for(lock, std::chrono::milliseconds(10));
  }
  lock.unlock();
  return !isCancelled();
}

} // namespace sorvane::prototype
