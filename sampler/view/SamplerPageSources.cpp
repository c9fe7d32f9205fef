/*
 * Lets the session's sampler loader act on the view, and turns dropped files into loads. Through
 * the hooks a load asks for the view's tempo, stops its playback, marks it busy and installs the
 * result. The callbacks refer to the page and its view, so unbindSamplerSources must run while
 * both still exist.
 */
#include "sampler/view/SamplerPage.h"

namespace sorvane::prototype {

// The view's half of the session's sampler sources: what a load asks of the
// view, and the installation of its result.
void SamplerPage::bindSamplerSources() {
  auto& view = samplerView;
  workspace::Session::SamplerSourceHooks hooks;
  hooks.interactionOpen = [this] { return frame.interactionOpen(); };
  hooks.rememberRecentLocation = [this](const juce::File& file) { frame.rememberRecentLocation(file); };
  hooks.prepareForLoad = [&view] {
    view.applyPitch(view.pitchCents, false);
    view.stopSourcePlayback();
  };
  hooks.setSourceBusy = [&view](bool busy, bool blocking) { view.setSourceBusy(busy, blocking); };
  hooks.tempoOptions = [&view] { return SamplerTempoOptions{view.sourceBpm, view.targetBpm, view.followHostTempo}; };
  // What belonged to the previous source is reset along with it: pitch goes to 0, all stems are on
  // and progress is cleared. The same tempo goes to the controls and to the applied options, so
  // both agree after a load.
  hooks.install = [&view](const LoadedSample& source, const workspace::Session::SamplerSourceInstall& install) {
    view.setStretchEngine(install.engine, true);
    view.setSource(source, install.playback, false, install.orlith, install.orlithNotice);
    view.syncTempoControls(install.tempo, install.tempoKnown);
    view.setTempoOptions(install.tempo, install.tempoKnown);
    view.applyPitch(0, false);
    view.setStemMask(stem_selection::allStems);
    view.setOperationProgress(false, {}, false, -1.0);
  };
  hooks.observeTitlePaint = [&view](std::function<void()> observer) {
    view.sourceLabel.setPaintObserver(std::move(observer));
  };
  hooks.pageShowing = [&view] { return view.isVisible(); };
  hooks.selectCuePad = [&view](int pad) { view.selectCuePad(pad); };
  // The pointer leads into the view's own optional, so it holds only until the source is replaced
  // or cleared.
  hooks.openSource = [&view]() -> const LoadedSample* { return view.source ? &*view.source : nullptr; };
  hooks.playbackAudio = [&view] { return view.sourcePlayback; };
  hooks.clear = [&view] { view.clearSource(); };
  session.samplerSources().setHooks(std::move(hooks));
  session.samplerStatus().setHandler([&view](const juce::String& text, bool alert) { view.showStatus(text, alert); });
  session.samplerPreviewMemory().setViewAudio([&view] {
    return workspace::SamplerPreviewMemoryPart::ViewAudio{view.source ? view.source->audio : nullptr,
                                                          view.sourcePlayback};
  });
}

// The point is in the coordinates of the view's parent; a hidden view gives -1.
int SamplerPage::dropPadAt(juce::Point<int> point) const {
  const auto* parent = samplerView.getParentComponent();
  if (!samplerView.isVisible() || parent == nullptr)
    return -1;
  return samplerView.findCuePadAt(samplerView.getLocalPoint(parent, point));
}

bool SamplerPage::filesDropped(const juce::StringArray& files, juce::Point<int> point) {
  juce::ignoreUnused(point);
  // False leaves the drop unhandled, as for a single .sorvane file. That file dropped together
  // with a sample gives the message and true instead.
  if (files.isEmpty() || (files.size() == 1 && juce::File(files[0]).hasFileExtension(".sorvane")))
    return false;
  if (files.size() > 1)
    samplerView.showStatus("Drop one source sample at a time.", true);
  else
    session.samplerLoad().load(juce::File(files[0]), std::nullopt, false, -1, std::nullopt);
  return true;
}

// The result is in screen coordinates; an empty rectangle means there is no visible pad to anchor
// to.
juce::Rectangle<int> SamplerPage::padChoiceAnchor(int pad) const {
  const auto bounds = samplerView.getCuePadBounds(pad);
  if (!samplerView.isVisible() || bounds.isEmpty())
    return {};
  return samplerView.localAreaToGlobal(bounds);
}

// Clears each of the three bindings made in bindSamplerSources; a binding added there needs its
// counterpart here.
void SamplerPage::unbindSamplerSources() {
  session.samplerSources().setHooks({});
  session.samplerStatus().setHandler(nullptr);
  session.samplerPreviewMemory().setViewAudio(nullptr);
}

} // namespace sorvane::prototype
