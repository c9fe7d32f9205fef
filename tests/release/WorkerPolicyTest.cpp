/*
 * Pins down the text form, the limits and the timing rules of the two small JSON records behind
 * background update checks. The policy record says what is allowed; the timing record is advanced
 * by each attempt and then read to decide whether the next check is due. The later tests go
 * through real files in a worker folder, so memory and disk can be compared.
 */
#include "release/WorkerPolicy.h"

#include "release/LifecycleStorage.h"
#include "tests/support/ExpectThrow.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
namespace update = sorvane::update;
using sorvane::test::failureOf;
using sorvane::test::TempFolderTest;

namespace {

const std::string invalidRecord = "Invalid background update policy/timing record.";

// Built by hand, so that out-of-range values reach the parser without passing through a serializer
// first.
std::string timingText(std::uint64_t last, std::uint64_t next, std::uint64_t failures) {
  return R"({"protocol":1,"lastAttempt":)" + std::to_string(last) + R"(,"nextAutomatic":)" + std::to_string(next) +
         R"(,"failures":)" + std::to_string(failures) + "}\n";
}

} // namespace

TEST(WorkerPolicy, DefaultTextAndPolicyRules) {
  const auto text = update::serializePolicy(update::PolicyRecord{});
  EXPECT_EQ(text, "{\"protocol\":1,\"automaticChecks\":true,\"downloads\":true,\"generation\":1}\n");
  EXPECT_EQ(text.size(), 70u);
  EXPECT_EQ(update::parsePolicy(text), update::PolicyRecord{});
  // Reading allows blanks, tabs and line ends between the tokens, although writing produces none.
  EXPECT_EQ(update::parsePolicy("{ \"protocol\" : 1,\n \"automaticChecks\":false,\r\n\t\"downloads\":true,"
                                "\"generation\":7 }\n"),
            (update::PolicyRecord{false, true, 7}));

  // A fifth field spoils the record as a whole, while four fields with one misspelt are reported
  // by the name that is missing. The empty text and the 1025 blanks are reported as invalid
  // records, not as bad JSON.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"protocol":1,"automaticChecks":true,"downloads":true,"generation":0})", invalidRecord},
      {R"({"protocol":1,"automaticChecks":true,"downloads":true,"generation":1,"x":1})", invalidRecord},
      {R"({"protocol":1,"automaticChecks":true,"downloads":true,"generations":1})",
       "Missing dependency manifest field: generation"},
      {R"({"protocol":2,"automaticChecks":true,"downloads":true,"generation":1})", invalidRecord},
      {R"({"protocol":1,"automaticChecks":1,"downloads":true,"generation":1})", invalidRecord},
      {R"({"protocol":1,"automaticChecks":true,"downloads":true,"generation":"1"})",
       "Dependency manifest integer required"},
      {R"({"protocol":1,"automaticChecks":true,"downloads":true,"generation":1} x)",
       "Invalid dependency manifest JSON"},
      {"", invalidRecord},
      {std::string(1025, ' '), invalidRecord},
  };
  for (const auto& [input, message] : refused)
    EXPECT_EQ(failureOf([&] { update::parsePolicy(input); }), message) << input;
  EXPECT_EQ(failureOf([] { update::serializePolicy({true, true, 0}); }), invalidRecord);
}

TEST(WorkerPolicy, TimingSpanAndDueRule) {
  // 86500 - 100 is 86400 seconds, exactly the one day allowed between the last attempt and the
  // next. 86501 is a second too far, 99 lies before the last attempt, and 17 failures are too
  // many.
  EXPECT_EQ(update::parseTiming(timingText(100, 86500, 3)), (update::TimingRecord{100, 86500, 3}));
  EXPECT_EQ(failureOf([] { update::parseTiming(timingText(100, 86501, 0)); }), invalidRecord);
  EXPECT_EQ(failureOf([] { update::parseTiming(timingText(100, 99, 0)); }), invalidRecord);
  EXPECT_EQ(failureOf([] { update::parseTiming(timingText(0, 0, 17)); }), invalidRecord);

  EXPECT_TRUE(update::isAutomaticCheckDue({}, 0));
  EXPECT_TRUE(update::isAutomaticCheckDue({0, 1000, 0}, 1000));
  EXPECT_FALSE(update::isAutomaticCheckDue({0, 80000, 0}, 1000));
  // 87400 - 1000 is exactly 86400, which still counts as a normal wait; only a longer gap is
  // treated as a changed clock.
  EXPECT_FALSE(update::isAutomaticCheckDue({0, 87400, 0}, 1000));
  // More than a day ahead: the clock went backwards.
  EXPECT_TRUE(update::isAutomaticCheckDue({0, 90000, 0}, 1000));
}

TEST_F(TempFolderTest, WorkerPolicyBacksOffAfterFailuresAndResetsOnSuccess) {
  const auto directory = temp / "worker";
  sorvane::update::lifecycle::createDirectories(directory);
  update::TimingRecord timing;
  const std::uint64_t now = 5000000;
  // The delay starts at 300 seconds and doubles: the ninth failure gives 300 * 256 = 76800. The
  // tenth would give 153600 and is held at 86400, one day.
  const std::vector<std::uint64_t> delays = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 76800, 86400, 86400};
  for (std::size_t i = 0; i < delays.size(); ++i) {
    update::recordAttempt(directory, timing, now, false);
    EXPECT_EQ(timing.nextAutomatic, now + delays[i]) << i;
    EXPECT_EQ(timing.failures, i + 1);
  }
  // The count stops at 16. A 17 would be written to a record that parseTiming refuses to read
  // back.
  timing.failures = 16;
  update::recordAttempt(directory, timing, now, false);
  EXPECT_EQ(timing.failures, 16u);
  update::recordAttempt(directory, timing, now, true);
  EXPECT_EQ(timing, (update::TimingRecord{now, now + 86400, 0}));
  EXPECT_EQ(update::parseTiming(sorvane::update::lifecycle::readRecord(directory / "timing.json", 1024)), timing);
  // Adding 86400 to this time would wrap round to 86389, a next check far before the last attempt,
  // so the call throws instead.
  EXPECT_EQ(failureOf([&] { update::recordAttempt(directory, timing, UINT64_MAX - 10, true); }),
            "Update timing overflow.");
}

TEST_F(TempFolderTest, EnsurePolicyWritesTheDefaultOnceAndKeepsWhatIsThere) {
  const auto root = temp / "releases";
  const auto directory = update::ensurePolicy(root);
  EXPECT_EQ(directory, root / "worker");
  EXPECT_EQ(update::loadPolicy(directory), update::PolicyRecord{});
  // All three values differ from the defaults, so a policy rewritten by the next ensurePolicy
  // would be noticed.
  sorvane::update::lifecycle::writeRecordAtomically(directory / "policy.json",
                                                    update::serializePolicy({false, false, 9}));
  update::ensurePolicy(root);
  EXPECT_EQ(update::loadPolicy(directory), (update::PolicyRecord{false, false, 9}));
  // ensurePolicy leaves even an unreadable policy in place without complaint; the error appears
  // only when loadPolicy reads it.
  sorvane::update::lifecycle::writeRecordAtomically(directory / "policy.json", "{}");
  update::ensurePolicy(root);
  EXPECT_EQ(failureOf([&] { update::loadPolicy(directory); }), invalidRecord);
}
