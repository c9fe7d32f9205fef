/*
 * Tests how the sampler's playback audio is converted again when the output device changes its
 * rate. FakeSamplerView stands in for the view: the refresh reads it, suspends it, and installs
 * converted audio or an Orlith source in it. The fixture starts with a source at the device's own
 * rate, so no job runs until a test switches the device or asks for Orlith. A hook at the start of
 * each job counts it and can hold it there, which lets a test change the device, the source or the
 * load in the middle of a refresh. Most checks compare the job count with the number of installs.
 */
#include "tests/support/FixedMemoryStatus.h"
#include "tests/support/TempFolder.h"
#include "tests/workspace/session/SessionFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <optional>
#include <vector>

namespace sorvane::test {
namespace {

using Session = prototype::workspace::Session;
using SamplerOutputRefreshPart = prototype::workspace::SamplerOutputRefreshPart;

// The condition is never true, so this pumps for the whole time. Tests use it to give the
// heartbeat room to start a job that should not start.
void pumpFor(int milliseconds) {
  pumpUntil([] { return false; }, milliseconds);
}

constexpr const char* preparingText = "Preparing sampler playback for the audio output...";

// The sampler view as the refresh sees it: what it plays, and what it was
// told.
struct FakeSamplerView {
  SamplerOutputRefreshPart::View shown;
  bool suspended = false;
  int suspensions = 0;
  int installs = 0;
  int orlithOffers = 0;
  int orlithReady = 0;
  std::shared_ptr<prototype::StreamingPreview> stemPreview;

  // The hooks keep a pointer to this view, so it has to outlive their use by the session.
  void attach(Session& session) {
    SamplerOutputRefreshPart::Hooks output;
    output.read = [this] { return shown; };
    output.suspend = [this](bool on) {
      // Counts the change from playing to suspended, so a repeated suspend(true) adds nothing.
      suspensions += on && !suspended ? 1 : 0;
      suspended = on;
    };
    output.install = [this](auto playback, auto stems, auto orlith, const juce::String& message) {
      stemPreview = std::move(stems);
      ++installs;
      shown.playback = std::move(playback);
      shown.orlithSource = std::move(orlith);
      shown.orlithMessage = message;
      return true;
    };
    // Unlike install, this leaves `playback` alone. It also counts failures, which arrive as a
    // null source with a message.
    output.setOrlith = [this](const auto&, auto orlith, const juce::String& message) {
      ++orlithOffers;
      shown.orlithSource = std::move(orlith);
      shown.orlithMessage = message;
      return true;
    };
    output.orlithReady = [this] { ++orlithReady; };
    session.samplerOutput().setHooks(std::move(output));
  }
};

class SamplerOutputRefreshTest : public SessionTest {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    startOutput(44100.0);
    session->samplerStatus().setHandler([this](const juce::String& text, bool alert) {
      statuses.push_back(text);
      if (alert)
        alerts.push_back(text);
    });
    // 88200 frames at 44100 Hz are two seconds, at the same rate as the output opened above, so no
    // conversion is due yet.
    loop.emplace(importedTestLoop(juce::File((temp / "loop.wav").string()), 88200, 44100.0));
    session->samplerSources().replaceSource(*loop);
    view.shown.source = *loop;
    view.shown.playback = loop->audio;
    // Keeps Orlith work out of the job counts, except in the test that turns it on.
    view.shown.orlithChosen = false;
    view.attach(*session);
    // Jobs are numbered from 1 and counted before they wait, so a test can tell that a held job
    // has started. The hook runs off the test's thread, hence the atomics.
    session->samplerOutput().setStartHook([this] {
      const int job = ++jobs;
      while (holdJobs.load() || job >= holdFromJob.load())
        juce::Thread::sleep(1);
    });
  }
  void TearDown() override {
    // Both holds are released before the base class tears down, because a job still waiting in the
    // start hook would otherwise spin for ever.
    holdJobs = false;
    holdFromJob = std::numeric_limits<int>::max();
    SessionTest::TearDown();
  }

