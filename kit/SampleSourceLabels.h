#pragma once

#include "kit/SampleSource.h"

namespace sorvane::domain {

// The same sample source of the same file: equal ID, identity (bytes and
// fingerprint) and original path. Labels travel only between such sources.
bool sameSampleSource(const SampleSource& a, const SampleSource& b);
// `target` takes the annotations of `labels` when both are the same source.
void copyAnnotationsIfSameSource(SampleSource& target, const SampleSource& labels);

} // namespace sorvane::domain
