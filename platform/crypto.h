// SHA-256 and ECDSA P-256 signature checks, from the system's own crypto
// library (CNG on Windows, libcrypto on Linux). Used to prove that downloaded
// update files are the ones the publisher released.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

// Incremental SHA-256. Feed large blocks: per-call overhead is noticeable
// below a few KiB. Raises std::runtime_error when the system's crypto library
// fails (it never does for valid input).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(const void* data, size_t length);
  // The digest of everything fed so far; the object then starts a new, empty
  // message.
  std::array<uint8_t, 32> Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Whether signature (raw r||s, 32 bytes each, big-endian) is a valid ECDSA
// P-256 signature of SHA-256(message) under public_key (0x04 || X || Y).
// False for any malformed key or signature and for any failure of the system.
bool VerifyP256Sha256(const std::array<uint8_t, 65>& public_key, const void* message, size_t length,
                      const std::array<uint8_t, 64>& signature);

}  // namespace platform
