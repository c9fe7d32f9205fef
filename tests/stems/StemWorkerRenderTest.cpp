// Separating, setting up and warming up through real render children of the
// worker program, with the generation's silent model.
#include "decoding/json/BoundedJson.h"
#include "decoding/json/JsonFields.h"
#include "platform/OfdLock.h"
#include "stems/runtime/StemReadiness.h"
#include "stems/staging/StemSetupLock.h"
#include "tests/stems/EngineRunFixture.h"
#include "tests/stems/StemWorkerFixture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <string_view>
#include <thread>

namespace fs = std::filesystem;

namespace sorvane::stems::testing {
namespace {

// A 16-bit stereo WAV at 48 kHz, so that the conversion reads a listed
// resampling kernel of the model component.
// The text with every number outside a string replaced by "#": JUCE's
// number text does not survive its own reading and writing for every value
// (its reader does not round exactly), so layouts are compared without them.
std::string withoutNumbers(const std::string& text) {
  std::string out;
  bool inString = false;
  // The scan keeps one state, inside or outside a string. Text in quotes is copied untouched, so a
  // digit in a key or a hash still counts in the comparison.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      out += c;
      // An escape takes its next character along, so the quote in \" does not end the string and
      // the digits after it are not mistaken for a number.
      if (c == '\\' && i + 1 < text.size())
        out += text[++i];
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
      out += c;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      // Swallows the rest of the number, so -1.5e-3 and 0 each become a single "#". The letter e
      // is only taken after a leading digit or minus, which leaves true and false as they are.
      while (i + 1 < text.size() && std::string_view("0123456789+-.eE").find(text[i + 1]) != std::string_view::npos)
        ++i;
      out += '#';
    } else {
      out += c;
    }
  }
  return out;
}

fs::path writeInput(const fs::path& file, double seconds) {
  const std::uint32_t rate = 48000;
  const auto frames = static_cast<std::uint32_t>(seconds * rate);
  std::string bytes;
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      bytes.push_back(static_cast<char>(v >> (8 * i)));
  };
  auto u16 = [&](std::uint16_t v) {
    bytes.push_back(static_cast<char>(v));
    bytes.push_back(static_cast<char>(v >> 8));
  };
  bytes += "RIFF";
  // A frame is four bytes, two channels of 16 bits. One second gives 48000 frames and 192000 data
  // bytes, so this field holds 192036: the data plus the 36 header bytes that follow the field.
  u32(36 + frames * 4);
  bytes += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(2);
  u32(rate);
  u32(rate * 4);
  u16(4);
  u16(16);
  bytes += "data";
  u32(frames * 4);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const auto sample = static_cast<std::int16_t>(8000.0 * std::sin(0.05 * i));
    u16(static_cast<std::uint16_t>(sample));
    u16(static_cast<std::uint16_t>(sample));
  }
  // The stream is a temporary that ends with this statement, so the file is flushed and closed
  // before its path reaches a worker.
  std::ofstream(file, std::ios::binary) << bytes;
  return file;
}

// Besides building the arguments this writes the input file. The output folder is only named, not
// created, so a test can tell from its existence whether the worker published anything.
std::vector<std::string> separateOptions(const test::TempFolder& temp) {
  auto arguments = commandOptions("separate", temp / "engine");
  arguments.insert(arguments.end(),
                   {"--input", writeInput(temp / "x.wav", 1.0).string(), "--output", (temp / "out").string()});
  return arguments;
}

// Returns the first event of that name, or null. The pointer leads into the given vector, so it is
// valid only while that vector lives unchanged.
const prototype::JsonNode* findEvent(const std::vector<prototype::JsonNode>& events, const char* name) {
  for (const auto& event : events)
    if (json::text(event["event"]) == name)
      return &event;
  return nullptr;
}

// Reads the state letter from /proc. A missing entry means the process is gone, and so does Z: a
// zombie has ended and only waits to be reaped by a parent that is not this test.
bool processGone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text))
    return true;
  // The program name stands in parentheses and may itself hold spaces or a ")", so the search is
  // from the end. In "12 (a) b) Z 1" the last ")" is found and the state is two characters on.
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

