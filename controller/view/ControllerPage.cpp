#include "controller/view/ControllerPage.h"

namespace sorvane::prototype {

ControllerPage::ControllerPage(workspace::Session& s) : session(s) {}

} // namespace sorvane::prototype
