/*
 * Shares one waveform scan among the subscribers that name the same identified file. Subscribing
 * books bytes against a fixed budget, joins or creates an entry, and submits its job to a
 * BackgroundJobs pool. A worker scans on behalf of one chosen subscriber and stores the outcome in
 * the entry. A separate demand thread polls the entries, adjusts their jobs, hands outcomes out
 * one subscriber at a time, and resubmits where an outcome does not suit. One mutex guards entries
 * and booked bytes; scans and completion callbacks run with it released.
 */
#include "browser/BrowserWaveformScheduler.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace sorvane::prototype {

namespace {

// Starting value for the minimum in lowestOrder, so an entry with no waiting background subscriber
// reports this order.
constexpr std::uint64_t noOrder = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t interactiveEntryLimit = 12;
constexpr std::uint64_t backgroundEntryLimit = 4;
// Counted per entry and per kind. A cancelled subscriber still takes a place until finish removes
// it.
constexpr std::uint64_t interactiveSubscriberLimit = 16;
constexpr std::uint64_t backgroundSubscriberLimit = 48;
constexpr std::size_t demandLimit = 64;

// The reference-counted shared scheduler. shuttingDown covers the time when the last user has gone
// and the instance is being destroyed with the mutex released.
struct ModuleState {
  std::mutex mutex;
  std::condition_variable released;
  std::unique_ptr<BrowserWaveformScheduler> instance;
  std::int64_t users = 0;
  bool shuttingDown = false;
};

ModuleState& module() {
  static ModuleState state;
  return state;
}

// The callback answers "is this demand dead?", hence the negation. An empty callback or one that
// throws counts as dead, so a broken demand cannot keep an entry alive.
bool demandAlive(const std::function<bool()>& demand) {
  if (!demand)
    return false;
  try {
    return !demand();
  } catch (...) {
    return false;
  }
}

} // namespace

struct BrowserWaveformScheduler::Impl {
  struct Subscriber {
    Input input;
    Subscription state;
    std::shared_ptr<BackgroundJobs::ForegroundActivity> activity;
    // Bytes booked in reserved at subscribe time. finish gives back exactly this amount, so it
    // must not change in between.
    std::uint64_t charge = 0;
    std::uint64_t order = noOrder;
    bool foreground = false;
    // Set under the mutex before the callback runs, so that a subscriber is claimed only once.
    bool delivered = false;
    // A run used this subscriber's own input, so its refusal or failure is a true answer for it.
    bool served = false;
    // The last outcome did not suit this subscriber; the next foreground run picks it first.
    bool stale = false;
    // Joined after the job had an outcome or had left the queued and running states. A refusal or
    // failure from that earlier run is not passed on to it.
    bool lateJoin = false;
  };

  struct Entry {
    BrowserWaveformKey key;
    std::vector<std::shared_ptr<Subscriber>> subscribers;
    std::vector<std::function<bool()>> demands;
    BackgroundJobs::Job job;
    std::optional<Outcome> outcome;
    // Either 0 or baseCharge: the booking that keeps a ready outcome for live demands once the
    // subscribers have gone.
    std::uint64_t retained = 0;
    // Set by the subscriber that created the entry and not changed later, even when the job moves
    // to the foreground. The entry limits count by it.
    bool background = false;
    bool lastRunBackground = false;
    bool needsResubmit = false;
  };

  Impl(AnalyseFunction analyseFunction, JobStartHook hook, std::size_t workers)
      : analyse(analyseFunction ? std::move(analyseFunction) : AnalyseFunction(&analyseDefault)),
        jobStartHook(std::move(hook)),
        jobs(BackgroundJobs::create({workers == 0 ? defaultWorkers : workers, 16, budgetBytes})),
        owner(jobs.makeOwner()) {
    try {
      // Started in the body, once all members exist, because runDemand uses them at once.
      demandThread = std::thread([this] { runDemand(); });
    } catch (const std::system_error&) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
  }

