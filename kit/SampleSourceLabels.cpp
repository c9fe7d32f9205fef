/*
 * Matches two samples by ID, identity and path, leaving annotations and renditions out, so that
 * annotations can be copied between sources that differ only there.
 */
#include "kit/SampleSourceLabels.h"

namespace sorvane::domain {

bool sameSampleSource(const SampleSource& a, const SampleSource& b) {
  return a.id() == b.id() && a.identity() == b.identity() && a.originalPath() == b.originalPath();
}

void copyAnnotationsIfSameSource(SampleSource& target, const SampleSource& labels) {
  // Equal annotations are skipped, so the target keeps its shared metadata block.
  if (sameSampleSource(target, labels) && !(target.annotations() == labels.annotations()))
    target = target.withAnnotations(labels.annotations());
}

} // namespace sorvane::domain
