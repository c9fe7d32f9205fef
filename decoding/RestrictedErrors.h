#pragma once

#include <functional>

namespace sorvane::prototype::restricted_detail {

inline constexpr const char* profileMessage = "The sample is damaged or uses an unsupported restricted decoder profile";
inline constexpr const char* cancelledMessage = "Sample loading cancelled.";

// std::runtime_error with the restricted-profile message.
[[noreturn]] void throwProfileError();
// std::length_error budgets of the restricted parsers.
[[noreturn]] void throwMetadataBudget();
[[noreturn]] void throwPacketBudget();
[[noreturn]] void throwDecodedBudget();
[[noreturn]] void throwFileTooLarge();

// CAF and AIFF-C linear PCM: std::runtime_error with the layout message, and
// the std::length_error budgets.
inline constexpr const char* pcmLayoutMessage =
    "The sample is damaged or uses an unsupported CAF or AIFF-C PCM layout.";
[[noreturn]] void throwPcmLayoutError();
[[noreturn]] void throwPcmMetadataBudget();
[[noreturn]] void throwPcmDecodedBudget();
[[noreturn]] void throwPcmFileBudget();
[[noreturn]] void throwPcmMemoryBudget();

} // namespace sorvane::prototype::restricted_detail
