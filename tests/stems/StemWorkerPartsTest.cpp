// The worker's parts in this process: the event writer and its throttle,
// the runtime contract, the runtime file lock and the readiness records.
#include "decoding/json/BoundedJson.h"
#include "decoding/json/JsonFields.h"
#include "decoding/json/JsonWriter.h"
#include "stems/runtime/RuntimeFileLock.h"
#include "stems/runtime/StemReadiness.h"
#include "stems/worker/EngineLoader.h"
#include "stems/worker/Events.h"
#include "stems/worker/ReceiptText.h"
#include "stems/worker/RenderChild.h"
#include "tests/stems/StemWorkerFixture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <unistd.h>

namespace fs = std::filesystem;

namespace sorvane::stems::testing {
namespace {

using worker_detail::Events;

// An event writer on a temporary file with a clock the test moves by hand. The clock function
// holds a pointer to this object, so it must stay where it was made. temp is declared before
// events, so the writer is destroyed before the folder.
struct CapturedEvents {
  test::TempFolder temp;
  // In nanoseconds: adding 1'000'000'000 moves the writer's time by one second.
  std::int64_t clock = 5'000'000'000;
  std::unique_ptr<Events> events;

  CapturedEvents() {
    events = std::make_unique<Events>(std::fopen((temp / "events").c_str(), "w"));
    events->now = [this] { return clock; };
  }
  // Reads the file while the writer still has it open, so it relies on events being flushed as
  // they are written.
  std::vector<prototype::JsonNode> lines() { return parseEventLines(readText(temp / "events")); }
};

// Counted from the first event, the calls come at 0, 0.5, 0.999999999, 1 and 1.001 seconds. The
// one at exactly one second passes, which shows that the dropped calls in between do not start the
// wait again.
TEST(StemWorkerPartsTest, ProgressThrottleKeepsOneEventPerSecondAndPhase) {
  CapturedEvents c;
  c.events->progress("inference", "Separating stems", 0.2);
  c.clock += 500'000'000;
  c.events->progress("inference", "Separating stems", 0.3); // dropped
  c.clock += 499'999'999;
  c.events->progress("inference", "Separating stems", 0.35); // dropped: one nanosecond short
  c.clock += 1;
  c.events->progress("inference", "Separating stems", 0.4); // one second after the first
  c.clock += 1'000'000;
  c.events->progress("inference", "Separating stems", 1.0);    // a whole fraction always passes
  c.events->progress("write", "Writing separated stems", 0.5); // another phase always passes
  c.events->progress("write", "Writing separated stems", -1);  // same phase, too soon
  c.clock += 2'000'000'000;
  // Two seconds after the last written event of this phase, so it passes. The negative fraction
  // means that no fraction is known.
  c.events->progress("write", "Writing separated stems", -1);
  const auto lines = c.lines();
  ASSERT_EQ(lines.size(), 5u);
  const double expected[] = {0.2, 0.4, 1.0, 0.5};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(lines[static_cast<std::size_t>(i)]["progress"].number(), expected[i]);
  // An unknown fraction leaves the field out of the line altogether; it is not written as -1.
  EXPECT_EQ(lines[4].find("progress"), nullptr);
}

TEST(StemWorkerPartsTest, SuppressedFractionsAndTheLineLayout) {
  CapturedEvents c;
  c.events->fractionsSuppressed = true;
  c.events->progress("load", "Loading stem models", 0.5);
  // Destroys the writer before the raw bytes are read.
  c.events.reset();
  // The 0.5 passed in is gone, while phase and message stay. The comparison is byte for byte, so
  // the spaces after colons and commas, the order of the members and the line ending are all fixed
  // here.
  EXPECT_EQ(
      readText(c.temp / "events"),
      "{\"protocol\": 2, \"event\": \"progress\", \"phase\": \"load\", \"message\": \"Loading stem models\"}\r\n");
}

// A fraction beyond a double's range is a broken record, not an endless
// progress.
TEST(StemWorkerPartsTest, RenderProgressRefusesAFractionBeyondADouble) {
  CapturedEvents c;
  const worker_detail::Watchdog watchdog;
  // This test sends no result record, so the identity arguments are mere fillers.
  worker_detail::RenderProgressReader reader(*c.events, watchdog, 1, 0, "", "", "cpu");
  // Left without its closing brace so that each line below can add a fraction and finish the
  // object.
  const std::string record = R"({"protocol": 2, "event": "progress", "phase": "inference", "message": "Separating")";
  reader.line(record + R"(, "progress": 0.25})");
  // The largest double is about 1.8e308, so 1e999 is valid JSON that would become infinity when
  // converted. The next line does the same below zero.
  EXPECT_THROW(reader.line(record + R"(, "progress": 1e999})"), std::runtime_error);
  EXPECT_THROW(reader.line(record + R"(, "progress": -1e400})"), std::runtime_error);
  // Each field takes only its own kind: a text is no fraction, a number no text.
  const std::string head = R"({"protocol": 2, "event": "progress")";
  // The first three put a text or a boolean where the fraction belongs, even texts that look like
  // numbers. The last two put the number zero where message and phase must be texts.
  for (const char* fields : {R"(, "phase": "inference", "message": "m", "progress": "inf"})",
                             R"(, "phase": "inference", "message": "m", "progress": "1e999"})",
                             R"(, "phase": "inference", "message": "m", "progress": true})",
                             R"(, "phase": "inference", "message": 0e0})", R"(, "phase": 0e0, "message": "m"})"})
    EXPECT_THROW(reader.line(head + fields), std::runtime_error) << fields;
  const auto lines = c.lines();
  // Only the good record reached the writer; the refused ones left nothing in the output.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["progress"].number(), 0.25);
}

// The child's result is taken with every name it carries, none of them
// known to the parent, and its numbers as the worker writes them.
TEST(StemWorkerPartsTest, RenderResultKeepsNamesTheParentDoesNotKnow) {
  CapturedEvents c;
  const worker_detail::Watchdog watchdog;
  // The values 1, 7, "s", "g" and "cpu" are what the receipt below must repeat: pid, creation
  // time, system runtime digest, generation identity and the profile that goes with the backend.
  // The parent pid in it is this process's own.
  worker_detail::RenderProgressReader reader(*c.events, watchdog, 1, 7, "s", "g", "cpu");
  std::string receipt = R"({"engine_process":{"pid":1,"creation_filetime":"7","parent_pid":)" +
                        std::to_string(::getpid()) +
                        R"(},"system_runtime_sha256":"s","verified_generation_identity":"g",)"
                        R"("arithmetic_profile":"linux-generic-compatible-no-fma3-v1","seconds":1.50)";
  // Names that sort downwards, each new one before all the others.
  for (int i = 3000; i > 0; --i)
    receipt += ",\"n" + std::to_string(100000 + i) + "\":" + std::to_string(i);
  receipt += "}";
  const std::string line = R"({"protocol":2,"event":"engine_result","receipt":)" + receipt + "}";
  reader.line(line);
  ASSERT_TRUE(reader.receipt.isObject());
  // The 3000 generated names, n103000 down to n100001, and the five members written out above.
  EXPECT_EQ(reader.receipt.size(), 3005u);
  EXPECT_EQ(reader.receipt["n100001"].integer(), 1);
  // The receipt said 1.50; the number is kept in the worker's own form, without the trailing zero.
  EXPECT_EQ(reader.receipt["seconds"].text, "1.5");
  try {
    // The same line was valid a moment ago. A reader takes one result, so the second is refused as
    // an unexpected event, not as a wrong identity.
    reader.line(line);
    ADD_FAILURE() << "took a second result";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Unexpected private stem progress event.");
  }
  // Differs from the first reader only in the pid: it expects 2 and the receipt says 1.
  worker_detail::RenderProgressReader other(*c.events, watchdog, 2, 7, "s", "g", "cpu");
  try {
    other.line(line);
    ADD_FAILURE() << "took another child's result";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "The stem render child returned another identity.");
  }
  // A refused result must not be stored, so the receipt is still null after the throw.
  EXPECT_TRUE(other.receipt.isNull());
}

// The text has 3000 code points in 4500 bytes. The cut counts code points, so 2048 of them remain,
// which is 3072 bytes here, and no two-byte character is split.
TEST(StemWorkerPartsTest, ErrorMessageIsCutToItsFirst2048CodePoints) {
  CapturedEvents c;
  std::string text;
  for (int i = 0; i < 3000; ++i)
    text += i % 2 == 0 ? "\xc3\xa9" : "a"; // two-byte and one-byte code points
  c.events->error(text);
  const auto lines = c.lines();
  ASSERT_EQ(lines.size(), 1u);
  const auto message = json::text(lines[0]["message"]);
  EXPECT_EQ(message.length(), 2048);
  EXPECT_EQ(message.toStdString(), worker_detail::firstCodePoints(text, 2048));
  // A text shorter than the limit comes back unchanged.
  EXPECT_EQ(worker_detail::firstCodePoints("abc", 2048), "abc");
}

// The render child's error goes through the parent's strict reader, which
// takes at most 8192 bytes between the quotes, escapes as written.
TEST(StemWorkerPartsTest, ErrorTextsAreCutToWhatTheParentReads) {
  const auto repeated = [](const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i)
      text += piece;
    return text;
  };
  // Two limits apply, 2048 code points and 8192 bytes after escaping, and the tighter one decides.
  // A \x01 is written as six bytes, so 1365 of them fit (8190 bytes). A quote takes two, so 2048
  // quotes stay. A quote with a \x01 takes eight, so 1024 pairs meet both limits exactly, as do
  // 2048 four-byte characters. In the last case each byte that is not valid UTF-8 becomes one
  // replacement character, so the encoded surrogate gives three.
  const struct {
    const char* what;
    std::string text;
    std::string expected;
  } cases[] = {
      {"short", "Engine failed", "Engine failed"},
      {"control characters", repeated("\x01", 2048), repeated("\x01", 1365)},
      {"quotes", repeated("\"", 5000), repeated("\"", 2048)},
      {"quotes and control characters", repeated("\"\x01", 2000), repeated("\"\x01", 1024)},
      {"four-byte characters", repeated("\xF0\x9F\xA5\x81", 3000), repeated("\xF0\x9F\xA5\x81", 2048)},
      {"two-byte characters", repeated("\xC3\xA9", 3000), repeated("\xC3\xA9", 2048)},
      {"tabs after text", repeated("a", 8000) + repeated("\t", 200), repeated("a", 2048)},
      {"broken bytes", "bad \xC3( \xFF \xED\xA0\x80 end",
       "bad \xEF\xBF\xBD( \xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD end"},
  };
  for (const auto& c : cases) {
    const std::string cut = worker_detail::eventText(c.text);
    // Compared inside EXPECT_TRUE, so a failure prints the case's label and the size instead of
    // thousands of repeated characters.
    EXPECT_TRUE(cut == c.expected) << c.what << ": " << cut.size() << " bytes";
    const std::string line = worker_detail::eventLine(
        "engine_error", {{"message", juce::String::fromUTF8(cut.data(), static_cast<int>(cut.size()))}});
    // The cut text must also survive the whole trip: written as an event line, read back under the
    // parent's size limit and still equal to the expected text.
    prototype::JsonNode record;
    ASSERT_NO_THROW(record =
                        prototype::readBoundedJson(line.data(), line.size(), worker_detail::kMaxPendingProgressBytes))
        << c.what;
    EXPECT_TRUE(json::text(record["message"]).toStdString() == c.expected) << c.what;
  }
}

