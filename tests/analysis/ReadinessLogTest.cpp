/*
 * Exercises the readiness log, a file of one JSON object per line, through Logger instances opened
 * on temporary paths and through the process-wide functions driven by an environment variable.
 * Records are built as JUCE objects, written, then read back from disk, so the tests see the bytes
 * that were stored. Opening has to create a new file, which is why each logger here gets its own
 * path. The size cap, refused paths, request ids and the handling of a closed log are covered too.
 */
#include "analysis/ReadinessLog.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace sorvane::readiness {
namespace {

namespace fs = std::filesystem;

std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A final newline adds no empty entry, so the count equals the number of records.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    out.push_back(line);
  return out;
}

// The var takes shared ownership of the new object at once. The raw pointer is used only to fill
// it and stays valid because value is alive until the return.
juce::var record(std::initializer_list<std::pair<const char*, juce::var>> entries) {
  auto* object = new juce::DynamicObject();
  juce::var value(object);
  for (const auto& [key, entry] : entries)
    object->setProperty(key, entry);
  return value;
}

class ReadinessLogTest : public test::TempFolderTest {};

TEST_F(ReadinessLogTest, RecordsCarryTheCallersKeysThenTheCommonOnesAndParseBack) {
  const auto path = temp / "readiness.jsonl";
  auto log = Logger::openAt(path.string());
  ASSERT_NE(log, nullptr);
  EXPECT_TRUE(log->isOpen());
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // The stamp is taken before writing, so the same values can be compared with what is parsed from
  // the file below.
  const auto stamp = log->captureStamp();
  EXPECT_GT(stamp.monotonicNs, 0);
  EXPECT_TRUE(stamp.cpuValid);
  EXPECT_GE(stamp.anchorSpanNs, 0);
  // 2020-01-01 as a FILETIME is 132223104000000000.
  EXPECT_GT(stamp.filetime100ns, 132223104000000000);
  log->write(record({{"event", "kit_ready"},
                     {"build", "old"},
                     {"at", writeEvent(stamp)},
                     {"name", juce::String::fromUTF8("Ünïcode\n")}}));
  log->write(record({{"event", "second"}}));

  const auto written = lines(fileText(path));
  ASSERT_EQ(written.size(), 2u);
  const auto parsed = juce::JSON::parse(juce::String::fromUTF8(written[0].c_str()));
  auto* object = parsed.getDynamicObject();
  ASSERT_NE(object, nullptr);
  std::vector<std::string> keys;
  for (const auto& property : object->getProperties())
    keys.push_back(property.name.toString().toStdString());
  // The caller's "build" keeps its second place although its value "old" is replaced by the
  // logger's own. The other common keys are appended after the caller's.
  EXPECT_EQ(keys, (std::vector<std::string>{"event", "build", "at", "name", "schema", "pid",
                                            "process_creation_filetime", "build_type"}));
  EXPECT_EQ(parsed["build"].toString(), "3.7.1");
  EXPECT_EQ(parsed["build_type"].toString(), "Release");
  EXPECT_EQ(static_cast<int>(parsed["schema"]), 1);
  EXPECT_EQ(static_cast<juce::int64>(parsed["pid"]), static_cast<juce::int64>(::getpid()));
  EXPECT_EQ(static_cast<juce::int64>(parsed["process_creation_filetime"]), log->processCreation());
  // Both are on the FILETIME scale, and a process cannot have been created after a stamp it took
  // itself.
  EXPECT_LE(log->processCreation(), stamp.filetime100ns);
  EXPECT_EQ(parsed["name"].toString(), juce::String::fromUTF8("Ünïcode\n"));
  const auto at = parsed["at"];
  EXPECT_EQ(static_cast<juce::int64>(at["monotonic_ns"]), stamp.monotonicNs);
  EXPECT_EQ(static_cast<juce::int64>(at["filetime_100ns"]), stamp.filetime100ns);
  EXPECT_EQ(static_cast<juce::int64>(at["cpu_100ns"]), stamp.cpu100ns);
  EXPECT_EQ(static_cast<juce::int64>(at["anchor_span_ns"]), stamp.anchorSpanNs);
  // Non-ASCII stays UTF-8 rather than escapes.
  EXPECT_NE(written[0].find("Ünïcode\\n"), std::string::npos);
}

