/*
 * Checks which sources the sampler's menus offer, when a captured menu choice may still be
 * applied, and when a cue bank can be cleared. Tests build kits through real cue assignments and
 * then adopt edited copies of the state. A menu request remembers the state and current pad it was
 * captured with, and the later checks compare it with the session as it has become.
 */
#include "kit/PadPlaybackSettingsFactory.h"
#include "tests/support/TempFolder.h"
#include "tests/workspace/session/SessionFixture.h"

#include <gmock/gmock.h>

#include <optional>
#include <vector>

namespace sorvane::test {
namespace {

using prototype::SamplerCue;
using prototype::workspace::SamplerViewMenuRequest;

// Two seconds at 48000 Hz, long enough for cues that start 12000 frames apart.
constexpr std::uint64_t loopFrames = 96000;

// Keeps the given pad order and moves the start on by 12000 each time: {2, 1, 3} puts pad 2 at 0,
// pad 1 at 12000 and pad 3 at 24000.
std::vector<SamplerCue> cuesOn(std::initializer_list<int> pads) {
  std::vector<SamplerCue> cues;
  std::uint64_t start = 0;
  for (const int pad : pads) {
    cues.push_back({pad, start, 0, 0, domain::StretchEngine::Orlith});
    start += 12000;
  }
  return cues;
}

class SamplerSourceMenusTest : public SessionTest {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    startOutput();
    session->samplerStatus().setHandler([this](const juce::String& text, bool) { status = text; });
  }

  // Every source is called loop.wav and differs only by folder and seed, which makes the menu tell
  // equal names apart.
  prototype::LoadedSample loop(const std::string& folder, int seed) {
    return importedTestLoop(juce::File((temp / folder / "loop.wav").string()), loopFrames, 48000.0, seed);
  }

  void assign(const prototype::LoadedSample& source, std::vector<SamplerCue> cues) {
    session->cueAssignment().request(source, std::move(cues));
    ASSERT_TRUE(pumpUntil([this] { return idle() && !session->cueAssignment().inFlight(); }));
    // The undo label proves that the assignment became an edit of the kit. If it did not, the last
    // status text is printed with the failure.
    ASSERT_EQ(session->undoHistory().entries().undo.back().label, "assign sampler cues") << status;
  }

  // The pad's one layer with its trim taken away.
  void untrim(int pad) {
    // Edits a copy and adopts it, so the session gets a new state object and requests that
    // captured the old one can notice the change.
    auto next = std::make_shared<workspace_state::State>(*session->state());
    const auto& layer = next->kit.pad(static_cast<std::size_t>(pad)).layers().front();
    auto edit = layer.edit();
    edit.trimStart = 0;
    edit.trimEnd.reset();
    next->kit.setLayerEdit(layer.id(), edit);
    adopt(std::move(next));
  }

