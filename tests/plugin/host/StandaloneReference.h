#pragma once

#include <vector>

namespace sorvane::test {

// The standalone engine on a scripted device playing Modern Trap's pad 1 at
// full velocity, master 100 %, Warm off: `frames` of each of two channels
// from the hit on, in blocks of `block`.
std::vector<std::vector<float>> standaloneReference(double rate, int block, int frames);

} // namespace sorvane::test
