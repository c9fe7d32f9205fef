#include "tests/support/KitBuilders.h"
#include "tests/workspace/session/SessionFixture.h"

#include "decoding/FactoryKits.h"
#include "workspace/LiveAudioAccounting.h"
#include "workspace/session/ProjectDocument.h"

#include <array>
#include <cmath>
#include <mutex>

namespace sorvane::test {
namespace {

using prototype::workspace::ProjectOpen;
using prototype::workspace::Session;

constexpr const char* budgetText = "The host playback and waveform display exceed the 8 GiB sound budget.";

std::uint64_t bytesOf(const std::shared_ptr<const engine::DecodedAudio>& audio) {
  return 4 * static_cast<std::uint64_t>(audio->samples().size());
}

std::shared_ptr<workspace_state::State> withFile(std::shared_ptr<workspace_state::State> state, int pad,
                                                 const juce::File& file) {
  state->samples[static_cast<std::size_t>(pad)]->file = file;
  return state;
}

// Pad `to` plays the very sound of pad `from`: one source, one buffer.
std::shared_ptr<workspace_state::State> sharing(std::shared_ptr<workspace_state::State> state, int from, int to) {
  const auto& sample = state->samples[static_cast<std::size_t>(from)];
  static std::uint32_t seed = 9000;
  state->kit.addLayer(static_cast<std::size_t>(to), domain::Layer(testId<domain::LayerId>(++seed), sample->source.id(),
                                                                  domain::SampleEditSettings{}));
  state->samples[static_cast<std::size_t>(to)] = sample;
  return state;
}

// `state` made current as an opened project, untitled.
ProjectOpen opened(std::shared_ptr<workspace_state::State> state) {
  ProjectOpen project;
  project.state = std::move(state);
  project.fileRead = true;
  return project;
}

// A workspace in the plug-in: its engine is bound to the host's mutex and
// callback lock and rendered by the test as the host would, and the host
// answers publications with revisions it can later call stale.
class HostedProjectAudioTest : public ::testing::Test {
public:
  void SetUp() override {
    engine.bindHostLocks(&hostMutex, &hostCallbackLock);
    session = std::make_unique<Session>(&engine);
    session->addListener(&reports);
    holdPreparationsOf(*session);
    host.attach(*session);
    empty = session->state();
  }
  void TearDown() override {
    holdPreparations = false;
    session.reset();
  }

  // The host prepares its output at `rate`; nothing plays until a kit is
  // installed.
  void hostPreparesAt(double rate) {
    devices.push_back(std::make_unique<FakeAudioDevice>(rate));
    engine.audioDeviceAboutToStart(devices.back().get());
  }
  // The host's audio thread: `frames` of the left channel.
  std::vector<float> render(int frames) {
    std::vector<float> left(static_cast<std::size_t>(frames)), right(left.size());
    float* outputs[] = {left.data(), right.data()};
    const juce::ScopedLock lock(hostCallbackLock);
    engine.renderBlock(outputs, 2, frames, {});
    return left;
  }
  static float peak(const std::vector<float>& samples) {
    float p = 0.0f;
    for (const float s : samples)
      p = std::max(p, std::abs(s));
    return p;
  }
  bool idle() const { return !session->preparations().inFlight(); }
  // The empty kit every state of a test is made from.
  workspace_state::SharedState base() const { return empty; }

