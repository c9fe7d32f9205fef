/*
 * Checks how detected cue candidates become a list, take on the user's edits and land on pads.
 * takeOver puts a cue for the range start ahead of the candidates and lays stored edits over them;
 * assign then picks the best ones for the marked pads and pairs them in time order. exclude and
 * recordMove change the edits and the detections together, so the result shows in the next assign
 * and also after a later takeOver. A detection's id is its peak frame, or the range's first frame
 * for the leading cue, and ties edits, cues and selection together across reruns.
 */
#include "sampler/DetectedCueList.h"

#include <gtest/gtest.h>

#include <limits>

namespace sorvane::prototype {
namespace {

using List = DetectedCueList;
using Destinations = std::array<bool, List::padCount>;

// Marks pads by number. The order of the list is lost, so a case cannot ask for pads in any but
// rising order.
Destinations padsOf(std::initializer_list<int> pads) {
  Destinations d{};
  for (const int p : pads)
    d[static_cast<std::size_t>(p)] = true;
  return d;
}

Destinations firstPads(int count) {
  Destinations d{};
  for (int p = 0; p < count; ++p)
    d[static_cast<std::size_t>(p)] = true;
  return d;
}

// Puts the start 10 frames and the attack 20 frames before the peak. The peak must be at least 20,
// or the unsigned subtraction wraps, and a start of 0 cannot be asked for because it selects the
// default.
List::Candidate candidate(std::uint64_t peak, double strength, std::uint64_t start = 0) {
  return {peak, start != 0 ? start : peak - 10, strength, peak - 20};
}

TEST(DetectedCueList, TakingOverPutsTheRangeStartFirstAndReappliesEdits) {
  List::Edits edits;
  edits[500] = {550, 480, 0.3, false};          // moved, still found
  edits[700] = {std::nullopt, 690, 0.2, true};  // excluded, still found
  edits[900] = {950, std::nullopt, 0.1, false}; // moved, no longer found: re-created
  edits[990] = {std::nullopt, 985, 0.4, true};  // excluded, no longer found: skipped
  edits[1200] = {5000, 1190, 0.6, false};       // moved past the range: clamped to its last frame
  // The range holds frames 100 to 1999, so the move to 5000 ends at 1999. Five cues come out: the
  // range start, the three candidates and the re-created 900.
  const auto list = List::takeOver(100, 2000, {candidate(500, 0.5), candidate(700, 0.7), candidate(1200, 0.9)}, edits);
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0].id, 100u);
  EXPECT_EQ(list[0].start, 100u);
  // The largest double puts the range start ahead of any candidate when cues are ranked by
  // strength.
  EXPECT_EQ(list[0].strength, std::numeric_limits<double>::max());
  EXPECT_EQ(list[0].attack, 0u);
  struct Expect {
    std::size_t at;
    std::uint64_t id, start;
    double strength;
    bool edited, excluded;
    std::uint64_t attack;
  };
  // The list is not in start order: the re-created cue at 950 follows the found one at 1999. Cues
  // found again take the candidate's strength, 0.5 and not the stored 0.3 for 500, while the
  // re-created one has only the 0.1 from its edit.
  const Expect expected[] = {
      {1, 500, 550, 0.5, true, false, 480},
      {2, 700, 690, 0.7, false, true, 680},
      {3, 1200, 1999, 0.9, true, false, 1180},
      {4, 900, 950, 0.1, true, false, 900},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.id);
    const auto& d = list[e.at];
    EXPECT_EQ(d.id, e.id);
    EXPECT_EQ(d.start, e.start);
    EXPECT_EQ(d.strength, e.strength);
    EXPECT_EQ(d.edited, e.edited);
    EXPECT_EQ(d.excluded, e.excluded);
    EXPECT_EQ(d.attack, e.attack);
    // No pad is set until assign chooses one.
    EXPECT_EQ(d.pad, -1);
  }
  // Without edits ("Reset Cues") the moved cue is back where it was found.
  const auto reset = List::takeOver(100, 2000, {candidate(500, 0.5)}, {});
  ASSERT_EQ(reset.size(), 2u);
  EXPECT_EQ(reset[1].start, 490u);
  EXPECT_FALSE(reset[1].edited);
}

