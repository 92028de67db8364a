// The release statement's parser and checker, and the check of the staged
// files against it. Statements are signed here with a key made for these
// tests only, so every refusal below carries a valid signature unless the
// case is about the signature.
#include "engine/release_statement.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/verification.h"
#include "platform/crypto.h"

namespace {

using engine::ReleaseCheck;
using engine::ReleaseFile;
using engine::ReleaseStatement;

const char kTestPrivateKey[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgiGF9MApqkqtD79DS\n"
    "IN3NElNqcxs/y+yRectrMP85wpmhRANCAATQRtvQwNuxkj+RGoDZBioeTW8liEFb\n"
    "QAwyPXt7Db8IKbdDnuO9j4GG7M9b77CjgFREfuXnYLxT6225u5Zfi6XN\n"
    "-----END PRIVATE KEY-----\n";
const char kTestPublicKey[] =
    "BNBG29DA27GSP5EagNkGKh5NbyWIQVtADDI9e3sNvwgpt0Oe472PgYbsz1vvsKOAVER+5edgvFPrbbm7ll+Lpc0=";
const char kOtherPublicKey[] =
    "BNzhrE0P5IHworRtyjmBE07zOwQ090LPBExLQM3QSDaB20BcuUdnM+1KRfutl/oPQJczaNuZ6Y7X5vHFu3c2cSM=";

std::array<uint8_t, 64> Sign(const std::string& message) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(kTestPrivateKey, -1), BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr),
                                                           EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::array<uint8_t, 64> raw{};
  if (!key || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
    ADD_FAILURE() << "test key unusable";
    return raw;
  }
  unsigned char der[80];
  size_t der_length = sizeof der;
  EXPECT_EQ(EVP_DigestSign(context.get(), der, &der_length,
                           reinterpret_cast<const unsigned char*>(message.data()), message.size()),
            1);
  const unsigned char* in = der;
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> pair(d2i_ECDSA_SIG(nullptr, &in, static_cast<long>(der_length)),
                                                             ECDSA_SIG_free);
  EXPECT_EQ(BN_bn2binpad(ECDSA_SIG_get0_r(pair.get()), raw.data(), 32), 32);
  EXPECT_EQ(BN_bn2binpad(ECDSA_SIG_get0_s(pair.get()), raw.data() + 32, 32), 32);
  return raw;
}

std::array<uint8_t, 32> HashOf(const std::string& bytes) {
  platform::Sha256 hash;
  hash.Update(bytes.data(), bytes.size());
  return hash.Finish();
}

std::array<uint8_t, 65> Key(const char* base64) {
  std::optional<std::array<uint8_t, 65>> key = engine::DecodePublicKey(base64);
  EXPECT_TRUE(key.has_value()) << base64;
  return key.value_or(std::array<uint8_t, 65>{});
}

std::string SignedText(const ReleaseStatement& fields) {
  const std::string signed_part = engine::ComposeSignedPart(fields);
  return engine::ComposeReleaseStatement(signed_part, Sign(signed_part));
}

const std::string kFirstContent = "first file\n";
const std::string kSecondContent = "the second file, a little longer\n";

// A partial update from 12 to 13 with two files.
ReleaseStatement PartialUpdate() {
  ReleaseStatement fields;
  fields.from = 12;
  fields.to = 13;
  fields.mode = 1;
  fields.files = {{kFirstContent.size(), HashOf(kFirstContent), "data/x.dat"},
                  {kSecondContent.size(), HashOf(kSecondContent), "docs/read!me.txt"}};
  return fields;
}

const std::string kZeroHash(64, '0');
// Any 64 bytes; the parser does not check the signature.
const std::string kSignatureLine = "signature " + std::string(86, 'A') + "==";
const std::string kValidText = "morvo-release 1\nfrom 12\nto 13\nmode PART\nfile 11 " + kZeroHash +
                               " data/x.dat\nfile 0 " + kZeroHash + " docs/read!me.txt\n" + kSignatureLine + "\n";