  void switchDevice(double rate) {
    device = std::make_unique<FakeAudioDevice>(rate);
    session->engineAudio().audioDeviceAboutToStart(device.get());
  }
  int playbackRate() const { return static_cast<int>(view.shown.playback->sampleRate()); }
  bool seen(const juce::String& text) const {
    return std::find(statuses.begin(), statuses.end(), text) != statuses.end();
  }

  TempFolder temp;
  std::optional<prototype::LoadedSample> loop;
  FakeSamplerView view;
  std::vector<juce::String> statuses, alerts;
  std::atomic<int> jobs{0};
  std::atomic<bool> holdJobs{false};
  // Jobs from this one on wait at their start until the test ends.
  std::atomic<int> holdFromJob{std::numeric_limits<int>::max()};
};

TEST_F(SamplerOutputRefreshTest, ANewRateSuspendsTheViewAndResumesItWithAudioAtThatRate) {
  pumpFor(100);
  EXPECT_EQ(jobs.load(), 0); // nothing to do at the source's own rate
  switchDevice(48000.0);
  ASSERT_TRUE(pumpUntil([this] { return view.installs == 1 && !view.suspended; }));
  EXPECT_EQ(playbackRate(), 48000);
  // Two seconds at the new rate: 88200 * 48000 / 44100 = 96000.
  EXPECT_EQ(view.shown.playback->frameCount(), 96000u);
  EXPECT_EQ(view.suspensions, 1);
  EXPECT_TRUE(seen(preparingText));
  EXPECT_TRUE(alerts.empty());
  ASSERT_NE(session->samplerSources().playback(), nullptr);
  EXPECT_EQ(session->samplerSources().playback(), view.shown.playback); // the same source, converted once
  pumpFor(150);
  EXPECT_EQ(jobs.load(), 1);
}

TEST_F(SamplerOutputRefreshTest, ARateChangeDuringARefreshStartsItAgainForTheNewDevice) {
  holdJobs = true;
  switchDevice(48000.0);
  ASSERT_TRUE(pumpUntil([this] { return jobs.load() == 1; }));
  EXPECT_TRUE(session->samplerOutput().inFlight());
  EXPECT_TRUE(view.suspended);
  switchDevice(96000.0);
  // The first job is still held here, so the refresh for 48000 Hz is given up without waiting for
  // its job to end.
  ASSERT_TRUE(pumpUntil([this] { return !session->samplerOutput().inFlight(); }));
  holdJobs = false;
  ASSERT_TRUE(pumpUntil([this] { return view.installs == 1 && !view.suspended; }, 10000));
  EXPECT_EQ(playbackRate(), 96000);
  // One job for each device. With a single install, this shows that the 48000 Hz result never
  // reached the view.
  EXPECT_EQ(jobs.load(), 2);
}

TEST_F(SamplerOutputRefreshTest, LabelsWaitForARunningRefresh) {
  domain::SourceMusicAnnotations labels;
  labels.tempoState = domain::AnnotationState::confirmed;
  labels.confirmedBpm = 100.0;
  const workspace_state::SamplerSourceSnapshot page{*loop, *loop, loop->audio, 120.0,
                                                    120.0, false, 0,           domain::StretchEngine::Orlith};
  holdJobs = true;
  switchDevice(48000.0);
  ASSERT_TRUE(pumpUntil([this] { return jobs.load() == 1; }));
  // The same labels and page are accepted below, once the refresh is over, so the running refresh
  // is what refuses them here.
  EXPECT_FALSE(session->sourceLabels().confirm(labels, page));
  holdJobs = false;
  ASSERT_TRUE(pumpUntil([this] { return view.installs == 1; }));
  EXPECT_TRUE(session->sourceLabels().confirm(labels, page));
}

TEST_F(SamplerOutputRefreshTest, NoRefreshStartsWhileAnythingElseRuns) {
  struct Case {
    const char* name;
    std::function<void()> block, unblock;
  };
  const std::vector<Case> cases = {
      {"a sampler operation", [this] { session->samplerOperations().setBusy(true); },
       [this] { session->samplerOperations().setBusy(false); }},
      {"a source load", [this] { session->samplerSources().beginLoad(); },
       [this] { session->samplerSources().endLoad(); }},
  };
  // One ordinary refresh first, so the loop starts from a settled view at 48000 Hz and can swap
  // between the two rates.
  switchDevice(48000.0);
  ASSERT_TRUE(pumpUntil([this] { return view.installs == 1; }));
  double rate = 48000.0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = jobs.load();
    c.block();
    rate = rate == 48000.0 ? 44100.0 : 48000.0;
    switchDevice(rate);
    // Waits until the session has caught up with the new device and is idle, so that what still
    // holds the refresh back is the case's own block.
    ASSERT_TRUE(pumpUntil([this] { return session->outputCurrent() && idle(); }));
    pumpFor(150);
    EXPECT_EQ(jobs.load(), before);
    EXPECT_TRUE(view.suspended); // the view waits, silent, at the old rate
    c.unblock();
    // The first heartbeat after it ends starts the refresh.
    ASSERT_TRUE(pumpUntil([&] { return jobs.load() == before + 1 && !view.suspended; }));
    EXPECT_EQ(playbackRate(), static_cast<int>(rate));
  }

