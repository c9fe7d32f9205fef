#pragma once

#include "kit/Pad.h"
#include "kit/SampleEditSettings.h"

namespace sorvane::domain {

// The edit a pad keeps for its sound: its first layer's, or the neutral
// edit for a pad without layers. Where no editor holds a working copy,
// this is the edit a pad operation starts from.
SampleEditSettings storedEdit(const Pad& pad);

} // namespace sorvane::domain
