// The stem worker program: the worker itself, or with the private switch
// the render child of another worker.
#include "platform/Utf8Validation.h"
#include "stems/worker/RenderChild.h"
#include "stems/worker/WorkerCommands.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>

int main(int argc, char** argv) {
  using namespace sorvane;
  // A closed pipe is an error to report, not a reason to die.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    if (argc >= 2 && std::strcmp(argv[1], stems::worker_detail::kRenderChildSwitch) == 0)
      return stems::worker_detail::renderChildMain(argc, argv);
    for (int i = 0; i < argc; ++i)
      if (!platform::isValidUtf8(argv[i], std::strlen(argv[i])))
        throw std::runtime_error("An argument is not valid UTF-8 text.");
    return stems::worker_detail::workerMain(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Stem worker arguments: %s\n", error.what());
    return 1;
  }
}
