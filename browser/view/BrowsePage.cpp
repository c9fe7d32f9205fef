#include "browser/view/BrowsePage.h"

namespace sorvane::prototype {

BrowsePage::BrowsePage(workspace::Session& s, const juce::File& libraryFile) : session(s), browser(libraryFile) {
  browser.onAudition = [this](const juce::File& file) {
    session.selectBrowserFile(file, true, browser.isMatchTempoOn(), browser.selectedFileTempo());
    browser.rememberRecentLocation(file);
    followAudition();
  };
  browser.onFileSelected = [this](const juce::File& file) {
    // Prepared ahead, so Space starts at once.
    session.selectBrowserFile(file, false, browser.isMatchTempoOn(), browser.selectedFileTempo());
    followAudition();
  };
  browser.onStopAudition = [this] {
    session.stopBrowserAudition(true);
    followAudition();
  };
  browser.onSelectionStopsAudition = [this] { session.stopBrowserAudition(true); };
  browser.onReleaseAudition = [this] {
    session.stopBrowserAudition(true);
    followAudition();
  };
  browser.onSeekAudition = [this](double position) {
    session.seekBrowserAudition(position);
    followAudition();
  };
  browser.onMatchTempoChanged = [this] {
    if (browser.selectedFile() == session.browserAudition().previewFile)
      session.auditionBrowserAtTempo(browser.isMatchTempoOn());
    followAudition();
  };
  browser.onLoadFile = [this](const juce::File& file) {
    session.requestBrowserLoad(juce::StringArray(file.getFullPathName()), -1);
  };
  browser.onLoadFiles = [this](const juce::Array<juce::File>& files) {
    juce::StringArray paths;
    for (const auto& file : files)
      paths.add(file.getFullPathName());
    session.requestBrowserLoad(paths, -1);
  };
}

BrowsePage::~BrowsePage() {
  stopTimer();
}

void BrowsePage::shown(bool isShown) {
  if (isShown) {
    startTimerHz(30);
    session.refreshBrowserTempoMatches(browser.selectedEntries(), true);
  } else {
    stopTimer();
    session.setBrowseActive(false);
  }
}

void BrowsePage::browserItemsDropped(const juce::StringArray& files, int pad) {
  juce::ignoreUnused(pad);
  for (const auto& path : files)
    browser.rememberRecentLocation(juce::File(path));
}

void BrowsePage::followAudition() {
  session.refreshBrowserAudition();
  const auto& a = session.browserAudition();
  const bool loading =
      a.previewFile != juce::File() && a.decoded == nullptr && a.stream == nullptr && a.message.isEmpty();
  browser.setPadTarget(session.selectedPad(), session.browseConditionsHold());
  browser.setAuditionState(session.browseConditionsHold(), loading, a.playing, a.message, a.message.isNotEmpty());
  if (a.waveform != shownWaveform && a.previewFile != juce::File()) {
    shownWaveform = a.waveform;
    const double seconds = a.waveform != nullptr ? a.waveform->duration
                                                 : (a.frames > 0 && session.engineOutputRate() > 0
                                                        ? static_cast<double>(a.frames) / session.engineOutputRate()
                                                        : 0.0);
    browser.setPreviewResult(a.previewFile, seconds, a.waveform, a.fileTempo ? a.fileTempo : a.tempo);
  }
  session.refreshBrowserTempoMatches(browser.selectedEntries(), false);
  if (a.playing && a.frames > 1)
    browser.setPreviewPosition(static_cast<double>(session.auditionPosition()) / static_cast<double>(a.frames - 1));
}

} // namespace sorvane::prototype