  ~Impl() {
    {
      std::lock_guard lock(mutex);
      // The demand thread keeps running after this until the jobs have ended and the entries are
      // drained, with no completion callbacks. Only then is it joined and the owner released.
      stopping = true;
      for (auto& entry : entries) {
        for (auto& subscriber : entry->subscribers)
          subscriber->state->cancelled.store(true);
        entry->job.cancel();
      }
    }
    changed.notify_all();
    if (demandThread.joinable())
      demandThread.join();
    owner.release();
  }

  // Under the mutex.
  static bool isCancelled(Subscriber& subscriber) {
    if (subscriber.state->cancelled.load())
      return true;
    if (!subscriber.input.isCancelled)
      return false;
    // Latches the answer: once the callback has said yes, or thrown, the flag is stored and the
    // callback is not asked again. It runs under the mutex, so it must not call subscribe,
    // attachDemand, setOrder or usage, which would lock the same mutex.
    bool cancelled = true;
    try {
      cancelled = subscriber.input.isCancelled();
    } catch (...) {
      cancelled = true;
    }
    if (cancelled)
      subscriber.state->cancelled.store(true);
    return cancelled;
  }

  static std::uint64_t lowestOrder(Entry& entry) {
    std::uint64_t lowest = noOrder;
    for (auto& s : entry.subscribers)
      if (!s->delivered && !s->foreground && !isCancelled(*s))
        lowest = std::min(lowest, s->order);
    return lowest;
  }

  static bool hasLiveDemand(const Entry& entry) {
    return std::any_of(entry.demands.begin(), entry.demands.end(), demandAlive);
  }

  static void dropDeadDemands(Entry& entry) {
    std::erase_if(entry.demands, [](const auto& demand) { return !demandAlive(demand); });
  }

  // Under the mutex.
  bool submit(const std::shared_ptr<Entry>& entry, bool interactive) {
    entry->needsResubmit = false;
    // Dropped before the new run, so an old outcome cannot pass for the new one. A run that ends
    // without storing any is reported as cancelled by runDemand.
    entry->outcome.reset();
    BackgroundJobs::Request request;
    request.kind = "browser-waveform";
    request.replace = false;
    request.memoryBytes = baseCharge;
    request.jobClass = interactive ? BackgroundJobs::JobClass::Foreground : BackgroundJobs::JobClass::Background;
    request.order = lowestOrder(*entry);
    // The body holds the entry by shared pointer, so the entry outlives its removal from the list
    // while a worker still uses it.
    request.body = [this, entry](const BackgroundJobs::Context& context) { runJob(entry, context); };
    auto submission = jobs.submit(owner, std::move(request));
    if (submission.error != BackgroundJobs::SubmitError::None)
      return false;
    entry->job = submission.job;
    return true;
  }

