/*
 * Turns a signed envelope into a manifest whose text was checked against the release's RSA key.
 * The envelope is a JSON object with the manifest text and a hexadecimal signature, and the
 * signature is checked over the raw text before that text is parsed. The parsed platform,
 * architecture and launcher protocol must then equal those of the trust. The hexadecimal and
 * signature steps refuse through failTrust, so their messages share one prefix.
 */
#include "release/SignedEnvelope.h"

#include "platform/Hex.h"
#include "release/DependencyStore.h"
#include "release/Json.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>

namespace sorvane::update::unified {

namespace {

// These deleters let OpenSSL objects be released when failTrust throws halfway through a check.
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyContextFree {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct BignumFree {
  void operator()(BIGNUM* number) const { BN_free(number); }
};

} // namespace

void failTrust(const std::string& reason) {
  throw std::runtime_error("Unified release trust: " + reason);
}

std::vector<unsigned char> decodeHex(std::string_view text, std::size_t maxBytes) {
  // maxBytes counts decoded bytes, so a limit of 2048 admits up to 4096 digits. The test comes
  // before the reserve and so bounds the allocation.
  if (text.empty() || text.size() % 2 != 0 || text.size() / 2 > maxBytes)
    failTrust("invalid hexadecimal signature/key");
  std::vector<unsigned char> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const auto high = static_cast<unsigned char>(text[i]);
    const auto low = static_cast<unsigned char>(text[i + 1]);
    // Upper-case digits are refused: every digest and key is written lower case.
    if ((high >= 'A' && high <= 'F') || (low >= 'A' && low <= 'F') || platform::hexDigitValue(high) < 0 ||
        platform::hexDigitValue(low) < 0)
      failTrust("invalid hexadecimal signature/key");
    // The first digit is the high half: "a3" gives 10 << 4 | 3 = 163.
    bytes.push_back(static_cast<unsigned char>(platform::hexDigitValue(high) << 4 | platform::hexDigitValue(low)));
  }
  return bytes;
}

void verifyManifestSignature(std::string_view manifest, std::string_view signatureHex, const ReleaseTrust& trust) {
  const auto key = decodeHex(trust.rsaKeyHex, 2048);
  const auto signature = decodeHex(signatureHex, 1024);

  const unsigned char* cursor = key.data();
  std::unique_ptr<EVP_PKEY, PkeyFree> publicKey(
      d2i_PublicKey(EVP_PKEY_RSA, nullptr, &cursor, static_cast<long>(key.size())));
  // d2i_PublicKey moves the cursor past what it parsed, so a cursor short of the end means extra
  // bytes after the key, which are refused.
  if (!publicKey || cursor != key.data() + key.size())
    failTrust("invalid RSA release key");

  // OpenSSL allocates the number when it is handed a null pointer, and the caller then owns it.
  BIGNUM* exponentRaw = nullptr;
  if (EVP_PKEY_get_bn_param(publicKey.get(), OSSL_PKEY_PARAM_RSA_E, &exponentRaw) != 1)
    failTrust("invalid RSA key blob");
  const std::unique_ptr<BIGNUM, BignumFree> exponent(exponentRaw);
  const int bits = EVP_PKEY_get_bits(publicKey.get());
  const int exponentBytes = BN_num_bytes(exponent.get());
  // An RSA signature is as long as the modulus: a 2048-bit key needs 256 bytes, an 8192-bit key
  // 1024, which is also the decoding limit above. An exponent of zero has no bytes and is refused.
  if (bits < 2048 || bits > 8192 || bits % 8 != 0 || exponentBytes < 1 || exponentBytes > 8 ||
      signature.size() != static_cast<std::size_t>(bits / 8))
    failTrust("RSA key/signature size rejected");

  const std::unique_ptr<EVP_PKEY_CTX, PkeyContextFree> context(EVP_PKEY_CTX_new(publicKey.get(), nullptr));
  if (!context)
    failTrust("RSA provider unavailable");
  if (EVP_PKEY_verify_init(context.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha256()) != 1)
    failTrust("RSA key import failed");
  // EVP_PKEY_verify takes the finished digest, not the message, so the manifest is hashed here and
  // the text form turned back into 32 bytes.
  const auto digest = decodeHex(dependencies::sha256Hex(manifest), 32);
  // 1 is a valid signature; 0 and negative results (errors) both refuse.
  if (EVP_PKEY_verify(context.get(), signature.data(), signature.size(), digest.data(), digest.size()) != 1)
    failTrust("manifest signature mismatch");
}

Manifest parseEnvelope(std::string_view envelope, const ReleaseTrust& trust) {
  require(envelope.size() <= maxEnvelopeBytes, "envelope size limit");
  // Syntax and type failures keep the shared reader's texts, so a caller can
  // tell a broken document from a refused one.
  const dependencies::json::Value root = dependencies::json::parse(envelope, 10000);
  requireFields(root, {"manifest", "signature"});
  const auto text = [&](const char* key) { return root.member(key).string(); };
  const std::string manifestText = text("manifest");
  require(manifestText.size() <= maxManifestBytes, "manifest size limit");
  const std::string signature = text("signature");
  // This must stay ahead of parseManifest, or unsigned text would reach the manifest parser.
  verifyManifestSignature(manifestText, signature, trust);
  Manifest manifest = parseManifest(manifestText);
  require(manifest.platform == trust.platform && manifest.architecture == trust.architecture &&
              manifest.launcherProtocol == trust.launcherProtocol,
          "incompatible release");
  return manifest;
}

} // namespace sorvane::update::unified
