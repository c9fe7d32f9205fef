#pragma once

#include "analysis/ReadinessLog.h"
#include "decoding/BrowserWaveformCache.h"
#include "decoding/LocalFileStamp.h"
#include "engine/StreamingPreview.h"
#include "kit/PadAddress.h"
#include "kit/SampleSource.h"
#include "workspace/ImportReadiness.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace sorvane::workspace_state {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// One attempt to open a loading audition's stream.
struct LoadingAuditionRequest {
  CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  // Set when the session settled while this stream still plays; its waveform
  // is no longer wanted.
  std::atomic<bool> retire{false};
  juce::String sourcePath;
  std::optional<prototype::LocalFileStamp> fileStamp;
  int pad = -1;
  // Where the stream starts, from the loading pad hit it answers.
  std::optional<std::uint64_t> startFrame;
  std::uint64_t readinessRequestId = 0;
  readiness::Stamp preparationRequested;

  std::mutex mutex;
  // Guarded by the mutex.
  std::shared_ptr<prototype::StreamingPreview> stream;
  bool done = false;
  bool error = false;
  readiness::Stamp streamPrepared;
  bool waveformReady = false;
  // The sampler route's source waveform, once waveformReady.
  prototype::BrowserWaveformCache::ResultPointer waveform;
  // The waveform read so far, not yet shown: every point of the finished
  // waveform, those past `decodedFrames` still zero.
  struct Peaks {
    std::vector<prototype::StreamingPreview::Peak> points;
    std::uint64_t decodedFrames = 0;
    std::uint64_t expectedFrames = 0;
  };
  std::optional<Peaks> pendingPeaks;

  // What the stream starts with: the level of the hit it answers, the
  // audition generation it was asked under and, for a held pad hit, the
  // engine's guard of that hit.
  float level = 1.0f;
  std::uint64_t auditionGeneration = 0;
  bool guarded = false;
  std::uint64_t guardSession = 0;
  std::uint64_t guardTriggerCount = 0;

  // Message thread only.
  bool firstBufferReported = false;
  bool published = false;
  bool playing = false;
  bool fallbackStarted = false;
  bool finished = false;
};

// A loading audition: the pads of a preparation in flight (route 0) or the
// sampler view's loading source (route 1).
struct LoadingAuditionSession {
  struct SourceEntry {
    juce::File file;
    std::optional<prototype::LocalFileStamp> stamp;
  };

  std::vector<SourceEntry> sources;
  std::array<int, domain::PadAddress::padCount> padSource{};
  std::uint64_t generation = 0;
  std::uint64_t loadingSessionId = 0;
  std::uint64_t outputGeneration = 0;
  int outputRate = 0;
  bool sampler = false;
  bool settled = false;
  CancelFlag cancel;
  CancelFlag workspaceCancel;
  std::shared_ptr<LoadingAuditionRequest> request;
  std::shared_ptr<prototype::StreamingPreview> preview;
  std::shared_ptr<ImportReadiness> readiness;
  readiness::Stamp started;
  readiness::Stamp playIntent;

  LoadingAuditionSession();

  // The entry for `file`: an equal one already there, else a new one stamped
  // for the session's output rate.
  int addSource(const juce::File& file);

  bool cancelled() const noexcept;

  // The "loading_audition" record of the current request now, or a void var
  // when there is nothing to say. Marks a first buffer (or its absence at
  // retirement) as reported, so it is said once.
  juce::var collectRecord(bool retiring, const domain::SampleSource* source, const readiness::Stamp& collected);
  // Writes that record while the readiness log is on.
  void record(bool retiring, const domain::SampleSource* source);
};

} // namespace sorvane::workspace_state
