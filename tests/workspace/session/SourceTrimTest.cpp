/*
 * Trims the sampler's source to a range chosen in the view and checks what has to move with it:
 * the stems, the mix being heard, the pads that play the source and the undo history. The range
 * counts frames of what the view plays, which may be a mix at another rate than the source. A trim
 * checks its range and the cue starts first, then runs as a job, and its result becomes current
 * only if the kit and output are still the ones it started from. Tests therefore wait until the
 * sampler is idle, and again for the session when a pad moves.
 */
#include "sampler/SamplerStemMix.h"
#include "sampler/StemMixLabel.h"
#include "tests/stems/cache/StemCacheFixture.h"
#include "tests/support/KitBuilders.h"
#include "tests/workspace/session/SessionTestSupport.h"
#include "tests/workspace/session/StemSessionFixture.h"

#include <gtest/gtest.h>

namespace sorvane::test {
namespace {

// The sampler's view shows its source, 4800 frames at 48 kHz.
class SourceTrimTest : public StemSessionTest {
protected:
  void SetUp() override {
    StemSessionTest::SetUp();
    loadSource();
    // The view shows the mix it was given, else the source.
    prototype::workspace::SamplerParameterPart::Hooks hooks;
    // Reads `heard` on each call, so installing a mix or resetting it changes the view at once.
    hooks.viewSource = [this] { return heard ? heard : session->samplerSources().source(); };
    session->samplerParameters().setHooks(std::move(hooks));
    // Hands out a copy of the list as it is when a trim asks for it, so tests set `cues` before
    // they call `trim`.
    session->samplerOperations().setCueStarts([this] { return cues; });
  }
  // The hooks capture this fixture, so they are taken out while the session and the fixture both
  // still exist.
  void TearDown() override {
    session->samplerParameters().setHooks({});
    session->samplerOperations().setCueStarts(nullptr);
    StemSessionTest::TearDown();
  }

  // Pad `pad` plays the source alone with `edit`.
  void padPlaysSource(int pad, const domain::SampleEditSettings& edit) {
    // Works on a copy that becomes current through `adopt`. The kit's layer and the pad's loaded
    // sample must name the same source.
    auto state = std::make_shared<workspace_state::State>(*session->state());
    const auto& source = *session->samplerSources().source();
    state->kit.importLayer(
        static_cast<std::size_t>(pad),
        domain::Layer(testId<domain::LayerId>(9300u + static_cast<std::uint32_t>(pad)), source.source.id(), edit),
        source.source);
    state->samples[static_cast<std::size_t>(pad)] = source;
    adopt(state);
  }

  // The source's verified stems installed; with `selection` not 0 the view
  // plays their mix, made here as the stem panel would.
  void installStems(int selection, bool decoded = true) {
    prototype::workspace::SamplerStemSet set;
    makeStems(set);
    const auto files = set.files;
    // Drops the audio but not the files, so a trim has to read the stems from disk.
    if (!decoded)
      set.pcm = {};
    session->samplerStems().restore(set, true);
    session->samplerStems().applyMix(selection, files);
    // With the Original selected the view falls back to the source. `heard` is not cleared here,
    // so a test that switches back resets it itself.
    if (selection == 0)
      return;
    const std::atomic<bool> cancel{false};
    // A second set, because the first may just have lost its audio.
    prototype::workspace::SamplerStemSet full;
    makeStems(full);
    heard = prototype::mixSamplerStems(full.pcm, prototype::stemMaskOfSelection(selection), fileOf(temp / "heard.wav"),
                                       cancel, std::uint64_t{1} << 30, std::nullopt, {});
  }

