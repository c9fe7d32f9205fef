/*
 * Downloads one HTTPS body into a file descriptor, driving libcurl's multi interface on the
 * calling thread. httpsGet sets up the handle, then loops over cancel, deadline and speed checks,
 * curl_multi_perform and a short poll. Inside perform, onHeader judges the header blocks and
 * onBody writes the bytes; both share a Transfer with the loop. A callback ends the transfer by
 * returning 0 and leaves the reason in Transfer, which httpsGet reads before libcurl's own result.
 * A transfer that ends early can leave part of a body in the file.
 */
#include "platform/https/HttpsGet.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unistd.h>

namespace sorvane::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t maxWriteCall = 1048576;

struct EasyFree {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiFree {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// What the callbacks learn; they run on the calling thread inside
// curl_multi_perform.
struct Transfer {
  const HttpsGetRequest* request = nullptr;
  CURL* easy = nullptr;
  // Body bytes accepted and written; onBody keeps it at or below the bound, and its subtractions
  // rely on that.
  std::uint64_t total = 0;
  std::optional<HttpsOutcome> stopped;
  bool headersChecked = false;
  // Content-Length of the current header block, read here: libcurl refuses a
  // length that is no number before any callback sees it, so it is told to
  // ignore the header and the body is framed by it below.
  std::optional<std::uint64_t> announced;
  bool lengthInvalid = false;
  // Transfer-Encoding frames the body itself; libcurl reads it to its end.
  bool encoded = false;
  // The announced length arrived and the transfer was stopped for it.
  bool bodyEnded = false;
};

// libcurl's global set-up runs once per process, whichever thread comes first. A failure is
// remembered, so later calls report initFailed without another try.
bool globalInit() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

long responseCode(CURL* easy) {
  long code = 0;
  if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK)
    return 0;
  return code;
}

// Decides on status and announced length once the final header block ends,
// before a single body byte reaches the file.
bool checkHeaders(Transfer& transfer) {
  if (transfer.headersChecked)
    return true;
  // Redirects are not followed, so a 301 or 302 ends here as well, and so does any other 2xx such
  // as 206.
  const long code = responseCode(transfer.easy);
  if (code != 200) {
    transfer.stopped = HttpsOutcome::unsuccessfulStatus;
    return false;
  }
  if (transfer.lengthInvalid) {
    transfer.stopped = HttpsOutcome::invalidLength;
    return false;
  }
  if (transfer.announced && *transfer.announced > transfer.request->bound) {
    transfer.stopped = HttpsOutcome::tooLarge;
    return false;
  }
  transfer.headersChecked = true;
  return true;
}

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (isBlank(text.front()) || text.front() == '\r' || text.front() == '\n'))
    text.remove_prefix(1);
  while (!text.empty() && (isBlank(text.back()) || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// Compares without regard to case, but only the line is lowered, so `name` must be given in lower
// case. The colon must follow the name directly.
bool hasName(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':')
    return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(line[i])) != name[i])
      return false;
  return true;
}

// Only digits make a length; one too large for 64 bits is above every bound.
std::optional<std::uint64_t> parseLength(std::string_view text) {
  if (text.empty())
    return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // The test is made before multiplying, so nothing wraps: the last digit of
    // 18446744073709551615 still fits, while for 18446744073709551616 the value
    // 1844674407370955161 exceeds (UINT64_MAX - 6) / 10 and becomes UINT64_MAX, where it stays.
    value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
  }
  return value;
}

void readField(Transfer& transfer, std::string_view line) {
  if (hasName(line, "transfer-encoding")) {
    transfer.encoded = true;
    return;
  }
  if (!hasName(line, "content-length"))
    return;
  const auto length = parseLength(trimmed(line.substr(15)));
  // Two different lengths announce none.
  if (!length || (transfer.announced && *transfer.announced != *length))
    transfer.lengthInvalid = true;
  else
    transfer.announced = length;
}

