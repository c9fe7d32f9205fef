/*
 * Checks what installing a stem set does to the state around it: the preview, the prepared
 * playback, the source history and the preset shown. Sets are built from generated stem files and
 * installed directly, without a stem job or a worker, so every effect is visible as soon as the
 * call returns. Readiness of a set and the return of its preview to the view are tested on the
 * same material.
 */
#include "tests/stems/cache/StemCacheFixture.h"
#include "tests/workspace/session/StemSessionFixture.h"

#include <gtest/gtest.h>

namespace sorvane::test {
namespace {

using prototype::workspace::SamplerSourceHistoryEntry;
using prototype::workspace::SamplerStemSet;

class StemSetTest : public StemSessionTest {
protected:
  void SetUp() override {
    StemSessionTest::SetUp();
    loadSource();
    session->samplerSources().setPlayback(session->samplerSources().source()->audio);
  }

  // A set of new stems with its preview at the output rate.
  SamplerStemSet previewedSet(int seed = 0) {
    // The seed tells sets apart: different seeds stand for different stems of the same source.
    SamplerStemSet set;
    makeStems(set, seed);
    prototype::workspace::prepareStemPreview(set, 48000, 16, session->samplerSources().playback(),
                                             [] { return false; });
    return set;
  }

  // The source description is always that of the current source; just the audio, stems and
  // selection vary. That lets a test pair foreign audio with known stems.
  SamplerSourceHistoryEntry entry(std::shared_ptr<const engine::DecodedAudio> sourceAudio, SamplerStemFiles stems,
                                  int selection) {
    return SamplerSourceHistoryEntry{
        std::move(sourceAudio), std::move(stems), selection, *session->samplerSources().source(), {}, {}};
  }
};

// Installing the same files again, this time in a set without a preview, must not lose the preview
// already live or interrupt what is playing.
TEST_F(StemSetTest, TheSameStemsAgainKeepTheirPreviewAndThePreparedPlayback) {
  auto first = previewedSet();
  const auto preview = first.preview;
  session->samplerOperations().installStems(first, stems::DemucsPreset::normal);
  const int cleared = clearedPlayback;
  EXPECT_EQ(cleared, 1) << "the first stems replace what played";

  SamplerStemSet again;
  again.files = session->samplerStems().published();
  // Files and PCM come from the session itself, and the preview is left null on purpose to show
  // that the old one is kept.
  again.pcm = session->samplerStems().live().pcm;
  session->samplerOperations().installStems(again, stems::DemucsPreset::normal);
  EXPECT_EQ(clearedPlayback, cleared);
  EXPECT_EQ(session->samplerStems().live().preview, preview);
  EXPECT_TRUE(session->samplerStems().available());
  EXPECT_EQ(session->samplerStems().madeWith(), stems::DemucsPreset::normal);
  ASSERT_FALSE(presetsShown.empty());
  // The pair holds the chosen preset and whether the installed stems were made with it.
  EXPECT_EQ(presetsShown.back(), std::make_pair(0, true));
}

// The selection numbers double as labels: 17, 0, 18, 19 and 20 show at the end which entries
// survived.
TEST_F(StemSetTest, DifferentStemsDropThePreparedPlaybackAndTheHistoryOfOtherStems) {
  const auto first = previewedSet(0);
  session->samplerOperations().installStems(first, stems::DemucsPreset::normal);
  const auto other = previewedSet(5);
  const auto source = session->samplerSources().source()->audio;
  // 96 samples in 2 channels are 48 frames, enough for an audio object that is told apart by
  // identity.
  auto gone = std::make_shared<const engine::DecodedAudio>(48000, 2, std::vector<float>(96, 0.1f));
  const std::weak_ptr<const engine::DecodedAudio> goneRef = gone;
  auto stranger = std::make_shared<const engine::DecodedAudio>(48000, 2, std::vector<float>(96, 0.2f));
  session->samplerOperations().setSourceHistory({entry(source, first.files, 17), entry(source, first.files, 0),
                                                 entry(source, other.files, 18), entry(stranger, first.files, 19),
                                                 entry(gone, first.files, 20)});
  // Drops the test's own reference; the history is not expected to keep the audio alive, so entry
  // 20 has lost its source by the time of the install.
  gone.reset();
  // The first install has already cleared the playback, so the check is for one more and not for a
  // fixed total.
  const int cleared = clearedPlayback;

  session->samplerOperations().installStems(other, stems::DemucsPreset::extended);
  EXPECT_EQ(clearedPlayback, cleared + 1);
  std::vector<int> kept;
  for (const auto& e : session->samplerOperations().sourceHistory())
    kept.push_back(e.selection);
  // Same source with other stems and a stem choice goes; no choice, the new
  // stems and another source stay; a vanished source goes.
  EXPECT_EQ(kept, (std::vector<int>{0, 18, 19}));
  EXPECT_EQ(session->samplerStems().published().files, other.files.files);
  EXPECT_EQ(session->samplerStems().live().preview, other.preview);
  EXPECT_EQ(session->samplerStems().madeWith(), stems::DemucsPreset::extended);
  EXPECT_EQ(presetsShown.back(), std::make_pair(0, false)) << "the chosen preset is not the installed one";
}

// Readiness needs three things together: a preview, the rate asked for and the same four files.
// Each is broken in turn.
TEST_F(StemSetTest, ASetIsReadyOnlyForItsFilesAndTheRateOfItsPreview) {
  SamplerStemSet set;
  const auto files = makeStems(set);
  EXPECT_FALSE(prototype::workspace::isStemSetReady(set, files, 48000)) << "no preview";
  const auto& source = *session->samplerSources().source();
  // The preview is mixed at 44100 Hz, so the 48 kHz source is first prepared at that rate too.
  const engine::PreparedSample at44100(source.source.id(), source.audio, 44100, {});
  prototype::workspace::prepareStemPreview(set, 44100, 16, at44100.prepared(), [] { return false; });
  EXPECT_TRUE(prototype::workspace::isStemSetReady(set, files, 44100));
  EXPECT_FALSE(prototype::workspace::isStemSetReady(set, files, 48000)) << "a 44.1 kHz preview at a 48 kHz output";
  auto otherFiles = files;
  // One changed path out of the set is enough to make it not ready, although no file of that name
  // was written.
  otherFiles.files[3] = otherFiles.files[3].getSiblingFile("elsewhere.wav");
  EXPECT_FALSE(prototype::workspace::isStemSetReady(set, otherFiles, 44100));
}

// The preview holds the stems at the source's own pitch and tempo, so it is given back only while
// neither is changed and any applied mix uses the installed stems. For example, a target of 90
// against a source tempo of 120 needs other audio, and nothing is handed over.
TEST_F(StemSetTest, ThePreviewReturnsToTheViewOnlyWhenNothingChangesTheSound) {
  session->samplerOperations().installStems(previewedSet(), stems::DemucsPreset::normal);
  struct Case {
    const char* name;
    int pitch;
    double target;
    int selection;
    bool mixOfOtherStems;
    bool given;
  };
  const Case cases[] = {
      {"the source as it is", 0, 120.0, 0, false, true},     {"a semitone up", 100, 120.0, 0, false, false},
      {"another target tempo", 0, 90.0, 0, false, false},    {"a mix of these stems", 0, 120.0, 21, false, true},
      {"a mix of earlier stems", 0, 120.0, 21, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    viewPitch = c.pitch;
    session->samplerSources().setTempo({120.0, c.target, false});
    // A copy of the published files, so swapping one path below affects the mix and not the
    // installed stems.
    auto mix = session->samplerStems().published();
    if (c.mixOfOtherStems)
      mix.files[0] = mix.files[0].getSiblingFile("old.wav");
    session->samplerStems().applyMix(c.selection, mix);
    // The hook appends, so an entry from the previous case would spoil the count.
    preparedPlayback.clear();
    session->samplerOperations().restoreStemPreview();
    // ASSERT stops the test before element 0 of an empty vector could be read.
    ASSERT_EQ(preparedPlayback.size(), c.given ? 1u : 0u);
    if (c.given) {
      EXPECT_EQ(preparedPlayback[0], session->samplerStems().live().preview);
    }
  }
}

} // namespace
} // namespace sorvane::test
