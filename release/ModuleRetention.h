#pragma once

namespace sorvane::update {

// Pins the module (the program or a shared object) that holds `address`, so
// that it stays loaded until the process ends; answers its handle. Throws
// "Module retention requires an address in the module." for a null address
// and "Cannot retain the updater module." when it cannot be pinned.
void* retainModule(const void* address);

} // namespace sorvane::update
