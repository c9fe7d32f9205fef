/*
 * Checks that a release counts as the publisher's only when its executables carry detached
 * signatures from the expected signer. A test authority issues signer certificates, the sample
 * release is signed with one and written to a temporary folder, and the verifier then runs against
 * changed trust settings or a changed tree. Further tests look at the signer's identity alone, at
 * how a certificate subject is turned into text, and at which files need a signature. The leaves
 * and the trust anchors come from one shared authority, so a refusal can be put down to the one
 * thing a case changes.
 */
#include "release/PublisherTrust.h"

#include "release/DependencyStore.h"
#include "tests/release/ReleaseFixtures.h"
#include "tests/support/ExpectThrow.h"
#include "tests/support/SigningFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <fstream>

namespace fs = std::filesystem;
namespace unified = sorvane::update::unified;
using sorvane::test::failureOf;
using sorvane::test::Leaf;
using sorvane::test::LeafOptions;
using sorvane::test::NameAttribute;
using sorvane::test::sampleRelease;
using sorvane::test::signDetached;
using sorvane::test::TempFolderTest;
using sorvane::test::TestAuthority;

namespace {

const std::string policy = "1.3.6.1.4.1.311.97.7.1.2.3";
const std::string subject = "CN=Sorvane Test Publisher, O=Sorvane Audio, C=DE";

LeafOptions publisherOptions() {
  LeafOptions options;
  // Certificate order, the reverse of the text in `subject`, because rendering goes from the last
  // attribute to the first.
  options.subject = {{"C", "DE"}, {"O", "Sorvane Audio"}, {"CN", "Sorvane Test Publisher"}};
  options.usages = {"codeSigning," + policy};
  return options;
}

// Created on first use and then kept, so leaves issued in different places chain to the same root
// that identityTrust() puts into the anchors.
const TestAuthority& authority() {
  static const TestAuthority made;
  return made;
}

unified::ReleaseTrust identityTrust() {
  unified::ReleaseTrust trust;
  trust.platform = "linux";
  trust.architecture = "x86_64";
  trust.publisherSubject = subject;
  trust.publisherPolicyOid = policy;
  trust.publisherAnchorsPem = authority().certificatePem();
  return trust;
}

// The pin is the SHA-256 of the DER-encoded public key structure, not of the certificate, so a new
// certificate for the same key would keep its pin. With a null `der`, OpenSSL allocates the buffer
// itself, which is why it is released with OPENSSL_free.
std::string pinOf(const Leaf& leaf) {
  unsigned char* der = nullptr;
  const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(leaf.certificate.get()), &der);
  std::string pin = sorvane::dependencies::sha256Hex(std::string_view(reinterpret_cast<char*>(der), length));
  OPENSSL_free(der);
  return pin;
}

std::string subjectOf(const std::vector<NameAttribute>& attributes) {
  LeafOptions options;
  options.subject = attributes;
  const Leaf leaf = authority().issue(options);
  return unified::renderSubjectName(X509_get_subject_name(leaf.certificate.get()));
}

// A release whose signed files all carry signatures by `leaf`.
sorvane::test::ReleaseFixture signedRelease(const Leaf& leaf) {
  auto release = sampleRelease();
  std::vector<std::pair<std::string, std::string>> signatures;
  for (const auto& entry : release.manifest().inventory)
    if (unified::isSignedExecutable(entry))
      signatures.emplace_back(entry.path + ".p7s", signDetached(leaf, release.files.at(entry.path)));
  // From here on release.manifest() lists the signature files as well; a manifest taken earlier
  // does not.
  for (auto& [path, bytes] : signatures)
    release.files[path] = bytes;
  return release;
}

} // namespace

using PublisherTrust = TempFolderTest;

