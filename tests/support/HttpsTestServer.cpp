/*
 * Runs a small scripted TLS server on a thread of its own. Construction prepares the certificate,
 * the listening socket and the stop pipe before starting the thread, which accepts a client, reads
 * one request head, answers it from the script and closes the connection. The script and the
 * recorded requests are shared between the test's thread and the server's, so both reach them
 * under one mutex. Destruction writes a byte to the stop pipe and joins the thread before
 * releasing what it uses.
 */
#include "tests/support/HttpsTestServer.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace sorvane::test {

namespace {

void check(bool ok, const char* what) {
  if (!ok)
    throw std::runtime_error(std::string("HTTPS test server: ") + what);
}

// True when the stop pipe became readable within `ms`.
bool stopped(int stopFd, int ms) {
  // The stop byte is never read out, so the pipe stays readable: a stalled response sees it here
  // first, and loop() sees it again in its own poll.
  pollfd entry{stopFd, POLLIN, 0};
  return ::poll(&entry, 1, ms) > 0;
}

// Returns false once the client is gone or a write times out. An empty string succeeds without
// calling SSL_write.
bool sendAll(SSL* ssl, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const int sent = SSL_write(ssl, bytes.data() + done, static_cast<int>(bytes.size() - done));
    if (sent <= 0)
      return false;
    done += static_cast<std::size_t>(sent);
  }
  return true;
}

std::string reasonOf(int status) {
  switch (status) {
  case 200:
    return "OK";
  case 302:
    return "Found";
  case 404:
    return "Not Found";
  default:
    return "Status";
  }
}

} // namespace

HttpsTestServer::HttpsTestServer() {
  start(authority_);
}

HttpsTestServer::HttpsTestServer(const TestAuthority& issuer) {
  start(issuer);
}

void HttpsTestServer::start(const TestAuthority& issuer) {
  // Taken from authority_ even when another issuer signs the leaf, so a client that trusts just
  // this PEM meets a chain it can't verify.
  authorityPem_ = authority_.certificatePem();
  LeafOptions options;
  options.subject = {{"CN", "127.0.0.1"}};
  options.usages = {"serverAuth"};
  // url() names the host by its address, so clients check it against an IP entry here, not a DNS
  // name.
  options.alternativeNames = "IP:127.0.0.1";
  options.keyUsage = "critical,digitalSignature,keyEncipherment";
  const Leaf leaf = issuer.issue(options);

  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  check(context != nullptr, "context");
  context_ = context;
  check(SSL_CTX_use_certificate(context, leaf.certificate.get()) == 1, "certificate");
  check(SSL_CTX_use_PrivateKey(context, leaf.key.get()) == 1, "key");
  // On success the context takes ownership of the certificate it is given, so it gets a copy and
  // the issuer keeps its own.
  check(SSL_CTX_add_extra_chain_cert(context, X509_dup(issuer.certificate())) == 1, "chain");

  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  check(listener_ >= 0, "socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  check(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind");
  check(::listen(listener_, 8) == 0, "listen");
  socklen_t length = sizeof address;
  // Binding to port 0 lets the kernel pick a free port; this reads back which one, for url() and
  // port().
  check(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0, "port");
  port_ = ntohs(address.sin_port);
  check(::pipe2(stopPipe_, O_CLOEXEC) == 0, "pipe");
  // Started last, because loop() uses the context, the listener and the stop pipe without a lock.
  thread_ = std::thread([this] { loop(); });
}

