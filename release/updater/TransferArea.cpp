/*
 * Manages the scratch folder "transfer" in the worker directory, its receipt "transfer.json", and
 * the free-space rule for updates. The receipt is written before the folder is made and removed
 * after the folder is gone. A run stopped at any point in between therefore leaves a receipt, by
 * which a later clearTransfer can finish the removal.
 */
#include "release/updater/TransferArea.h"

#include "platform/EntryExists.h"
#include "platform/FreeSpace.h"
#include "release/LifecycleStorage.h"

#include <cerrno>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>

namespace sorvane::update::worker {

namespace fs = std::filesystem;

namespace {

using platform::entryExists;

} // namespace

fs::path writeTransferReceipt(const fs::path& workerDirectory) {
  lifecycle::writeRecordAtomically(workerDirectory / "transfer.json", transferReceiptText);
  const auto transfer = workerDirectory / "transfer";
  lifecycle::createDirectories(transfer);
  return transfer;
}

void clearTransfer(const fs::path& workerDirectory) {
  const auto receipt = workerDirectory / "transfer.json";
  const auto transfer = workerDirectory / "transfer";
  // With neither receipt nor folder there is nothing to do, so calling this twice is harmless.
  if (!entryExists(receipt)) {
    if (entryExists(transfer))
      throw std::runtime_error("Unrecorded worker transfer requires repair.");
    return;
  }
  if (lifecycle::readRecord(receipt, 128) != transferReceiptText)
    throw std::runtime_error("Invalid worker transfer receipt; refusing cleanup.");
  if (entryExists(transfer)) {
    // Refuses anything but a real folder of ours before a single entry goes.
    lifecycle::createDirectories(transfer);
    lifecycle::removeTreeDurably(transfer);
  }
  std::error_code error;
  // remove answers false without an error when the file is already gone, so that case needs its
  // own test.
  const bool removed = fs::remove(receipt, error);
  if (error)
    throw fs::filesystem_error("remove", receipt, error);
  if (!removed)
    throw std::runtime_error("Cannot clear worker transfer receipt.");
  // Makes the receipt's removal itself durable, not just the folder's.
  lifecycle::flushDirectory(workerDirectory);
}

void requireUpdateHeadroom(const fs::path& root, std::uint64_t bytes) {
  // Cleared so that an older error is not reported below; EIO stands in when the query set none.
  errno = 0;
  const auto available = platform::freeBytes(root);
  if (!available)
    throw fs::filesystem_error("space", root, std::error_code(errno ? errno : EIO, std::generic_category()));
  // The first test keeps the subtraction from wrapping. With 100 MiB free, 36 MiB may be used.
  if (*available < storageReserve || *available - storageReserve < bytes)
    throw std::runtime_error("Insufficient storage for authenticated update and recovery headroom.");
}

} // namespace sorvane::update::worker
