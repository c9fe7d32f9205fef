/*
 * Rebuilds a sample record around the file's current location, with the old relative part as an
 * optional extra.
 */
#include "workspace/RelocatedSamplePath.h"

namespace sorvane::prototype {

domain::OriginalSamplePath relocatedSamplePath(const domain::OriginalSamplePath& record, const juce::File& file,
                                               const juce::File& base, const juce::File& target) {
  std::optional<domain::RelativeSamplePath> kept;
  const auto& relative = record.relative();
  // Both projects share one parent folder here, so a relative path that resolves from the base
  // also resolves from the target.
  if (base != juce::File() && base.getParentDirectory() == target.getParentDirectory() && relative &&
      relative->base() == domain::RelativeSampleBase::projectFolder &&
      base.getParentDirectory().getChildFile(juce::String::fromUTF8(relative->path().c_str())) == file)
    kept = relative;
  return {file.getFullPathName().toStdString(), domain::SamplePathSyntax::native, kept};
}

} // namespace sorvane::prototype
