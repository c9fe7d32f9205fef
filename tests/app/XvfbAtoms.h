#pragma once

namespace sorvane::test {

// JUCE looks up the window manager's atoms without creating them; on a bare
// Xvfb nobody has, and the first window then fails with BadAtom. Creates
// them on the display in $DISPLAY, as any window manager would, and keeps
// the connection open for the life of the process.
void internWindowManagerAtoms();

} // namespace sorvane::test