TEST_F(PublisherTrust, SignedReleaseVerifiesUntilBroken) {
  const Leaf leaf = authority().issue(publisherOptions());
  const auto release = signedRelease(leaf);
  // Taken once, after signing, so the later changes on disk are judged against the inventory of
  // the intact release.
  const auto manifest = release.manifest();
  release.writeTo(temp / "release");
  const auto trust = identityTrust();
  EXPECT_NO_THROW(unified::verifyPublisherSignatures(temp / "release", manifest, trust));
  EXPECT_NO_THROW(unified::verifyWindowsPublisher(temp / "release", manifest, trust));

  const std::string mismatch = "Unified release trust: Authenticode signature/publisher mismatch";
  const auto fails = [&](const unified::ReleaseTrust& with) {
    return failureOf([&] { unified::verifyPublisherSignatures(temp / "release", manifest, with); });
  };
  // Each variation starts from a copy of the good trust. Another root and no root at all give the
  // same message as a bad signature.
  auto wrongAnchor = trust;
  wrongAnchor.publisherAnchorsPem = TestAuthority("Another Root").certificatePem();
  EXPECT_EQ(fails(wrongAnchor), mismatch);
  auto noAnchors = trust;
  noAnchors.publisherAnchorsPem.clear();
  EXPECT_EQ(fails(noAnchors), mismatch);
  auto revoked = trust;
  revoked.publisherCrlPem = authority().revocationListPem({&leaf});
  EXPECT_EQ(fails(revoked), mismatch);
  // A revocation list as such does no harm: this one names a different leaf of the same authority,
  // so the signer is still accepted.
  auto notRevoked = trust;
  const Leaf other = authority().issue(publisherOptions());
  notRevoked.publisherCrlPem = authority().revocationListPem({&other});
  EXPECT_NO_THROW(unified::verifyPublisherSignatures(temp / "release", manifest, notRevoked));
  auto pinned = trust;
  // Pins are an alternative to subject and policy, so both must be empty before a pin is set.
  pinned.publisherSubject.clear();
  pinned.publisherPolicyOid.clear();
  pinned.publisherKeyPins = {pinOf(leaf)};
  EXPECT_NO_THROW(unified::verifyPublisherSignatures(temp / "release", manifest, pinned));
  // `other` has the same subject and policy but its own key, so here the key alone decides.
  pinned.publisherKeyPins = {pinOf(other)};
  EXPECT_EQ(fails(pinned), mismatch);
  auto otherPlatform = trust;
  otherPlatform.platform = "windows";
  EXPECT_EQ(fails(otherPlatform), "Unified release trust: Windows publisher trust policy required");

  // One change to the tree at a time.
  std::ofstream(temp / "release/Sorvane", std::ios::app) << "!";
  // The extra byte changes the signed content, so the detached signature no longer fits. Writing
  // the original bytes back makes the tree verify again, which shows that nothing else was
  // disturbed.
  EXPECT_EQ(fails(trust), mismatch);
  std::ofstream(temp / "release/Sorvane", std::ios::trunc) << release.files.at("Sorvane");
  EXPECT_NO_THROW(unified::verifyPublisherSignatures(temp / "release", manifest, trust));
  fs::remove(temp / "release/update-worker.p7s");
  EXPECT_EQ(fails(trust), mismatch);
  // The signature of this file is already gone, yet the message is now about opening the
  // executable, so that failure is reported ahead of the missing signature.
  fs::remove(temp / "release/update-worker");
  EXPECT_EQ(fails(trust), "Unified release trust: cannot open signed executable");
}

TEST_F(PublisherTrust, SignerMustBeTheOnePublisher) {
  const auto trust = identityTrust();
  // Issues a new certificate for the options and asks only about identity; no file or signature is
  // involved.
  const auto accepts = [&](const LeafOptions& options) {
    const Leaf leaf = authority().issue(options);
    return unified::hasPublisherIdentity(leaf.certificate.get(), trust);
  };
  EXPECT_TRUE(accepts(publisherOptions()));
  auto options = publisherOptions();
  options.usages = {"codeSigning," + policy + ",1.3.6.1.4.1.311.97.1.0"};
  EXPECT_TRUE(accepts(options));
  options.usages = {"codeSigning," + policy + ",1.3.6.1.4.1.311.97.2.2.2.2"};
  EXPECT_FALSE(accepts(options));
  // Even the right policy may appear only once, and the usages must stand in a single entry, as
  // the last of these cases shows.
  options.usages = {"codeSigning," + policy + "," + policy};
  EXPECT_FALSE(accepts(options));
  options.usages = {"codeSigning"};
  EXPECT_FALSE(accepts(options));
  options.usages = {"codeSigning," + policy, "codeSigning"};
  EXPECT_FALSE(accepts(options));
  options = publisherOptions();
  // The same attributes in another order render as a different text, so the subject does not
  // match; the case after this one differs only in the case of one letter.
  options.subject = {{"CN", "Sorvane Test Publisher"}, {"O", "Sorvane Audio"}, {"C", "DE"}};
  EXPECT_FALSE(accepts(options));
  options.subject = {{"C", "DE"}, {"O", "Sorvane audio"}, {"CN", "Sorvane Test Publisher"}};
  EXPECT_FALSE(accepts(options));
  EXPECT_FALSE(unified::hasPublisherIdentity(nullptr, trust));

  // The verifier also wants the code-signing usage on the signer itself.
  options = publisherOptions();
  options.usages = {"emailProtection," + policy};
  const Leaf mailLeaf = authority().issue(options);
  // Subject and policy are right, so the identity check passes and the refusal below comes from
  // the signature verification.
  EXPECT_TRUE(unified::hasPublisherIdentity(mailLeaf.certificate.get(), trust));
  auto release = signedRelease(mailLeaf);
  release.writeTo(temp / "release");
  EXPECT_EQ(failureOf([&] { unified::verifyPublisherSignatures(temp / "release", release.manifest(), trust); }),
            "Unified release trust: Authenticode signature/publisher mismatch");
}

