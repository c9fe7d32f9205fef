/*
 * Checks which production settings are accepted and which message each refusal carries. Most cases
 * start from one good set of settings, change it and try to build a configuration. The later
 * checks go straight to the rules for the Windows publisher, which is named either by key pins or
 * by a subject with a policy OID, and to the parsers for subjects, OIDs and comma lists.
 */
#include "release/ProductionConfiguration.h"

#include "tests/support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <functional>

namespace unified = sorvane::update::unified;
using sorvane::test::failureOf;

namespace {

// A usable pin has 64 lower-case hex digits, the length of a SHA-256 in hex.
const std::string pinA(64, 'a');
const std::string pinB(64, 'b');

// Names the publisher by subject and policy OID and leaves the pins unset, so a case that wants
// pins must first clear both of these. The key's 796 digits lie inside the accepted range of 512
// to 2200.
unified::ProductionSettings goodSettings() {
  unified::ProductionSettings settings;
  settings.updateEndpoint = "https://updates.example.test/feed/linux/v1.json";
  settings.rsaKeyHex = std::string(796, 'a');
  settings.teamIdentifier = "ABCDE12345";
  settings.publisherSubject = "CN=Sorvane Audio, O=Sorvane Audio, C=DE";
  settings.publisherPolicyOid = "1.3.6.1.4.1.311.97.1.2.3.4";
  return settings;
}

} // namespace

TEST(ProductionConfiguration, BuildsFromGoodSettings) {
  const auto configuration = unified::makeProductionConfiguration(goodSettings());
  EXPECT_EQ(configuration.releaseRoot.filename(), "releases-v1");
  EXPECT_EQ(configuration.dependencyRoot.filename(), "v1");
  EXPECT_EQ(configuration.trust.platform, "linux");
  EXPECT_EQ(configuration.trust.architecture, "x86_64");
  EXPECT_EQ(configuration.trust.launcherProtocol, 1u);
  EXPECT_EQ(configuration.automaticCheckInterval, 300000u);
  // Development and test builds configure no endpoint, so they have none.
  EXPECT_EQ(failureOf([] { unified::productionConfiguration(); }),
            "Production update endpoint and RSA release trust are not configured.");
}

TEST(ProductionConfiguration, SettingRules) {
  const std::string notConfigured = "Production update endpoint and RSA release trust are not configured.";
  const std::string endpointForm =
      "Production update endpoint must include the platform and launcher protocol version.";
  const std::string publisher = "Production Windows publisher trust is not configured.";
  using Change = std::function<void(unified::ProductionSettings&)>;
  // An empty message marks settings that must build. The key lengths 511 and 2201 sit just outside
  // the limits, 512 and 2200 exactly on them, and upper-case hex is refused even at a good length.
  const std::vector<std::pair<Change, std::string>> cases = {
      {[](auto& s) { s.updateEndpoint = "http://updates.example.test/linux/v1.json"; }, notConfigured},
      {[](auto& s) { s.updateEndpoint = "https:/"; }, notConfigured},
      {[](auto& s) { s.rsaKeyHex = std::string(511, 'a'); }, notConfigured},
      {[](auto& s) { s.rsaKeyHex = std::string(2201, 'a'); }, notConfigured},
      {[](auto& s) { s.rsaKeyHex = std::string(512, 'A'); }, notConfigured},
      {[](auto& s) { s.rsaKeyHex = std::string(512, 'a'); }, ""},
      {[](auto& s) { s.rsaKeyHex = std::string(2200, 'a'); }, ""},
      {[](auto& s) { s.updateEndpoint = "https://updates.example.test/linux/v2.json"; }, endpointForm},
      {[](auto& s) { s.updateEndpoint = "https://updates.example.test/windows/v1.json"; }, endpointForm},
      {[](auto& s) { s.publisherSubject.clear(); }, publisher},
      {[](auto& s) { s.publisherKeyPins = pinA; }, publisher},
      {[](auto& s) {
         // Pins replace the subject and OID, so both are cleared; the case above shows that pins
         // beside them are refused. The case below ends its list with a comma, which splits into a
         // pin and an empty string, and is refused too.
         s.publisherSubject.clear(), s.publisherPolicyOid.clear(), s.publisherKeyPins = pinA + "," + pinB;
       },
       ""},
      {[](auto& s) { s.publisherSubject.clear(), s.publisherPolicyOid.clear(), s.publisherKeyPins = pinA + ","; },
       publisher},
  };
  for (const auto& [change, message] : cases) {
    // A fresh copy for each case keeps one change from leaking into the next.
    auto settings = goodSettings();
    change(settings);
    EXPECT_EQ(failureOf([&] { unified::makeProductionConfiguration(settings); }), message) << message;
  }
}

