#pragma once

#include "stems/worker/Events.h"

namespace sorvane::stems::worker_detail {

// The worker role: opens the event stream, runs the command and turns its
// outcome into the closing event and the exit code (0, 1 or 130).
int workerMain(int argc, const char* const* argv);

// Validates the command line and performs the command; every failure is an
// exception.
int run(int argc, const char* const* argv, Events& events);

} // namespace sorvane::stems::worker_detail
