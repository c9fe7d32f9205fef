/*
 * Checks which signed release envelopes are accepted and with what text the others are refused.
 * The manifest travels as a JSON string beside a hexadecimal RSA signature over the bytes of that
 * string. The helpers supply one shared key, a trust built from it and a manifest text; the tests
 * sign a text, wrap or alter it, and pass it to parseEnvelope or directly to
 * verifyManifestSignature. Comparing the whole message shows which check refused the input.
 */
#include "release/SignedEnvelope.h"

#include "release/DependencyStore.h"
#include "tests/release/ReleaseFixtures.h"
#include "tests/support/ExpectThrow.h"
#include "tests/support/SigningFixtures.h"

#include <gtest/gtest.h>

namespace unified = sorvane::update::unified;
using sorvane::test::envelopeJson;
using sorvane::test::failureOf;
using sorvane::test::releaseManifestJson;
using sorvane::test::RsaKey;
using sorvane::test::sampleRelease;

namespace {

// Built on first use and kept for the whole run, so the signatures and the trust in different
// tests belong to one key pair.
const RsaKey& releaseKey() {
  static const RsaKey key(3072);
  return key;
}

// The platform and architecture must match the manifest's, or parseEnvelope refuses even a
// correctly signed release.
unified::ReleaseTrust trustOf(const RsaKey& key) {
  unified::ReleaseTrust trust;
  trust.rsaKeyHex = key.publicKeyHex();
  trust.platform = "linux";
  trust.architecture = "x86_64";
  return trust;
}

std::string manifestText() {
  auto manifest = sampleRelease().manifest();
  // A solidus in the text shows that escaping never changes the signed bytes.
  manifest.archive.url = "https://downloads.example.test/a/b/release.zip";
  return releaseManifestJson(manifest);
}

} // namespace

TEST(SignedEnvelope, VerifiesThenRefusesEveryTampering) {
  const auto trust = trustOf(releaseKey());
  const std::string text = manifestText();
  const std::string signature = releaseKey().signHex(text);
  const auto manifest = unified::parseEnvelope(envelopeJson(text, signature), trust);
  EXPECT_EQ(manifest.release, 20004u);
  // The digest covers the manifest text, not the envelope around it.
  EXPECT_EQ(manifest.digest, sorvane::dependencies::sha256Hex(text));
  // An escaped solidus unescapes to the same bytes: same verdict, same digest.
  EXPECT_EQ(unified::parseEnvelope(envelopeJson(text, signature, true), trust).digest, manifest.digest);

  const std::string mismatch = "Unified release trust: manifest signature mismatch";
  std::string changed = text;
  // 3.7.1 becomes 4.7.1: the length and the JSON stay valid, so the signature alone gives the
  // change away.
  changed[changed.find("3.7.1")] = '4';
  EXPECT_EQ(failureOf([&] { unified::parseEnvelope(envelopeJson(changed, signature), trust); }), mismatch);
  std::string flipped = signature;
  // Swapping in 0 or 1 keeps the signature valid hexadecimal, so the case reaches the RSA check
  // instead of the digit check.
  flipped[10] = flipped[10] == '0' ? '1' : '0';
  EXPECT_EQ(failureOf([&] { unified::parseEnvelope(envelopeJson(text, flipped), trust); }), mismatch);
  // Same size as the release key, so the size check passes and the key itself makes the
  // difference.
  const RsaKey other(3072);
  EXPECT_EQ(failureOf([&] { unified::parseEnvelope(envelopeJson(text, other.signHex(text)), trust); }), mismatch);
  // Whitespace added inside the manifest string changes the signed bytes.
  EXPECT_EQ(failureOf([&] { unified::parseEnvelope(envelopeJson(text + " ", signature), trust); }), mismatch);
}

