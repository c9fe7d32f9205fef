#pragma once

#include "decoding/LoadedSample.h"
#include "workspace/LoadingAudition.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace sorvane::orlith {
struct PreparedSource;
}

namespace sorvane::prototype {
class StreamingPreview;
}

namespace sorvane::prototype::workspace {

class Session;
class SessionShared;
class SamplerCueAssignmentPart;
class HostedPart;
class PreparedAudioPart;
class SamplerOperationPart;
class SamplerPreviewMemoryPart;
class SamplerSourcePart;
class SamplerStatusPart;
class SamplerStemPart;
class SessionThreads;

// Keeps what the sampler view plays fit for the audio output: rebuilds its
// playback (and the stems' preview) for a new output rate, or prepares the
// Orlith analysis the user chose, in the background.
//
// Threads: message thread. Its job runs on the session's preparation pool,
// touching only what it copied, and hands its result back with callAsync;
// a result that arrives after the part is gone, or after a cancel, is
// dropped.
class SamplerOutputRefreshPart {
public:
  using CancelFlag = workspace_state::CancelFlag;

  // What the sampler view plays, as the refresh reads it.
  struct View {
    std::optional<LoadedSample> source;
    std::shared_ptr<const engine::DecodedAudio> playback;
    std::shared_ptr<const orlith::PreparedSource> orlithSource;
    juce::String orlithMessage;
    bool orlithChosen = false;
    // Source or stems play now.
    bool playing = false;
    std::uint64_t playheadFrame = 0;
  };
  // The view's side of a refresh; the Sampler page binds each.
  struct Hooks {
    std::function<View()> read;
    std::function<void(bool)> suspend;
    // The source's audio at the output rate, the stems' new preview while
    // they play (else empty), and the Orlith analysis with its message.
    std::function<bool(std::shared_ptr<const engine::DecodedAudio>, std::shared_ptr<StreamingPreview>,
                       std::shared_ptr<const orlith::PreparedSource>, const juce::String&)>
        install;
    std::function<bool(const std::shared_ptr<const engine::DecodedAudio>&,
                       std::shared_ptr<const orlith::PreparedSource>, const juce::String&)>
        setOrlith;
    // The user's switch to Orlith completes.
    std::function<void()> orlithReady;
  };

  SamplerOutputRefreshPart(SessionShared& shared, SessionThreads& threads, SamplerCueAssignmentPart& cueAssignment,
                           HostedPart& hosting, PreparedAudioPart& preparedAudio,
                           SamplerOperationPart& samplerOperations, SamplerPreviewMemoryPart& samplerPreviewMemory,
                           SamplerSourcePart& samplerSources, SamplerStatusPart& samplerStatus,
                           SamplerStemPart& samplerStems);
  ~SamplerOutputRefreshPart();
  SamplerOutputRefreshPart(const SamplerOutputRefreshPart&) = delete;
  SamplerOutputRefreshPart& operator=(const SamplerOutputRefreshPart&) = delete;

  void setHooks(Hooks bound) { hooks = std::move(bound); }

  // The first sampler step of every heartbeat tick: starts the work the
  // view's playback needs, when nothing is in the way.
  void refresh();
  // Drops the running refresh and the Orlith request, and lifts the view's
  // suspension.
  void cancel();
  bool inFlight() const { return running; }
  // The user asked for Orlith on a source that has no analysis yet; the
  // next refresh that prepares it (or a cancel) takes the request back.
  void requestOrlith() { orlithRequested = true; }
  bool isOrlithRequested() const { return orlithRequested; }
  // Called on the pool before each refresh's work (tests hold a job with
  // it); empty in the program.
  void setStartHook(std::function<void()> hook) { startHook = std::move(hook); }

private:
  struct Job;
  struct Result;
  static void run(juce::WeakReference<SamplerOutputRefreshPart> part, Job job);
  void apply(Result& result);
  void suspend(bool on) const;

  SessionShared& shared;
  SessionThreads& threads;
  SamplerCueAssignmentPart& cueAssignment;
  HostedPart& hosting;
  PreparedAudioPart& preparedAudio;
  SamplerOperationPart& samplerOperations;
  SamplerPreviewMemoryPart& samplerPreviewMemory;
  SamplerSourcePart& samplerSources;
  SamplerStatusPart& samplerStatus;
  SamplerStemPart& samplerStems;
  Hooks hooks;
  std::function<void()> startHook;
  bool running = false;
  // Only Orlith is prepared: the view plays on meanwhile.
  bool orlithOnly = false;
  bool orlithRequested = false;
  std::uint64_t runningEpoch = 0;
  // The output generation whose rebuild failed: not tried again for it.
  std::optional<std::uint64_t> failedEpoch;
  CancelFlag runningCancel;

  JUCE_DECLARE_WEAK_REFERENCEABLE(SamplerOutputRefreshPart)
};

} // namespace sorvane::prototype::workspace
