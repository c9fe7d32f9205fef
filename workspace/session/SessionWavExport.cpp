#include "workspace/session/Session.h"

namespace sorvane::prototype::workspace {

void Session::queueWavExportWork(std::function<void()> work) {
  workspacePool.addJob(std::move(work));
}

} // namespace sorvane::prototype::workspace