  void runJob(const std::shared_ptr<Entry>& entry, const BackgroundJobs::Context& context) {
    Outcome outcome;
    try {
      if (jobStartHook)
        jobStartHook(context);
      std::optional<Input> copy;
      {
        std::lock_guard lock(mutex);
        const bool background = context.jobClass() == BackgroundJobs::JobClass::Background;
        std::shared_ptr<Subscriber> chosen;
        if (!stopping) {
          if (background) {
            if (!entry->subscribers.empty())
              chosen = entry->subscribers.front();
          } else {
            // Three passes over the uncancelled subscribers: first one the last outcome did not
            // suit, then a foreground one, then whoever is left. With a background A, a foreground
            // B and a stale C, C is chosen although it comes last.
            for (auto pass : {0, 1, 2}) {
              for (auto& s : entry->subscribers) {
                if (isCancelled(*s))
                  continue;
                if (pass == 2 || (pass == 0 && s->stale) || (pass == 1 && s->foreground)) {
                  chosen = s;
                  break;
                }
              }
              if (chosen)
                break;
            }
          }
        }
        // Returning here stores no outcome, which runDemand turns into a cancelled one.
        if (!chosen)
          return;
        chosen->served = true;
        chosen->stale = false;
        chosen->lateJoin = false;
        // The scan works on a copy because it runs without the mutex.
        copy.emplace(chosen->input);
        copy->interactive = !background;
        // A foreground run can serve a background subscriber, for example when a demand moved the
        // job up. It then gets the default request limits instead of its own.
        if (!background && !chosen->foreground) {
          copy->memoryLimit = 67108864;
          copy->inputLimit = 17179869184ULL;
          copy->workLimit = 640000000000ULL;
        }
        // Background runs read the file itself, as prepared audio and preview PCM are for
        // interactive scans only. Limits are lowered, never raised: a memory limit of 67108864
        // becomes 33554432, while 1000000 stays.
        if (background) {
          copy->prepared.reset();
          copy->pcm.reset();
          copy->memoryLimit = std::min<std::uint64_t>(copy->memoryLimit, 33554432);
          copy->inputLimit = std::min<std::uint64_t>(copy->inputLimit, 4294967296ULL);
          copy->workLimit = std::min<std::uint64_t>(copy->workLimit, 640000000000ULL);
        }
        // Tells runDemand that a refusal may come from the lowered limits and not from the file.
        entry->lastRunBackground = background;
      }
      // Locks the mutex on each call, so analyse must run without it. One live demand keeps the
      // scan going even when all subscribers have cancelled; with neither demands nor subscribers,
      // all_of over the empty list is true and the scan stops.
      const std::function<bool()> cancelled = [this, entry, &context] {
        if (context.cancelled())
          return true;
        std::lock_guard lock(mutex);
        if (stopping)
          return true;
        if (hasLiveDemand(*entry))
          return false;
        return std::all_of(entry->subscribers.begin(), entry->subscribers.end(),
                           [](const auto& s) { return isCancelled(*s); });
      };
      outcome = analyse(*copy, cancelled);
    } catch (const std::exception& error) {
      // A default Outcome has status failed, so an exception reaches subscribers as a failure with
      // a message that is never empty.
      outcome = Outcome{};
      outcome.message = *error.what() != 0 ? error.what() : "Waveform analysis failed";
    } catch (...) {
      outcome = Outcome{};
      outcome.message = "Waveform analysis failed";
    }
    {
      std::lock_guard lock(mutex);
      entry->outcome = std::move(outcome);
    }
    changed.notify_all();
  }

  // Whether an entry's delivered outcome satisfies a subscriber.
  static bool satisfies(const Subscriber& subscriber, const BrowserWaveformCache::Result& result) {
    const auto& input = subscriber.input;
    if (!(input.key == result.key))
      return false;
    if (input.expectedFrames != 0 && input.expectedFrames != result.frames)
      return false;
    // Compared exactly, with no tolerance. A foreground subscriber that expects 2.0 and meets
    // 2.001 is sent to a run of its own.
    if (input.expectedDuration && *input.expectedDuration != result.duration)
      return false;
    return true;
  }

