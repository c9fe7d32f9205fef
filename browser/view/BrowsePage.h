#pragma once

#include "browser/view/FileBrowser.h"
#include "workspace/page/WorkspacePage.h"

namespace sorvane::prototype {

// The Browse page: the file browser beside the pad grid; its rows drop onto
// the pads, Return loads them, Space auditions the selected file through the
// session. Message thread.
class BrowsePage : public workspace::WorkspacePage, private juce::Timer {
public:
  BrowsePage(workspace::Session& session, const juce::File& libraryFile);
  ~BrowsePage() override;

  DropsAccepted dropsAccepted() const override {
    DropsAccepted drops;
    drops.browserItems = true;
    return drops;
  }
  juce::Component* component() override { return &browser; }
  void shown(bool isShown) override;
  void browserItemsDropped(const juce::StringArray& files, int pad) override;
  std::vector<juce::File> recentSamples() override { return browser.library().recent(); }
  void recentLocationUsed(const juce::File& file) override { browser.rememberRecentLocation(file); }
  juce::Rectangle<int> loadAnchor() const override { return browser.loadAnchor(); }

  FileBrowser& fileBrowser() { return browser; }
  // One heartbeat step: the audition's state into the browser.
  void followAudition();
  void browserAuditionChanged() override { followAudition(); }

private:
  void timerCallback() override { followAudition(); }

  // The session the page shows and changes.
  workspace::Session& session;
  FileBrowser browser;
  BrowserWaveformCache::ResultPointer shownWaveform;
};

} // namespace sorvane::prototype