// Copies the text into a heap block of exactly its size, so that the sanitizer
// catches a read past its end.
std::optional<ReleaseStatement> ParseExact(const std::string& text) {
  auto block = std::make_unique<char[]>(text.size());
  std::copy(text.begin(), text.end(), block.get());
  return engine::ParseReleaseStatement(std::string_view(block.get(), text.size()));
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(ReleaseStatementParse, ReadsEveryField) {
  const ReleaseStatement fields = PartialUpdate();
  const std::string text = SignedText(fields);
  const std::optional<ReleaseStatement> parsed = ParseExact(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->from, 12);
  EXPECT_EQ(parsed->to, 13);
  EXPECT_EQ(parsed->mode, 1);
  ASSERT_EQ(parsed->files.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(parsed->files[i].size, fields.files[i].size);
    EXPECT_EQ(parsed->files[i].sha256, fields.files[i].sha256);
    EXPECT_EQ(parsed->files[i].entry, fields.files[i].entry);
  }
  EXPECT_EQ(parsed->signed_part, text.substr(0, text.find("signature ")));
  EXPECT_TRUE(platform::VerifyP256Sha256(Key(kTestPublicKey), parsed->signed_part.data(), parsed->signed_part.size(),
                                         parsed->signature));
}

TEST(ReleaseStatementParse, AcceptsTheFormatsEdges) {
  struct Case {
    const char* name;
    std::string text;
  };
  std::string many_files = "morvo-release 1\nfrom any\nto 2\nmode FULL\n";
  for (size_t i = 0; i < engine::kMaxStatementFiles; ++i) many_files += "file 0 " + kZeroHash + " x\n";
  many_files += kSignatureLine;
  std::string largest = "morvo-release 1\nfrom 1\nto 2\nmode FULL\nfile 0 " + kZeroHash + " ";
  largest += std::string(engine::kMaxStatementBytes - largest.size() - 1 - kSignatureLine.size() - 1, 'a');
  largest += "\n" + kSignatureLine + "\n";

  const Case cases[] = {
      {"as written", kValidText},
      {"without the last LF", kValidText.substr(0, kValidText.size() - 1)},
      {"from any, mode FULL", Replace(Replace(kValidText, "from 12", "from any"), "PART", "FULL")},
      {"mode NONE", Replace(kValidText, "PART", "NONE")},
      {"negative and zero versions", Replace(Replace(kValidText, "from 12", "from -7"), "to 13", "to 0")},
      {"32-bit extremes", Replace(Replace(kValidText, "from 12", "from -2147483648"), "to 13", "to 2147483647")},
      {"largest size", Replace(kValidText, "file 11", "file 18446744073709551615")},
      {"entry with spaces and a colon", Replace(kValidText, " data/x.dat", " a b: c ")},
      {"empty entry", Replace(kValidText, " data/x.dat", " ")},
      {"no files", "morvo-release 1\nfrom 1\nto 2\nmode PART\n" + kSignatureLine},
      {"the most files", many_files},
      {"the largest text", largest},
  };
  for (const Case& c : cases) EXPECT_TRUE(ParseExact(c.text)) << c.name;

  EXPECT_EQ(largest.size(), engine::kMaxStatementBytes);
  EXPECT_EQ(ParseExact(Replace(kValidText, "from 12", "from any")).value().from, std::nullopt);
  EXPECT_EQ(ParseExact(Replace(kValidText, "from 12", "from -2147483648")).value().from, INT32_MIN);
  EXPECT_EQ(ParseExact(Replace(kValidText, "file 11", "file 18446744073709551615")).value().files[0].size, UINT64_MAX);
  EXPECT_EQ(ParseExact(Replace(kValidText, " data/x.dat", " a b: c ")).value().files[0].entry, "a b: c ");
  EXPECT_EQ(ParseExact(Replace(kValidText, " data/x.dat", " ")).value().files[0].entry, "");
  EXPECT_EQ(ParseExact(Replace(kValidText, "PART", "NONE")).value().mode, 0);
  EXPECT_EQ(ParseExact(Replace(kValidText, "PART", "FULL")).value().mode, 2);
}

TEST(ReleaseStatementParse, RefusesMalformedText) {
  struct Case {
    const char* name;
    std::string text;
  };
  std::string too_many_files = "morvo-release 1\nfrom any\nto 2\nmode FULL\n";
  for (size_t i = 0; i <= engine::kMaxStatementFiles; ++i) too_many_files += "file 0 " + kZeroHash + " x\n";
  too_many_files += kSignatureLine;
  std::string too_large = "morvo-release 1\nfrom 1\nto 2\nmode FULL\nfile 0 " + kZeroHash + " ";
  too_large += std::string(engine::kMaxStatementBytes - too_large.size() - 1 - kSignatureLine.size(), 'a');
  too_large += "\n" + kSignatureLine + "\n";
  const std::string hash_line = "file 11 " + kZeroHash + " data/x.dat";

  const Case cases[] = {
      {"empty", ""},
      {"only the signature", kSignatureLine + "\n"},
      {"other format version", Replace(kValidText, "morvo-release 1", "morvo-release 2")},
      {"header in capitals", Replace(kValidText, "morvo-release", "Morvo-release")},
      {"header with two spaces", Replace(kValidText, "morvo-release 1", "morvo-release  1")},
      {"header with a trailing space", Replace(kValidText, "morvo-release 1", "morvo-release 1 ")},
      {"header missing", Replace(kValidText, "morvo-release 1\n", "")},
      {"header twice", Replace(kValidText, "morvo-release 1\n", "morvo-release 1\nmorvo-release 1\n")},
      {"from with a leading zero", Replace(kValidText, "from 12", "from 012")},
      {"from with a plus", Replace(kValidText, "from 12", "from +12")},
      {"from minus zero", Replace(kValidText, "from 12", "from -0")},
      {"from beyond 32 bits", Replace(kValidText, "from 12", "from 2147483648")},
      {"from below 32 bits", Replace(kValidText, "from 12", "from -2147483649")},
      {"from in hex", Replace(kValidText, "from 12", "from 0x0C")},
      {"from empty", Replace(kValidText, "from 12", "from ")},
      {"from without value", Replace(kValidText, "from 12", "from")},
      {"from ANY", Replace(kValidText, "from 12", "from ANY")},
      {"from with two values", Replace(kValidText, "from 12", "from 12 13")},
      {"from with a trailing space", Replace(kValidText, "from 12", "from 12 ")},
      {"from and to swapped", Replace(kValidText, "from 12\nto 13", "to 13\nfrom 12")},
      {"to missing", Replace(kValidText, "to 13\n", "")},
      {"to any", Replace(kValidText, "to 13", "to any")},
      {"to with a letter", Replace(kValidText, "to 13", "to 13a")},
      {"mode in lower case", Replace(kValidText, "PART", "part")},
      {"mode empty", Replace(kValidText, "mode PART", "mode ")},
      {"mode with a trailing space", Replace(kValidText, "PART", "PART ")},
      {"mode missing", Replace(kValidText, "mode PART\n", "")},
      {"mode twice", Replace(kValidText, "mode PART\n", "mode PART\nmode PART\n")},
      {"file keyword misspelt", Replace(kValidText, "file 11", "files 11")},
      {"file with two spaces", Replace(kValidText, "file 11", "file  11")},
      {"size with a leading zero", Replace(kValidText, "file 11", "file 011")},
      {"size negative", Replace(kValidText, "file 11", "file -11")},
      {"size beyond 64 bits", Replace(kValidText, "file 11", "file 18446744073709551616")},
      {"size missing", Replace(kValidText, "file 11 ", "file ")},
      {"hash in capitals", Replace(kValidText, hash_line, "file 11 " + std::string(64, 'A') + " data/x.dat")},
      {"hash with a non-hex letter", Replace(kValidText, hash_line, "file 11 g" + kZeroHash.substr(1) + " data/x.dat")},
      {"hash too short", Replace(kValidText, hash_line, "file 11 " + kZeroHash.substr(1) + " data/x.dat")},
      {"hash too long", Replace(kValidText, hash_line, "file 11 0" + kZeroHash + " data/x.dat")},
      {"no space after the hash", Replace(kValidText, hash_line, "file 11 " + kZeroHash)},
      {"file line before mode", Replace(kValidText, "mode PART\n" + hash_line, hash_line + "\nmode PART")},
      {"empty line among files", Replace(kValidText, hash_line + "\n", hash_line + "\n\n")},
      {"signature not Base64", Replace(kValidText, kSignatureLine, "signature " + std::string(87, 'A') + "!")},
      {"signature of 63 bytes", Replace(kValidText, kSignatureLine, "signature " + std::string(84, 'A'))},
      {"signature of 66 bytes", Replace(kValidText, kSignatureLine, "signature " + std::string(88, 'A'))},
      {"signature with a trailing space", Replace(kValidText, kSignatureLine, kSignatureLine + " ")},
      {"signature keyword missing", Replace(kValidText, "signature ", "")},
      {"signature line missing", Replace(kValidText, kSignatureLine + "\n", "")},
      {"line after the signature", kValidText + hash_line + "\n"},
      {"empty line after the signature", kValidText + "\n"},
      {"CR LF line ends", Replace(Replace(kValidText, "1\nfrom", "1\r\nfrom"), "PART\n", "PART\r\n")},
      {"CR at the very end", kValidText.substr(0, kValidText.size() - 1) + "\r\n"},
      {"NUL in an entry", Replace(kValidText, "data/x.dat", std::string("data\0x.dat", 10))},
      {"too many files", too_many_files},
      {"too large", too_large},
  };
  for (const Case& c : cases) EXPECT_FALSE(ParseExact(c.text)) << c.name;
  EXPECT_EQ(too_large.size(), engine::kMaxStatementBytes + 1);
}

// A statement cut short anywhere is refused, except when just its final LF is missing.
TEST(ReleaseStatementParse, RefusesEveryTruncation) {
  const std::string text = SignedText(PartialUpdate());
  for (size_t length = 0; length < text.size() - 1; ++length)
    EXPECT_FALSE(ParseExact(text.substr(0, length))) << "first " << length << " bytes";
  EXPECT_TRUE(ParseExact(text.substr(0, text.size() - 1)));
  EXPECT_TRUE(ParseExact(text));
}

TEST(ReleaseStatementCheck, AcceptsOnlyThisRunsStatement) {
  const std::vector<std::string> entries = {"data/x.dat", "docs/read!me.txt"};
  ReleaseStatement any_partial = PartialUpdate();
  any_partial.from = std::nullopt;
  ReleaseStatement any_full = PartialUpdate();
  any_full.from = std::nullopt;
  any_full.mode = 2;
  ReleaseStatement any_none = any_full;
  any_none.mode = 0;
  const std::string valid = SignedText(PartialUpdate());
  // The signature of the valid text, put under a changed text.
  const std::string altered = Replace(valid, "to 13", "to 14");
  const std::string signature_of_other = Replace(SignedText(any_full), "from any", "from 12");

  struct Case {
    const char* name;
    std::string text;
    const char* key;
    int32_t installed;
    int32_t latest;
    int32_t mode;
    std::vector<std::string> entries;
    ReleaseCheck expected;
  };
  const Case cases[] = {
      {"valid", valid, kTestPublicKey, 12, 13, 1, entries, ReleaseCheck::Accepted},
      {"valid without the last LF", valid.substr(0, valid.size() - 1), kTestPublicKey, 12, 13, 1, entries,
       ReleaseCheck::Accepted},
      {"from any, full update", SignedText(any_full), kTestPublicKey, -40, 13, 2, entries, ReleaseCheck::Accepted},
      {"from any, no mode named", SignedText(any_none), kTestPublicKey, 5, 13, 0, entries, ReleaseCheck::Accepted},
      {"text changed after signing", altered, kTestPublicKey, 12, 14, 1, entries,
       ReleaseCheck::BadSignature},
      {"signature of another statement", signature_of_other, kTestPublicKey, 12, 13, 2, entries,
       ReleaseCheck::BadSignature},
      {"other key", valid, kOtherPublicKey, 12, 13, 1, entries, ReleaseCheck::BadSignature},
      {"made for another installed version", valid, kTestPublicKey, 11, 13, 1, entries, ReleaseCheck::WrongFrom},
      {"made for another latest version", valid, kTestPublicKey, 12, 14, 1, entries, ReleaseCheck::WrongTo},
      {"manifest asks for a full update", valid, kTestPublicKey, 12, 13, 2, entries, ReleaseCheck::WrongMode},
      {"manifest names no mode", valid, kTestPublicKey, 12, 13, 0, entries, ReleaseCheck::WrongMode},
      {"from any with a partial update", SignedText(any_partial), kTestPublicKey, 12, 13, 1, entries,
       ReleaseCheck::AnyWithPartial},
      {"manifest lacks an entry", valid, kTestPublicKey, 12, 13, 1, {"data/x.dat"}, ReleaseCheck::FileCountDiffers},
      {"manifest has an extra entry", valid, kTestPublicKey, 12, 13, 1,
       {"data/x.dat", "docs/read!me.txt", "Updater_new.exe"}, ReleaseCheck::FileCountDiffers},
      {"manifest has no entries", valid, kTestPublicKey, 12, 13, 1, {}, ReleaseCheck::FileCountDiffers},
      {"entries in another order", valid, kTestPublicKey, 12, 13, 1, {"docs/read!me.txt", "data/x.dat"},
       ReleaseCheck::FileEntryDiffers},
      {"entry renamed", valid, kTestPublicKey, 12, 13, 1, {"data/x.dat", "docs/read me.txt"},
       ReleaseCheck::FileEntryDiffers},
      {"entry in other case", valid, kTestPublicKey, 12, 13, 1, {"Data/x.dat", "docs/read!me.txt"},
       ReleaseCheck::FileEntryDiffers},
  };
  for (const Case& c : cases) {
    const std::optional<ReleaseStatement> statement = engine::ParseReleaseStatement(c.text);
    ASSERT_TRUE(statement) << c.name;
    const ReleaseCheck result =
        engine::CheckReleaseStatement(*statement, Key(c.key), c.installed, c.latest, c.mode, c.entries);
    EXPECT_EQ(result, c.expected) << c.name << ": " << engine::ReleaseCheckText(result);
  }
}

TEST(ReleaseStatementCheck, DecodesOnlyUncompressedPointKeys) {
  EXPECT_TRUE(engine::DecodePublicKey(kTestPublicKey));
  const std::array<uint8_t, 65> key = *engine::DecodePublicKey(kTestPublicKey);
  EXPECT_EQ(key[0], 0x04);
  EXPECT_EQ(key[64], 0xcd);
  const std::string refused[] = {
      "",
      "BA==",                                      // the tag alone
      std::string(kTestPublicKey).substr(0, 84),   // 63 bytes
      "A" + std::string(kTestPublicKey).substr(1),  // tag 0x00
      "Ag" + std::string(kTestPublicKey).substr(2),  // tag 0x02, a compressed point's
      std::string(kTestPublicKey) + "AAAA",        // 68 bytes
      std::string(kTestPublicKey).substr(0, 86) + "=",  // broken padding
      " " + std::string(kTestPublicKey),
  };
  for (const std::string& text : refused) EXPECT_FALSE(engine::DecodePublicKey(text)) << '"' << text << '"';
}

// A folder of staged files that is removed again.
class StagedFileVerification : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/morvo-staged-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    first_ = Write("data--x.dat", kFirstContent);
    second_ = Write("docs--read!me.txt", kSecondContent);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string Write(const std::string& name, const std::string& content) {
    const std::string path = folder_ + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    return path;
  }

  std::string folder_;
  std::string first_;
  std::string second_;
};

