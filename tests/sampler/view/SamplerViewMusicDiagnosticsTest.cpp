/*
 * Checks the log records that the sampler view writes for its tempo and key detections, by reading
 * the log file back as JSON lines. A request opens a record in a slot of `musicDiagnostics`, 0 for
 * tempo and 1 for key, and the record closes when the final status text is painted or when
 * something retires it first. Tests that wait for a paint therefore show the tempo window and pump
 * messages, while the table of retirements pumps none. The log has to be opened in `SetUp` before
 * the base fixture, because on or off is settled once per process.
 */
#include "tests/sampler/view/SamplerPlayFixture.h"

#include "analysis/ReadinessLog.h"
#include "tests/support/TempFolder.h"

#include <cstdlib>

namespace sorvane::test::play {
namespace {

using TempoResult = prototype::MusicAnalyzer::Result<engine::TempoDetection>;

// The process log opens once, at its first use: each test runs in a
// process of its own, and the fixture points the variable at a fresh file
// before anything can open it.
class SamplerViewMusicDiagnosticsTest : public SamplerPlayTest {
protected:
  void SetUp() override {
    logPath = (folder / "readiness.jsonl").string();
    ::setenv("SORVANE_READINESS_LOG", logPath.c_str(), 1);
    // This is the first use that opens the log, so it has to sit between setting and unsetting the
    // variable. If the log was already opened without the variable, the result is false and the
    // test is skipped.
    logging = readiness::enabled();
    ::unsetenv("SORVANE_READINESS_LOG");
    SamplerPlayTest::SetUp();
    // A skip in `SetUp` returns at once and keeps the test body from running, so no source is
    // installed, but `TearDown` still runs.
    if (!logging)
      GTEST_SKIP() << "the process log stayed closed in this process";
    install();
  }

  std::vector<juce::var> records() const {
    std::vector<juce::var> lines;
    juce::StringArray text;
    juce::File(logPath).readLines(text);
    for (const auto& line : text)
      if (line.isNotEmpty())
        lines.push_back(juce::JSON::parse(line));
    return lines;
  }
  std::vector<juce::var> recordsOf(const char* operation) const {
    std::vector<juce::var> found;
    for (const auto& record : records())
      if (record["operation"].toString() == operation)
        found.push_back(record);
    return found;
  }
  // Shows the tempo window so that its status labels paint.
  void showPanel() {
    ASSERT_TRUE(view->showTempoOptions());
    view->tempoWindow->toFront(false);
  }
  // The view can be null here, because a test may destroy it. The window closes through the
  // message loop, so messages are pumped before the base fixture is taken down.
  void TearDown() override {
    if (view != nullptr)
      view->closeTempoWindow();
    pumpMessages(20);
    SamplerPlayTest::TearDown();
  }

