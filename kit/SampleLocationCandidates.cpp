#include "kit/SampleLocationCandidates.h"

namespace sorvane::state {

std::vector<juce::File> sampleLocationCandidates(const domain::OriginalSamplePath& path,
                                                 const juce::File& projectFile) {
  std::vector<juce::File> candidates;
  const auto& relative = path.relative();
  if (projectFile != juce::File() && relative && relative->base() == domain::RelativeSampleBase::projectFolder)
    candidates.push_back(
        projectFile.getParentDirectory().getChildFile(juce::String::fromUTF8(relative->path().c_str())));
  // Absolute means a leading "/" here; a path written on another platform is
  // never absolute, so only its relative form can apply.
  if (path.syntax() == domain::SamplePathSyntax::native && path.path().starts_with('/')) {
    const juce::File absolute(juce::String::fromUTF8(path.path().c_str()));
    if (candidates.empty() || candidates.front() != absolute)
      candidates.push_back(absolute);
  }
  return candidates;
}

} // namespace sorvane::state
