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
// the prefetches of the files tempo matching may play next; and the
// browser's requests to load files onto pads, which the window answers.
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
  // Whether the Browse page is current and no dialog or pad menu is open;
  // the conditions add the session's own (no preparation, the output
  // current).
  void setActive(bool active);
  bool conditionsHold() const;
  // `fileTempo` is the browser's tempo of the file, which tempo matching
  // follows.
  void select(const juce::File& file, bool play, bool tempoMatch, std::optional<double> fileTempo = std::nullopt);
  // Plays the browser's selected file from `fraction` when its preview is
  // ready; otherwise asks for it again unless it is loading. True when
  // playback started.
  bool seek(double fraction, const juce::File& selected, bool tempoMatch,
            std::optional<double> fileTempo = std::nullopt);
  void stop(bool keepLoader);
  // The browser's tempo-match switch changed: the preview restarts where it
  // is, matched or not.
  void auditionAtTempo(bool tempoMatch);
  // The selected entries that tempo matching may audition next; their
  // waveforms are prefetched.
  void refreshTempoMatches(const std::vector<BrowserEntry>& selected, bool force);
  const BrowserTempoMatches& tempoMatches() const { return *matches; }
  // Takes finished previews and waveforms; the heartbeat and every browser
  // change call it.
  void refresh();
  const State& state() const { return current; }
  // The engine's preview playhead in frames.
  std::uint64_t position() const;
  SamplePreviewLoader& loader() { return *previewLoader; }

  // The browser asks the window to load files onto pads from `pad` (-1: the
  // current pad); the window owns the keep/reset-edits choice.
  using LoadHandler = std::function<void(const juce::StringArray&, int)>;
  void setLoadHandler(LoadHandler handler) { loadHandler = std::move(handler); }
  void requestLoad(const juce::StringArray& files, int pad) const {
    if (loadHandler)
      loadHandler(files, pad);
  }

private:
  bool startPlayback(std::uint64_t frame);

  SamplerAudio& audio;
  std::function<bool()> sessionReady;
  std::unique_ptr<SamplePreviewLoader> previewLoader = std::make_unique<SamplePreviewLoader>();
  std::unique_ptr<BrowserTempoMatches> matches = std::make_unique<BrowserTempoMatches>(*previewLoader);
  State current;
  LoadHandler loadHandler;
  bool active = false;
  std::uint64_t requestCounter = 0;
};

} // namespace sorvane::prototype::workspace