// The receipt is carried as the reader's tree, yet its event lines and its
// provenance file keep the bytes that reading it into JUCE values gave.
TEST(StemWorkerPartsTest, ReceiptNumbersKeepTheirWrittenForms) {
  // Covers plain decimals, exponents in several spellings, a negative zero, long fractions and
  // integers beyond 32 bits, where two number writers are most likely to differ.
  const char* numbers[] = {"0.25",
                           "1e-05",
                           "-3.2e-06",
                           "0.0001",
                           "1234567.5",
                           "1.5e+12",
                           "3.0",
                           "7",
                           "-0",
                           "1E3",
                           "0.123456789012",
                           "12345678.9",
                           "0.000123456789",
                           "2147483648",
                           "-9223372036854775807",
                           "1e-300",
                           "6.02214076e23"};
  for (const char* number : numbers) {
    SCOPED_TRACE(number);
    // The number stands both at the top and inside a nested array, so settleNumbers has to reach
    // every depth. The escaped and the raw character and the empty array and object check that the
    // rest of the text comes out alike too.
    const std::string text = std::string(R"({"a":)") + number + R"(,"b":{"c":[)" + number +
                             R"(,"\u00e9)"
                             "\xF0\x9F\xA5\x81"
                             R"("]},"d":[],"e":{}})";
    auto receipt = prototype::readBoundedJson(text.data(), text.size(), 65536);
    worker_detail::settleNumbers(receipt);
    // The reference: the same text parsed by JUCE, whose written form the tree must reproduce.
    const juce::var asValue = juce::JSON::parse(juce::String::fromUTF8(text.c_str()));
    ASSERT_TRUE(asValue.isObject());
    auto fields = prototype::JsonNode::ofObject();
    fields.set("receipt", receipt);
    // The var on the next line takes shared ownership of this object, so nothing deletes it by
    // hand.
    auto* line = new juce::DynamicObject();
    const juce::var lineValue(line);
    // Protocol and event come first because the comparison is on bytes and eventLine must give the
    // members in this order.
    line->setProperty("protocol", 2);
    line->setProperty("event", "engine_result");
    line->setProperty("receipt", asValue);
    // The single-line form is checked here and the multi-line form just below, both from the same
    // settled tree.
    EXPECT_EQ(worker_detail::eventLine("engine_result", fields), json::write(lineValue));
    EXPECT_EQ(json::writeMultiLine(receipt), juce::JSON::toString(asValue, false).toStdString());
  }
}