TEST(ProductionConfiguration, PublisherForms) {
  // Sets the three publisher fields directly, past the parsing of settings, so only the rule about
  // their combination is tested.
  const auto usable = [](const std::vector<std::string>& pins, const std::string& subject, const std::string& oid) {
    unified::ReleaseTrust trust;
    trust.publisherKeyPins = pins;
    trust.publisherSubject = subject;
    trust.publisherPolicyOid = oid;
    return trust.hasWindowsPublisher();
  };
  const std::string subject = "CN=Sorvane Audio";
  const std::string oid = "1.3.6.1.4.1.311.97.1.2.3.4";
  EXPECT_TRUE(usable({pinA}, "", ""));
  EXPECT_TRUE(usable({}, subject, oid));
  EXPECT_FALSE(usable({}, "", ""));
  // Five different pins are too many, and the next line shows that a repeated pin is refused even
  // in a short list.
  EXPECT_FALSE(usable({pinA, pinB, std::string(64, 'c'), std::string(64, 'd'), std::string(64, 'e')}, "", ""));
  EXPECT_FALSE(usable({pinA, pinA}, "", ""));
  EXPECT_FALSE(usable({std::string(64, 'A')}, "", ""));
  EXPECT_FALSE(usable({}, subject, ""));
  EXPECT_FALSE(usable({}, "", oid));
  EXPECT_FALSE(usable({pinA}, subject, oid));

  for (const char* good : {"CN=a", "CN=Sorvane Audio, O=Sorvane (Europe) & Co., C=DE", "CN=B\xc3\xbchne"})
    EXPECT_TRUE(unified::isValidPublisherSubject(good)) << good;
  // The limit is 1024 bytes with the prefix counted: 3 + 1022 = 1025 is refused here, while 3 +
  // 1021 = 1024 passes below.
  for (const std::string& bad : {std::string("CN="), std::string("O=Sorvane"), std::string("CN=Sorvane "),
                                 std::string("CN=a;b"), "CN=" + std::string(1022, 'a')})
    EXPECT_FALSE(unified::isValidPublisherSubject(bad)) << bad;
  EXPECT_TRUE(unified::isValidPublisherSubject("CN=" + std::string(1021, 'a')));

  const std::string arc = "1.3.6.1.4.1.311.97";
  // A policy OID is the arc followed by exactly four numbers, each from 0 to 4294967295 and
  // written without leading zeros. Three or five numbers, an empty one, a trailing dot or another
  // arc are refused below.
  for (const char* good : {"1.3.6.1.4.1.311.97.0.0.0.0", "1.3.6.1.4.1.311.97.4294967295.1.2.3"})
    EXPECT_TRUE(unified::isValidPolicyOid(good, arc)) << good;
  for (const char* bad : {"1.3.6.1.4.1.311.97.1.2.3", "1.3.6.1.4.1.311.97.1.2.3.4.5", "1.3.6.1.4.1.311.97.01.2.3.4",
                          "1.3.6.1.4.1.311.97.4294967296.1.2.3", "1.3.6.1.4.1.311.98.1.2.3.4",
                          "1.3.6.1.4.1.311.97.1..3.4", "1.3.6.1.4.1.311.97.1.2.3.4."})
    EXPECT_FALSE(unified::isValidPolicyOid(bad, arc)) << bad;

  EXPECT_TRUE(unified::splitCommaList("").empty());
  // Empty items are kept, also after a last comma, so a later check can refuse them; only a wholly
  // empty string gives an empty list.
  EXPECT_EQ(unified::splitCommaList("a,,b,"), (std::vector<std::string>{"a", "", "b", ""}));
  EXPECT_EQ(unified::splitCommaList(" a "), (std::vector<std::string>{" a "}));
}
