#include "tests/support/Signals.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavAiffBuilder.h"
#include "tests/workspace/session/WorkspaceFixture.h"

#include <cstdlib>
#include <fstream>

namespace sorvane::test {
namespace {

class SamplerLoadingAuditionTest : public WorkspaceTest {
protected:
  juce::File write(const std::string& name, int frames) {
    return juce::File(folder.write(name, wavFloatFile(2, 48000, sine(frames, 48000.0, 220.0, 0.5f, 2))).string());
  }

  static workspace_state::CancelFlag flag() { return std::make_shared<std::atomic<bool>>(false); }

  TempFolder folder;
};

TEST_F(SamplerLoadingAuditionTest, ASecondLoadEndsTheFirstSession) {
  startOutput();
  const auto first = flag();
  workspace->beginSamplerLoadingAudition(write("loop.wav", 4800), 7, first, nullptr);
  const auto* session = workspace->loadingSession(1);
  ASSERT_NE(session, nullptr);
  EXPECT_TRUE(session->sampler);
  EXPECT_EQ(session->sources.size(), 1u);
  ASSERT_NE(session->request, nullptr);
  const auto firstRequest = session->request;

  const auto second = flag();
  workspace->beginSamplerLoadingAudition(write("break.wav", 4800), 8, second, nullptr);
  EXPECT_TRUE(first->load());
  EXPECT_TRUE(firstRequest->cancel->load());
  ASSERT_NE(workspace->loadingSession(1), nullptr);
  EXPECT_EQ(workspace->loadingSession(1)->generation, 8u);
  EXPECT_FALSE(second->load());

  // Ending another generation does nothing; ending this one empties the slot.
  workspace->endLoadingAudition(7, false);
  EXPECT_NE(workspace->loadingSession(1), nullptr);
  workspace->endLoadingAudition(8, false);
  EXPECT_EQ(workspace->loadingSession(1), nullptr);
  EXPECT_TRUE(second->load());
}

TEST_F(SamplerLoadingAuditionTest, TheFirstOfTwoLoadsIsRecordedAsCancelled) {
  const auto log = folder / "readiness.jsonl";
  ::setenv("SORVANE_READINESS_LOG", log.c_str(), 1);
  const bool logging = readiness::enabled(); // the process log opens once, at first use
  ::unsetenv("SORVANE_READINESS_LOG");
  if (!logging)
    GTEST_SKIP() << "the process log stayed closed in this process";

  startOutput();
  const auto file = write("loop.wav", 4800);
  auto record =
      workspace_state::makeImportReadiness(file.getFullPathName(), 7, 48000, false, readiness::captureStamp());
  ASSERT_NE(record, nullptr);
  workspace->beginSamplerLoadingAudition(file, 7, flag(), record);
  workspace->beginSamplerLoadingAudition(write("break.wav", 4800), 8, flag(), nullptr);
  workspace->endLoadingAudition(8, false);

  std::ifstream in(log);
  std::string line;
  bool cancelled = false, retired = false;
  while (std::getline(in, line)) {
    const auto entry = juce::JSON::parse(juce::String(line));
    if (static_cast<juce::int64>(entry["request_id"]) != static_cast<juce::int64>(record->requestId))
      continue;
    const auto event = entry["event"].toString();
    cancelled = cancelled || (entry["kind"] == "sampler_import" && event == "cancelled_or_rejected");
    if (entry["kind"] == "loading_audition" && event == "retired_without_observation") {
      EXPECT_FALSE(retired) << "reported once";
      EXPECT_EQ(entry["route"].toString(), "sampler");
      retired = true;
    }
  }
  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(retired);
}

TEST_F(SamplerLoadingAuditionTest, ASessionIsUnsettledOnceItsFileChangesOnDisk) {
  startOutput();
  // Nothing to wait for without a session, or for another generation.
  EXPECT_TRUE(workspace->loadingAuditionSettled(3, 1));
  const auto file = write("vocal.wav", 4800);
  workspace->beginSamplerLoadingAudition(file, 3, flag(), nullptr);
  EXPECT_TRUE(workspace->loadingAuditionSettled(3, 1));
  EXPECT_TRUE(workspace->loadingAuditionSettled(4, 1));

  write("vocal.wav", 9600); // replaced while it loads
  EXPECT_FALSE(workspace->loadingAuditionSettled(3, 1));
  EXPECT_TRUE(workspace->loadingAuditionSettled(4, 1));
  workspace->endLoadingAudition(3, false);
}

} // namespace
} // namespace sorvane::test
