/*
 * Queues one step of the WAV export on its lane.
 */
#include "workspace/session/Session.h"

namespace sorvane::prototype::workspace {

void Session::queueWavExportWork(std::function<void()> work) {
  threads.exports().addJob(std::move(work));
}

} // namespace sorvane::prototype::workspace
