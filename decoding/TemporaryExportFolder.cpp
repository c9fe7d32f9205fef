/*
 * Creates a staging folder beside an export's destination and later moves the finished file from
 * there to its real name. The constructor refuses a taken destination, and a parent that is no
 * folder, before it creates anything. Staging folder and destination share one parent, so
 * publishing can be a plain move. The move must refuse to replace as well, because something may
 * appear at the destination while the file is being written.
 */
#include "decoding/TemporaryExportFolder.h"

#include "kit/JuceFilePath.h"
#include "platform/NoReplaceMove.h"

#include <filesystem>
#include <stdexcept>

namespace sorvane {
namespace {

using domain::fileOf;
using domain::pathOf;

namespace fs = std::filesystem;

bool notFoundOrUnknown(const fs::file_status& status) {
  return status.type() == fs::file_type::not_found || status.type() == fs::file_type::unknown;
}

} // namespace

TemporaryExportFolder::TemporaryExportFolder(const juce::File& destination, const juce::String& prefix,
                                             const juce::String& fileName, bool allowExistingDestination)
    : destination_(destination) {
  const fs::path target = pathOf(destination);
  if (!allowExistingDestination) {
    std::error_code error;
    const auto status = fs::symlink_status(target, error);
    // A missing path can come back with an error code set, so only other failures are thrown as
    // they are. An unknown type passes here and is refused below as existing.
    if (error && !notFoundOrUnknown(status))
      throw fs::filesystem_error("symlink_status", target, error);
    if (status.type() != fs::file_type::not_found)
      throw std::runtime_error("That export destination already exists. Choose a new name; export never replaces an "
                               "existing file or folder.");
  }
  const fs::path parent = target.parent_path();
  std::error_code error;
  const auto parentStatus = fs::status(parent, error);
  if (error && !notFoundOrUnknown(parentStatus))
    throw fs::filesystem_error("status", parent, error);
  if (parentStatus.type() != fs::file_type::directory)
    throw std::runtime_error("The export folder does not exist.");
  staging_.emplace(parent, prefix.toStdString(), "Could not create the temporary export folder.");
  folder_ = fileOf(staging_->path());
  file_ = fileOf(staging_->path() / fileName.toStdString());
}

void TemporaryExportFolder::publish() {
  if (published_)
    throw std::logic_error("This export was already published.");
  publishExportFile(file_, destination_);
  // Set only after the move returns, so a move that throws leaves publish() callable again.
  published_ = true;
}

void publishExportFile(const juce::File& from, const juce::File& to) {
  platform::moveWithoutReplacing(pathOf(from), pathOf(to), "Could not publish the new export");
}

} // namespace sorvane