TEST(StemWorkerPartsTest, WriteFailureIsReported) {
  // On Linux /dev/full opens normally and fails each write for lack of space. A buffered stream
  // shows that only when flushed, so emit has to flush before it can report the failure.
  Events events(std::fopen("/dev/full", "w"));
  // The inner handler checks the message and throws again, so the outer check still fails the test
  // when emit throws nothing at all.
  EXPECT_THROW(
      {
        try {
          events.emit("status");
        } catch (const std::runtime_error& error) {
          EXPECT_STREQ(error.what(), "Could not write stem progress.");
          throw;
        }
      },
      std::runtime_error);
}

// Gives a contract that is valid for the runtime "rt", after letting change alter it. change gets
// the whole contract and its cpu-avx2 entry; both are references into the same tree, so edits to
// either show up in the result.
prototype::JsonNode contractWith(const std::function<void(juce::DynamicObject&, juce::DynamicObject&)>& change) {
  const std::string text =
      R"({"schema":1,"workerProtocol":2,"engineAbi":1,"runtimeComponent":"rt","backends":{"cpu":{"runtime":"LibTorch","version":"1.13.1","engine":"cpu/libsorvane_demucs_engine.so","precision":"float32","arithmeticProfile":"linux-generic-compatible-no-fma3-v1"},"cpu-avx2":{"runtime":"LibTorch","version":"1.13.1","engine":"cpu/libsorvane_demucs_engine.so","precision":"float32","arithmeticProfile":"linux-avx2-no-fma3-v1"}}})";
  juce::var contract = juce::JSON::parse(text);
  change(*contract.getDynamicObject(), *contract["backends"]["cpu-avx2"].getDynamicObject());
  return json::toNode(contract);
}