TEST_F(StagedFileVerification, MatchOnlyTheListedSizesAndContents) {
  const ReleaseStatement statement = PartialUpdate();
  EXPECT_TRUE(engine::VerifyStagedFiles(statement, {first_, second_}));
  EXPECT_EQ(engine::FindAlteredFile(statement, {first_, second_}), std::nullopt);

  std::string flipped = kSecondContent;
  flipped[7] ^= 0x04;
  struct Case {
    const char* name;
    std::string first_content;
    std::string second_content;
    std::optional<size_t> altered;
  };
  const Case cases[] = {
      {"one byte more", kFirstContent + "x", kSecondContent, 0},
      {"one byte less", kFirstContent, kSecondContent.substr(1), 1},
      {"empty", "", kSecondContent, 0},
      {"one bit flipped", kFirstContent, flipped, 1},
      {"contents swapped", kSecondContent, kFirstContent, 0},
  };
  for (const Case& c : cases) {
    Write("data--x.dat", c.first_content);
    Write("docs--read!me.txt", c.second_content);
    EXPECT_EQ(engine::FindAlteredFile(statement, {first_, second_}), c.altered) << c.name;
    EXPECT_FALSE(engine::VerifyStagedFiles(statement, {first_, second_})) << c.name;
  }
}

TEST_F(StagedFileVerification, RefuseMissingAndUncountedFiles) {
  const ReleaseStatement statement = PartialUpdate();
  EXPECT_EQ(engine::FindAlteredFile(statement, {first_, folder_ + "/missing"}), 1u);
  EXPECT_EQ(engine::FindAlteredFile(statement, {first_, folder_}), 1u);  // a folder, not a file
  EXPECT_EQ(engine::FindAlteredFile(statement, {first_}), 1u);
  EXPECT_EQ(engine::FindAlteredFile(statement, {first_, second_, second_}), 2u);
  EXPECT_FALSE(engine::VerifyStagedFiles(statement, {first_}));
  EXPECT_FALSE(engine::VerifyStagedFiles(statement, {first_, second_, second_}));
  EXPECT_FALSE(engine::VerifyStagedFiles(statement, {}));
  EXPECT_TRUE(engine::VerifyStagedFiles(ReleaseStatement{}, {}));
}

