#pragma once

#include "engine/SamplerAudio.h"
#include "workspace/ImportReadiness.h"
#include "workspace/LoadingAudition.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace sorvane::prototype {
class StreamingPreview;
}

namespace sorvane::prototype::workspace {

class Session;
class SessionShared;
class SessionThreads;

// The sounds heard while they still load: a hit on a pad whose load is in
// flight streams that pad's file (route 0), and the sampler's source plays
// from its file before its import ends (route 1). Each route has one
// audition at a time; a newer one ends the older.
//
// Threads: every call runs on the message thread. The stream and waveform
// jobs run on the session's stream lanes, touching only the audition and
// request records they share (the request's stream fields under its mutex),
// and hand back with callAsync to a session that may be gone; they stop on
// the request's, the audition's or the session's cancel flag.
class LoadingAuditionPart {
public:
  using CancelFlag = workspace_state::CancelFlag;

  // The Sampler page's half of the sampler's loading audition: told when it
  // starts (with the callback that notes the wish to play it), when its
  // stream arrives, as its waveform is read and when it ends. Empty until the
  // page sets them.
  struct SamplerHooks {
    std::function<void(std::uint64_t generation, const juce::String& name, std::function<void()> playObserver)> started;
    std::function<void(std::uint64_t generation, std::shared_ptr<StreamingPreview> stream)> playback;
    std::function<void(std::uint64_t generation, std::vector<engine::DecodedAudio::Peak> peaks,
                       std::uint64_t decodedFrames, std::uint64_t expectedFrames)>
        peaks;
    std::function<void(std::uint64_t generation, bool success)> finished;
  };

  LoadingAuditionPart(SessionShared& shared, SessionThreads& threads, Session& session)
      : shared(shared), threads(threads), session(session) {}
  LoadingAuditionPart(const LoadingAuditionPart&) = delete;
  LoadingAuditionPart& operator=(const LoadingAuditionPart&) = delete;

  // The pads of the load `generation` (the preparation's pending load)
  // become auditionable, `files` going onto `targets` in order (one file
  // onto them all).
  void beginPads(const juce::StringArray& files, const std::vector<int>& targets, std::uint64_t generation);
  // The sampler load `generation` of `file` streams it at once.
  void beginSampler(const juce::File& file, std::uint64_t generation, CancelFlag cancel,
                    std::shared_ptr<workspace_state::ImportReadiness> readiness);
  // The pads' load ended: settled, a held hit streams on until the loaded
  // sound takes over; otherwise everything stops.
  void endPads(std::uint64_t generation, bool settle);
  // The sampler load ended; a kept one that is playing plays on.
  void endSampler(std::uint64_t generation, bool keep);
  void cancelAll();
  // Heartbeat step: hands prepared streams to the engine, follows the hits
  // on loading pads and ends auditions gone stale.
  void publish();
  // No source file of the route's audition `generation` changed since it
  // began.
  bool settled(std::uint64_t generation, int route) const;

  void setSamplerHooks(SamplerHooks next) { hooks = std::move(next); }
  const SamplerHooks& samplerHooks() const { return hooks; }
  // The route's running audition; null without one.
  const workspace_state::LoadingAuditionSession* audition(int route) const;

private:
  using AuditionPointer = std::shared_ptr<workspace_state::LoadingAuditionSession>;

  void request(const AuditionPointer& audition, int pad, std::optional<std::uint64_t> startFrame, float level = 1.0f,
               std::optional<SamplerAudio::PreviewStartGuard> guard = std::nullopt,
               std::optional<std::uint64_t> auditionGeneration = std::nullopt);
  // The sampler route's source waveform, read on the waveform lane.
  void requestWaveform(const AuditionPointer& audition,
                       const std::shared_ptr<workspace_state::LoadingAuditionRequest>& request);
  void publishRoute(int route);

  SessionShared& shared;
  SessionThreads& threads;
  Session& session;
  SamplerHooks hooks;
  // Route 0 the loading pads, route 1 the sampler's loading source.
  std::array<AuditionPointer, 2> auditions;
};

} // namespace sorvane::prototype::workspace
