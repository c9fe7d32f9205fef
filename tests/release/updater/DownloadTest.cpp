/*
 * Checks the worker's download over HTTPS against a local test server that plays scripted
 * responses. The fixture makes the transport trust that server's authority, and fetch downloads
 * one path to a new target and returns the failure text, empty on success. Tests then look at the
 * target file, which also exists after many failures, and at the requests the server saw. The
 * cases cover refused addresses, body framing, size bounds, trust, existing targets, cancellation
 * and time limits.
 */
#include "release/updater/Download.h"

#include "tests/support/ExpectThrow.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>

namespace fs = std::filesystem;
namespace worker = sorvane::update::worker;
using sorvane::test::failureOf;
using sorvane::test::HttpsTestServer;
using sorvane::test::ScriptedResponse;
using sorvane::test::TempFolderTest;

namespace {

// Sets status and body only; tests change the other fields where a response has to misbehave.
ScriptedResponse respond(int status, std::string body) {
  ScriptedResponse response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

std::string fileText(const fs::path& path) {
  const auto bytes = sorvane::test::readFile(path);
  return {bytes.begin(), bytes.end()};
}

class Download : public TempFolderTest {
protected:
  // Without this the transport would not accept the test server's certificate, and every fetch
  // would fail before a response.
  Download() { transport.testCertificateAuthoritiesPem = server.authorityPem(); }

  // Every call gets a new target, because download refuses one that exists. The path stays in the
  // member so that a test can inspect the latest file. The default bound is 1 MiB.
  std::string fetch(const std::string& path, std::uint64_t bound = 1 << 20, std::function<bool()> cancel = {}) {
    target = temp / ("download-" + std::to_string(++count));
    return failureOf([&] { worker::download(server.url(path), target, bound, transport, cancel); });
  }

  HttpsTestServer server;
  worker::TransportSettings transport;
  fs::path target;
  int count = 0;
};

} // namespace

TEST(DownloadEndpoint, RefusesUnsafeUrlsBeforeAnyActivity) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "Invalid update endpoint."},
      {"https://example.test/a b", "Invalid update endpoint."},
      {"https://example.test/a#b", "Invalid update endpoint."},
      {"https://example.test/a\\b", "Invalid update endpoint."},
      {std::string("https://example.test/\0", 22), "Invalid update endpoint."},
      {"https://example.test/" + std::string(4076, 'a'), "Invalid update endpoint."},
      {"HTTPS://example.test/v1.json", "Update endpoints require HTTPS."},
      {"http://example.test/v1.json", "Update endpoints require HTTPS."},
      {"https:///v1.json", "Invalid update endpoint authority."},
      {"https://user@example.test/v1.json", "Invalid update endpoint authority."},
      {"https://?x", "Invalid update endpoint authority."},
  };
  for (const auto& [url, message] : cases)
    EXPECT_EQ(failureOf([&] { worker::parseEndpoint(url); }), message) << url;
  // A query is allowed, unlike the fragment in the table.
  EXPECT_EQ(failureOf([] { worker::parseEndpoint("https://example.test/linux/v1.json?x=1"); }), "");
}

TEST_F(Download, FetchesTheBodyWithAndWithoutLength) {
  server.serve("/a", respond(200, "signed envelope"));
  EXPECT_EQ(fetch("/a"), "");
  EXPECT_EQ(fileText(target), "signed envelope");
  ScriptedResponse unannounced = respond(200, std::string(200000, 'z'));
  // Without an announced length the body must still arrive whole, here 200000 bytes.
  unannounced.sendLength = false;
  server.serve("/b", unannounced);
  EXPECT_EQ(fetch("/b"), "");
  EXPECT_EQ(fs::file_size(target), 200000u);
  EXPECT_EQ(server.userAgents().back(), "Sorvane unified worker/1");
}