TEST(SignedEnvelope, BoundsAndShapes) {
  const auto trust = trustOf(releaseKey());
  const std::string text = manifestText();
  const std::string signature = releaseKey().signHex(text);
  const std::string envelope = envelopeJson(text, signature);
  // JSON allows trailing spaces, so this fills the envelope to exactly maxEnvelopeBytes, which is
  // still accepted; one more space is not.
  std::string padded = envelope + std::string(unified::maxEnvelopeBytes - envelope.size(), ' ');
  EXPECT_NO_THROW(unified::parseEnvelope(padded, trust));
  EXPECT_EQ(failureOf([&] { unified::parseEnvelope(padded + " ", trust); }), "Unified release: envelope size limit");

  // Wrong types and broken syntax keep the shared reader's texts, unprefixed.
  EXPECT_EQ(failureOf([&] { unified::parseEnvelope(R"({"manifest":1,"signature":"00"})", trust); }),
            "Dependency manifest string required");
  EXPECT_EQ(failureOf([&] { unified::parseEnvelope(R"({"manifest":"x","signature":null})", trust); }),
            "Dependency manifest string required");
  EXPECT_EQ(failureOf([&] { unified::parseEnvelope(R"({"manifest":"x","signature":"00")", trust); }),
            "Invalid dependency manifest JSON");
  EXPECT_EQ(failureOf([&] { unified::parseEnvelope(R"({"manifest":"x"})", trust); }),
            "Unified release: missing manifest field");
  // The signature belongs to another text, yet the size message is expected: the limit is applied
  // before the signature is checked.
  const std::string big(unified::maxManifestBytes + 1, 'a');
  EXPECT_EQ(failureOf([&] { unified::parseEnvelope(envelopeJson(big, signature), trust); }),
            "Unified release: manifest size limit");

  // This text is correctly signed, so the refusal comes from arm64 not matching the trust's
  // x86_64.
  auto arm = sampleRelease().manifest();
  arm.architecture = "arm64";
  const std::string armText = releaseManifestJson(arm);
  EXPECT_EQ(failureOf([&] { unified::parseEnvelope(envelopeJson(armText, releaseKey().signHex(armText)), trust); }),
            "Unified release: incompatible release");
}

TEST(SignedEnvelope, SignatureAndKeyForms) {
  const auto trust = trustOf(releaseKey());
  const std::string text = "manifest bytes";
  const std::string signature = releaseKey().signHex(text);
  EXPECT_NO_THROW(unified::verifyManifestSignature(text, signature, trust));
  std::string upper = signature;
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string hexError = "Unified release trust: invalid hexadecimal signature/key";
  // In order: upper-case digits, an odd digit count, nothing at all, and 2050 valid digits, which
  // are simply too many.
  for (const std::string& bad : {upper, signature.substr(1), std::string(), std::string(2050, 'a')})
    EXPECT_EQ(failureOf([&] { unified::verifyManifestSignature(text, bad, trust); }), hexError);
  // Two digits fewer is still good hexadecimal, but 383 bytes do not fit a 3072-bit key, whose
  // signatures have 384.
  EXPECT_EQ(failureOf([&] { unified::verifyManifestSignature(text, signature.substr(2), trust); }),
            "Unified release trust: RSA key/signature size rejected");

  auto broken = trust;
  // The extra byte decodes as hexadecimal, so it is the key parser that must refuse data after the
  // key.
  broken.rsaKeyHex = trust.rsaKeyHex + "00";
  EXPECT_EQ(failureOf([&] { unified::verifyManifestSignature(text, signature, broken); }),
            "Unified release trust: invalid RSA release key");
  broken.rsaKeyHex = "3003020101";
  EXPECT_EQ(failureOf([&] { unified::verifyManifestSignature(text, signature, broken); }),
            "Unified release trust: invalid RSA release key");
  // The signature matches its key here; the key size alone is the reason for refusal.
  const RsaKey small(1024);
  EXPECT_EQ(failureOf([&] { unified::verifyManifestSignature(text, small.signHex(text), trustOf(small)); }),
            "Unified release trust: RSA key/signature size rejected");

  // The second argument is the largest number of bytes allowed: three fit a limit of 3 but not of
  // 2.
  EXPECT_EQ(unified::decodeHex("00ff7a", 3), (std::vector<unsigned char>{0x00, 0xff, 0x7a}));
  EXPECT_EQ(failureOf([] { unified::decodeHex("00ff7a", 2); }), hexError);
  EXPECT_EQ(failureOf([] { unified::decodeHex("0g", 2); }), hexError);
}