  // A waiting cue assignment goes first; the heartbeat takes it at once, so
  // the step is called here between two ticks.
  switchDevice(rate == 48000.0 ? 44100.0 : 48000.0);
  ASSERT_TRUE(pumpUntil([this] { return session->outputCurrent() && idle(); }));
  const int before = jobs.load();
  session->cueAssignment().setWaiting(
      prototype::workspace::SamplerCueAssignmentPart::Request{*loop, {}, session->state()->kit.id()});
  // Called directly and followed at once by the check. Pumping in between would let the heartbeat
  // take the waiting assignment.
  session->samplerOutput().refresh();
  EXPECT_FALSE(session->samplerOutput().inFlight());
  session->cueAssignment().setWaiting(std::nullopt);
  session->samplerOutput().refresh();
  EXPECT_TRUE(session->samplerOutput().inFlight());
  ASSERT_TRUE(pumpUntil([&] { return jobs.load() == before + 1 && !view.suspended; }));
}

TEST_F(SamplerOutputRefreshTest, AResultForAReplacedSourceIsDroppedSilently) {
  holdJobs = true;
  switchDevice(48000.0);
  ASSERT_TRUE(pumpUntil([this] { return jobs.load() == 1; }));
  session->samplerSources().advanceGeneration(); // a new source was asked for
  // The heartbeat may start a refresh for the new source as soon as the old
  // one is dropped: it waits, so only the dropped result can reach the view.
  holdFromJob = 2;
  holdJobs = false;
  // Either outcome will do: the old refresh has been dropped, or the next one has already started
  // and is waiting in the hook.
  ASSERT_TRUE(pumpUntil([this] { return jobs.load() == 2 || !session->samplerOutput().inFlight(); }));
  EXPECT_EQ(view.installs, 0);
  EXPECT_TRUE(alerts.empty());
}

TEST_F(SamplerOutputRefreshTest, AFailedRefreshWaitsForANewOutput) {
  {
    // Too little memory for the conversion.
    session->preparedAudio().setBudget(std::uint64_t{1} << 20);
    switchDevice(48000.0);
    ASSERT_TRUE(pumpUntil([this] { return !alerts.empty(); }, 10000));
    EXPECT_TRUE(alerts.back().startsWith("Could not prepare sampler playback for the new audio output: "));
    EXPECT_TRUE(alerts.back().endsWith(" Choose another output rate or reload the source to retry."));
    // After a failure the view is released again instead of staying silent.
    EXPECT_FALSE(view.suspended);
    pumpFor(200);
    EXPECT_EQ(jobs.load(), 1); // not retried on every heartbeat
  }
  session->preparedAudio().setBudget(prototype::workspace::PreparedAudioPart::defaultBudgetBytes);
  // The rate is the same as before. Starting the device again is enough to allow another attempt.
  switchDevice(48000.0); // a new output epoch: one new attempt
  ASSERT_TRUE(pumpUntil([this] { return view.installs == 1; }, 10000));
  EXPECT_EQ(jobs.load(), 2);
  EXPECT_EQ(playbackRate(), 48000);
}

