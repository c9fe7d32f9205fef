/*
 * Reads, checks and writes the JSON receipts that tie a source and its processing to four stem
 * files. readReceipt checks the general form, readCurrentRecord adds the stricter rules for a
 * source's current record, and agreesWithCurrent compares a receipt with that record. In the other
 * direction receiptText builds the text and commit writes it in up to three places while holding
 * the index lease. Readers answer a failure with an empty node and commit answers it with false,
 * so callers see no exceptions from them.
 */
#include "decoding/SamplerRenderRoot.h"
#include "decoding/json/JsonFields.h"
#include "decoding/json/JsonWriter.h"
#include "decoding/paths/ExtendedLengthPath.h"
#include "platform/AtomicFile.h"
#include "stems/cache/SamplerStemCache.h"
#include "stems/cache/StemIdentity.h"
#include "stems/runtime/SmallJsonFile.h"

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <utility>

namespace fs = std::filesystem;

namespace sorvane {
namespace {

// Written by receiptText and demanded by readReceipt; changing it makes the receipts already on
// disk unreadable.
constexpr const char* kReceiptKind = "Sorvane sampler stems";

// One hook for the whole process, empty until a test sets it. commit runs it right after the
// folder receipt is in place.
std::function<void()>& folderReceiptHook() {
  static std::function<void()> hook;
  return hook;
}

bool isLinkOrMissingParent(const juce::File& folder) {
  return stems::isLink(stems::extendedLengthPathOf(folder));
}

// A folder made with its missing parents, none of them a link afterwards.
bool makeFolder(const juce::File& folder) {
  const fs::path path = stems::extendedLengthPathOf(folder);
  std::error_code error;
  fs::create_directories(path, error);
  if (error)
    return false;
  // create_directories also succeeds when the path is an existing link to a folder. symlink_status
  // looks at the link itself, so such a path is refused.
  const auto status = fs::symlink_status(path, error);
  return !error && fs::is_directory(status);
}

std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A written, flushed temporary file beside the target; null on failure.
std::unique_ptr<platform::PendingFile> writeTemporary(const juce::File& target, const std::string& text) {
  try {
    auto file =
        std::make_unique<platform::PendingFile>(stems::extendedLengthPathOf(target), platform::AtomicFileTexts{});
    file->write(bytesOf(text));
    file->flush();
    return file;
  } catch (const std::exception&) {
    return {};
  }
}

bool commitTemporary(platform::PendingFile& file) {
  try {
    file.commit();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool fileExists(const juce::File& file) {
  struct stat status {};
  // A link counts as existing even when its target is gone, so commit does not take its name for a
  // free one.
  return ::lstat(stems::extendedLengthPathOf(file).c_str(), &status) == 0;
}

// The receipt path of a stem: relative to the root, "\" between components.
juce::String receiptPathOf(const juce::File& renderRoot, const juce::File& stem) {
  const fs::path root = stems::extendedLengthPathOf(renderRoot);
  const fs::path file = stems::extendedLengthPathOf(stem);
  const fs::path relative = file.lexically_relative(root);
  // Empty when the two paths cannot be related. For root "/r" and stem "/r/a/stems/x.wav" the
  // result is "a\stems\x.wav".
  if (relative.empty())
    return {};
  juce::StringArray parts;
  for (const auto& part : relative) {
    // "\\" separates the receipt's components, so no name may hold one.
    if (part == ".." || part == "." || part.empty() || part.string().find('\\') != std::string::npos)
      return {};
    parts.add(juce::String::fromUTF8(part.c_str()));
  }
  return parts.joinIntoString("\\");
}

} // namespace

// Used both for the text on disk and for comparing receipts, so the two always have the same
// layout.
juce::String stemReceiptJson(const prototype::JsonNode& receipt) {
  const std::string text = json::writeMultiLine(receipt);
  return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

// The reverse of receiptPathOf: "a\stems\x.wav" becomes a/stems/x.wav below the root. Nothing is
// returned for an empty path, a leading separator, a drive letter such as "C:" or a ".."
// component. Links are not examined here; liesInsideRoot does that during a lookup.
std::optional<juce::File> stemFileOfReceiptPath(const juce::File& renderRoot, const juce::String& path) {
  // getChildFile takes a path with a leading "/" as absolute and would ignore the root.
  if (path.isEmpty() || path.startsWithChar('\\') || path.startsWithChar('/') || (path.length() >= 2 && path[1] == ':'))
    return std::nullopt;
  const juce::String portable = path.replaceCharacter('\\', '/');
  juce::StringArray parts;
  parts.addTokens(portable, "/", "");
  for (const auto& part : parts)
    if (part == "..")
      return std::nullopt;
  return renderRoot.getChildFile(portable);
}

// Returns the receipt, or an empty node when the file is missing, too large, malformed or of
// another kind or version. The stems array is not checked, so callers must do that themselves.
prototype::JsonNode SamplerStemCache::readReceipt(const juce::File& file, bool checkName) {
  try {
    prototype::JsonNode receipt = stems::readSmallJsonRecord(stems::extendedLengthPathOf(file), kStemReceiptBytes);
    if (!json::isObject(receipt))
      return {};
    if (json::text(receipt["kind"]) != kReceiptKind || !json::isInteger(receipt["version"], 1))
      return {};
    // Texts only: a number would read as its decimal form.
    if (!receipt["source"].isString() || !receipt["processing"].isString())
      return {};
    const juce::String source = json::text(receipt["source"]);
    const juce::String processing = json::text(receipt["processing"]);
    if (source.isEmpty() || processing.isEmpty())
      return {};
    // Receipts in the cache folder are named by the hash of their own source and processing.
    // Recomputing it refuses a file that was renamed or whose texts were changed.
    if (checkName && file.getFileNameWithoutExtension() != stemReceiptIdentity(source, processing))
      return {};
    if (const auto* cropped = receipt.find("cropped"); cropped != nullptr && !cropped->isBoolean())
      return {};
    return receipt;
  } catch (...) {
    return {};
  }
}

// Reads the source's current record and requires four stems with their expected names in one
// "stems" folder inside a retained folder of the stem audio area.
prototype::JsonNode SamplerStemCache::readCurrentRecord(const juce::File& renderRoot, const juce::String& source) {
  try {
    const juce::File file = currentStemsFile(renderRoot, source);
    if (isLinkOrMissingParent(file.getParentDirectory()))
      return {};
    prototype::JsonNode record = readReceipt(file, false);
    // The file name is a hash of the source only, so the check of the name is off above and the
    // source text is compared directly.
    if (!json::isObject(record) || json::text(record["source"]) != source)
      return {};
    const prototype::JsonNode& stems = record["stems"];
    if (!stems.isArray() || stems.size() != 4)
      return {};
    juce::File stemsFolder;
    for (std::size_t i = 0; i < 4; ++i) {
      const prototype::JsonNode& path = stems.element(i)["path"];
      const prototype::JsonNode& identity = stems.element(i)["identity"];
      // The identity must have the eight-field form, since the lookup takes the expected file
      // length from it.
      if (!path.isString() || !identity.isString() || !isStemIdentityText(json::text(identity)))
        return {};
      const auto stem = stemFileOfReceiptPath(renderRoot, json::text(path));
      // Names are matched by position, so a record with two stems swapped is refused.
      if (!stem || stem->getFileName() != kStemFileNames[i])
        return {};
      if (i == 0)
        stemsFolder = stem->getParentDirectory();
      else if (stem->getParentDirectory() != stemsFolder)
        return {};
      // Testing the location once is enough, because the other stems must share the first one's
      // folder.
      if (i == 0 && (stemsFolder.getFileName() != "stems" || !isInStemAudio(*stem, renderRoot) ||
                     !isRetainedFolderName(stemsFolder.getParentDirectory().getFileName())))
        return {};
    }
    return record;
  } catch (...) {
    return {};
  }
}

bool SamplerStemCache::agreesWithCurrent(const juce::File& renderRoot, const prototype::JsonNode& receipt) {
  try {
    const juce::String source = json::text(receipt["source"]);
    // Without a current record there is nothing to contradict the receipt. One that exists but
    // cannot be read counts as disagreement.
    if (!fileExists(currentStemsFile(renderRoot, source)))
      return true;
    const prototype::JsonNode current = readCurrentRecord(renderRoot, source);
    // Both sides are written out afresh, so spacing in the files does not matter, but every field
    // and value does.
    return json::isObject(current) && stemReceiptJson(current) == stemReceiptJson(receipt);
  } catch (...) {
    return false;
  }
}

juce::String SamplerStemCache::PendingReceipt::receiptText() const {
  prototype::JsonNode stemList = prototype::JsonNode::ofArray();
  for (std::size_t i = 0; i < 4; ++i) {
    const juce::String path = receiptPathOf(renderRoot, stems.files[i]);
    // The path must also read back, otherwise the receipt would be written and then refused by
    // every lookup. The result is empty, and commit then fails.
    if (path.isEmpty() || !stemFileOfReceiptPath(renderRoot, path))
      return {};
    prototype::JsonNode element = prototype::JsonNode::ofObject();
    element.set("path", prototype::JsonNode::ofText(path.toStdString()));
    element.set("identity", prototype::JsonNode::ofText(identities[i].toStdString()));
    stemList.elements.push_back(std::move(element));
  }
  prototype::JsonNode receipt = prototype::JsonNode::ofObject();
  receipt.set("kind", prototype::JsonNode::ofText(kReceiptKind));
  receipt.set("version", prototype::JsonNode::ofInteger(1));
  receipt.set("source", prototype::JsonNode::ofText(source.toStdString()));
  receipt.set("processing", prototype::JsonNode::ofText(processing.toStdString()));
  receipt.set("stems", std::move(stemList));
  // Left out when false; readers take an absent field as not cropped.
  if (cropped)
    receipt.set("cropped", prototype::JsonNode::ofBoolean(true));
  return stemReceiptJson(receipt);
}

void SamplerStemCache::PendingReceipt::setFolderReceiptHookForTests(std::function<void()> hook) {
  folderReceiptHook() = std::move(hook);
}

// Records the set so that later lookups find it. Stored stems get a folder receipt, then the
// current record, then the cache receipt; other stems get the cache receipt alone. A failure or
// cancel part way returns false but leaves a folder receipt that was already committed.
bool SamplerStemCache::PendingReceipt::commit(const std::atomic<bool>& cancel) const {
  try {
    if (cancel.load() || source.isEmpty() || processing.isEmpty())
      return false;
    const juce::File cacheFolder = renderRoot.getChildFile("Stem Cache");
    const juce::File cacheReceipt = cacheFolder.getChildFile(stemReceiptIdentity(source, processing) + ".json");
    // Held until the function returns, so it covers the checks of existing files as well as the
    // writes that depend on them.
    const auto indexLease = SamplerStemStorage::openIndexLease(renderRoot);
    if (!indexLease)
      return false;
    if (cancel.load() || isLinkOrMissingParent(cacheFolder) || !makeFolder(cacheFolder))
      return false;
    // An existing file that is not a valid receipt under this name is left alone and stops the
    // commit.
    if (fileExists(cacheReceipt) && !json::isObject(readReceipt(cacheReceipt, true)))
      return false;

    const std::string text = receiptText().toStdString();
    // readReceipt applies the same size limit, so a larger text could be written but not read
    // back.
    if (text.empty() || text.size() > kStemReceiptBytes || cancel.load())
      return false;

    const bool inStemAudio = isInStemAudio(stems.files[0], renderRoot);
    if (inStemAudio) {
      const juce::File folderReceipt =
          stems.files[0].getParentDirectory().getParentDirectory().getChildFile("cache-receipt.json");
      auto written = writeTemporary(folderReceipt, text);
      if (!written || cancel.load() || !commitTemporary(*written))
        return false;
      if (folderReceiptHook())
        folderReceiptHook()();
    }

    // Written before the current record changes, so a failure to write it stops the commit while
    // the old record still stands.
    auto cacheTemporary = writeTemporary(cacheReceipt, text);
    if (!cacheTemporary || cancel.load())
      return false;
    // Checked again because the file may have changed since the first test.
    if (fileExists(cacheReceipt) && !json::isObject(readReceipt(cacheReceipt, true)))
      return false;
    // readCurrentRecord accepts only stems in the stem audio area, so for others the cache receipt
    // is the whole record and its commit decides the result.
    if (!inStemAudio)
      return commitTemporary(*cacheTemporary);

    const juce::File current = currentStemsFile(renderRoot, source);
    const juce::File currentFolder = current.getParentDirectory();
    if (isLinkOrMissingParent(currentFolder) || !makeFolder(currentFolder))
      return false;
    // An unreadable current record is not overwritten; the commit fails instead.
    if (fileExists(current) && !json::isObject(readCurrentRecord(renderRoot, source)))
      return false;
    if (cancel.load())
      return false;
    auto currentTemporary = writeTemporary(current, text);
    // This commit makes the set current. Up to here cancel still prevents it; afterwards cancel is
    // no longer looked at.
    if (!currentTemporary || cancel.load() || !commitTemporary(*currentTemporary))
      return false;
    // The current record already names the set; the cache receipt only
    // speeds up a later lookup.
    commitTemporary(*cacheTemporary);
    return true;
  } catch (...) {
    return false;
  }
}

} // namespace sorvane
