// The waveform scheduler with latched fake analyses: joins, resubmits,
// admission limits, the memory budget, cancellation, demands and the module
// lease, and the sampler view's source waveform read over it.
#include "browser/BrowserWaveformScheduler.h"
#include "browser/SourceWaveform.h"

#include "tests/support/TempFolder.h"
#include "tests/support/WavAiffBuilder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace sorvane::prototype {
namespace {

using Scheduler = BrowserWaveformScheduler;
using Outcome = BrowserWaveformAnalysis::Outcome;

// Holds every job at its start until opened.
struct Latch {
  // Guards open and waiting. Both sides wait on the one condition variable, so each change is made
  // under this lock and followed by notify_all.
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  // Counts arrivals and is never lowered, so a job that has already passed through still counts.
  int waiting = 0;
  // Runs on the job's thread. The arrival is announced before blocking, which lets a test know
  // that a job has started while it is still held here. The wait has no timeout and looks at no
  // cancellation, so only release lets a job out.
  void wait() {
    std::unique_lock lock(mutex);
    ++waiting;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
  }
  // Opens for good: a job that arrives later, such as a resubmitted run, passes straight through.
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
  // Returns false after ten seconds without enough arrivals, so a job that never starts fails the
  // test instead of hanging it.
  bool waitForWaiting(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return waiting >= count; });
  }
};

// Equal ids give equal keys and different ids differ in both path and file id, so the id alone
// decides whether two inputs join. No such file needs to exist, because the fake analyses never
// open one.
BrowserWaveformKey keyFor(std::uint64_t id) {
  BrowserWaveformKey key = BrowserWaveformAnalysis::Request::defaultKey();
  key.path = "/samples/" + std::to_string(id) + ".wav";
  key.volumeSerial = 7;
  key.fileIdLow = id;
  key.sampleRate = 44100;
  return key;
}

// Atomic because jobs raise these while the test thread reads them. Each test declares its Calls
// before its scheduler, so the counters outlive the jobs that hold references to them.
struct Calls {
  std::atomic<int> analyses{0};
  std::atomic<int> completions{0};
};

// Ready with the request's own key unless the request is background, which
// this fake refuses (as a background limit would).
Outcome fakeOutcome(const Scheduler::Input& input, bool refuseBackground) {
  Outcome outcome;
  if (refuseBackground && !input.interactive) {
    outcome.status = Outcome::Status::refused;
    outcome.message = "Waveform analysis exceeded its resource budget.";
    return outcome;
  }
  outcome.status = Outcome::Status::ready;
  BrowserWaveformCache::Result result;
  result.key = input.key;
  // The peaks are placeholders. The frame count below echoes the input, so inputFor's 100 expected
  // frames come back as 100.
  result.peaks.assign(4, {0.0f, 0.0f});
  result.frames = input.expectedFrames;
  result.duration = input.expectedDuration.value_or(0.0);
  outcome.result = result;
  return outcome;
}

// Polls for at least ten seconds (5000 rounds of 2 ms) and returns as soon as the condition holds.
// The condition runs on the calling thread, so whatever it shares with jobs needs its own
// synchronisation.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 5000; ++i) {
    if (condition())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// The callback counts every delivery, whatever its status. Tests that need the status replace
// onComplete before subscribing.
Scheduler::Input inputFor(std::uint64_t id, bool interactive, Calls& calls) {
  Scheduler::Input input;
  input.key = keyFor(id);
  input.interactive = interactive;
  input.expectedFrames = 100;
  input.onComplete = [&calls](const Outcome&) { ++calls.completions; };
  return input;
}

