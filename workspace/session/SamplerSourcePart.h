#pragma once

#include "decoding/LoadedSample.h"
#include "kit/SampleEditSettings.h"
#include "sampler/SamplerCue.h"
#include "workspace/LoadingAudition.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <optional>

namespace sorvane::orlith {
struct PreparedSource;
}

namespace sorvane::prototype::workspace {

// The sampler's current source: the sample it works on, that sample's audio
// at the output rate, the tempo it plays at, and the state of the load that
// brings the next one (whether it runs, its cancel flag, whether a
// remembered source waits to be reopened), with the Sampler page's hooks of
// a load.
//
// Threads: message thread only. A load's job reads nothing here: it takes
// the cancel flag when it starts and hands its result back to the message
// thread, where the session installs it through this part.
class SamplerSourcePart {
public:
  using CancelFlag = workspace_state::CancelFlag;

  // What the sampler view installs of a loaded source.
  struct Install {
    std::shared_ptr<const engine::DecodedAudio> playback;
    std::shared_ptr<const orlith::PreparedSource> orlith;
    juce::String orlithNotice;
    domain::StretchEngine engine = domain::StretchEngine::Orlith;
    SamplerTempoOptions tempo;
    bool tempoKnown = false;
  };
  // The sampler view's side of a load, bound by the Sampler page, with its
  // window's refusal (a menu, chooser or dialog open). Each may be empty.
  struct Hooks {
    std::function<bool()> interactionOpen;
    // Before a load: the view applies its pitch again and stops the source.
    std::function<void()> prepareForLoad;
    std::function<void(bool busy, bool blocking)> setSourceBusy;
    std::function<SamplerTempoOptions()> tempoOptions;
    std::function<void(const LoadedSample&, const Install&)> install;
    // The title label's next paint, once.
    std::function<void(std::function<void()>)> observeTitlePaint;
    std::function<void(const juce::File&)> rememberRecentLocation;
    std::function<bool()> pageShowing;
    std::function<void(int pad)> selectCuePad;
    // The view's open source, and the audio it plays.
    std::function<const LoadedSample*()> openSource;
    std::function<std::shared_ptr<const engine::DecodedAudio>()> playbackAudio;
    std::function<void()> clear;
  };

  void setHooks(Hooks bound) { viewHooks = std::move(bound); }
  const Hooks& hooks() const { return viewHooks; }
  bool interactionOpen() const { return viewHooks.interactionOpen && viewHooks.interactionOpen(); }
  void showBusy(bool busy, bool blocking) const;

  const std::optional<LoadedSample>& source() const { return current; }
  // The source's audio at the output rate; empty until it is converted.
  const std::shared_ptr<const engine::DecodedAudio>& playback() const { return converted; }
  const SamplerTempoOptions& tempo() const { return playTempo; }

  // A loaded or restored source with its audio at the output rate.
  void install(LoadedSample source, std::shared_ptr<const engine::DecodedAudio> playback);
  // Another record of the source; its playback stays only while the audio
  // is the same.
  void replaceSource(LoadedSample source);
  void setPlayback(std::shared_ptr<const engine::DecodedAudio> playback) { converted = std::move(playback); }
  void setTempo(const SamplerTempoOptions& tempo) { playTempo = tempo; }
  // The labels of `labels` onto the source when it is the same file.
  void syncAnnotations(const domain::SampleSource& labels);
  void relabel(const domain::SampleSource& labelled);
  // No source and no playback; the tempo stays.
  void clear();

  // Every new source request and every sampler reset moves the generation;
  // a load, a menu or an output refresh made under an older one is stale.
  std::uint64_t generation() const { return requestGeneration; }
  std::uint64_t advanceGeneration() { return ++requestGeneration; }

  bool loadInFlight() const { return loading; }
  // A load starts; its job tests the returned flag.
  CancelFlag beginLoad();
  // Raises the running load's flag; the load still counts as running.
  void cancelLoad();
  // The load ended, landed or dropped.
  void endLoad();

  // A remembered source waits to be reopened after a project change.
  bool restorePending() const { return restoreWaiting; }
  void setRestorePending(bool pending) { restoreWaiting = pending; }

private:
  Hooks viewHooks;
  std::optional<LoadedSample> current;
  std::shared_ptr<const engine::DecodedAudio> converted;
  SamplerTempoOptions playTempo;
  std::uint64_t requestGeneration = 0;
  bool loading = false;
  CancelFlag loadCancel;
  bool restoreWaiting = false;
};

} // namespace sorvane::prototype::workspace
