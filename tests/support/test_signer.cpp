/*
 * Creates a fresh P-256 key when built and publishes its uncompressed public point as Base64. It
 * signs messages with ECDSA over SHA-256 and turns OpenSSL's DER signature into fixed-width r and
 * s. Key keeps the OpenSSL type out of the header and frees it on destruction.
 */
#include "tests/support/test_signer.h"

#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>

#include <stdexcept>
#include <vector>

#include "engine/base64.h"

namespace testing_support {

struct TestSigner::Key {
  EVP_PKEY* pkey = nullptr;
  ~Key() { EVP_PKEY_free(pkey); }
};

TestSigner::TestSigner() : key_(std::make_unique<Key>()) {
  key_->pkey = EVP_EC_gen("P-256");
  if (!key_->pkey) throw std::runtime_error("P-256 key generation failed");
  unsigned char* point = nullptr;
  size_t length = EVP_PKEY_get1_encoded_public_key(key_->pkey, &point);
  // An uncompressed P-256 point is one prefix byte plus a 32-byte x and a 32-byte y.
  if (length != 65) throw std::runtime_error("unexpected public key length");
  public_key_ = engine::Base64Encode(std::string_view(reinterpret_cast<char*>(point), length));
  OPENSSL_free(point);
}

TestSigner::~TestSigner() = default;

std::array<uint8_t, 64> TestSigner::Sign(const std::string& message) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  size_t der_length = 0;
  if (EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key_->pkey) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &der_length, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1)
    throw std::runtime_error("signing failed");
  std::vector<unsigned char> der(der_length);
  if (EVP_DigestSign(context.get(), der.data(), &der_length, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1)
    throw std::runtime_error("signing failed");
  const unsigned char* cursor = der.data();
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> signature(d2i_ECDSA_SIG(nullptr, &cursor, der_length),
                                                                  ECDSA_SIG_free);
  std::array<uint8_t, 64> raw{};
  // BN_bn2binpad pads with leading zeros to 32 bytes, so a short r or s still fills its fixed
  // half.
  BN_bn2binpad(ECDSA_SIG_get0_r(signature.get()), raw.data(), 32);
  BN_bn2binpad(ECDSA_SIG_get0_s(signature.get()), raw.data() + 32, 32);
  return raw;
}

}  // namespace testing_support
