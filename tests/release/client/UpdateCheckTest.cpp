/*
 * Checks the client's side of update checking: the argument list for the worker, the text for each
 * worker exit code, and the records that decide whether an automatic check is due. The first two
 * tests only compare return values. The last two work on files in a temporary folder: ensurePolicy
 * gives the directory, and policy.json or timing.json in it is then overwritten to set up each
 * case.
 */
#include "release/client/UpdateCheck.h"

#include "release/LifecycleStorage.h"
#include "release/WorkerPolicy.h"
#include "tests/support/ExpectThrow.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
namespace update = sorvane::update;
namespace lifecycle = sorvane::update::lifecycle;
using sorvane::test::failureOf;
using sorvane::test::TempFolderTest;

TEST(UpdateCheck, WorkerArgumentsForAutomaticAndManualChecks) {
  const auto automatic = update::workerArguments("/data/releases-v1", "/data/v1", 20004, "ab12", false);
  EXPECT_EQ(automatic, (std::vector<std::string>{"--root", "/data/releases-v1", "--dependencies", "/data/v1",
                                                 "--number", "20004", "--digest", "ab12", "--result-exit-code", "1"}));
  // The largest 64-bit number must come out digit for digit, which a signed or narrower conversion
  // would not manage. A manual check adds one pair at the end, so 10 arguments become 12.
  const auto manual = update::workerArguments("/r", "/d", 18446744073709551615ull, "ab12", true);
  // A fatal check, because the indexes 5, 10 and 11 below would read past the end of a shorter
  // list.
  ASSERT_EQ(manual.size(), 12u);
  EXPECT_EQ(manual[5], "18446744073709551615");
  EXPECT_EQ(manual[10], "--manual");
  EXPECT_EQ(manual[11], "1");
}

TEST(UpdateCheck, ExitCodesGiveTheirTexts) {
  const std::vector<std::pair<std::uint32_t, std::string>> codes = {
      {10, "Update ready. Restart Sorvane and any DAW using it to apply."},
      {11, "Sorvane is up to date."},
      {12, "Another update check is already running."},
      {13, "Automatic checking is disabled or not due yet."},
      {14, "Update check cancelled."},
      {15, "An update is available. Your download or activation preference prevents preparation."},
      {0, "The update check failed (worker exit 0). Try again later."},
      {1, "The update check failed (worker exit 1). Try again later."},
      {9, "The update check failed (worker exit 9). Try again later."},
      {16, "The update check failed (worker exit 16). Try again later."},
      {255, "The update check failed (worker exit 255). Try again later."},
      {4294967295u, "The update check failed (worker exit 4294967295). Try again later."},
  };
  for (const auto& [code, text] : codes)
    EXPECT_EQ(update::updateCheckStatus(code, true), text) << code;
  // The same exit code 10 reads differently when the second argument is false: a restart alone
  // would not apply the update then.
  EXPECT_EQ(update::updateCheckStatus(10, false),
            "Update ready. Automatic activation is disabled in your preferences.");
}

TEST_F(TempFolderTest, CancellingRaisesTheGenerationByOneOrRefusesTheLast) {
  const auto directory = update::ensurePolicy(temp / "releases");
  update::advancePolicyGeneration(directory);
  EXPECT_EQ(update::loadPolicy(directory), (update::PolicyRecord{true, true, 2}));
  // UINT64_MAX has no successor; adding one would wrap to 0. The call must fail instead, and the
  // file must keep its exact bytes.
  const auto last = update::serializePolicy({false, true, UINT64_MAX});
  lifecycle::writeRecordAtomically(directory / "policy.json", last);
  EXPECT_EQ(failureOf([&] { update::advancePolicyGeneration(directory); }),
            "Invalid background update policy/timing record.");
  EXPECT_EQ(lifecycle::readRecord(directory / "policy.json", 1024), last);
}

TEST_F(TempFolderTest, AutomaticCheckDueTable) {
  const auto directory = update::ensurePolicy(temp / "releases");
  const std::uint64_t now = 1000000;
  EXPECT_TRUE(update::isAutomaticCheckDue(directory, now)) << "no timing record yet";
  const auto timing = [&](std::uint64_t last, std::uint64_t next, std::uint64_t failures) {
    lifecycle::writeRecordAtomically(directory / "timing.json",
                                     R"({"protocol":1,"lastAttempt":)" + std::to_string(last) + R"(,"nextAutomatic":)" +
                                         std::to_string(next) + R"(,"failures":)" + std::to_string(failures) + "}\n");
  };
  const struct {
    std::uint64_t next;
    bool due;
  } table[] = {{now, true}, {now + 1, false}, {now + 86400, false}, {now - 5, true}};
  for (const auto& row : table) {
    // The last attempt lies one day before the next check: 1000001 gives 913601. The condition
    // keeps the unsigned subtraction from wrapping.
    timing(row.next > 86400 ? row.next - 86400 : 0, row.next, 0);
    EXPECT_EQ(update::isAutomaticCheckDue(directory, now), row.due) << row.next;
  }
  // More than a day ahead of a clock that went back: due again.
  timing(now + 86401 - 86400, now + 86401, 0);
  // 1086401 is one second past now + 86400, while the table's 1086400 was still a valid wait.
  EXPECT_TRUE(update::isAutomaticCheckDue(directory, now));
  timing(now, now + 1, 17);
  // A record that breaks the rules is an error, not an answer of "not due".
  EXPECT_EQ(failureOf([&] { update::isAutomaticCheckDue(directory, now); }),
            "Invalid background update policy/timing record.");
  // Automatic checks off: the timing record is not even read.
  lifecycle::writeRecordAtomically(directory / "policy.json", update::serializePolicy({false, true, 2}));
  // The refused timing record is still in place, so reading it would throw here instead of
  // returning false.
  EXPECT_FALSE(update::isAutomaticCheckDue(directory, now));
}