// libcurl passes one whole header line per call, and the text has no closing zero, hence the view
// with its size. A return value other than `bytes` aborts the transfer.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  const std::string_view line(data, bytes);
  if (line.starts_with("HTTP/")) {
    // A new block (after an interim 1xx or a proxy's CONNECT answer) is
    // judged on its own.
    transfer.headersChecked = false;
    transfer.announced.reset();
    transfer.lengthInvalid = false;
    transfer.encoded = false;
    return bytes;
  }
  if (line != "\r\n" && line != "\n") {
    readField(transfer, line);
    return bytes;
  }
  // The blank line that ends a header block.
  const long code = responseCode(transfer.easy);
  // An interim answer such as 100 is followed by another block; judging it would end the request
  // as unsuccessful.
  if (code < 200)
    return bytes;
  if (!checkHeaders(transfer))
    return 0;
  // With a length of 0 no body bytes follow for onBody to count, so the transfer is ended here;
  // httpsGet then reports empty.
  if (!transfer.encoded && transfer.announced == 0u) {
    transfer.bodyEnded = true;
    return 0;
  }
  return bytes;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  if (!checkHeaders(transfer))
    return 0;
  // With 100 bytes announced and 90 written, a block of 16 keeps 10 and ends the body.
  const bool framed = transfer.announced && !transfer.encoded;
  // Bytes past the announced length belong to no body.
  const std::size_t kept =
      framed ? static_cast<std::size_t>(std::min<std::uint64_t>(bytes, *transfer.announced - transfer.total)) : bytes;
  // Subtracting avoids the overflow that total + kept could have. With a bound of 100, 90 written
  // and no framing, a block of 16 is refused whole, and none of it reaches the file.
  if (kept > transfer.request->bound - transfer.total) {
    // libcurl enforces no size limit without Content-Length: count here.
    transfer.stopped = HttpsOutcome::tooLarge;
    return 0;
  }
  std::size_t done = 0;
  // write may take fewer bytes than offered, so the loop goes on from where it stopped. An
  // interrupted call is repeated; a result of 0 counts as failure, or the loop might not end.
  while (done < kept) {
    const std::size_t piece = std::min(maxWriteCall, kept - done);
    const ssize_t written = ::write(transfer.request->targetFd, data + done, piece);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0) {
      transfer.stopped = HttpsOutcome::writeFailed;
      return 0;
    }
    done += static_cast<std::size_t>(written);
  }
  // Counted only after the whole block is written, so after writeFailed the file may hold more
  // bytes than the result says.
  transfer.total += kept;
  if (framed && transfer.total == *transfer.announced) {
    // A server that keeps the connection open sends nothing more.
    transfer.bodyEnded = true;
    return 0;
  }
  return bytes;
}

bool configure(CURL* easy, const HttpsGetRequest& request, Transfer& transfer) {
  bool ok = curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_USERAGENT, request.userAgent.c_str()) == CURLE_OK;
  ok = ok &&
       curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.connectTimeoutSeconds)) == CURLE_OK;
  // One protocol whose header lines all reach onHeader unchanged; libcurl's
  // HTTP/2 layer refuses a bad length itself.
  ok = ok && curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_IGNORE_CONTENT_LENGTH, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
  return ok;
}

// A refused option ends the call as secureFailed before the handle is added, so no request goes
// out with a check left unset.
bool secure(CURL* easy, const HttpsGetRequest& request) {
  bool ok = curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)) == CURLE_OK;
  if (ok && !request.certificateAuthoritiesPem.empty()) {
    curl_blob blob{};
    // curl_blob wants a non-const pointer; with CURL_BLOB_COPY libcurl takes its own copy.
    blob.data = const_cast<char*>(request.certificateAuthoritiesPem.data());
    blob.len = request.certificateAuthoritiesPem.size();
    blob.flags = CURL_BLOB_COPY;
    ok = curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK;
    // Only the given authorities: no bundle file or folder besides them.
    ok = ok && curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr) == CURLE_OK;
  }
  return ok;
}

// Reached only when no callback gave a reason. The overall deadline is not a libcurl option here
// but is checked in httpsGet's loop, so it does not pass through this mapping. Name lookup and
// certificate failures fall to the default.
HttpsOutcome outcomeOf(CURLcode code) {
  switch (code) {
  case CURLE_URL_MALFORMAT:
  case CURLE_UNSUPPORTED_PROTOCOL:
    return HttpsOutcome::invalidUrl;
  case CURLE_OPERATION_TIMEDOUT:
    return HttpsOutcome::timedOut;
  case CURLE_PARTIAL_FILE:
  case CURLE_RECV_ERROR:
  case CURLE_SEND_ERROR:
  case CURLE_GOT_NOTHING:
    return HttpsOutcome::interrupted;
  default:
    return HttpsOutcome::requestFailed;
  }
}

