/*
 * Connects the file browser to the session's audition in both directions. A browser callback turns
 * into a call on session.browsing(), and followAudition then reads the resulting state and pushes
 * it back through the browser's setters. While the page is shown, a 30 Hz timer repeats that step,
 * so playback progress and finished loads arrive without a callback. shownWaveform remembers which
 * result the strip was last given, and the stop handlers reset it.
 */
#include "browser/view/BrowsePage.h"

namespace sorvane::prototype {

BrowsePage::BrowsePage(workspace::Session& s, const juce::File& libraryFile) : session(s), browser(libraryFile) {
  browser.onAudition = [this](const juce::File& file) {
    session.browsing().select(file, true, browser.isMatchTempoOn(), browser.selectedFileTempo());
    browser.rememberRecentLocation(file);
    followAudition();
  };
  browser.onFileSelected = [this](const juce::File& file) {
    // Prepared ahead, so Space starts at once.
    session.browsing().select(file, false, browser.isMatchTempoOn(), browser.selectedFileTempo());
    followAudition();
  };
  browser.onPreviewCandidatesChanged = [this] {
    session.browsing().refreshTempoMatches(browser.selectedEntries(), true);
  };
  // Every stop clears the browser's strip, so the next result is handed
  // over again even when its waveform is the one shown before. A plain stop
  // also drops the prefetches; the selection's stop keeps the loader warm
  // for the next file.
  browser.onStopAudition = [this] {
    session.browsing().stop(false);
    shownWaveform.reset();
    followAudition();
  };
  browser.onSelectionStopsAudition = [this] {
    session.browsing().stop(true);
    shownWaveform.reset();
  };
  browser.onReleaseAudition = [this] {
    session.browsing().stop(true);
    // stop(true) on its own leaves the loader warm for a next file. A release expects none, so the
    // loader is stopped too.
    session.browsing().loader().stop();
    shownWaveform.reset();
    followAudition();
  };
  browser.onSeekAudition = [this](double position) {
    const auto file = browser.selectedFile();
    if (session.browsing().seek(position, file, browser.isMatchTempoOn(), browser.selectedFileTempo()))
      browser.rememberRecentLocation(file);
    followAudition();
  };
  browser.onMatchTempoChanged = [this] {
    if (browser.selectedFile() == session.browsing().state().previewFile)
      session.browsing().auditionAtTempo(browser.isMatchTempoOn());
    followAudition();
  };
  browser.onLoadFile = [this](const juce::File& file) {
    session.browsing().requestLoad(juce::StringArray(file.getFullPathName()), -1);
  };
  browser.onLoadFiles = [this](const juce::Array<juce::File>& files) {
    juce::StringArray paths;
    for (const auto& file : files)
      paths.add(file.getFullPathName());
    session.browsing().requestLoad(paths, -1);
  };
  // Hidden until the window shows the page.
  browser.setPageShown(false);
}

BrowsePage::~BrowsePage() {
  stopTimer();
}

void BrowsePage::shown(bool isShown) {
  browser.setPageShown(isShown);
  if (isShown) {
    startTimerHz(30);
    session.browsing().refreshTempoMatches(browser.selectedEntries(), true);
  } else {
    stopTimer();
    session.browsing().setActive(false);
  }
}

void BrowsePage::browserItemsDropped(const juce::StringArray& files, int pad) {
  juce::ignoreUnused(pad);
  for (const auto& path : files)
    browser.rememberRecentLocation(juce::File(path));
}

void BrowsePage::followAudition() {
  session.browsing().refresh();
  const auto& a = session.browsing().state();
  // A file with neither decoded audio nor a stream is still on its way, unless a message has
  // arrived: that ends the loading state although no audio came.
  const bool loading =
      a.previewFile != juce::File() && a.decoded == nullptr && a.stream == nullptr && a.message.isEmpty();
  browser.setPadTarget(session.selectedPad(), session.browsing().conditionsHold());
  const bool held = a.previewFile != juce::File() && !a.playing && (a.decoded != nullptr || a.stream != nullptr);
  browser.setAuditionState(session.browsing().conditionsHold(), loading, a.playing, a.message, a.message.isNotEmpty(),
                           held);
  // The pointer comparison hands a result over once. Doing it on each heartbeat would put the
  // playhead back to 0 every time, because setWaveform resets it.
  if (a.waveform != shownWaveform && a.previewFile != juce::File()) {
    shownWaveform = a.waveform;
    // The waveform's own duration wins. Without one, 96000 frames at an output rate of 48000 make
    // 2.0 seconds; with either number unknown the length is 0, and setPreviewResult then clears
    // the strip.
    const double seconds = a.waveform != nullptr ? a.waveform->duration
                                                 : (a.frames > 0 && session.engineOutputRate() > 0
                                                        ? static_cast<double>(a.frames) / session.engineOutputRate()
                                                        : 0.0);
    browser.setPreviewResult(a.previewFile, seconds, a.waveform, a.fileTempo ? a.fileTempo : a.tempo);
  }
  session.browsing().refreshTempoMatches(browser.selectedEntries(), false);
  // The last frame maps to 1.0: frame 500 of 1001 gives 500 / 1000 = 0.5. A single frame is left
  // out, as it would divide by zero.
  if (a.playing && a.frames > 1)
    browser.setPreviewPosition(static_cast<double>(session.browsing().position()) / static_cast<double>(a.frames - 1));
}

} // namespace sorvane::prototype