  void runDemand() {
    std::unique_lock lock(mutex);
    for (;;) {
      // The timeout is needed because cancel flags, cancel callbacks and demands change without
      // notifying. Each pass therefore asks them all again.
      changed.wait_for(lock, std::chrono::milliseconds(2));
      std::shared_ptr<Subscriber> claimed;
      std::shared_ptr<Entry> claimedEntry;
      bool callback = false;
      for (auto& entry : entries) {
        if (stopping)
          entry->demands.clear();
        else
          dropDeadDemands(*entry);
        // With no subscribers, the entry stays only while a demand is alive. After that its kept
        // outcome and booking go, and the sweep below removes it.
        if (entry->subscribers.empty()) {
          if (!entry->demands.empty())
            continue;
          entry->outcome.reset();
          reserved -= entry->retained;
          entry->retained = 0;
          continue;
        }
        bool live = !entry->demands.empty();
        bool liveForeground = false;
        for (auto& s : entry->subscribers) {
          if (!s->delivered && !isCancelled(*s)) {
            live = true;
            liveForeground = liveForeground || s->foreground;
          }
        }
        // Nobody waits any more, so the job is cancelled. An entry that began in the background
        // returns there once its foreground subscribers and demands have gone.
        if (!live)
          entry->job.cancel();
        else if (entry->background && !liveForeground && entry->demands.empty())
          entry->job.moveToBackground();
        entry->job.setOrder(lowestOrder(*entry));

        const auto status = entry->job.status();
        // An empty job falls through: that is the state after a failed resubmission, whose stored
        // outcome still has to be delivered.
        if (!entry->job.empty() && !status.done)
          continue;
        bool endedCancelled = false;
        if ((!entry->job.empty() && status.state != BackgroundJobs::RunState::Finished) || !entry->outcome) {
          Outcome cancelled;
          cancelled.status = Outcome::Status::cancelled;
          cancelled.usage.complete = true;
          entry->outcome = cancelled;
          endedCancelled = true;
        }
        const auto outcomeStatus = entry->outcome->status;
        for (auto& s : entry->subscribers) {
          if (s->delivered)
            continue;
          const bool cancelled = isCancelled(*s);
          bool deliver = false;
          // Background and cancelled subscribers accept whatever came. A foreground one that was
          // not served rejects a cancelled run, a mismatched result, and a refusal that came from
          // a background run. For instance, a refusal under the 33554432 byte cap leads to another
          // run with its own limits.
          if (cancelled || stopping || !s->foreground)
            deliver = true;
          else if (outcomeStatus == Outcome::Status::cancelled && (!s->served || endedCancelled))
            deliver = false;
          else if (((entry->lastRunBackground || s->lateJoin) && outcomeStatus == Outcome::Status::refused) ||
                   (s->lateJoin && outcomeStatus == Outcome::Status::failed))
            deliver = false;
          else if (s->served || outcomeStatus != Outcome::Status::ready || !entry->outcome->result)
            deliver = true;
          else
            deliver = satisfies(*s, *entry->outcome->result);
          if (!deliver) {
            s->stale = true;
            entry->needsResubmit = true;
            continue;
          }
          s->delivered = true;
          claimed = s;
          claimedEntry = entry;
          callback = !cancelled && !stopping;
          break;
        }
        // One subscriber per pass, since the callback needs the mutex released. Resubmission waits
        // until nobody here can be served, because submit discards the outcome the others still
        // need.
        if (claimed)
          break;
        if (entry->needsResubmit && !entry->subscribers.empty() && !stopping) {
          bool resubmitted = false;
          try {
            resubmitted = submit(entry, true);
          } catch (...) {
            resubmitted = false;
          }
          if (!resubmitted) {
            // Makes the failure deliverable on the next pass: the empty job skips the wait above,
            // and with lastRunBackground and lateJoin cleared no rule holds a failed outcome back.
            entry->job = {};
            entry->needsResubmit = false;
            entry->lastRunBackground = false;
            Outcome failed;
            failed.message = "Waveform demand admission failed";
            failed.usage.complete = true;
            entry->outcome = failed;
            for (auto& s : entry->subscribers) {
              s->stale = false;
              s->lateJoin = false;
            }
          }
        }
      }
      std::erase_if(entries, [](const auto& entry) {
        return entry->subscribers.empty() && entry->retained == 0 && (entry->job.empty() || entry->job.status().done);
      });
      // A claimed subscriber still has to go through finish, so the thread cannot leave before
      // that.
      if (stopping && entries.empty() && !claimed)
        return;
      if (claimed) {
        // Copied under the mutex, as the entry's outcome may be reset once it is released.
        // Unlocking lets onComplete call back into the scheduler.
        std::optional<Outcome> outcome = claimedEntry->outcome;
        lock.unlock();
        if (callback && claimed->input.onComplete && outcome) {
          try {
            claimed->input.onComplete(*outcome);
          } catch (...) {
          }
        }
        // The copy goes before finish marks the subscription settled.
        outcome.reset();
        finish(claimedEntry, claimed);
        lock.lock();
      }
    }
  }

