/*
 * Drives the kit loudness mixer through its own controls, with recorded callbacks in place of a
 * workspace. Kit builds the pad data, and Mixer hands it to the preview and collects what the
 * preview asks for. Analysis runs on a job pool and its outcome is picked up by poll, so tests
 * settle before they rely on a plan. Button clicks arrive through the message queue, so messages
 * are pumped before their effect is checked. Tests that need an analysis still pending block a
 * pool with a gate and open it later.
 */
#include "workspace/view/KitLoudnessMatchPreview.h"

#include "app/ui/AppearancePalette.h"
#include "tests/analysis/frontends/FrontEndFixtures.h"
#include "tests/app/GuiFixture.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace sorvane::prototype {
namespace {

using Input = KitLoudnessAnalyzer::Input;
namespace gui = sorvane::test;
namespace jobs = sorvane::prototype::test;

std::shared_ptr<const engine::DecodedAudio> noiseAudio(std::uint64_t seed, float amplitude) {
  return std::make_shared<engine::DecodedAudio>(48000, 2, sorvane::test::noise(24000, seed, amplitude, 2));
}

// The last byte is the pad index plus one, so pad 37 gets 38 and indexes 0 to 255 all give
// different IDs.
domain::LayerId layer(std::size_t n) {
  domain::LayerId::Bytes bytes{};
  bytes[0] = 0x40;
  bytes[15] = static_cast<std::uint8_t>(n + 1);
  return domain::LayerId(bytes);
}

// Pads by index with noise of rising level; names "Sound N".
struct Kit {
  // The three lists run in parallel: entry i of each describes the same pad, in the order the pads
  // were passed, not by pad index.
  std::vector<Input> inputs;
  juce::StringArray names;
  std::vector<domain::SampleEditSettings> edits;
  // The seed also scales the level, so Kit{0, 1, 32} gets amplitudes 0.05, 0.10 and 0.15, and pad
  // 32 is named "Sound 3". Passing an amplitude needs parentheses, as in Kit({0}, 0.9f), because
  // plain braces list pads.
  Kit(std::initializer_list<std::size_t> pads, float amplitude = 0.05f) {
    std::uint64_t seed = 1;
    for (const auto pad : pads) {
      inputs.push_back({domain::PadAddress::fromIndex(pad), layer(pad), noiseAudio(seed, amplitude * seed), {}, 1, {}});
      names.add("Sound " + juce::String(seed));
      edits.push_back({});
      ++seed;
    }
  }
};

// The Mixer with its callbacks recorded.
struct Mixer {
  std::unique_ptr<KitLoudnessMatchPreview> preview;
  std::vector<engine::KitLoudnessMatchPlan> matches;
  std::vector<std::pair<int, std::int32_t>> volumes;
  int resets = 0;
  int closes = 0;
  // What the preview hears when it asks whether its kit is still current; a test clears it to
  // imitate a kit changed elsewhere.
  bool current = true;
  // The callbacks capture this, so a Mixer must stay where it was built. The kit is taken by
  // value: later edits to a test's own Kit reach the preview only through setInputs.
  Mixer(BackgroundJobs& pool, Kit kit) {
    preview = std::make_unique<KitLoudnessMatchPreview>(pool, kit.inputs, kit.names, kit.edits);
    preview->isCurrent = [this] { return current; };
    preview->onMatchAll = [this](const engine::KitLoudnessMatchPlan& plan) { matches.push_back(plan); };
    preview->onPadVolume = [this](domain::PadAddress pad, std::int32_t gain) {
      volumes.emplace_back(static_cast<int>(pad.index()), gain);
    };
    preview->onResetAll = [this] { ++resets; };
    preview->onClose = [this] { ++closes; };
  }
  // Polls on the test's thread without pumping messages, for at most 20 seconds. True means the
  // analysis has ended, not that it gave a plan, which is why tests check hasPlan separately.
  bool settle() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (preview->isAnalysing() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      preview->poll();
    }
    return !preview->isAnalysing();
  }
  juce::String status() { return preview->statusLine().getText(); }
};

class KitLoudnessMatchPreviewTest : public gui::GuiTest {
protected:
  // The cast comes before the shift because 8 << 30 is 8589934592, too large for a 32-bit int.
  BackgroundJobs pool = BackgroundJobs::create({2, 8, std::uint64_t{8} << 30});
};

