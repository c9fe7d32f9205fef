#include "workspace/session/SessionThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace sorvane::test {
namespace {

using prototype::workspace::ExclusiveLane;
using prototype::workspace::SessionThreads;

bool waitFor(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return done();
}

// A job that runs until its lane interrupts it, then notes its lane.
struct Blocker {
  std::mutex mutex;
  std::vector<int> ended;
  std::atomic<int> running{0};

  template <typename Lane> void post(Lane& lane, int name) {
    lane.addJob([this, name] {
      ++running;
      auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
      while (!job->shouldExit())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const std::lock_guard lock(mutex);
      ended.push_back(name);
    });
  }
  std::vector<int> endedSoFar() {
    const std::lock_guard lock(mutex);
    return ended;
  }
};

// Each lane is emptied only after the one before it, so a job never outlives
// the work it waits for; the stream lanes exist once asked for. A
// preparation still waiting for a running export's turn never runs, and the
// prepared export's discard runs on its lane once it is empty, before the
// later lanes go.
TEST(SessionThreadsTest, DrainStopsTheLanesOneByOneInShutdownOrder) {
  SessionThreads threads;
  Blocker blocker;
  constexpr int exporting = 4;
  std::vector<std::function<void(int)>> posts = {
      [&](int i) { blocker.post(threads.preparation(), i); },
      [&](int i) { blocker.post(threads.streams(), i); },
      [&](int i) { blocker.post(threads.streamWaveforms(), i); },
      [&](int i) { blocker.post(threads.stems(), i); },
      [&](int i) { blocker.post(threads.exports(), i); },
      [&](int i) { blocker.post(threads.recentMenus(), i); },
      [&](int i) { blocker.post(threads.waveformPreviews(), i); },
      [&](int i) { blocker.post(threads.liveElastic(), i); },
      [&](int i) { blocker.post(threads.liveSampleStates(), i); },
      [&](int i) { blocker.post(threads.equalizerPreviews(), i); },
  };
  const int lanes = static_cast<int>(posts.size());
  posts[exporting](exporting);
  ASSERT_TRUE(waitFor([&] { return blocker.running.load() == 1; }));
  // Posted in reverse, so that the order seen is the drain's own.
  for (int i = lanes - 1; i >= 0; --i)
    if (i != exporting)
      posts[static_cast<std::size_t>(i)](i);
  ASSERT_TRUE(waitFor([&] { return blocker.running.load() == lanes - 1; })) << "every lane runs its own thread";
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(blocker.running.load(), lanes - 1) << "the preparation waits while the export runs";
  EXPECT_EQ(threads.preparation().getNumJobs(), 1);

  std::vector<int> endedBeforeDiscard;
  int exportJobsAtDiscard = -1;
  bool discarded = false;
  threads.drain([&] {
    endedBeforeDiscard = blocker.endedSoFar();
    exportJobsAtDiscard = threads.exports().getNumJobs();
    // As the export's discard does: one more step on its lane, waited for.
    juce::WaitableEvent done;
    threads.exports().addJob([&] {
      discarded = true;
      done.signal();
    });
    done.wait(-1);
  });
  EXPECT_EQ(blocker.ended, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(blocker.running.load(), lanes - 1) << "the waiting preparation never ran";
  EXPECT_EQ(endedBeforeDiscard, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(exportJobsAtDiscard, 0);
  EXPECT_TRUE(discarded);
  for (auto* lane : {&threads.preparation(), &threads.exports()})
    EXPECT_EQ(lane->getNumJobs(), 0);
  for (auto* lane :
       {&threads.streams(), &threads.streamWaveforms(), &threads.stems(), &threads.recentMenus(),
        &threads.waveformPreviews(), &threads.liveElastic(), &threads.liveSampleStates(), &threads.equalizerPreviews()})
    EXPECT_EQ(lane->getNumJobs(), 0);
  bool calledAgain = false;
  threads.drain([&] { calledAgain = true; });
  EXPECT_EQ(blocker.ended.size(), posts.size() - 1) << "a second drain stops nothing more";
  EXPECT_TRUE(calledAgain);
}

// A job held open until the test lets it go, noting when it starts.
struct Gate {
  std::atomic<bool> started{false}, open{false};

  void run() {
    started = true;
    while (!open.load())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

// Runs a Gate as a ThreadPoolJob handed over to the lane, as the source
// processing is.
class GateJob : public juce::ThreadPoolJob {
public:
  explicit GateJob(Gate& gate) : juce::ThreadPoolJob("gate"), gate(gate) {}
  JobStatus runJob() override {
    gate.run();
    return jobHasFinished;
  }

private:
  Gate& gate;
};

// A preparation and an export never overlap, whichever comes first and
// however the job is handed over; the lanes outside the rule run beside
// them.
TEST(SessionThreadsTest, APreparationAndAnExportNeverRunAtOnce) {
  enum class Hand { function, job };
  struct Case {
    const char* name;
    std::function<ExclusiveLane&(SessionThreads&)> first, second;
    Hand hand;
  };
  const auto preparation = [](SessionThreads& t) -> ExclusiveLane& { return t.preparation(); };
  const auto exports = [](SessionThreads& t) -> ExclusiveLane& { return t.exports(); };
  const Case cases[] = {
      {"an export queued during a preparation", preparation, exports, Hand::function},
      {"a preparation queued during an export", exports, preparation, Hand::function},
      {"an export queued during a handed-over preparation job", preparation, exports, Hand::job},
      {"a handed-over preparation job queued during an export", exports, preparation, Hand::job},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionThreads threads;
    Gate first, second, beside;
    const auto post = [&](ExclusiveLane& lane, Gate& gate) {
      if (c.hand == Hand::job)
        lane.addJob(new GateJob(gate), true);
      else
        lane.addJob([&gate] { gate.run(); });
    };
    post(c.first(threads), first);
    ASSERT_TRUE(waitFor([&] { return first.started.load(); }));
    post(c.second(threads), second);
    threads.stems().addJob([&beside] { beside.run(); });
    ASSERT_TRUE(waitFor([&] { return beside.started.load(); })) << "the stem lane is not held";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(second.started.load());
    beside.open = true;
    first.open = true;
    ASSERT_TRUE(waitFor([&] { return second.started.load(); }));
    second.open = true;
    threads.drain();
  }
}

// A job handed over to a lane is deleted by it only when asked.
TEST(SessionThreadsTest, AHandedOverJobIsDeletedOnlyWhenTheLaneOwnsIt) {
  struct Counted : juce::ThreadPoolJob {
    explicit Counted(std::atomic<int>& deleted) : juce::ThreadPoolJob("counted"), deleted(deleted) {}
    ~Counted() override { ++deleted; }
    JobStatus runJob() override {
      ++runs;
      return runs < 3 ? jobNeedsRunningAgain : jobHasFinished;
    }
    std::atomic<int>& deleted;
    int runs = 0;
  };
  std::atomic<int> deleted{0};
  auto kept = std::make_unique<Counted>(deleted);
  {
    SessionThreads threads;
    threads.preparation().addJob(new Counted(deleted), true);
    threads.preparation().addJob(kept.get(), false);
    ASSERT_TRUE(waitFor([&] { return threads.preparation().getNumJobs() == 0; }));
    EXPECT_EQ(deleted.load(), 1);
  }
  EXPECT_EQ(kept->runs, 3) << "a job that asks to run again does";
  kept.reset();
  EXPECT_EQ(deleted.load(), 2);
}

} // namespace
} // namespace sorvane::test
