// The fuzzing build has no tensor library; its engine readers still link
// against the boundary, which needs a job.
#include "stems/engine/SeparationJob.h"

#include <stdexcept>

namespace sorvane::demucs::engine {

void checkRequestText(const DemucsRunRequest&) {}

std::string separate(const DemucsRunRequest&) {
  throw std::runtime_error("Stem separation needs the tensor library, which this build leaves out");
}

} // namespace sorvane::demucs::engine
