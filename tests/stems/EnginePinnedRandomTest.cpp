/*
 * Tests the pinned random generator: its state is loaded from a text file, belowN draws from it,
 * and an optional schedule stream gets one JSON line per draw. Draws are compared with recorded
 * values and the counters with the sum over the lines. Each readPinnedMtState call starts again
 * from the stored state, so an expected sequence needs a freshly read generator.
 */
#include "stems/engine/EngineErrors.h"
#include "stems/engine/PinnedRandom.h"

#include "tests/support/ExpectThrow.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sstream>

namespace sorvane::demucs::engine {
namespace {

using namespace sorvane::test;

const std::filesystem::path statePath =
    std::filesystem::path(SORVANE_ENGINE_ASSETS) / "cpython-seed0-mt19937-state.txt";

// Recorded once from the reference random module: random.seed(0), then
// getrandbits(32) six times, and randrange(22051) five times after a fresh
// seed.
constexpr std::uint32_t kFirstWords[] = {3626764237u, 1654615998u, 3255389356u, 3823568514u, 1806341205u, 173879092u};
constexpr std::uint32_t kFirstShifts[] = {12623, 13781, 1326, 8484, 16753};

TEST(EnginePinnedRandomTest, BuildMadeStateDrawsLikeTheReference) {
  auto words = readPinnedMtState(statePath, nullptr);
  // A bound of 2^32 - 1 keeps whole words (none of these is rejected).
  for (const auto expected : kFirstWords)
    EXPECT_EQ(words.belowN(0xffffffffu), expected);
  auto shifts = readPinnedMtState(statePath, nullptr);
  for (const auto expected : kFirstShifts)
    EXPECT_EQ(shifts.belowN(22051), expected);
}

TEST(EnginePinnedRandomTest, ScheduleLinesCountEveryDrawAndWord) {
  std::ostringstream schedule;
  auto random = readPinnedMtState(statePath, &schedule);
  // The first word's top 15 bits (27670) are over the bound and rejected.
  EXPECT_EQ(random.belowN(22051), 12623u);
  // A bound of 1 needs one bit and accepts only 0, so a draw goes on taking words until the top
  // bit is clear. The words per call therefore vary, and the last line is compared only up to its
  // count.
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(random.belowN(1), 0u);
  std::istringstream lines(schedule.str());
  std::string line;
  std::vector<std::string> all;
  while (std::getline(lines, line))
    all.push_back(line);
  ASSERT_EQ(all.size(), 10u);
  EXPECT_EQ(all[0], R"({"call":0,"n":22051,"value":12623,"mt_words":2})");
  EXPECT_EQ(all[9].rfind(R"({"call":9,"n":1,"value":0,"mt_words":)", 0), 0u);
  EXPECT_EQ(random.calls(), 10u);
  std::uint64_t words = 0;
  for (const auto& l : all)
    words += std::stoull(l.substr(l.rfind(':') + 1));
  EXPECT_EQ(random.words(), words);
  // At least 2 words for the first call and one for each of the nine others.
  EXPECT_GE(words, 11u);
}

TEST(EnginePinnedRandomTest, StateFilesOfTheWrongShapeAreRefused) {
  TempFolder temp;
  std::string numbers;
  for (int i = 0; i < 623; ++i)
    numbers += std::to_string(i + 1) + " ";
  EXPECT_TRUE(throwsExactly<Incompatible>([&] { readPinnedMtState(temp.write("short.txt", numbers), nullptr); },
                                          "Invalid pinned CPython MT state"));
  // The 623 numbers plus 5 and 624 make 625: the 624 state words of MT19937 and the position in
  // them.
  EXPECT_NO_THROW(readPinnedMtState(temp.write("625.txt", numbers + "5 624"), nullptr));
  // There are more than enough numbers here; the x among them is what spoils the file.
  std::string badFifth = "1 2 3 4 x " + numbers;
  EXPECT_TRUE(throwsExactly<Incompatible>([&] { readPinnedMtState(temp.write("bad.txt", badFifth), nullptr); },
                                          "Invalid pinned CPython MT state"));
  EXPECT_TRUE(throwsExactly<Incompatible>([&] { readPinnedMtState(temp / "missing.txt", nullptr); },
                                          "Invalid pinned CPython MT state"));
}

TEST(EnginePinnedRandomTest, JsonQuotingEscapesOnlyWhatItMust) {
  std::ostringstream out;
  jsonQuoted(out, "a\t\"b\\\n\xc3\xa9");
  EXPECT_EQ(out.str(), "\"a\\u0009\\\"b\\\\\\u000a\xc3\xa9\"");
}

} // namespace
} // namespace sorvane::demucs::engine
