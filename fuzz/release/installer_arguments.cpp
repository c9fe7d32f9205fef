// The installer's command line on arbitrary arguments (NUL-separated in the
// input): only the one-word "capabilities" succeeds without a production
// configuration, and every failure is exactly one line on the error stream.
#include "release/installer/Installer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments;
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      arguments.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (!current.empty())
    arguments.push_back(current);
  std::ostringstream out, err;
  const int code = sorvane::installer::run(arguments, out, err);
  const bool capabilities = arguments.size() == 1 && arguments[0] == "capabilities";
  if (code == 0) {
    if (!capabilities || out.str() != "{\"modelTransport\":1}\n" || !err.str().empty())
      std::abort();
  } else {
    const std::string line = err.str();
    if (code != 1 || capabilities || !out.str().empty() || line.empty() || line.back() != '\n' ||
        line.find('\n') != line.size() - 1)
      std::abort();
  }
  return 0;
}
