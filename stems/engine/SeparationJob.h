#pragma once

#include "stems/engineapi/EngineApi.h"

#include <string>

namespace sorvane::demucs::engine {

// The work behind run: separates the request's canonical input into the four
// stem files and returns the receipt text. Throws on every failure.
std::string separate(const DemucsRunRequest& request);

// The request's eight text fields, each 1 to the field's limit bytes without
// a NUL; throws InvalidRequest on the first that is not.
void checkRequestText(const DemucsRunRequest& request);

} // namespace sorvane::demucs::engine