  TempFolder folder;
  // A view made on it goes in TearDown, before the pool.
  std::optional<prototype::BackgroundJobs> tiny;
  std::string logPath;
  bool logging = false;
};

TEST_F(SamplerViewMusicDiagnosticsTest, ACancelledRequestClosesAtThePaintOfItsStatus) {
  showPanel();
  view->detectTempoClicked();
  // The ID is copied now because the slot goes back to 0 once the record is closed.
  const auto id = view->musicDiagnostics[0].requestId;
  ASSERT_NE(id, 0u);
  // The second click cancels, and the record stays open until the cancelled text is painted.
  view->detectTempoClicked();
  EXPECT_EQ(view->tempoStatusLabel.getText(), "Tempo detection cancelled.");
  ASSERT_TRUE(pumpMessagesUntil([&] { return recordsOf("tempo").size() == 1; }));
  EXPECT_EQ(view->musicDiagnostics[0].requestId, 0u);

  const auto record = recordsOf("tempo")[0];
  EXPECT_EQ(record["kind"].toString(), "native_detection_label_paint");
  EXPECT_EQ(static_cast<juce::int64>(record["request_id"]), static_cast<juce::int64>(id));
  EXPECT_EQ(record["label"].toString(), "Tempo detection cancelled.");
  EXPECT_EQ(record["source_name"].toString(), "Break");
  EXPECT_EQ(static_cast<int>(record["source_rate"]), 48000);
  EXPECT_EQ(static_cast<int>(record["source_channels"]), 2);
  EXPECT_EQ(static_cast<juce::int64>(record["source_frames"]), static_cast<juce::int64>(sourceFrames));
  EXPECT_EQ(record["source_id"].toString().length(), 36);
  EXPECT_EQ(record["source_sha256"].toString().length(), 64);
  EXPECT_EQ(record["other_job_status_at_request"].toString(), "none");
  EXPECT_FALSE(static_cast<bool>(record["hosted"]));
  for (const char* stamp : {"requested", "cancel_requested", "painted"})
    EXPECT_TRUE(record[stamp].hasProperty("monotonic_ns")) << stamp;
  EXPECT_LE(static_cast<juce::int64>(record["requested"]["monotonic_ns"]),
            static_cast<juce::int64>(record["painted"]["monotonic_ns"]));
  EXPECT_FALSE(record.hasProperty("result_accepted"));
  EXPECT_TRUE(record["scope"].toString().startsWith("Native handler to first completed terminal-label JUCE paint"));
  EXPECT_EQ(record["job_status_at_terminal_observation"].toString().isNotEmpty(), true);
}

TEST_F(SamplerViewMusicDiagnosticsTest, RetireEventsCloseTheOpenRecordWithTheirReason) {
  struct Case {
    const char* reason;
    std::function<void()> event;
    int slot; // 2: both
  };
  const std::vector<Case> cases{
      {"superseded-request",
       [this] {
         // A click while detecting cancels, so it takes two to start a new request. Nothing is
         // painted between them, so the cancelled request is still open when the new one needs the
         // slot.
         view->detectTempoClicked();
         view->detectTempoClicked();
       },
       0},
      {"tempo-entry-opened", [this] { view->sourceTempoInteractionStarted(); }, 0},
      {"tempo-edited", [this] { view->sourceTempoControl.setTempo(111.0, juce::sendNotificationSync); }, 0},
      {"tempo-marked-unknown", [this] { view->unknownTempoClicked(); }, 0},
      {"key-edited", [this] { view->keyChoice.setSelectedId(5, juce::sendNotificationSync); }, 1},
      {"key-confirmed", [this] { view->confirmKeyClicked(); }, 1},
      {"source-reset", [this] { view->clearSource(); }, 2},
      {"source-replacement-start", [this] { view->beginSourceReplacement(41, "Next"); }, 2},
      {"sampler-destroyed", [this] { view.reset(); }, 2},
  };
  std::size_t written = 0;
  for (const auto& c : cases) {
    if (view == nullptr)
      break;
    install();
    view->detectTempoClicked();
    view->detectKeyClicked();
    // Counted after both requests are open, so that lines left by an earlier case or by `install`
    // are not taken for this event's.
    const auto before = records().size();
    c.event();
    // No messages are pumped before this, so the records must be written inside the event itself.
    const auto lines = records();
    std::vector<std::string> reasons;
    for (std::size_t i = before; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i]["kind"].toString(), "native_detection_retired") << c.reason;
      reasons.push_back(lines[i]["reason"].toString().toStdString());
    }
    // An event for one slot writes one line and leaves the other request open; an event for both
    // writes two. As an assertion it also keeps `lines[before]` below from reading past the end.
    ASSERT_EQ(reasons.size(), c.slot == 2 ? 2u : 1u) << c.reason;
    for (const auto& reason : reasons)
      EXPECT_EQ(reason, c.reason);
    const auto& first = lines[before];
    EXPECT_EQ(first["operation"].toString(), c.slot == 1 ? "key" : "tempo") << c.reason;
    EXPECT_TRUE(static_cast<bool>(first["job_valid_before_cancel"])) << c.reason;
    EXPECT_TRUE(first.hasProperty("job_drained_before_cancel")) << c.reason;
    EXPECT_TRUE(first["retired"].hasProperty("monotonic_ns")) << c.reason;
    if (std::string(c.reason) == "superseded-request") {
      // The cancelled request's record; the new one is open.
      EXPECT_TRUE(first.hasProperty("cancel_requested"));
      EXPECT_NE(view->musicDiagnostics[0].requestId, 0u);
    }
    written = lines.size();
    // Closes what the event left open, such as the key request after a tempo edit, before the next
    // case starts.
    if (view != nullptr) {
      view->clearSource();
      written = records().size();
    }
  }
  EXPECT_GT(written, 0u);
}

