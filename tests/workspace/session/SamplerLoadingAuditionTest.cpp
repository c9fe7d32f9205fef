/*
 * Tests the session that lets a sampler file be heard and drawn while it is still loading. A test
 * begins a load under a generation number, then calls publish() repeatedly, which passes the
 * prepared stream and the waveform to the sampler hooks, and finally ends that generation. A newer
 * load replaces the older one and raises its cancel flags. Several tests also open a readiness log
 * of their own and check which events were written for their request. Hooks and log outlive a
 * single load, so tests that set them clear them before they return.
 */
#include "tests/support/Signals.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavAiffBuilder.h"
#include "tests/workspace/session/SessionFixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace sorvane::test {
namespace {

class SamplerLoadingAuditionTest : public SessionTest {
protected:
  // Stereo float audio at 48000 Hz: a 220 Hz sine with an amplitude of 0.5, which the waveform
  // test relies on. Writing a name a second time replaces the file, and the settled() test uses
  // that.
  juce::File write(const std::string& name, int frames) {
    return juce::File(folder.write(name, wavFloatFile(2, 48000, sine(frames, 48000.0, 220.0, 0.5f, 2))).string());
  }

  // Starts lowered. The session raises it when the load is replaced or ended, so a test keeps its
  // own copy to see that happen.
  static workspace_state::CancelFlag flag() { return std::make_shared<std::atomic<bool>>(false); }

  // A readiness log of this test's own; the process log is closed again at
  // the end.
  std::filesystem::path openReadinessLog() {
    const auto log = folder / "readiness.jsonl";
    ::setenv("SORVANE_READINESS_LOG", log.c_str(), 1);
    // Reopening picks up the variable set just above. It is unset again once the log is open, so
    // that the reopenForTests() at the end of a test does not find this path again.
    readiness::reopenForTests();
    const bool logging = readiness::enabled();
    ::unsetenv("SORVANE_READINESS_LOG");
    // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
    // Callers go on even if the log is not open.
    EXPECT_TRUE(logging);
    return log;
  }

  // A sampler load of `file` as `generation` with its readiness record; no
  // load without one.
  std::shared_ptr<workspace_state::ImportReadiness> beginRecorded(const juce::File& file, std::uint64_t generation) {
    // The record comes first because the load is given it at the start. When it is null nothing
    // has begun, so callers assert on it before they use audition(1).
    auto record = workspace_state::makeImportReadiness(file.getFullPathName(), generation, 48000, false,
                                                       readiness::captureStamp());
    if (record != nullptr)
      session->loadingAuditions().beginSampler(file, generation, flag(), record);
    return record;
  }

  // The log's records of one request, in order.
  static std::vector<juce::var> recordsOf(const std::filesystem::path& log, std::uint64_t requestId) {
    // The file is read from the start on each call, one JSON value per line, so a later call also
    // sees the records written since.
    std::vector<juce::var> found;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
      const auto entry = juce::JSON::parse(juce::String(line));
      // Both sides are compared as signed 64-bit values, since juce::var has no unsigned integer
      // type.
      if (static_cast<juce::int64>(entry["request_id"]) == static_cast<juce::int64>(requestId))
        found.push_back(entry);
    }
    return found;
  }

  // One request also has records of other kinds, such as loading_audition. Leaving them out lets a
  // test compare the whole list of import events in order.
  static std::vector<juce::String> importEvents(const std::vector<juce::var>& records) {
    std::vector<juce::String> events;
    for (const auto& entry : records)
      if (entry["kind"] == "sampler_import")
        events.push_back(entry["event"].toString());
    return events;
  }

  TempFolder folder;
};