TEST_F(ReadinessLogTest, AStampWithoutCpuTimeWritesNull) {
  Stamp stamp;
  stamp.monotonicNs = 5;
  stamp.cpuValid = false;
  // A nonzero value shows that cpuValid alone decides: 77 must not reach the record.
  stamp.cpu100ns = 77;
  const auto event = writeEvent(stamp);
  EXPECT_TRUE(event["cpu_100ns"].isVoid());
  EXPECT_EQ(static_cast<juce::int64>(event["monotonic_ns"]), 5);
  const auto path = temp / "log";
  auto log = Logger::openAt(path.string());
  ASSERT_NE(log, nullptr);
  log->write(record({{"at", event}}));
  EXPECT_NE(fileText(path).find("\"cpu_100ns\": null"), std::string::npos);
}

TEST_F(ReadinessLogTest, RefusesExistingFilesRelativePathsAndLinkedOrMissingAncestors) {
  const auto existing = temp.write("existing.jsonl", "keep me");
  EXPECT_EQ(Logger::openAt(existing.string()), nullptr);
  EXPECT_EQ(fileText(existing), "keep me");

  EXPECT_EQ(Logger::openAt(""), nullptr);
  EXPECT_EQ(Logger::openAt("readiness.jsonl"), nullptr);
  EXPECT_EQ(Logger::openAt("./logs/readiness.jsonl"), nullptr);

  // Real folders stand behind the link, so these paths resolve; the refusal comes from the link,
  // whether it is the direct parent or further up.
  fs::create_directories(temp / "real" / "inner");
  fs::create_directory_symlink(temp / "real", temp / "link");
  EXPECT_EQ(Logger::openAt((temp / "link" / "log.jsonl").string()), nullptr);
  EXPECT_EQ(Logger::openAt((temp / "link" / "inner" / "log.jsonl").string()), nullptr);
  // Returning null is not enough: nothing may have been created through the link before the
  // refusal.
  EXPECT_FALSE(fs::exists(temp / "real" / "log.jsonl"));
  EXPECT_FALSE(fs::exists(temp / "real" / "inner" / "log.jsonl"));

  // A link as the file itself is never followed.
  fs::create_symlink(temp / "real" / "target.jsonl", temp / "real" / "dangling.jsonl");
  EXPECT_EQ(Logger::openAt((temp / "real" / "dangling.jsonl").string()), nullptr);
  // The link's target does not exist, so following the link would have created it.
  EXPECT_FALSE(fs::exists(temp / "real" / "target.jsonl"));

  EXPECT_EQ(Logger::openAt((temp / "missing" / "log.jsonl").string()), nullptr);
  const auto plainFile = temp.write("plain", "x");
  EXPECT_EQ(Logger::openAt((plainFile / "log.jsonl").string()), nullptr);
  // The control case: the same inner folder, reached without a link, is accepted.
  EXPECT_NE(Logger::openAt((temp / "real" / "inner" / "ok.jsonl").string()), nullptr);
}