TEST(BrowserWaveformScheduler, EqualKeysJoinOneAnalysis) {
  Latch latch;
  Calls calls;
  Scheduler scheduler(
      [&](const Scheduler::Input& input, const std::function<bool()>&) {
        ++calls.analyses;
        return fakeOutcome(input, false);
      },
      [&](const BackgroundJobs::Context&) { latch.wait(); }, 1);
  std::vector<Outcome::Status> statuses;
  std::mutex mutex;
  auto first = inputFor(1, true, calls);
  auto second = inputFor(1, true, calls);
  for (auto* input : {&first, &second})
    input->onComplete = [&](const Outcome& outcome) {
      std::lock_guard lock(mutex);
      statuses.push_back(outcome.status);
    };
  auto a = scheduler.subscribe(std::move(first));
  // The first job has to be inside the latch before the second subscribe, so that the join meets a
  // job already under way and not one still queued.
  ASSERT_TRUE(latch.waitForWaiting(1));
  auto b = scheduler.subscribe(std::move(second));
  ASSERT_TRUE(a && b);
  // Two subscriptions, one entry: the second was attached to the first one's job.
  EXPECT_EQ(scheduler.usage().entries, 1u);
  latch.release();
  ASSERT_TRUE(eventually([&] { return Scheduler::settled(a) && Scheduler::settled(b); }));
  // One analysis served both subscribers, yet each got its own callback, hence two ready statuses
  // below.
  EXPECT_EQ(calls.analyses.load(), 1);
  EXPECT_EQ(statuses, (std::vector{Outcome::Status::ready, Outcome::Status::ready}));
  // Polled because the entry and its reserved bytes may be given back a little after the
  // subscriptions settle.
  EXPECT_TRUE(eventually([&] { return scheduler.usage().entries == 0 && scheduler.usage().reservedBytes == 0; }));
}

TEST(BrowserWaveformScheduler, AnInteractiveJoinOfARefusedBackgroundRunIsResubmitted) {
  Latch latch;
  Calls calls;
  // Records the class of each run in order, which shows whether the second run really was a new
  // interactive one.
  std::vector<bool> runs;
  std::mutex mutex;
  Scheduler scheduler(
      [&](const Scheduler::Input& input, const std::function<bool()>&) {
        std::lock_guard lock(mutex);
        runs.push_back(input.interactive);
        return fakeOutcome(input, true);
      },
      [&](const BackgroundJobs::Context&) { latch.wait(); }, 1);
  std::vector<Outcome::Status> background;
  std::vector<Outcome::Status> foreground;
  auto speculative = inputFor(2, false, calls);
  speculative.onComplete = [&](const Outcome& o) { background.push_back(o.status); };
  auto a = scheduler.subscribe(std::move(speculative));
  ASSERT_TRUE(latch.waitForWaiting(1)); // running in the background class
  auto wanted = inputFor(2, true, calls);
  wanted.onComplete = [&](const Outcome& o) { foreground.push_back(o.status); };
  // Joins the run that is held in the latch as background. That run will be refused, and the
  // refusal must not reach this subscriber.
  auto b = scheduler.subscribe(std::move(wanted));
  ASSERT_TRUE(a && b);
  latch.release();
  ASSERT_TRUE(eventually([&] { return Scheduler::settled(a) && Scheduler::settled(b); }));
  // The background subscriber keeps the refusal of the first run, while the interactive one hears
  // only of the second. The latch is open by then, so the second run is not held.
  EXPECT_EQ(background, std::vector{Outcome::Status::refused});
  EXPECT_EQ(foreground, std::vector{Outcome::Status::ready});
  EXPECT_EQ(runs, (std::vector<bool>{false, true}));
}

