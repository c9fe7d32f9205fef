/*
 * Fetches one https URL into a new file that only the owner can read, within limits of size and
 * time. download checks the URL and the limits, creates the target, lets platform::httpsGet write
 * through the open descriptor, then flushes and closes it. Failures become exceptions, with textOf
 * choosing the message for a transport outcome. Nothing here removes the target after a failure,
 * so a second try at the same path is refused until the caller has cleared it.
 */
#include "release/updater/Download.h"

#include "platform/PrivateFiles.h"
#include "platform/Utf8Validation.h"
#include "platform/https/HttpsGet.h"
#include "release/LifecycleStorage.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace sorvane::update::worker {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void failDownload(const char* text) {
  throw std::runtime_error(text);
}

const char* textOf(platform::HttpsOutcome outcome) {
  using platform::HttpsOutcome;
  switch (outcome) {
  case HttpsOutcome::invalidUrl:
    return "Invalid update endpoint.";
  case HttpsOutcome::initFailed:
    return "Cannot initialize update transport.";
  case HttpsOutcome::secureFailed:
    return "Cannot secure update transport.";
  case HttpsOutcome::cancelled:
    return "Update download cancelled.";
  case HttpsOutcome::timedOut:
    return "Update download timed out.";
  case HttpsOutcome::interrupted:
    return "Update response was interrupted.";
  case HttpsOutcome::unsuccessfulStatus:
    return "Update server returned an unsuccessful response.";
  case HttpsOutcome::tooLarge:
    return "Update exceeds signed download bounds.";
  case HttpsOutcome::invalidLength:
    return "Invalid update response length.";
  case HttpsOutcome::empty:
    return "Empty update response.";
  case HttpsOutcome::writeFailed:
    return "Update download exhausted storage.";
  // These share the general text after the switch. download does not ask for the text of a
  // complete transfer.
  case HttpsOutcome::requestFailed:
  case HttpsOutcome::complete:
    break;
  }
  return "Update request failed.";
}

} // namespace

void parseEndpoint(std::string_view url) {
  // The explicit length 7 keeps the final NUL in the set; a view made from the literal alone would
  // end before it.
  if (url.empty() || url.size() > 4096 ||
      url.find_first_of(std::string_view("\r\n\t \\#\0", 7)) != std::string_view::npos)
    failDownload("Invalid update endpoint.");
  if (!url.starts_with("https://"))
    failDownload("Update endpoints require HTTPS.");
  const auto rest = url.substr(url.find("://") + 3);
  const auto authority = rest.substr(0, rest.find_first_of("/?"));
  // Only the authority is searched, so an "@" in the path or query is accepted.
  if (authority.empty() || authority.find('@') != std::string_view::npos)
    failDownload("Invalid update endpoint authority.");
}

void download(std::string_view url, const fs::path& target, std::uint64_t bound, const TransportSettings& transport,
              const std::function<bool()>& cancel) {
  parseEndpoint(url);
  // Checked before anything is created, so bad limits leave no file behind.
  if (bound == 0 || transport.connectTimeoutSeconds < 1 || transport.connectTimeoutSeconds > 120 ||
      transport.transferTimeoutSeconds < 1 || transport.transferTimeoutSeconds > 3600 ||
      transport.lowSpeedSeconds < 1 || transport.lowSpeedSeconds > 3600)
    failDownload("Invalid download bounds.");
  if (cancel && cancel())
    failDownload("Update download cancelled.");
  lifecycle::createDirectories(target.parent_path());
  struct stat status {};
  // lstat also finds a dangling symbolic link, which counts as an existing target.
  if (::lstat(target.c_str(), &status) == 0)
    failDownload("Download target already exists.");
  // errno still belongs to the lstat above. Only a missing entry lets the download go on.
  if (errno != ENOENT)
    throw fs::filesystem_error("symlink_status", target, std::error_code(errno, std::generic_category()));
  [[maybe_unused]] const auto security = makeOwnerSecurity();
  // O_EXCL makes creation itself fail if something took the path after the lstat, so the earlier
  // test only gives a clearer message.
  platform::UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  // The umask can remove bits from the mode given to open; fchmod sets exactly 0600.
  if (!fd || ::fchmod(fd.get(), 0600) != 0)
    failDownload("Cannot exclusively create update download.");
  if (!platform::isValidUtf8(url.data(), url.size()))
    failDownload("Invalid update URL encoding.");
  if (cancel && cancel())
    failDownload("Update download cancelled.");

  platform::HttpsGetRequest request;
  request.url = std::string(url);
  // The request only borrows the descriptor; it stays open here for the flush and close below.
  request.targetFd = fd.get();
  request.bound = bound;
  request.connectTimeoutSeconds = transport.connectTimeoutSeconds;
  request.transferTimeoutSeconds = transport.transferTimeoutSeconds;
  request.lowSpeedBytesPerSecond = 1024;
  request.lowSpeedSeconds = transport.lowSpeedSeconds;
  request.userAgent = std::string(userAgent);
  request.certificateAuthoritiesPem = transport.testCertificateAuthoritiesPem;
  request.cancel = cancel;
  const auto result = platform::httpsGet(request);
  if (result.outcome != platform::HttpsOutcome::complete)
    failDownload(textOf(result.outcome));
  // Flushed before returning, so that success means the data was handed to storage, not just to
  // the page cache.
  if (platform::syncRetrying(fd.get()) != 0)
    failDownload("Cannot flush update download.");
  if (::close(fd.release()) != 0)
    failDownload("Cannot close update download.");
}

} // namespace sorvane::update::worker
