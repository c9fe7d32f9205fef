#include "tests/support/Signals.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavAiffBuilder.h"
#include "tests/workspace/session/WorkspaceFixture.h"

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
