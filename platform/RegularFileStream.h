#pragma once

#include <filesystem>
#include <fstream>
#include <ios>

namespace sorvane::platform {

// Opens `file` for reading as std::ifstream::open does (a final link is
// followed), but only when it is a regular file. Here a folder opens like a
// file and fails only at the first read, which reads as an empty or damaged
// file further on; so this fails at the open instead, with the stream
// closed and in a failed state. False on failure; never throws.
bool openRegularFileStream(std::ifstream& stream, const std::filesystem::path& file,
                           std::ios::openmode mode = std::ios::in) noexcept;

} // namespace sorvane::platform
