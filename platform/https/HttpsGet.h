#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace sorvane::platform {

// How one GET ended. Only `complete` wrote a whole 200 body.
enum class HttpsOutcome {
  complete,
  invalidUrl,
  initFailed,
  secureFailed,
  requestFailed,
  cancelled,
  timedOut,
  interrupted,
  unsuccessfulStatus,
  tooLarge,
  invalidLength,
  empty,
  writeFailed,
};

struct HttpsGetRequest {
  std::string url;
  // Open for writing; the body is written from its current position.
  int targetFd = -1;
  // Body bytes beyond this end the transfer, whether or not a length was
  // announced.
  std::uint64_t bound = 0;
  unsigned connectTimeoutSeconds = 15;
  // One deadline for the whole exchange, from the call on.
  unsigned transferTimeoutSeconds = 3600;
  // Every lowSpeedSeconds from the call on must bring at least
  // lowSpeedBytesPerSecond × lowSpeedSeconds body bytes, or the transfer ends
  // as interrupted: a feed that trickles cannot hold the caller until the
  // deadline. 0 seconds turns the limit off.
  std::uint64_t lowSpeedBytesPerSecond = 1024;
  unsigned lowSpeedSeconds = 30;
  std::string userAgent;
  // PEM certificates to trust instead of the system's; empty uses the
  // system store. Peer and host checks are always on.
  std::string certificateAuthoritiesPem;
  // Polled at least every 100 ms; empty never cancels.
  std::function<bool()> cancel;
};

struct HttpsGetResult {
  HttpsOutcome outcome = HttpsOutcome::requestFailed;
  std::uint64_t bytes = 0;
};

// One GET over HTTPS and HTTP/1.1 only: no redirects, no other protocol,
// proxy from the environment.
HttpsGetResult httpsGet(const HttpsGetRequest& request);

} // namespace sorvane::platform
