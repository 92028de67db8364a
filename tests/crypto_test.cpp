// Known vectors for the platform's SHA-256 and P-256 checks. This file is also
// built into the Windows test program, so it holds the same answers for the
// libcrypto and the CNG backends.
#include "platform/crypto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Turns 2N hex digits into N bytes, high nibble first. A bad digit or a wrong length fails the
// test but still returns a full array; positions past short input stay zero, because the loop also
// stops at the end of the text.
template <size_t N>
std::array<uint8_t, N> FromHex(const std::string& hex) {
  auto nibble = [](char c) -> uint8_t {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
    ADD_FAILURE() << "not hex: " << c;
    return 0;
  };
  std::array<uint8_t, N> bytes{};
  EXPECT_EQ(hex.size(), 2 * N);
  for (size_t i = 0; i < N && 2 * i + 1 < hex.size(); ++i)
    bytes[i] = static_cast<uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  return bytes;
}

// Lowercase, two digits per byte, high nibble first, to match the expected digest strings.
std::string ToHex(const std::array<uint8_t, 32>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

// Hashes the whole text in one Update, embedded NUL bytes included.
std::string HashOf(const std::string& text) {
  platform::Sha256 hash;
  hash.Update(text.data(), text.size());
  return ToHex(hash.Finish());
}

// 1,000,000 bytes that repeat neither at the block size nor at a power of two.
std::vector<uint8_t> Pattern() {
  std::vector<uint8_t> bytes(1000000);
  // i / 251 adds one every 251 bytes on top of i * 7. For example, byte 251 is (1757 + 1) mod 256
  // = 222.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return bytes;
}
// Digest of Pattern() fed in one piece; every split in SplitFeedsGiveTheWholeDigest must reproduce
// it.
const char kPatternHash[] = "d7add55e9e60011ea1c74158d390e936b32c266cd7bcaaf1a32c0251ee95e8e3";

TEST(CryptoSha256, KnownVectors) {
  struct Case {
    std::string text;
    const char* hash;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the padding needs a second block.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      // A NUL byte is data, not an end.
      {std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
  };
  for (const Case& c : cases) EXPECT_EQ(HashOf(c.text), c.hash) << '"' << c.text << '"';
}

TEST(CryptoSha256, SplitFeedsGiveTheWholeDigest) {
  const std::vector<uint8_t> pattern = Pattern();
  // Piece sizes around the 64-byte block and odd sizes that never line up.
  const std::vector<size_t> piece_sizes = {1, 3, 63, 64, 65, 4095, 65537, 1000000};
  // Each piece size feeds the same million bytes in a fresh hash, so a buffering fault at one
  // boundary shows under its own size.
  for (size_t piece : piece_sizes) {
    platform::Sha256 hash;
    for (size_t at = 0; at < pattern.size(); at += piece)
      hash.Update(pattern.data() + at, std::min(piece, pattern.size() - at));
    EXPECT_EQ(ToHex(hash.Finish()), kPatternHash) << "pieces of " << piece;
  }
}

TEST(CryptoSha256, FinishStartsANewMessage) {
  platform::Sha256 hash;
  hash.Update("abc", 3);
  // An empty Update with a null pointer must add nothing to the message.
  hash.Update(nullptr, 0);
  EXPECT_EQ(ToHex(hash.Finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Finish resets the state: the second Finish gives the empty-message digest, and the next Update
  // starts a new message.
  EXPECT_EQ(ToHex(hash.Finish()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  hash.Update("abc", 3);
  EXPECT_EQ(ToHex(hash.Finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// A key pair made for these tests only, and two signatures by it of kMessage
// (the second has an r with a leading zero byte).
const std::array<uint8_t, 65> kPublicKey = FromHex<65>(
    "04d046dbd0c0dbb1923f911a80d9062a1e4d6f2588415b400c323d7b7b0dbf0829"
    "b7439ee3bd8f8186eccf5befb0a38054447ee5e760bc53eb6db9bb965f8ba5cd");
// A different valid key, under which kSignature must fail although it is genuine for kPublicKey.
const std::array<uint8_t, 65> kOtherPublicKey = FromHex<65>(
    "04dce1ac4d0fe481f0a2b46dca3981134ef33b0434f742cf044c4b40cdd0483681"
    "db405cb9476733ed4a45fbad97fa0f40973368db99e98ed7e6f1c5bb77367123");
const std::string kMessage = "Update files are signed by the publisher.\n";
const std::array<uint8_t, 64> kSignature = FromHex<64>(
    "c07c993b81c822b0587edd48cbdd3c5ef60ce7d24bc4224290ce62569e463900"
    "e7e6862169385a46e9dfe70729e960d6e4efae27be34c1fb5c0d991f16f1e85d");
// The signature is r followed by s, 32 bytes each. Verification must take r at its full 32-byte
// width even when its first byte is zero.
const std::array<uint8_t, 64> kShortRSignature = FromHex<64>(
    "00660400facf163eb518a04f9838d1f73e16e56e382328111aff9072d416ada3"
    "d7388970fff55f7ea12af347d457abb7c953a51fe54de940d5daffb6e287f874");
// The order of the P-256 group; r and s must lie below it.
const std::string kOrder = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";

TEST(CryptoP256, Verification) {
  std::string tampered_message = kMessage;
  // One flipped bit in the first byte of the message must break the signature.
  tampered_message[0] ^= 0x01;
  std::array<uint8_t, 64> tampered_r = kSignature;
  // One bit flipped in r (byte 5) and one in s (last byte), each leaving the other half intact.
  tampered_r[5] ^= 0x80;
  std::array<uint8_t, 64> tampered_s = kSignature;
  tampered_s[63] ^= 0x01;
  std::array<uint8_t, 64> swapped{};
  // Swaps the two 32-byte halves, so s stands where r was and r where s was.
  std::copy(kSignature.begin() + 32, kSignature.end(), swapped.begin());
  std::copy(kSignature.begin(), kSignature.begin() + 32, swapped.begin() + 32);
  const std::string valid_s = "e7e6862169385a46e9dfe70729e960d6e4efae27be34c1fb5c0d991f16f1e85d";
  // r = 0 and r equal to the group order both lie outside the range 1 to order - 1, so they must
  // fail even with a valid s.
  const std::array<uint8_t, 64> zero_r = FromHex<64>(std::string(64, '0') + valid_s);
  const std::array<uint8_t, 64> r_is_order = FromHex<64>(kOrder + valid_s);
  const std::array<uint8_t, 64> zeros{};
  // The key is the 0x04 tag followed by x and y, 32 bytes each. Flipping the low bit of the last
  // byte of y gives a point that the case expects to fail the curve check.
  std::array<uint8_t, 65> off_curve = kPublicKey;
  off_curve[64] ^= 0x01;
  std::array<uint8_t, 65> compressed_tag = kPublicKey;
  // A 0x02 tag in front of a full 64-byte point is refused, so only the uncompressed 0x04 form is
  // accepted.
  compressed_tag[0] = 0x02;
  const std::array<uint8_t, 65> no_key{};

  struct Case {
    const char* name;
    // References bind to arrays that outlive the loop, so the cases hold no copies.
    const std::array<uint8_t, 65>& key;
    std::string message;
    const std::array<uint8_t, 64>& signature;
    bool valid;
  };
  const Case cases[] = {
      {"valid", kPublicKey, kMessage, kSignature, true},
      {"valid, r with a leading zero byte", kPublicKey, kMessage, kShortRSignature, true},
      {"tampered message", kPublicKey, tampered_message, kSignature, false},
      {"message cut short", kPublicKey, kMessage.substr(0, kMessage.size() - 1), kSignature, false},
      {"empty message", kPublicKey, "", kSignature, false},
      {"tampered r", kPublicKey, kMessage, tampered_r, false},
      {"tampered s", kPublicKey, kMessage, tampered_s, false},
      {"r and s swapped", kPublicKey, kMessage, swapped, false},
      {"r is zero", kPublicKey, kMessage, zero_r, false},
      {"r is the group order", kPublicKey, kMessage, r_is_order, false},
      {"all-zero signature", kPublicKey, kMessage, zeros, false},
      {"other key", kOtherPublicKey, kMessage, kSignature, false},
      {"key off the curve", off_curve, kMessage, kSignature, false},
      {"key with a compressed-point tag", compressed_tag, kMessage, kSignature, false},
      {"all-zero key", no_key, kMessage, kSignature, false},
  };
  for (const Case& c : cases) {
    // Each case passes the message as a pointer and a length, so the empty message is a zero
    // length, not a missing argument.
    EXPECT_EQ(platform::VerifyP256Sha256(c.key, c.message.data(), c.message.size(), c.signature), c.valid)
        << c.name;
  }
}

}  // namespace