TEST_F(SamplerLoadingAuditionTest, ASecondLoadEndsTheFirstSession) {
  startOutput();
  const auto first = flag();
  session->loadingAuditions().beginSampler(write("loop.wav", 4800), 7, first, nullptr);
  const auto* loading = session->loadingAuditions().audition(1);
  ASSERT_NE(loading, nullptr);
  EXPECT_TRUE(loading->sampler);
  EXPECT_EQ(loading->sources.size(), 1u);
  ASSERT_NE(loading->request, nullptr);
  // Kept apart from the session, because its cancel flag is read after the second load has taken
  // the slot. `loading` itself is not used again from there on.
  const auto firstRequest = loading->request;

  const auto second = flag();
  session->loadingAuditions().beginSampler(write("break.wav", 4800), 8, second, nullptr);
  // Two flags have to rise: the one the caller passed in for the load, and the one inside the
  // audition's own request. The second load's flag stays down until its own end.
  EXPECT_TRUE(first->load());
  EXPECT_TRUE(firstRequest->cancel->load());
  ASSERT_NE(session->loadingAuditions().audition(1), nullptr);
  EXPECT_EQ(session->loadingAuditions().audition(1)->generation, 8u);
  EXPECT_FALSE(second->load());

  // Ending another generation does nothing; ending this one empties the slot.
  session->loadingAuditions().endSampler(7, false);
  EXPECT_NE(session->loadingAuditions().audition(1), nullptr);
  session->loadingAuditions().endSampler(8, false);
  EXPECT_EQ(session->loadingAuditions().audition(1), nullptr);
  EXPECT_TRUE(second->load());
}

TEST_F(SamplerLoadingAuditionTest, TheFirstOfTwoLoadsIsRecordedAsCancelled) {
  const auto log = openReadinessLog();
  ASSERT_TRUE(readiness::enabled());

  startOutput();
  const auto file = write("loop.wav", 4800);
  const auto record = beginRecorded(file, 7);
  ASSERT_NE(record, nullptr);
  // The second load has no record, so whatever the log holds under the first request's id was
  // written for the first load.
  session->loadingAuditions().beginSampler(write("break.wav", 4800), 8, flag(), nullptr);
  session->loadingAuditions().endSampler(8, false);

  // The two events come from different kinds of record. Their order is not checked, but the
  // retirement may appear just once.
  bool cancelled = false, retired = false;
  for (const auto& entry : recordsOf(log, record->requestId)) {
    const auto event = entry["event"].toString();
    cancelled = cancelled || (entry["kind"] == "sampler_import" && event == "cancelled_or_rejected");
    if (entry["kind"] == "loading_audition" && event == "retired_without_observation") {
      EXPECT_FALSE(retired) << "reported once";
      EXPECT_EQ(entry["route"].toString(), "sampler");
      retired = true;
    }
  }
  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(retired);
  readiness::reopenForTests(); // later tests do not write to this one's log
}

TEST_F(SamplerLoadingAuditionTest, ASessionIsUnsettledOnceItsFileChangesOnDisk) {
  startOutput();
  // Nothing to wait for without a session, or for another generation.
  EXPECT_TRUE(session->loadingAuditions().settled(3, 1));
  const auto file = write("vocal.wav", 4800);
  session->loadingAuditions().beginSampler(file, 3, flag(), nullptr);
  EXPECT_TRUE(session->loadingAuditions().settled(3, 1));
  EXPECT_TRUE(session->loadingAuditions().settled(4, 1));

  // The new file has twice as many frames, so it differs in size as well, even if both writes fall
  // on the same time stamp.
  write("vocal.wav", 9600); // replaced while it loads
  EXPECT_FALSE(session->loadingAuditions().settled(3, 1));
  // The changed file belongs to generation 3, so a question about generation 4 still has nothing
  // to wait for.
  EXPECT_TRUE(session->loadingAuditions().settled(4, 1));
  session->loadingAuditions().endSampler(3, false);
}

TEST_F(SamplerLoadingAuditionTest, AFailedAuditionStreamIsTakenBackFromTheSamplerView) {
  startOutput();
  std::vector<std::pair<std::uint64_t, bool>> handed; // generation, with a stream
  prototype::workspace::LoadingAuditionPart::SamplerHooks hooks;
  hooks.playback = [&](std::uint64_t generation, std::shared_ptr<prototype::StreamingPreview> stream) {
    handed.emplace_back(generation, stream != nullptr);
  };
  session->loadingAuditions().setSamplerHooks(hooks);
  const auto broken = juce::File(folder.write("broken.wav", std::string("RIFF, but not a sound")).string());
  session->loadingAuditions().beginSampler(broken, 5, flag(), nullptr);
  const auto request = session->loadingAuditions().audition(1)->request;
  ASSERT_NE(request, nullptr);
  // The stream is prepared while the test waits, so publish() is called on each turn until the
  // request has finished.
  ASSERT_TRUE(pumpUntil([&] {
    session->loadingAuditions().publish();
    return request->finished;
  }));
  // A failure is delivered too, as a null stream under the load's generation, so the view learns
  // that nothing is coming instead of waiting on.
  EXPECT_EQ(handed, (std::vector<std::pair<std::uint64_t, bool>>{{5, false}}));
  session->loadingAuditions().publish(); // once per request
  EXPECT_EQ(handed.size(), 1u);
  // The hook holds references to locals of this test, so it is removed before they go out of
  // scope.
  session->loadingAuditions().setSamplerHooks({});
  session->loadingAuditions().endSampler(5, false);
}

