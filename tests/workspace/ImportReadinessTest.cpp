/*
 * Checks the JSON lines written for a sampler import, and the thread binding that decides which
 * recorder phase time is charged to. An environment variable names the log, and a change to it
 * counts once reopenForTests has run, so the log tests set or unset it first and reopen after. The
 * first test expects no record object while the log is off. The second writes a request line and a
 * completion line to a temporary file and parses them back. The last one runs two recorders on a
 * clock moved by hand, which makes its spans exact.
 */
#include "workspace/ImportReadiness.h"
#include "workspace/ReadinessPhaseScope.h"

#include "tests/support/KitBuilders.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace sorvane::workspace_state {
namespace {

// Gives one value per line of the file, in order. A line that is not JSON still adds an entry, a
// void var, so the size counts lines and the field checks have to prove the content. A file that
// cannot be opened gives an empty vector.
std::vector<juce::var> records(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<juce::var> result;
  std::string line;
  while (std::getline(in, line))
    result.push_back(juce::JSON::parse(juce::String(line)));
  return result;
}

// The monotonic time is what the tests vary, since elapsed times come from it. The other fields
// are fixed, nonzero marks: 1234 is looked for later under filetime_100ns.
readiness::Stamp stampAt(std::int64_t ns) {
  readiness::Stamp s;
  s.monotonicNs = ns;
  s.filetime100ns = 1234;
  s.cpuValid = true;
  s.cpu100ns = 5;
  s.anchorSpanNs = 7;
  return s;
}

TEST(ImportReadinessTest, WithTheLogOffNothingIsCreated) {
  ::unsetenv("SORVANE_READINESS_LOG");
  readiness::reopenForTests();
  ASSERT_FALSE(readiness::enabled());
  EXPECT_EQ(makeImportReadiness("/a.wav", 1, 48000, false, stampAt(1)), nullptr);
}

TEST(ImportReadinessTest, RecordsParseBackWithTheirFieldsAndPhases) {
  test::TempFolder temp;
  const auto path = temp / "readiness.jsonl";
  ::setenv("SORVANE_READINESS_LOG", path.c_str(), 1);
  readiness::reopenForTests();
  ASSERT_TRUE(readiness::enabled());

  // Making the record already writes the "request" line. That is why two lines are expected below
  // after a single call to record(), and why the first has an elapsed time of 0.
  auto record = makeImportReadiness("/music/loop.wav", 9, 44100, true, stampAt(1000000));
  ASSERT_NE(record, nullptr);
  {
    // The lane is bound before the phase opens and, as locals end in reverse order, is released
    // after the phase has closed. The block ends before record() so that the decode span is
    // complete when the phases are written.
    ReadinessPhaseScope audio(&record->timing, prototype::ImportPhaseScope::audio);
    prototype::ImportPhaseScope decode(prototype::ImportPhaseScope::decode);
  }
  const auto source = test::testSource(3, 96000);
  // Elapsed time runs from the stamp given at creation: 3500000 - 1000000 ns is the 2.5 ms
  // expected below.
  record->record("worker_finished", stampAt(3500000), &source, true);
  ::unsetenv("SORVANE_READINESS_LOG");
  // Turns the log off ahead of the remaining asserts. A failing ASSERT returns from the test at
  // once and would otherwise leave the log on for later tests.
  readiness::reopenForTests();

  const auto lines = records(path);
  ASSERT_EQ(lines.size(), 2u);
  const auto& request = lines[0];
  EXPECT_EQ(request["kind"].toString(), "sampler_import");
  EXPECT_EQ(request["event"].toString(), "request");
  EXPECT_EQ(static_cast<double>(request["elapsed_ms"]), 0.0);
  EXPECT_FALSE(request.hasProperty("phases"));
  EXPECT_FALSE(request.hasProperty("source_sha256"));

  const auto& done = lines[1];
  EXPECT_EQ(static_cast<juce::int64>(done["request_id"]), static_cast<juce::int64>(record->requestId));
  EXPECT_EQ(static_cast<int>(done["generation"]), 9);
  EXPECT_EQ(static_cast<int>(done["output_rate"]), 44100);
  EXPECT_TRUE(static_cast<bool>(done["hosted"]));
  EXPECT_EQ(done["source_path"].toString(), "/music/loop.wav");
  EXPECT_EQ(static_cast<juce::int64>(done["started"]["monotonic_ns"]), 1000000);
  EXPECT_EQ(static_cast<juce::int64>(done["at"]["filetime_100ns"]), 1234);
  EXPECT_DOUBLE_EQ(static_cast<double>(done["elapsed_ms"]), 2.5);
  EXPECT_EQ(done["source_sha256"].toString(), juce::String(std::string(64, '1')));
  EXPECT_EQ(done["pcm_sha256"].toString(), juce::String(std::string(64, 'a')));
  EXPECT_EQ(static_cast<juce::int64>(done["frames"]), 96000);
  EXPECT_EQ(static_cast<int>(done["sample_rate"]), 48000);
  EXPECT_EQ(static_cast<int>(done["channels"]), 2);
  EXPECT_TRUE(done["scope"].toString().startsWith("Application-accepted sampler load"));

  // Every lane is there; only phases with calls appear under them.
  auto* phases = done["phases"].getDynamicObject();
  ASSERT_NE(phases, nullptr);
  const auto& lanes = phases->getProperties();
  ASSERT_EQ(lanes.size(), 5);
  EXPECT_EQ(lanes.getName(0).toString(), "request");
  EXPECT_EQ(lanes.getName(4).toString(), "lifecycle");
  // A lane without calls is still written as an empty object, so a reader can look up a lane
  // without testing for it first.
  EXPECT_EQ(done["phases"]["request"].getDynamicObject()->getProperties().size(), 0);
  const auto audio = done["phases"]["audio"];
  ASSERT_EQ(audio.getDynamicObject()->getProperties().size(), 1);
  EXPECT_EQ(static_cast<int>(audio["decode"]["calls"]), 1);
  // This span comes from a real clock, so nothing tighter than a lower bound can be checked.
  EXPECT_GE(static_cast<double>(audio["decode"]["wall_ms"]), 0.0);
  EXPECT_TRUE(done["phase_scope"].toString().startsWith("Exclusive synchronous wall spans"));
}

// The wait phase sees 10 ns, then 100 ns pass while the inner recorder is bound, then 5 more. The
// outer cell must hold 10 + 5 = 15 and the inner one 100, so the same time is never charged twice.
TEST(ReadinessPhaseScopeTest, WorkInsideIsExcludedFromTheOuterPhase) {
  std::int64_t now = 0;
  prototype::ImportPhaseRecorder outer([&] { return now; });
  prototype::ImportPhaseRecorder inner([&] { return now; });
  // Binding by hand returns the earlier binding, which has to be kept for restoreThread. Both
  // recorders read `now` by reference, so it is declared before them and outlives them.
  auto outerBinding = prototype::import_phase_detail::bindThread(&outer, prototype::ImportPhaseScope::request);
  {
    prototype::ImportPhaseScope wait(prototype::ImportPhaseScope::queueWait);
    now += 10;
    {
      ReadinessPhaseScope scope(&inner, prototype::ImportPhaseScope::waveform);
      EXPECT_EQ(prototype::import_phase_detail::boundRecorder(), &inner);
      prototype::ImportPhaseScope read(prototype::ImportPhaseScope::peakReduction);
      now += 100;
    }
    EXPECT_EQ(prototype::import_phase_detail::boundRecorder(), &outer);
    now += 5;
  }
  // Must run before `outer` goes out of scope, or the thread would keep a pointer to a dead local.
  prototype::import_phase_detail::restoreThread(outerBinding);
  EXPECT_EQ(
      outer.cell(prototype::ImportPhaseScope::request, prototype::ImportPhaseScope::queueWait)->wallNanoseconds.load(),
      15);
  EXPECT_EQ(inner.cell(prototype::ImportPhaseScope::waveform, prototype::ImportPhaseScope::peakReduction)
                ->wallNanoseconds.load(),
            100);

  // Without a block nothing is bound.
  ReadinessPhaseScope none(nullptr, prototype::ImportPhaseScope::audio);
  EXPECT_EQ(prototype::import_phase_detail::boundRecorder(), nullptr);
}

} // namespace
} // namespace sorvane::workspace_state
