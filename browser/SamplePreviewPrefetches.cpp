// The speculative waveform analyses of tempo-matched browsing: started in the
// scheduler's background class, published into the shared cache, and
// reported once each.
#include "browser/SamplePreviewLoader.h"

#include <algorithm>

namespace sorvane::prototype {

namespace {

// Letter case does not matter: "Loop.WAV" is reduced to "wav" and passes, while a file without an
// extension yields an empty string and fails.
bool eligibleExtension(const juce::File& file) {
  const auto extension = file.getFileExtension().trimCharactersAtStart(".").toLowerCase();
  for (const char* allowed : {"wav", "wave", "aif", "aiff", "mp3"})
    if (extension == allowed)
      return true;
  return false;
}

} // namespace

// Marks the record cancelled (status 5) unless it already has an outcome, so a finished but
// unreported result keeps its status. Setting the flag under the mailbox lock makes a later
// publishPrefetch return before it writes to the state or the cache. The scheduler is called after
// the lock is released, because the completion callback takes the same lock.
void SamplePreviewLoader::cancelRecord(PrefetchRecord& record) {
  {
    const juce::ScopedLock lock(mailbox->lock);
    record.state->cancelled.store(true);
    if (!record.state->settled) {
      record.state->status = 5;
      record.state->settled = true;
      record.state->message = {};
    }
  }
  BrowserWaveformScheduler::cancel(record.subscription);
}

void SamplePreviewLoader::cancelPrefetches() {
  {
    const juce::ScopedLock lock(mailbox->lock);
    // The new number outdates the callbacks created so far, which compare it with the one they
    // captured. The records stay listed, so prefetchSnapshot can still report them as cancelled.
    mailbox->prefetchGeneration.fetch_add(1);
  }
  for (auto& record : prefetches)
    cancelRecord(record);
}

// Under the mailbox lock.
void SamplePreviewLoader::dropReported() {
  // Both conditions are needed: dropping an unreported record would lose its report, and
  // prefetchSettled answers true for an id it cannot find, which would be wrong while the work
  // still runs.
  std::erase_if(prefetches, [](const PrefetchRecord& record) {
    return record.state->taken && BrowserWaveformScheduler::settled(record.subscription);
  });
}

std::uint64_t SamplePreviewLoader::browsingContext() const {
  const juce::ScopedLock lock(mailbox->lock);
  return mailbox->context;
}

// The first number returned is 0 for a running request, 1 when the scheduler gave no subscription,
// 2 when the cache already holds the key and 3 for a stale key or an extension not listed. An id
// other than 0 comes with the first case alone.
SamplePreviewLoader::PrefetchResult SamplePreviewLoader::prefetch(const BrowserWaveformKey& key, std::uint64_t context,
                                                                  std::uint64_t order) {
  if (context != mailbox->context) {
    stop();
    cancelPrefetches();
    const juce::ScopedLock lock(mailbox->lock);
    mailbox->context = context;
  }
  const juce::File file(juce::String::fromUTF8(key.path.c_str()));
  if (!LocalFileStamp::isCurrent(key) || !eligibleExtension(file))
    return {3, 0};

  PrefetchRecord* running = nullptr;
  {
    const juce::ScopedLock lock(mailbox->lock);
    dropReported();
    // A repeated request for the same key joins the pending record and changes its order. Reported
    // records are passed over, since they would not be reported a second time.
    for (auto& record : prefetches)
      if (record.key == key && !record.state->cancelled.load() && !record.state->taken) {
        running = &record;
        break;
      }
  }
  if (running != nullptr) {
    if (!running->state->cancelled.load())
      BrowserWaveformScheduler::shared().setOrder(running->subscription.get(), order);
    return {0, running->id};
  }
  if (cache->find(key, false))
    return {2, 0};

  auto state = std::make_shared<PrefetchState>();
  BrowserWaveformScheduler::Input input;
  input.source = file;
  input.key = key;
  input.interactive = false;
  input.memoryLimit = 33554432;
  input.inputLimit = 4294967296ULL;
  input.workLimit = 640000000000ULL;
  input.order = order;
  const std::uint64_t generation = mailbox->prefetchGeneration.load();
  // The callbacks hold copies of the state and mailbox handles instead of the loader, and stop the
  // work on either a single cancellation or a new generation.
  input.isCancelled = [state, box = mailbox, generation] {
    return state->cancelled.load() || box->prefetchGeneration.load() != generation;
  };
  input.onComplete = [box = mailbox, state, cache = cache, generation,
                      context](const BrowserWaveformAnalysis::Outcome& outcome) {
    publishPrefetch(box, state, cache, generation, context, outcome);
  };
  auto subscription = BrowserWaveformScheduler::shared().subscribe(std::move(input));
  if (!subscription)
    return {1, 0};
  // Numbered after the subscription succeeded, so refused requests use up no id.
  const std::uint64_t id = ++lastPrefetchId;
  prefetches.push_back({key, subscription, state, id, context});
  return {0, id};
}

// Runs as the scheduler's completion callback and holds the mailbox lock to the end. A snapshot
// therefore cannot see status 2 before the cache has accepted the result, or before a failed store
// has turned it into 4.
void SamplePreviewLoader::publishPrefetch(const WorkLifetime& box, const std::shared_ptr<PrefetchState>& state,
                                          const std::shared_ptr<BrowserWaveformCache>& cache,
                                          std::uint64_t prefetchGeneration, std::uint64_t context,
                                          const BrowserWaveformAnalysis::Outcome& outcome) {
  using Status = BrowserWaveformAnalysis::Outcome::Status;
  const juce::ScopedLock lock(box->lock);
  if (state->cancelled.load())
    return;
  // Work from an older generation or another browsing context counts as cancelled, even if its
  // analysis succeeded, and does not reach the cache.
  if (box->prefetchGeneration.load() != prefetchGeneration || box->context != context) {
    state->status = 5;
    state->settled = true;
    return;
  }
  state->status = outcome.status == Status::ready       ? 2
                  : outcome.status == Status::refused   ? 3
                  : outcome.status == Status::cancelled ? 5
                                                        : 4;
  state->settled = true;
  state->message = juce::String::fromUTF8(outcome.message.c_str());
  if (outcome.status != Status::ready)
    return;
  if (!outcome.result) {
    state->status = 4;
    state->message = "Waveform analysis completed without a result.";
    return;
  }
  const auto& result = *outcome.result;
  if (!cache->store(result.key, result.peaks, result.duration, result.details, false, result.frames)) {
    state->status = 4;
    state->message = "Waveform source changed before cache publication.";
  }
}

bool SamplePreviewLoader::prefetchSettled(std::uint64_t id) const {
  for (const auto& record : prefetches)
    if (record.id == id)
      return BrowserWaveformScheduler::settled(record.subscription);
  // An unknown id counts as settled, because dropReported removes a record only after the
  // scheduler has settled it.
  return true;
}

void SamplePreviewLoader::boostPrefetch(std::uint64_t id, std::uint64_t order) {
  for (auto& record : prefetches)
    if (record.id == id) {
      if (!record.state->cancelled.load())
        BrowserWaveformScheduler::shared().setOrder(record.subscription.get(), order);
      return;
    }
}

void SamplePreviewLoader::cancelPrefetch(std::uint64_t id) {
  for (auto& record : prefetches)
    if (record.id == id) {
      cancelRecord(record);
      return;
    }
}

// Gives at most one report per call, oldest request first, so a caller repeats it until it returns
// nothing. The reported record itself is erased by a later dropReported.
std::optional<SamplePreviewLoader::PrefetchReport> SamplePreviewLoader::prefetchSnapshot() {
  const juce::ScopedLock lock(mailbox->lock);
  dropReported();
  for (auto& record : prefetches) {
    if (!record.state->settled || record.state->taken)
      continue;
    record.state->taken = true;
    return PrefetchReport{record.id, record.key, record.context, record.state->status, record.state->message};
  }
  return std::nullopt;
}

} // namespace sorvane::prototype
