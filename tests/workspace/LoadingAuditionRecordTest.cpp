/*
 * Exercises collectRecord, which looks at a loading session and its stream and returns a JSON
 * record, or a value that is not an object when there is nothing to say. The fixture wires a
 * session, a request and a real stream together, and the tests announce sound through
 * noteFirstOutput instead of playing any. What a call returns depends on the calls before it: a
 * first buffer is reported once, and a retirement once and only if no buffer was reported. Source
 * records are separate from both and can come before or after. The last test covers the session's
 * list of source files.
 */
#include "workspace/LoadingAudition.h"

#include "tests/support/KitBuilders.h"

#include <gtest/gtest.h>

#include <chrono>

namespace sorvane::workspace_state {
namespace {

// Delivers zeros without touching a file, so no nonzero output can come from the source itself and
// the tests decide when sound begins.
class SilentSource : public prototype::StreamingPreview::Source {
public:
  void open() override {}
  void read(std::uint64_t, std::span<float> samples) override { std::fill(samples.begin(), samples.end(), 0.0f); }
  void close() noexcept override {}
};

std::shared_ptr<prototype::StreamingPreview> trackedStream() {
  std::vector<prototype::StreamingPreview::Leaf> leaves;
  leaves.push_back({std::make_unique<SilentSource>(), 48000, 2, 48000});
  auto stream = prototype::StreamingPreview::create(std::move(leaves), 48000, 1, nullptr, std::nullopt);
  stream->setFirstOutputTracking(true);
  return stream;
}

// noteFirstOutput takes no time, so the first-buffer time comes from a real clock. This gives a
// reading of the steady clock, which a test can use to place an intent after that moment.
std::int64_t steadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

readiness::Stamp at(std::int64_t ns) {
  readiness::Stamp s;
  s.monotonicNs = ns;
  return s;
}

// One flag picks the route: a sampler session has pad -1 and reports "sampler", the other has pad
// 5 and reports "loading_pad". The session starts at 1000 ns and the preparation is requested at
// 2000 ns, so the two spans in a record differ and cannot be mixed up unnoticed.
struct Fixture {
  LoadingAuditionSession session;
  std::shared_ptr<prototype::StreamingPreview> stream = trackedStream();