TEST_F(SamplerOutputRefreshTest, OrlithIsPreparedOnceAndAFailureIsNotRetried) {
  view.shown.orlithChosen = true;
  session->samplerOutput().requestOrlith();
  ASSERT_TRUE(pumpUntil([this] { return view.orlithOffers == 1; }, 20000));
  EXPECT_TRUE(seen("Preparing Orlith..."));
  EXPECT_NE(view.shown.orlithSource, nullptr);
  EXPECT_EQ(view.orlithReady, 1);
  EXPECT_FALSE(session->samplerOutput().isOrlithRequested());
  // The playback audio already fits the output, so there is no reason to silence the view while
  // Orlith is prepared.
  EXPECT_EQ(view.suspensions, 0); // an Orlith-only refresh keeps playing

  // Without the memory for the analysis: the message, and no retry.
  view.shown.orlithSource.reset();
  // Source and message are both cleared, so the view again looks like one that has had no answer
  // about Orlith.
  view.shown.orlithMessage.clear();
  view.shown.source->audio = view.shown.playback =
      importedTestLoop(juce::File((temp / "other.wav").string()), 88200, 44100.0, 9).audio;
  session->samplerSources().replaceSource(*view.shown.source);
  const FixedMemoryStatus tiny(4 * GiB, 513 * MiB);
  // Read before pumping starts, so the failing attempt is the one job allowed by the last check.
  const int before = jobs.load();
  // The failure arrives through the same hook as a success, which makes it the second offer.
  ASSERT_TRUE(pumpUntil([this] { return view.orlithOffers == 2; }, 20000));
  EXPECT_EQ(view.shown.orlithSource, nullptr);
  EXPECT_TRUE(view.shown.orlithMessage.startsWith(
      "Orlith preview is unavailable. Choose Signalsmith or use a shorter source. "));
  ASSERT_FALSE(alerts.empty());
  EXPECT_EQ(alerts.back(), view.shown.orlithMessage);
  pumpFor(200);
  EXPECT_EQ(jobs.load(), before + 1);
}

TEST_F(SamplerOutputRefreshTest, ANewSourceLoadAndAResetCancelTheRunningRefresh) {
  // A load: the refresh for the old source stops, and the view plays again.
  holdJobs = true;
  switchDevice(48000.0);
  ASSERT_TRUE(pumpUntil([this] { return jobs.load() == 1 && session->samplerOutput().inFlight(); }));
  ASSERT_TRUE(view.suspended);
  session->samplerLoad().load(juce::File((temp / "loop.wav").string()), std::nullopt, false, -1, std::nullopt);
  ASSERT_TRUE(session->samplerSources().loadInFlight());
  // Checked without pumping after load(): the refresh is cancelled and the view released within
  // the call, while the old job is still held.
  EXPECT_FALSE(session->samplerOutput().inFlight());
  EXPECT_FALSE(view.suspended);
  holdJobs = false;
  ASSERT_TRUE(pumpUntil([this] { return !session->samplerSources().loadInFlight(); }));
  ASSERT_TRUE(pumpUntil([this] { return view.installs == 1 && !view.suspended; }, 20000));
  EXPECT_EQ(playbackRate(), 48000);
  EXPECT_EQ(jobs.load(), 2); // the cancelled one and the one for the new source

  // A reset: nothing is installed once the held job ends.
  holdJobs = true;
  switchDevice(96000.0);
  ASSERT_TRUE(pumpUntil([this] { return jobs.load() == 3 && session->samplerOutput().inFlight(); }));
  // Unlike a load, a reset brings no new source, so no further refresh follows and the count stays
  // at 3.
  session->samplerLoad().reset();
  EXPECT_FALSE(session->samplerOutput().inFlight());
  EXPECT_FALSE(view.suspended);
  holdJobs = false;
  pumpFor(300);
  // The one install dates from the load above. The held job was counted when it started, but its
  // result is dropped.
  EXPECT_EQ(view.installs, 1);
  EXPECT_EQ(jobs.load(), 3);
}

} // namespace
} // namespace sorvane::test
