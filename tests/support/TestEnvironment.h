#pragma once

#include <filesystem>

namespace sorvane::test {

// Each test process gets a private home: HOME and the XDG folders point into
// it, so no test reads or writes the user's real configuration.
const std::filesystem::path& testRoot();

} // namespace sorvane::test
