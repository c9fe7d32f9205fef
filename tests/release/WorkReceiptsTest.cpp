/*
 * Checks the receipts that tie a working tree in a dependency store's incoming or quarantine area
 * to the component that owns it. A receipt is written through a .pending file, read back with its
 * content held against its own file name, and finally used to decide whether a leftover tree may
 * be deleted. Area and name together select both the receipt and the tree, so they have to agree
 * in every call.
 */
#include "release/WorkReceipts.h"

#include "tests/release/ReleaseFixtures.h"
#include "tests/support/ExpectThrow.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
namespace deps = sorvane::dependencies;
using sorvane::test::failureOf;
using sorvane::test::makeComponent;
using sorvane::test::TempFolderTest;
using sorvane::test::writeFiles;

namespace {

// Listed with b before a on purpose: the receipt must have them in sorted order, whatever order
// the component was given.
const std::vector<std::pair<std::string, std::string>> files = {{"lib/b.so", "b"}, {"lib/a.so", "a"}, {"top", "t"}};

} // namespace

using WorkReceipts = TempFolderTest;

TEST_F(WorkReceipts, WrittenOnceAndCompletedAfterAnInterruptedWrite) {
  const auto component = makeComponent("runtime", files);
  const deps::Store store(temp / "store");
  const std::string name = "runtime-" + component.id;
  const std::string text = deps::serializeWorkReceipt(component);
  EXPECT_TRUE(text.starts_with(R"({"schema":1,"kind":"runtime","version":"1.0.0","platform":"linux")"));
  EXPECT_LT(text.find("lib/a.so"), text.find("lib/b.so"));
  // With no blanks or line ends and a fixed file order, equal components give equal bytes, which
  // lets an existing receipt be judged by its text.
  EXPECT_EQ(text.find_first_of(" \n"), std::string::npos);

  const fs::path receipt = deps::workReceiptPath(store.root, "incoming", name);
  fs::create_directories(receipt.parent_path());
  // The first ten characters of the right text are what an interrupted write leaves. A true
  // beginning of the expected text is completed, not refused.
  std::ofstream(receipt.string() + ".pending") << text.substr(0, 10);
  deps::writeWorkReceipt(store, "incoming", name, component);
  EXPECT_EQ(deps::readBoundedFile(receipt, 1 << 20), text);
  EXPECT_FALSE(fs::exists(receipt.string() + ".pending"));
  // Writing the same receipt again is accepted, so a caller can repeat the step after a restart; a
  // different component under that name is refused.
  EXPECT_NO_THROW(deps::writeWorkReceipt(store, "incoming", name, component));
  const auto other = makeComponent("runtime", {{"x", "y"}});
  EXPECT_EQ(failureOf([&] { deps::writeWorkReceipt(store, "incoming", name, other); }),
            "Stem dependencies: work ownership receipt differs");

  const std::string quarantine = name + "-7";
  const fs::path pending = deps::workReceiptPath(store.root, "quarantine", quarantine).string() + ".pending";
  fs::create_directories(pending.parent_path());
  // Neither text is a beginning of the expected one: the first runs one character past its end,
  // the second differs at its first character. Such a file can't be an interrupted write of this
  // receipt.
  for (const std::string& bad : {text + "x", "Z" + text.substr(1)}) {
    std::ofstream(pending, std::ios::trunc) << bad;
    EXPECT_EQ(failureOf([&] { deps::writeWorkReceipt(store, "quarantine", quarantine, component); }),
              "Stem dependencies: unfinished work ownership receipt differs");
  }
}

