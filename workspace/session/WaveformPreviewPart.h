#pragma once

#include "kit/SampleEditSettings.h"
#include "workspace/LoadingAudition.h"
#include "workspace/PadWaveforms.h"
#include "workspace/WorkspaceState.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace sorvane::prototype::workspace {

class Session;
class SessionShared;
class EditPreviewsPart;
class HostedPart;
class LiveElasticPart;
class PreparedAudioPart;
class SampleEditPart;
class SessionThreads;

// The Edit view's drawing of the current pad as heard with its applied
// settings: rendered in the background after the Edit previews' quiet spell,
// or taken at once from a pad that plays the same sound with the same
// settings. A failure keeps the drawing the view has.
//
// Threads: message thread, under the engine lock while it reads the kit and
// the pad records. A render runs on the session's waveform preview lane,
// touching only what its job copied or holds weakly, and hands its drawing
// back with callAsync; a drawing that arrives after a cancel, a newer
// request or the part's end is dropped.
class WaveformPreviewPart {
public:
  WaveformPreviewPart(SessionShared& shared, SessionThreads& threads, EditPreviewsPart& editPreviews,
                      HostedPart& hosting, LiveElasticPart& liveElastic, PreparedAudioPart& preparedAudio,
                      SampleEditPart& sampleEdits)
      : shared(shared), threads(threads), editPreviews(editPreviews), hosting(hosting), liveElastic(liveElastic),
        preparedAudio(preparedAudio), sampleEdits(sampleEdits) {}
  WaveformPreviewPart(const WaveformPreviewPart&) = delete;
  WaveformPreviewPart& operator=(const WaveformPreviewPart&) = delete;

  // Asks for the current pad's drawing; the same request waiting or served
  // already changes nothing.
  void request();
  void cancel();
  // The drawing kept for `pad` when it is of the pad's sound with the
  // settings on screen, at the rate the kit was prepared for, by the kit's
  // renderer and at the effect tempo; empty otherwise.
  std::shared_ptr<const workspace_state::RenderedPreview> storedPreview(int pad,
                                                                        const domain::SampleEditSettings& shown) const;

private:
  using CancelFlag = workspace_state::CancelFlag;

  // What a request carries to its job and back.
  struct Job {
    std::weak_ptr<const workspace_state::State> kit;
    std::weak_ptr<const engine::DecodedAudio> sound;
    domain::SampleEditSettings settings;
    int pad = 0;
    std::uint32_t rate = 0;
    std::uint32_t rendererVersion = 0;
    std::optional<double> tempo;
    std::uint64_t generation = 0;
    std::uint64_t revision = 0;
    std::uint64_t outputGeneration = 0;
    CancelFlag cancel;
    CancelFlag shutdown;
    std::weak_ptr<const engine::DecodedAudio> bed;
    std::vector<std::weak_ptr<const engine::DecodedAudio>> live;
    std::uint64_t budget = 0;
    std::int64_t processingCap = -1;
  };

  bool allowed() const;
  bool current(const Job& job) const;
  void startJob(Job job);
  static void runJob(juce::WeakReference<WaveformPreviewPart> part, Job job);
  void install(const Job& job, std::shared_ptr<const workspace_state::RenderedPreview> preview);

  SessionShared& shared;
  SessionThreads& threads;
  EditPreviewsPart& editPreviews;
  HostedPart& hosting;
  LiveElasticPart& liveElastic;
  PreparedAudioPart& preparedAudio;
  SampleEditPart& sampleEdits;
  // The pending request.
  CancelFlag requestCancel;
  std::weak_ptr<const workspace_state::State> requestKit;
  std::uint64_t requestGeneration = 0;
  std::uint64_t requestOutput = 0;
  std::uint64_t requestRevision = 0;
  std::uint32_t requestRate = 0;
  int requestPad = -1;
  std::optional<double> requestTempo;

  JUCE_DECLARE_WEAK_REFERENCEABLE(WaveformPreviewPart)
};

} // namespace sorvane::prototype::workspace
