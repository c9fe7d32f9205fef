#pragma once

#include "decoding/LoadedSample.h"
#include "sampler/HostAudioRegion.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace sorvane::prototype::workspace {

class Session;
class SessionShared;
class BrowserAuditionPart;
class SamplerCueAssignmentPart;
class ProjectDocument;
class HostedPart;
class LoadingAuditionPart;
class PreparedAudioPart;
class SamplerMenuPart;
class SamplerOperationPart;
class SamplerOutputRefreshPart;
class SamplerParameterPart;
class SamplerPreviewMemoryPart;
class SamplerSourcePart;
class SamplerStatusPart;
class SamplerStemPart;
class SourceLabelsPart;
class SessionThreads;

// Brings the sampler its next source: a file, a remembered pad source, a
// restored source or a dragged host event, imported and converted for the
// output, then installed with its tempo and followed by a look for its
// cached stems. It also empties the sampler side and reopens a remembered
// source once nothing is in the way. The load's state (whether it runs, its
// cancel flag, a waiting restore) is the source part's.
//
// Threads: message thread. The load and the stem lookup run on the
// session's preparation pool, touching only what they copied, and hand
// their results back with callAsync; a result that arrives after the part
// is gone, or after a cancel or a newer request, is dropped.
class SamplerSourceLoadPart {
public:
  SamplerSourceLoadPart(SessionShared& shared, SessionThreads& threads, BrowserAuditionPart& browsing,
                        SamplerCueAssignmentPart& cueAssignment, ProjectDocument& document, HostedPart& hosting,
                        LoadingAuditionPart& loadingAuditions, PreparedAudioPart& preparedAudio,
                        SamplerMenuPart& samplerMenus, SamplerOperationPart& samplerOperations,
                        SamplerOutputRefreshPart& samplerOutput, SamplerParameterPart& samplerParameters,
                        SamplerPreviewMemoryPart& samplerPreviewMemory, SamplerSourcePart& samplerSources,
                        SamplerStatusPart& samplerStatus, SamplerStemPart& samplerStems,
                        SourceLabelsPart& sourceLabels);
  ~SamplerSourceLoadPart();
  SamplerSourceLoadPart(const SamplerSourceLoadPart&) = delete;
  SamplerSourceLoadPart& operator=(const SamplerSourceLoadPart&) = delete;

  // Refusals and failures are shown on the sampler's status line. A pad of
  // -1 is no pad's source.
  void load(const juce::File& file, std::optional<LoadedSample> known, bool restoring, int pad,
            std::optional<HostAudioRegion> region);
  // Empties the sampler side: the running load and lookup are cancelled.
  void reset();
  // Reopens a remembered source after a project change once nothing is in
  // the way; the heartbeat calls it.
  void restore();
  // The load's heartbeat duty: a plain file load whose audition went stale
  // is abandoned with the audition.
  void abandonStale(std::uint64_t generation, bool fileChanged);
  // Called on the pool before the load's import (tests hold a load with
  // it); empty in the program.
  void setStartHook(std::function<void()> hook) { startHook = std::move(hook); }

private:
  struct Job;
  struct Result;
  static void run(juce::WeakReference<SamplerSourceLoadPart> part, Job job);
  void apply(Result result);
  void startStemLookup(std::uint64_t requestId, const LoadedSample& source,
                       const std::shared_ptr<const engine::DecodedAudio>& converted);
  bool refused() const;

  SessionShared& shared;
  SessionThreads& threads;
  BrowserAuditionPart& browsing;
  SamplerCueAssignmentPart& cueAssignment;
  ProjectDocument& document;
  HostedPart& hosting;
  LoadingAuditionPart& loadingAuditions;
  PreparedAudioPart& preparedAudio;
  SamplerMenuPart& samplerMenus;
  SamplerOperationPart& samplerOperations;
  SamplerOutputRefreshPart& samplerOutput;
  SamplerParameterPart& samplerParameters;
  SamplerPreviewMemoryPart& samplerPreviewMemory;
  SamplerSourcePart& samplerSources;
  SamplerStatusPart& samplerStatus;
  SamplerStemPart& samplerStems;
  SourceLabelsPart& sourceLabels;
  std::function<void()> startHook;

  JUCE_DECLARE_WEAK_REFERENCEABLE(SamplerSourceLoadPart)
};

} // namespace sorvane::prototype::workspace