TEST(StemWorkerRenderTest, SeparatePublishesTheStemsAndTheirRecords) {
  const test::TempFolder temp;
  const auto run = runWorker(separateOptions(temp));
  // Asked before the exit code is checked, so a machine without enough memory for the render skips
  // the test instead of failing it.
  if (demucs::engine::testing::isMemoryRefusal(run.out))
    GTEST_SKIP() << run.out;
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  for (const char* file : {"vocals.wav", "drums.wav", "bass.wav", "other.wav", "provenance.json", "schedule.jsonl"})
    EXPECT_TRUE(fs::is_regular_file(temp / "out" / file)) << file;
  EXPECT_FALSE(fs::exists(temp / "out" / "canonical.wav"));
  const auto& complete = run.events.back();
  EXPECT_EQ(json::text(complete["event"]), "complete");
  // Counted at the output rate: one second of input is 48000 frames and comes out as 44100.
  EXPECT_EQ(complete["frames"].integer(), 44100);
  EXPECT_EQ(json::text(complete["stems"]["vocals"]).toStdString(), (temp / "out" / "vocals.wav").string());
  const auto* process = findEvent(run.events, "engine_process");
  const auto* finished = findEvent(run.events, "engine_process_complete");
  ASSERT_NE(process, nullptr);
  ASSERT_NE(finished, nullptr);
  // Two absent numbers would compare equal below, so the first of each pair must be shown to
  // exist.
  ASSERT_TRUE((*process)["pid"].integer());
  EXPECT_EQ((*finished)["pid"].integer(), (*process)["pid"].integer());
  ASSERT_TRUE((*process)["parent_pid"].integer());
  EXPECT_EQ((*process)["parent_pid"].integer(), (*finished)["parent_pid"].integer());
  const std::string provenanceText = readText(temp / "out" / "provenance.json");
  const auto provenance = prototype::readBoundedJson(provenanceText.data(), provenanceText.size(), 65536);
  EXPECT_EQ(json::text(provenance["processing"]), json::text(complete["processing"]));
  EXPECT_EQ(json::text(provenance["system_runtime_sha256"]).length(), 64);
  // Laid out as JUCE writes the record it reads back.
  EXPECT_EQ(
      withoutNumbers(provenanceText),
      withoutNumbers(juce::JSON::toString(juce::JSON::parse(juce::String::fromUTF8(provenanceText.c_str())), false)
                         .toStdString()));
  // Nothing of the staging folder stays beside the output.
  for (const auto& entry : fs::directory_iterator(temp.path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".sorvane-demucs-")) << entry.path();
}