  // Outside the mutex.
  void finish(const std::shared_ptr<Entry>& entry, const std::shared_ptr<Subscriber>& subscriber) {
    {
      // Moved into a local so that the callbacks and audio it holds are destroyed while the mutex
      // is free; their destructors may run outside code.
      Input released = std::move(subscriber->input);
      subscriber->input = Input{};
      subscriber->activity.reset();
    }
    std::lock_guard lock(mutex);
    std::erase(entry->subscribers, subscriber);
    std::uint64_t added = 0;
    if (entry->subscribers.empty()) {
      // The last subscriber leaves. A ready result stays for live demands under a booking of
      // baseCharge; anything else is dropped together with the entry.
      if (!stopping && hasLiveDemand(*entry) && entry->outcome && entry->outcome->status == Outcome::Status::ready &&
          entry->outcome->result) {
        if (entry->retained == 0) {
          entry->retained = baseCharge;
          added = baseCharge;
        }
      } else {
        entry->outcome.reset();
        entry->demands.clear();
        reserved -= entry->retained;
        entry->retained = 0;
        std::erase(entries, entry);
      }
    }
    // If the last subscriber was charged baseCharge and the result is kept, both terms cancel out
    // and reserved stays the same. settled is stored last, so whoever sees it finds the bytes
    // already returned.
    reserved = reserved + added - subscriber->charge;
    subscriber->state->settled.store(true);
  }

  AnalyseFunction analyse;
  JobStartHook jobStartHook;
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::shared_ptr<Entry>> entries;
  // Sum of the charges of all subscribers and the retained bytes of all entries. It never exceeds
  // budgetBytes: keeping a result adds baseCharge only while a charge of at least that much is
  // given back.
  std::uint64_t reserved = 0;
  bool stopping = false;
  std::thread demandThread;
  // Last, so that they go first: the pool's workers run bodies that use the
  // members above.
  BackgroundJobs jobs;
  BackgroundJobs::Owner owner;
};

BrowserWaveformScheduler::BrowserWaveformScheduler(AnalyseFunction analyse, JobStartHook jobStartHook,
                                                   std::size_t workers)
    : impl_(std::make_unique<Impl>(std::move(analyse), std::move(jobStartHook), workers)) {}

BrowserWaveformScheduler::~BrowserWaveformScheduler() = default;

void BrowserWaveformScheduler::retainModule() {
  auto& m = module();
  std::unique_lock lock(m.mutex);
  // Waits for a shutdown in progress, so a new user never meets the instance being destroyed or a
  // second one beside it.
  m.released.wait(lock, [&] { return !m.shuttingDown; });
  ++m.users;
}

void BrowserWaveformScheduler::releaseModule() {
  auto& m = module();
  std::unique_lock lock(m.mutex);
  if (--m.users != 0)
    return;
  m.shuttingDown = true;
  // Moved out and destroyed without the module mutex, because the destructor joins threads, and a
  // callback on one of them may call shared(), which needs that mutex. Such a call throws, as
  // users is zero.
  auto instance = std::move(m.instance);
  lock.unlock();
  instance.reset();
  lock.lock();
  m.shuttingDown = false;
  lock.unlock();
  m.released.notify_all();
}

BrowserWaveformScheduler& BrowserWaveformScheduler::shared() {
  auto& m = module();
  std::lock_guard lock(m.mutex);
  if (m.users <= 0 || m.shuttingDown)
    throw std::logic_error("Waveform scheduling needs a live module lifetime");
  if (!m.instance)
    m.instance = std::make_unique<BrowserWaveformScheduler>();
  return *m.instance;
}

