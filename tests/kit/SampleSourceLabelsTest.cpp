/*
 * Checks when labels confirmed on one sample source may be copied to another: the ID, file bytes,
 * decoded fingerprint and original path have to agree, while labels play no part in the match. One
 * table drives both the predicate and the copying function, so the two have to give the same
 * answer for a row.
 */
#include "kit/SampleSourceLabels.h"
#include "tests/support/KitBuilders.h"

#include <gtest/gtest.h>

namespace sorvane::test {
namespace {

using domain::SampleSource;

domain::SourceMusicAnnotations confirmedTempo(double bpm) {
  domain::SourceMusicAnnotations labels;
  labels.tempoState = domain::AnnotationState::confirmed;
  labels.confirmedBpm = bpm;
  return labels;
}

TEST(SampleSourceLabelsTest, LabelsTravelOnlyBetweenSourcesOfTheSameFile) {
  const auto source = testSource(1);
  const auto labelled = source.withAnnotations(confirmedTempo(128.0));
  struct Case {
    const char* name;
    SampleSource other;
    bool same;
  };
  const Case cases[] = {
      {"the same source with labels", labelled, true},
      {"another ID",
       SampleSource(testId<domain::SampleId>(2), source.identity(), source.originalPath(), std::nullopt,
                    confirmedTempo(128.0)),
       false},
      {"other bytes",
       SampleSource(source.id(), testIdentity(48000, 0x22), source.originalPath(), std::nullopt, confirmedTempo(128.0)),
       false},
      {"another fingerprint",
       SampleSource(source.id(), testIdentity(48000, 0x11, 0xbb), source.originalPath(), std::nullopt,
                    confirmedTempo(128.0)),
       false},
      {"another path",
       SampleSource(source.id(), source.identity(), testPath("/samples/snare.wav"), std::nullopt,
                    confirmedTempo(128.0)),
       false},
  };
  // Refused rows carry the same 128 BPM label as the accepted one, so a copy made by mistake shows
  // up as a changed target.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(domain::sameSampleSource(source, c.other), c.same);
    // Copying writes into its target, so a row starts from a fresh unlabelled source; after a
    // refusal it must still hold default annotations.
    auto target = source;
    domain::copyAnnotationsIfSameSource(target, c.other);
    EXPECT_EQ(target.annotations(), c.same ? confirmedTempo(128.0) : domain::SourceMusicAnnotations{});
    EXPECT_EQ(target.id(), source.id());
  }
}

} // namespace
} // namespace sorvane::test