TEST_F(KitLoudnessMatchPreviewTest, OnePadCountsAsOneAndLightsOnlyItsBank) {
  Mixer mixer(pool, Kit{37});
  auto& preview = *mixer.preview;
  EXPECT_EQ(preview.padCountLabel().getText(), "1 pad");
  EXPECT_EQ(preview.bankSelector().getNumItems(), 9);
  // Banks hold 16 pads, so pad 37 is bank index 2, pad 5 within it: bit 5 of the mask. Item 1
  // covers all banks and shows the same bit.
  EXPECT_EQ(preview.bankSelector().maskForItem(1), 1u << 5);
  // Items 2 to 9 are the eight banks, so bank index 2 is item 4 and the others must stay dark.
  for (int id = 2; id <= 9; ++id)
    EXPECT_EQ(preview.bankSelector().maskForItem(id), id == 4 ? 1u << 5 : 0u) << id;
  EXPECT_EQ(mixer.status(), "Analyzing...");
  ASSERT_TRUE(mixer.settle());
  EXPECT_TRUE(preview.hasPlan());
  EXPECT_EQ(mixer.status(), "");
  EXPECT_TRUE(preview.matchAllButton().isEnabled());
  Mixer three(pool, Kit{0, 1, 2});
  EXPECT_EQ(three.preview->padCountLabel().getText(), "3 pads");
}

TEST_F(KitLoudnessMatchPreviewTest, ABankFilterHidesOtherBanksButMatchAllCoversEveryBank) {
  Mixer mixer(pool, Kit{0, 1, 32});
  auto& preview = *mixer.preview;
  ASSERT_TRUE(mixer.settle());
  // Pad 32 is the first pad of bank index 2, hence item 4. The synchronous notification applies
  // the filter before the channels are read.
  preview.bankSelector().setSelectedId(4, juce::sendNotificationSync); // "Bank 3"
  const auto& channels = preview.mixerChannels();
  ASSERT_EQ(channels.size(), 3u);
  EXPECT_FALSE(channels[0]->isVisible());
  EXPECT_FALSE(channels[1]->isVisible());
  EXPECT_TRUE(channels[2]->isVisible());
  EXPECT_TRUE(preview.hasPlan()) << "a bank change only filters";
  preview.matchAllButton().triggerClick();
  gui::pumpMessagesUntil([&] { return !mixer.matches.empty(); }, 2000);
  ASSERT_EQ(mixer.matches.size(), 1u);
  ASSERT_EQ(mixer.matches[0].pads.size(), 3u);
  EXPECT_EQ(mixer.matches[0].pads[0].pad.index(), 0u);
  // Pad 0 is hidden by the filter, so a changed gain here shows that the plan was not narrowed to
  // the visible bank.
  EXPECT_NE(mixer.matches[0].pads[0].matchedEdit.gain, 0) << "bank 1 is matched too";
  // The callback only records the plan and nothing reports the change as finished, so the status
  // stays at updating.
  EXPECT_EQ(mixer.status(), "Updating volumes...");
}

TEST_F(KitLoudnessMatchPreviewTest, MatchAllWhileAnalysingWaitsForThePlanAndAppliesItOnce) {
  auto single = jobs::onePool();
  const auto other = single.makeOwner();
  jobs::Gate gate;
  // Keeps the analysis from running until the gate opens, so the click below is sure to come
  // before there is a plan.
  jobs::occupyWorker(single, other, gate);
  Mixer mixer(single, Kit{0, 1});
  auto& preview = *mixer.preview;
  EXPECT_EQ(mixer.status(), "Analyzing...");
  preview.matchAllButton().triggerClick();
  gui::pumpMessages(30);
  EXPECT_EQ(mixer.status(), "Matching...");
  EXPECT_FALSE(preview.matchAllButton().isEnabled());
  EXPECT_TRUE(mixer.matches.empty());
  gate.open();
  ASSERT_TRUE(mixer.settle());
  // No messages are pumped since the gate opened, so the waiting match was delivered by a poll
  // inside settle. The further poll and pump below must not deliver it again.
  EXPECT_EQ(mixer.matches.size(), 1u);
  preview.poll();
  gui::pumpMessages(30);
  EXPECT_EQ(mixer.matches.size(), 1u);
}

