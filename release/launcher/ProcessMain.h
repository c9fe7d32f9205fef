#pragma once

namespace sorvane::launcher {

// Starts the selected release's "standalone" program as a protected child
// with this process's arguments, waits for it and answers its exit code;
// 1 when nothing could be started. Writes nothing. Never throws.
int processMain() noexcept;

} // namespace sorvane::launcher
