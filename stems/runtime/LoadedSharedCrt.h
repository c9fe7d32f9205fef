#pragma once

#include "stems/runtime/RuntimeFileLock.h"

namespace sorvane::stems {

// The C library mapped into this process must be the locked system runtime
// file: the same file by identity, the file behind its image mapping, with
// its environment controls exported from that same module. Messages begin
// "System runtime: ".
void verifyLoadedSharedCrt(const RuntimeFileLock& lock);

} // namespace sorvane::stems
