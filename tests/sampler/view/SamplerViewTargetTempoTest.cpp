/*
 * Checks how source and target tempo become a stretch of the playback, and how the view follows
 * the tempo of a host. The fixture records the options the view wants applied and those it wants
 * stored, and moves the clock by hand, so delays are exact. A followed host change is stored at
 * once but applied later, when a heartbeat finds that the changes have settled or have gone on too
 * long. Ending the follow or pressing apply skips that delay.
 */
#include "tests/sampler/view/SamplerPlayFixture.h"

namespace sorvane::test::play {
namespace {

using Options = prototype::SamplerTempoOptions;

class SamplerViewTargetTempoTest : public SamplerPlayTest {
protected:
  void SetUp() override {
    SamplerPlayTest::SetUp();
    install();
    // Options and time are pushed together, so both lists share an index. follow() clears the
    // options but not the times, so a test that reads appliedAt has to clear it itself.
    view->applyTempoOptions = [this](Options options) {
      applied.push_back(options);
      appliedAt.push_back(clockMs);
    };
    view->storeTempoOptions = [this](Options options) { stored.push_back(options); };
  }
  // The hosted view following the host, its source known at 100 BPM.
  void follow() {
    view->setHostTempoSync(true);
    view->setTempoOptions({100, 100, true}, true);
    view->setHostTempo(100, 100, true, {100, true});
    // Forgets what the setup itself caused, so the lists hold only what the test does next.
    applied.clear();
    stored.clear();
  }
  // Host tempo changes at the given times (ms from now), with a heartbeat
  // every 33 ms until `until`.
  void hostChangesAt(const std::vector<double>& times, double until) {
    const double start = clockMs;
    std::size_t next = 0;
    double bpm = 100;
    // The clock moves in steps of 1 ms and stays at the last one afterwards. A change due in a
    // step is delivered before the heartbeat of that step. Each change adds 1 BPM, so the host
    // never repeats a tempo.
    for (double t = 0; t <= until; t += 1.0) {
      clockMs = start + t;
      if (next < times.size() && t >= times[next]) {
        bpm += 1;
        view->setHostTempo(100, bpm, true, {bpm, true});
        ++next;
      }
      if (static_cast<int>(t) % 33 == 0)
        view->tickTempo();
    }
  }

