/*
 * Records which component owns a work tree in the "incoming" or "quarantine" area, and uses that
 * record to decide whether the tree may be deleted. A receipt is written under a pending name and
 * then published, so an interrupted write can be picked up again. Reading one back recomputes the
 * component's identity and ties the receipt's file name to it. Store::recover parses a receipt to
 * find the owner, takes that component's lock, then calls checkWorkOwnership, which parses it
 * again and removes tree and receipt together.
 */
#include "release/WorkReceipts.h"

#include "platform/EntryExists.h"
#include "release/Json.h"
#include "release/RelativeLongPath.h"

#include <algorithm>
#include <set>

namespace fs = std::filesystem;

namespace sorvane::dependencies {

namespace {

using platform::entryExists;

} // namespace

fs::path workReceiptPath(const fs::path& root, std::string_view area, std::string_view name) {
  return root / "work-receipts" / std::string(area) / (std::string(name) + ".json");
}

std::string serializeWorkReceipt(const Component& component) {
  // Sorting a copy gives the same text whatever order the caller lists the files in.
  // writeWorkReceipt depends on this, as it compares receipts byte for byte.
  std::vector<ComponentFile> sorted = component.files;
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  std::string text = R"({"schema":1,"kind":")" + component.kind + R"(","version":")" + component.version +
                     R"(","platform":")" + component.platform + R"(","architecture":")" + component.architecture +
                     R"(","id":")" + component.id + R"(","files":[)";
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i != 0)
      text += ",";
    text += R"({"path":")" + sorted[i].path + R"(","size":)" + std::to_string(sorted[i].size) + R"(,"sha256":")" +
            sorted[i].sha256 + R"(","executable":)" + (sorted[i].executable ? "true" : "false") + "}";
  }
  return text + "]}";
}

void writeWorkReceipt(const Store& store, std::string_view area, std::string_view name, const Component& component) {
  const fs::path receipt = ioPath(workReceiptPath(store.root, area, name));
  const std::string text = serializeWorkReceipt(component);
  requireNoLinks(receipt);
  // Writing the same receipt twice is harmless: equal text returns at once, while different text
  // throws and leaves the existing receipt as it was.
  if (entryExists(receipt)) {
    if (readBoundedFile(receipt, maxWorkReceiptBytes) != text)
      fail("work ownership receipt differs");
    return;
  }
  const fs::path pending = receipt.string() + ".pending";
  requireNoLinks(pending);
  if (entryExists(pending)) {
    const std::string partial = readBoundedFile(pending, maxWorkReceiptBytes);
    // An interrupted write leaves the beginning of the same text, and an empty file counts as such
    // a beginning. Other content belongs to different work and is not overwritten.
    if (!std::string_view(text).starts_with(partial))
      fail("unfinished work ownership receipt differs");
  }
  writeComponentRecord(pending, text);
  publishComponent(pending, receipt);
}

Component parseWorkReceipt(const fs::path& receipt, std::string_view area) {
  requireNoLinks(receipt);
  const json::Value root = json::parse(readBoundedFile(receipt, maxWorkReceiptBytes), 10000);
  if (json::failNotInteger(root.member("schema")) != 1)
    fail("unknown work ownership receipt");
  Component component;
  component.kind = root.member("kind").string();
  component.version = root.member("version").string();
  component.platform = root.member("platform").string();
  component.architecture = root.member("architecture").string();
  component.id = root.member("id").string();
  const json::Value& files = root.member("files");
  if (files.kind != json::Kind::array || files.elements.size() > 256)
    fail("invalid work inventory");
  for (const json::Value& element : files.elements) {
    const json::Value& executable = element.member("executable");
    if (executable.kind != json::Kind::boolean)
      fail("invalid work file permissions");
    ComponentFile file;
    file.executable = executable.boolean;
    file.path = element.member("path").string();
    file.sha256 = element.member("sha256").string();
    file.size = json::failNotInteger(element.member("size"));
    component.files.push_back(std::move(file));
  }
  // The id is recomputed from the parsed fields, so a receipt whose stated id does not fit its own
  // content is refused before its file list can guide a removal.
  if (componentIdentity(component) != component.id)
    fail("work receipt identity mismatch");
  const std::string stem = receipt.stem().string();
  const std::string owner = component.kind + "-" + component.id;
  // An incoming receipt is named exactly kind-id. Every other area follows the quarantine rule,
  // kind-id-digits: with owner "worker-<id>", the stem "worker-<id>-17" gives transaction "17".
  // One to 32 digits are accepted.
  if (area == "incoming") {
    if (stem != owner)
      fail("work receipt names another incoming tree");
  } else {
    if (!stem.starts_with(owner + "-"))
      fail("work receipt names another quarantine");
    const std::string transaction = stem.substr(owner.size() + 1);
    if (transaction.empty() || transaction.size() > 32 ||
        !std::all_of(transaction.begin(), transaction.end(), [](char c) { return c >= '0' && c <= '9'; }))
      fail("invalid quarantine transaction name");
  }
  return component;
}

bool checkWorkOwnership(const fs::path& root, std::string_view area, std::string_view name, const Component& expected) {
  const fs::path receipt = workReceiptPath(root, area, name);
  // The receipt is read afresh, so one that changed since the caller parsed it stops the removal.
  if (parseWorkReceipt(receipt, area).id != expected.id)
    fail("work ownership changed");
  const fs::path treePath = root / std::string(area) / std::string(name);
  requireNoLinks(treePath);
  const fs::path tree = ioPath(treePath);
  std::error_code error;
  const auto status = fs::symlink_status(tree, error);
  if (error && status.type() != fs::file_type::not_found)
    throw fs::filesystem_error("symlink_status", tree, error);
  if (status.type() != fs::file_type::not_found) {
    if (status.type() != fs::file_type::directory)
      return false;
    std::set<std::string> listed;
    std::set<std::string> folders;
    for (const auto& file : expected.files) {
      listed.insert(file.path);
      // Collects every parent folder of a file: "a/b/c.bin" adds "a" and "a/b". Folders outside
      // this set are unexplained, even when empty.
      for (std::size_t slash = file.path.find('/'); slash != std::string::npos; slash = file.path.find('/', slash + 1))
        folders.insert(file.path.substr(0, slash));
    }
    // The whole tree is walked before anything is deleted, so returning false leaves it intact.
    // Only extra entries count against it; listed files that are missing do not, which lets a
    // partly filled tree be removed.
    for (auto it = fs::recursive_directory_iterator(tree); it != fs::recursive_directory_iterator(); ++it) {
      requireNoLinks(it->path());
      const std::string relative = update::unified::relativeLongPath(it->path(), tree).generic_string();
      const auto type = it->symlink_status().type();
      const bool explained = (type == fs::file_type::directory && folders.contains(relative)) ||
                             (type == fs::file_type::regular && listed.contains(relative));
      if (!explained)
        return false;
    }
    // The tree goes first and the receipt last. If the process stops in between, the receipt still
    // names the owner, and a later call finds no tree and just removes the receipt.
    removeComponentTree(tree);
    flushComponent(tree.parent_path(), true);
  }
  const fs::path receiptPath = ioPath(receipt);
  // remove returns false without an error when the file is already gone, and that counts as done.
  if (!fs::remove(receiptPath, error) && error)
    throw fs::filesystem_error("remove", receiptPath, error);
  flushComponent(receiptPath.parent_path(), true);
  return true;
}

} // namespace sorvane::dependencies
