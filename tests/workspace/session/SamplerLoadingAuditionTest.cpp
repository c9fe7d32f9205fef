#include "tests/support/Signals.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavAiffBuilder.h"
#include "tests/workspace/session/SessionFixture.h"

#include <cstdlib>
#include <fstream>

namespace sorvane::test {
namespace {

class SamplerLoadingAuditionTest : public SessionTest {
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
  session->loadingAuditions().beginSampler(write("loop.wav", 4800), 7, first, nullptr);
  const auto* loading = session->loadingAuditions().audition(1);
  ASSERT_NE(loading, nullptr);
  EXPECT_TRUE(loading->sampler);
  EXPECT_EQ(loading->sources.size(), 1u);
  ASSERT_NE(loading->request, nullptr);
  const auto firstRequest = loading->request;

  const auto second = flag();
  session->loadingAuditions().beginSampler(write("break.wav", 4800), 8, second, nullptr);
  EXPECT_TRUE(first->load());
  EXPECT_TRUE(firstRequest->cancel->load());
  ASSERT_NE(session->loadingAuditions().audition(1), nullptr);
  EXPECT_EQ(session->loadingAuditions().audition(1)->generation, 8u);
  EXPECT_FALSE(second->load());

  // Ending another generation does nothing; ending this one empties the slot.
  session->loadingAuditions().endSampler(7, false);
  EXPECT_NE(session->loadingAuditions().audition(1), nullptr);
  session->loadingAuditions().endSampler(8, false);
  EXPECT_EQ(session->loadingAuditions().audition(1), nullptr);
  EXPECT_TRUE(second->load());
}

TEST_F(SamplerLoadingAuditionTest, TheFirstOfTwoLoadsIsRecordedAsCancelled) {
  const auto log = folder / "readiness.jsonl";
  ::setenv("SORVANE_READINESS_LOG", log.c_str(), 1);
  readiness::reopenForTests();
  const bool logging = readiness::enabled();
  ::unsetenv("SORVANE_READINESS_LOG");
  ASSERT_TRUE(logging);

  startOutput();
  const auto file = write("loop.wav", 4800);
  auto record =
      workspace_state::makeImportReadiness(file.getFullPathName(), 7, 48000, false, readiness::captureStamp());
  ASSERT_NE(record, nullptr);
  session->loadingAuditions().beginSampler(file, 7, flag(), record);
  session->loadingAuditions().beginSampler(write("break.wav", 4800), 8, flag(), nullptr);
  session->loadingAuditions().endSampler(8, false);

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
  readiness::reopenForTests(); // later tests do not write to this one's log
}

TEST_F(SamplerLoadingAuditionTest, ASessionIsUnsettledOnceItsFileChangesOnDisk) {
  startOutput();
  // Nothing to wait for without a session, or for another generation.
  EXPECT_TRUE(session->loadingAuditions().settled(3, 1));
  const auto file = write("vocal.wav", 4800);
  session->loadingAuditions().beginSampler(file, 3, flag(), nullptr);
  EXPECT_TRUE(session->loadingAuditions().settled(3, 1));
  EXPECT_TRUE(session->loadingAuditions().settled(4, 1));

  write("vocal.wav", 9600); // replaced while it loads
  EXPECT_FALSE(session->loadingAuditions().settled(3, 1));
  EXPECT_TRUE(session->loadingAuditions().settled(4, 1));
  session->loadingAuditions().endSampler(3, false);
}

TEST_F(SamplerLoadingAuditionTest, AFailedAuditionStreamIsTakenBackFromTheSamplerView) {
  startOutput();
  std::vector<std::pair<std::uint64_t, bool>> handed; // generation, with a stream
  prototype::workspace::LoadingAuditionPart::SamplerHooks hooks;
  hooks.playback = [&](std::uint64_t generation, std::shared_ptr<prototype::StreamingPreview> stream) {
    handed.emplace_back(generation, stream != nullptr);
  };
  session->loadingAuditions().setSamplerHooks(hooks);
  const auto broken = juce::File(folder.write("broken.wav", std::string("RIFF, but not a sound")).string());
  session->loadingAuditions().beginSampler(broken, 5, flag(), nullptr);
  const auto request = session->loadingAuditions().audition(1)->request;
  ASSERT_NE(request, nullptr);
  ASSERT_TRUE(pumpUntil([&] {
    session->loadingAuditions().publish();
    return request->finished;
  }));
  EXPECT_EQ(handed, (std::vector<std::pair<std::uint64_t, bool>>{{5, false}}));
  session->loadingAuditions().publish(); // once per request
  EXPECT_EQ(handed.size(), 1u);
  session->loadingAuditions().setSamplerHooks({});
  session->loadingAuditions().endSampler(5, false);
}

} // namespace
} // namespace sorvane::test