  std::vector<Options> applied, stored;
  std::vector<double> appliedAt;
};

// The ratio is source over target, rounded to three decimals: 20 / 300 gives 0.067. The knob shows
// it in percent within 50 to 200, so a ratio of 15 shows 200 while the playback still uses 15. The
// tempos 20 and 300 are valid, whereas 19.9, 301 and NaN are refused together with the known flag
// that came with them.
TEST_F(SamplerViewTargetTempoTest, AppliedOptionsStretchPlaybackByTheRoundedRatio) {
  struct Case {
    double source, target, ratio, knob;
  };
  for (const auto& c :
       std::vector<Case>{{90, 120, 0.75, 75}, {300, 20, 15, 200}, {120, 120, 1, 100}, {20, 300, 0.067, 50}}) {
    view->setTempoOptions({c.source, c.target, false}, true);
    EXPECT_DOUBLE_EQ(view->playbackTimeRatio, c.ratio) << c.source << " to " << c.target;
    EXPECT_DOUBLE_EQ(view->stretchControl.getValue(), c.knob) << c.source << " to " << c.target;
    EXPECT_EQ(view->appliedTempoOptions, (Options{c.source, c.target, false}));
  }
  // Unusable options leave everything as it was.
  view->setTempoOptions({90, 120, false}, true);
  for (const auto& bad : std::vector<Options>{{std::nan(""), 120, false}, {90, 301, false}, {19.9, 120, false}}) {
    view->setTempoOptions(bad, false);
    EXPECT_EQ(view->appliedTempoOptions, (Options{90, 120, false}));
    EXPECT_TRUE(view->appliedSourceBpmKnown);
    EXPECT_DOUBLE_EQ(view->playbackTimeRatio, 0.75);
  }
}

// New options during a drag go into the applied record, but the playback ratio, the options in use
// and the knob stay, so the control does not jump under the user's hand.
TEST_F(SamplerViewTargetTempoTest, OptionsDuringAStretchGestureAreOnlyRecorded) {
  view->setTempoOptions({120, 120, false}, true);
  view->stretchGesture.active = true;
  view->setTempoOptions({90, 120, false}, true);
  EXPECT_EQ(view->appliedTempoOptions, (Options{90, 120, false}));
  EXPECT_DOUBLE_EQ(view->playbackTimeRatio, 1.0);
  EXPECT_EQ(view->playbackTempoOptions, (Options{120, 120, false}));
  EXPECT_DOUBLE_EQ(view->stretchControl.getValue(), 100.0);
  EXPECT_TRUE(view->stretchGesture.active);
}

// An apply is due 400 ms after the last change, or 1500 ms after the first change of a burst that
// does not pause. Changes at 0, 100 and 200 are thus due at 600, and the heartbeat at 627 is the
// one inside the window. The steady stream is cut at 1500, starts a new burst with the change at
// 1600 and is cut again at 3100.
TEST_F(SamplerViewTargetTempoTest, FollowedChangesAreAppliedOnceTheySettleOrTheBurstGrowsLong) {
  struct Case {
    const char* name;
    std::vector<double> changes;
    double until;
    std::vector<double> windows; // each apply falls in [w, w + 34)
  };
  std::vector<double> stream;
  for (double t = 0; t < 3000; t += 100)
    stream.push_back(t);
  const std::vector<Case> cases{
      {"three changes 100 ms apart", {0, 100, 200}, 1500, {600}},
      // The second burst begins with the first change after the apply.
      {"a change every 100 ms", stream, 3200, {1500, 3100}},
  };
  for (const auto& c : cases) {
    follow();
    appliedAt.clear();
    const double start = clockMs;
    hostChangesAt(c.changes, c.until);
    // Storing is not delayed: every host change is stored, however few applies follow.
    EXPECT_EQ(stored.size(), c.changes.size()) << c.name;
    ASSERT_EQ(applied.size(), c.windows.size()) << c.name;
    for (std::size_t i = 0; i < applied.size(); ++i) {
      EXPECT_GE(appliedAt[i] - start, c.windows[i]) << c.name;
      EXPECT_LT(appliedAt[i] - start, c.windows[i] + 34) << c.name;
      EXPECT_DOUBLE_EQ(applied[i].sourceBpm, 100) << c.name;
      EXPECT_TRUE(applied[i].followHostTempo) << c.name;
    }
    EXPECT_FALSE(view->tempoApplyPending) << c.name;
    clockMs += 10000;
  }
}

TEST_F(SamplerViewTargetTempoTest, ABusySourceHoldsTheApplyUntilItIsFree) {
  follow();
  hostChangesAt({0}, 10);
  view->setSourceBusy(true, false);
  // Two seconds exceed both delays, so the busy source alone holds the apply back. It stays
  // pending and goes out with the first heartbeat after the release, at 100 + 1 BPM.
  clockMs += 2000;
  view->tickTempo();
  EXPECT_TRUE(applied.empty());
  EXPECT_TRUE(view->tempoApplyPending);
  view->setSourceBusy(false, false);
  view->tickTempo();
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_DOUBLE_EQ(applied[0].targetBpm, 101);
}

TEST_F(SamplerViewTargetTempoTest, FollowingWaitsForTheHostAndEndingItRestoresTheOwnTarget) {
  std::vector<std::pair<double, bool>> kitChanges;
  view->changeKitTempo = [&](double bpm, bool followHost) { kitChanges.emplace_back(bpm, followHost); };
  view->setHostTempoSync(true);
  view->setTempoOptions({100, 100, false}, true);
  // The host has not reported a tempo yet, and the own target is 96.
  view->setHostTempo(96, 96, false, {});
  applied.clear();

  // Waits for one more kit change than before the click, since the triggered click arrives as a
  // message.
  const auto click = [&] {
    const auto before = kitChanges.size();
    view->followHostToggle.triggerClick();
    return pumpMessagesUntil([&] { return kitChanges.size() > before; }, 3000);
  };
  ASSERT_TRUE(click());
  ASSERT_EQ(kitChanges.size(), 1u);
  EXPECT_EQ(kitChanges[0], std::make_pair(96.0, true));
  EXPECT_EQ(view->statusLabel.getText(), SamplerView::waitingForHostTempoText);
  EXPECT_DOUBLE_EQ(view->targetBpm, 96);

  // The host speaks; the target follows it.
  view->setHostTempo(96, 140, true, {140, true});
  EXPECT_DOUBLE_EQ(view->targetBpm, 140);
  EXPECT_DOUBLE_EQ(view->externalTempoInEffect, 140);

  // The own target of 96 was kept while the host's 140 was in effect, so it can return here
  // without asking the host.
  ASSERT_TRUE(click());
  ASSERT_EQ(kitChanges.size(), 2u);
  EXPECT_EQ(kitChanges[1], std::make_pair(96.0, false));
  EXPECT_FALSE(view->followHostTempo);
  EXPECT_DOUBLE_EQ(view->targetBpm, 96);
  EXPECT_DOUBLE_EQ(view->targetTempoControl.getValue(), 96);
  ASSERT_FALSE(applied.empty()) << "ending the follow applies the own target at once";
  EXPECT_EQ(applied.back(), (Options{100, 96, false}));
  EXPECT_FALSE(view->tempoApplyPending);
}

// Both rows get the same own tempo of 90 and host tempo of 130. Standalone ignores the host and
// hides the toggle; hosted follows it and needs 40 more pixels of panel height.
TEST_F(SamplerViewTargetTempoTest, TheBuildDecidesTheTargetTheToggleAndThePanelHeight) {
  struct Case {
    bool hosted;
    double target;
    bool following;
    int height;
  };
  for (const auto& c : std::vector<Case>{{false, 90, false, 390}, {true, 130, true, 430}}) {
    view->setHostTempoSync(c.hosted);
    view->setHostTempo(90, 130, true, {130, true});
    EXPECT_DOUBLE_EQ(view->targetBpm, c.target) << c.hosted;
    EXPECT_EQ(view->followHostTempo, c.following) << c.hosted;
    EXPECT_DOUBLE_EQ(view->ownTargetBpm, 90) << c.hosted;
    EXPECT_EQ(view->followHostToggle.isVisible(), c.hosted);
    EXPECT_EQ(view->tempoPanel->getHeight(), c.height) << c.hosted;
  }
  // Back to standalone, following ends on the own target.
  view->setHostTempoSync(false);
  EXPECT_FALSE(view->followHostTempo);
  EXPECT_DOUBLE_EQ(view->targetBpm, 90);
  EXPECT_EQ(view->tempoPanel->getHeight(), 390);
}

TEST_F(SamplerViewTargetTempoTest, ApplyTempoSendsTheShownTemposOrOnlyClosesWithoutAKnownSource) {
  view->sourceBpm = 90;
  view->targetBpm = 120;
  struct Case {
    bool known;
    std::size_t applies;
  };
  for (const auto& c : std::vector<Case>{{false, 0}, {true, 1}}) {
    applied.clear();
    view->sourceBpmKnown = c.known;
    view->applyTempoClicked();
    ASSERT_EQ(applied.size(), c.applies) << c.known;
    if (c.applies) {
      EXPECT_EQ(applied[0], (Options{90, 120, false}));
    }
  }
}

} // namespace
} // namespace sorvane::test::play