TEST(BrowserWaveformScheduler, AdmissionsAndTheMemoryBudgetAreBounded) {
  Latch latch;
  Calls calls;
  {
    Scheduler scheduler(
        [&](const Scheduler::Input& input, const std::function<bool()>&) { return fakeOutcome(input, false); },
        [&](const BackgroundJobs::Context&) { latch.wait(); }, 1);
    std::vector<Scheduler::Subscription> held;
    // Ids 10 to 21 make twelve interactive jobs, all admitted while the latch keeps any from
    // finishing. The thirteenth, id 99, is turned away with an empty subscription.
    for (std::uint64_t id = 10; id < 22; ++id)
      held.push_back(scheduler.subscribe(inputFor(id, true, calls)));
    for (const auto& s : held)
      EXPECT_TRUE(s);
    EXPECT_FALSE(scheduler.subscribe(inputFor(99, true, calls)));
    // Background work has its own limit: four are admitted although the interactive class is full,
    // and the fifth, id 98, is not. These handles are dropped at once, but the jobs still count
    // below.
    for (std::uint64_t id = 30; id < 34; ++id)
      EXPECT_TRUE(scheduler.subscribe(inputFor(id, false, calls)));
    EXPECT_FALSE(scheduler.subscribe(inputFor(98, false, calls)));
    // Twelve interactive and four background jobs make 16 charges. The two rejected inputs must
    // leave nothing reserved.
    EXPECT_EQ(scheduler.usage().reservedBytes, 16 * Scheduler::baseCharge);
    // Background input never carries prepared audio.
    auto prepared = inputFor(40, false, calls);
    prepared.prepared = std::make_shared<engine::DecodedAudio>(44100, 1, std::vector<float>(16, 0.0f));
    EXPECT_FALSE(scheduler.subscribe(std::move(prepared)));
    // Must come before the scheduler goes out of scope, since a job blocked in the latch cannot
    // leave it any other way.
    latch.release();
  }
  // The first total lands exactly on the budget. The second is one larger (minus 8, plus 9) and
  // gives one over it. The third would wrap around in 64 bits, so the charge has to stop at one
  // over the budget and not come out small.
  EXPECT_EQ(Scheduler::chargeFor(9059434496ULL, 0), Scheduler::budgetBytes);
  EXPECT_EQ(Scheduler::chargeFor(9059434496ULL - 8, 9), Scheduler::budgetBytes + 1);
  EXPECT_EQ(Scheduler::chargeFor(~0ULL, ~0ULL), Scheduler::budgetBytes + 1);
}

TEST(BrowserWaveformScheduler, CancellingBeforeTheJobStartsSettlesWithoutACallback) {
  Latch latch;
  Calls calls;
  Scheduler scheduler(
      [&](const Scheduler::Input& input, const std::function<bool()>&) {
        ++calls.analyses;
        return fakeOutcome(input, false);
      },
      [&](const BackgroundJobs::Context&) { latch.wait(); }, 1);
  // Occupies the scheduler inside the latch, so that id 51 is still queued when it is cancelled.
  auto busy = scheduler.subscribe(inputFor(50, true, calls));
  ASSERT_TRUE(latch.waitForWaiting(1));
  auto queued = scheduler.subscribe(inputFor(51, true, calls));
  ASSERT_TRUE(queued);
  EXPECT_FALSE(Scheduler::cancel(queued));
  // Checked before the latch opens: settling a queued job must not depend on the running one
  // finishing.
  ASSERT_TRUE(eventually([&] { return Scheduler::settled(queued); }));
  latch.release();
  ASSERT_TRUE(eventually([&] { return Scheduler::settled(busy); }));
  // The single completion and the single analysis both belong to id 50. The cancelled job neither
  // ran nor called back.
  EXPECT_EQ(calls.completions.load(), 1);
  EXPECT_EQ(calls.analyses.load(), 1);
}

TEST(BrowserWaveformScheduler, ADemandMovesAQueuedBackgroundJobToTheForeground) {
  Calls calls;
  Scheduler scheduler(
      [&](const Scheduler::Input& input, const std::function<bool()>&) { return fakeOutcome(input, false); }, {}, 1);
  Scheduler::Subscription speculative;
  {
    // Foreground work elsewhere holds the background class back.
    auto activity = BackgroundJobs::beginForegroundActivity();
    speculative = scheduler.subscribe(inputFor(60, false, calls));
    ASSERT_TRUE(speculative);
    // Nothing is pending under id 61, so there is no job to attach to. A demand does not start
    // one.
    EXPECT_FALSE(scheduler.attachDemand(keyFor(61), [] { return false; }));
    std::atomic<bool> done{false};
    EXPECT_TRUE(scheduler.attachDemand(keyFor(60), [&] { return done.load(); }));
    // It runs now although the activity lives.
    EXPECT_TRUE(eventually([&] { return Scheduler::settled(speculative); }));
    done = true;
  }
  // The demand brings no callback of its own; the one completion is the original subscriber's.
  EXPECT_EQ(calls.completions.load(), 1);
}

