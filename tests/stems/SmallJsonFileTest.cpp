// A FIFO or a link where a small JSON record is expected: every reader of
// one refuses it at once instead of waiting for a writer or following it.
#include "stems/runtime/SmallJsonFile.h"
#include "release/DependencyManifest.h"
#include "stems/runtime/StemDependencies.h"
#include "stems/runtime/StemReadiness.h"
#include "stems/worker/EngineLoader.h"

#include "tests/support/FifoWatchdog.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>

namespace sorvane::stems {
namespace {

namespace fs = std::filesystem;

// Opening a FIFO for reading normally blocks until a writer comes, and opening a link normally
// follows it. Each case puts first the one and then the other at the path its reader uses, and
// expects a refusal both times.
TEST(SmallJsonFile, AFifoOrALinkAtEachRecordPathIsRefusedAtOnce) {
  const test::TempFolder temp;
  const fs::path root = temp / "engine";
  const std::string combination(64, 'c');
  dependencies::Paths paths;
  paths.workerExecutable = temp / "worker" / "SorvaneStemWorker";
  paths.runtimeDirectory = temp / "runtime";
  // mkfifo and the symlinks do not create parent folders, so those of all four record paths must
  // exist beforehand.
  fs::create_directories(root / "Readiness");
  fs::create_directories(root / "Warmup");
  fs::create_directories(temp / "worker");
  // A readable record as the target of the links, so that a refusal comes from the link and not
  // from a missing or broken file.
  std::ofstream(temp / "record.json") << R"({"schema": 1})";

  struct Case {
    const char* name;
    fs::path file;
    std::function<std::string()> read;
  };
  // The lambdas capture the locals by reference and run when the loop below calls them, not while
  // the table is built.
  const Case cases[]{
      {"a small JSON file", temp / "small.json",
       [&] { return std::string(readSmallJsonRecord(temp / "small.json").isNull() ? "refused" : "read"); }},
      {"a readiness record", stemReadinessFile(root, combination, "cpu"),
       [&] {
         return std::string(readReadinessRecord(stemReadinessFile(root, combination, "cpu")).isNull() ? "refused"
                                                                                                      : "read");
       }},
      {"a warmup record", stemWarmupFile(root, combination, "cpu"),
       [&] { return std::string(stemWarmupIsReady(root, {}, combination, "cpu", "p") ? "read" : "refused"); }},
      {"the runtime contract", temp / "worker" / "runtime-contract.json",
       [&] {
         std::vector<std::string> modules;
         try {
           loadEngineLibrary(paths, "cpu", modules);
         } catch (const std::runtime_error& error) {
           // Another error text is returned as it is, so a failure for a different reason does not
           // pass as a refusal and shows up in the test output.
           return std::string(error.what()) == "The authenticated stem runtime contract is incompatible."
                      ? std::string("refused")
                      : std::string(error.what());
         }
         return std::string("read");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // mkfifo fails if the name is taken, which is why each round removes what it made.
    ASSERT_EQ(::mkfifo(c.file.c_str(), 0600), 0);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(test::withinFifoWatchdog(c.file, c.read), "refused");
    // Catches a reader that gives the right answer but gives it late.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    fs::remove(c.file);
    fs::create_symlink(temp / "record.json", c.file);
    // Runs without the watchdog, as a link to a plain file has no writer to wait for. In the first
    // case, following the link would return "read".
    EXPECT_EQ(c.read(), "refused");
    fs::remove(c.file);
  }
  // The plain file behind the links reads.
  EXPECT_TRUE(readSmallJsonRecord(temp / "record.json").isObject());
}

} // namespace
} // namespace sorvane::stems
