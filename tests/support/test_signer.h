// A P-256 key pair made for one test run, signing release statements the way
// the publisher's tool does.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace testing_support {

class TestSigner {
 public:
  TestSigner();
  ~TestSigner();
  TestSigner(const TestSigner&) = delete;
  TestSigner& operator=(const TestSigner&) = delete;

  // Base64 of the 65-byte uncompressed public key, as the build setting takes it.
  const std::string& PublicKey() const { return public_key_; }
  // Raw r||s signature over message.
  std::array<uint8_t, 64> Sign(const std::string& message) const;

 private:
  struct Key;
  std::unique_ptr<Key> key_;
  std::string public_key_;
};

}  // namespace testing_support
