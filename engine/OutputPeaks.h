#pragma once

namespace sorvane::engine {

// The largest output sample of each channel since the meter last looked.
struct OutputPeaks {
  float left = 0.0f;
  float right = 0.0f;
};

} // namespace sorvane::engine
