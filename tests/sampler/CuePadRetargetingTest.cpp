/*
 * Checks how a pad's edit is adapted when its cue gets new tempos, pitch, engine or source length.
 * Each call takes an edit with the old and new lengths and returns a changed copy, so one edit can
 * serve several calls.
 */
#include "sampler/CuePadRetargeting.h"

#include <gtest/gtest.h>

namespace sorvane {
namespace {

using prototype::SamplerTempoOptions;

TEST(CuePadRetargeting, TimeFollowsTheTemposAndPitchAndEngineAreSet) {
  struct Case {
    double source, target;
    int time;
  };
  domain::SampleEditSettings edit;
  edit.pitchCents = 300;
  edit.engine = domain::StretchEngine::Signalsmith;
  // Time is source over target in thousandths: 120 to 90 gives 1333.
  for (const auto& c : {Case{120, 90, 1333}, Case{120, 60, 2000}, Case{20, 300, 67}, Case{300, 20, 15000}}) {
    const auto out = prototype::retargetCuePadEdit(edit, 48000, 48000, SamplerTempoOptions{c.source, c.target, false},
                                                   -200, domain::StretchEngine::Orlith);
    EXPECT_EQ(out.timePermille, c.time) << c.source << " to " << c.target;
    EXPECT_EQ(out.pitchCents, -200);
    EXPECT_EQ(out.engine, domain::StretchEngine::Orlith);
  }
}

TEST(CuePadRetargeting, PositionsFollowANewLengthAndFadesFitTheSound) {
  domain::SampleEditSettings edit;
  edit.trimStart = 1000;
  edit.trimEnd = 3000;
  edit.fadeIn = 500;
  // Doubling the length from 4000 to 8000 doubles both trim points.
  const auto longer =
      prototype::retargetCuePadEdit(edit, 4000, 8000, {120, 120, false}, 0, domain::StretchEngine::Orlith);
  EXPECT_EQ(longer.trimStart, 2000u);
  EXPECT_EQ(longer.trimEnd, std::optional<std::uint64_t>(6000));

  // A fade longer than the faster sound is cut to its length less one frame.
  edit.fadeIn = 1900;
  edit.fadeOut = 1900;
  // The trimmed 2000 frames last 1000 at time 500, so each fade stops at 999.
  const auto faster =
      prototype::retargetCuePadEdit(edit, 4000, 4000, {60, 120, false}, 0, domain::StretchEngine::Orlith);
  EXPECT_EQ(faster.timePermille, 500);
  EXPECT_EQ(faster.fadeIn, 999u);
  EXPECT_EQ(faster.fadeOut, 999u);
}

} // namespace
} // namespace sorvane