bool cancelled(const HttpsGetRequest& request) {
  return request.cancel && request.cancel();
}

} // namespace

HttpsGetResult httpsGet(const HttpsGetRequest& request) {
  HttpsGetResult result;
  const auto deadline = Clock::now() + std::chrono::seconds(request.transferTimeoutSeconds);
  if (!globalInit()) {
    result.outcome = HttpsOutcome::initFailed;
    return result;
  }
  const std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  const std::unique_ptr<CURLM, MultiFree> multi(curl_multi_init());
  Transfer transfer;
  transfer.request = &request;
  transfer.easy = easy.get();
  if (!easy || !multi || !configure(easy.get(), request, transfer)) {
    result.outcome = HttpsOutcome::initFailed;
    return result;
  }
  if (!secure(easy.get(), request)) {
    result.outcome = HttpsOutcome::secureFailed;
    return result;
  }
  if (curl_multi_add_handle(multi.get(), easy.get()) != CURLM_OK) {
    result.outcome = HttpsOutcome::initFailed;
    return result;
  }
  // Declared last, so it is destroyed first: the easy handle leaves the multi handle before either
  // is cleaned up, on every later return.
  struct Detach {
    CURLM* multi;
    CURL* easy;
    ~Detach() { curl_multi_remove_handle(multi, easy); }
  } detach{multi.get(), easy.get()};

  // The window restarts each time it closes fast enough.
  const auto window = std::chrono::seconds(request.lowSpeedSeconds);
  // With the defaults this is 1024 × 30 = 30720 bytes; a window that brings 30719 ends the
  // transfer.
  const std::uint64_t windowFloor = request.lowSpeedBytesPerSecond * request.lowSpeedSeconds;
  auto windowStart = Clock::now();
  std::uint64_t windowBytes = 0;
  std::optional<CURLcode> finished;
  while (!finished) {
    // Asked before the first perform, so a request cancelled from the start sends nothing.
    if (cancelled(request)) {
      result.outcome = HttpsOutcome::cancelled;
      result.bytes = transfer.total;
      return result;
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      result.outcome = HttpsOutcome::timedOut;
      result.bytes = transfer.total;
      return result;
    }
    if (request.lowSpeedSeconds > 0 && now - windowStart >= window) {
      if (transfer.total - windowBytes < windowFloor) {
        result.outcome = HttpsOutcome::interrupted;
        result.bytes = transfer.total;
        return result;
      }
      windowStart = now;
      windowBytes = transfer.total;
    }
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      result.outcome = HttpsOutcome::requestFailed;
      return result;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued))
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy.get())
        finished = message->data.result;
    if (finished)
      break;
    // Rounded up and held to 1 to 100 ms: 0.4 ms left waits 1, 5 s left waits 100. The lower end
    // avoids a busy loop near the deadline, the upper keeps cancel and the speed check polled.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const int wait = static_cast<int>(std::clamp<long long>(left, 1, 100));
    if (curl_multi_poll(multi.get(), nullptr, 0, wait, nullptr) != CURLM_OK) {
      result.outcome = HttpsOutcome::requestFailed;
      return result;
    }
  }
  result.bytes = transfer.total;
  // Comes first, because a transfer stopped by a callback also finishes with an error code, which
  // outcomeOf would turn into requestFailed.
  if (transfer.stopped) {
    result.outcome = *transfer.stopped;
    return result;
  }
  // Ending at the announced length also returned 0 to libcurl, so its error is expected then.
  if (*finished != CURLE_OK && !transfer.bodyEnded) {
    result.outcome = outcomeOf(*finished);
    return result;
  }
  // Covers a transfer that finished without an accepted header block; on false, `stopped` has been
  // set.
  if (!checkHeaders(transfer)) {
    result.outcome = *transfer.stopped;
    return result;
  }
  // libcurl was told to ignore the length, so a connection closed early can look like success;
  // this comparison finds it.
  if (transfer.announced && *transfer.announced != transfer.total) {
    result.outcome = HttpsOutcome::interrupted;
    return result;
  }
  if (transfer.total == 0) {
    result.outcome = HttpsOutcome::empty;
    return result;
  }
  // A cancel that arrived during the last step still wins over a complete body.
  if (cancelled(request)) {
    result.outcome = HttpsOutcome::cancelled;
    return result;
  }
  result.outcome = HttpsOutcome::complete;
  return result;
}

} // namespace sorvane::platform