TEST_F(WorkReceipts, ReadingChecksTheTreeItNames) {
  const auto component = makeComponent("runtime", files);
  const deps::Store store(temp / "store");
  const std::string owner = "runtime-" + component.id;
  const std::string stem = "Stem dependencies: ";
  deps::writeWorkReceipt(store, "incoming", owner, component);
  const auto read = deps::parseWorkReceipt(deps::workReceiptPath(store.root, "incoming", owner), "incoming");
  EXPECT_EQ(read.id, component.id);
  EXPECT_EQ(read.files.size(), 3u);
  EXPECT_TRUE(read.archive.url.empty());

  const std::string text = deps::serializeWorkReceipt(component);
  // Returns the failure message, or an empty string if the receipt is accepted. Area and name
  // become part of the path because the parser compares them with the body.
  const auto parse = [&](const std::string& area, const std::string& name, const std::string& body) {
    const fs::path path = temp / "receipts" / area / (name + ".json");
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::trunc) << body;
    return failureOf([&] { deps::parseWorkReceipt(path, area); });
  };
  EXPECT_EQ(parse("incoming", "runtime-" + std::string(64, 'a'), text),
            stem + "work receipt names another incoming tree");
  // A quarantine name is the owner, a hyphen and a number of at most 32 digits: 32 nines pass,
  // while 33 nines, no digits and 12a fail. Without the hyphen the name counts as another
  // quarantine.
  EXPECT_EQ(parse("quarantine", owner + "-" + std::string(32, '9'), text), "");
  EXPECT_EQ(parse("quarantine", owner + "-" + std::string(33, '9'), text),
            stem + "invalid quarantine transaction name");
  EXPECT_EQ(parse("quarantine", owner + "-", text), stem + "invalid quarantine transaction name");
  EXPECT_EQ(parse("quarantine", owner + "-12a", text), stem + "invalid quarantine transaction name");
  EXPECT_EQ(parse("quarantine", owner, text), stem + "work receipt names another quarantine");
  std::string schema = text;
  // The length 10 covers exactly "schema":1 with its quotes. If the text were not found, replace
  // would throw, so the edit can't silently miss.
  schema.replace(schema.find("\"schema\":1"), 10, "\"schema\":2");
  EXPECT_EQ(parse("incoming", owner, schema), stem + "unknown work ownership receipt");
  std::string flag = text;
  flag.replace(flag.find("\"executable\":false"), 18, "\"executable\":0");
  EXPECT_EQ(parse("incoming", owner, flag), stem + "invalid work file permissions");
  std::string otherId = text;
  // The changed id no longer fits the file name either, yet the identity mismatch is what gets
  // reported, so the body is checked against itself before it is compared with the name.
  otherId.replace(otherId.find(component.id), 64, std::string(64, 'b'));
  EXPECT_EQ(parse("incoming", owner, otherId), stem + "work receipt identity mismatch");
}

TEST_F(WorkReceipts, OwnershipRemovesOnlyWhatTheComponentExplains) {
  const auto component = makeComponent("runtime", files);
  const deps::Store store(temp / "store");
  const std::string name = "runtime-" + component.id;
  const fs::path tree = store.root / "incoming" / name;
  deps::writeWorkReceipt(store, "incoming", name, component);

  writeFiles(tree, {{"lib/a.so", "partial"}});
  // The stray file lies in a folder the component does list, which shows that a known folder does
  // not vouch for everything in it. The answer is false and nothing is deleted.
  temp.write("store/incoming/" + name + "/lib/stray", "x");
  EXPECT_FALSE(deps::checkWorkOwnership(store.root, "incoming", name, component));
  EXPECT_TRUE(fs::exists(tree / "lib/stray"));
  fs::remove(tree / "lib/stray");
  // Even an empty folder that the component doesn't list is enough to keep the tree.
  fs::create_directory(tree / "other");
  EXPECT_FALSE(deps::checkWorkOwnership(store.root, "incoming", name, component));
  fs::remove(tree / "other");

  // Some listed files with their folders: the tree is ours whatever the bytes.
  EXPECT_TRUE(deps::checkWorkOwnership(store.root, "incoming", name, component));
  // lib/a.so held the wrong bytes and the other two files were absent, and the tree was still
  // removed: ownership goes by names, since an interrupted copy has unfinished contents. The
  // receipt goes as well.
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_FALSE(fs::exists(deps::workReceiptPath(store.root, "incoming", name)));

  // A receipt of another owner is refused before anything is touched.
  deps::writeWorkReceipt(store, "incoming", name, component);
  const auto other = makeComponent("runtime", {{"x", "y"}});
  // A receipt that contradicts the component throws, while unexplained files only give false.
  EXPECT_EQ(failureOf([&] { deps::checkWorkOwnership(store.root, "incoming", name, other); }),
            "Stem dependencies: work ownership changed");
  EXPECT_TRUE(fs::exists(deps::workReceiptPath(store.root, "incoming", name)));
  // The tree is already gone at this point, so a receipt without a tree also counts as owned.
  EXPECT_TRUE(deps::checkWorkOwnership(store.root, "incoming", name, component));
}
