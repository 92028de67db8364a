/*
 * Wraps a P-256 private key held through OpenSSL. It is created by Generate or Load, saved once
 * with SaveNew, exports its uncompressed public point, and signs messages as raw r||s. Library
 * failures become Failure exceptions carrying OpenSSL's error text. Each signature is checked
 * against the key's own public point before it is returned.
 */
#include "tools/publisher/signing_key.h"

#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/base64.h"
#include "platform/crypto.h"
#include "tools/publisher/command_line.h"

namespace publisher {
namespace {

// Deleters so that unique_ptr releases OpenSSL objects and files on every exit path, including
// thrown Failures.
struct FileClose {
  void operator()(FILE* file) const { fclose(file); }
};
struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct SignatureFree {
  void operator()(ECDSA_SIG* signature) const { ECDSA_SIG_free(signature); }
};

// ERR_get_error returns the earliest queued error and removes it. The remaining queue is cleared
// so a later failure does not report this call's leftovers.
std::string LibraryError() {
  const unsigned long code = ERR_get_error();
  if (code == 0) return "unknown error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

// The key must be of EC type and its group name must read "prime256v1". Any other curve, or a
// failed parameter read, gives false.
bool IsP256(EVP_PKEY* key) {
  char group[64] = "";
  size_t length = 0;
  return EVP_PKEY_get_base_id(key) == EVP_PKEY_EC &&
         EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) == 1 &&
         std::strcmp(group, "prime256v1") == 0;
}

}  // namespace

// Out of line, where the OpenSSL headers are included, so the header only needs the forward
// declaration of EVP_PKEY.
void SigningKey::KeyFree::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

SigningKey SigningKey::Generate() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (!key) throw Failure("cannot make a key: " + LibraryError());
  return SigningKey(key);
}

SigningKey SigningKey::Load(const std::string& path) {
  std::unique_ptr<FILE, FileClose> file(fopen(path.c_str(), "rb"));
  if (!file) throw Failure("cannot open the key file " + path + ": " + std::strerror(errno));
  // An empty password callback makes an encrypted key fail instead of prompting.
  auto no_password = [](char*, int, int, void*) { return 0; };
  EVP_PKEY* key = PEM_read_PrivateKey(file.get(), nullptr, no_password, nullptr);
  if (!key) throw Failure(path + " is not an unencrypted PEM private key: " + LibraryError());
  // Taking ownership before the curve check frees the key when the check throws.
  SigningKey loaded(key);
  if (!IsP256(key)) throw Failure(path + " is not a P-256 (prime256v1) key");
  return loaded;
}

void SigningKey::SaveNew(const std::string& path) const {
  // O_EXCL makes creation fail if the path exists, including a symlink, so an existing key is
  // never replaced. 0600 is the mode requested for the new file.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) throw Failure(path + " exists already; a key file is never overwritten");
    throw Failure("cannot create " + path + ": " + std::strerror(errno));
  }
  std::unique_ptr<FILE, FileClose> file(fdopen(fd, "wb"));
  // fdopen did not take the descriptor, so it is closed here by hand before the empty file is
  // removed.
  if (!file) {
    close(fd);
    unlink(path.c_str());
    throw Failure("cannot write " + path);
  }
  // fsync forces the key to disk before success is reported; a short write or a failed flush marks
  // the file as not written.
  const bool written = PEM_write_PrivateKey(file.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
                       fflush(file.get()) == 0 && fsync(fd) == 0;
  // release() hands the FILE to fclose exactly once, so its result can be checked as well. The
  // file is unlinked on any failure.
  if (fclose(file.release()) != 0 || !written) {
    unlink(path.c_str());
    throw Failure("cannot write " + path);
  }
}

std::array<uint8_t, 65> SigningKey::PublicKey() const {
  std::array<uint8_t, 65> point{};
  size_t length = 0;
  // Loaded keys may carry the compressed form as their preference.
  EVP_PKEY_set_utf8_string_param(key_.get(), OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                 OSSL_PKEY_EC_POINT_CONVERSION_FORMAT_UNCOMPRESSED);
  // A P-256 point in uncompressed form is exactly 65 bytes starting with 0x04. Any other length or
  // prefix is rejected rather than returned.
  if (EVP_PKEY_get_octet_string_param(key_.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &length) != 1 ||
      length != point.size() || point[0] != 0x04)
    throw Failure("cannot read the public key: " + LibraryError());
  return point;
}

std::string SigningKey::PublicKeyBase64() const {
  const std::array<uint8_t, 65> point = PublicKey();
  return engine::Base64Encode(std::string_view(reinterpret_cast<const char*>(point.data()), point.size()));
}

std::array<uint8_t, 64> SigningKey::Sign(const std::string& message) const {
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
  unsigned char der[128];
  size_t der_length = sizeof der;
  // EVP_DigestSign hashes with SHA-256 and writes a DER-encoded signature. The 128-byte buffer is
  // well above what a P-256 DER signature needs.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1 ||
      EVP_DigestSign(context.get(), der, &der_length, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1)
    throw Failure("cannot sign: " + LibraryError());
  const unsigned char* in = der;
  std::unique_ptr<ECDSA_SIG, SignatureFree> pair(d2i_ECDSA_SIG(nullptr, &in, static_cast<long>(der_length)));
  std::array<uint8_t, 64> raw{};
  // BN_bn2binpad writes r and s big-endian, left-padded with zeros to 32 bytes each, so a short r
  // like 31 bytes still fills raw[0..31].
  if (!pair || BN_bn2binpad(ECDSA_SIG_get0_r(pair.get()), raw.data(), 32) != 32 ||
      BN_bn2binpad(ECDSA_SIG_get0_s(pair.get()), raw.data() + 32, 32) != 32)
    throw Failure("cannot convert the signature");
  // Checked the way the updater will check it, before anyone downloads it.
  if (!platform::VerifyP256Sha256(PublicKey(), message.data(), message.size(), raw))
    throw Failure("the new signature does not verify");
  return raw;
}

}  // namespace publisher
