/*
 * Recognises audio files that sit inside a managed stem folder and helps keep such folders from
 * being dropped. openStemSourceLease decides from the resolved path and the storage marker whether
 * a file is managed, and an empty result simply means an ordinary file. A lease names its folder,
 * and writeStemRetentionMarker puts the retention marker there. requireRegularFile stands apart
 * and checks only the path it is given.
 */
#include "decoding/StemSourceRetention.h"

#include "decoding/paths/ExtendedLengthPath.h"
#include "platform/NewFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>

namespace sorvane::prototype {
namespace {

namespace fs = std::filesystem;

bool isStemName(const std::string& name) {
  return name == "vocals.wav" || name == "drums.wav" || name == "bass.wav" || name == "other.wav";
}

} // namespace

std::shared_ptr<SamplerStemStorage::Lease> openStemSourceLease(const juce::File& file) {
  fs::path path;
  try {
    std::error_code error;
    // Resolves links and needs the file to exist, so the folder names tested below are those of
    // the real location. A missing file gives no lease rather than an exception.
    path = fs::canonical(stems::extendedLengthPathOf(file), error);
    if (error)
      return {};
  } catch (const std::exception&) {
    return {};
  }
  const std::string name = path.filename().string();
  fs::path stemFolder;
  if (path.parent_path().filename() == "stems" && isStemName(name))
    stemFolder = path.parent_path().parent_path();
  else if (name == "source.wav")
    stemFolder = path.parent_path();
  else
    return {};
  const juce::File folder = stems::fileFromExtendedLengthPath(stemFolder);
  if (!isRetainedFolderName(folder.getFileName()) || stemFolder.parent_path().filename() != "Stem Audio")
    return {};
  struct stat info {};
  if (::lstat((stemFolder / SamplerStemStorage::markerName).c_str(), &info) != 0)
    return {};
  // The path and the marker both say the folder is managed, so from here a failure is an error and
  // no longer means "not a managed source".
  auto lease = SamplerStemStorage::openLease(folder, SamplerStemStorage::Kind::audio, false, false);
  if (!lease)
    throw std::runtime_error("Could not retain this managed stem source. Please try importing it again.");
  return lease;
}

const juce::File& requireRegularFile(const juce::File& file) {
  struct stat info {};
  const std::string path = file.getFullPathName().toStdString();
  // lstat reports on a link itself, so a link to a regular file fails S_ISREG.
  if (path.empty() || ::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    throw std::runtime_error("Choose a regular audio file");
  return file;
}

void writeStemRetentionMarker(const SamplerStemStorage::Lease& lease) {
  const fs::path marker = stems::extendedLengthPathOf(lease.folder()) / stemRetentionMarkerName;
  std::optional<platform::NewFile> out;
  try {
    out.emplace(marker, 64);
  } catch (const std::system_error& error) {
    // Creating the file is also the test for an earlier marker, so no separate existence check can
    // go stale.
    if (error.code() == std::errc::file_exists)
      return;
    throw std::runtime_error("Could not preserve the imported stem source.");
  }
  try {
    out->write(stemRetentionMarkerText, std::strlen(stemRetentionMarkerText));
    out->finish();
  } catch (const std::system_error&) {
    // A partial marker would pass for a complete one at the next import.
    out.reset();
    // A failed removal is ignored so that the caller still gets the write error.
    std::error_code ignored;
    fs::remove(marker, ignored);
    throw std::runtime_error("Could not preserve the imported stem source.");
  }
}

} // namespace sorvane::prototype
