// The signed envelope on arbitrary bytes against a key made at start-up: no
// input may pass without a signature by that key, so every input throws.
#include "release/SignedEnvelope.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

namespace {

sorvane::update::unified::ReleaseTrust makeTrust() {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  unsigned char* der = nullptr;
  const int length = i2d_PublicKey(key, &der);
  static const char digits[] = "0123456789abcdef";
  sorvane::update::unified::ReleaseTrust trust;
  for (int i = 0; i < length; ++i) {
    trust.rsaKeyHex += digits[der[i] >> 4];
    trust.rsaKeyHex += digits[der[i] & 15];
  }
  OPENSSL_free(der);
  EVP_PKEY_free(key);
  trust.platform = "linux";
  trust.architecture = "x86_64";
  return trust;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto trust = makeTrust();
  try {
    sorvane::update::unified::parseEnvelope(std::string_view(reinterpret_cast<const char*>(data), size), trust);
    std::abort();
  } catch (const std::exception&) {
  }
  return 0;
}
