#pragma once

#include <array>

namespace sorvane::engine {

// The 257-tap Kaiser-windowed low-pass (cutoff 0.23 pi at the 4x rate, beta 8,
// unit sum) that the drive interpolates and decimates with. Computed once per
// process, on first use, from plain arithmetic.
const std::array<double, 257>& oversamplingKernel();

} // namespace sorvane::engine