TEST_F(Download, RefusesWhatTheServerMustNotSend) {
  ScriptedResponse redirect = respond(302, "");
  // The redirect points to a path that would succeed, so following it would make the fetch pass.
  // The last request seen must remain "/moved".
  redirect.location = server.url("/a");
  server.serve("/a", respond(200, "body"));
  server.serve("/moved", redirect);
  ScriptedResponse endless = respond(200, std::string(5000, 'e'));
  endless.sendLength = false;
  server.serve("/endless", endless);
  server.serve("/long", respond(200, std::string(5000, 'l')));
  server.serve("/empty", respond(200, ""));
  ScriptedResponse cut = respond(200, "short");
  // Five bytes arrive where 100 were announced, which must count as an interruption and not as a
  // short success.
  cut.announcedLength = 100;
  server.serve("/cut", cut);

  EXPECT_EQ(fetch("/moved"), "Update server returned an unsuccessful response.");
  EXPECT_EQ(server.requests().back(), "/moved");
  EXPECT_EQ(fetch("/missing"), "Update server returned an unsuccessful response.");
  // The announced 5000 bytes exceed the bound by one, so the refusal comes before any of the body
  // is written.
  EXPECT_EQ(fetch("/long", 4999), "Update exceeds signed download bounds.");
  EXPECT_EQ(fs::file_size(target), 0u);
  // With no announced length the excess shows only as bytes arrive. Some may already be in the
  // file, but not more than the bound.
  EXPECT_EQ(fetch("/endless", 4096), "Update exceeds signed download bounds.");
  EXPECT_LE(fs::file_size(target), 4096u);
  EXPECT_EQ(fetch("/empty"), "Empty update response.");
  // A failed download leaves its target behind, so the same path cannot be used for another
  // attempt.
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(fetch("/cut"), "Update response was interrupted.");
}

TEST_F(Download, AnAnnouncedLengthMustBeOneNumberWithinTheBound) {
  const std::string invalid = "Invalid update response length.";
  // Blanks around the number are accepted; signs, prefixes, trailing letters and lists are not.
  // The long row of nines is a proper number too large for 64 bits, so it is reported as exceeding
  // the bound and not as invalid.
  const std::pair<std::string, std::string> cases[] = {
      {"4", ""},        {" 4\t", ""},      {"abc", invalid},
      {"-4", invalid},  {"+4", invalid},   {"4abc", invalid},
      {"0x4", invalid}, {"4, 4", invalid}, {"99999999999999999999999", "Update exceeds signed download bounds."},
  };
  for (const auto& [text, message] : cases) {
    ScriptedResponse response = respond(200, "body");
    response.lengthText = text;
    server.serve("/length", response);
    EXPECT_EQ(fetch("/length"), message) << "Content-Length: " << text;
    if (message.empty())
      EXPECT_EQ(fileText(target), "body") << text;
    else
      EXPECT_EQ(fs::file_size(target), 0u) << text;
  }
  // The same length twice is one length; two different ones are none.
  ScriptedResponse twice = respond(200, "body");
  // This line comes in addition to the server's own length of 4. The lower-case name must be
  // recognised as the same header.
  twice.extraHead = "content-length: 4\r\n";
  server.serve("/twice", twice);
  EXPECT_EQ(fetch("/twice"), "");
  twice.extraHead = "Content-Length: 5\r\n";
  server.serve("/twice", twice);
  EXPECT_EQ(fetch("/twice"), invalid);
}

TEST_F(Download, AnAnnouncedBodyEndsAtItsLengthWhileTheServerKeepsTheConnection) {
  // A failure here would wait for the deadline, so it is short.
  transport.transferTimeoutSeconds = 10;
  ScriptedResponse held = respond(200, "signed envelope");
  // The connection stays open after the body, so the announced length is the only sign that the
  // body is complete.
  held.keepAlive = true;
  server.serve("/held", held);
  EXPECT_EQ(fetch("/held"), "");
  EXPECT_EQ(fileText(target), "signed envelope");
  // Bytes past the announced length belong to no body.
  held.announcedLength = 6;
  server.serve("/held", held);
  EXPECT_EQ(fetch("/held"), "");
  EXPECT_EQ(fileText(target), "signed");
  // A length of zero must end the wait at once as well, with the message for an empty response.
  server.serve("/none", [] {
    ScriptedResponse empty = respond(200, "");
    empty.keepAlive = true;
    return empty;
  }());
  EXPECT_EQ(fetch("/none"), "Empty update response.");
  // A chunked body is framed by its chunks; an announced length beside them
  // must still match.
  ScriptedResponse chunked = respond(200, "4\r\nbody\r\n0\r\n\r\n");
  // The raw text holds one chunk of four bytes and the closing chunk of size 0, so "body" is what
  // must reach the file, without the framing.
  chunked.sendLength = false;
  chunked.extraHead = "Transfer-Encoding: chunked\r\n";
  server.serve("/chunked", chunked);
  EXPECT_EQ(fetch("/chunked"), "");
  EXPECT_EQ(fileText(target), "body");
}

