/*
 * Checks what a session's preparation work returns when its run is called directly, with no
 * workspace around it. The tests build a kit state, describe a change with the fixture's work
 * helper, run it and read the result: the new state and snapshot, the message for the user, or the
 * error. Three outcomes are told apart: a finished change carries a state, a refused or needless
 * one carries only text, and a cancelled one is a null pointer. Sound files and bounces go through
 * a temporary folder.
 */
#include "tests/support/Signals.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavAiffBuilder.h"
#include "tests/workspace/session/SessionFixture.h"
#include "workspace/EmptyKit.h"
#include "workspace/LiveAudioAccounting.h"

namespace sorvane::test {
namespace {

using workspace_state::Change;
using workspace_state::State;

class PreparationWorkTest : public ::testing::Test {
protected:
  // A stereo 48 kHz float WAV of a sine at `amplitude`.
  juce::String writeWav(const std::string& name, std::size_t frames, float amplitude = 0.5f) {
    const auto samples = sine(frames, 48000.0, 440.0, amplitude, 2);
    const auto bytes = wavFloatFile(2, 48000, samples);
    return juce::String(folder.write(name, bytes).string());
  }

  // Returned as non-const so that a test can still alter it; work takes it as const.
  static std::shared_ptr<State> emptyState() {
    return std::make_shared<State>(prototype::makeEmptyKit(), engine::RendererIdentity::current());
  }

  // The pad's sound replaced by a constant of `level` (0 is silence).
  static void setLevel(State& state, int pad, float level) {
    // The pad must already hold a sound, as the slot is dereferenced unchecked. The new buffer has
    // as many values as the old one, so the length stays the same and only the level differs.
    auto& slot = *state.samples[static_cast<std::size_t>(pad)];
    std::vector<float> samples(slot.audio->samples().size(), level);
    slot.audio = std::make_shared<const engine::DecodedAudio>(48000, 2, std::move(samples));
  }

  // A request with everything a run needs, at 48 kHz and not cancelled. The pads set is left
  // empty: tests whose change works on a set of pads fill it themselves.
  prototype::workspace::Session::PreparationWork work(std::shared_ptr<const State> state, Change change,
                                                      juce::StringArray files = {}, std::vector<int> targets = {}) {
    prototype::workspace::Session::PreparationWork w;
    w.state = std::move(state);
    w.change = change;
    w.files = std::move(files);
    w.outputRate = 48000;
    // Two separate flags, so that a test can raise either one alone.
    w.workspaceCancel = std::make_shared<std::atomic<bool>>(false);
    w.operationCancel = std::make_shared<std::atomic<bool>>(false);
    w.generation = 7;
    w.label = "test";
    w.targets = std::move(targets);
    // targetSet holds the same pads as the targets list, so change both together.
    for (int t : w.targets)
      w.targetSet.set(static_cast<std::size_t>(t));
    w.pad = w.targets.empty() ? 0 : w.targets.front();
    return w;
  }

  // The reference points into p's kit, so p must outlive it and must carry a state; a refused
  // result has none.
  const domain::Pad& pad(const workspace_state::PreparedState& p, int index) {
    return p.state->kit.pad(static_cast<std::size_t>(index));
  }