TEST_F(SamplerLoadingAuditionTest, TheStreamHandedToTheSamplerViewIsRecordedAsPublishedOrUnavailable) {
  const auto log = openReadinessLog();
  startOutput();
  prototype::workspace::LoadingAuditionPart::SamplerHooks hooks;
  std::vector<bool> handed;
  hooks.playback = [&](std::uint64_t, std::shared_ptr<prototype::StreamingPreview> stream) {
    handed.push_back(stream != nullptr);
  };
  session->loadingAuditions().setSamplerHooks(hooks);
  // The two paths start with the same event and then part: a stream that was prepared is
  // published, while one that could not be opened is reported as unavailable.
  const struct {
    const char* what;
    juce::File file;
    std::vector<juce::String> events;
  } cases[] = {
      {"a sound", write("loop.wav", 4800), {"request", "stream_prepared", "preview_published"}},
      {"a file that is no sound",
       juce::File(folder.write("broken.wav", std::string("RIFF, but not a sound")).string()),
       {"request", "stream_unavailable", "preview_unavailable"}},
  };
  std::uint64_t generation = 10;
  for (const auto& c : cases) {
    handed.clear();
    // Each case gets a generation of its own, 11 and then 12, so the second load cannot be
    // mistaken for the first.
    const auto record = beginRecorded(c.file, ++generation);
    ASSERT_NE(record, nullptr) << c.what;
    const auto request = session->loadingAuditions().audition(1)->request;
    ASSERT_TRUE(pumpUntil([&] {
      session->loadingAuditions().publish();
      return request->published;
    })) << c.what;
    session->loadingAuditions().publish(); // recorded once
    // The broken file counts as one call as well, since the hook is then called with a null
    // stream.
    EXPECT_EQ(handed.size(), 1u) << c.what;
    EXPECT_EQ(importEvents(recordsOf(log, record->requestId)), c.events) << c.what;
    session->loadingAuditions().endSampler(generation, true);
  }
  session->loadingAuditions().setSamplerHooks({});
  readiness::reopenForTests();
}

TEST_F(SamplerLoadingAuditionTest, TheSamplerViewDrawsTheWaveformReadSoFar) {
  startOutput();
  struct Update {
    std::uint64_t generation, decoded, expected;
    std::size_t points;
    float loudest;
  };
  std::vector<Update> updates;
  prototype::workspace::LoadingAuditionPart::SamplerHooks hooks;
  hooks.peaks = [&](std::uint64_t generation, std::vector<engine::DecodedAudio::Peak> peaks, std::uint64_t decoded,
                    std::uint64_t expected) {
    float loudest = 0.0f;
    for (const auto& peak : peaks)
      loudest = std::max(loudest, peak.max);
    updates.push_back({generation, decoded, expected, peaks.size(), loudest});
  };
  session->loadingAuditions().setSamplerHooks(hooks);
  // Ten seconds at 48000 Hz, long enough for updates to arrive while part of the file is still
  // unread. The test does not depend on how many there are, just on the last one covering all
  // frames.
  constexpr std::uint64_t frames = 480000;
  session->loadingAuditions().beginSampler(write("long.wav", static_cast<int>(frames)), 4, flag(), nullptr);
  ASSERT_TRUE(pumpUntil([&] {
    session->loadingAuditions().publish();
    return !updates.empty() && updates.back().decoded == frames;
  }));
  for (std::size_t i = 0; i < updates.size(); ++i) {
    EXPECT_EQ(updates[i].generation, 4u);
    EXPECT_EQ(updates[i].expected, frames);
    // The number of points is the same from the first partial update to the last, so the view can
    // draw them against the expected length while the decoded count grows.
    EXPECT_EQ(updates[i].points, 2048u);
    if (i > 0) {
      EXPECT_GE(updates[i].decoded, updates[i - 1].decoded);
    }
  }
  // The sine's amplitude is 0.5. The tolerance allows for samples that fall beside its crest.
  EXPECT_NEAR(updates.back().loudest, 0.5f, 0.01f);
  session->loadingAuditions().endSampler(4, false);
  session->loadingAuditions().setSamplerHooks({});
}

