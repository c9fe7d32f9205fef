#pragma once

#include <chrono>
#include <cstddef>

namespace sorvane::test {

// The threads of this process, as /proc/self/task lists them.
std::size_t threadCount();

// The thread count once it has fallen to at most `expected`, or as it stands
// when `patience` runs out. A joined thread can stay listed for a moment while
// the kernel finishes its exit; one that was never joined stays for good.
std::size_t threadCountSettledTo(std::size_t expected,
                                 std::chrono::milliseconds patience = std::chrono::milliseconds(2000));

} // namespace sorvane::test
