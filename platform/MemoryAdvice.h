#pragma once

#include <cstddef>

namespace sorvane::platform {

// Asks the kernel to back the whole pages inside [data, data + bytes) with
// huge pages when they are first touched: one fault per 2 MiB instead of per
// 4 KiB for a large buffer that is about to be filled. Only a hint; failures
// are ignored. Use it on allocations of at least `hugePageAdviceMinimum`
// bytes, which the allocator maps on their own and never shares with others.
void adviseHugePages(const void* data, std::size_t bytes) noexcept;

inline constexpr std::size_t hugePageAdviceMinimum = std::size_t{32} << 20;

} // namespace sorvane::platform
