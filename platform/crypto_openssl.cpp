/*
 * Implements Sha256 and VerifyP256Sha256 with libcrypto's EVP interface. Hashing keeps one digest
 * context, which Start re-initialises after each Finish so the object can take the next message.
 * Verification builds an EVP_PKEY from the named curve and the point, converts the raw r||s
 * signature to DER, and runs EVP_DigestVerify with SHA-256, so libcrypto hashes the message
 * itself. Deleter structs let unique_ptr free each libcrypto object on every return path.
 */
#include "platform/crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <stdexcept>
#include <vector>

namespace platform {
namespace {

struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct KeyContextFree {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct SignatureFree {
  void operator()(ECDSA_SIG* signature) const { ECDSA_SIG_free(signature); }
};
struct BignumFree {
  void operator()(BIGNUM* number) const { BN_free(number); }
};

using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextFree>;
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, KeyContextFree>;

// The point is decoded (and checked to lie on the curve) by libcrypto.
Key ImportPublicKey(const std::array<uint8_t, 65>& public_key) {
  KeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!context || EVP_PKEY_fromdata_init(context.get()) != 1) return nullptr;
  // The group name sits in a mutable array and the point in a copy, because OSSL_PARAM_construct_*
  // take non-const pointers.
  char group[] = "prime256v1";
  std::array<uint8_t, 65> point = public_key;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
      OSSL_PARAM_construct_end(),
  };
  EVP_PKEY* key = nullptr;
  // On failure key stays null and there is nothing to free. On success the Key wrapper becomes its
  // owner.
  if (EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params) != 1) return nullptr;
  return Key(key);
}

// libcrypto takes ECDSA signatures in DER; ours travel as raw r||s.
std::vector<uint8_t> RawSignatureToDer(const std::array<uint8_t, 64>& signature) {
  // Each half is read as an unsigned big-endian 32-byte number.
  std::unique_ptr<BIGNUM, BignumFree> r(BN_bin2bn(signature.data(), 32, nullptr));
  std::unique_ptr<BIGNUM, BignumFree> s(BN_bin2bn(signature.data() + 32, 32, nullptr));
  std::unique_ptr<ECDSA_SIG, SignatureFree> pair(ECDSA_SIG_new());
  // ECDSA_SIG_set0 takes ownership only when it returns 1, so until then r and s stay with their
  // wrappers.
  if (!r || !s || !pair || ECDSA_SIG_set0(pair.get(), r.get(), s.get()) != 1) return {};
  r.release();  // now owned by pair
  s.release();
  // The first call, with no output pointer, only measures the DER length. The second call writes
  // the bytes and advances out.
  int length = i2d_ECDSA_SIG(pair.get(), nullptr);
  // The caller reads an empty vector as failure.
  if (length <= 0) return {};
  std::vector<uint8_t> der(static_cast<size_t>(length));
  uint8_t* out = der.data();
  if (i2d_ECDSA_SIG(pair.get(), &out) != length) return {};
  return der;
}

}  // namespace

struct Sha256::State {
  DigestContext context{EVP_MD_CTX_new()};

  void Start() {
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
      throw std::runtime_error("SHA-256 is not available");
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) { state_->Start(); }

Sha256::~Sha256() = default;

void Sha256::Update(const void* data, size_t length) {
  // Zero-length updates are skipped, so data may be null in that case.
  if (length != 0 && EVP_DigestUpdate(state_->context.get(), data, length) != 1)
    throw std::runtime_error("SHA-256 failed");
}

std::array<uint8_t, 32> Sha256::Finish() {
  std::array<uint8_t, 32> digest{};
  unsigned int length = 0;
  // The length is checked too, so a short digest never passes as a full one.
  if (EVP_DigestFinal_ex(state_->context.get(), digest.data(), &length) != 1 || length != digest.size())
    throw std::runtime_error("SHA-256 failed");
  state_->Start();
  return digest;
}

bool VerifyP256Sha256(const std::array<uint8_t, 65>& public_key, const void* message, size_t length,
                      const std::array<uint8_t, 64>& signature) {
  Key key = ImportPublicKey(public_key);
  if (!key) return false;
  std::vector<uint8_t> der = RawSignatureToDer(signature);
  if (der.empty()) return false;
  DigestContext context(EVP_MD_CTX_new());
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
    return false;
  // A non-null pointer is passed even for an empty message, where message may be null. The
  // signature of the empty message is still checked.
  static const uint8_t kEmpty = 0;
  const auto* bytes = length == 0 ? &kEmpty : static_cast<const unsigned char*>(message);
  // Only 1 means valid. Both 0 (a mismatch) and negative values (errors) give false.
  return EVP_DigestVerify(context.get(), der.data(), der.size(), bytes, length) == 1;
}

}  // namespace platform
