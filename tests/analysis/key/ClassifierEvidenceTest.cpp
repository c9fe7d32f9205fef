#include "analysis/key/ClassifierEvidence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace sorvane::engine::key_detail {
namespace {

PitchClassFrame only(std::size_t pitchClass, double value = 1.0) {
  PitchClassFrame f{};
  f[pitchClass] = value;
  return f;
}

// A window of 44100 Hz frames that yields `count` whitened frames per channel.
DetectionRange windowOfFrames(std::uint64_t count) {
  return {0, 4096 + (count - 1) * 1024};
}

TEST(ClassifierEvidenceTest, TheSpanWalkVisitsTheLastChannelFirstAndChecksTheStream) {
  const std::vector<DetectionRange> windows{windowOfFrames(3), windowOfFrames(2)};
  std::vector<PitchClassFrame> stream;
  for (std::size_t i = 0; i < 10; ++i)
    stream.push_back(only(i));
  std::vector<std::size_t> order;
  walkReversedChannelSpans(stream, windows, 2, 1, 1, [&](const PitchClassFrame& f) {
    order.push_back(static_cast<std::size_t>(std::max_element(f.begin(), f.end()) - f.begin()));
  });
  EXPECT_EQ(order, (std::vector<std::size_t>{3, 4, 5, 0, 1, 2, 8, 9, 6, 7}));

  stream.push_back(only(11));
  const auto nothing = [](const PitchClassFrame&) {};
  try {
    walkReversedChannelSpans(stream, windows, 2, 1, 1, nothing);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "reversed channel spans do not cover feature stream");
  }
  stream.resize(9);
  try {
    walkReversedChannelSpans(stream, windows, 2, 1, 1, nothing);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "reversed channel span exceeds feature stream");
  }
  // A window shorter than one frame after conversion contributes nothing.
  EXPECT_EQ(framesPerWindowChannel({0, 4095}, 1, 1), 0u);
  EXPECT_EQ(framesPerWindowChannel({0, 8192}, 1, 2), 1u);
}

TEST(ClassifierEvidenceTest, BoundaryAccumulatorsNormaliseAndTheLoudOneSkipsQuietFrames) {
  BoundaryProfileAccumulator every(1, 3);
  every.add(only(0, 4.0));
  every.add(only(1, 2.0));
  every.add(only(2, 0.5));
  EXPECT_EQ(every.opening(), only(0));
  EXPECT_EQ(every.closing(), only(2));

  LoudBoundaryProfileAccumulator loud(0.6, 2, 3);
  loud.add(only(0, 1.0));
  loud.add(only(5, 0.1)); // below the threshold: not counted
  loud.add(only(1, 1.0));
  loud.add(only(2, 1.0));
  EXPECT_DOUBLE_EQ(loud.opening()[0], 0.5);
  EXPECT_DOUBLE_EQ(loud.opening()[1], 0.5);
  EXPECT_DOUBLE_EQ(loud.opening()[5], 0.0);
  EXPECT_DOUBLE_EQ(loud.closing()[1], 0.5);
  EXPECT_DOUBLE_EQ(loud.closing()[2], 0.5);
}

