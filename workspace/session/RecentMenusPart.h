#pragma once

#include "browser/BrowserLibraryStore.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace sorvane::prototype::workspace {

// The recent projects the header's menu lists, kept beside the browser's
// library file, and the lane that checks the files a recent menu lists
// (the recent projects' and the Sampler page's recent samples').
//
// Threads: message thread. The store reads and writes its file on its own
// worker, whose results `projects().pollStatus()` takes on the heartbeat.
// The lane belongs to the session's threads, which drain it at shutdown;
// its jobs only check files.
class RecentMenusPart {
public:
  explicit RecentMenusPart(juce::ThreadPool& fileChecks) : checks(fileChecks) {}
  RecentMenusPart(const RecentMenusPart&) = delete;
  RecentMenusPart& operator=(const RecentMenusPart&) = delete;

  // Replaces the store with the one beside the browser's library file; an
  // empty name keeps it in memory. The old store writes its last change as
  // it goes.
  void open(const juce::File& browserLibraryFile);
  BrowserLibraryStore& projects() { return *store; }
  const BrowserLibraryStore& projects() const { return *store; }
  // The one-thread pool that checks the files a recent menu lists.
  juce::ThreadPool& fileChecks() { return checks; }

private:
  juce::ThreadPool& checks;
  std::unique_ptr<BrowserLibraryStore> store = std::make_unique<BrowserLibraryStore>(juce::File());
};

} // namespace sorvane::prototype::workspace