TEST_F(Download, TrustsOnlyTheGivenAuthority) {
  // This server's certificate comes from an authority that transport was not given; the response
  // itself would be acceptable.
  sorvane::test::TestAuthority stranger("Stranger Root");
  HttpsTestServer impostor(stranger);
  impostor.serve("/a", respond(200, "body"));
  const auto path = temp / "impostor";
  EXPECT_EQ(failureOf([&] { worker::download(impostor.url("/a"), path, 100, transport, {}); }),
            "Update request failed.");
  // The target is created before the connection is made: file_size would throw if it did not
  // exist.
  EXPECT_EQ(fs::file_size(path), 0u);
}

TEST_F(Download, NeverReplacesATarget) {
  server.serve("/a", respond(200, "body"));
  std::ofstream(temp / "there") << "";
  // The link points to nothing, so a check that follows links would report the name as free and
  // write through it to "nowhere".
  fs::create_symlink(temp / "nowhere", temp / "link");
  for (const char* name : {"there", "link"})
    EXPECT_EQ(failureOf([&] { worker::download(server.url("/a"), temp / name, 100, transport, {}); }),
              "Download target already exists.");
  EXPECT_FALSE(fs::exists(temp / "nowhere"));
  // The target is checked before the server is contacted.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Download, BoundsCancellationAndDeadline) {
  worker::TransportSettings bad = transport;
  // Timeouts have an upper limit too; 121 seconds is refused, and so is a bound of 0 bytes below.
  bad.connectTimeoutSeconds = 121;
  EXPECT_EQ(failureOf([&] { worker::download(server.url("/a"), temp / "x", 100, bad, {}); }),
            "Invalid download bounds.");
  EXPECT_EQ(failureOf([&] { worker::download(server.url("/a"), temp / "y", 0, transport, {}); }),
            "Invalid download bounds.");

  ScriptedResponse stall = respond(200, std::string(1000, 's'));
  // The server sends ten bytes and then nothing, so the callback must be polled even while no data
  // arrives.
  stall.stallAfter = 10;
  server.serve("/stall", stall);
  std::atomic<bool> stop = false;
  const auto started = std::chrono::steady_clock::now();
  std::thread trigger([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = true;
  });
  EXPECT_EQ(fetch("/stall", 1 << 20, [&] { return stop.load(); }), "Update download cancelled.");
  // The thread has to be joined before it goes out of scope, as destroying a joinable std::thread
  // ends the program.
  trigger.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));

  // Bytes that keep trickling in do not move the deadline.
  ScriptedResponse trickle = stall;
  // After the first ten bytes one more comes every 50 ms. The remaining 990 would take about 50
  // seconds, far beyond the deadline of one second set below.
  trickle.trickleMs = 50;
  server.serve("/trickle", trickle);
  transport.transferTimeoutSeconds = 1;
  EXPECT_EQ(fetch("/trickle"), "Update download timed out.");
}

TEST_F(Download, AFeedThatTricklesBelowTheFloorIsInterruptedLongBeforeTheDeadline) {
  worker::TransportSettings bad = transport;
  // A window of zero seconds is refused, so it cannot serve to switch the speed floor off.
  bad.lowSpeedSeconds = 0;
  EXPECT_EQ(failureOf([&] { worker::download(server.url("/a"), temp / "x", 100, bad, {}); }),
            "Invalid download bounds.");

  // Ten bytes a second against a floor of 1 KiB/s, over a two-second window.
  ScriptedResponse trickle = respond(200, std::string(1000, 't'));
  trickle.stallAfter = 10;
  // At this pace the other 990 bytes would need 99 seconds, so an end within ten must come from
  // the speed floor.
  trickle.trickleMs = 100;
  server.serve("/trickle", trickle);
  transport.lowSpeedSeconds = 2;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(fetch("/trickle"), "Update response was interrupted.");
  const auto took = std::chrono::steady_clock::now() - started;
  // The lower limit shows that a full window is measured before the download is given up.
  EXPECT_GE(took, std::chrono::seconds(2));
  EXPECT_LT(took, std::chrono::seconds(10));

  // A body that comes at once is not held to the window.
  server.serve("/quick", respond(200, std::string(1000, 'q')));
  // 1000 bytes are fewer than the floor asks for in one second, yet the fetch succeeds because it
  // ends before the window does.
  EXPECT_EQ(fetch("/quick"), "");
  EXPECT_EQ(fileText(target), std::string(1000, 'q'));
}
