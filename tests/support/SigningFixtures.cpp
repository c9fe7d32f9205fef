/*
 * Makes throwaway RSA keys, certificates, revocation lists and signatures with OpenSSL, so that
 * tests can exercise signature checking without stored key material. A TestAuthority signs itself
 * on construction, then issues leaves and can list them as revoked; signDetached uses such a leaf
 * to sign content. Certificates and lists are filled in completely before they are signed, because
 * the signature covers their encoded content. Failures that are checked surface as exceptions.
 */
#include "tests/support/SigningFixtures.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <stdexcept>

namespace sorvane::test {

namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioHandle = std::unique_ptr<BIO, BioFree>;

void check(bool ok, const char* what) {
  if (!ok)
    throw std::runtime_error(std::string("signing fixture: ") + what);
}

// High half first, two digits per byte: 0xAF becomes "af", and 0x05 keeps its leading zero.
std::string hexOf(const unsigned char* bytes, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

// Copies the bytes, since the memory still belongs to the BIO and goes when that is freed. The
// length is passed on because DER output may contain zero bytes.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(length));
}

KeyHandle generateKey(int bits) {
  KeyHandle key(EVP_RSA_gen(static_cast<unsigned int>(bits)));
  check(key != nullptr, "key generation");
  return key;
}

// Shared by all authorities in the process, so that certificates get different serials: a
// revocation list identifies a leaf by its serial. Atomic, so threads may create certificates at
// the same time.
std::atomic<long> nextSerial{1000};

// The context lets OpenSSL work out values from the certificates: "hash" from the subject's public
// key, "keyid:always" from the issuer's key identifier. The issuer must therefore already carry
// its identifier. X509_add_ext stores a copy, which is why the extension is freed here.
void addExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  check(extension != nullptr, "extension");
  check(X509_add_ext(certificate, extension, -1) == 1, "add extension");
  X509_EXTENSION_free(extension);
}

// Returns an unsigned certificate; the caller adds extensions and signs. A null issuer makes it
// self-issued, with the subject name in both places. OpenSSL copies the names and takes its own
// reference to the key, so the caller still owns what it passed.
CertificateHandle makeCertificate(X509_NAME* subject, EVP_PKEY* key, X509* issuer) {
  CertificateHandle certificate(X509_new());
  check(certificate != nullptr, "certificate");
  // The encoded version counts from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), nextSerial++);
  // Validity starts an hour ago, so the certificate is usable at once, and ends 30 days from now.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 86400L * 30);
  X509_set_subject_name(certificate.get(), subject);
  X509_set_issuer_name(certificate.get(), issuer ? X509_get_subject_name(issuer) : subject);
  X509_set_pubkey(certificate.get(), key);
  return certificate;
}

} // namespace

RsaKey::RsaKey(int bits) : key_(generateKey(bits)) {}

std::string RsaKey::publicKeyHex() const {
  unsigned char* der = nullptr;
  // With a null pointer passed in, OpenSSL allocates the buffer itself, so it has to be released
  // with OPENSSL_free.
  const int length = i2d_PublicKey(key_.get(), &der);
  check(length > 0, "public key");
  std::string text = hexOf(der, static_cast<std::size_t>(length));
  OPENSSL_free(der);
  return text;
}

std::string RsaKey::signHex(std::string_view bytes) const {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  check(context != nullptr, "digest context");
  std::size_t length = 0;
  std::string signature;
  // The first EVP_DigestSign has no output buffer and only reports the size needed; the second
  // writes the signature. A 3072-bit key gives 384 bytes, hence 768 hex digits.
  const bool ok = EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key_.get()) == 1 &&
                  EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char*>(bytes.data()),
                                 bytes.size()) == 1;
  std::vector<unsigned char> raw(length);
  const bool signedOk = ok && EVP_DigestSign(context, raw.data(), &length,
                                             reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1;
  // Freed before the check, so that a failed signature does not leak the context when check
  // throws.
  EVP_MD_CTX_free(context);
  check(signedOk, "sign");
  return hexOf(raw.data(), length);
}

TestAuthority::TestAuthority(const std::string& name) : key_(generateKey(2048)) {
  X509_NAME* subject = X509_NAME_new();
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1,
                             0);
  certificate_ = makeCertificate(subject, key_.get(), nullptr);
  X509_NAME_free(subject);
  addExtension(certificate_.get(), certificate_.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExtension(certificate_.get(), certificate_.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // Has to precede the authority key identifier: this certificate is its own issuer, and the next
  // extension reads the identifier added here.
  addExtension(certificate_.get(), certificate_.get(), NID_subject_key_identifier, "hash");
  addExtension(certificate_.get(), certificate_.get(), NID_authority_key_identifier, "keyid:always");
  check(X509_sign(certificate_.get(), key_.get(), EVP_sha256()) > 0, "sign authority");
}

std::string TestAuthority::certificatePem() const {
  const BioHandle bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(bio.get(), certificate_.get()) == 1, "authority PEM");
  return bioText(bio.get());
}

