#pragma once

#include "browser/SamplePreviewLoader.h"
#include "engine/SamplerAudio.h"
#include "workspace/session/BrowserTempoMatches.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace sorvane::prototype::workspace {

// The audition of the browser's selected file through the engine's preview
// voice, optionally matched to the kit's tempo, with the preview loader and
// the prefetches of the files tempo matching may play next.
//
// Threads: message thread. The loader reads on its own pools; its results
// are taken here by `refresh`.
class BrowserAuditionPart {
public:
  struct State {
    juce::File previewFile;
    bool playRequested = false;
    double startPosition = 0;
    bool playing = false;
    bool tempoMatch = false;
    std::uint64_t outputGeneration = 0;
    std::uint64_t requestId = 0;
    std::shared_ptr<const engine::DecodedAudio> decoded;
    std::shared_ptr<const orlith::PreparedSource> elastic;
    std::shared_ptr<StreamingPreview> stream;
    std::optional<double> tempo;
    // The browser's tempo of the file, and the ratio it plays at while
    // matched.
    std::optional<double> fileTempo;
    double matchedRatio = 0;
    std::uint64_t frames = 0;
    BrowserWaveformCache::ResultPointer waveform;
    juce::String message;
  };

  // `sessionReady` gives the session's own conditions of an audition: no
  // preparation under way and the output current.
  BrowserAuditionPart(SamplerAudio& engine, std::function<bool()> sessionReady);

  // file tempo / engine tempo when finite and within [1/15, 15].
  static std::optional<double> tempoRatio(double fileTempo, double engineTempo);
  // Whether the Browse page is current and no dialog or pad menu is open.
  void setActive(bool active);
  bool conditionsHold() const;
  void select(const juce::File& file, bool play, bool tempoMatch, std::optional<double> fileTempo);
  bool seek(double fraction);
  void stop(bool keepLoader);
  void auditionAtTempo(bool tempoMatch);
  void refreshTempoMatches(const std::vector<BrowserEntry>& selected, bool force);
  const BrowserTempoMatches& tempoMatches() const { return *matches; }
  // Takes finished previews and waveforms.
  void refresh();
  const State& state() const { return current; }
  std::uint64_t position() const;
  SamplePreviewLoader& loader() { return *previewLoader; }

private:
  bool startPlayback(std::uint64_t frame);

  SamplerAudio& audio;
  std::function<bool()> sessionReady;
  std::unique_ptr<SamplePreviewLoader> previewLoader = std::make_unique<SamplePreviewLoader>();
  std::unique_ptr<BrowserTempoMatches> matches = std::make_unique<BrowserTempoMatches>(*previewLoader);
  State current;
  bool active = false;
  std::uint64_t requestCounter = 0;
};

} // namespace sorvane::prototype::workspace