TEST(BrowserWaveformScheduler, DroppingTheLastLeaseSettlesPendingWorkWithoutCallbacks) {
  // Without a lease there is no shared scheduler to hand out. The same check at the end shows that
  // dropping the lease took it away again.
  EXPECT_THROW(Scheduler::shared(), std::logic_error);
  test::TempFolder temp;
  // Two million stereo frames, about 8 MB of samples, give the scan enough work to be still going
  // when the lease is dropped.
  const auto path = temp.write("long.wav", test::wavFile(2, 44100, 16, std::vector<std::int32_t>(2 * 2000000, 100)));
  Scheduler::Subscription subscription;
  std::atomic<int> completions{0};
  {
    Scheduler::ModuleLifetime lease;
    Scheduler::Input input;
    input.source = juce::File(path.string());
    input.key = *LocalFileStamp::capture(input.source, 44100, 0);
    std::atomic<bool> started{false};
    input.phaseObserver = [&](BrowserWaveformAnalysis::Phase, const BrowserWaveformAnalysis::Usage&) {
      started = true;
    };
    input.onComplete = [&](const Outcome&) { ++completions; };
    subscription = Scheduler::shared().subscribe(std::move(input));
    ASSERT_TRUE(subscription);
    // Waits for the first phase report, so the lease ends during a real scan and not before the
    // job has begun.
    ASSERT_TRUE(eventually([&] { return started.load(); }));
  }
  // Checked once, without polling: the lease's destructor must have settled the work before it
  // returns.
  EXPECT_TRUE(Scheduler::settled(subscription));
  EXPECT_EQ(completions.load(), 0);
  EXPECT_THROW(Scheduler::shared(), std::logic_error);
}

TEST(BrowserWaveformScheduler, TheDefaultAnalysisScansTheFile) {
  test::TempFolder temp;
  // 1000 mono samples make 1000 frames, the count expected from the scan at the end.
  const auto path = temp.write("a.wav", test::wavFile(1, 44100, 16, std::vector<std::int32_t>(1000, 1000)));
  Scheduler::ModuleLifetime lease;
  Scheduler::Input input;
  input.source = juce::File(path.string());
  input.key = *LocalFileStamp::capture(input.source, 44100, 0);
  // Stays empty until the callback runs, so a job that settles without delivering fails the test
  // before the status is read.
  std::optional<Outcome> delivered;
  std::mutex mutex;
  input.onComplete = [&](const Outcome& o) {
    std::lock_guard lock(mutex);
    delivered = o;
  };
  auto subscription = Scheduler::shared().subscribe(std::move(input));
  ASSERT_TRUE(eventually([&] { return Scheduler::settled(subscription); }));
  std::lock_guard lock(mutex);
  ASSERT_TRUE(delivered);
  EXPECT_EQ(delivered->status, Outcome::Status::ready) << delivered->message;
  EXPECT_EQ(delivered->result->frames, 1000u);
}

} // namespace
} // namespace sorvane::prototype

namespace sorvane::prototype {
namespace {

TEST(SourceWaveform, ReadsThroughTheSharedSchedulerAndStopsWhenCancelled) {
  test::TempFolder temp;
  const auto path = temp.write("source.wav", test::wavFile(2, 48000, 16, std::vector<std::int32_t>(2 * 48000, 900)));
  BrowserWaveformScheduler::ModuleLifetime lease;
  const juce::String source(path.string());
  BrowserWaveformCache::ResultPointer waveform;
  std::mutex mutex;
  const auto store = [&](BrowserWaveformCache::ResultPointer w) {
    std::lock_guard lock(mutex);
    waveform = std::move(w);
  };
  // The waveform is checked right after the call, so store must have run by the time it returns
  // true.
  EXPECT_TRUE(readSourceWaveform(source, LocalFileStamp::capture(juce::File(source), 48000, 0), {}, store));
  {
    std::lock_guard lock(mutex);
    ASSERT_TRUE(waveform);
    EXPECT_EQ(waveform->frames, 48000u);
    EXPECT_EQ(waveform->peaks.size(), 2048u);
    // Cleared so that anything the cancelled read below stores would show.
    waveform.reset();
  }
  // The cancel check answers true from the first call, so the read must return false and store no
  // waveform.
  EXPECT_FALSE(readSourceWaveform(
      source, std::nullopt, [] { return true; }, store));
  std::lock_guard lock(mutex);
  EXPECT_FALSE(waveform);
}

} // namespace
} // namespace sorvane::prototype
