/*
 * Paints the tempo panel and the stem panel into images and checks a few pixels, bounds and texts
 * in two appearances. A test first brings the view into a state, then for each look sets the
 * appearance, calls updateControls and paints, in that order, so that the picture shows both the
 * state and the look. The same image goes to writeSnapshot under a name made from the state and
 * the look. Expected colours are written once as design values and adapted to the current look
 * when they are compared.
 */
#include "tests/sampler/view/SamplerPlayFixture.h"

#include "app/ui/AdaptedColour.h"
#include "app/ui/AppearanceState.h"

namespace sorvane::test::play {
namespace {

using TempoResult = prototype::MusicAnalyzer::Result<engine::TempoDetection>;

// The two panels as their windows show them, in Dark and Light.
class SamplerViewPanelSnapshotTest : public SamplerPlayTest {
protected:
  static constexpr ui::Appearance looks[] = {ui::Appearance::Dark, ui::Appearance::Light};

  // Adapts the design colour at the moment of the call, so the appearance must still be the one
  // the image was painted in. The inner call needs its qualifier: inside the class the plain name
  // finds this two-argument member first.
  static bool near(juce::Colour actual, juce::Colour design) {
    return test::near(actual, ui::adaptColourToTheme(design), 3);
  }
  // The reddest pixel of an area: red above the other channels.
  static int redLead(const juce::Image& image, juce::Rectangle<int> area) {
    // The lowest lead a pixel can have, so the first pixel replaces it; an empty area returns it
    // unchanged. Red 200, green 90 and blue 80 give 110, and a grey pixel gives 0.
    int lead = -255;
    for (int y = area.getY(); y < area.getBottom(); ++y)
      for (int x = area.getX(); x < area.getRight(); ++x) {
        const auto p = image.getPixelAt(x, y);
        lead = std::max(lead, static_cast<int>(p.getRed()) - std::max(p.getGreen(), p.getBlue()));
      }
    return lead;
  }
};

TEST_F(SamplerViewPanelSnapshotTest, TheTempoPanelWithASuggestionInBothBuilds) {
  install();
  engine::TempoDetection detection;
  detection.status = engine::TempoDetectionStatus::suggestion;
  detection.setTempo(126.0);
  detection.ambiguous = true;
  detection.coversWholeRange = true;
  // Applied once, before the loop: the text and the 126 BPM checked at the end must outlast both
  // host settings and the repaints.
  view->applyTempoResult(TempoResult{detection, {}, 0});
  for (const bool hosted : {false, true}) {
    view->setHostTempoSync(hosted);
    auto& panel = *view->tempoPanel;
    // The bottom row hangs from the lower edge, so its top is at 344 in a height of 390 and at 384
    // in 430.
    const int height = hosted ? 430 : 390;
    ASSERT_EQ(panel.getHeight(), height);
    EXPECT_EQ(view->followHostToggle.isVisible(), hosted);
    EXPECT_EQ(panel.hint.getBounds(), juce::Rectangle<int>(22, height - 46, 244, 30));
    EXPECT_EQ(view->applyTempoButton.getBounds(), juce::Rectangle<int>(370, height - 46, 158, 30));
    for (const auto look : looks) {
      ui::setAppearance(look);
      view->updateControls();
      const auto image = paintComponent(panel);
      writeSnapshot("sampler-tempo-panel-" + std::to_string(height) + "-" + appearanceName(look), image);
      const auto name = std::string(appearanceName(look)) + " " + std::to_string(height);
      EXPECT_TRUE(near(image.getPixelAt(4, 4), juce::Colour(0xff111319))) << name;
      EXPECT_TRUE(near(image.getPixelAt(300, 180), juce::Colour(0xff303744))) << name << ": the divider";
      EXPECT_TRUE(near(image.getPixelAt(16, 300), juce::Colour(0xff1b2029))) << name << ": the target rows";
      // The target rows' panel ends lower in the plug-in, around the toggle.
      EXPECT_EQ(near(image.getPixelAt(16, 350), juce::Colour(0xff1b2029)), hosted) << name;
    }
  }
  EXPECT_EQ(view->tempoStatusLabel.getText(), "Suggested BPM; half or double may also fit.");
  EXPECT_DOUBLE_EQ(view->sourceTempoControl.getValue(), 126.0);
}

TEST_F(SamplerViewPanelSnapshotTest, TheStemPanelIdleRenderingAndFailed) {
  install();
  view->retryOperation = [] {};
  struct State {
    const char* name;
    std::function<void()> enter;
    bool progress, failed;
    const char* button;
  };
  // The states share one view and run in this order. The failed state therefore ends the running
  // operation first and reports the failure after that.
  const std::vector<State> states{
      {"idle", [this] { view->setOperationProgress(false, {}, false, -1.0); }, false, false, "Render stems"},
      {"rendering",
       [this] { view->setOperationProgress(true, "Separating vocals, drums, bass and instruments...", false, 0.6); },
       true, false, "Separating..."},
      {"failed",
       [this] {
         view->setOperationProgress(false, {}, false, -1.0);
         view->setOperationFailure("Could not separate the stems. Check the free disk space, then try again.");
       },
       false, true, "Retry"},
  };
  auto& panel = *view->stemPanel;
  for (const auto& state : states) {
    state.enter();
    // The bar eases towards the progress on its own timer.
    if (state.progress)
      pumpMessages(600);
    EXPECT_EQ(view->renderStemsButton.getButtonText(), state.button) << state.name;
    EXPECT_EQ(view->stemProgress.isVisible(), state.progress) << state.name;
    EXPECT_EQ(view->resetMixButton.isVisible(), state.failed) << state.name;
    for (const auto look : looks) {
      ui::setAppearance(look);
      view->updateControls();
      const auto image = paintComponent(panel);
      writeSnapshot(std::string("sampler-stem-panel-") + state.name + "-" + appearanceName(look), image);
      const auto name = std::string(state.name) + " " + appearanceName(look);
      EXPECT_TRUE(near(image.getPixelAt(4, 4), juce::Colour(0xff111319))) << name;
      // Rows are written as distances up from 348, so this one is row 212.
      EXPECT_TRUE(near(image.getPixelAt(24, 348 - 136), juce::Colour(0xff1b2029))) << name << ": the status area";
      // The progress bar's filled part, left of 60 % of its width.
      const auto bar = image.getPixelAt(60, 348 - 89);
      EXPECT_EQ(near(bar, juce::Colour(0xff1b2029)), !state.progress) << name;
      if (state.progress) {
        // Compares channels instead of an exact colour, so one limit serves both looks.
        EXPECT_GT(static_cast<int>(bar.getRed()) - static_cast<int>(bar.getBlue()), 80) << name << ": amber fill";
      }
      // The failure text is drawn in red.
      EXPECT_EQ(redLead(image, {64, 348 - 134, 492, 30}) > 60, state.failed) << name;
    }
  }
}

} // namespace
} // namespace sorvane::test::play