TEST(StemWorkerPartsTest, RuntimeContractMustNameThisWorkersRuntime) {
  // The unchanged contract must pass first. That makes each refusal below the result of its one
  // change.
  EXPECT_NO_THROW(checkRuntimeContract(contractWith([](auto&, auto&) {}), "rt", "cpu-avx2"));
  // The text "1" for the schema shows that kinds are compared as well as values. The changed
  // engine path shows that the AVX2 backend must use the engine in the shared cpu folder.
  const std::vector<std::pair<const char*, std::function<void(juce::DynamicObject&, juce::DynamicObject&)>>> cases{
      {"schema 2", [](auto& c, auto&) { c.setProperty("schema", 2); }},
      {"schema as text", [](auto& c, auto&) { c.setProperty("schema", "1"); }},
      {"other runtime folder", [](auto& c, auto&) { c.setProperty("runtimeComponent", "other"); }},
      {"engine of its own folder",
       [](auto&, auto& b) { b.setProperty("engine", "cpu-avx2/libsorvane_demucs_engine.so"); }},
      {"other profile",
       [](auto&, auto& b) { b.setProperty("arithmeticProfile", "linux-generic-compatible-no-fma3-v1"); }},
      {"no entry for the backend",
       [](auto& c, auto&) { c.getProperty("backends").getDynamicObject()->removeProperty("cpu-avx2"); }},
      {"other version", [](auto&, auto& b) { b.setProperty("version", "2.14.1"); }},
  };
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    try {
      checkRuntimeContract(contractWith(change), "rt", "cpu-avx2");
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
      // All mismatches give the same message, so SCOPED_TRACE is what tells the cases apart in a
      // failure.
      EXPECT_STREQ(error.what(), "The authenticated stem runtime contract is incompatible.");
    }
  }
  // A null node, which is no object at all, is refused with an exception as well.
  EXPECT_THROW(checkRuntimeContract(prototype::JsonNode(), "rt", "cpu"), std::runtime_error);
}