TEST_F(SamplerViewMusicDiagnosticsTest, AResultWhoseLabelChangedBeforeThePaintIsRetired) {
  view->detectTempoClicked();
  // The result is handed in directly instead of waited for, which makes the label's text certain:
  // 124 BPM over the whole range is a plain suggestion.
  view->applyTempoResult({[] {
                            engine::TempoDetection d;
                            d.status = engine::TempoDetectionStatus::suggestion;
                            d.setTempo(124.0);
                            d.coversWholeRange = true;
                            return d;
                          }(),
                          {},
                          0});
  // Shown, and the text moves on before the first paint.
  showPanel();
  // Painting waits for the message loop, so this change still comes before the first paint
  // although the window is already open.
  view->tempoStatusLabel.setText("Something else", juce::dontSendNotification);
  ASSERT_TRUE(pumpMessagesUntil([&] { return recordsOf("tempo").size() == 1; }));
  const auto record = recordsOf("tempo")[0];
  EXPECT_EQ(record["kind"].toString(), "native_detection_retired");
  EXPECT_EQ(record["reason"].toString(), "label-changed-before-paint");
  EXPECT_TRUE(record.hasProperty("result_accepted"));
}

TEST_F(SamplerViewMusicDiagnosticsTest, ARefusedRequestIsAcceptedAsAResultAndPainted) {
  // A pool that has memory for nothing refuses every request.
  tiny.emplace(prototype::BackgroundJobs::create({1, 4, 1}));
  // Destroyed first, since the assignment below would otherwise build the new view while the old
  // one still exists on the same engine.
  view.reset();
  view = std::make_unique<SamplerView>(rig.audio, *tiny);
  view->stopTimer();
  view->setSize(1060, 800);
  install();
  showPanel();
  view->detectTempoClicked();
  // The refusal is known at once, so nothing is pending and the button does not offer to cancel.
  // The message itself waits for the poll below.
  EXPECT_FALSE(view->musicAnalyzer.tempoPending());
  EXPECT_EQ(view->detectTempoButton.getButtonText(), "Detect tempo");
  EXPECT_NE(view->musicDiagnostics[0].requestId, 0u) << "the request opened a record";
  view->pollMusicResults();
  const juce::String shown = view->tempoStatusLabel.getText();
  EXPECT_EQ(shown, "Tempo detection unavailable: There is not enough analysis memory for this recording.");
  ASSERT_TRUE(pumpMessagesUntil([&] { return recordsOf("tempo").size() == 1; }));
  const auto record = recordsOf("tempo")[0];
  EXPECT_EQ(record["kind"].toString(), "native_detection_label_paint");
  EXPECT_TRUE(record.hasProperty("result_accepted"));
  EXPECT_EQ(record["label"].toString(), shown);
  EXPECT_EQ(record["job_status_at_terminal_observation"].toString(), "none");
}

// Runs in a process whose log stays off.
TEST(SamplerViewMusicDiagnosticsOff, NoRecordIsBuiltWithTheLogOff) {
  ::unsetenv("SORVANE_READINESS_LOG");
  // Asking opens the log if nothing has yet, and with the variable unset it opens as off.
  if (readiness::enabled())
    GTEST_SKIP() << "the process log was opened by an earlier test";
  EngineRig rig{48000.0};
  ASSERT_TRUE(rig.install(playKit(48000)));
  auto jobs = prototype::BackgroundJobs::create({2, 4, 1ull << 30});
  SamplerView view(rig.audio, jobs);
  view.stopTimer();
  const auto audio = toneAudio(48000, 48000);
  view.setSource(sampleOf(audio), audio, false, nullptr, {});
  view.detectTempoClicked();
  view.detectTempoClicked();
  view.detectKeyClicked();
  EXPECT_EQ(view.musicDiagnostics[0].requestId, 0u);
  EXPECT_EQ(view.musicDiagnostics[1].requestId, 0u);
  EXPECT_TRUE(view.musicDiagnostics[0].record.isVoid());
  EXPECT_EQ(view.tempoStatusLabel.getText(), "Tempo detection cancelled.");
}

} // namespace
} // namespace sorvane::test::play