TEST_F(KitLoudnessMatchPreviewTest, PadsAlreadyMatchedSayAllPadsMatchedAndDisableMatchAll) {
  Kit kit{0, 16};
  Mixer mixer(pool, kit);
  ASSERT_TRUE(mixer.settle());
  mixer.preview->matchAllButton().triggerClick();
  gui::pumpMessagesUntil([&] { return !mixer.matches.empty(); }, 2000);
  ASSERT_EQ(mixer.matches.size(), 1u);
  // Plays the workspace's part: the planned edits become the pads' edits, in the analysis inputs
  // and in the separate edit list alike.
  for (std::size_t i = 0; i < kit.inputs.size(); ++i) {
    kit.inputs[i].edit = mixer.matches[0].pads[i].matchedEdit;
    kit.edits[i] = kit.inputs[i].edit;
  }
  // Ends the update that Match All began, then the new inputs start another analysis, which finds
  // nothing left to change. Reset stays enabled because the pads now carry gains.
  mixer.preview->setUpdating(false);
  mixer.preview->setInputs(kit.inputs, kit.names, kit.edits);
  ASSERT_TRUE(mixer.settle());
  EXPECT_EQ(mixer.status(), "All pads matched");
  EXPECT_FALSE(mixer.preview->matchAllButton().isEnabled());
  EXPECT_TRUE(mixer.preview->resetAllButton().isEnabled());
}

TEST_F(KitLoudnessMatchPreviewTest, ACeilingChangeCancelsTheAnalysisAndPlansAtTheNewCeiling) {
  auto single = jobs::onePool();
  const auto other = single.makeOwner();
  jobs::Gate gate;
  jobs::occupyWorker(single, other, gate);
  Mixer mixer(single, Kit({0}, 0.9f));
  auto& preview = *mixer.preview;
  preview.ceilingSelector().setSelectedId(4); // -12 dBFS
  EXPECT_TRUE(preview.isAnalysing());
  gate.open();
  ASSERT_TRUE(mixer.settle());
  preview.matchAllButton().triggerClick();
  gui::pumpMessagesUntil([&] { return !mixer.matches.empty(); }, 2000);
  ASSERT_EQ(mixer.matches.size(), 1u);
  // -12 dBFS is 10^(-0.6), about 0.251 of full scale, well below the 0.9 amplitude given to the
  // noise. The peak may be lower than the ceiling but not above it.
  EXPECT_LE(mixer.matches[0].pads[0].matchedSamplePeak, std::pow(10.0, -12.0 / 20.0) + 1e-6);
}

TEST_F(KitLoudnessMatchPreviewTest, AWorkspaceFailureFreezesEverythingButClose) {
  Mixer mixer(pool, Kit{0, 1});
  auto& preview = *mixer.preview;
  preview.setVisible(true);
  preview.addToDesktop(0);
  ASSERT_TRUE(mixer.settle());
  // The fader works in decibels and the callback in thousandths of one, so -6.0 arrives as -6000.
  // Synchronous notification makes the callback run before the next line.
  preview.mixerChannels()[0]->fader().setValue(-6.0, juce::sendNotificationSync);
  ASSERT_EQ(mixer.volumes.size(), 1u);
  EXPECT_EQ(mixer.volumes[0], std::make_pair(0, -6000));
  EXPECT_EQ(mixer.status(), "Updating volumes...");
  preview.finishChange("Could not adjust volume: the disk is full.");
  // The casts give the list one element type, since the controls are of different classes.
  for (juce::Component* control : {static_cast<juce::Component*>(&preview.ceilingSelector()),
                                   static_cast<juce::Component*>(&preview.bankSelector()),
                                   static_cast<juce::Component*>(&preview.matchAllButton()),
                                   static_cast<juce::Component*>(&preview.resetAllButton()),
                                   static_cast<juce::Component*>(preview.mixerChannels()[0].get())})
    EXPECT_FALSE(control->isEnabled()) << control->getTitle();
  EXPECT_TRUE(preview.closeButton().isEnabled());
  EXPECT_FALSE(preview.statusLine().isVisible());
  EXPECT_EQ(preview.errorPopup().shownDetails(), "Could not adjust volume: the disk is full.");
  EXPECT_EQ(preview.mixerChannels()[0]->gain(), 0) << "the fader returns to the pad's gain";
  preview.poll();
  EXPECT_FALSE(preview.isAnalysing()) << "stays frozen";
  // A click on the disabled button must not reach the workspace, even after messages have been
  // pumped.
  preview.resetAllButton().triggerClick();
  gui::pumpMessages(20);
  EXPECT_EQ(mixer.resets, 0);
  preview.removeFromDesktop();
}

TEST_F(KitLoudnessMatchPreviewTest, AChangedKitFreezesTheMixerWithItsText) {
  Mixer mixer(pool, Kit{0});
  // The change is noticed by poll, with no need to let the analysis finish first.
  mixer.current = false;
  mixer.preview->poll();
  EXPECT_EQ(mixer.preview->errorPopup().shownDetails(),
            "The kit, audio output or effect tempo changed. Close and reopen Mixer.");
  EXPECT_FALSE(mixer.preview->matchAllButton().isEnabled());
}

