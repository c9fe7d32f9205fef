/*
 * Holds the page base's destructor; its other declared calls have inline defaults.
 */
#include "workspace/page/WorkspacePage.h"

namespace sorvane::prototype::workspace {

WorkspacePage::~WorkspacePage() = default;

} // namespace sorvane::prototype::workspace
