#include "kit/SampleLocationCandidates.h"

#include "kit/JuceFilePath.h"

namespace sorvane::state {

std::vector<juce::File> sampleLocationCandidates(const domain::OriginalSamplePath& path,
                                                 const juce::File& projectFile) {
  std::vector<juce::File> candidates;
  const auto& relative = path.relative();
  if (projectFile != juce::File() && relative && relative->base() == domain::RelativeSampleBase::projectFolder)
    candidates.push_back(projectFile.getParentDirectory().getChildFile(domain::foldedPathText(relative->path())));
  // Absolute means a leading "/" here; a path written on another platform is
  // never absolute, so only its relative form can apply.
  if (path.syntax() == domain::SamplePathSyntax::native && path.path().starts_with('/')) {
    const juce::File absolute(domain::foldedPathText(path.path()));
    if (candidates.empty() || candidates.front() != absolute)
      candidates.push_back(absolute);
  }
  return candidates;
}

} // namespace sorvane::state