TEST(StemWorkerRenderTest, CancelDuringTheRenderLeavesNoOutput) {
  const test::TempFolder temp;
  auto arguments = separateOptions(temp);
  arguments.insert(arguments.end(),
                   {"--cancel-file", (temp / "cancel").string(), "--events-file", (temp / "events").string()});
  const auto& g = stemGeneration();
  const pid_t pid = startProgram(g.worker, arguments, workerEnvironment(), temp / "o", temp / "e");
  // Waits up to 15 seconds (3000 times 5 ms) for the render child to be announced, so that the
  // cancel lands during the render and not before it.
  for (int i = 0; i < 3000 && readText(temp / "events").find("engine_process") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The file is created empty: its presence alone has to ask for the cancel.
  std::ofstream(temp / "cancel") << "";
  const int code = waitProgram(pid);
  if (demucs::engine::testing::isMemoryRefusal(readText(temp / "events")))
    GTEST_SKIP() << readText(temp / "events");
  EXPECT_EQ(code, 130);
  const auto events = parseEventLines(readText(temp / "events"));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(json::text(events.back()["event"]), "cancelled");
  EXPECT_FALSE(fs::exists(temp / "out"));
}

TEST(StemWorkerRenderTest, KillingTheWorkerKillsItsRenderChild) {
  const test::TempFolder temp;
  auto arguments = separateOptions(temp);
  arguments.insert(arguments.end(), {"--events-file", (temp / "events").string()});
  const pid_t pid = startProgram(stemGeneration().worker, arguments, workerEnvironment(), temp / "o", temp / "e");
  pid_t child = 0;
  for (int i = 0; i < 3000 && child == 0; ++i) {
    // The whole events file is read again on each pass. An event without a pid leaves child at 0,
    // and the wait goes on.
    for (const auto& event : parseEventLines(readText(temp / "events")))
      if (json::text(event["event"]) == "engine_process")
        child = static_cast<pid_t>(event["pid"].integer().value_or(0));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Without a real pid the end of the test would prove nothing: /proc/0 does not exist, so
  // processGone(0) is true.
  ASSERT_GT(child, 0);
  ::kill(pid, SIGKILL);
  // SIGKILL cannot be caught, so the worker has no chance to stop its child itself. A death by
  // signal is reported as 128 plus the signal, here 137.
  EXPECT_EQ(waitProgram(pid), 128 + SIGKILL);
  bool gone = false;
  // The child's end is not simultaneous with the worker's, so it gets up to two seconds (400 times
  // 5 ms).
  for (int i = 0; i < 400 && !gone; ++i) {
    gone = processGone(child);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(gone);
}

#if !defined(__SANITIZE_ADDRESS__)
TEST(StemWorkerRenderTest, PreloadedLibrariesDoNotReachTheRenderChild) {
  // Preloading the tensor runtime's OpenMP library makes any process that
  // sees it refuse the arithmetic profile: the worker itself does, its
  // render child does not.
  const std::map<std::string, std::string> preload{{"LD_PRELOAD", "/usr/lib/x86_64-linux-gnu/libgomp.so.1"}};
  const test::TempFolder temp;
  // This run is the control: its refusal proves that the preload really takes effect in the
  // worker. Without it, the success of the separation below could also mean that the library was
  // never loaded.
  const auto runtime = runWorker(commandOptions("runtime", temp / "engine"), preload);
  EXPECT_EQ(runtime.exitCode, 1);
  EXPECT_EQ(json::text(runtime.events.back()["message"]), "The CPU runtime was loaded before its arithmetic profile.");
  const auto run = runWorker(separateOptions(temp), preload);
  if (demucs::engine::testing::isMemoryRefusal(run.out))
    GTEST_SKIP() << run.out;
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
}
#endif

// Holds the setup lock of an engine root, as another setup would.
int holdSetupLock(const fs::path& root) {
  fs::create_directories(root);
  // The lock's name is derived from the root, so the test must pass the same path that the worker
  // is given, or the two would lock different files.
  const auto lockFile = root / ("." + stemSetupLockName(root) + ".lock");
  // Close-on-exec matters here: a worker that inherited the descriptor would keep the lock's open
  // file alive after the test closes its own, and the setup would wait for itself.
  const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  EXPECT_EQ(platform::tryLockRange(fd, 0, 1, true), platform::LockResult::acquired);
  // The caller owns the descriptor, and closing it is what releases the lock.
  return fd;
}

TEST(StemWorkerRenderTest, SetupWaitsForTheLockThenMakesTheEngineReadyAndWarmupRecordsItsRun) {
  const test::TempFolder temp;
  // Taken before the worker starts, so the setup is certain to find it busy.
  const int held = holdSetupLock(temp / "engine");
  auto arguments = commandOptions("setup", temp / "engine");
  arguments.insert(arguments.end(), {"--events-file", (temp / "setup-events").string()});
  const pid_t pid = startProgram(stemGeneration().worker, arguments, workerEnvironment(), temp / "o", temp / "e");
  // Released once the setup has said twice that it waits: it says so again
  // while the wait goes on.
  const auto waitsSaid = [&] {
    const auto text = readText(temp / "setup-events");
    int said = 0;
    // Counts the quoted word, so only a whole JSON string "wait" matches and not a message that
    // merely contains the word.
    for (auto at = text.find("\"wait\""); at != std::string::npos; at = text.find("\"wait\"", at + 1))
      ++said;
    return said;
  };
  // Bounded at 120 seconds. If the time runs out the lock is released all the same, and the count
  // of waits below reports the failure.
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
       waitsSaid() < 2 && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ::close(held);
  WorkerRun setup;
  // The run was started without runWorker, since the lock has to be released while it is under
  // way, so its result is put together by hand.
  setup.exitCode = waitProgram(pid);
  setup.out = readText(temp / "setup-events");
  setup.events = parseEventLines(setup.out);
  ASSERT_EQ(setup.exitCode, 0) << setup.out << readText(temp / "e");
  int waits = 0;
  for (const auto& event : setup.events)
    waits += json::text(event["phase"]) == "wait" ? 1 : 0;
  EXPECT_GE(waits, 2);
  // A third notice may be written between the last look at the file and the release of the lock;
  // more would mean that the setup went on waiting afterwards.
  EXPECT_LE(waits, 3);
  EXPECT_EQ(json::text(setup.events.back()["event"]), "ready");
  EXPECT_FALSE(setup.events.back()["warmup"].boolean);
  // Only the verify and load phases may carry a fraction; in the other progress events the member
  // must be absent altogether.
  for (const auto& event : setup.events)
    if (json::text(event["event"]) == "progress" && json::text(event["phase"]) != "verify" &&
        json::text(event["phase"]) != "load") {
      EXPECT_EQ(event.find("progress"), nullptr) << json::text(event["phase"]);
    }
  const auto record = stemReadinessFile(temp / "engine", stemGeneration().generationIdentity, "cpu");
  EXPECT_NE(readText(record).find("\r\n"), std::string::npos);
  // A new process answers here, so the readiness has to come from what the setup left on disk.
  const auto status = runWorker(commandOptions("status", temp / "engine"));
  EXPECT_TRUE(status.events.back()["ready"].boolean);

  const auto warmup = runWorker(commandOptions("warmup", temp / "engine"));
  if (demucs::engine::testing::isMemoryRefusal(warmup.out))
    GTEST_SKIP() << warmup.out;
  ASSERT_EQ(warmup.exitCode, 0) << warmup.out << warmup.err;
  EXPECT_TRUE(warmup.events.back()["warmup"].boolean);
  EXPECT_NE(findEvent(warmup.events, "engine_process"), nullptr);
  // A second warm-up finds its record and renders nothing.
  const auto again = runWorker(commandOptions("warmup", temp / "engine"));
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_EQ(findEvent(again.events, "engine_process"), nullptr);
}

TEST(StemWorkerRenderTest, WarmupWhileSetupHoldsTheLockFailsAtOnce) {
  const test::TempFolder temp;
  const auto root = temp / "engine";
  const int fd = holdSetupLock(root);
  // The lock is held until this call has returned, so a warm-up that waited for it, as setup does,
  // could not get past this line.
  const auto warmup = runWorker(commandOptions("warmup", root));
  EXPECT_EQ(warmup.exitCode, 1);
  EXPECT_EQ(json::text(warmup.events.back()["message"]), "Stem preparation is already running.");
  ::close(fd);
}

} // namespace
} // namespace sorvane::stems::testing