BrowserWaveformScheduler::Subscription BrowserWaveformScheduler::subscribe(Input input) {
  if (!input.interactive && (input.prepared || input.pcm))
    return nullptr;
  const std::uint64_t charge =
      input.prepared ? chargeFor(input.prepared->sampleBytes(), input.prepared->peakBytes()) : baseCharge;
  auto subscriber = std::make_shared<Impl::Subscriber>();
  subscriber->order = input.order;
  subscriber->foreground = input.interactive;
  subscriber->charge = charge;
  subscriber->state = std::make_shared<SubscriptionState>();
  subscriber->input = std::move(input);
  const bool interactive = subscriber->foreground;
  auto& impl = *impl_;
  {
    std::lock_guard lock(impl.mutex);
    // Written as a subtraction, which cannot wrap because reserved stays within budgetBytes.
    // Adding a charge of budgetBytes + 1 or more could.
    if (impl.stopping || budgetBytes - impl.reserved < charge)
      return nullptr;
    std::shared_ptr<Impl::Entry> entry;
    // A key that names only a path never joins another entry, since equal paths do not prove it is
    // the same file.
    if (BrowserWaveformAnalysis::hasIdentity(subscriber->input.key)) {
      for (auto& e : impl.entries)
        if (e->key == subscriber->input.key) {
          entry = e;
          break;
        }
    }
    if (!entry) {
      const auto background = static_cast<std::uint64_t>(
          std::count_if(impl.entries.begin(), impl.entries.end(), [](const auto& e) { return e->background; }));
      const std::uint64_t foreground = impl.entries.size() - background;
      if (interactive ? foreground >= interactiveEntryLimit : background >= backgroundEntryLimit)
        return nullptr;
    } else {
      const auto foreground = static_cast<std::uint64_t>(std::count_if(
          entry->subscribers.begin(), entry->subscribers.end(), [](const auto& s) { return s->foreground; }));
      const std::uint64_t background = entry->subscribers.size() - foreground;
      if (interactive ? foreground >= interactiveSubscriberLimit : background >= backgroundSubscriberLimit)
        return nullptr;
    }
    const bool created = !entry;
    if (created) {
      entry = std::make_shared<Impl::Entry>();
      entry->key = subscriber->input.key;
      entry->background = !interactive;
    } else if (!entry->job.empty()) {
      const auto state = entry->job.status().state;
      // The entry may also be one kept for demands. Its ready result is then delivered on the next
      // pass if it satisfies this subscriber.
      if (entry->outcome || (state != BackgroundJobs::RunState::Queued && state != BackgroundJobs::RunState::Running))
        subscriber->lateJoin = true;
    }
    if (interactive) {
      // Moved before the token exists, so the token does not preempt it.
      if (!entry->job.empty())
        entry->job.moveToForeground();
      subscriber->activity = BackgroundJobs::beginForegroundActivity();
    }
    // Added before submit, which reads the order from the subscribers. The worker cannot look at
    // the list before this mutex is released.
    entry->subscribers.push_back(subscriber);
    if (created) {
      impl.entries.push_back(entry);
      bool submitted = false;
      try {
        submitted = impl.submit(entry, interactive);
      } catch (...) {
        submitted = false;
      }
      if (!submitted) {
        impl.entries.pop_back();
        return nullptr;
      }
    } else {
      entry->job.setOrder(Impl::lowestOrder(*entry));
    }
    // Booked only after the last point of refusal, so the early returns have nothing to give back.
    impl.reserved += charge;
  }
  impl.changed.notify_all();
  return subscriber->state;
}

