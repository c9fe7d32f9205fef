/*
 * Runs the equalizer page of the edit view: it creates the panel on the first visit, links it to
 * the view's settings and moves it between the page and a window of its own. The view owns the
 * panel throughout, and the window merely displays it. Previews and listening leave through
 * callbacks on a copy of the working settings, whereas a commit changes the working settings and
 * applies them. Playback state comes in through setters that skip a panel not yet created. Calls
 * to the outside can delete the view, hence the weak references held across them.
 */
#include "edit/view/EditView.h"
#include "edit/view/SampleEffectsPanel.h"
#include "edit/view/SampleEqualizerPanel.h"

#include <algorithm>
#include <cmath>

namespace sorvane::prototype {
namespace {

// These limits serve both the user's resizing and the fit to the display, so a restored window
// obeys the same range as a dragged one.
constexpr int minimumWindowWidth = 520, minimumWindowHeight = 380;
constexpr int maximumWindowWidth = 2400, maximumWindowHeight = 1600;

// The equalizer's own window. Closing it hands the panel back to the page,
// which deletes the window from inside the callback: the call runs on a copy.
class EqualizerWindow : public juce::DocumentWindow {
public:
  EqualizerWindow()
      : juce::DocumentWindow("Equalizer - Sorvane", juce::Colour(0xff17191d),
                             juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, true) {}
  ~EqualizerWindow() override { onClose = nullptr; }

  void closeButtonPressed() override {
    if (onClose) {
      const auto close = onClose;
      close();
    }
  }