TEST_F(SamplerLoadingAuditionTest, TheFirstSoundOfTheStreamIsRecordedWhileTheLoadStillRuns) {
  const auto log = openReadinessLog();
  startOutput();
  std::shared_ptr<prototype::StreamingPreview> stream;
  prototype::workspace::LoadingAuditionPart::SamplerHooks hooks;
  hooks.playback = [&](std::uint64_t, std::shared_ptr<prototype::StreamingPreview> handed) { stream = handed; };
  session->loadingAuditions().setSamplerHooks(hooks);
  const auto file = write("loop.wav", 48000);
  const auto record = beginRecorded(file, 6);
  ASSERT_NE(record, nullptr);
  ASSERT_TRUE(pumpUntil([&] {
    session->loadingAuditions().publish();
    return stream != nullptr;
  }));
  // The user presses Play in the sampler view: the stream sounds.
  auto& engine = session->engineAudio();
  ASSERT_TRUE(engine.startStreamedPreview(stream, engine.auditionGeneration(), 0, 0, 1.0f));
  render(8);

  // Reads the log afresh on each call, so counts taken before and after endSampler() can be
  // compared.
  const auto firstBuffers = [&] {
    int count = 0;
    for (const auto& entry : recordsOf(log, record->requestId))
      count += entry["event"] == "first_nonzero_buffer" ? 1 : 0;
    return count;
  };
  session->loadingAuditions().publish();
  // With the session still in its slot, the record found next was written during the load and not
  // by endSampler().
  ASSERT_NE(session->loadingAuditions().audition(1), nullptr); // still loading
  EXPECT_EQ(firstBuffers(), 1);
  session->loadingAuditions().publish();
  session->loadingAuditions().endSampler(6, false);
  EXPECT_EQ(firstBuffers(), 1); // said once
  session->loadingAuditions().setSamplerHooks({});
  readiness::reopenForTests();
}

TEST_F(SamplerLoadingAuditionTest, TheStreamAndTheWaveformAreTimedInTheirOwnLanes) {
  openReadinessLog();
  startOutput();
  const auto file = write("loop.wav", 96000);
  const auto record = beginRecorded(file, 12);
  ASSERT_NE(record, nullptr);
  const auto request = session->loadingAuditions().audition(1)->request;
  ASSERT_TRUE(pumpUntil([&] {
    // waveformReady is read under the request's mutex because the waveform is prepared on another
    // thread.
    std::lock_guard lock(request->mutex);
    return request->waveformReady;
  }));
  // Calls are counted per pair of lane and phase, so work done in one lane must not show up in
  // another.
  const auto calls = [&](int lane, int phase) { return record->timing.cell(lane, phase)->calls.load(); };
  using Phase = prototype::ImportPhaseScope;
  EXPECT_GE(calls(Phase::audio, Phase::openingPreflight), 1);
  // The peaks are reduced once, in the waveform lane. The same phase in the request lane stays at
  // 0.
  EXPECT_EQ(calls(Phase::waveform, Phase::peakReduction), 1);
  EXPECT_EQ(calls(Phase::request, Phase::peakReduction), 0);
  session->loadingAuditions().endSampler(12, false);
  readiness::reopenForTests();
}

TEST_F(SamplerLoadingAuditionTest, StoppingThePreviewLeavesTheLoadRunning) {
  startOutput();
  session->loadingAuditions().beginSampler(write("loop.wav", 4800), 9, flag(), nullptr);
  // Stopping a preview moves the engine's audition generation, not its output.
  session->engineAudio().stopPreview();
  // Gives the session a chance to react to the moved audition generation. It has to stay in its
  // slot under generation 9, with no error reported.
  session->loadingAuditions().publish();
  ASSERT_NE(session->loadingAuditions().audition(1), nullptr);
  EXPECT_EQ(session->loadingAuditions().audition(1)->generation, 9u);
  EXPECT_TRUE(reports.lastError.isEmpty());
  session->loadingAuditions().endSampler(9, false);
}

} // namespace
} // namespace sorvane::test