TEST(PublisherSubject, RenderedLastToFirst) {
  EXPECT_EQ(subjectOf({{"C", "DE"}, {"O", "Sorvane Audio"}, {"CN", "Publisher"}}),
            "CN=Publisher, O=Sorvane Audio, C=DE");
  // The `true` joins CN to the attribute before it. The joined pair keeps its own order, OU before
  // CN, while the groups are still rendered last to first.
  EXPECT_EQ(subjectOf({{"O", "Sorvane"}, {"OU", "Release"}, {"CN", "Publisher", true}}),
            "OU=Release + CN=Publisher, O=Sorvane");
  // A comma, a quote, an equals sign or a leading space puts the value in quotes, and quotes
  // inside it are doubled. Non-ASCII text stays plain UTF-8, without quotes.
  EXPECT_EQ(subjectOf({{"CN", "a, b"}}), "CN=\"a, b\"");
  EXPECT_EQ(subjectOf({{"CN", "say \"hi\"="}}), "CN=\"say \"\"hi\"\"=\"");
  EXPECT_EQ(subjectOf({{"CN", " padded"}}), "CN=\" padded\"");
  EXPECT_EQ(subjectOf({{"CN", "B\xc3\xbchne"}}), "CN=B\xc3\xbchne");
  // Several labels differ from the names the certificate was made with: ST becomes S, emailAddress
  // becomes E, GN becomes G. A type without a label is written as OID. and its number, as in the
  // last check.
  EXPECT_EQ(subjectOf({{"ST", "Bayern"},
                       {"L", "Munich"},
                       {"street", "Main 1"},
                       {"emailAddress", "a@b.c"},
                       {"serialNumber", "42"},
                       {"DC", "example"},
                       {"postalCode", "80331"},
                       {"title", "T"},
                       {"GN", "G"},
                       {"initials", "I"},
                       {"SN", "S"}}),
            "SN=S, I=I, G=G, T=T, PostalCode=80331, DC=example, SERIALNUMBER=42, E=a@b.c, STREET=Main 1, L=Munich, "
            "S=Bayern");
  EXPECT_EQ(subjectOf({{"1.2.3.4.5", "x"}, {"CN", "P"}}), "CN=P, OID.1.2.3.4.5=x");
}

TEST(PublisherSubject, WhichFilesAreSigned) {
  // Size and hash are fillers here; the cases vary the path and the executable flag.
  const auto signedEntry = [](const std::string& path, bool executable) {
    return unified::isSignedExecutable({path, false, 1, std::string(64, 'a'), executable});
  };
  EXPECT_TRUE(signedEntry("bin/tool", true));
  EXPECT_FALSE(signedEntry("bin/tool", false));
  // Library names count without the flag, in either letter case and with version numbers after
  // .so. A bare .exe has no name before the extension, and a .p7s file is itself a signature, so
  // neither needs one.
  EXPECT_TRUE(signedEntry("lib/LIBX.DLL", false));
  EXPECT_TRUE(signedEntry("lib/libtorch.so.1.13", false));
  EXPECT_TRUE(signedEntry("Sorvane.vst3/Contents/x86_64-linux/Sorvane.so", false));
  EXPECT_FALSE(signedEntry(".exe", false));
  EXPECT_FALSE(signedEntry("lib/x.so.p7s", false));
  EXPECT_FALSE(signedEntry("notes.txt", false));
  EXPECT_FALSE(unified::isSignedExecutable({"Sorvane.vst3", true, 0, "", false}));
}
