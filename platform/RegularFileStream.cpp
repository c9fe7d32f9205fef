/*
 * Opens the stream first, then checks the type behind the path.
 */
#include "platform/RegularFileStream.h"

#include <system_error>

namespace sorvane::platform {

bool openRegularFileStream(std::ifstream& stream, const std::filesystem::path& file, std::ios::openmode mode) noexcept {
  try {
    stream.open(file, mode | std::ios::in);
    std::error_code error;
    if (stream && std::filesystem::is_regular_file(std::filesystem::status(file, error)) && !error)
      return true;
  } catch (...) {
  }
  // Reached by refusals and exceptions alike; a folder may have opened and must be closed.
  if (stream.is_open())
    stream.close();
  stream.setstate(std::ios::failbit);
  return false;
}

} // namespace sorvane::platform