// Opening a FIFO without a writer blocks, so this test hangs if the size is
// not looked at before the file is read.
TEST_F(StagedFileVerification, WrongSizeIsRefusedWithoutReading) {
  const std::string fifo = folder_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(engine::FindAlteredFile(PartialUpdate(), {fifo, second_}), 0u);
}

TEST_F(StagedFileVerification, DigestReadsLargeFilesWhole) {
  std::string content(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 253);
  const std::string path = Write("large.bin", content);
  const std::optional<engine::FileDigest> digest = engine::DigestFile(path);
  ASSERT_TRUE(digest);
  EXPECT_EQ(digest->size, content.size());
  EXPECT_EQ(digest->sha256, HashOf(content));
  EXPECT_FALSE(engine::DigestFile(folder_ + "/missing"));
}

TEST_F(StagedFileVerification, VerifyReleaseChecksStatementAndFiles) {
  const std::string text = SignedText(PartialUpdate());
  const std::vector<std::string> entries = {"data/x.dat", "docs/read!me.txt"};
  const std::vector<std::string> staged = {first_, second_};
  EXPECT_TRUE(engine::VerifyRelease(text, kTestPublicKey, 12, 13, 1, entries, staged));
  EXPECT_FALSE(engine::VerifyRelease(text, kOtherPublicKey, 12, 13, 1, entries, staged));
  EXPECT_FALSE(engine::VerifyRelease(text, "not a key", 12, 13, 1, entries, staged));
  EXPECT_FALSE(engine::VerifyRelease(text, kTestPublicKey, 12, 14, 1, entries, staged));
  EXPECT_FALSE(engine::VerifyRelease(text.substr(1), kTestPublicKey, 12, 13, 1, entries, staged));
  EXPECT_FALSE(engine::VerifyRelease(text, kTestPublicKey, 12, 13, 1, entries, {second_, first_}));
  Write("docs--read!me.txt", kFirstContent);
  EXPECT_FALSE(engine::VerifyRelease(text, kTestPublicKey, 12, 13, 1, entries, staged));
}

}  // namespace