TEST(ClassifierEvidenceTest, KeyCorrelationsPeakOnTheTriadsKey) {
  PitchClassFrame cMajor{};
  cMajor[0] = cMajor[4] = cMajor[7] = 1.0;
  const auto c = keyCorrelations(cMajor);
  EXPECT_EQ(std::max_element(c.begin(), c.end()) - c.begin(), 0);
  for (const double v : c)
    EXPECT_LE(std::abs(v), 1.0 + 1e-12);
  // A flat profile has no direction: every correlation is 0.
  const auto flat = keyCorrelations(PitchClassFrame{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
  for (const double v : flat)
    EXPECT_DOUBLE_EQ(v, 0.0);
}

TEST(ClassifierEvidenceTest, WhitenedEvidenceProfilesAndVotes) {
  // A flat frame counts in the profiles but casts no vote; a frame that is
  // the same a tritone up ties keys in pairs, so its best-key vote is split
  // and its top-three vote goes to four keys.
  PitchClassFrame tritone{};
  tritone[0] = tritone[6] = 1.0;
  tritone[4] = tritone[10] = 0.5;
  const PitchClassFrame flat{2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
  const std::vector<PitchClassFrame> frames{flat, tritone};
  const auto e = whitenedEvidence(frames);
  EXPECT_NEAR(e[0], 3.0 / 27.0, 1e-15); // P0: raw sums, then normalised
  EXPECT_NEAR(e[12 + 0], (1.0 / 12.0 + 1.0 / 3.0) / 2.0, 1e-15);
  EXPECT_NEAR(e[60 + 0], 2.0 / 16.0, 1e-15); // both frames above 0.05 at C
  EXPECT_NEAR(e[72 + 1], 0.0, 1e-15);        // 1/12 is not above 0.1
  double bestVotes = 0.0;
  int split = 0;
  int topThree = 0;
  for (std::size_t k = 0; k < 24; ++k) {
    bestVotes += e[bestKeyVotesAt + k];
    split += e[bestKeyVotesAt + k] == 0.25 ? 1 : 0; // (1 / 2) / N with N = 2
    topThree += e[topThreeVotesAt + k] == 0.5 ? 1 : 0;
  }
  EXPECT_DOUBLE_EQ(bestVotes, 0.5);
  EXPECT_EQ(split, 2);
  EXPECT_EQ(topThree, 4);
  const auto p0 =
      keyCorrelations(PitchClassFrame{e[0], e[1], e[2], e[3], e[4], e[5], e[6], e[7], e[8], e[9], e[10], e[11]});
  for (std::size_t k = 0; k < 24; ++k)
    EXPECT_DOUBLE_EQ(e[whitenedKeyScoresAt + k], p0[k]);

  for (const double v : whitenedEvidence({}))
    EXPECT_EQ(v, 0.0);
}

TEST(ClassifierEvidenceTest, PassFeaturesRegistersRowsAndTuningHarmonics) {
  KeyPassEvidence pass;
  pass.ordinaryChroma[2] = 3.0;
  pass.noteHistogram[60] = 5.0;
  pass.fineTuningHistogram[17] = 2.0;
  pass.tuningConcentration = 0.7;
  pass.supportShare = 0.2;
  pass.supportState = 1.0;
  pass.keyScores[5] = 0.9;
  auto f = passFeatures(pass);
  EXPECT_DOUBLE_EQ(f[2], 1.0);
  for (std::size_t w = 0; w < 4; ++w)
    EXPECT_DOUBLE_EQ(f[36 + 12 * w], 1.0) << "register " << w;
  for (std::size_t i = 84; i <= 138; ++i)
    EXPECT_EQ(f[i], 0.0) << i; // no frame rows
  for (std::size_t k = 139; k <= 141; ++k)
    EXPECT_NEAR(f[k], 1.0, 1e-12);
  EXPECT_DOUBLE_EQ(f[142 + 5], 0.9);

  // Notes laid end to end: C4 fills the lower half, E4 the upper half.
  pass.noteHistogram[64] = 5.0;
  pass.fineTuningHistogram.fill(1.0);
  // Rows: a loud C, a quiet row below 5 % of the loudest, a G and a C-G.
  pass.frameChromaRows = {only(0, 10.0), only(3, 0.4), only(7, 5.0), {}};
  pass.frameChromaRows[3][0] = pass.frameChromaRows[3][7] = 4.0;
  f = passFeatures(pass);
  EXPECT_DOUBLE_EQ(f[36 + 0], 1.0);
  EXPECT_DOUBLE_EQ(f[48 + 0], 1.0);
  EXPECT_DOUBLE_EQ(f[60 + 4], 1.0);
  EXPECT_DOUBLE_EQ(f[72 + 4], 1.0);
  for (std::size_t k = 139; k <= 141; ++k)
    EXPECT_NEAR(f[k], 0.0, 1e-12);
  EXPECT_DOUBLE_EQ(f[84 + 0], 0.5); // (1 + 0.5) / 3 kept rows
  EXPECT_DOUBLE_EQ(f[84 + 3], 0.0);
  EXPECT_DOUBLE_EQ(f[96 + 7], 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(f[108 + 0], 1.0); // g = 1: the first kept row
  EXPECT_DOUBLE_EQ(f[120 + 7], 0.5); // and the last
  EXPECT_DOUBLE_EQ(f[132], 0.7);
  EXPECT_DOUBLE_EQ(f[135], 3.0);
  EXPECT_DOUBLE_EQ(f[136], 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(f[137], 2.5 / 3.0);
  EXPECT_NEAR(f[138], std::sqrt(2.0 / 3.0 * (1.0 / 6.0) * (1.0 / 6.0) + 1.0 / 3.0 * (1.0 / 3.0) * (1.0 / 3.0)), 1e-15);
}

TEST(ClassifierEvidenceTest, TheSecondarySetReordersOpeningAndClosingByChannel) {
  // Two channels, one window of ten frames each: channel 0 holds C, channel
  // 1 holds G. Visited from the last channel, the opening is G.
  const DetectionRange window = windowOfFrames(10);
  const DecodedAudio audio(44100, 2, std::vector<float>(2 * window.endFrame, 0.0f));
  std::vector<PitchClassFrame> frames(10, only(0));
  frames.resize(20, only(7));
  const auto primary = whitenedEvidence(frames);
  EXPECT_DOUBLE_EQ(primary[36 + 0], 1.0);
  const auto ordered = channelOrderedEvidence(primary, frames, {window}, audio, {2, 0}, true);
  EXPECT_DOUBLE_EQ(ordered[36 + 7], 1.0);
  EXPECT_DOUBLE_EQ(ordered[48 + 0], 1.0);
  const auto opening = keyCorrelations(only(7));
  for (std::size_t k = 0; k < 24; ++k)
    EXPECT_DOUBLE_EQ(ordered[156 + k], opening[k]);
  EXPECT_EQ(channelOrderedEvidence(primary, frames, {window}, audio, {1, 0}, true), primary);
  frames.pop_back();
  EXPECT_THROW(channelOrderedEvidence(primary, frames, {window}, audio, {2, 0}, true), std::runtime_error);
}

TEST(ClassifierEvidenceTest, ClassifierEvidenceHoldsBothSetsForTwoChannels) {
  // 12000 Hz: the profile passes' rows come one per 1024 samples.
  const DetectionRange window{0, 4096 + 4 * 1024};
  const DecodedAudio stereo(12000, 2, std::vector<float>(2 * window.endFrame, 0.0f));
  KeyProfileEvidence evidence;
  for (auto& pass : evidence.passes) {
    pass.frameChromaRows.assign(5, only(0));
    pass.frameChromaRows.resize(10, only(9));
  }
  // At 12000 Hz the whitened frames are converted to 44100 Hz first.
  const std::uint64_t converted = framesPerWindowChannel(window, 147, 40);
  std::vector<PitchClassFrame> frames(2 * converted, only(4));
  const auto whitened = whitenedEvidence(frames);
  KeyClassifierEvidence record;
  record.secondary = std::make_unique<std::vector<double>>(1, 1.0);
  buildClassifierEvidence(record, evidence, whitened, frames, stereo, {window}, {2, 0});
  ASSERT_TRUE(record.present);
  ASSERT_EQ(record.primary.size(), evidenceSetSize);
  ASSERT_NE(record.secondary, nullptr);
  ASSERT_EQ(record.secondary->size(), evidenceSetSize);
  for (std::size_t p = 0; p < 2; ++p) {
    const std::size_t at = p * passFeatureSize;
    EXPECT_DOUBLE_EQ(record.primary[at + 108 + 0], 1.0);
    EXPECT_DOUBLE_EQ((*record.secondary)[at + 108 + 9], 1.0);
    EXPECT_DOUBLE_EQ((*record.secondary)[at + 120 + 0], 1.0);
    EXPECT_EQ((*record.secondary)[at + 84], record.primary[at + 84]);
  }
  EXPECT_EQ(record.primary[2 * passFeatureSize + 4], 1.0);

  const DecodedAudio mono(12000, 1, std::vector<float>(window.endFrame, 0.0f));
  buildClassifierEvidence(record, evidence, whitened, frames, mono, {window}, {1, 0});
  EXPECT_TRUE(record.present);
  EXPECT_EQ(record.secondary, nullptr);
  EXPECT_TRUE(canConvertTo44100(48000));
  EXPECT_TRUE(canConvertTo44100(8000));
  EXPECT_FALSE(canConvertTo44100(44101));
}

} // namespace
} // namespace sorvane::engine::key_detail