  std::recursive_mutex hostMutex;
  juce::CriticalSection hostCallbackLock;
  std::vector<std::unique_ptr<FakeAudioDevice>> devices;
  prototype::SamplerAudio engine;
  FakeHost host;
  SessionReports reports;
  std::unique_ptr<Session> session;
  workspace_state::SharedState empty;
};

// ---- Recall and publication ----

TEST_F(HostedProjectAudioTest, PublicationIsIdempotentAndFollowsTheSelectedPadAndTheRecall) {
  struct Case {
    const char* name;
    std::function<void(Session&, FakeHost&)> change;
    int publications;
    std::size_t bank, slot;
  };
  const std::vector<Case> cases{
      {"a second publication without a change", [](Session&, FakeHost&) {}, 1, 0, 0},
      {"only the selected pad changed", [](Session& s, FakeHost&) { s.setCurrentPad(37); }, 2, 2, 5},
      {"the last pad", [](Session& s, FakeHost&) { s.setCurrentPad(127); }, 2, 7, 15},
      {"the host recalled other state", [](Session& s, FakeHost& h) { s.setCurrentPad(5), h.current = 0; }, 1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host = FakeHost{};
    session = std::make_unique<Session>(&engine);
    host.attach(*session);
    session->hosting().publishState();
    ASSERT_EQ(host.publications, 1);
    const auto revision = session->hosting().revision();
    c.change(*session, host);
    session->hosting().publishState();
    EXPECT_EQ(host.publications, c.publications);
    EXPECT_EQ(host.project->selectedPad.bank(), c.bank);
    EXPECT_EQ(host.project->selectedPad.slot(), c.slot);
    if (c.publications == 1) {
      EXPECT_EQ(session->hosting().revision(), revision);
    }
  }
}

TEST_F(HostedProjectAudioTest, TheRecallCheckIsCurrentWhereverNoHostCanSayOtherwise) {
  struct Case {
    const char* name;
    bool hosted;
    bool check;
    bool current;
  };
  const std::vector<Case> cases{
      {"standalone, even with a check that says stale", false, true, true},
      {"hosted without a check", true, false, true},
      {"hosted with a check that says stale", true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prototype::SamplerAudio other;
    Session probe(c.hosted ? &other : nullptr);
    int published = 0;
    probe.hosting().setPublisher([&published](const state::ProjectState&, const auto&) { return ++published, 9u; });
    if (c.check)
      probe.hosting().setRecallCheck([](std::uint64_t) { return false; });
    EXPECT_EQ(probe.hosting().recallCurrent(), c.current);
    probe.hosting().publishState();
    probe.hosting().retainAudio();
    EXPECT_EQ(published, c.hosted && c.current ? 1 : 0);
    EXPECT_EQ(other.retainedAudioCount(), 0u);
  }
}

TEST_F(HostedProjectAudioTest, TheSnapshotLinksEachSoundToItsFileAndKeepsTheKitsPathWithoutOne) {
  auto state = stateWithSounds(*base(), {{0, {}}, {1, {}}, {2, {}}});
  state = withFile(state, 0, juce::File("/home/user/Kicks/kick.wav"));
  // Pad 2 has a rendition beside its file.
  const auto id2 = state->samples[2]->source.id();
  state->kit.setSourceRendition(id2, testRendition(state->samples[2]->source.identity()));
  state = withFile(state, 2, juce::File("/home/user/Loops/loop.m4a"));
  state->samples[2]->pcmFile = juce::File("/home/user/Loops/loop.srvnpcm");
  session->document().installOpenedProject(opened(state), {});

  const auto snapshot = session->hosting().buildProjectSnapshot();
  const auto& kit = snapshot.project.kit;
  const auto path = [&](int pad) { return kit.source(state->samples[(std::size_t)pad]->source.id()).originalPath(); };
  EXPECT_EQ(path(0).path(), "/home/user/Kicks/kick.wav");
  EXPECT_EQ(path(0).syntax(), domain::SamplePathSyntax::native);
  EXPECT_FALSE(path(0).relative().has_value());
  EXPECT_EQ(path(1).path(), "/samples/pad1.wav"); // no file: the kit's own record
  EXPECT_EQ(path(2).path(), "/home/user/Loops/loop.m4a");
  EXPECT_EQ(kit.source(id2).portablePcm()->pcmPath().path(), "/home/user/Loops/loop.srvnpcm");
  EXPECT_EQ(snapshot.samples[0]->audio, state->samples[0]->audio);
  EXPECT_TRUE(snapshot.text.isEmpty());
}

TEST_F(HostedProjectAudioTest, ARefusedRelinkPublishesNothingAndKeepsTheRevisionAndRecord) {
  session->hosting().publishState();
  ASSERT_EQ(host.publications, 1);
  const auto revision = session->hosting().revision();

  // The pad's entry names other bytes than the kit's source: the kit refuses.
  auto state = stateWithSounds(*base(), {{0, {}}});
  state = withFile(state, 0, juce::File("/home/user/kick.wav"));
  const auto& source = state->samples[0]->source;
  state->samples[0]->source =
      domain::SampleSource(source.id(), testIdentity(48000, 0x42), source.originalPath(), std::nullopt, {});
  session->document().installOpenedProject(opened(state), {});

  EXPECT_THROW(session->hosting().publishState(), std::invalid_argument);
  EXPECT_EQ(host.publications, 1);
  EXPECT_EQ(session->hosting().revision(), revision);
  EXPECT_TRUE(session->hosting().recallCurrent());
  // The record still names the earlier kit, so it is tried again.
  EXPECT_THROW(session->hosting().publishState(), std::invalid_argument);
}

// ---- Installing into the host-driven engine ----

TEST_F(HostedProjectAudioTest, InstallingCountsEachBufferOnceAgainstTheBudget) {
  struct Case {
    const char* name;
    std::uint32_t soundRate;
    bool shared;
    // Budget over what the case needs: 0 exactly, -4 one sample short.
    std::int64_t slack;
    const char* error;
  };
  const std::vector<Case> cases{
      {"a sound at the output rate shares its buffer", 48000, false, 0, nullptr},
      {"two pads sharing a converted sound prepare it once", 44100, true, 0, nullptr},
      {"one sample short of the budget", 48000, false, -4, budgetText},
      {"a conversion that will not fit is refused before it runs", 44100, false, -4,
       "Preparing the factory kit exceeds the 8 GiB sound budget."},
  };
  hostPreparesAt(48000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = stateWithSounds(*base(), {{0, {c.soundRate, 4410}}});
    if (c.shared)
      state = sharing(state, 0, 1);
    const auto& sound = state->samples[0]->audio;
    std::uint64_t needed = bytesOf(sound);
    if (c.soundRate != 48000)
      needed += prototype::convertedAudioBytes(*sound, 48000);
    // What the engine already holds counts too.
    std::vector<std::shared_ptr<const engine::DecodedAudio>> held;
    engine.collectLiveAudio(held);
    for (const auto& buffer : held)
      needed += bytesOf(buffer);
    session->preparedAudio().setBudget(needed + static_cast<std::uint64_t>(c.slack));
    const auto before = engine.playbackSnapshotIdentity();
    if (c.error != nullptr) {
      try {
        session->hosting().installProjectAudio(*state);
        ADD_FAILURE() << "installed";
      } catch (const std::length_error& error) {
        EXPECT_STREQ(error.what(), c.error);
      }
      EXPECT_EQ(engine.playbackSnapshotIdentity(), before);
      continue;
    }
    session->hosting().installProjectAudio(*state);
    EXPECT_NE(engine.playbackSnapshotIdentity(), before);
    EXPECT_TRUE(engine.playbackReady());
    held.clear();
    engine.collectLiveAudio(held);
    EXPECT_NE(std::find(held.begin(), held.end(), sound), held.end());
    // The new kit sounds at once, on both pads when they share the sound.
    for (std::size_t pad = 0; pad < (c.shared ? 2u : 1u); ++pad) {
      engine.queuePadTrigger(pad, 1.0f, {}, 0.0, false);
      EXPECT_GT(peak(render(512)), 0.05f);
      engine.stopAllSounds();
      render(4096);
    }
    // Drop what this case left, so the next counts from an empty engine.
    held.clear();
    engine.clearPlayback();
  }
  session->preparedAudio().setBudget(prototype::workspace::PreparedAudioPart::defaultBudgetBytes);
}

TEST_F(HostedProjectAudioTest, InstallingWithoutAHostRateOrAgainstARefusingEngineChangesNothing) {
  const auto state = stateWithSounds(*base(), {{0, {}}});
  session->hosting().installProjectAudio(*state); // the host has not prepared playback
  EXPECT_EQ(engine.playbackSnapshotIdentity(), nullptr);
  EXPECT_FALSE(engine.playbackReady());

  hostPreparesAt(48000);
  session->hosting().installProjectAudio(*state);
  const auto playing = engine.playbackSnapshotIdentity();
  ASSERT_NE(playing, nullptr);
  // The host moves to another rate while the kit compiles.
  session->hosting().setBeforePlaybackReplace([this] { hostPreparesAt(44100); });
  try {
    session->hosting().installProjectAudio(*stateWithSounds(*base(), {{3, {}}}));
    ADD_FAILURE() << "installed";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Could not activate the factory kit. Please try again.");
  }
  EXPECT_EQ(engine.playbackSnapshotIdentity(), playing);
}

// ---- Factory kits in the host-driven engine ----

std::uint64_t factoryKitBytes(std::size_t index) {
  const auto content = prototype::loadFactoryKitContent(index, juce::File(), std::uint64_t{1} << 32);
  std::uint64_t bytes = 0;
  for (const auto& sample : content.padSamples)
    if (sample)
      bytes += bytesOf(sample->audio);
  return bytes;
}

TEST_F(HostedProjectAudioTest, AFactoryKitPlaysInTheHostsEngineAtOnce) {
  hostPreparesAt(48000);
  const auto previous = session->state();
  ASSERT_TRUE(session->kitReplacement().installFactoryKit(5)) << reports.lastError;
  EXPECT_NE(session->state(), previous);
  EXPECT_EQ(session->state()->kit.name(), "Drum & Bass");
  EXPECT_FALSE(session->document().hasUnsavedChanges());
  EXPECT_TRUE(session->undoHistory().entries().undo.empty());
  // No heartbeat ran: the host's engine already plays the kit.
  ASSERT_TRUE(engine.playbackReady());
  engine.queuePadTrigger(0, 1.0f, {}, 0.0, false);
  EXPECT_GT(peak(render(2048)), 0.05f);
}

TEST_F(HostedProjectAudioTest, AnOpenedOrNewProjectPlaysInTheHostsEngineAtOnce) {
  struct Case {
    const char* name;
    std::function<void(Session&, const workspace_state::SharedState&)> replace;
    float padThreePeak;
  };
  const std::vector<Case> cases{
      {"an opened project",
       [](Session& s, const workspace_state::SharedState& base) {
         s.document().installOpenedProject(opened(stateWithSounds(*base, {{3, {}}})), {});
       },
       0.05f},
      {"a new project", [](Session& s, const workspace_state::SharedState&) { s.document().startNewProject({}); },
       0.0f},
  };
  hostPreparesAt(48000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    session->hosting().installProjectAudio(*stateWithSounds(*base(), {{3, {}}}));
    const auto before = engine.playbackSnapshotIdentity();
    c.replace(*session, base());
    EXPECT_NE(engine.playbackSnapshotIdentity(), before);
    engine.queuePadTrigger(3, 1.0f, {}, 0.0, false);
    const float heard = peak(render(2048));
    if (c.padThreePeak > 0.0f)
      EXPECT_GT(heard, c.padThreePeak);
    else
      EXPECT_EQ(heard, 0.0f);
    engine.stopAllSounds();
    render(4096);
  }
}

TEST_F(HostedProjectAudioTest, TheEnginesLiveAudioCountsAgainstAFactoryKitOnlyWhenHosted) {
  const std::uint64_t kit = factoryKitBytes(5);
  // Audio the engine still holds for a tail, larger than the whole budget.
  const auto tail = std::make_shared<const engine::DecodedAudio>(
      48000, 1, std::vector<float>(static_cast<std::size_t>(kit / 4 + 48000), 0.0f));
  struct Case {
    const char* name;
    bool hosted;
    bool loads;
  };
  for (const auto& c : std::vector<Case>{{"hosted", true, false}, {"standalone", false, true}}) {
    SCOPED_TRACE(c.name);
    Session probe(c.hosted ? &engine : nullptr);
    SessionReports said;
    probe.addListener(&said);
    probe.engineAudio().retainAudio(std::span(&tail, 1));
    probe.preparedAudio().setBudget(kit + 4096);
    EXPECT_EQ(probe.kitReplacement().installFactoryKit(5), c.loads);
    EXPECT_EQ(said.lastError, c.loads ? juce::String()
                                      : juce::String("Could not load factory kit: Loading another kit exceeds the "
                                                     "available sound memory budget."));
  }
}

TEST_F(HostedProjectAudioTest, AFactoryKitTheEngineRefusesLeavesTheProjectAndItsPlayback) {
  hostPreparesAt(48000);
  ASSERT_TRUE(session->kitReplacement().installFactoryKit(1));
  const auto kit = session->state();
  const auto playing = engine.playbackSnapshotIdentity();
  session->hosting().setBeforePlaybackReplace([this] { hostPreparesAt(44100); });
  EXPECT_FALSE(session->kitReplacement().installFactoryKit(5));
  EXPECT_EQ(reports.lastError, "Could not load factory kit: Could not activate the factory kit. Please try again.");
  EXPECT_EQ(session->state(), kit);
  EXPECT_EQ(engine.playbackSnapshotIdentity(), playing);
}

// ---- Hosted waveform preparation ----

class HostedWaveformTest : public HostedProjectAudioTest {
public:
  // The host plays `state` at `rate`, as it does after restoring a song.
  void hostPlays(workspace_state::SharedState state, double rate) {
    hostPreparesAt(rate);
    // Opening installs the kit into the host's engine too.
    session->document().installOpenedProject(opened(std::const_pointer_cast<workspace_state::State>(state)), {});
    session->hosting().publishState();
  }
  // One heartbeat step of the session.
  void tick() { session->followOutputRate(); }
  bool prepared() {
    return pumpUntil([this] { return idle(); }, 60000);
  }
  // A budget with room for what plays and pad 1's sound, not for converting it.
  void leaveNoRoomForAConversion() {
    std::vector<std::shared_ptr<const engine::DecodedAudio>> held;
    engine.collectLiveAudio(held);
    std::uint64_t live = 0;
    for (const auto& buffer : held)
      live += bytesOf(buffer);
    held.clear();
    session->preparedAudio().setBudget(live + bytesOf(session->state()->samples[0]->audio));
  }
};

TEST_F(HostedWaveformTest, NothingStartsWithoutARateOrWhileAnOperationRuns) {
  const auto generation = session->preparations().generation();
  session->hosting().prepareWaveforms(); // no rate yet
  EXPECT_TRUE(idle());
  EXPECT_EQ(session->preparations().generation(), generation);

  hostPlays(stateWithSounds(*base(), {{0, {}}}), 48000);
  holdPreparations = true;
  session->hosting().prepareWaveforms();
  ASSERT_FALSE(idle());
  const auto running = session->preparations().generation();
  session->hosting().prepareWaveforms();
  tick();
  EXPECT_EQ(session->preparations().generation(), running);
  holdPreparations = false;
  ASSERT_TRUE(prepared());
}

TEST_F(HostedWaveformTest, SoundsAtTheRateInstallUnconvertedAndOthersAreConvertedOnce) {
  struct Case {
    const char* name;
    std::uint32_t soundRate;
  };
  for (const auto& c : std::vector<Case>{{"at the host's rate", 48000}, {"at another rate", 44100}}) {
    SCOPED_TRACE(c.name);
    hostPlays(sharing(stateWithSounds(*base(), {{0, {c.soundRate, 4410}}, {4, {c.soundRate, 2205}}}), 0, 1), 48000);
    EXPECT_FALSE(session->outputCurrent());
    tick(); // the host prepared its rate: the workspace's side follows
    ASSERT_FALSE(idle());
    ASSERT_TRUE(prepared());
    EXPECT_EQ(session->preparations().preparedRate(), 48000);
    EXPECT_TRUE(session->outputCurrent());
    EXPECT_TRUE(reports.lastError.isEmpty()) << reports.lastError;
    const auto& pads = session->preparedAudio().pads();
    for (const std::size_t pad : {0u, 1u, 4u}) {
      ASSERT_TRUE(pads[pad].has_value()) << pad;
      EXPECT_EQ(pads[pad]->source(), session->state()->samples[pad]->audio);
      EXPECT_EQ(pads[pad]->prepared()->sampleRate(), 48000u);
      EXPECT_EQ(pads[pad]->prepared() == pads[pad]->source(), c.soundRate == 48000);
    }
    EXPECT_EQ(pads[0]->prepared(), pads[1]->prepared()); // one conversion for both pads
    EXPECT_FALSE(pads[2].has_value());
    // Preparing changed nothing the host plays.
    const auto playing = engine.playbackSnapshotIdentity();
    tick();
    EXPECT_TRUE(idle());
    EXPECT_EQ(engine.playbackSnapshotIdentity(), playing);
  }
}

TEST_F(HostedWaveformTest, TheHostsCounterMovingPreparesAgainAtTheSameRate) {
  hostPlays(stateWithSounds(*base(), {{0, {}}}), 48000);
  tick();
  ASSERT_TRUE(prepared());
  std::uint64_t counter = 0;
  session->hosting().setTempoChanges([&counter] { return counter; });
  const auto generation = session->preparations().generation();
  tick(); // the counter the session last saw
  EXPECT_EQ(session->preparations().generation(), generation);
  counter = 7;
  tick();
  EXPECT_FALSE(idle());
  ASSERT_TRUE(prepared());
  EXPECT_EQ(session->preparations().generation(), generation + 1);
  tick();
  EXPECT_EQ(session->preparations().generation(), generation + 1);
}

TEST_F(HostedWaveformTest, ABudgetFailureIsShownOnceAndOnlyANewRateTriesAgain) {
  hostPlays(stateWithSounds(*base(), {{0, {44100, 44100}}}), 48000);
  leaveNoRoomForAConversion();
  tick();
  ASSERT_TRUE(prepared());
  EXPECT_EQ(reports.lastError, juce::String("Could not prepare waveform display: ") + budgetText);
  EXPECT_EQ(session->preparations().failedRate(), 48000);
  EXPECT_EQ(session->preparations().preparedRate(), 0);

  const auto generation = session->preparations().generation();
  tick();
  tick();
  EXPECT_TRUE(idle());
  EXPECT_EQ(session->preparations().generation(), generation);

  session->preparedAudio().setBudget(prototype::workspace::PreparedAudioPart::defaultBudgetBytes);
  hostPreparesAt(44100);
  session->hosting().installProjectAudio(*session->state());
  tick();
  ASSERT_FALSE(idle());
  ASSERT_TRUE(prepared());
  EXPECT_EQ(session->preparations().preparedRate(), 44100);
}

// A success at another rate leaves the failed one alone: only a new project
// lets the workspace try that rate again.
TEST_F(HostedWaveformTest, AFailedRateIsNotTriedAgainAfterASuccessAtAnotherUntilTheProjectChanges) {
  const auto kit = stateWithSounds(*base(), {{0, {44100, 44100}}});
  hostPlays(kit, 48000);
  leaveNoRoomForAConversion();
  tick();
  ASSERT_TRUE(prepared());
  ASSERT_EQ(session->preparations().failedRate(), 48000);

  hostPreparesAt(44100);
  session->hosting().installProjectAudio(*session->state());
  tick();
  ASSERT_TRUE(prepared());
  ASSERT_EQ(session->preparations().preparedRate(), 44100);
  EXPECT_EQ(session->preparations().failedRate(), 48000);

  // Back at the rate that failed: nothing starts, and nothing is said again.
  session->preparedAudio().setBudget(prototype::workspace::PreparedAudioPart::defaultBudgetBytes);
  reports.lastError.clear();
  hostPreparesAt(48000);
  session->hosting().installProjectAudio(*session->state());
  const auto generation = session->preparations().generation();
  tick();
  EXPECT_TRUE(idle());
  EXPECT_EQ(session->preparations().generation(), generation);
  EXPECT_EQ(session->preparations().preparedRate(), 44100);
  EXPECT_TRUE(reports.lastError.isEmpty()) << reports.lastError;

  // The host opens a project: its rate is tried afresh.
  hostPlays(kit, 48000);
  EXPECT_EQ(session->preparations().failedRate(), 0);
  if (idle())
    tick();
  ASSERT_TRUE(prepared());
  EXPECT_EQ(session->preparations().preparedRate(), 48000);
  EXPECT_TRUE(reports.lastError.isEmpty()) << reports.lastError;
}

TEST_F(HostedWaveformTest, AResultOvertakenByTheHostOrTheWorkspaceIsDroppedSilently) {
  struct Case {
    const char* name;
    std::function<void(HostedWaveformTest&)> overtake;
    // Whether the busy flag is still up once the stale result is dropped.
    bool busyAfter;
    // Whether what overtook the job ends by itself and clears the flag.
    bool endsAlone;
  };
  const std::vector<Case> cases{
      // The result is dropped, and the heartbeat starts again at the new rate.
      {"the output rate changed", [](HostedWaveformTest& t) { t.hostPreparesAt(44100); }, false, true},
      // A new kit with a preparation of its own: the busy flag is that one's.
      {"a newer generation",
       [](HostedWaveformTest& t) {
         t.session->document().startNewProject({});
         ASSERT_TRUE(t.session->preparationFlow().request({}, 0, nullptr, workspace_state::Change::reprepare, {}));
       },
       true, true},
      // Built from a kit that is no longer the workspace's, though nothing
      // raised the generation: the flag stays with whoever changed the kit.
      {"another state",
       [](HostedWaveformTest& t) {
         t.session->hosting().setWaveformsArrived([](workspace_state::PreparedState& result) {
           result.state = std::make_shared<workspace_state::State>(*result.state);
         });
       },
       true, false},
      // The host's adoption of its state owns the busy flag; this test
      // leaves the adoption out.
      {"the host recalled other state", [](HostedWaveformTest& t) { t.host.current = 0; }, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hostPlays(stateWithSounds(*base(), {{0, {}}}), 48000);
    reports.lastError.clear();
    // The first job waits for `first`, any later one for `second`.
    std::atomic<int> started{0};
    std::atomic<bool> first{false}, second{false};
    session->preparations().setStartHook([&](const std::function<bool()>& cancelled) {
      auto& gate = started++ == 0 ? first : second;
      while (!gate.load() && !cancelled())
        juce::Thread::sleep(1);
    });
    tick();
    ASSERT_FALSE(idle());
    const auto generation = session->preparations().generation();
    const auto drawn = session->preparedAudio().waveforms()[0].preview;
    c.overtake(*this);
    // Counted after the case's own hook, which runs first.
    int arrived = 0;
    auto alter = session->hosting().waveformsArrived();
    session->hosting().setWaveformsArrived([&arrived, alter, generation](workspace_state::PreparedState& result) {
      if (alter && result.generation == generation)
        alter(result);
      arrived += result.generation == generation ? 1 : 0;
    });
    first = true;
    ASSERT_TRUE(pumpUntil([&] { return arrived > 0; }, 60000)) << "the first result never arrived";
    EXPECT_EQ(!idle(), c.busyAfter);
    EXPECT_EQ(session->preparations().preparedRate(), 0);
    EXPECT_TRUE(reports.lastError.isEmpty()) << reports.lastError;
    EXPECT_EQ(session->preparedAudio().waveforms()[0].preview, drawn);
    second = true;
    if (c.endsAlone) {
      ASSERT_TRUE(pumpUntil([&] { return idle(); }, 60000));
    }
    session = std::make_unique<Session>(&engine);
    session->addListener(&reports);
    holdPreparationsOf(*session);
    host = FakeHost{};
    host.attach(*session);
    engine.clearPlayback();
  }
}

} // namespace
} // namespace sorvane::test
