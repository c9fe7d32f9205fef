/*
 * Looks at a component folder in two ways. verifyTree() compares the contents with the component's
 * inventory, while treeIdentity() describes the folder as it stands, so a rewrite shows even when
 * the bytes are equal. A receipt stores that identity and lets isReady() tell an unchanged folder
 * from a touched one; checkComponent() still accepts a folder whose receipt is stale.
 */
#include "release/ComponentTree.h"

#include "tests/release/ReleaseFixtures.h"
#include "tests/support/ExpectThrow.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace fs = std::filesystem;
namespace deps = sorvane::dependencies;
using sorvane::test::failureOf;
using sorvane::test::makeComponent;
using sorvane::test::TempFolderTest;
using sorvane::test::writeFiles;

namespace {

// bin is present only through its file; folders are not listed on their own.
const std::vector<std::pair<std::string, std::string>> files = {{"bin/model.ts", "weights"}, {"index.tsv", "index"}};

} // namespace

using ComponentTree = TempFolderTest;

TEST_F(ComponentTree, VerificationAndIdentityWalks) {
  const auto component = makeComponent("model", files);
  const fs::path folder = temp / "c";
  writeFiles(folder, files);
  EXPECT_NO_THROW(component.verifyTree(folder, {}));
  const std::string identity = deps::treeIdentity(component, folder, {});
  EXPECT_EQ(deps::treeIdentity(component, folder, {}), identity);

  const std::string stem = "Stem dependencies: ";
  // Verification tolerates this shell file, but the identity walk does not.
  temp.write("c/bin/Thumbs.db", "shell");
  EXPECT_NO_THROW(component.verifyTree(folder, {}));
  EXPECT_EQ(failureOf([&] { deps::treeIdentity(component, folder, {}); }), stem + "unlisted component file");
  fs::remove(folder / "bin/Thumbs.db");

  // No listed file lies in this folder, so both walks refuse it.
  fs::create_directory(folder / "empty");
  EXPECT_EQ(failureOf([&] { component.verifyTree(folder, {}); }), stem + "unlisted component directory");
  EXPECT_EQ(failureOf([&] { deps::treeIdentity(component, folder, {}); }), stem + "unlisted component directory");
  fs::remove(folder / "empty");

  fs::create_symlink(folder / "index.tsv", folder / "alias");
  EXPECT_EQ(failureOf([&] { component.verifyTree(folder, {}); }), stem + "component contains a link");
  fs::remove(folder / "alias");

  // Same length as "index", so the size cannot give the change away and the digest has to.
  std::ofstream(folder / "index.tsv", std::ios::trunc) << "INDEX";
  EXPECT_EQ(failureOf([&] { component.verifyTree(folder, {}); }), stem + "component integrity check failed: index.tsv");
  std::ofstream(folder / "index.tsv", std::ios::trunc) << "index";
  EXPECT_NO_THROW(component.verifyTree(folder, {}));
  // Same bytes, rewritten: the folder is no longer the one that was hashed.
  EXPECT_NE(deps::treeIdentity(component, folder, {}), identity);

  fs::remove(folder / "index.tsv");
  EXPECT_EQ(failureOf([&] { deps::treeIdentity(component, folder, {}); }), stem + "component files are missing");
  EXPECT_EQ(failureOf([&] { component.verifyTree(temp / "absent", {}); }), stem + "component is missing");
  // index.tsv is gone by now as well, yet the cancellation is what gets reported.
  EXPECT_EQ(failureOf([&] { component.verifyTree(folder, [] { return true; }); }), stem + "operation cancelled");
}

TEST_F(ComponentTree, ReadyRecordBindsTheFolderAsItWas) {
  const auto component = makeComponent("model", files);
  const deps::Store store(temp / "store");
  const fs::path folder = deps::Store::componentPath(store.root, component);
  writeFiles(folder, files);
  deps::publishVerifiedIdentity(store, component, folder);
  const fs::path receipt = deps::verifiedIdentityPath(store.root, component);
  EXPECT_EQ(receipt, temp / "store/verified-identities" / ("model-" + component.id + ".receipt"));
  const std::string record = deps::readBoundedFile(receipt, 256);
  EXPECT_EQ(record.size(), 158u);
  // The receipt must equal the record built from a fresh walk of the folder.
  EXPECT_EQ(record, deps::readyRecord(component, deps::treeIdentity(component, folder, {})));
  EXPECT_TRUE(store.isReady(component, {}));

  // Touching a file's time without changing its bytes makes the record stale.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The pause above keeps the new time apart from the one the receipt was made with.
  fs::last_write_time(folder / "index.tsv", fs::file_time_type::clock::now());
  EXPECT_FALSE(store.isReady(component, {}));
  // The contents still match, so only the receipt is out of date, and publishing again renews it.
  EXPECT_TRUE(store.checkComponent(component, {}));
  deps::publishVerifiedIdentity(store, component, folder);
  EXPECT_TRUE(store.isReady(component, {}));
  // A single extra byte at the end is enough to void the receipt.
  std::ofstream(receipt, std::ios::app) << "\n";
  EXPECT_FALSE(store.isReady(component, {}));
}
