/*
 * Implements Sha256 and VerifyP256Sha256 with Windows CNG. Small RAII wrappers own the provider,
 * hash and key handles and release them when they leave scope. Sha256 keeps one SHA-256 provider
 * for its whole life and a fresh hash object for each message; Finish swaps in the new one after
 * reading the digest. Verification hashes the message through Sha256, imports the key as an ECC
 * public blob and lets CNG check the raw r||s signature against the digest.
 */
#include "platform/crypto.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <stdexcept>

namespace platform {
namespace {

// NTSTATUS values below zero are errors. Zero and positive values count as success.
bool Succeeded(NTSTATUS status) { return status >= 0; }

class Provider {
 public:
  explicit Provider(const wchar_t* algorithm) {
    // A failed open leaves a null handle, which callers test through Get rather than catching an
    // exception.
    if (!Succeeded(BCryptOpenAlgorithmProvider(&handle_, algorithm, nullptr, 0))) handle_ = nullptr;
  }
  ~Provider() {
    if (handle_) BCryptCloseAlgorithmProvider(handle_, 0);
  }
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;
  BCRYPT_ALG_HANDLE Get() const { return handle_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
};

class Hash {
 public:
  // Win7's CNG allocates the hash object itself when given none.
  explicit Hash(BCRYPT_ALG_HANDLE provider) {
    // A null provider, left by a failed open, also gives a null hash handle, which Start turns
    // into an exception.
    if (!provider || !Succeeded(BCryptCreateHash(provider, &handle_, nullptr, 0, nullptr, 0, 0)))
      handle_ = nullptr;
  }
  ~Hash() {
    if (handle_) BCryptDestroyHash(handle_);
  }
  Hash(const Hash&) = delete;
  Hash& operator=(const Hash&) = delete;
  BCRYPT_HASH_HANDLE Get() const { return handle_; }

 private:
  BCRYPT_HASH_HANDLE handle_ = nullptr;
};

class KeyHandle {
 public:
  KeyHandle() = default;
  ~KeyHandle() {
    if (handle_) BCryptDestroyKey(handle_);
  }
  KeyHandle(const KeyHandle&) = delete;
  KeyHandle& operator=(const KeyHandle&) = delete;
  // This is for calls that write a new key handle. The destructor then owns that handle.
  BCRYPT_KEY_HANDLE* Out() { return &handle_; }
  BCRYPT_KEY_HANDLE Get() const { return handle_; }

 private:
  BCRYPT_KEY_HANDLE handle_ = nullptr;
};

// BCryptHashData takes a 32-bit length.
bool HashData(BCRYPT_HASH_HANDLE hash, const void* data, size_t length) {
  auto* bytes = static_cast<UCHAR*>(const_cast<void*>(data));
  while (length > 0) {
    // A 3 GiB buffer goes in as three 1 GiB pieces, and each piece fits ULONG.
    ULONG piece = static_cast<ULONG>(std::min<size_t>(length, 0x40000000));
    if (!Succeeded(BCryptHashData(hash, bytes, piece, 0))) return false;
    bytes += piece;
    length -= piece;
  }
  return true;
}

}  // namespace

struct Sha256::State {
  Provider provider{BCRYPT_SHA256_ALGORITHM};
  std::unique_ptr<Hash> hash;

  // A finished CNG hash cannot be reused before Windows 8, so each message
  // gets a hash object of its own.
  void Start() {
    hash = std::make_unique<Hash>(provider.Get());
    // Start throws, both from the constructor and from Finish, so Update never sees a null hash
    // handle.
    if (!hash->Get()) throw std::runtime_error("SHA-256 is not available");
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) { state_->Start(); }

Sha256::~Sha256() = default;

void Sha256::Update(const void* data, size_t length) {
  if (!HashData(state_->hash->Get(), data, length)) throw std::runtime_error("SHA-256 failed");
}

std::array<uint8_t, 32> Sha256::Finish() {
  std::array<uint8_t, 32> digest{};
  if (!Succeeded(BCryptFinishHash(state_->hash->Get(), digest.data(), digest.size(), 0)))
    throw std::runtime_error("SHA-256 failed");
  // The new hash readies the object for the next message. If creating it fails, Finish throws and
  // the digest already computed is lost.
  state_->Start();
  return digest;
}

bool VerifyP256Sha256(const std::array<uint8_t, 65>& public_key, const void* message, size_t length,
                      const std::array<uint8_t, 64>& signature) {
  // Only the uncompressed point form, tagged 0x04, is accepted; the tag itself is dropped below.
  if (public_key[0] != 0x04) return false;
  std::array<uint8_t, 32> digest{};
  // A hashing failure becomes a plain false, so this function never throws it.
  try {
    Sha256 hash;
    hash.Update(message, length);
    digest = hash.Finish();
  } catch (const std::runtime_error&) {
    return false;
  }

  Provider provider(BCRYPT_ECDSA_P256_ALGORITHM);
  if (!provider.Get()) return false;
  // The public blob is the header followed by X and Y, without the 0x04 tag.
  std::array<UCHAR, sizeof(BCRYPT_ECCKEY_BLOB) + 64> blob{};
  // cbKey 32 is the byte length of each P-256 coordinate.
  BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
  std::copy_n(reinterpret_cast<const UCHAR*>(&header), sizeof header, blob.begin());
  std::copy(public_key.begin() + 1, public_key.end(), blob.begin() + sizeof header);
  KeyHandle key;
  if (!Succeeded(BCryptImportKeyPair(provider.Get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, key.Out(), blob.data(),
                                     blob.size(), 0)))
    return false;
  // The copy gives a writable buffer, because BCryptVerifySignature takes a non-const pointer.
  std::array<UCHAR, 64> raw_signature{};
  std::copy(signature.begin(), signature.end(), raw_signature.begin());
  // ECDSA needs no padding info. Only a status of 0 counts as valid; a mismatch or an error both
  // give false.
  return BCryptVerifySignature(key.Get(), nullptr, digest.data(), digest.size(), raw_signature.data(),
                               raw_signature.size(), 0) == 0;
}

}  // namespace platform
