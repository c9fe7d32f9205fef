/*
 * Binds the page to a session that must outlive it.
 */
#include "workspace/view/PlayPage.h"

namespace sorvane::prototype {

PlayPage::PlayPage(workspace::Session& s) : session(s) {}

} // namespace sorvane::prototype