TEST(StemWorkerPartsTest, RuntimeFileLockRefusesAFinalLink) {
  const test::TempFolder temp;
  const auto file = temp.write("libc.so.6", "first");
  fs::create_symlink(file, temp / "link");
  try {
    // The refusal comes from the constructor; verify is not needed to notice the link.
    RuntimeFileLock lock(temp / "link");
    ADD_FAILURE() << "followed a link";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "System runtime: could not identify a regular runtime file.");
  }
  // The same file under its own name is accepted, so the link alone caused the refusal above. The
  // digest is that of the contents.
  const RuntimeFileLock lock(file);
  EXPECT_EQ(lock.sha256(), dependencies::sha256Hex("first"));
  EXPECT_NO_THROW(lock.verify());
}

// The held file is checked first (same file, same name), then the path
// opened afresh; the change time and the link count are not compared.
TEST(StemWorkerPartsTest, RuntimeFileLockChecksTheHeldFileThenThePath) {
  struct Case {
    const char* name;
    std::function<void(const test::TempFolder&, const fs::path&)> change;
    const char* message; // null: still verified
  };
  // The messages show which check noticed the change. Growing or renaming the held file is caught
  // on the held file itself, even though the renamed file's old path no longer exists. When the
  // path is replaced or removed, the first check passes and opening the path again finds the
  // difference. The changed mode still lets the owner read, so that second opening succeeds.
  const std::vector<Case> cases{
      {"mode changed", [](auto&, auto& file) { fs::permissions(file, fs::perms::owner_read); }, nullptr},
      {"second hard link", [](auto& temp, auto& file) { fs::create_hard_link(file, temp / "again"); }, nullptr},
      {"grown in place", [](auto&, auto& file) { std::ofstream(file, std::ios::app) << "more"; },
       "the locked file changed."},
      {"held file renamed away", [](auto& temp, auto& file) { fs::rename(file, temp / "moved"); },
       "the locked file changed."},
      {"other file renamed over it",
       [](auto& temp, auto& file) {
         // The replacement is a different file under the old name, while the lock still holds the
         // first one.
         temp.write("replacement", "other");
         fs::rename(temp / "replacement", file);
       },
       "the runtime path changed."},
      {"path removed", [](auto&, auto& file) { fs::remove(file); }, "could not lock the runtime file for reading."},
      {"path now a link to the same file",
       [](auto& temp, auto& file) {
         // The second hard link keeps the file itself alive, so the new symbolic link leads to the
         // very file that is locked. It must be refused for being a link, not for what it leads
         // to.
         fs::create_hard_link(file, temp / "kept");
         fs::remove(file);
         fs::create_symlink(temp / "kept", file);
       },
       "could not identify a regular runtime file."},
      {"path now a folder",
       [](auto&, auto& file) {
         fs::remove(file);
         fs::create_directory(file);
       },
       "could not identify a regular runtime file."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test::TempFolder temp;
    const auto file = temp.write("libc.so.6", "first");
    // Taken before the change, so verify compares the new state with the one recorded here.
    const RuntimeFileLock lock(file);
    c.change(temp, file);
    try {
      lock.verify();
      // Returning without an exception is right only for the cases that expect no message.
      if (c.message != nullptr)
        ADD_FAILURE() << "verified";
    } catch (const std::runtime_error& error) {
      // If a case that should verify throws, the comparison with "none" fails and prints the real
      // message.
      EXPECT_EQ(error.what(), std::string("System runtime: ") + (c.message != nullptr ? c.message : "none"));
    }
  }
}

TEST(StemWorkerPartsTest, SystemRuntimeIsTheMappedCLibrary) {
  // Locks the C library that this test process itself has mapped, so the test depends on a system
  // with glibc.
  const RuntimeFileLock lock(systemRuntimeFilePath());
  EXPECT_EQ(lock.path().filename(), "libc.so.6");
  EXPECT_NO_THROW(lock.verify());
  const auto identity = systemRuntimeIdentity(lock.sha256(), "cpu-avx2");
  // The identity joins a fixed prefix, the backend's arithmetic profile and the library's digest.
  // Another backend or another C library therefore gives another identity.
  EXPECT_EQ(identity, "demucs-native-aten-v2/linux-avx2-no-fma3-v1/system-glibc/" + lock.sha256());
  // One digit short, one digit long, and the right length in capitals: the digest must be exactly
  // 64 lowercase hex digits.
  for (const auto& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(64, 'A')})
    EXPECT_THROW(systemRuntimeIdentity(bad, "cpu"), std::runtime_error);
  // The digest is well formed here, so the unknown backend alone causes the refusal.
  EXPECT_THROW(systemRuntimeIdentity(std::string(64, 'a'), "mps"), std::runtime_error);
}