  TempFolder temp;
  juce::String status;
};

// The cues are given out of order on purpose: {2, 1, 3} must yield 1 and {17, 16} must yield 16,
// the lowest pad and not the first assigned. Menu texts count pads from 1, so index 1 reads "Pad
// 2".
TEST_F(SamplerSourceMenusTest, CurrentListsEachTrimmedSourceOnceByItsLowestPad) {
  const auto first = loop("takes", 3), second = loop("other takes", 4);
  assign(first, cuesOn({2, 1, 3}));
  assign(second, cuesOn({17, 16}));

  // Same file name: each item says its pad.
  EXPECT_THAT(session->samplerMenus().reopenablePads(), ::testing::ElementsAre(1, 16));
  const auto texts = prototype::workspace::samplerSourceMenuTexts(
      *session->state(), session->samplerMenus().reopenablePads(), juce::File());
  EXPECT_EQ(texts, juce::StringArray({"loop.wav (Pad 2)", "loop.wav (Pad 17)"}));

  // A render under the render root is listed by the source's name.
  const auto root = juce::File((temp / "other takes").string());
  // With the second folder as render root its entry loses the extension. The two texts now differ,
  // so neither needs a pad number.
  EXPECT_EQ(prototype::workspace::samplerSourceMenuTexts(*session->state(), {1, 16}, root),
            juce::StringArray({"loop.wav", "loop"}));

  // Pad 16 loses its trim: pad 17 stands for the second source now.
  untrim(16);
  EXPECT_THAT(session->samplerMenus().reopenablePads(), ::testing::ElementsAre(1, 17));
  // Without any trimmed pad a source is not listed at all.
  untrim(17);
  EXPECT_THAT(session->samplerMenus().reopenablePads(), ::testing::ElementsAre(1));
}

// Two separate answers are checked. A request stops being current when the kit or the current pad
// changes; a choice is also refused for a newer source request, running or waiting work, an open
// confirmation, a missing pad or a restarted output.
TEST_F(SamplerSourceMenusTest, AChoiceAppliesOnlyWhileEverythingItSawStillHolds) {
  const auto source = loop("takes", 3);
  assign(source, cuesOn({0, 1}));
  struct Case {
    const char* name;
    std::function<void(SamplerViewMenuRequest&)> change;
    bool current, allowed;
  };
  const std::vector<Case> cases = {
      {"nothing changed", [](auto&) {}, true, true},
      {"another current pad", [this](auto&) { session->setCurrentPad(5); }, false, false},
      {"a new source request", [this](auto&) { session->samplerSources().advanceGeneration(); }, true, false},
      {"a sampler operation", [this](auto&) { session->samplerOperations().setBusy(true); }, true, false},
      {"a source load", [this](auto&) { session->samplerSources().beginLoad(); }, true, false},
      {"a cue assignment waiting",
       [this, &source](auto&) {
         session->cueAssignment().setWaiting(
             prototype::workspace::SamplerCueAssignmentPart::Request{source, {}, session->state()->kit.id()});
       },
       true, false},
      {"a confirmation", [this](auto&) { session->document().setConfirmationOpen(true); }, true, false},
      {"no pad", [](auto& request) { request.pad = -1; }, true, false},
      {"another kit", [this](auto&) { untrim(0); }, false, false},
      {"the output restarted",
       [this](auto&) {
         device = std::make_unique<FakeAudioDevice>(48000.0);
         session->engineAudio().audioDeviceAboutToStart(device.get());
       },
       true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case that moves to pad 5 leaves it selected, so each round starts from pad 0 again.
    session->setCurrentPad(0);
    auto request = session->samplerMenus().capture(1);
    EXPECT_EQ(request.state, session->state());
    EXPECT_EQ(request.currentPad, 0);
    c.change(request);
    EXPECT_EQ(session->samplerMenus().requestCurrent(request), c.current);
    EXPECT_EQ(session->samplerMenus().choiceAllowed(request), c.allowed);
    // Undoes every flag whichever case ran. The kit without its trim stays, which does no harm
    // because each round captures a fresh request.
    session->samplerOperations().setBusy(false);
    session->samplerSources().endLoad();
    session->cueAssignment().setWaiting(std::nullopt);
    session->document().setConfirmationOpen(false);
    ASSERT_TRUE(pumpUntil([this] { return idle() && session->outputCurrent(); }));
  }
}

// A bank is 16 pads and any pad in it can stand for it: pad 40 asks about 32 to 47, pad 79 about
// 64 to 79, and pad 80 already belongs to the next bank.
TEST_F(SamplerSourceMenusTest, ClearAllNeedsACueSourceOrOwnPlaybackInTheBank) {
  // Bank 2 holds plain sounds only.
  adopt(stateWithSounds(*session->state(), {{32, {}}, {33, {}}}));
  EXPECT_FALSE(prototype::workspace::cueBankClearable(*session->state(), 40));

  auto choked = std::make_shared<workspace_state::State>(*session->state());
  // Playback settings on pad 33 alone are enough, although no pad in this bank holds a cue.
  choked->kit.setPadPlayback(33, domain::makePadPlaybackSettings(16, 3, 0, 5, 0, 0, 0, 100));
  adopt(choked);
  EXPECT_TRUE(prototype::workspace::cueBankClearable(*session->state(), 40));

  assign(loop("takes", 3), cuesOn({64}));
  EXPECT_TRUE(prototype::workspace::cueBankClearable(*session->state(), 79));
  EXPECT_FALSE(prototype::workspace::cueBankClearable(*session->state(), 80));
}

} // namespace
} // namespace sorvane::test
