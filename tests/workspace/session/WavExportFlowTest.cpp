#include "tests/support/TempFolder.h"
#include "tests/workspace/session/ExportAnswers.h"
#include "tests/workspace/session/SessionFixture.h"

#include <optional>
#include <vector>

namespace sorvane::test {
namespace {

// The export's decisions with no window: the test stands in for the
// choosers and dialogs.
class WavExportFlowTest : public SessionTest {
protected:
  using Phase = prototype::workspace::WavExportPhase;

  // The session's own flow, answered by the test; it remembers its choices
  // in the test's folder.
  void SetUp() override {
    SessionTest::SetUp();
    answering.emplace(session->wavExport());
    session->wavExport().setPreferencesFile(folder("prefs").getChildFile("wav-export.xml"));
  }
  void TearDown() override {
    answering.reset();
    SessionTest::TearDown();
  }
  prototype::workspace::WavExportFlow& exportFlow() { return session->wavExport(); }
  juce::File folder(const char* name) const { return juce::File((temp / name).string()); }

  TempFolder temp;
  std::optional<ExportAnswers> answering;
  ExportAnswers& answers() { return *answering; }
};

// What the options offer follows the job's scopes, each sound's own rate in
// order; a job without scopes offers its request alone, unlabelled.
TEST(WavExportScopeChoices, FollowTheScopesOrTheRequestAlone) {
  using prototype::workspace::WavExportScope;
  const auto sounds = [](std::vector<std::uint32_t> rates) {
    std::vector<IntegerWavExportSound> made;
    for (const auto rate : rates) {
      IntegerWavExportSound sound;
      sound.fileName = "sound.wav";
      sound.audio = std::make_shared<const engine::DecodedAudio>(rate, 1, std::vector<float>(8));
      made.push_back(std::move(sound));
    }
    return made;
  };
  struct Case {
    const char* what;
    std::vector<WavExportScope> scopes;
    std::vector<IntegerWavExportSound> requested;
    std::vector<std::pair<juce::String, std::vector<double>>> expected;
  };
  const Case cases[] = {
      {"scoped: the request is one of the scopes, an empty scope offers no rates",
       {{"Current bank 1", sounds({44100, 48000})}, {"Whole kit", sounds({48000})}, {"Selected pads", {}}},
       sounds({44100, 48000}),
       {{"Current bank 1", {44100.0, 48000.0}}, {"Whole kit", {48000.0}}, {"Selected pads", {}}}},
      {"no scopes: one pad's edited sound", {}, sounds({96000}), {{{}, {96000.0}}}},
      {"no scopes and nothing requested", {}, {}, {{{}, {}}}},
  };
  for (const auto& c : cases) {
    prototype::workspace::WavExportJob job;
    job.scopes = c.scopes;
    job.request.sounds = c.requested;
    const auto choices = job.scopeChoices();
    ASSERT_EQ(choices.size(), c.expected.size()) << c.what;
    for (std::size_t i = 0; i < choices.size(); ++i) {
      EXPECT_EQ(choices[i].label, c.expected[i].first) << c.what;
      EXPECT_EQ(choices[i].sourceRates, c.expected[i].second) << c.what;
    }
  }
}

TEST_F(WavExportFlowTest, TheCommandAsksForTheRightScopeOrSaysWhyNot) {
  auto& flow = exportFlow();
  // No output yet: nothing is asked.
  flow.request({});
  EXPECT_EQ(answers().status, "Wait for the audio output before choosing a WAV export.");
  EXPECT_TRUE(answers().statusIsError);
  EXPECT_FALSE(answers().destination);

  startOutput();
  flow.request({});
  EXPECT_EQ(answers().status, "Load a sound in this export range before exporting WAVs.");
  EXPECT_FALSE(answers().destination);

  // Bank 1 is empty, so the whole kit is offered.
  adopt(stateWithSounds(*session->state(), {{20, {}}}));
  flow.request({});
  EXPECT_EQ(answers().title, "Export WAVs for the whole kit - choose or name a folder");
  ASSERT_TRUE(answers().destination);
  EXPECT_TRUE(answers().prompt);
  EXPECT_FALSE(flow.ready(true)) << "the chooser holds the prompt";

  // The kit changes while the chooser is open: the answer starts nothing.
  const auto chosen = std::move(answers().destination);
  adopt(stateWithSounds(*session->state(), {{21, {}}}));
  chosen(folder("export"));
  EXPECT_EQ(answers().status, "The kit changed while choosing a WAV export folder. Please export again.");
  EXPECT_EQ(flow.job(), nullptr);
  EXPECT_FALSE(answers().prompt);

  // A cancelled chooser leaves nothing behind and says nothing.
  answers().status.clear();
  flow.request({});
  answers().destination(juce::File());
  EXPECT_EQ(flow.job(), nullptr);
  EXPECT_EQ(answers().status, juce::String());
  EXPECT_TRUE(flow.ready(true));
}

TEST_F(WavExportFlowTest, AnotherDestinationReturnsToTheOptionsAndACancelThenEndsIt) {
  auto& flow = exportFlow();
  startOutput();
  adopt(stateWithSounds(*session->state(), {{0, {}}, {1, {}}}));
  flow.request({});
  answers().destination(folder("first"));
  ASSERT_EQ(flow.phase(), Phase::options);
  EXPECT_EQ(flow.job()->request.sounds.size(), 2u);
  // The bank, the kit and no selected pads.
  const auto choices = flow.job()->scopeChoices();
  ASSERT_EQ(choices.size(), 3u);
  EXPECT_EQ(choices[0].label, "Current bank 1");
  EXPECT_EQ(choices[1].sourceRates.size(), 2u);
  EXPECT_TRUE(choices[2].sourceRates.empty());

  // "Change...": the location chooser; its answer lands after the chooser
  // has returned, and the options come back with the new folder.
  flow.optionsAnswered(2, flow.job()->options, 0);
  EXPECT_EQ(flow.phase(), Phase::location);
  EXPECT_EQ(answers().title, "Export WAVs - choose or name a folder");
  answers().destination(folder("second"));
  EXPECT_EQ(flow.phase(), Phase::location);
  ASSERT_TRUE(pumpUntil([&] { return flow.phase() == Phase::options; }));
  EXPECT_EQ(answers().optionsShown, 2);
  EXPECT_EQ(juce::File(flow.job()->request.destination.string()), folder("second"));

  // A scope with no sounds is refused.
  flow.optionsAnswered(1, flow.job()->options, 2);
  EXPECT_EQ(answers().status, "Could not export WAVs: Choose at least one loaded sound to export.");
  EXPECT_EQ(flow.job(), nullptr);

  // Cancel in the options: the job ends once the export work lets it go.
  flow.request({});
  answers().destination(folder("third"));
  flow.optionsAnswered(0, flow.job()->options, 0);
  EXPECT_EQ(flow.phase(), Phase::cancelling);
  EXPECT_EQ(answers().status, "Cancelling WAV export...");
  EXPECT_TRUE(flow.busy());
  ASSERT_TRUE(pumpUntil([&] { return flow.phase() == Phase::idle; }));
  EXPECT_EQ(answers().status, "WAV export cancelled.");
  EXPECT_FALSE(flow.busy());
  EXPECT_FALSE(folder("third").exists());
  EXPECT_FALSE(flow.preferencesFile().exists());
}

} // namespace
} // namespace sorvane::test
