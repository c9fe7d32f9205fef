#include "app/ui/AppearanceState.h"
#include "app/ui/SorvaneLookAndFeel.h"
#include "app/ui/ThemeColours.h"
#include "tests/workspace/window/WorkspaceFixture.h"

namespace sorvane::test {
namespace {

// Rendered blocks, so that queued triggers reach the engine's voices and
// sounds play on.
void renderBlocks(prototype::SamplerAudio& engine, int blocks) {
  std::vector<float> left(256), right(256);
  float* outputs[] = {left.data(), right.data()};
  for (int i = 0; i < blocks; ++i)
    engine.audioDeviceIOCallbackWithContext(nullptr, 0, outputs, 2, 256, {});
}

void writePng(const std::string& name, const juce::Image& image) {
  juce::File(SORVANE_SNAPSHOT_DIR).createDirectory();
  juce::File file(juce::String(SORVANE_SNAPSHOT_DIR) + "/" + name + ".png");
  file.deleteFile();
  juce::FileOutputStream out(file);
  juce::PNGImageFormat().writeImageToStream(image, out);
}

// Mean per-channel difference of two equally sized images.
double difference(const juce::Image& a, const juce::Image& b) {
  double sum = 0.0;
  for (int y = 0; y < a.getHeight(); ++y)
    for (int x = 0; x < a.getWidth(); ++x) {
      const auto p = a.getPixelAt(x, y), q = b.getPixelAt(x, y);
      sum += std::abs(p.getRed() - q.getRed()) + std::abs(p.getGreen() - q.getGreen()) +
             std::abs(p.getBlue() - q.getBlue());
    }
  return sum / (3.0 * a.getWidth() * a.getHeight());
}

int pixelsNear(const juce::Image& image, juce::Colour colour, int tolerance) {
  int count = 0;
  for (int y = 0; y < image.getHeight(); ++y)
    for (int x = 0; x < image.getWidth(); ++x) {
      const auto p = image.getPixelAt(x, y);
      if (std::abs(p.getRed() - colour.getRed()) <= tolerance &&
          std::abs(p.getGreen() - colour.getGreen()) <= tolerance &&
          std::abs(p.getBlue() - colour.getBlue()) <= tolerance)
        ++count;
    }
  return count;
}

class PlayerFeedbackTest : public WorkspaceTest {
protected:
  void SetUp() override {
    WorkspaceTest::SetUp();
    startOutput();
    // The window's look and feel, as the program sets it.
    workspace->setLookAndFeel(&lookAndFeel);
    workspace->setBounds(0, 0, 1060, 800);
  }
  void TearDown() override {
    ui::setAppearance(ui::Appearance::Dark);
    workspace->setLookAndFeel(nullptr);
    WorkspaceTest::TearDown();
  }
  ui::SorvaneLookAndFeel lookAndFeel;
  juce::Image padImage(int slot) { return workspace->createComponentSnapshot(padBounds(slot)); }
};

// A pad lights while it sounds, as a player sees it on the Play page: the
// struck pad against itself at rest once its sound ended.
TEST_F(PlayerFeedbackTest, AStruckPadShowsItsHitLightUntilItsSoundEnds) {
  adopt(stateWithSounds(*workspace->session().state(), {{0, {}}, {5, {48000, 24000, "Hit"}}}));
  workspace->refreshPadButtons(false);
  workspace->showView(static_cast<int>(prototype::WorkspaceView::Play));
  const auto resting = padImage(5);
  workspace->engineAudio().queuePadTrigger(5, 1.0f, {}, 0.0, false);
  renderBlocks(workspace->engineAudio(), 1);
  ASSERT_NE(workspace->engineAudio().padStatus(5).active, 0);
  ASSERT_TRUE(pumpUntil(
      [this] { return workspace->padButton(5).flashUntil > juce::Time::getMillisecondCounterHiRes() + 5.0; }));
  const auto lit = padImage(5);
  writePng("workspace-pad-hit",
           workspace->createComponentSnapshot(padBounds(5).expanded(workspace->padButton(5).getWidth(), 0)));
  // Lit, the face takes 0.08 more of the pad colour and a strong outline.
  EXPECT_GT(difference(lit, resting), 10.0) << "the hit light shows";

  renderBlocks(workspace->engineAudio(), 100);
  ASSERT_TRUE(pumpUntil([this] {
    return workspace->engineAudio().padStatus(5).active == 0 && workspace->padButton(5).flashUntil == 0.0;
  }));
  EXPECT_LT(difference(padImage(5), resting), 1.0) << "and goes out with the sound";
}

// In Light the footer's "Stop all" carries dark ink on its light face, as an
// enabled command does.
TEST_F(PlayerFeedbackTest, TheLightFooterShowsStopAllEnabled) {
  ui::setAppearance(ui::Appearance::Light);
  ui::refreshAppearanceTree(*workspace);
  juce::Component* stop = nullptr;
  for (auto* child : workspace->getChildren())
    if (child->getTitle() == "Stop all sounds")
      stop = child;
  ASSERT_NE(stop, nullptr);
  ASSERT_TRUE(stop->isShowing() || stop->isVisible());
  ASSERT_TRUE(stop->isEnabled());
  const auto footer = workspace->getLocalBounds().withTop(stop->getY() - 8).withBottom(stop->getBottom() + 8);
  writePng("workspace-footer-light", workspace->createComponentSnapshot(footer));
  const auto button = workspace->createComponentSnapshot(stop->getBoundsInParent());
  const auto& palette = ui::appearancePalette(ui::Appearance::Light);
  EXPECT_GT(pixelsNear(button, palette.text(), 40), 20) << "the icon and the label in the palette's text colour";
  EXPECT_EQ(pixelsNear(button, palette[ui::PaletteRole::textOnAccent], 12), 0) << "no pale ink on the pale face";
}

} // namespace
} // namespace sorvane::test
