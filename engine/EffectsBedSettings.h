#pragma once

#include "kit/SampleEditSettings.h"

namespace sorvane::engine {

// What an offline render of a sound depends on: the edit without the parts
// that playback applies live (pitch, Time, fades, gain, the normalisation
// mark), and with the engine fixed to Orlith. Throws what the validating
// constructor throws for an invalid edit.
domain::SampleEditSettings effectsBedSettings(const domain::SampleEditSettings& edit);

} // namespace sorvane::engine