HttpsTestServer::~HttpsTestServer() {
  const char byte = 1;
  // Wakes loop() from its endless poll, or a held response from its wait. The join has to come
  // before the closes and the free, as the thread uses all of them until it returns.
  [[maybe_unused]] const auto ignored = ::write(stopPipe_[1], &byte, 1);
  if (thread_.joinable())
    thread_.join();
  ::close(listener_);
  ::close(stopPipe_[0]);
  ::close(stopPipe_[1]);
  SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

std::string HttpsTestServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpsTestServer::serve(const std::string& path, ScriptedResponse response) {
  const std::lock_guard lock(mutex_);
  // Replaces an earlier script for the path. A response already under way keeps the copy that
  // handle() took.
  responses_[path] = std::move(response);
}

std::vector<std::string> HttpsTestServer::requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> HttpsTestServer::userAgents() const {
  const std::lock_guard lock(mutex_);
  return agents_;
}

void HttpsTestServer::loop() {
  // A client that cancels or times out closes mid-response; the next write
  // must then fail with EPIPE here rather than end the whole test program.
  sigset_t pipeOnly;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeOnly, nullptr);
  for (;;) {
    pollfd entries[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (::poll(entries, 2, -1) < 0)
      continue;
    // Checked before accepting, so a client still queued when the stop arrives is not served.
    if (entries[1].revents)
      return;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0)
      continue;
    // Bounds each blocking read and write to five seconds, so a client that goes silent can't hold
    // up the thread, and with it the destructor's join, for good.
    timeval timeout{5, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    handle(client);
    ::close(client);
  }
}

void HttpsTestServer::handle(int client) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context_));
  SSL_set_fd(ssl, client);
  // Runs on every return from here on, before loop() closes the socket, which SSL_free leaves
  // open. Clearing the thread's error queue keeps one connection's failures from showing up in the
  // next.
  struct Free {
    SSL* ssl;
    ~Free() {
      SSL_shutdown(ssl);
      SSL_free(ssl);
      ERR_clear_error();
    }
  } free{ssl};
  // A client that refuses the certificate ends here, so its attempt never appears in requests().
  if (SSL_accept(ssl) != 1)
    return;
  std::string request;
  char buffer[4096];
  // Reads up to the blank line that ends the head; a request body is not waited for. The size is
  // tested before each read, so the text can pass 65536 by less than one buffer.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    const int got = SSL_read(ssl, buffer, sizeof buffer);
    if (got <= 0)
      return;
    request.append(buffer, static_cast<std::size_t>(got));
  }
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the path is the 2 characters from 4, "/a".
  // A query string stays part of the path and of the script lookup.
  const auto first = request.find(' ');
  const auto second = request.find(' ', first + 1);
  const std::string path = request.substr(first + 1, second - first - 1);
  std::string agent;
  const auto agentAt = request.find("\r\nUser-Agent: ");
  if (agentAt != std::string::npos) {
    // 14 is the length of the searched text, line break and trailing space included. The match is
    // case-sensitive; without one an empty agent is recorded, which keeps both lists in step by
    // index.
    const auto start = agentAt + 14;
    agent = request.substr(start, request.find("\r\n", start) - start);
  }
  ScriptedResponse response;
  {
    // Recorded before any reply is sent, so a client holding its response is already in
    // requests(). The script is copied out and the lock dropped, so a stalled response doesn't
    // block the test's calls.
    const std::lock_guard lock(mutex_);
    requests_.push_back(path);
    agents_.push_back(agent);
    const auto found = responses_.find(path);
    if (found == responses_.end()) {
      response.status = 404;
      response.body = "missing";
    } else {
      response = found->second;
    }
  }
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reasonOf(response.status) + "\r\n";
  // lengthText wins over announcedLength, which wins over the body's size. Announcing 10 for a
  // 4-byte body leaves the client 6 bytes short when the connection closes.
  if (!response.lengthText.empty())
    head += "Content-Length: " + response.lengthText + "\r\n";
  else if (response.sendLength)
    head += "Content-Length: " +
            std::to_string(response.announcedLength >= 0 ? response.announcedLength
                                                         : static_cast<std::int64_t>(response.body.size())) +
            "\r\n";
  head += response.extraHead;
  if (!response.location.empty())
    head += "Location: " + response.location + "\r\n";
  head += response.keepAlive ? "\r\n" : "Connection: close\r\n\r\n";
  if (!sendAll(ssl, head))
    return;
  if (response.stallAfter < 0 && !response.keepAlive) {
    sendAll(ssl, response.body);
    return;
  }
  // With keepAlive and no stall the whole body goes out. For a 10-byte body, stallAfter 3 sends 3
  // bytes and stallAfter 50 is cut to 10.
  const auto prefix = std::min<std::size_t>(response.stallAfter < 0 ? response.body.size()
                                                                    : static_cast<std::size_t>(response.stallAfter),
                                            response.body.size());
  if (!sendAll(ssl, response.body.substr(0, prefix)))
    return;
  // Hold the connection until the client gives up or the server stops.
  for (;;) {
    // This wait also paces the loop: one round per trickleMs, or every 50 ms when nothing
    // trickles.
    if (stopped(stopPipe_[0], response.trickleMs > 0 ? response.trickleMs : 50))
      return;
    pollfd peer{client, POLLIN | POLLRDHUP, 0};
    if (::poll(&peer, 1, 0) > 0 && (peer.revents & (POLLRDHUP | POLLHUP | POLLERR)))
      return;
    if (response.trickleMs > 0 && !sendAll(ssl, "x"))
      return;
  }
}

} // namespace sorvane::test
