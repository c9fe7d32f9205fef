#pragma once

#include "workspace/session/Session.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

namespace sorvane::prototype::workspace {

// Everything a processing job reads, captured on the message thread; the
// job never touches the session.
struct SourceProcessingSnapshot {
  SourceProcessingSnapshot(LoadedSample unprocessed, LoadedSample shown)
      : source(std::move(unprocessed)), view(std::move(shown)) {}

  juce::WeakReference<Session> session;
  Session::CancelFlag closing;
  Session::CancelFlag cancel;
  std::uint64_t generation = 0;
  Session::SharedState state;
  LoadedSample source;
  LoadedSample view;
  SamplerStemFiles stemFiles;
  SamplerStemPreviews stemAudio;
  bool stemRenderMode = false;
  int selection = 0;
  SamplerTempoOptions tempo;
  int outputRate = 0;
  std::uint64_t outputEpoch = 0;
  juce::File renderRoot;
  std::int32_t pitch = 0;
  domain::StretchEngine engine = domain::StretchEngine::Orlith;
  std::optional<SamplerSourceHistoryEntry> cached;
  std::uint64_t budget = 0;
  engine::OrlithPreparationCache pitchContext;
  std::shared_ptr<StreamingPreview> stemPreview;
  std::shared_ptr<const engine::DecodedAudio> sourcePlayback;
  bool tempoOptionsFlag = false;
  std::function<void(const char*)> stageHook;
};

// Renders one processing request on the workspace pool and posts its
// outcome, the stem preview it built and the peaks it made.
class SourceProcessingJob : public juce::ThreadPoolJob {
public:
  explicit SourceProcessingJob(SourceProcessingSnapshot snapshot);
  JobStatus runJob() override;

private:
  bool cancelled() const;
  // True when the job must end now: cancelled at `stage`.
  bool stopAt(const char* stage) const;
  void run(SourceProcessingOutcome& outcome);
  void postPeaks(std::vector<engine::DecodedAudio::Peak> peaks) const;

  SourceProcessingSnapshot snapshot;
};

} // namespace sorvane::prototype::workspace
