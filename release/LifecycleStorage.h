#pragma once

#include "platform/ByteLock.h"
#include "platform/UniqueFd.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace sorvane::update {

// Files and folders of the stores are created 0600 and 0700 by fchmod, so
// the umask has no say; there is nothing further to describe on this
// platform. Kept so that every creator asks for it the same way.
struct OwnerSecurity {};
OwnerSecurity makeOwnerSecurity();

} // namespace sorvane::update

namespace sorvane::update::lifecycle {

constexpr std::size_t maxRecordRead = 1048576;
constexpr std::size_t maxAtomicRecord = 65536;
constexpr std::uint64_t admissionReserveSize = 1048576;

// Throws std::system_error with errno (EIO when errno is 0) and `text`.
[[noreturn]] void failWithLastError(const std::string& text);

// The open entry must be ours: a regular file with one link (or a directory
// when expected), owned by this user and writable by nobody else.
void requireCurrentUserOwner(int fd, bool expectDirectory);

// Refuses empty paths, ".." elements and any link on the way. Links above the
// user's resolved data folder are not ours to judge, so the walk starts below
// it for paths inside it; other paths are walked from the root.
void validateStoragePath(const std::filesystem::path& path);

// Opens with `flags` (O_RDONLY, O_WRONLY, O_RDWR, optionally O_CREAT or
// O_CREAT | O_EXCL) through a walk that follows no link; a file created here
// gets mode 0600. Then requireCurrentUserOwner.
platform::UniqueFd openLifecycleFile(const std::filesystem::path& path, int flags);

// The exclusive lock on byte 0 of a lock file of the store, which is
// created (with its folders) when missing and never written or removed.
// With tryOnly a lock held elsewhere leaves the object not locked.
class FileLock : public platform::ByteLock {
public:
  FileLock(const std::filesystem::path& path, bool tryOnly);

  bool isLocked() const noexcept { return isHeld(); }
};

// A record that writeRecordAtomically put in place, every reader sees it,
// but its folder could not be synced: a crash may still bring the old one
// back. Callers for whom the step is done may go on with a note.
class UnflushedRecord : public std::system_error {
public:
  using std::system_error::system_error;
};

void createDirectories(const std::filesystem::path& directory);
std::string readRecord(const std::filesystem::path& path, std::size_t limit);
void flushFile(const std::filesystem::path& path);
void flushDirectory(const std::filesystem::path& directory);
void writeNewRecordFile(const std::filesystem::path& path, std::string_view bytes);
void discardPendingFile(const std::filesystem::path& path);
// Writes "<path>.pending", syncs it and renames it over the record, then syncs
// the folder; only that last sync failing throws UnflushedRecord.
void writeRecordAtomically(const std::filesystem::path& path, std::string_view bytes);
std::int64_t lifecycleFileSize(const std::filesystem::path& path);

void ensureAdmissionReserve(const std::filesystem::path& directory);
bool isDiskFullError(const std::system_error& error);
void publishAdmissionRecord(const std::filesystem::path& directory, const std::filesystem::path& path,
                            std::string_view bytes);

void removeTree(const std::filesystem::path& path);
void removeTreeDurably(const std::filesystem::path& path);
void flushTree(const std::filesystem::path& path);

namespace lifecycle_detail {

// Called before each piece of a new record file is written; tests throw from
// it to stand in for a full disk. Empty by default.
void setWriteFaultForTests(std::function<void(const std::filesystem::path&)> fault);
// Asked before each file or folder sync; true makes that sync fail with EIO.
// Empty by default.
void setFlushFaultForTests(std::function<bool(const std::filesystem::path&)> fault);

} // namespace lifecycle_detail

} // namespace sorvane::update::lifecycle
