/*
 * Runs one small FLAC file through snapshot, decode, fingerprint and identity check, and reads the
 * matching phase counter after each step. The steps feed each other: the snapshot's image is
 * decoded, the decoded audio is digested, and that digest joins the snapshot's hash and size in
 * the identity checked last. The counters fill only while the recorder is bound to the thread.
 */
#include "decoding/CheckedInput.h"
#include "decoding/FlacSample.h"
#include "decoding/ImportPhaseScope.h"
#include "decoding/SampleSnapshot.h"
#include "platform/Sha256.h"

#include "tests/support/FlacFixture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace sorvane::prototype {
namespace {

// Each step of the evidence work is timed under its own phase when the
// thread has a readiness recorder.
TEST(ImportPhaseWiring, EvidenceStepsOpenTheirPhases) {
  ImportPhaseRecorder recorder;
  // The earlier binding is kept so that the end of the test can restore it before the local
  // recorder goes away.
  const auto saved = import_phase_detail::bindThread(&recorder, ImportPhaseScope::request);
  const auto calls = [&](int phase) { return recorder.cell(ImportPhaseScope::request, phase)->calls.load(); };

  test::TempFolder folder;
  // 4000 interleaved values in 2 channels make the 2000 frames declared in the identity below.
  const std::vector<std::int32_t> values(4000, 1234);
  const auto flac = test::encodeFlac(values, 2, 16, 44100);
  const auto path = folder.write("a.flac", flac);
  const juce::File file(path.string());

  juce::FileInputStream input(file);
  const auto snapshot = snapshotRecording(input, file.getSize(), {}, false);
  EXPECT_EQ(calls(ImportPhaseScope::sourceSnapshot), 1);
  const auto audio = decodeFlacSample(snapshot.image(), std::uint64_t{1} << 30, {});
  EXPECT_EQ(calls(ImportPhaseScope::decode), 1);
  const auto digest = fingerprintDigest(*audio, {});
  EXPECT_EQ(calls(ImportPhaseScope::pcmFingerprint), 1);
  const domain::SourceIdentity identity(snapshot.sha256, snapshot.size,
                                        domain::AudioFingerprint("test", 1, digest, 44100, 2, 2000));
  verifyFileIdentity(file, identity, {});
  EXPECT_EQ(calls(ImportPhaseScope::originalVerify), 1);
  EXPECT_EQ(recorder.openScopes.load(), 0);

  import_phase_detail::restoreThread(saved);
}

} // namespace
} // namespace sorvane::prototype