// One bad candidate refuses the whole selection, as the last case shows with a good one in front.
// Starts must rise strictly and lie within 100 to 999. A start may equal the range start, but a
// peak there is refused.
TEST(DetectedCueList, ASelectionFailingAnyCheckIsRefusedWhole) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::vector<List::Candidate> candidates;
    bool valid;
  };
  // Range [100, 1000); fields: peak, start, strength, attack.
  const Case cases[] = {
      {"an empty selection", {}, true},
      {"a start equal to the range start", {{150, 100, 0.5, 100}, {400, 390, 0.5, 380}}, true},
      {"a peak at the range start", {{100, 100, 0.5, 100}}, false},
      {"a peak at the range end", {{1000, 990, 0.5, 980}}, false},
      {"a start that does not increase", {{150, 120, 0.5, 110}, {400, 120, 0.5, 380}}, false},
      {"a start before the range", {{150, 99, 0.5, 110}}, false},
      {"a start at the range end", {{999, 1000, 0.5, 990}}, false},
      {"an attack after its peak", {{150, 120, 0.5, 151}}, false},
      {"an attack before the range", {{150, 120, 0.5, 99}}, false},
      {"a non-finite strength", {{150, 120, nan, 110}}, false},
      {"an infinite strength", {{150, 120, 0.5, 110}, {400, 390, inf, 380}}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(List::validSelection(100, 1000, c.candidates), c.valid) << c.name;
}

TEST(DetectedCueList, ChoosesTheStrongestDistinctStartsAndPairsThemInTimeOrder) {
  // Forty detections whose strength falls with the frame's odd digits, so
  // the strongest are not the earliest.
  std::vector<List::Candidate> candidates;
  // Since 7 and 40 share no factor, the strengths are the forty different values from 0/40 to
  // 39/40, with no ties. The strongest is i = 17, at frame 2700.
  for (std::uint64_t i = 0; i < 40; ++i)
    candidates.push_back({1000 + i * 100, 1000 + i * 100, static_cast<double>((i * 7) % 40) / 40.0, 990 + i * 100});
  const auto detections = List::takeOver(0, 10000, candidates, {});
  // One of the sixteen pads goes to the range start, which leaves fifteen for the candidates.
  const auto a = List::assign(detections, firstPads(16), std::nullopt, {});
  ASSERT_EQ(a.cues.size(), 16u);
  EXPECT_EQ(a.cues[0].id, 0u) << "the range-start cue is always chosen";
  // The fifteen strongest candidates: strengths 25/40 to 39/40.
  for (std::size_t i = 1; i < a.cues.size(); ++i) {
    EXPECT_GE(a.cues[i].strength, 25.0 / 40.0);
    // Strength decides which cues are chosen, but they are returned in order of start.
    EXPECT_LT(a.cues[i - 1].start, a.cues[i].start);
  }
  for (std::size_t i = 0; i < a.cues.size(); ++i) {
    EXPECT_EQ(a.cues[i].pad, static_cast<int>(i));
    EXPECT_EQ(a.pads[i], static_cast<int>(i));
    EXPECT_EQ(a.starts[i], a.cues[i].start);
  }
  EXPECT_EQ(a.selectedId, std::optional<std::uint64_t>(0)) << "no selection picks the first cue";
}

// Edited cues rank first, then stronger ones, then earlier starts, and excluded cues do not take
// part. The chosen cues are then put in time order and paired with the marked pads from the lowest
// up.
TEST(DetectedCueList, AssignmentCases) {
  struct Case {
    const char* name;
    std::vector<List::Detection> detections;
    Destinations destinations;
    std::vector<std::uint64_t> starts;
    std::vector<int> pads;
  };
  // The helper takes edited before excluded, while Detection stores them the other way round.
  const auto d = [](std::uint64_t id, std::uint64_t start, double strength, bool edited = false,
                    bool excluded = false) { return List::Detection{id, start, strength, -1, excluded, edited, 0}; };
  constexpr double top = std::numeric_limits<double>::max();
  // In the first case three pads are open for four cues, so the one with strength 0.1 at frame 20
  // drops out, and 0, 40 and 80 go to pads 3, 7 and 20. Among equal starts an edited cue of
  // strength 0.1 beats an unedited one of 0.9.
  const Case cases[] = {
      {"pads across banks take the earliest chosen cues in order",
       {d(0, 0, top), d(50, 40, 0.9), d(90, 80, 0.8), d(30, 20, 0.1)},
       padsOf({20, 3, 7}),
       {0, 40, 80},
       {3, 7, 20}},
      {"no destinations give no cues", {d(0, 0, top), d(50, 40, 0.9)}, Destinations{}, {}, {}},
      {"equal starts never twice: the stronger wins",
       {d(0, 0, top), d(60, 40, 0.3), d(50, 40, 0.9), d(90, 80, 0.5)},
       firstPads(3),
       {0, 40, 80},
       {0, 1, 2}},
      {"equal starts: the edited one wins over a stronger one",
       {d(0, 0, top), d(50, 40, 0.9), d(60, 40, 0.1, true), d(90, 80, 0.5)},
       firstPads(2),
       {0, 40},
       {0, 1}},
      {"an excluded range-start cue is left out",
       {d(0, 0, top, false, true), d(50, 40, 0.9), d(90, 80, 0.5)},
       firstPads(2),
       {40, 80},
       {0, 1}},
      {"as many moved cues as pads push out the range-start cue",
       {d(0, 0, top), d(50, 45, 0.1, true), d(90, 85, 0.2, true)},
       firstPads(2),
       {45, 85},
       {0, 1}},
      {"equal strength: the earlier start, then the lower id",
       {d(9, 300, 0.5), d(7, 200, 0.5), d(8, 100, 0.5)},
       firstPads(2),
       {100, 200},
       {0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto a = List::assign(c.detections, c.destinations, std::nullopt, {});
    EXPECT_EQ(a.starts, c.starts);
    EXPECT_EQ(a.pads, c.pads);
    EXPECT_EQ(a.cues.size(), a.pads.size());
  }
}

TEST(DetectedCueList, ExclusionBringsTheNextStrongestAndMovesTheSelectionOn) {
  // Five cues compete for four pads, so the weakest, at frame 700, waits until another is
  // excluded.
  auto detections =
      List::takeOver(0, 1000, {candidate(110, 0.9), candidate(310, 0.8), candidate(510, 0.7), candidate(710, 0.2)}, {});
  const auto destinations = firstPads(4);
  const auto before = List::assign(detections, destinations, std::uint64_t{310}, {});
  EXPECT_EQ(before.starts, (std::vector<std::uint64_t>{0, 100, 300, 500}));
  ASSERT_EQ(before.selectedId, std::optional<std::uint64_t>(310));

  List::Edits edits;
  // The exclusion goes into the detections, which the next assign reads, and into the edits, which
  // the rerun below reads.
  List::exclude(before.cues[2], edits, detections);
  ASSERT_TRUE(edits.count(310));
  EXPECT_TRUE(edits[310].excluded);
  // The earlier cues are passed in because the selected id 310 is no longer among the chosen ones.
  // Its old start of 300 leads to the cue at 500, whose id is 510.
  const auto after = List::assign(detections, destinations, before.selectedId, before.cues);
  EXPECT_EQ(after.starts, (std::vector<std::uint64_t>{0, 100, 500, 700}));
  EXPECT_EQ(after.selectedId, std::optional<std::uint64_t>(510)) << "the first cue at or after the excluded one";

  // The exclusion survives a rerun with other options.
  const auto rerun =
      List::assign(List::takeOver(0, 1000, {candidate(110, 0.9), candidate(310, 0.95), candidate(510, 0.7)}, edits),
                   destinations, std::nullopt, {});
  // Cue 310 stays out even though its strength has risen to 0.95. Only three cues remain for four
  // pads, so the last pad gets none.
  EXPECT_EQ(rerun.starts, (std::vector<std::uint64_t>{0, 100, 500}));
  // Excluding the last cue selects the last one left.
  auto tail = List::takeOver(0, 1000, {candidate(110, 0.9), candidate(310, 0.8)}, {});
  const auto t = List::assign(tail, firstPads(2), std::uint64_t{110}, {});
  List::Edits none;
  List::exclude(t.cues[1], none, tail);
  // Nothing is left at or after the excluded start of 100, so the selection falls back to the
  // range-start cue.
  EXPECT_EQ(List::assign(tail, firstPads(1), t.selectedId, t.cues).selectedId, std::optional<std::uint64_t>(0));
}

TEST(DetectedCueList, AMovedCueStaysBetweenItsNeighboursAndOutlivesReruns) {
  // The cues at 10 and 11 touch, so neither can move towards the other.
  std::vector<List::Detection> cues = {{0, 0, 1.0, 0}, {10, 10, 0.5, 1}, {11, 11, 0.4, 2}, {40, 40, 0.3, 3}};
  struct Move {
    std::size_t index;
    std::uint64_t frame, expected;
  };
  // A moved start is held at least one frame away from both neighbours, and at the ends of the
  // list it is held within frames 0 to 99. The last argument of clampMovedStart is that last frame
  // itself, while takeOver takes the frame after the range.
  const Move moves[] = {
      {0, 500, 9},  // the first stops before the second
      {0, 0, 0},    // and not before the range's first frame
      {1, 0, 1},    // one frame after the previous cue
      {1, 99, 10},  // a neighbour one frame later leaves no room upwards
      {2, 0, 11},   // nor downwards for that neighbour
      {2, 99, 39},  // one frame before the next cue
      {3, 5, 12},   // the last stops after the one before
      {3, 900, 99}, // and at the range's last frame
  };
  for (const auto& m : moves) {
    SCOPED_TRACE(m.index * 1000 + m.frame);
    EXPECT_EQ(List::clampMovedStart(cues, m.index, m.frame, 0, 99), m.expected);
  }

  // The starts are 25 and 55. With two pads the range start takes one and the stronger cue at 55
  // the other.
  auto detections = List::takeOver(0, 100, {candidate(30, 0.6, 25), candidate(60, 0.9, 55)}, {});
  auto a = List::assign(detections, firstPads(2), std::uint64_t{30}, {});
  ASSERT_EQ(a.starts, (std::vector<std::uint64_t>{0, 55}));
  // The weaker one is not chosen; moving the chosen one to 70 and excluding
  // nothing keeps it first in line.
  List::Edits edits;
  // The new start has to be set on the cue first, because recordMove takes the position from the
  // cue it is given.
  a.cues[1].start = List::clampMovedStart(a.cues, 1, 70, 0, 99);
  List::recordMove(a.cues[1], edits, detections);
  EXPECT_EQ(edits[60].movedStart, std::optional<std::uint64_t>(70));
  // With a single pad the moved cue beats even the range start's largest possible strength, since
  // edited cues rank first.
  const auto moved = List::assign(detections, firstPads(1), std::nullopt, {});
  EXPECT_EQ(moved.starts, (std::vector<std::uint64_t>{70})) << "a moved cue outranks the range-start cue";
  // A rerun that no longer finds it re-creates it at its moved start.
  const auto rerun =
      List::assign(List::takeOver(0, 100, {candidate(30, 0.6, 25)}, edits), firstPads(3), std::nullopt, {});
  EXPECT_EQ(rerun.starts, (std::vector<std::uint64_t>{0, 25, 70}));
  EXPECT_TRUE(rerun.cues[2].edited);
}

// A cue ends at the nearest following start, planned or kept in the kit, or else at the range end.
// A valid end stored for the same pad in the kit takes priority over that.
TEST(DetectedCueList, AssignmentEndCases) {
  // The planned cues start at 0, 100 and 300 on pads 4, 5 and 6.
  std::vector<List::Detection> cues = {{0, 0, 1.0, 4}, {50, 100, 0.5, 5}, {90, 300, 0.4, 6}};
  struct Case {
    const char* name;
    std::size_t index;
    std::vector<List::KitCue> kit;
    std::uint64_t expected;
  };
  // A kit cue lists its pad, start and optional end. At frame 600 it cuts the last cue short when
  // it sits on pad 9, but not on pad 4, which the plan overwrites. Pad 4's own end of 700 holds
  // although the next planned cue starts at 100. Pad 5's stored end of 50 lies before its start of
  // 100, so the next planned start, 300, is used.
  const Case cases[] = {
      {"up to the next planned cue", 0, {}, 100},
      {"the last cue ends at the range end", 2, {}, 1000},
      {"beyond the list: the range end", 7, {}, 1000},
      {"a kit cue kept on another pad ends it earlier", 2, {{9, 600, std::nullopt}}, 600},
      {"a kit cue on a planned pad is replaced and does not", 2, {{4, 600, std::nullopt}}, 1000},
      {"a kit cue before it does not", 2, {{9, 200, std::nullopt}}, 1000},
      {"its pad's own kit cue end wins", 0, {{4, 10, 700}}, 700},
      {"clipped to the range end", 1, {{5, 10, 5000}}, 1000},
      {"an own end before the start is ignored", 1, {{5, 10, 50}}, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(List::assignmentEnd(cues, c.index, 1000, c.kit), c.expected);
  }
}

} // namespace
} // namespace sorvane::prototype
