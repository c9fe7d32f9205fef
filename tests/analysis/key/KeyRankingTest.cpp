/*
 * Checks key scoring and the steps that reorder or judge a ranking, on inputs small enough to
 * follow by hand. Some tests pass sparse profiles through scoreKeys; others write keys and scores
 * into a ranking directly, so that the expected result follows from the input. Rankings are read
 * by position, best key first.
 */
#include "analysis/key/KeyRanking.h"

#include <gtest/gtest.h>

#include <memory>

namespace sorvane::engine::key_detail {
namespace {

Chroma profileOf(std::initializer_list<std::pair<int, double>> bins) {
  Chroma c{};
  for (const auto& [k, v] : bins)
    c[static_cast<std::size_t>(k)] = v;
  return c;
}

TEST(KeyRankingTest, AFlatProfileScoresZeroInIndexOrder) {
  Chroma flat;
  flat.fill(1.0);
  for (const int mode : {0, 1}) {
    const auto ranking = scoreKeys(flat, mode);
    for (int j = 0; j < 24; ++j) {
      EXPECT_EQ(ranking[static_cast<std::size_t>(j)].key.index(), j);
      EXPECT_EQ(ranking[static_cast<std::size_t>(j)].score, 0.0);
    }
  }
}

TEST(KeyRankingTest, TriadsRankTheirKeyFirst) {
  const auto major = scoreKeys(profileOf({{0, 1.0}, {4, 1.0}, {7, 1.0}}), 0);
  EXPECT_EQ(major[0].key, (MusicalKey{0, false}));
  const auto minor = scoreKeys(profileOf({{9, 1.0}, {0, 1.0}, {4, 1.0}}), 0);
  EXPECT_EQ(minor[0].key, (MusicalKey{9, true}));
}

TEST(KeyRankingTest, SortingKeepsTheOrderOfEqualScores) {
  KeyRanking ranking{};
  for (int j = 0; j < 24; ++j)
    ranking[static_cast<std::size_t>(j)] = {MusicalKey::fromIndex(j), j % 3 == 0 ? 0.5 : 0.1};
  // Indices 0, 3 and so on up to 21 tie at 0.5 and the other sixteen at 0.1, so a sort that is not
  // stable could shuffle the first eight.
  sortRankedKeys(ranking);
  for (int j = 0; j < 8; ++j)
    EXPECT_EQ(ranking[static_cast<std::size_t>(j)].key.index(), 3 * j);
}

TEST(KeyRankingTest, ProfileTests) {
  EXPECT_FALSE(isTriadDominant({0, false}, Chroma{}));
  EXPECT_TRUE(isTriadDominant({0, false}, profileOf({{0, 40}, {4, 30}, {7, 30}})));
  // The third at 2.9 % of the sum fails.
  EXPECT_FALSE(isTriadDominant({0, false}, profileOf({{0, 50}, {4, 2.9}, {7, 47.1}})));
  EXPECT_FALSE(isChromaDiverse(Chroma{}));
  // Bin 4 holds 0.02 of 2.02, about 1 %, which is too little; 0.07 of 2.07 below, about 3.4 %, is
  // enough.
  EXPECT_FALSE(isChromaDiverse(profileOf({{0, 1}, {7, 1}, {4, 0.02}})));
  EXPECT_TRUE(isChromaDiverse(profileOf({{0, 1}, {7, 1}, {4, 0.07}})));
}

TEST(KeyRankingTest, BoundaryCueAndItsApplication) {
  auto frames = std::make_unique<FrameChroma>();
  const double reference = 8.0;
  // G dominates the first and the last active row; the smaller row sum is an
  // eighth of the reference, which gives full confidence.
  (*frames)[3] = profileOf({{7, 0.8}, {2, 0.2}});
  (*frames)[10] = profileOf({{0, 0.5}, {4, 0.5}});
  (*frames)[40] = profileOf({{7, 1.5}, {11, 0.3}});
  (*frames)[41] = profileOf({{7, 0.01}});
  // Row 41 sums to 0.01, too little beside the reference of 8 to count as active, so row 40 is the
  // last one. Counting row 41 would make the smaller sum 0.01 instead of 1.0.
  const auto cue = computeBoundaryCue(*frames, reference);
  EXPECT_EQ(cue.tonic, 7);
  EXPECT_DOUBLE_EQ(cue.confidence, 0.2);
  EXPECT_EQ(computeBoundaryCue(FrameChroma{}, reference).tonic, -1);

  KeyRanking ranking{};
  for (int j = 0; j < 24; ++j)
    ranking[static_cast<std::size_t>(j)] = {MusicalKey::fromIndex(j), 0.5};
  // Both G keys gain the confidence before the division by 1 + 0.2, which gives about 0.583
  // against 0.417, and they must then move to the front.
  applyBoundaryCue(ranking, cue);
  EXPECT_EQ(ranking[0].key, (MusicalKey{7, false}));
  EXPECT_EQ(ranking[1].key, (MusicalKey{7, true}));
  EXPECT_DOUBLE_EQ(ranking[0].score, (0.5 + 0.2) / 1.2);
  EXPECT_DOUBLE_EQ(ranking[2].score, 0.5 / 1.2);
}

TEST(KeyRankingTest, RelativeDisambiguationActsOnlyOnARelativeRunnerUp) {
  std::array<double, 128> notes{};
  notes[45] = 3.0; // an A minor triad in the bass
  notes[48] = 1.5;
  notes[52] = 1.5;
  notes[60] = 2.0;
  notes[64] = 2.0;
  notes[67] = 2.0;
  KeyRanking ranking = scoreKeys(profileOf({{0, 1.0}, {4, 1.0}, {7, 1.0}}), 0);
  ranking[0] = {{0, false}, 0.70};
  ranking[1] = {{0, true}, 0.66}; // parallel, not relative
  EXPECT_FALSE(disambiguateRelative(ranking, notes));
  ranking[1] = {{9, true}, 0.66};
  const double gap = ranking[0].score - ranking[1].score;
  EXPECT_TRUE(disambiguateRelative(ranking, notes));
  EXPECT_NE(ranking[0].score - ranking[1].score, gap);
}

TEST(KeyRankingTest, CloseContest) {
  KeyRanking ranking{};
  ranking[0].score = 0.62;
  ranking[1].score = 0.55;
  EXPECT_TRUE(isCloseContest(ranking));
  ranking[0].score = 0.64;
  EXPECT_FALSE(isCloseContest(ranking));
  // The gap of 0.06 is narrower than the 0.07 accepted above, yet this is no close contest: the
  // level of the scores counts too.
  ranking[0].score = 0.6;
  ranking[1].score = 0.54;
  EXPECT_FALSE(isCloseContest(ranking));
}

} // namespace
} // namespace sorvane::engine::key_detail
