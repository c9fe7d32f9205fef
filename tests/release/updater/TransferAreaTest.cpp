/*
 * Checks the rules for clearing a worker's transfer folder: the folder "transfer" may be removed
 * only while a valid record "transfer.json" lies beside it. Each test starts in a fresh worker
 * directory, brings the pair into a chosen state by hand or through writeTransferReceipt, calls
 * clearTransfer and looks at what is left on disk. Refusals are read through failureOf, which
 * gives the exception's message, or an empty string when nothing was thrown. The last test covers
 * the free-space check that shares the header.
 */
#include "release/updater/TransferArea.h"

#include "release/LifecycleStorage.h"
#include "tests/support/ExpectThrow.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
namespace worker = sorvane::update::worker;
namespace lifecycle = sorvane::update::lifecycle;
using sorvane::test::failureOf;
using sorvane::test::TempFolderTest;

namespace {

class Transfer : public TempFolderTest {
protected:
  Transfer() { lifecycle::createDirectories(directory); }
  fs::path directory = temp / "worker";
};

} // namespace

TEST_F(Transfer, ReceiptComesFirstAndClearingRemovesBoth) {
  const auto area = worker::writeTransferReceipt(directory);
  EXPECT_EQ(area, directory / "transfer");
  EXPECT_EQ(lifecycle::readRecord(directory / "transfer.json", 128).size(), 38u);
  std::ofstream(area / "manifest") << "partial";
  fs::create_directories(area / "dependency" / "lib");
  // The link leads out of the area. Clearing has to remove the link itself and not walk through
  // it, or it would start deleting below /etc.
  fs::create_symlink("/etc", area / "dependency" / "lib" / "link");
  worker::clearTransfer(directory);
  EXPECT_FALSE(fs::exists(area));
  EXPECT_FALSE(fs::exists(directory / "transfer.json"));
  // One of the two files is enough, since a minimal system may lack the other.
  EXPECT_TRUE(fs::exists("/etc/hostname") || fs::exists("/etc/passwd"));
  // Nothing recorded and nothing there: nothing to do.
  EXPECT_EQ(failureOf([&] { worker::clearTransfer(directory); }), "");
  // A receipt whose folder is already gone is removed.
  lifecycle::writeRecordAtomically(directory / "transfer.json", worker::transferReceiptText);
  // The first clearing already removed the folder, so at this point the receipt stands alone.
  worker::clearTransfer(directory);
  EXPECT_FALSE(fs::exists(directory / "transfer.json"));
}

TEST_F(Transfer, ForeignOrDamagedStateIsNeverRemoved) {
  // This folder has no receipt beside it, so nothing shows that a worker made it and clearing must
  // refuse. It stays in place for the damaged receipts below, because a refusal removes nothing.
  fs::create_directories(directory / "transfer");
  EXPECT_EQ(failureOf([&] { worker::clearTransfer(directory); }), "Unrecorded worker transfer requires repair.");
  EXPECT_TRUE(fs::exists(directory / "transfer"));

  // The receipts are 39 and 37 bytes long: the valid text's first 37 bytes with two others added,
  // and those 37 bytes alone. A comparison that looked only at a matching beginning would let both
  // pass.
  for (const std::string& receipt : {std::string(worker::transferReceiptText.substr(0, 37)) + " \n",
                                     std::string(worker::transferReceiptText.substr(0, 37))}) {
    lifecycle::writeRecordAtomically(directory / "transfer.json", receipt);
    EXPECT_EQ(failureOf([&] { worker::clearTransfer(directory); }),
              "Invalid worker transfer receipt; refusing cleanup.");
    EXPECT_TRUE(fs::exists(directory / "transfer"));
  }

  // A valid receipt over a link keeps the receipt and the link's target.
  lifecycle::writeRecordAtomically(directory / "transfer.json", worker::transferReceiptText);
  // Moving the real folder away frees its name for the link, and leaves a target whose contents
  // show whether clearing followed the link.
  fs::rename(directory / "transfer", temp / "elsewhere");
  std::ofstream(temp / "elsewhere" / "keep") << "x";
  fs::create_directory_symlink(temp / "elsewhere", directory / "transfer");
  // Only the refusal itself is pinned here; the wording of the message is left open.
  EXPECT_NE(failureOf([&] { worker::clearTransfer(directory); }), "");
  EXPECT_TRUE(fs::exists(directory / "transfer.json"));
  EXPECT_TRUE(fs::exists(temp / "elsewhere" / "keep"));
}

TEST_F(Transfer, HeadroomKeepsTheReserveFree) {
  EXPECT_EQ(failureOf([&] { worker::requireUpdateHeadroom(temp.path(), 0); }), "");
  // Adding a reserve of two bytes or more to this need would wrap a 64-bit sum to a small number,
  // for example 2^64 - 2 + 2 = 0. The refusal therefore also shows that the check withstands
  // overflow.
  EXPECT_EQ(failureOf([&] { worker::requireUpdateHeadroom(temp.path(), UINT64_MAX - 1); }),
            "Insufficient storage for authenticated update and recovery headroom.");
}