TEST_F(ReadinessLogTest, StopsForGoodAtTheMebibyteCapButWritesARecordThatFitsExactly) {
  const auto path = temp / "capped.jsonl";
  auto log = Logger::openAt(path.string());
  ASSERT_NE(log, nullptr);
  // Measure the line a record of a given padding makes, then fill to the byte.
  const auto lineFor = [&](std::size_t padding) {
    auto r = record({{"pad", juce::String(std::string(padding, 'x'))}});
    const auto probe = temp / ("probe" + std::to_string(padding));
    auto probeLog = Logger::openAt(probe.string());
    probeLog->write(r);
    return fileText(probe).size();
  };
  // Padding is plain ASCII that needs no escaping, so a record with n padding characters takes
  // base + n bytes.
  const std::size_t base = lineFor(0);
  const std::size_t chunk = 100000;
  std::size_t total = 0;
  // Stopping base + 10 bytes early guarantees rest >= base + 10, so the unsigned rest - base below
  // cannot wrap. With a base of 200 and a cap of 1048576, ten records of 100200 bytes give
  // 1002000; rest is 46576 and the last padding 46376.
  while (total + (base + chunk) <= Logger::capBytes - base - 10) {
    log->write(record({{"pad", juce::String(std::string(chunk, 'x'))}}));
    total += base + chunk;
  }
  const std::size_t rest = Logger::capBytes - total;
  ASSERT_EQ(fileText(path).size(), total);
  log->write(record({{"pad", juce::String(std::string(rest - base, 'x'))}}));
  EXPECT_EQ(fileText(path).size(), Logger::capBytes);
  EXPECT_TRUE(log->isOpen());
  // The log is full but still open; it is the first record that does not fit that closes it, and
  // no part of that record is written.
  log->write(record({{"e", 1}}));
  EXPECT_FALSE(log->isOpen());
  EXPECT_EQ(fileText(path).size(), Logger::capBytes);

  const auto second = temp / "second.jsonl";
  auto other = Logger::openAt(second.string());
  // The padding alone equals the cap, so with its keys this first record can never fit.
  other->write(record({{"pad", juce::String(std::string(Logger::capBytes, 'x'))}}));
  EXPECT_FALSE(other->isOpen());
  // This small record would fit in the empty file, but a closed log stays closed.
  other->write(record({{"e", 1}}));
  EXPECT_EQ(fileText(second), "");
  EXPECT_EQ(other->captureStamp().monotonicNs, 0);
}

TEST(ReadinessIdsTest, RequestIdsAreDistinctAndConsecutiveAcrossThreads) {
  const auto first = nextRequestId();
  // Sized before the threads start, so the references they capture stay valid, and each thread
  // appends only to its own vector without a lock.
  std::vector<std::vector<std::uint64_t>> seen(4);
  std::vector<std::thread> threads;
  for (auto& ids : seen)
    threads.emplace_back([&ids] {
      for (int i = 0; i < 1000; ++i)
        ids.push_back(nextRequestId());
    });
  for (auto& thread : threads)
    thread.join();
  std::set<std::uint64_t> all;
  for (const auto& ids : seen) {
    // is_sorted lets equal neighbours pass; duplicates are caught by the set's size below.
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    all.insert(ids.begin(), ids.end());
  }
  ASSERT_EQ(all.size(), 4000u);
  // With 4000 distinct ids, these two bounds leave no room for a gap. This holds only while
  // nothing else in the process draws ids during the test.
  EXPECT_EQ(*all.begin(), first + 1);
  EXPECT_EQ(*all.rbegin(), first + 4000);
}

TEST_F(ReadinessLogTest, TheEnvironmentVariableOpensTheProcessLogOnceUntilATestReopensIt) {
  const auto path = temp / "process.jsonl";
  ::setenv("SORVANE_READINESS_LOG", path.c_str(), 1);
  // The variable is read on opening, so it must be set before this call.
  reopenForTests();
  ASSERT_TRUE(enabled());
  EXPECT_EQ(logger(), logger());
  EXPECT_TRUE(captureStamp().cpuValid);
  writeHeader(record({{"event", "start"}}));
  writeHeader(juce::var(3)); // not an object: nothing written
  // Once open, the log no longer follows the variable...
  const auto other = temp / "other.jsonl";
  ::setenv("SORVANE_READINESS_LOG", other.c_str(), 1);
  writeHeader(record({{"event", "still here"}}));
  EXPECT_FALSE(fs::exists(other));
  // ...until a test opens it again; then the variable's absence closes it.
  reopenForTests();
  writeHeader(record({{"event", "moved"}}));
  ::unsetenv("SORVANE_READINESS_LOG");
  // Run after the variable is removed, this also leaves the process log disabled for tests that
  // follow.
  reopenForTests();
  EXPECT_FALSE(enabled());
  writeHeader(record({{"event", "nowhere"}}));

  const auto written = lines(fileText(path));
  ASSERT_EQ(written.size(), 2u);
  // rfind with position 0 is a prefix test; it stops before the pid, which differs from run to
  // run.
  EXPECT_EQ(written[0].rfind("{\"event\": \"start\", \"schema\": 1, \"pid\": ", 0), 0u);
  EXPECT_EQ(written[1].rfind("{\"event\": \"still here\"", 0), 0u);
  const auto moved = lines(fileText(other));
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].rfind("{\"event\": \"moved\"", 0), 0u);
}

} // namespace
} // namespace sorvane::readiness
