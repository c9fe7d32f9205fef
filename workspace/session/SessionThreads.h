#pragma once

#include "analysis/BackgroundJobs.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace sorvane::prototype::workspace {

// Every background thread of the session, in one owner: a single-thread lane
// per kind of work, so that jobs of one kind never overlap, and the analysis
// workers. Jobs hold what they read and test the session's cancel flags.
//
// Threads: message thread. Jobs are added and the lanes drained there; each
// job runs on its lane's own thread and never touches the lanes.
class SessionThreads {
public:
  SessionThreads();
  ~SessionThreads();

  // Preparations, project open and save, collect, WAV export, sampler loads,
  // source processing and stem jobs, hosted waveforms.
  juce::ThreadPool& preparation() noexcept { return preparationLane; }
  // The loading auditions' streams and their waveforms, built on first use.
  juce::ThreadPool& streams();
  juce::ThreadPool& streamWaveforms();
  // Publishing retained stems and sampler sources.
  juce::ThreadPool& stems() noexcept { return stemLane; }
  // Checking the files a recent menu lists.
  juce::ThreadPool& recentMenus() noexcept { return recentMenuLane; }
  // The Edit view's previews: waveforms, live elastic starts, live sample
  // states and equalizer listens, each on its own lane.
  juce::ThreadPool& waveformPreviews() noexcept { return waveformPreviewLane; }
  juce::ThreadPool& liveElastic() noexcept { return liveElasticLane; }
  juce::ThreadPool& liveSampleStates() noexcept { return liveSampleStateLane; }
  juce::ThreadPool& equalizerPreviews() noexcept { return equalizerPreviewLane; }
  // Music analysis and the waveform jobs of the views.
  BackgroundJobs& analysis() noexcept { return analysisJobs; }

  // The analysis workers stop first, with a time-out; false when they did not.
  bool shutDownAnalysis(int timeoutMs);
  // Removes every job of the lanes, interrupting running ones and waiting
  // without a time-out, lane by lane: preparation, streams, stems, recent
  // menus, then the previews. No job of the session runs afterwards; a
  // no-op the second time.
  void drain();

private:
  BackgroundJobs analysisJobs;
  juce::ThreadPool waveformPreviewLane{1};
  juce::ThreadPool preparationLane{1};
  std::unique_ptr<juce::ThreadPool> streamLane, streamWaveformLane;
  juce::ThreadPool stemLane{1};
  juce::ThreadPool recentMenuLane{1};
  juce::ThreadPool liveElasticLane{1};
  juce::ThreadPool liveSampleStateLane{1};
  juce::ThreadPool equalizerPreviewLane{1};
};

} // namespace sorvane::prototype::workspace
