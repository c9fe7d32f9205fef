#pragma once

#include "kit/SampleEditSettings.h"
#include "workspace/PadWaveforms.h"

#include <juce_events/juce_events.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace sorvane::engine {
struct EqualizerActivity;
}

namespace sorvane::prototype::workspace {

// The Edit view's side of the session's previews: what its page bound (the
// drawing, the listen reports, the processing light, the check of an
// unapplied numeric entry), what it says of itself (shown, a live change
// under way, the control and position unit of its last commit), and the
// quiet spell a waveform preview request waits before it renders.
//
// Threads: message thread only. The preview jobs read nothing here; their
// results come back to the message thread, where the session reports them
// through this part.
class EditPreviewsPart {
public:
  using BandValues = std::array<float, domain::SampleEqualizerSettings::bandCount>;
  // What the Edit view is told of a listen; bound by its page, each may be
  // empty. `processing` drives the busy light.
  struct EqualizerListenReports {
    std::function<void(bool)> listening;
    std::function<void(bool)> previewPending;
    std::function<void(std::shared_ptr<engine::EqualizerActivity>)> activity;
    std::function<void(const domain::SampleEqualizerSettings&, const BandValues&)> spectra;
    std::function<void(const domain::SampleEqualizerSettings&, const std::optional<BandValues>&)> bandActivity;
    std::function<void(float peakDb, float meanSquareDb)> levels;
    std::function<void(std::optional<double>)> progress;
    std::function<void(std::optional<double>)> playPosition;
  };
  using RenderedPreviewHandler = std::function<void(std::shared_ptr<const workspace_state::RenderedPreview>)>;

  void setListenReports(EqualizerListenReports reports) { equalizerReports = std::move(reports); }
  const EqualizerListenReports& listenReports() const { return equalizerReports; }
  void setProcessingHandler(std::function<void(bool)> handler) { processingLight = std::move(handler); }
  // Whether an equalizer render runs; nothing when no light is bound.
  void showProcessing(bool running) const;
  void setRenderedPreviewHandler(RenderedPreviewHandler handler) { renderedPreview = std::move(handler); }
  // Hands the Edit view its drawing; nothing when no page is bound.
  void showRenderedPreview(const std::shared_ptr<const workspace_state::RenderedPreview>& preview) const;
  void setEntryPendingCheck(std::function<bool()> pending) { entryPending = std::move(pending); }
  // The Edit view holds a numeric entry not yet applied.
  bool entryPendingNow() const { return entryPending && entryPending(); }

  void setPageShown(bool shown) { pageShown = shown; }
  bool isPageShown() const { return pageShown; }
  void setLiveEditUnderWay(bool underWay) { liveEdit = underWay; }
  bool isLiveEditUnderWay() const { return liveEdit; }
  void noteCommit(std::optional<int> control, bool positionsInFrames) {
    lastChangedControl = control;
    framesUnit = positionsInFrames;
  }
  // The control last changed before the commit, for merging the edit onto
  // other pads, and whether its positions were entered in frames.
  const std::optional<int>& lastChangedEditControl() const { return lastChangedControl; }
  bool positionsInFrames() const { return framesUnit; }

  // How long a waveform preview request waits for the next one before it
  // renders.
  int waveformDelayMs() const { return delayMs; }
  void setWaveformDelayMs(int ms) { delayMs = ms; }
  // Runs `render` once the quiet spell has passed, replacing any request
  // still waiting; the request ends with the part.
  void waitThenRender(std::function<void()> render);

private:
  // Holds the waveform preview's request through its pause; owned here, so a
  // request still waiting ends with the session instead of outliving it.
  struct WaveformPreviewDelay : juce::Timer {
    std::function<void()> fire;
    void timerCallback() override;
  };

  EqualizerListenReports equalizerReports;
  std::function<void(bool)> processingLight;
  RenderedPreviewHandler renderedPreview;
  std::function<bool()> entryPending;
  std::optional<int> lastChangedControl;
  bool framesUnit = false;
  bool pageShown = false;
  bool liveEdit = false;
  int delayMs = 180;
  WaveformPreviewDelay waveformDelay;
};

} // namespace sorvane::prototype::workspace
