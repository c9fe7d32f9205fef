/*
 * Forwards preview reports to the handlers the page bound, and holds back a waveform render until
 * requests pause.
 */
#include "workspace/session/EditPreviewsPart.h"

namespace sorvane::prototype::workspace {

void EditPreviewsPart::showProcessing(bool running) const {
  if (processingLight)
    processingLight(running);
}

void EditPreviewsPart::showRenderedPreview(
    const std::shared_ptr<const workspace_state::RenderedPreview>& preview) const {
  if (renderedPreview)
    renderedPreview(preview);
}

void EditPreviewsPart::waitThenRender(std::function<void()> render) {
  waveformDelay.fire = std::move(render);
  waveformDelay.startTimer(delayMs);
}

void EditPreviewsPart::WaveformPreviewDelay::timerCallback() {
  stopTimer();
  // The callback is taken out before it runs, so a render that calls `waitThenRender` again keeps
  // its new request.
  if (auto run = std::move(fire)) {
    fire = nullptr;
    run();
  }
}

} // namespace sorvane::prototype::workspace
