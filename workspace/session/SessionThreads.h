#pragma once

#include "analysis/BackgroundJobs.h"
#include "workspace/session/ExclusiveLane.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <mutex>

namespace sorvane::prototype::workspace {

// Every background thread of the session, in one owner: a single-thread lane
// per kind of work, so that jobs of one kind never overlap, and the analysis
// workers. Jobs hold what they read and test the session's cancel flags.
// A preparation and an export never run at once: each holds a lock the two
// lanes share, since each counts the free audio memory as if it ran alone.
//
// Threads: message thread. Jobs are added and the lanes drained there; each
// job runs on its lane's own thread and never touches the lanes.
class SessionThreads {
public:
  SessionThreads();
  ~SessionThreads();

  // Preparations, project open and save, collect, sampler loads, source
  // processing and stem jobs, hosted waveforms.
  ExclusiveLane& preparation() noexcept { return preparationLane; }
  // The WAV export's steps, never beside a job of the preparation lane.
  ExclusiveLane& exports() noexcept { return exportLane; }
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
  // without a time-out, lane by lane: preparation, streams, stems, export,
  // recent menus, then the previews. `exportsStopped` runs once the export
  // lane is empty, before the lanes after it drain; it may still queue on
  // that lane and wait. No job of the session runs afterwards; a no-op the
  // second time.
  void drain(const std::function<void()>& exportsStopped = {});

private:
  BackgroundJobs analysisJobs;
  juce::ThreadPool waveformPreviewLane{1};
  std::mutex preparationOrExport;
  ExclusiveLane preparationLane{preparationOrExport};
  std::unique_ptr<juce::ThreadPool> streamLane, streamWaveformLane;
  juce::ThreadPool stemLane{1};
  ExclusiveLane exportLane{preparationOrExport};
  juce::ThreadPool recentMenuLane{1};
  juce::ThreadPool liveElasticLane{1};
  juce::ThreadPool liveSampleStateLane{1};
  juce::ThreadPool equalizerPreviewLane{1};
};

} // namespace sorvane::prototype::workspace
