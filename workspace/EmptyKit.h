#pragma once

#include "kit/Kit.h"

namespace sorvane::prototype {

// A new kit named "Personal kit" with 128 empty pads; every identifier is a
// fresh random one.
domain::Kit makeEmptyKit();

} // namespace sorvane::prototype
