/*
 * Splits the worker's output in two: events keep a private duplicate of the original standard
 * output, while descriptors 1 and 2 are turned to the diagnostic stream. The duplicate must be
 * taken before openDiagnosticStream runs, or the events would go to the diagnostics. Failures are
 * thrown as runtime errors with fixed texts.
 */
#include "stems/worker/StandardStreams.h"

#include "platform/identity.h"
#include "stems/profile/CpuArithmeticProfile.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace sorvane::stems::worker_detail {
namespace {

constexpr const char* kDiagnosticsFailure = "Could not initialize the native stem runtime environment or diagnostics.";

int openRetrying(const char* path, int flags, mode_t mode) {
  int fd;
  do
    fd = ::open(path, flags, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// Takes over fd: it goes to the returned stream or is closed before the throw. A negative fd leads
// straight to the throw, so callers need not test it.
std::FILE* streamOf(int fd, const char* mode, const char* failure) {
  std::FILE* stream = fd < 0 ? nullptr : ::fdopen(fd, mode);
  if (stream == nullptr) {
    if (fd >= 0)
      ::close(fd);
    throw std::runtime_error(failure);
  }
  return stream;
}

} // namespace

void redirectStandardStreams(int diagnosticDescriptor) {
  if (diagnosticDescriptor == 1 || diagnosticDescriptor == 2 || diagnosticDescriptor < 0)
    throw std::runtime_error(kDiagnosticsFailure);
  // Text still buffered belongs to the old targets, so it is flushed before dup2 swaps them.
  std::fflush(stdout);
  std::fflush(stderr);
  if (::dup2(diagnosticDescriptor, 1) < 0 || ::dup2(diagnosticDescriptor, 2) < 0)
    throw std::runtime_error(kDiagnosticsFailure);
}

std::FILE* openDiagnosticStream(const std::filesystem::path& logFile) {
  // The lower bound 3 keeps the duplicate off descriptors 1 and 2, which redirectStandardStreams
  // rejects.
  const int fd = logFile.empty() ? ::fcntl(2, F_DUPFD_CLOEXEC, 3)
                                 : openRetrying(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0)
    throw std::runtime_error("Could not open the stem diagnostic stream.");
  std::FILE* stream = streamOf(fd, "a", "Could not open the stem diagnostic stream.");
  try {
    // The C library is the system's copy before anything else is relied on.
    requireSharedCrt(true);
    redirectStandardStreams(fd);
  } catch (const std::exception&) {
    std::fclose(stream);
    throw std::runtime_error(kDiagnosticsFailure);
  }
  return stream;
}

std::FILE* duplicateStandardOutput() {
  return streamOf(::fcntl(1, F_DUPFD_CLOEXEC, 3), "w", "Could not open stem progress.");
}

std::FILE* openEventsFile(const std::filesystem::path& file) {
  const int fd = openRetrying(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  return streamOf(fd, "w", "Could not open the stem progress file.");
}

} // namespace sorvane::stems::worker_detail
