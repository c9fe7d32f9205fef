#pragma once

#include "tests/support/SigningFixtures.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sorvane::test {

// What the server answers for one path.
struct ScriptedResponse {
  int status = 200;
  std::string body;
  // Sends "Content-Length"; without it the body ends when the connection
  // closes.
  bool sendLength = true;
  // Announces this length instead of the body's own.
  std::int64_t announcedLength = -1;
  // Sent as the Content-Length value word for word when not empty.
  std::string lengthText;
  // Raw header lines, each ending in "\r\n", sent after the length.
  std::string extraHead;
  // Leaves out "Connection: close" and holds the connection open after the
  // body until the client goes.
  bool keepAlive = false;
  std::string location;
  // After the head and this many body bytes, the server stops sending
  // (optionally one byte every trickleMs) until the client goes.
  std::int64_t stallAfter = -1;
  int trickleMs = 0;
};

// A TLS server on 127.0.0.1 with an ephemeral port, its certificate issued
// by an authority made for the test. One connection at a time, one request
// per connection.
class HttpsTestServer {
public:
  HttpsTestServer();
  // Serves with a leaf of another authority than authorityPem() names.
  explicit HttpsTestServer(const TestAuthority& issuer);
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path) const;
  // The authority that issued the server's certificate, as PEM.
  const std::string& authorityPem() const { return authorityPem_; }

  void serve(const std::string& path, ScriptedResponse response);
  // Request paths in arrival order.
  std::vector<std::string> requests() const;
  std::vector<std::string> userAgents() const;

private:
  void start(const TestAuthority& issuer);
  void loop();
  void handle(int client);

  TestAuthority authority_;
  std::string authorityPem_;
  void* context_ = nullptr;
  int listener_ = -1;
  int stopPipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, ScriptedResponse> responses_;
  std::vector<std::string> requests_;
  std::vector<std::string> agents_;
};

} // namespace sorvane::test