  // Start frames of the cues, empty unless a test sets them.
  std::vector<std::uint64_t> cues;
  std::optional<prototype::LoadedSample> heard;
};

TEST_F(SourceTrimTest, RangesThatAreNoTrimAndCuesOutsideTheSelectionRefuse) {
  struct Case {
    std::uint64_t start, end;
    std::vector<std::uint64_t> cues;
    const char* status;
  };
  // A null status marks ranges that are ignored silently. The end is exclusive: for 1000 to 3000 a
  // cue at 3000 lies outside, and so does one at 999. One cue outside is enough to refuse, even
  // with another at 1500 inside.
  const Case cases[] = {
      {0, 4800, {}, nullptr},    // the whole source
      {1000, 1000, {}, nullptr}, // empty
      {2000, 1000, {}, nullptr}, // reversed
      {1000, 4801, {}, nullptr}, // past the end
      {1000, 3000, {3000}, "The selection must include every cue start point in all banks."},
      {1000, 3000, {999, 1500}, "The selection must include every cue start point in all banks."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << ".." << c.end);
    statuses.clear();
    // Must come before the trim, which asks for the cue starts when it is called.
    cues = c.cues;
    session->samplerOperations().trim(c.start, c.end);
    EXPECT_FALSE(session->samplerOperations().busy());
    if (c.status == nullptr) {
      EXPECT_TRUE(statuses.empty());
    } else {
      // Checks the count first, so a second message would also fail the test.
      ASSERT_EQ(statuses.size(), 1u);
      EXPECT_EQ(statuses[0].text, c.status);
      EXPECT_TRUE(statuses[0].alert);
    }
  }
}

TEST_F(SourceTrimTest, APartialTrimBecomesTheSourceInOneUndoStep) {
  cues = {1200, 2000}; // a cue at the start is inside
  // Keeps the untrimmed audio alive for the comparison below, after the sampler has let go of it.
  const auto old = session->samplerSources().source()->audio;
  const auto undoCount = session->undoHistory().entries().undo.size();
  session->samplerOperations().trim(1200, 3600);
  EXPECT_TRUE(session->samplerOperations().busy());
  EXPECT_TRUE(sawProgress("Trimming source waveform..."));
  // A second trim while the first runs does nothing.
  session->samplerOperations().trim(0, 100);
  // The ignored second trim, 0 to 100, would have left both cues outside. Success here shows that
  // it neither replaced nor stopped the first.
  ASSERT_TRUE(waitUntilIdle());
  EXPECT_EQ(lastStatus(), "Source ready.");

  const auto& trimmed = *session->samplerSources().source();
  // The sampler must hold new audio, since the old one is still needed by undo and by this test.
  ASSERT_NE(trimmed.audio, old);
  // 3600 - 1200 = 2400 frames, because the end frame is not included.
  ASSERT_EQ(trimmed.audio->frameCount(), 2400u);
  // First, middle and last frame: new frame 0 is old frame 1200, and 2399 is 3599.
  for (std::uint64_t frame : {0ull, 1000ull, 2399ull})
    EXPECT_EQ(trimmed.audio->sampleAt(frame, 1), old->sampleAt(frame + 1200, 1)) << frame;
  EXPECT_EQ(trimmed.file.getFileName(), "original.wav");
  EXPECT_TRUE(trimmed.file.existsAsFile());
  EXPECT_TRUE(trimmed.file.isAChildOf(renderRoot));
  // One step, although the audio, the file and the sampler's source all change.
  ASSERT_EQ(session->undoHistory().entries().undo.size(), undoCount + 1);
  EXPECT_EQ(session->undoHistory().entries().undo.back().label, "trim sampler waveform");
}

TEST_F(SourceTrimTest, NoTrimStartsBesideAKitPreparation) {
  // Set first, so the kit preparation requested next stays unfinished while the trim is tried.
  holdPreparations = true;
  ASSERT_TRUE(session->preparationFlow().request({}, 0, stateWithSounds(*session->state(), {{0, {}}}),
                                                 workspace_state::Change::padPlayback, "change playback on pad 1"));
  // A refused trim must not raise the generation, because that would make other sampler work out
  // of date.
  const auto generation = session->samplerStems().requestGeneration();
  session->samplerOperations().trim(1200, 3600);
  EXPECT_FALSE(session->samplerOperations().busy());
  EXPECT_EQ(session->samplerStems().requestGeneration(), generation);
  EXPECT_TRUE(statuses.empty());
  holdPreparations = false;
  // Once the preparation is through, the same call starts a trim, so it was the preparation that
  // held it back.
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  session->samplerOperations().trim(1200, 3600);
  EXPECT_TRUE(session->samplerOperations().busy());
  ASSERT_TRUE(waitUntilIdle());
  EXPECT_EQ(lastStatus(), "Source ready.");
}

TEST_F(SourceTrimTest, APadThatPlaysTheSourceMovesWithItsEditShifted) {
  // The pad's own range, 1500 to 3000, lies inside the trim, so both its ends have a place in the
  // new source.
  domain::SampleEditSettings edit;
  edit.trimStart = 1500;
  edit.trimEnd = 3000;
  padPlaysSource(4, edit);
  // Keeps the old state to compare by pointer: moving a pad has to bring in a new one.
  const auto before = session->state();
  session->samplerOperations().trim(1200, 3600);
  ASSERT_TRUE(waitUntilIdle());
  // The sampler can be ready before the moved pad is prepared, so the session is waited for as
  // well.
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  ASSERT_NE(session->state(), before);
  const auto& layer = session->state()->kit.pad(4).layers().front();
  EXPECT_EQ(layer.sampleId(), session->samplerSources().source()->source.id());
  // Positions shift by the start of the trim: 1500 - 1200 = 300 and 3000 - 1200 = 1800. The pad
  // goes on playing the same sound from the shorter file.
  EXPECT_EQ(layer.edit().trimStart, 300u);
  EXPECT_EQ(layer.edit().trimEnd, std::optional<std::uint64_t>(1800));
  EXPECT_EQ(session->undoHistory().entries().undo.back().label, "trim sampler waveform");
  EXPECT_EQ(lastStatus(), "Source ready.");
}

TEST_F(SourceTrimTest, ACompletionForAnotherKitOrAnOldGenerationChangesNothing) {
  session->samplerOperations().trim(1200, 3600);
  // Read after the trim has started, so it is the number the running trim belongs to.
  const auto generation = session->samplerStems().requestGeneration();
  const auto source = session->samplerSources().source()->audio;
  // The job itself is cancelled, so that only these outcomes arrive.
  session->samplerOperations().jobCancelFlag()->store(true);
  // An older generation is dropped silently.
  prototype::workspace::SamplerOperationPart::SourceTrimOutcome stale;
  stale.generation = generation - 1;
  session->samplerOperations().completeTrim(stale);
  // Still busy, because dropping an outdated result must not end the trim that is running.
  EXPECT_TRUE(session->samplerOperations().busy());
  // The kit changed meanwhile.
  prototype::workspace::SamplerOperationPart::SourceTrimOutcome moved;
  // Generation and output are right, so the changed kit alone must cause the refusal.
  moved.generation = generation;
  moved.captured = stateWithSounds(*session->state(), {{7, {}}});
  moved.outputEpoch = session->engineOutputGeneration();
  session->samplerOperations().completeTrim(moved);
  EXPECT_FALSE(session->samplerOperations().busy());
  EXPECT_EQ(lastStatus(), "The project or output changed. Select the waveform range again.");
  // The condition is never met, so this pumps for its full time and gives a late result the chance
  // to show up.
  pumpUntil([] { return false; }, 1000);
  EXPECT_EQ(session->samplerSources().source()->audio, source);
}

TEST_F(SourceTrimTest, AParameterChangeAfterARestoreLeavesTheWorkspaceFreeForATrim) {
  // A stem render processing runs.
  session->samplerOperations().setBusy(true);
  // These three flags together imitate the render without starting one, so the test decides when
  // it is over.
  session->samplerOperations().setInProgress(true);
  session->samplerStems().setRenderMode(true);
  // Selection 0 is the one already applied, so the request gives up the render and just brings
  // another tempo.
  session->samplerOperations().processSource(0, {120.0, 90.0, false}, false, true, false);
  EXPECT_FALSE(session->samplerOperations().busy() || session->samplerStems().renderMode());
  // A flag left standing would have this trim ignored.
  session->samplerOperations().trim(1200, 3600);
  EXPECT_TRUE(session->samplerOperations().busy());
  ASSERT_TRUE(waitUntilIdle());
}

TEST_F(SourceTrimTest, StemsAreTrimmedWithTheSourceAndAMixIsMadeAgainFromThem) {
  // The name reappears in the name of the new mix and must survive the trim on the source itself.
  auto named = *session->samplerSources().source();
  named.displayName = "Song";
  session->samplerSources().replaceSource(named);
  installStems(1);
  // Counted on the mix and not on the source, because the trim range refers to what the view
  // plays.
  const auto frames = heard->audio->frameCount();
  // Keeps the middle half of what is heard.
  session->samplerOperations().trim(frames / 4, frames * 3 / 4);
  ASSERT_TRUE(waitUntilIdle());
  EXPECT_EQ(lastStatus(), "Source ready.");
  EXPECT_TRUE(session->samplerStems().available());
  EXPECT_EQ(session->samplerStems().selection(), 1);
  // The trimmed stems are files of their own and keep their usual names, so they can be used as a
  // set again.
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& file = session->samplerStems().published().files[i];
    EXPECT_TRUE(file.existsAsFile()) << i;
    EXPECT_EQ(file.getFileName(), kStemFileNames[i]);
  }
  EXPECT_EQ(session->samplerSources().source()->displayName, "Song");
  // The mix the view now plays is in the render folder beside the source.
  ASSERT_FALSE(session->samplerOperations().sourceHistory().empty());
  // The newest render is the mix made again from the trimmed stems. A cut of the old mix would no
  // longer belong to them.
  const auto& rendered = session->samplerOperations().sourceHistory().back().rendered;
  EXPECT_EQ(rendered.displayName, "(Vocals) - Song");
  EXPECT_EQ(rendered.file.getFileName(), "(Vocals) - Song.wav");
  EXPECT_EQ(rendered.file.getParentDirectory(), session->samplerSources().source()->file.getParentDirectory());
}

TEST_F(SourceTrimTest, StemsThatNoLongerMatchRefuseTheTrimWithTheirReason) {
  struct Case {
    const char* name;
    // Run inside the loop and not when the table is built, since each one changes the state the
    // trim starts from.
    std::function<void()> spoil;
    const char* text;
  };
  const Case cases[] = {
      {"a mix that is not what was heard",
       [this] {
         installStems(1);
         auto samples = std::vector<float>(heard->audio->samples().begin(), heard->audio->samples().end());
         // One changed value in the middle of the mix is enough. It lies between the quarter and
         // three-quarter points that are kept.
         samples[samples.size() / 2] += 0.5f;
         // The audio is shared and constant, so the changed copy goes in as a new object and the
         // old one stays as it was.
         heard->audio = std::make_shared<const engine::DecodedAudio>(heard->audio->sampleRate(),
                                                                     heard->audio->channelCount(), samples);
       },
       "Could not trim source: The selected stem audio changed on disk. Apply a verified mix before trimming again."},
      {"a stem at 48 kHz",
       [this] {
         // Without held audio the trim must open the files, and so meets the one at the wrong
         // rate.
         installStems(0, false);
         writeWav(session->samplerStems().published().files[2].getFullPathName().toStdString(), 48000, 2, 4800, 4);
       },
       "Could not trim source: The verified stems have missing or mismatched audio. Render them again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    const auto before = session->samplerSources().source()->audio;
    // Takes the length from what the view plays: the mix in the first case, the source in the
    // second.
    const auto frames = (heard ? heard->audio : before)->frameCount();
    session->samplerOperations().trim(frames / 4, frames * 3 / 4);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(lastStatus(), c.text);
    EXPECT_TRUE(statuses.back().alert);
    // A failed trim leaves the very same audio in place, not an equal copy.
    EXPECT_EQ(session->samplerSources().source()->audio, before);
    // Otherwise the next case would still play the spoilt mix, because installing the Original
    // does not clear it.
    heard.reset();
  }
}

// Without its Orlith analysis the trimmed source still becomes current, for
// Signalsmith, and the view says why Orlith is missing; with and without a
// cue pad to move.
TEST_F(SourceTrimTest, AnOrlithAnalysisThatFailsStillTrims) {
  // Starts from the hooks already set and changes two, so the rest of the fixture keeps working.
  auto hooks = session->samplerOperations().hooks();
  // The trim asks for an Orlith analysis when this is the current engine.
  hooks.engine = [] { return domain::StretchEngine::Orlith; };
  struct Installed {
    std::shared_ptr<const engine::DecodedAudio> playback;
    std::shared_ptr<const orlith::PreparedSource> orlith;
    juce::String notice;
  };
  std::vector<Installed> installed;
  // Records what the view is given. An analysis that is null with a notice beside it is the result
  // under test.
  hooks.installSource = [&installed](const prototype::LoadedSample&,
                                     std::shared_ptr<const engine::DecodedAudio> playback,
                                     std::shared_ptr<const orlith::PreparedSource> orlith, const juce::String& notice) {
    installed.push_back({std::move(playback), std::move(orlith), notice});
  };
  session->samplerOperations().setHooks(std::move(hooks));
  const auto analyses = std::make_shared<std::atomic<int>>(0);
  session->samplerOperations().setTrimOrlithAnalysis(
      [analyses](engine::OrlithPreparationCache&, const std::shared_ptr<const engine::DecodedAudio>&,
                 const std::atomic<bool>*) -> std::shared_ptr<const orlith::PreparedSource> {
        // Counts before it throws, so failed attempts are counted too.
        ++*analyses;
        throw std::runtime_error("The analysis needs more memory.");
      });
  // The fixed advice comes first and the text of the exception last, so the user learns the
  // reason.
  const juce::String notice =
      "Orlith preview is unavailable. Choose Signalsmith or use a shorter source. The analysis needs more memory.";

  struct Case {
    const char* name;
    bool pad;
    std::uint64_t start, end, frames;
  };
  // The second case trims the result of the first: 600 to 1800 of its 2400 frames leaves 1200.
  const Case cases[] = {{"no cue pad", false, 1200, 3600, 2400}, {"a cue pad to move", true, 600, 1800, 1200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.pad) {
      domain::SampleEditSettings edit;
      // Set on the source left by the first trim, so the 700 counts from its new start.
      edit.trimStart = 700;
      padPlaysSource(4, edit);
    }
    statuses.clear();
    installed.clear();
    const auto before = session->samplerSources().source()->audio;
    const auto undoCount = session->undoHistory().entries().undo.size();
    // The counter runs on over both cases, so each one compares with its own start.
    const int analysed = analyses->load();
    session->samplerOperations().trim(c.start, c.end);
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_TRUE(pumpUntil([this] { return idle(); }));
    // Exactly one more: the failure is not tried again.
    EXPECT_EQ(analyses->load(), analysed + 1);
    ASSERT_NE(session->samplerSources().source()->audio, before);
    EXPECT_EQ(session->samplerSources().source()->audio->frameCount(), c.frames);
    EXPECT_EQ(session->samplerSources().source()->file.getFileName(), "original.wav");
    ASSERT_EQ(session->undoHistory().entries().undo.size(), undoCount + 1);
    EXPECT_EQ(session->undoHistory().entries().undo.back().label, "trim sampler waveform");
    ASSERT_EQ(installed.size(), 1u);
    EXPECT_EQ(installed[0].orlith, nullptr);
    EXPECT_EQ(installed[0].notice, notice);
    // The source is ready, then the alert says what Orlith lacks.
    ASSERT_GE(statuses.size(), 2u);
    EXPECT_EQ(statuses[statuses.size() - 2].text, "Source ready.");
    EXPECT_FALSE(statuses[statuses.size() - 2].alert);
    // The notice comes last, so the message about Orlith is the one left standing and not "Source
    // ready.".
    EXPECT_EQ(statuses.back().text, notice);
    EXPECT_TRUE(statuses.back().alert);
    if (c.pad) {
      const auto& layer = session->state()->kit.pad(4).layers().front();
      EXPECT_EQ(layer.sampleId(), session->samplerSources().source()->source.id());
      // 700 - 600 = 100. The pad moves as it does after a trim whose analysis succeeds.
      EXPECT_EQ(layer.edit().trimStart, 100u);
    }
  }
}

TEST_F(SourceTrimTest, ASelectionTooShortForTheSourceRateFails) {
  // A tenth of a second at a low rate, so one frame of the mix is far shorter than one frame of
  // the source.
  loadSource(8000, 800);
  // Puts the mix into the view, so the range below counts in its frames.
  installStems(1);
  // One frame of the 44.1 kHz mix is none of the 8 kHz source.
  session->samplerOperations().trim(100, 101);
  // At 8 kHz the range runs from 100 * 8000 / 44100 = 18.1 to 18.3. No whole source frame lies
  // between, so the trim would leave an empty file.
  ASSERT_TRUE(waitUntilIdle());
  EXPECT_EQ(lastStatus(),
            "Could not trim source: Choose a longer selection to retain audio at every source sample rate.");
  EXPECT_TRUE(statuses.back().alert);
}

} // namespace
} // namespace sorvane::test
