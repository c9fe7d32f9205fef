/*
 * Decides whether executables carry a detached signature from the configured publisher. For each
 * inventory entry that isSignedExecutable picks, verifyOneFile reads the neighbouring ".p7s",
 * verifies it with OpenSSL's CMS code against a store built from the configured anchors, and then
 * checks the signer's usage and identity. hasPublisherIdentity goes by key pins or, when none are
 * configured, by an exact subject plus policy OID. Component checks reuse the same path through a
 * temporary manifest. A false from verifyOneFile becomes a thrown trust error, so checking stops
 * at the first file that fails.
 */
#include "release/PublisherTrust.h"

#include "platform/PrivateFiles.h"
#include "platform/ReadFully.h"
#include "platform/UniqueFd.h"
#include "platform/Utf8Validation.h"
#include "platform/identity.h"
#include "release/DependencyStore.h"
#include "release/SignedEnvelope.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sorvane::update::unified {

namespace {

constexpr std::size_t maxSignatureBytes = 65536;
constexpr const char* mismatch = "Authenticode signature/publisher mismatch";

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct CmsFree {
  void operator()(CMS_ContentInfo* cms) const { CMS_ContentInfo_free(cms); }
};
struct StoreFree {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
// Frees only the stack: the certificates from CMS_get0_signers still belong to the CMS object, so
// sk_X509_pop_free here would release them twice.
struct CertStackFree {
  void operator()(STACK_OF(X509) * certificates) const { sk_X509_free(certificates); }
};
struct UsageFree {
  void operator()(EXTENDED_KEY_USAGE* usage) const { EXTENDED_KEY_USAGE_free(usage); }
};

std::string lowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The type is read from the open descriptor, not the path, so status describes the very file that
// later reads use.
platform::UniqueFd openRegular(const std::filesystem::path& path, struct stat& status) {
  platform::UniqueFd opened = platform::openNoFollow(path, O_RDONLY);
  if (opened && (::fstat(opened.get(), &status) != 0 || !S_ISREG(status.st_mode)))
    return platform::UniqueFd();
  return opened;
}

// Compares two fstat results taken around a verification. The change time is included because a
// writer can set the modification time back but not, by ordinary calls, the change time.
bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Gives the dotted number, as the final 1 asks for no names. OBJ_obj2txt returns the full length
// needed, so 256 or more means the text was cut; that gives an empty string rather than a
// shortened OID.
std::string objectText(const ASN1_OBJECT* object) {
  char buffer[256];
  const int length = OBJ_obj2txt(buffer, sizeof buffer, object, 1);
  if (length <= 0 || length >= static_cast<int>(sizeof buffer))
    return {};
  return std::string(buffer, static_cast<std::size_t>(length));
}

// These labels enter the exact comparison with publisherSubject, so changing "S" to "ST" would
// stop configured subjects with a state from matching.
const char* shortName(int nid) {
  switch (nid) {
  case NID_commonName:
    return "CN";
  case NID_organizationName:
    return "O";
  case NID_organizationalUnitName:
    return "OU";
  case NID_localityName:
    return "L";
  case NID_stateOrProvinceName:
    return "S";
  case NID_countryName:
    return "C";
  case NID_streetAddress:
    return "STREET";
  case NID_pkcs9_emailAddress:
    return "E";
  case NID_title:
    return "T";
  case NID_givenName:
    return "G";
  case NID_initials:
    return "I";
  case NID_surname:
    return "SN";
  case NID_serialNumber:
    return "SERIALNUMBER";
  case NID_domainComponent:
    return "DC";
  case NID_postalCode:
    return "PostalCode";
  default:
    return nullptr;
  }
}

std::string renderValue(const ASN1_STRING* value) {
  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, value);
  if (length < 0)
    return {};
  std::string text(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
  OPENSSL_free(utf8);
  // A value such as Example, Inc is wrapped in quotes because of its comma, and a quote mark
  // inside a quoted value is doubled. An empty value stays unquoted.
  const bool quote = text.find_first_of(",+=\"<>#;\r\n") != std::string::npos ||
                     (!text.empty() && (text.front() == ' ' || text.back() == ' '));
  if (!quote)
    return text;
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"')
      quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

bool isSignatureCarrierProblem(const std::filesystem::path& file, std::vector<unsigned char>& bytes) {
  struct stat status {};
  const platform::UniqueFd fd = openRegular(file, status);
  if (!fd || status.st_size <= 0 || static_cast<std::uint64_t>(status.st_size) > maxSignatureBytes)
    return true;
  // One spare byte exposes a file that grew after fstat: for a size of 1000 the read asks for 1001
  // and must get exactly 1000.
  bytes.resize(static_cast<std::size_t>(status.st_size) + 1);
  const auto done = platform::readFully(fd.get(), bytes.data(), bytes.size());
  if (done != static_cast<std::size_t>(status.st_size))
    return true;
  bytes.resize(*done);
  return false;
}

// Adds every PEM object of the text to the store; false when one is refused
// or the text holds none.
template <class Object>
bool addPemObjects(X509_STORE* store, const std::string& text, Object* (*read)(BIO*, Object**, pem_password_cb*, void*),
                   int (*add)(X509_STORE*, Object*), void (*release)(Object*)) {
  const std::unique_ptr<BIO, BioFree> pem(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  int added = 0;
  while (Object* object = pem ? read(pem.get(), nullptr, nullptr, nullptr) : nullptr) {
    const int result = add(store, object);
    // The store takes its own reference on success, so this one is released either way.
    release(object);
    if (result != 1)
      return false;
    ++added;
  }
  return added > 0;
}

std::unique_ptr<X509_STORE, StoreFree> makeStore(const ReleaseTrust& trust) {
  std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
  if (!store)
    return store;
  // Only the configured anchors: the system's store would let any public
  // authority vouch for a publisher. No anchors, no trust.
  if (trust.publisherAnchorsPem.empty())
    return {};
  if (!addPemObjects(store.get(), trust.publisherAnchorsPem, PEM_read_bio_X509, X509_STORE_add_cert, X509_free))
    return {};
  // PEM reading ends with a "no start line" error at the end of the text, which would otherwise
  // stay queued although nothing failed.
  ERR_clear_error();
  unsigned long flags = X509_V_FLAG_X509_STRICT;
  if (!trust.publisherCrlPem.empty()) {
    if (!addPemObjects(store.get(), trust.publisherCrlPem, PEM_read_bio_X509_CRL, X509_STORE_add_crl, X509_CRL_free))
      return {};
    ERR_clear_error();
    // With CRLs configured, revocation is checked for the whole chain, so a missing CRL for one of
    // its issuers makes verification fail, not pass.
    flags |= X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL;
  }
  // The signed-mail purpose that CMS checks by default would refuse a
  // code-signing certificate; the code-signing usage is checked by hand.
  if (X509_STORE_set_flags(store.get(), flags) != 1 || X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY) != 1)
    return {};
  return store;
}

bool hasCodeSigningUsage(X509* certificate) {
  const std::uint32_t extensionFlags = X509_get_extension_flags(certificate);
  // Without the extension OpenSSL reports the usage as all bits set, so the flag has to be tested
  // too: a certificate that states no extended usage is refused.
  return (extensionFlags & EXFLAG_XKUSAGE) != 0 && (X509_get_extended_key_usage(certificate) & XKU_CODE_SIGN) != 0;
}

bool verifyOneFile(const std::filesystem::path& file, const ReleaseTrust& trust) {
  struct stat before {};
  const platform::UniqueFd fd = openRegular(file, before);
  if (!fd)
    failTrust("cannot open signed executable");
  std::vector<unsigned char> signatureBytes;
  if (isSignatureCarrierProblem(std::filesystem::path(file.string() + ".p7s"), signatureBytes))
    return false;
  const std::unique_ptr<BIO, BioFree> signatureBio(
      BIO_new_mem_buf(signatureBytes.data(), static_cast<int>(signatureBytes.size())));
  const std::unique_ptr<CMS_ContentInfo, CmsFree> cms(signatureBio ? d2i_CMS_bio(signatureBio.get(), nullptr)
                                                                   : nullptr);
  if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed)
    return false;
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
  // Only certificate 0 is checked for identity below. With exactly one signer, that is the
  // certificate whose signature was verified.
  if (signers == nullptr || sk_CMS_SignerInfo_num(signers) != 1)
    return false;
  const auto store = makeStore(trust);
  // The content is read through the descriptor that was checked, so the file
  // verified is the file read.
  const std::unique_ptr<BIO, BioFree> content(BIO_new_fd(fd.get(), BIO_NOCLOSE));
  // No extra certificates are passed, so the signer's certificate must be inside the CMS itself.
  // CMS_BINARY keeps the content from being treated as text, where line-ending conversion would
  // change the digest of a binary.
  if (!store || !content || CMS_verify(cms.get(), nullptr, store.get(), content.get(), nullptr, CMS_BINARY) != 1)
    return false;
  struct stat after {};
  if (::fstat(fd.get(), &after) != 0 || !sameFile(before, after))
    return false;
  const std::unique_ptr<STACK_OF(X509), CertStackFree> signerCertificates(CMS_get0_signers(cms.get()));
  if (!signerCertificates || sk_X509_num(signerCertificates.get()) < 1)
    return false;
  X509* signer = sk_X509_value(signerCertificates.get(), 0);
  return hasCodeSigningUsage(signer) && hasPublisherIdentity(signer, trust);
}

} // namespace

std::string renderSubjectName(const X509_NAME* name) {
  std::string rendered;
  const int count = X509_NAME_entry_count(name);
  int index = count - 1;
  while (index >= 0) {
    // Gather one relative name: the entries that share its set number.
    const int set = X509_NAME_ENTRY_set(X509_NAME_get_entry(name, index));
    // Walks back to the first entry of the set, so entries inside one relative name keep their
    // order while the names themselves are reversed. C=US, O=Example, CN=Tool encoded in that
    // order gives "CN=Tool, O=Example, C=US".
    int first = index;
    while (first > 0 && X509_NAME_ENTRY_set(X509_NAME_get_entry(name, first - 1)) == set)
      --first;
    if (!rendered.empty())
      rendered += ", ";
    for (int at = first; at <= index; ++at) {
      const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, at);
      const ASN1_OBJECT* object = X509_NAME_ENTRY_get_object(entry);
      const char* label = shortName(OBJ_obj2nid(object));
      if (at != first)
        rendered += " + ";
      rendered += label != nullptr ? std::string(label) : "OID." + objectText(object);
      rendered += "=" + renderValue(X509_NAME_ENTRY_get_data(entry));
    }
    index = first - 1;
  }
  return rendered;
}