// A readiness record as setup writes it, with one member changed.
void writeRecord(const fs::path& file, const dependencies::Manifest& manifest,
                 const std::function<void(juce::DynamicObject&)>& change) {
  // Owned by the var on the next line, which frees it; the raw pointer only serves to set members.
  auto* object = new juce::DynamicObject();
  const juce::var record(object);
  object->setProperty("protocol", 2);
  object->setProperty("combination", "gen");
  object->setProperty("processing", "proc");
  object->setProperty("backend", "cpu");
  object->setProperty("runtime_version", "1.13.1");
  object->setProperty("inference_verified", true);
  object->setProperty("arithmetic_profile", "linux-generic-compatible-no-fma3-v1");
  // Each component adds a member named after its kind with its id as the value, which is why a
  // case below can remove "model".
  for (const auto& component : manifest.components)
    object->setProperty(juce::Identifier(component.kind), juce::String(component.id));
  // Runs after all members are set, so it can replace or remove any of them.
  change(*object);
  fs::create_directories(file.parent_path());
  // The stream is a temporary that closes at the end of this statement, so the whole record is in
  // the file before a test reads it.
  std::ofstream(file, std::ios::trunc) << juce::JSON::toString(record, false).toStdString();
}

TEST(StemWorkerPartsTest, ReadinessRecordMustMatchInEveryMember) {
  const test::TempFolder temp;
  // The real manifest supplies the component ids; "gen" and "proc" are free texts that only have
  // to match between the record and the question.
  const auto& manifest = stemGeneration().manifest;
  const auto file = stemReadinessFile(temp.path(), "gen", "cpu");
  writeRecord(file, manifest, [](auto&) {});
  // The unchanged record must count as ready, or the refusals below would prove nothing.
  EXPECT_TRUE(stemRuntimeIsReady(temp.path(), manifest, "gen", "cpu", "proc"));
  // The record was made for cpu, so it must not vouch for the other backend.
  EXPECT_FALSE(stemRuntimeIsReady(temp.path(), manifest, "gen", "cpu-avx2", "proc"));
  // Each case starts from the good record and changes one member. The oversized one leaves the
  // required members right and adds 16400 characters of padding.
  const std::vector<std::pair<const char*, std::function<void(juce::DynamicObject&)>>> cases{
      {"not verified", [](auto& r) { r.setProperty("inference_verified", false); }},
      {"verified missing", [](auto& r) { r.removeProperty("inference_verified"); }},
      {"other runtime", [](auto& r) { r.setProperty("runtime_version", "2.14.1"); }},
      {"other profile", [](auto& r) { r.setProperty("arithmetic_profile", "linux-avx2-no-fma3-v1"); }},
      {"component missing", [](auto& r) { r.removeProperty("model"); }},
      {"protocol as text", [](auto& r) { r.setProperty("protocol", "2"); }},
      {"oversized", [](auto& r) { r.setProperty("padding", juce::String::repeatedString("x", 16400)); }},
  };
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    // Writes the whole file anew from the good record, so the changes of earlier cases do not add
    // up.
    writeRecord(file, manifest, change);
    EXPECT_FALSE(stemRuntimeIsReady(temp.path(), manifest, "gen", "cpu", "proc"));
  }
  // An empty file is not JSON at all; the answer must be a plain no, without an exception.
  std::ofstream(file, std::ios::trunc) << "";
  EXPECT_FALSE(stemRuntimeIsReady(temp.path(), manifest, "gen", "cpu", "proc"));
}

} // namespace
} // namespace sorvane::stems::testing