bool BrowserWaveformScheduler::attachDemand(const BrowserWaveformKey& key, std::function<bool()> demandDead) {
  if (!BrowserWaveformAnalysis::hasIdentity(key) || !demandAlive(demandDead))
    return false;
  auto& impl = *impl_;
  std::lock_guard lock(impl.mutex);
  for (auto& entry : impl.entries) {
    if (!(entry->key == key))
      continue;
    // Dead demands go first, so that they do not use up places under the limit.
    Impl::dropDeadDemands(*entry);
    if (entry->demands.size() >= demandLimit)
      return false;
    entry->demands.push_back(demandDead);
    // Otherwise the demand is accepted only if a ready result is at hand and the file still
    // matches its key. Failing that, it is taken off again and the caller learns that nothing will
    // come.
    if (entry->job.moveToForeground())
      return true;
    const auto status = entry->job.status();
    if (status.done && status.state == BackgroundJobs::RunState::Finished && entry->outcome &&
        entry->outcome->status == Outcome::Status::ready && entry->outcome->result &&
        entry->outcome->result->key == key && LocalFileStamp::isCurrent(key))
      return true;
    entry->demands.pop_back();
    return false;
  }
  return false;
}

bool BrowserWaveformScheduler::setOrder(const SubscriptionState* state, std::uint64_t order) {
  if (state == nullptr)
    return false;
  auto& impl = *impl_;
  std::lock_guard lock(impl.mutex);
  for (auto& entry : impl.entries)
    for (auto& s : entry->subscribers)
      if (s->state.get() == state && !s->foreground && !s->delivered && !Impl::isCancelled(*s)) {
        s->order = order;
        entry->job.setOrder(Impl::lowestOrder(*entry));
        return true;
      }
  return false;
}

BrowserWaveformScheduler::Occupancy BrowserWaveformScheduler::usage() const {
  auto& impl = *impl_;
  Occupancy occupancy;
  {
    std::lock_guard lock(impl.mutex);
    occupancy.entries = impl.entries.size();
    occupancy.backgroundEntries = static_cast<std::uint64_t>(
        std::count_if(impl.entries.begin(), impl.entries.end(), [](const auto& e) { return e->background; }));
    occupancy.reservedBytes = impl.reserved;
  }
  // Read after the mutex is released, so the running count may belong to a slightly later moment
  // than the other figures.
  occupancy.runningJobs = impl.jobs.statistics().running;
  return occupancy;
}

std::uint64_t BrowserWaveformScheduler::chargeFor(std::uint64_t sampleBytes, std::uint64_t peakBytes) noexcept {
  const std::uint64_t room = budgetBytes - baseCharge;
  // Compares by subtraction so that huge sizes cannot wrap. With room for 100 bytes, 60 of samples
  // leave 40, and 50 of peaks are too many. The result budgetBytes + 1 is more than subscribe can
  // ever accept.
  if (sampleBytes > room || peakBytes > room - sampleBytes)
    return budgetBytes + 1;
  return baseCharge + sampleBytes + peakBytes;
}

bool BrowserWaveformScheduler::cancel(const Subscription& state) {
  // Only sets the flag; the demand thread notices it on a later pass and settles the subscription
  // without calling onComplete.
  return state ? state->cancelled.exchange(true) : false;
}

bool BrowserWaveformScheduler::settled(const Subscription& state) {
  // A refused subscription is null and counts as settled, so a caller waiting on it does not wait
  // forever.
  return !state || state->settled.load();
}

BrowserWaveformScheduler::Outcome BrowserWaveformScheduler::analyseDefault(const Input& input,
                                                                           const std::function<bool()>& cancelled) {
  // Prepared audio is preferred over preview PCM, and both over decoding the file again.
  if (input.interactive && input.prepared)
    return BrowserWaveformAnalysis::scanPrepared(input, *input.prepared, cancelled, input.phaseObserver, {});
  if (input.interactive && input.pcm)
    return BrowserWaveformAnalysis::scanPcmFile(input, *input.pcm, cancelled, input.phaseObserver, {});
  return BrowserWaveformAnalysis::scan(input, cancelled, input.phaseObserver, {});
}

} // namespace sorvane::prototype