// The second key press is still consumed but must not ask to close again. The analysis, never
// settled here, has to be over after the first.
TEST_F(KitLoudnessMatchPreviewTest, EscapeTwiceClosesOnce) {
  Mixer mixer(pool, Kit{0});
  const juce::KeyPress escape(juce::KeyPress::escapeKey);
  EXPECT_TRUE(mixer.preview->keyPressed(escape));
  EXPECT_TRUE(mixer.preview->keyPressed(escape));
  EXPECT_EQ(mixer.closes, 1);
  EXPECT_FALSE(mixer.preview->isAnalysing());
}

TEST_F(KitLoudnessMatchPreviewTest, SnapshotsOfThreePadsWithTheirPeaksAndOfTheBankPopup) {
  for (const auto appearance : {ui::Appearance::Dark, ui::Appearance::Light}) {
    // Set before the Mixer is built, so its controls are created under this appearance. The
    // setting is global, so dark is restored after the loop.
    ui::setAppearance(appearance);
    Mixer mixer(pool, Kit{0, 1, 18});
    ASSERT_TRUE(mixer.settle());
    ASSERT_TRUE(mixer.preview->hasPlan());
    const auto peak = mixer.preview->mixerChannels()[0]->peakLabel().getText();
    EXPECT_TRUE(peak.containsChar('.')) << peak;
    const auto image = gui::paintComponent(*mixer.preview);
    gui::writeSnapshot(std::string("mixer-") + gui::appearanceName(appearance), image);
    // Expected colours are written as their dark values and converted for the appearance under
    // test.
    EXPECT_TRUE(gui::near(image.getPixelAt(4, 4), ui::appearanceColour(juce::Colour(0xff1d212a), appearance), 4));
    const auto matchAll = mixer.preview->matchAllButton().getBounds();
    EXPECT_TRUE(gui::near(image.getPixelAt(matchAll.getX() + 8, matchAll.getCentreY()),
                          ui::appearanceColour(juce::Colour(0xfff0a83a), appearance), 24));
  }
  ui::setAppearance(ui::Appearance::Dark);

  Mixer mixer(pool, Kit{0, 1, 18});
  auto& preview = *mixer.preview;
  preview.setVisible(true);
  preview.addToDesktop(juce::ComponentPeer::windowIsTemporary);
  // The popup is a desktop component of its own. It is told from other windows by height: nine
  // items of at least 42 pixels make 378.
  const auto findMenu = [&]() -> juce::Component* {
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
      if (auto* c = juce::Desktop::getInstance().getComponent(i);
          c != &preview && c->isShowing() && c->getHeight() >= 9 * 42)
        return c;
    return nullptr;
  };
  // A menu closes at once while no window of the process has the focus: a
  // bare X server gives none unless asked, and test processes sharing the
  // display take it from each other.
  juce::Component* menu = nullptr;
  // Each attempt waits up to 3 seconds for the focus and 3 more for the menu, so five failed ones
  // take about half a minute.
  for (int attempt = 0; attempt < 5 && menu == nullptr; ++attempt) {
    preview.toFront(true);
    gui::pumpMessagesUntil([] { return juce::Process::isForegroundProcess(); }, 3000);
    preview.bankSelector().showPopup();
    // Looked for again after the messages are pumped: a desktop window found
    // first can be gone by then.
    gui::pumpMessagesUntil([&] { return findMenu() != nullptr; }, 3000);
    gui::pumpMessages(100);
    menu = findMenu();
  }
  // Only a missing focus excuses a missing menu; with the focus held, the assertion below fails
  // the test. The window is removed first because the skip returns at once.
  if (menu == nullptr && !juce::Process::isForegroundProcess()) {
    preview.removeFromDesktop();
    GTEST_SKIP() << "another process kept the keyboard focus";
  }
  ASSERT_NE(menu, nullptr) << "the bank popup did not open";
  const auto popup = gui::paintComponent(*menu);
  gui::writeSnapshot("mixer-bank-popup", popup);
  EXPECT_GE(popup.getHeight(), 9 * 42);
  // Pumping afterwards lets the menu finish closing while the preview it belongs to still exists.
  juce::PopupMenu::dismissAllActiveMenus();
  gui::pumpMessages(50);
  preview.removeFromDesktop();
}

} // namespace
} // namespace sorvane::prototype
