#pragma once

#include "kit/SampleEditSettings.h"
#include "kit/TypedId.h"
#include "workspace/LoadingAudition.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace sorvane::engine {
class DecodedAudio;
struct EqualizerActivity;
} // namespace sorvane::engine

namespace sorvane::prototype::workspace {

class EditPreviewsPart;
class Session;
class SessionShared;
class HostedPart;
class PreparedAudioPart;
class SampleEditPart;
class SessionThreads;

// The equalizer panel's listen: the current pad played with a proposal,
// live through the engine's equalizer when only gain, trim and equalizer
// differ, else rendered in the background and swapped into the audition.
// What the Edit view is told of it goes through the session's Edit
// previews bindings.
//
// Threads: message thread, under the engine lock wherever the audition is
// read or changed. A render runs on the session's equalizer preview lane,
// touching only what its job copied, and hands its result back with
// callAsync; a result that arrives after a stop, or after the part is
// gone, is dropped.
class EqualizerListenPart {
public:
  EqualizerListenPart(SessionShared& shared, SessionThreads& threads, EditPreviewsPart& editPreviews,
                      HostedPart& hosting, PreparedAudioPart& preparedAudio, SampleEditPart& sampleEdits)
      : shared(shared), threads(threads), editPreviews(editPreviews), hosting(hosting), preparedAudio(preparedAudio),
        sampleEdits(sampleEdits) {}
  EqualizerListenPart(const EqualizerListenPart&) = delete;
  EqualizerListenPart& operator=(const EqualizerListenPart&) = delete;

  // Plays the current pad with the proposal; called again for every change
  // while listening. A refused proposal stops the listen.
  void start(domain::SampleEditSettings settings, std::optional<std::uint64_t> soloBand, bool loop);
  void stop();
  // Heartbeat step, on every tick: feeds the view and ends a stale listen.
  void poll();
  // Raised at shutdown, so a running render ends early.
  void raiseCancelFlag();

  bool isListening() const { return listenRequest.has_value(); }
  bool isLive() const { return listenLive; }
  bool isRenderPending() const { return renderPending; }
  // What the audition plays for the listen, empty before the first sound.
  const std::shared_ptr<const engine::DecodedAudio>& playing() const { return listenAudio; }
  // The heartbeat runs faster while a listen feeds the view.
  int heartbeatHz() const { return listenRequest ? 60 : 30; }

private:
  using CancelFlag = workspace_state::CancelFlag;

  // One proposal of the equalizer panel: the settings to hear, a band to
  // hear alone, and whether the audition repeats.
  struct Request {
    domain::SampleEditSettings settings;
    std::optional<std::uint64_t> soloBand;
    bool loop = false;
    bool operator==(const Request& other) const;
  };
  // What one render job hands back; the part holds the only strong
  // reference, so a stop turns a late completion into nothing.
  struct Result {
    std::shared_ptr<const engine::DecodedAudio> audio;
    std::shared_ptr<engine::EqualizerActivity> activity;
    juce::String error;
  };
  struct Job {
    std::shared_ptr<const engine::DecodedAudio> source;
    std::optional<domain::SampleId> sampleId;
    Request request;
    std::uint32_t rate = 0;
    std::uint64_t generation = 0;
    CancelFlag cancel;
    std::optional<double> tempo;
    std::shared_ptr<Result> result;
    std::vector<std::weak_ptr<const engine::DecodedAudio>> live;
    std::uint64_t budget = 0;
    std::int64_t processingCap = -1;
  };

  // The Edit view's bindings the listen reports to.
  const EditPreviewsPart& view() const;
  bool liveEligible(const domain::SampleEditSettings& settings, std::optional<std::uint64_t> soloBand,
                    const engine::DecodedAudio& sound) const;
  bool current() const;
  // Another audition took the channel, or it no longer plays the listen.
  bool auditionLost() const;
  void prepareRender();
  static void runJob(juce::WeakReference<EqualizerListenPart> part, Job job);
  void install(const std::weak_ptr<Result>& result, const Request& request, std::uint64_t generation,
               const CancelFlag& cancel);

  SessionShared& shared;
  SessionThreads& threads;
  EditPreviewsPart& editPreviews;
  HostedPart& hosting;
  PreparedAudioPart& preparedAudio;
  SampleEditPart& sampleEdits;
  std::shared_ptr<Result> pendingResult;
  std::optional<Request> listenRequest;
  std::optional<Request> heardRequest;
  domain::SampleEditSettings baseline;
  std::optional<double> listenTempo;
  std::shared_ptr<const engine::DecodedAudio> listenSource;
  std::shared_ptr<const engine::DecodedAudio> listenAudio;
  std::shared_ptr<engine::EqualizerActivity> listenActivity;
  std::optional<domain::KitId> listenKit;
  std::optional<domain::SampleId> listenSample;
  CancelFlag renderCancel;
  std::uint64_t renderGeneration = 0;
  std::uint64_t listenOutput = 0;
  std::uint64_t listenAuditionSerial = 0;
  std::uint32_t listenRate = 0;
  int listenPad = -1;
  bool renderPending = false;
  bool listenLive = false;

  JUCE_DECLARE_WEAK_REFERENCEABLE(EqualizerListenPart)
};

} // namespace sorvane::prototype::workspace