  explicit Fixture(bool sampler) {
    session.sampler = sampler;
    session.generation = 12;
    session.outputRate = 48000;
    session.started = at(1000);
    auto request = std::make_shared<LoadingAuditionRequest>();
    request->readinessRequestId = 77;
    request->pad = sampler ? -1 : 5;
    request->sourcePath = "/music/kick.wav";
    request->preparationRequested = at(2000);
    // The fixture and the request share one stream, so output noted through the fixture is what
    // the session finds.
    request->stream = stream;
    session.request = request;
  }
};

TEST(LoadingAuditionRecordTest, AFirstBufferIsReportedOnceWithItsTimings) {
  Fixture f(false);
  const auto source = test::testSource(1);
  EXPECT_FALSE(f.session.collectRecord(false, nullptr, at(3000)).isObject());
  // A validated source gives its own record before any sound, and does not use up the first-buffer
  // record that follows.
  EXPECT_EQ(f.session.collectRecord(false, &source, at(3000))["event"].toString(), "source_validated");

  f.stream->noteFirstOutput(480, 16, 256);
  const auto record = f.session.collectRecord(false, nullptr, at(4000));
  ASSERT_TRUE(record.isObject());
  EXPECT_EQ(record["kind"].toString(), "loading_audition");
  EXPECT_EQ(record["event"].toString(), "first_nonzero_buffer");
  EXPECT_EQ(static_cast<int>(record["request_id"]), 77);
  EXPECT_EQ(static_cast<int>(record["generation"]), 12);
  EXPECT_EQ(record["route"].toString(), "loading_pad");
  EXPECT_EQ(static_cast<int>(record["pad"]), 5);
  EXPECT_EQ(static_cast<int>(record["stream_output_frame"]), 480);
  EXPECT_EQ(static_cast<int>(record["frame_in_buffer"]), 16);
  EXPECT_EQ(static_cast<int>(record["buffer_frames"]), 256);
  // Route 0's play intent is the preparation request.
  EXPECT_EQ(static_cast<juce::int64>(record["play_intent"]["monotonic_ns"]), 2000);
  EXPECT_TRUE(record["play_intent_scope"].toString().startsWith("Loading-pad hit"));
  // The time is read back from the record because it cannot be known beforehand. The spans are
  // then checked against it, in nanoseconds divided by 1e6: a buffer at 5001000 ns would be 5 ms
  // after the session start at 1000.
  const auto firstAt = static_cast<juce::int64>(record["first_buffer_monotonic_ns"]);
  EXPECT_DOUBLE_EQ(static_cast<double>(record["loading_session_to_first_buffer_ms"]), (firstAt - 1000) / 1e6);
  EXPECT_DOUBLE_EQ(static_cast<double>(record["play_intent_to_first_buffer_ms"]), (firstAt - 2000) / 1e6);

  // Said once: afterwards only a source gives a record, and retiring says nothing more.
  EXPECT_FALSE(f.session.collectRecord(true, nullptr, at(5000)).isObject());
  EXPECT_EQ(f.session.collectRecord(true, &source, at(5000))["event"].toString(), "source_validated");
}

TEST(LoadingAuditionRecordTest, AStreamThatNeverSoundedIsReportedOnceAtRetirement) {
  Fixture f(true);
  // Silence alone is not reported, since the stream may still sound; the same state gives a record
  // once the session retires.
  EXPECT_FALSE(f.session.collectRecord(false, nullptr, at(3000)).isObject());
  const auto retired = f.session.collectRecord(true, nullptr, at(3000));
  EXPECT_EQ(retired["event"].toString(), "retired_without_observation");
  EXPECT_EQ(retired["route"].toString(), "sampler");
  EXPECT_FALSE(retired.hasProperty("first_buffer_monotonic_ns"));
  // Retiring again must stay quiet, or one audition would be logged as two.
  EXPECT_FALSE(f.session.collectRecord(true, nullptr, at(3000)).isObject());
}

TEST(LoadingAuditionRecordTest, PlayIntentSpanNeedsAnIntentNoLaterThanTheFirstBuffer) {
  {
    // Unlike the loading pad, the sampler route does not fall back on the preparation request, so
    // without an intent the record comes without a span.
    Fixture f(true); // the sampler route without a play intent
    f.stream->noteFirstOutput(0, 0, 64);
    const auto record = f.session.collectRecord(false, nullptr, at(0));
    EXPECT_EQ(record["event"].toString(), "first_nonzero_buffer");
    EXPECT_FALSE(record.hasProperty("play_intent_to_first_buffer_ms"));
  }
  {
    Fixture f(true);
    f.stream->noteFirstOutput(0, 0, 64);
    // One second ahead of now, and so later than the buffer noted on the line before. The span
    // would be negative and is left out.
    f.session.playIntent = at(steadyNow() + 1000000000);
    EXPECT_FALSE(f.session.collectRecord(false, nullptr, at(0)).hasProperty("play_intent_to_first_buffer_ms"));
  }
  {
    Fixture f(true);
    // 1500 ns is a very early steady-clock time, so the buffer noted next comes after it and the
    // span is written.
    f.session.playIntent = at(1500);
    f.stream->noteFirstOutput(0, 0, 64);
    EXPECT_TRUE(f.session.collectRecord(false, nullptr, at(0)).hasProperty("play_intent_to_first_buffer_ms"));
  }
}

TEST(LoadingAuditionRecordTest, NoRecordWithoutAReadinessRequest) {
  Fixture f(false);
  // An id of 0 stands for no readiness request, and it silences even a stream that has sounded and
  // is retiring.
  f.session.request->readinessRequestId = 0;
  f.stream->noteFirstOutput(0, 0, 64);
  EXPECT_FALSE(f.session.collectRecord(true, nullptr, at(0)).isObject());
  // The session may also have no request at all, and collecting from it must still work.
  f.session.request.reset();
  EXPECT_FALSE(f.session.collectRecord(true, nullptr, at(0)).isObject());
}

// addSource returns an index into `sources`. Adding the first path again gives back index 0 and
// the list stays at two entries, so indexes handed out earlier stay valid.
TEST(LoadingAuditionRecordTest, EqualFilesShareOneSourceEntry) {
  LoadingAuditionSession session;
  session.outputRate = 48000;
  EXPECT_EQ(session.addSource(juce::File("/nowhere/a.wav")), 0);
  EXPECT_EQ(session.addSource(juce::File("/nowhere/b.wav")), 1);
  EXPECT_EQ(session.addSource(juce::File("/nowhere/a.wav")), 0);
  EXPECT_EQ(session.sources.size(), 2u);
  EXPECT_FALSE(session.sources[0].stamp.has_value()); // a missing file cannot be stamped
}

} // namespace
} // namespace sorvane::workspace_state
