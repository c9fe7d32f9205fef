#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace sorvane::update::worker {

// The one valid content of "transfer.json", 38 bytes.
inline constexpr std::string_view transferReceiptText = "{\"protocol\":1,\"directory\":\"transfer\"}\n";
inline constexpr std::uint64_t storageReserve = 67108864;

// Records the transfer area, then creates it; returns its path.
std::filesystem::path writeTransferReceipt(const std::filesystem::path& workerDirectory);
// Removes a recorded transfer area and its receipt. A transfer folder without
// a receipt, or a receipt with other content, is never touched.
void clearTransfer(const std::filesystem::path& workerDirectory);
// The root's volume keeps 64 MiB free beyond `bytes`.
void requireUpdateHeadroom(const std::filesystem::path& root, std::uint64_t bytes);

} // namespace sorvane::update::worker
