#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::test {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using KeyHandle = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertificateHandle = std::unique_ptr<X509, CertificateFree>;

// An RSA key made for the test: its public half as the release trust holds
// it, and PKCS#1 v1.5 SHA-256 signatures as the release build makes them.
class RsaKey {
public:
  explicit RsaKey(int bits = 3072);

  // DER PKCS#1 RSAPublicKey as lower-case hexadecimal.
  std::string publicKeyHex() const;
  std::string signHex(std::string_view bytes) const;
  EVP_PKEY* get() const { return key_.get(); }

private:
  KeyHandle key_;
};

// One attribute of a subject; `joinPrevious` puts it into the same relative
// name as the attribute before it.
struct NameAttribute {
  std::string field;
  std::string value;
  bool joinPrevious = false;
};

struct LeafOptions {
  std::vector<NameAttribute> subject{{"CN", "Sorvane Test Publisher"}};
  // One extended-key-usage extension per element, each a comma list such
  // as "codeSigning,1.3.6.1.4.1.311.97.1.2.3.4".
  std::vector<std::string> usages{"codeSigning"};
  // A subjectAltName value such as "IP:127.0.0.1"; none when empty.
  std::string alternativeNames;
  std::string keyUsage = "critical,digitalSignature";
};

struct Leaf {
  CertificateHandle certificate;
  KeyHandle key;
};

// A certificate authority made for the test, issuing code-signing leaves.
class TestAuthority {
public:
  explicit TestAuthority(const std::string& name = "Sorvane Test Root");

  std::string certificatePem() const;
  X509* certificate() const { return certificate_.get(); }
  Leaf issue(const LeafOptions& options) const;
  // A revocation list of this authority naming the given leaves.
  std::string revocationListPem(const std::vector<const Leaf*>& revoked) const;

private:
  CertificateHandle certificate_;
  KeyHandle key_;
};

// A detached CMS SignedData in DER over `content`, as a release's ".p7s".
std::string signDetached(const Leaf& leaf, std::string_view content);
std::string certificateDer(const X509* certificate);

// The envelope text around a manifest; with `escapeSolidus` every "/" of
// the manifest is written as "\/".
std::string envelopeJson(std::string_view manifest, std::string_view signatureHex, bool escapeSolidus = false);

} // namespace sorvane::test