  std::function<void()> onClose;
};

} // namespace

// The equalizer's gesture and listening end before the page changes; false
// when the page went away meanwhile.
bool EditView::finishEqualizerInteraction() {
  if (equalizerPanel == nullptr)
    return true;
  juce::WeakReference<EditView> self(this);
  // The panel's callbacks lead back into this view and on to its owner, so the view and then the
  // panel pointer are checked again before listening is stopped.
  equalizerPanel->finishGestures();
  if (self == nullptr)
    return false;
  if (equalizerPanel != nullptr)
    equalizerPanel->stopListening();
  return self != nullptr;
}

bool EditView::showEqualizer() {
  if (equalizerShown || interactionUnderWay())
    return false;
  juce::WeakReference<EditView> self(this);
  if (effectsPanel != nullptr) {
    endEffectGestures(*effectsPanel);
    if (self == nullptr)
      return false;
  }
  // The commit can hold the page back in two ways, by returning false or by setting this flag.
  // Either one leaves the current page open.
  bool stay = false;
  if (!commitBeforePageSwitch(stay) || stay)
    return false;
  if (equalizerPanel == nullptr)
    createEqualizerPanel();
  // A panel created just now has missed the earlier updates, so it gets the sound, settings and
  // pending state in full.
  equalizerPanel->setSound(sound, workingSettings, titleLabel.getText());
  equalizerPanel->setSettings(workingSettings.equalizer, hasEditableSound(), false);
  equalizerPanel->setUpdating(soundUpdating || equalizerPreviewPending);
  effectsShown = false;
  equalizerShown = true;
  refreshFields(!hasEditableSound(), 0);
  resized();
  repaint();
  // The pad plays the page's settings while the equalizer is edited.
  if (hasEditableSound() && onEqualizerLiveChange)
    onEqualizerLiveChange(workingSettings);
  return true;
}

void EditView::createEqualizerPanel() {
  equalizerPanel = std::make_unique<SampleEqualizerPanel>();
  addChildComponent(*equalizerPanel);
  auto& panel = *equalizerPanel;
  panel.onCommit = [this](const SampleEqualizerPanel::Settings& equalizer) {
    // This also takes in text typed into a numeric field but not yet committed. No value means
    // that the text was refused or the audio is not ready, and then the equalizer change is
    // dropped.
    auto current = currentEditSettings();
    if (!current) {
      refreshFields(true, 0);
      return;
    }
    juce::WeakReference<EditView> self(this);
    workingSettings = *current;
    workingSettings.equalizer = equalizer;
    refreshFields(false, 0);
    refreshWaveforms();
    if (self != nullptr)
      applyWorkingSettings();
  };
  panel.onPlay = [this] { toggleEditedAudition(); };
  panel.onPreview = [this](const SampleEqualizerPanel::Settings& equalizer) {
    if (!hasEditableSound() || !onEqualizerLiveChange)
      return;
    // The preview goes out on a copy. workingSettings keeps the last committed equalizer, so a
    // cancelled gesture leaves nothing to undo here.
    auto settings = workingSettings;
    settings.equalizer = equalizer;
    onEqualizerLiveChange(settings);
  };
  panel.onCancel = [this] {
    if (onEqualizerLiveChangeEnded)
      onEqualizerLiveChangeEnded();
  };
  panel.onListen = [this](const SampleEqualizerPanel::Settings& equalizer, std::optional<std::uint64_t> soloBand,
                          bool loop) {
    if (!hasEditableSound() || !onEqualizerListen)
      return;
    auto settings = workingSettings;
    settings.equalizer = equalizer;
    onEqualizerListen(settings, soloBand, loop);
  };
  panel.onStopListening = [this] {
    if (onEqualizerListenStop)
      onEqualizerListenStop();
  };
  panel.onExpand = [this] { expandEqualizer(); };
}

void EditView::updateEqualizerPanel(int panelHint) {
  if (equalizerPanel == nullptr)
    return;
  equalizerPanel->setSound(sound, workingSettings, titleLabel.getText());
  equalizerPanel->setSettings(workingSettings.equalizer, hasEditableSound(), panelHint != 0);
}

void EditView::expandEqualizer() {
  if (equalizerPanel == nullptr)
    return;
  // The panel can have one parent at a time, so a second request brings the existing window
  // forward.
  if (equalizerWindow != nullptr) {
    equalizerWindow->toFront(true);
    return;
  }
  juce::WeakReference<EditView> self(this);
  equalizerPanel->finishGestures();
  if (self == nullptr || equalizerPanel == nullptr)
    return;
  auto window = std::make_unique<EqualizerWindow>();
  window->onClose = [this] { dockEqualizer(); };
  window->setUsingNativeTitleBar(true);
  window->setResizable(true, true);
  window->setResizeLimits(minimumWindowWidth, minimumWindowHeight, maximumWindowWidth, maximumWindowHeight);
  // This takes the panel out of the page without handing over its ownership. The false keeps the
  // window from following the panel's size.
  window->setContentNonOwned(equalizerPanel.get(), false);
  if (equalizerWindowState.isEmpty() || !window->restoreWindowStateFromString(equalizerWindowState))
    window->centreWithSize(1000, 680);
  equalizerWindow = std::move(window);
  // A restored position may lie on a display that is now smaller or gone. The fit reads
  // equalizerWindow, so it has to follow the move into that member.
  fitEqualizerWindowToDisplay();
  equalizerPanel->setVisible(true);
  equalizerWindow->setVisible(true);
  equalizerWindow->toFront(true);
  resized();
}

// Shrinks the window to the display's usable area first, then shifts it inside. With an area of
// 1280 by 720, no frame, and a window of 1600 by 900 at 200, 100, the size becomes 1280 by 720 and
// the position 0, 0.
void EditView::fitEqualizerWindowToDisplay() {
  if (equalizerWindow == nullptr)
    return;
  const auto bounds = equalizerWindow->getBounds();
  const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect(bounds);
  if (display == nullptr)
    return;
  const auto user = display->userArea;
  auto left = static_cast<int>(std::floor(user.getX())), top = static_cast<int>(std::floor(user.getY()));
  auto right = static_cast<int>(std::ceil(user.getRight())), bottom = static_cast<int>(std::ceil(user.getBottom()));
  // Under X11 the frame is often not known yet: a zero frame then.
  if (auto* peer = equalizerWindow->getPeer())
    if (const auto frame = peer->getFrameSizeIfPresent()) {
      // The window's bounds leave out the native frame, so the area gives up room for it and the
      // title bar stays reachable.
      left += frame->getLeft();
      top += frame->getTop();
      right -= frame->getRight();
      bottom -= frame->getBottom();
    }
  const int areaWidth = right - left, areaHeight = bottom - top;
  // std::clamp needs its lower limit not to exceed the upper one. For an area 400 wide the inner
  // minimum gives 400 and the outer maximum lifts it to 520, so the window stays 520 wide.
  const int width = std::clamp(bounds.getWidth(), minimumWindowWidth,
                               std::max(minimumWindowWidth, std::min(maximumWindowWidth, areaWidth)));
  const int height = std::clamp(bounds.getHeight(), minimumWindowHeight,
                                std::max(minimumWindowHeight, std::min(maximumWindowHeight, areaHeight)));
  // When the window is wider than the area, right - width falls left of the area. The inner
  // maximum then pins the window to the left edge, and the next line does the same for the top.
  const int x = std::min(std::max(bounds.getX(), left), std::max(left, right - width));
  const int y = std::min(std::max(bounds.getY(), top), std::max(top, bottom - height));
  equalizerWindow->setBounds(x, y, width, height);
}

void EditView::dockEqualizer() {
  if (equalizerWindow == nullptr)
    return;
  // A window closed in full screen never reopens in full screen.
  auto state = equalizerWindow->getWindowStateAsString();
  if (state.startsWith("fs "))
    state = state.substring(3);
  equalizerWindowState = state;
  // Moving the window out first leaves the member null during the teardown, so a nested call
  // returns at once.
  auto window = std::move(equalizerWindow);
  window->setVisible(false);
  // The panel is detached before the window is destroyed, because it lives on as a child of the
  // page.
  window->clearContentComponent();
  window.reset();
  if (equalizerPanel != nullptr) {
    equalizerPanel->setVisible(false);
    addChildComponent(*equalizerPanel);
  }
  resized();
  repaint();
}

// The panel follows the playing sound unless its own listen position is set.
void EditView::followPlayheadInEqualizer() {
  if (equalizerPanel == nullptr || equalizerPlayPosition)
    return;
  std::optional<double> shown;
  if (sourcePlaying) {
    shown = sourcePosition;
  } else if (editedPlaying && sourceFrames() > 0) {
    // Only the edited sound plays: its position mapped back to the source.
    const auto start = static_cast<double>(workingSettings.trimStart);
    // With a trim from 1000 to 3000 in 4000 frames, an edited position of 0.25 is frame 1500,
    // shown as 0.375. Reversed, it counts from the other end: frame 2500, shown as 0.625.
    const auto span = static_cast<double>(effectiveTrimEnd()) - start;
    const double f = workingSettings.reverse ? 1.0 - editedPosition : editedPosition;
    shown = std::clamp((start + span * f) / static_cast<double>(sourceFrames()), 0.0, 1.0);
  }
  equalizerPanel->setPlayPosition(shown);
}

void EditView::setEqualizerBandActivity(const domain::SampleEqualizerSettings& snapshot,
                                        const std::array<float, domain::SampleEqualizerSettings::bandCount>& amounts,
                                        bool active) {
  if (equalizerPanel != nullptr)
    equalizerPanel->setBandActivity(snapshot, {amounts, active});
}

void EditView::setEqualizerBandLevels(const domain::SampleEqualizerSettings& snapshot,
                                      const std::array<float, domain::SampleEqualizerSettings::bandCount>& levels) {
  if (equalizerPanel != nullptr)
    equalizerPanel->setBandLevels(snapshot, levels);
}

void EditView::setEqualizerListenAudio(std::shared_ptr<const engine::DecodedAudio> audio) {
  if (equalizerPanel != nullptr)
    equalizerPanel->setListenAudio(std::move(audio));
}

void EditView::setEqualizerOutputLevels(float peakDb, float rmsDb) {
  if (equalizerPanel != nullptr)
    equalizerPanel->setOutputLevels(peakDb, rmsDb);
}

void EditView::setEqualizerListenProgress(std::optional<double> progress) {
  if (equalizerPanel != nullptr)
    equalizerPanel->setListenProgress(progress);
}

void EditView::setEqualizerListening(bool listening) {
  // Without its own listen position the panel goes back to following the playing sound in
  // followPlayheadInEqualizer.
  if (!listening)
    equalizerPlayPosition.reset();
  if (equalizerPanel != nullptr)
    equalizerPanel->setListening(listening);
}

void EditView::setEqualizerPlayPosition(std::optional<double> position) {
  // NaN would pass through the clamp, so a value that is not finite counts as no position. 1.2 is
  // stored as 1.
  if (position && std::isfinite(*position))
    equalizerPlayPosition = std::clamp(*position, 0.0, 1.0);
  else
    equalizerPlayPosition.reset();
  if (equalizerPanel != nullptr)
    equalizerPanel->setPlayPosition(equalizerPlayPosition ? equalizerPlayPosition
                                    : sourcePlaying       ? std::optional<double>(sourcePosition)
                                                          : std::nullopt);
}

void EditView::setEqualizerPreviewPending(bool pending) {
  // The flag is kept even without a panel, since showEqualizer hands it to one created later.
  equalizerPreviewPending = pending;
  if (equalizerPanel != nullptr)
    equalizerPanel->setUpdating(pending || soundUpdating);
}

} // namespace sorvane::prototype
