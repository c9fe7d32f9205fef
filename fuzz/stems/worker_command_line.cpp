// The worker's command line on arbitrary arguments: NUL-separated pieces of
// the input become argv; parsing and the backend and preset choices either
// refuse with their fixed texts or give a command and options that really
// are in the argument list.
#include "stems/worker/CommandLine.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sorvane::stems::worker_detail;
  std::vector<std::string> pieces{"SorvaneStemWorker"};
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      pieces.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (!current.empty())
    pieces.push_back(current);
  std::vector<const char*> argv;
  for (const auto& piece : pieces)
    argv.push_back(piece.c_str());
  try {
    const auto line = parseCommandLine(static_cast<int>(argv.size()), argv.data());
    if (line.command != pieces[1] || 2 * line.options.size() != pieces.size() - 2)
      std::abort();
    try {
      chooseBackend(line);
      choosePreset(line);
      if (const auto root = line.option("--root"))
        sorvane::stems::absolutePathOf(*root);
    } catch (const std::runtime_error&) {
    }
  } catch (const std::runtime_error&) {
  }
  return 0;
}
