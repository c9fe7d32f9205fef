#pragma once

#include "kit/Kit.h"

#include <string>

namespace sorvane::prototype {

// A new kit (by default "Personal kit") with 128 empty pads; every identifier is a
// fresh random one.
domain::Kit makeEmptyKit(std::string name = "Personal kit");

} // namespace sorvane::prototype