bool hasPublisherIdentity(const X509* certificate, const ReleaseTrust& trust) {
  if (certificate == nullptr || !trust.hasWindowsPublisher())
    return false;
  X509* cert = const_cast<X509*>(certificate);
  // Configured pins decide alone: a certificate matching none is refused without trying its
  // subject. The pin is the SHA-256 of the DER public key info, so a renewed certificate with the
  // same key still matches.
  if (!trust.publisherKeyPins.empty()) {
    unsigned char* der = nullptr;
    const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
    if (length <= 0)
      return false;
    const std::string pin = dependencies::sha256Hex(std::string_view(reinterpret_cast<const char*>(der), length));
    OPENSSL_free(der);
    for (const auto& expected : trust.publisherKeyPins)
      if (pin == expected)
        return true;
    return false;
  }
  if (!platform::isValidUtf8(trust.publisherSubject.data(), trust.publisherSubject.size()))
    return false;
  if (renderSubjectName(X509_get_subject_name(cert)) != trust.publisherSubject)
    return false;
  int usageExtensions = 0;
  for (int at = -1; (at = X509_get_ext_by_NID(cert, NID_ext_key_usage, at)) >= 0;)
    ++usageExtensions;
  if (usageExtensions != 1)
    return false;
  const std::unique_ptr<EXTENDED_KEY_USAGE, UsageFree> usage(
      static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(cert, NID_ext_key_usage, nullptr, nullptr)));
  if (!usage)
    return false;
  const std::string arc = trust.publisherPolicyArc;
  int candidates = 0;
  for (int at = 0; at < sk_ASN1_OBJECT_num(usage.get()); ++at) {
    const ASN1_OBJECT* object = sk_ASN1_OBJECT_value(usage.get(), at);
    if (object == nullptr)
      return false;
    const std::string oid = objectText(object);
    if (oid.empty())
      return false;
    if (oid != arc && !oid.starts_with(arc + "."))
      continue;
    if (oid == arc + ".1.0")
      continue;
    // Another OID under the arc refuses the certificate even when the expected one is present too.
    if (oid != trust.publisherPolicyOid)
      return false;
    ++candidates;
  }
  // Zero means the policy is absent; a repeated OID counts 2 and is refused as well.
  return candidates == 1;
}

