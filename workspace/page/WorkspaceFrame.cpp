/*
 * Gives the abstract frame interface its virtual destructor, defined out of line.
 */
#include "workspace/page/WorkspaceFrame.h"

namespace sorvane::prototype::workspace {

WorkspaceFrame::~WorkspaceFrame() = default;

} // namespace sorvane::prototype::workspace
