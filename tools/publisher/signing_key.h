#pragma once

// The publisher's P-256 private key: made once, kept in a PEM file readable by
// its owner only, and used to sign release statements.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

typedef struct evp_pkey_st EVP_PKEY;

namespace publisher {

class SigningKey {
 public:
  // A new random key.
  static SigningKey Generate();
  // Raises Failure when the file is missing, unreadable, encrypted or not a
  // P-256 private key.
  static SigningKey Load(const std::string& path);

  // Writes the key as unencrypted PKCS#8 PEM into a new file of mode 0600.
  // Raises Failure when the file exists already (a key is never overwritten)
  // or cannot be written; a half-written file is removed.
  void SaveNew(const std::string& path) const;

  // 0x04 || X || Y, and its Base64: the updater's UPDATE_PUBLIC_KEY setting.
  std::array<uint8_t, 65> PublicKey() const;
  std::string PublicKeyBase64() const;

  // ECDSA over SHA-256 of the message, as raw r||s.
  std::array<uint8_t, 64> Sign(const std::string& message) const;

 private:
  struct KeyFree {
    void operator()(EVP_PKEY* key) const;
  };
  explicit SigningKey(EVP_PKEY* key) : key_(key) {}
  std::unique_ptr<EVP_PKEY, KeyFree> key_;
};

}  // namespace publisher