bool isSignedExecutable(const InventoryEntry& entry) {
  if (entry.directory)
    return false;
  if (entry.executable)
    return true;
  const std::string name = lowerAscii(std::filesystem::path(entry.path).filename().string());
  // A versioned module such as libtorch.so.1.13; its ".p7s" is no module.
  const std::size_t versioned = name.rfind(".so.");
  // For libtorch.so.1.13 the rest after ".so." is "1.13", digits and dots only, so it counts.
  // libtorch.so.1.13.p7s leaves "1.13.p7s", fails here and is then judged by its extension.
  if (versioned != std::string::npos && name.size() > versioned + 4 &&
      name.find_first_not_of("0123456789.", versioned + 4) == std::string::npos)
    return true;
  const std::size_t dot = name.rfind('.');
  if (name.size() <= 1 || name == "." || name == ".." || dot == std::string::npos || dot == 0)
    return false;
  const std::string extension = name.substr(dot);
  return extension == ".exe" || extension == ".dll" || extension == ".vst3" || extension == ".so";
}

void verifyPublisherSignatures(const std::filesystem::path& releaseDirectory, const Manifest& manifest,
                               const ReleaseTrust& trust) {
  // Checked before the loop, so a release with no signed files still needs a matching platform and
  // a configured publisher.
  if (trust.platform != platform::identity::platformTag || !trust.hasWindowsPublisher())
    failTrust("Windows publisher trust policy required");
  for (const auto& entry : manifest.inventory) {
    if (!isSignedExecutable(entry))
      continue;
    const bool verified = verifyOneFile(releaseDirectory / entry.path, trust);
    // Leave no refusal behind in this thread's error queue for the next caller.
    ERR_clear_error();
    if (!verified)
      failTrust(mismatch);
  }
}

void verifyComponentPublisher(const std::filesystem::path& folder, const dependencies::Component& component,
                              const ReleaseTrust& trust) {
  // Only "model" is exempt; any other kind, a new one included, is checked.
  if (component.kind == "model")
    return;
  Manifest listed;
  for (const auto& file : component.files)
    listed.inventory.push_back({file.path, false, file.size, file.sha256, file.executable});
  verifyPublisherSignatures(folder, listed, trust);
}

} // namespace sorvane::update::unified