  TempFolder folder;
};

// One path with three targets: the file counts once as an import, a source and a prepared sample,
// while targetCount still says three.
TEST_F(PreparationWorkTest, OneFileOnThreePadsIsImportedOnceAndTheirLayersShareOneSource) {
  const auto kick = writeWav("Kick 01.wav", 4800);
  auto w = work(emptyState(), Change::loadSounds, {kick}, {4, 5, 6});
  for (int p : {4, 5, 6})
    w.pads.set(static_cast<std::size_t>(p));
  const auto prepared = w.run();
  ASSERT_NE(prepared, nullptr);
  ASSERT_TRUE(prepared->error.isEmpty()) << prepared->error;
  ASSERT_NE(prepared->state, nullptr);
  ASSERT_NE(prepared->snapshot, nullptr);
  EXPECT_EQ(prepared->importedFiles.size(), 1u);
  EXPECT_EQ(prepared->targetCount, 3);
  EXPECT_EQ(prepared->state->kit.sources().size(), 1u);
  EXPECT_EQ(prepared->preparedSamples.size(), 1u);
  // Compared as a pointer below: equal pointers mean the three pads share one decoded buffer and
  // not three equal copies.
  const auto audio = prepared->state->samples[4]->audio;
  for (int p : {4, 5, 6}) {
    ASSERT_EQ(pad(*prepared, p).layers().size(), 1u);
    EXPECT_EQ(pad(*prepared, p).layers().front().sampleId(), prepared->state->kit.sources().front().id());
    EXPECT_EQ(prepared->state->samples[static_cast<std::size_t>(p)]->audio, audio);
    // The automatic icon of the file name, in its colour.
    EXPECT_EQ(pad(*prepared, p).appearance(), (domain::PadAppearance{1, 1}));
  }
  // The pad just below the targets stays empty.
  EXPECT_FALSE(prepared->state->padLoaded(3));
}

// Pad index 3 has a name but no sound, and pad index 2 has a sound called Old. Only a replacement
// policy on a pad that held a sound keeps the name; the other three loads leave it empty.
TEST_F(PreparationWorkTest, ALoadClearsTheNameOfAnEmptyPadAndKeepsItWhenTheUserChoseKeepOrReset) {
  auto state = stateWithSounds(*emptyState(), {{2, {48000, 4800, "Old"}}});
  state->kit.setPadName(3, "Stale");
  const auto file = writeWav("loop.wav", 2400);

  // Runs the same file onto one pad of the same starting state, so the cases do not build on each
  // other.
  auto onto = [&](int target, std::optional<domain::SampleReplacementEditPolicy> policy) {
    auto w = work(state, Change::loadSounds, {file}, {target});
    w.replacementPolicy = policy;
    auto prepared = w.run();
    EXPECT_TRUE(prepared->error.isEmpty()) << prepared->error;
    return prepared;
  };
  EXPECT_EQ(pad(*onto(3, std::nullopt), 3).name(), "");
  EXPECT_EQ(pad(*onto(3, domain::SampleReplacementEditPolicy::resetEdit), 3).name(), ""); // it held no sound
  const auto kept = onto(2, domain::SampleReplacementEditPolicy::resetEdit);
  EXPECT_EQ(pad(*kept, 2).name(), "Old");
  EXPECT_EQ(kept->state->samples[2]->displayName, "Old");
  EXPECT_EQ(pad(*onto(2, std::nullopt), 2).name(), "");
}

// The kept trim ends at frame 40000. That lies inside the old sound of 48000 frames and the new
// one of 44000, but beyond the one of 1000, which must fail.
TEST_F(PreparationWorkTest, KeptEditsThatDoNotFitTheNewSoundFailWithThePadNumber) {
  auto state = stateWithSounds(*emptyState(), {{2, {48000, 48000, {}}}});
  domain::SampleEditSettings edit;
  edit.trimEnd = 40000;
  state->kit.setLayerEdit(state->kit.pad(2).layers().front().id(), edit);
  auto w = work(state, Change::loadSounds, {writeWav("short.wav", 1000)}, {2});
  w.replacementPolicy = domain::SampleReplacementEditPolicy::keepEdit;
  const auto prepared = w.run();
  ASSERT_NE(prepared, nullptr);
  // The text counts pads from one, so index 2 reads as pad 3.
  EXPECT_EQ(prepared->error,
            "The current trim or fades on pad 3 do not fit this sound. Choose Reset edits or use a longer sound.");
  EXPECT_EQ(prepared->state, nullptr);
  EXPECT_EQ(prepared->snapshot, nullptr);

  // A fitting edit is kept.
  auto fits = work(state, Change::loadSounds, {writeWav("long.wav", 44000)}, {2});
  fits.replacementPolicy = domain::SampleReplacementEditPolicy::keepEdit;
  const auto kept = fits.run();
  ASSERT_TRUE(kept->error.isEmpty()) << kept->error;
  EXPECT_EQ(pad(*kept, 2).layers().front().edit().trimEnd, std::optional<std::uint64_t>(40000));
}

// Both pads get a new sound, so neither old source is played any more. The one with the confirmed
// tempo must survive with its 128 BPM, and the plain one must go.
TEST_F(PreparationWorkTest, AnAnnotatedSourceThatNoPadPlaysStaysInTheKit) {
  auto state = stateWithSounds(*emptyState(), {{0, {48000, 4800, {}}}, {1, {48000, 4800, {}}}});
  // Taken from the state before the load, as the pads name other sources afterwards.
  const auto annotatedId = state->samples[0]->source.id();
  const auto plainId = state->samples[1]->source.id();
  domain::SourceMusicAnnotations annotations;
  annotations.tempoState = domain::AnnotationState::confirmed;
  annotations.confirmedBpm = 128.0;
  state->kit.setSourceAnnotations(annotatedId, annotations);
  const auto file = writeWav("new.wav", 2400);
  // The file is listed twice, once for each target.
  auto w = work(state, Change::loadSounds, {file, file}, {0, 1});
  const auto prepared = w.run();
  ASSERT_TRUE(prepared->error.isEmpty()) << prepared->error;
  const auto& kit = prepared->state->kit;
  ASSERT_NE(kit.findSource(annotatedId), kit.sources().end());
  EXPECT_EQ(kit.findSource(annotatedId)->annotations().confirmedBpm, 128.0);
  EXPECT_EQ(kit.findSource(plainId), kit.sources().end());
}

// The first run has its operation flag raised before it starts, the second its workspace flag
// while it works, so both flags and both moments are covered.
TEST_F(PreparationWorkTest, ACancelReturnsNothing) {
  const auto file = writeWav("kick.wav", 2400);
  auto before = work(emptyState(), Change::loadSounds, {file}, {0});
  before.operationCancel->store(true);
  EXPECT_EQ(before.run(), nullptr);

  // Raised while the run works: the import sees it and the run ends empty.
  auto during = work(emptyState(), Change::loadSounds, {file}, {0});
  // The hook holds its own reference to the flag that the run reads, and ignores the function it
  // is handed.
  during.startHook = [flag = during.workspaceCancel](const std::function<bool()>&) { flag->store(true); };
  EXPECT_EQ(during.run(), nullptr);
}

TEST_F(PreparationWorkTest, DrawingsOfUnchangedPadsAreCarriedOverAndAReloadedPadIsRenderedAgain) {
  auto state = stateWithSounds(*emptyState(), {{0, {48000, 4800, {}}}, {1, {48000, 4800, {}}}});
  // The record names the pad's present audio, the output rate of the run and the state's renderer
  // version, so it describes the pad as it is now. An empty preview is enough, because only its
  // pointer is compared.
  const auto drawing = [&](int pad) {
    workspace_state::PadWaveform record;
    record.source = state->samples[static_cast<std::size_t>(pad)]->audio;
    record.rate = 48000;
    record.rendererVersion = state->renderer.compatibilityVersion();
    record.preview = std::make_shared<const workspace_state::RenderedPreview>();
    return record;
  };
  const auto kick = writeWav("kick.wav", 2400);
  auto w = work(state, Change::loadSounds, {kick}, {1});
  w.currentWaveforms[0] = drawing(0);
  w.currentWaveforms[1] = drawing(1);
  const auto prepared = w.run();
  ASSERT_NE(prepared, nullptr);
  ASSERT_TRUE(prepared->error.isEmpty()) << prepared->error;
  // The same pointer shows that the drawing was carried over and not rendered again.
  EXPECT_EQ(prepared->waveforms[0].preview, w.currentWaveforms[0].preview);
  EXPECT_EQ(prepared->waveforms[1].preview, nullptr); // a new sound on pad 2
}

TEST_F(PreparationWorkTest, TheLiveBudgetHoldsWhenEqualCountsASharedTailOnceAndRefusesOneByteMore) {
  auto state = stateWithSounds(*emptyState(), {{0, {48000, 4800, {}}}});
  const auto sound = state->samples[0]->audio;
  // Four bytes for each float value in the buffer.
  const std::uint64_t bytes = sound->samples().size() * 4;
  // Only the name differs from the old state; the audio is the same buffer, so the change needs
  // exactly the bytes computed above.
  auto next = std::make_shared<State>(*state);
  next->kit.setPadName(0, "renamed");

  auto exact = work(next, Change::padPlayback);
  exact.liveAudioBudget = bytes;
  // Counted twice, this buffer would need double the budget and the run would be refused.
  exact.liveAudio = {sound}; // a playing tail that is also the pad's sound
  const auto fits = exact.run();
  ASSERT_TRUE(fits->error.isEmpty()) << fits->error;
  EXPECT_NE(fits->snapshot, nullptr);

  auto over = work(next, Change::padPlayback);
  over.liveAudioBudget = bytes - 1;
  const auto refused = over.run();
  EXPECT_EQ(refused->error, prototype::liveAudioBudgetText);
  EXPECT_EQ(refused->state, nullptr);
}

// For one pad the path given is the WAV itself; for several it is a folder that receives one file
// for each pad.
TEST_F(PreparationWorkTest, ABounceIsPublishedAndThePadPlaysIt) {
  auto state = stateWithSounds(*emptyState(), {{0, {48000, 4800, {}}}, {1, {48000, 2400, {}}}});
  const auto destination = juce::File(juce::String((folder / "kick edited.wav").string()));
  auto single = work(state, Change::bounce, {destination.getFullPathName()}, {0});
  const auto bounced = single.run();
  ASSERT_TRUE(bounced->error.isEmpty()) << bounced->error;
  EXPECT_TRUE(destination.existsAsFile());
  EXPECT_EQ(bounced->bounceLocation, destination.getFullPathName());
  EXPECT_EQ(bounced->message, "Sound bounced to a new WAV; this pad now uses the rendered sound.");
  // A different sample id shows that the pad left its original source for the rendered one.
  EXPECT_NE(pad(*bounced, 0).layers().front().sampleId(), state->kit.pad(0).layers().front().sampleId());
  EXPECT_TRUE(bounced->importedFiles.empty()); // a bounce imports nothing

  const auto folderOfBounces = juce::File(juce::String((folder / "bounces").string()));
  auto batch = work(state, Change::bounce, {folderOfBounces.getFullPathName()}, {0, 1});
  batch.pads.set(0);
  batch.pads.set(1);
  const auto both = batch.run();
  ASSERT_TRUE(both->error.isEmpty()) << both->error;
  EXPECT_EQ(both->bounceLocation, folderOfBounces.getFullPathName());
  EXPECT_EQ(both->message, "2 sounds bounced; selected pads now use the rendered WAVs.");
  // File names count pads from one with three digits, so index 0 becomes pad-001.
  EXPECT_TRUE(folderOfBounces.getChildFile("pad-001.wav").existsAsFile());
  EXPECT_TRUE(folderOfBounces.getChildFile("pad-002.wav").existsAsFile());
}

TEST_F(PreparationWorkTest, PeakNormalisationOfOnePadTellsWhatItDid) {
  auto state = stateWithSounds(*emptyState(), {{0, {48000, 4800, {}}}});
  auto normalise = [&](std::shared_ptr<const State> s) {
    auto w = work(std::move(s), Change::normalizePad);
    return w.run();
  };
  const auto first = normalise(state);
  ASSERT_TRUE(first->error.isEmpty()) << first->error;
  EXPECT_EQ(first->message, "Pad 1 normalized to -1 dBFS.");
  EXPECT_FALSE(first->unchanged);
  // A reference into the first result, which has to stay alive while it is read.
  const auto& edit = first->state->kit.pad(0).layers().front().edit();
  EXPECT_TRUE(edit.normalized);
  EXPECT_GT(edit.gain, 0);

  // Starts from the state the first run produced, where the gain is already right.
  const auto again = normalise(first->state);
  EXPECT_EQ(again->message, "This pad is already normalized to -1 dBFS.");
  EXPECT_TRUE(again->unchanged);
  EXPECT_EQ(again->state, nullptr); // nothing else is built

  auto silent = std::make_shared<State>(*state);
  setLevel(*silent, 0, 0.0f);
  const auto quiet = normalise(silent);
  EXPECT_EQ(quiet->message, "This trimmed sound is silent. Its gain was not normalized.");
  EXPECT_TRUE(quiet->unchanged);

  auto faint = std::make_shared<State>(*state);
  setLevel(*faint, 0, 0.01f); // would need about +39 dB
  const auto limited = normalise(faint);
  // A constant of 0.01 peaks at -40 dBFS, so the full 24 dB lifts it only to -16. The gain is held
  // in thousandths of a decibel, hence 24000 below.
  EXPECT_EQ(limited->message, "Boost limited to +24 dB; this sound's peak remains below -1 dBFS.");
  EXPECT_EQ(limited->state->kit.pad(0).layers().front().edit().gain, 24000);

  auto badDraft = work(state, Change::normalizePad);
  // An option outside the accepted range comes back as an error and not as a message.
  badDraft.option = 128;
  EXPECT_EQ(badDraft.run()->error, "Invalid draft pad.");
}

// Pads 0 and 2 keep an ordinary sound, pad 1 is silent and pad 3 is too faint for the allowed
// boost. Selecting 0, 2, 1 and 5 therefore gives two changed and one silent.
TEST_F(PreparationWorkTest, PeakNormalisationOfSelectedPadsCountsChangedSilentAndLimitedPads) {
  auto state = stateWithSounds(*emptyState(), {{0, {}}, {1, {}}, {2, {}}, {3, {}}});
  setLevel(*state, 1, 0.0f);
  setLevel(*state, 3, 0.01f);
  auto run = [&](std::initializer_list<int> pads) {
    auto w = work(state, Change::normalizeSelectedPads);
    for (int p : pads)
      w.pads.set(static_cast<std::size_t>(p));
    return w.run();
  };
  // Pad 5 is empty: skipped and not counted.
  EXPECT_EQ(run({0, 2, 1, 5})->message,
            "Selected pad peak normalization: 2 pads changed. 1 silent pad; gain not normalized.");
  // A limited pad did get a new gain, so the one pad is counted both as changed and as limited.
  EXPECT_EQ(run({3})->message,
            "Selected pad peak normalization: 1 pad changed. 1 pad limited to +24 dB; peaks remain below -1 dBFS.");
  const auto silentOnly = run({1});
  EXPECT_EQ(silentOnly->message, "Selected pad peaks unchanged. 1 silent pad; gain not normalized.");
  EXPECT_TRUE(silentOnly->unchanged);
}

} // namespace
} // namespace sorvane::test
