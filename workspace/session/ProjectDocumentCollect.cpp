/*
 * Builds the project that Collect copies from: a copy of the kit in which each loaded sound names
 * the file it was read from by its full path. Sounds that are not loaded keep their references,
 * and the session's own kit is not changed.
 */
#include "workspace/session/ProjectDocument.h"

#include "workspace/session/Session.h"

#include <stdexcept>

namespace sorvane::prototype::workspace {
namespace {

domain::OriginalSamplePath pinned(const juce::File& file) {
  return {file.getFullPathName().toStdString(), domain::SamplePathSyntax::native, std::nullopt};
}

} // namespace

std::shared_ptr<const state::ProjectState> ProjectDocument::captureProjectCollect() const {
  auto kit = shared.state()->kit;
  for (const auto& sample : shared.state()->samples) {
    if (!sample || sample->file == juce::File() || kit.findSource(sample->source.id()) == kit.sources().end())
      continue;
    const auto& id = sample->source.id();
    kit.relinkSource(id, domain::RelinkCandidate(pinned(sample->file), sample->source.identity()));
    // The rendition is pinned separately, and only when both the kit and the loaded sample have
    // one.
    if (kit.source(id).portablePcm() && sample->pcmFile != juce::File())
      kit.relocatePortablePcm(id, pinned(sample->pcmFile));
  }
  return std::make_shared<const state::ProjectState>(
      state::ProjectState{std::move(kit), controller.binding(), shared.state()->renderer,
                          domain::PadAddress::fromIndex(static_cast<std::size_t>(shared.currentPad()))});
}

} // namespace sorvane::prototype::workspace