Leaf TestAuthority::issue(const LeafOptions& options) const {
  Leaf leaf;
  leaf.key = generateKey(2048);
  X509_NAME* subject = X509_NAME_new();
  // A set value of -1 adds the attribute to the previous relative name, while 0 starts a new one,
  // so the order of the options matters.
  for (const auto& attribute : options.subject)
    check(X509_NAME_add_entry_by_txt(subject, attribute.field.c_str(), MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(attribute.value.c_str()), -1, -1,
                                     attribute.joinPrevious ? -1 : 0) == 1,
          "subject attribute");
  leaf.certificate = makeCertificate(subject, leaf.key.get(), certificate_.get());
  X509_NAME_free(subject);
  X509* cert = leaf.certificate.get();
  // The leaf is the certificate being extended and the authority its issuer, so the two key
  // identifiers below come from different keys and link the leaf to its authority.
  addExtension(cert, certificate_.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(cert, certificate_.get(), NID_key_usage, options.keyUsage);
  if (!options.alternativeNames.empty())
    addExtension(cert, certificate_.get(), NID_subject_alt_name, options.alternativeNames);
  addExtension(cert, certificate_.get(), NID_subject_key_identifier, "hash");
  addExtension(cert, certificate_.get(), NID_authority_key_identifier, "keyid:always");
  // Adds a separate extension per element instead of merging them, so two elements give a leaf
  // with two extended-key-usage extensions.
  for (const auto& usage : options.usages)
    addExtension(cert, certificate_.get(), NID_ext_key_usage, usage);
  check(X509_sign(cert, key_.get(), EVP_sha256()) > 0, "sign leaf");
  return leaf;
}

// Builds a fresh list on each call, signed with the authority's key and valid from a minute ago
// until a day from now. An empty vector gives a valid list that revokes nothing. The leaves are
// only read, for their serials.
std::string TestAuthority::revocationListPem(const std::vector<const Leaf*>& revoked) const {
  X509_CRL* crl = X509_CRL_new();
  // Again counted from zero: 1 means a v2 list, which the extensions below require.
  X509_CRL_set_version(crl, 1);
  X509_CRL_set_issuer_name(crl, X509_get_subject_name(certificate_.get()));
  ASN1_TIME* now = X509_gmtime_adj(nullptr, -60);
  ASN1_TIME* next = X509_gmtime_adj(nullptr, 86400);
  X509_CRL_set1_lastUpdate(crl, now);
  X509_CRL_set1_nextUpdate(crl, next);
  for (const Leaf* leaf : revoked) {
    X509_REVOKED* entry = X509_REVOKED_new();
    X509_REVOKED_set_serialNumber(entry, X509_get_serialNumber(leaf->certificate.get()));
    X509_REVOKED_set_revocationDate(entry, now);
    // The add0 call hands the entry over to the list, so it is not freed here; X509_CRL_free
    // releases it later.
    X509_CRL_add0_revoked(crl, entry);
  }
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate_.get(), nullptr, nullptr, crl, 0);
  X509_EXTENSION* keyId = X509V3_EXT_conf_nid(nullptr, &context, NID_authority_key_identifier, "keyid:always");
  check(keyId != nullptr, "crl key id");
  X509_CRL_add_ext(crl, keyId, -1);
  X509_EXTENSION_free(keyId);
  ASN1_INTEGER* number = ASN1_INTEGER_new();
  ASN1_INTEGER_set(number, 1);
  X509_CRL_add1_ext_i2d(crl, NID_crl_number, number, 0, 0);
  ASN1_INTEGER_free(number);
  // Puts the entries in serial order, and must happen before signing because it changes the
  // encoded list.
  X509_CRL_sort(crl);
  check(X509_CRL_sign(crl, key_.get(), EVP_sha256()) > 0, "sign crl");
  const BioHandle bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509_CRL(bio.get(), crl) == 1, "crl PEM");
  ASN1_TIME_free(now);
  ASN1_TIME_free(next);
  X509_CRL_free(crl);
  return bioText(bio.get());
}

std::string signDetached(const Leaf& leaf, std::string_view content) {
  // The BIO reads straight from the caller's bytes without copying them.
  const BioHandle in(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
  CMS_ContentInfo* cms =
      CMS_sign(leaf.certificate.get(), leaf.key.get(), nullptr, in.get(), CMS_BINARY | CMS_DETACHED | CMS_NOSMIMECAP);
  check(cms != nullptr, "cms sign");
  const BioHandle out(BIO_new(BIO_s_mem()));
  // The outcome is kept so that the structure can be freed before check may throw.
  const bool ok = i2d_CMS_bio(out.get(), cms) == 1;
  CMS_ContentInfo_free(cms);
  check(ok, "cms der");
  return bioText(out.get());
}

std::string certificateDer(const X509* certificate) {
  unsigned char* der = nullptr;
  const int length = i2d_X509(certificate, &der);
  check(length > 0, "certificate der");
  std::string bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
  OPENSSL_free(der);
  return bytes;
}

// Writes the manifest as a JSON string, so that parsing the envelope gives back the signed text.
// With escapeSolidus, a/b"c becomes a\/b\"c; without it, a/b\"c. Both forms parse to the same
// manifest. Other characters and the signature text go in unchanged.
std::string envelopeJson(std::string_view manifest, std::string_view signatureHex, bool escapeSolidus) {
  std::string escaped;
  for (const char c : manifest) {
    if (c == '"' || c == '\\')
      escaped += '\\';
    if (c == '/' && escapeSolidus)
      escaped += '\\';
    escaped += c;
  }
  return R"({"manifest":")" + escaped + R"(","signature":")" + std::string(signatureHex) + R"("})";
}

} // namespace sorvane::test
