/*
 * Checks staged files against the release statement before installation. VerifyRelease decodes the
 * pinned key, parses the statement and checks it against the run. Only then does it hash the
 * staged files through FindAlteredFile, which pairs each file with the statement entry at the same
 * index and reads it through DigestFile. Any failure along the way ends the check with false.
 */
#include "engine/verification.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "engine/base64.h"
#include "platform/crypto.h"
#include "platform/files.h"

namespace engine {
namespace {

// Large enough that per-call costs vanish next to hashing, small enough to stay
// in the cache.
constexpr size_t kBlockSize = 1024 * 1024;

}  // namespace

std::optional<std::array<uint8_t, 65>> DecodePublicKey(const std::string& base64) {
  const std::optional<std::string> bytes = Base64Decode(base64);
  std::array<uint8_t, 65> key{};
  // The size is tested before the first byte is read, so an empty decode is never indexed.
  if (!bytes || bytes->size() != key.size() || static_cast<uint8_t>((*bytes)[0]) != 0x04) return std::nullopt;
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

std::optional<FileDigest> DigestFile(const std::string& path) {
  std::unique_ptr<platform::FileReader> reader = platform::FileReader::Open(path);
  if (!reader) return std::nullopt;
  // Left uninitialised; only the bytes each Read returned are hashed.
  auto block = std::make_unique_for_overwrite<uint8_t[]>(kBlockSize);
  FileDigest digest;
  try {
    platform::Sha256 hash;
    for (;;) {
      const int64_t got = reader->Read(block.get(), kBlockSize);
      // A negative count is a read error; zero is the end of the file.
      if (got < 0) return std::nullopt;
      if (got == 0) break;
      hash.Update(block.get(), static_cast<size_t>(got));
      digest.size += static_cast<uint64_t>(got);
    }
    digest.sha256 = hash.Finish();
  } catch (const std::runtime_error&) {
    return std::nullopt;  // a failing crypto library proves nothing
  }
  return digest;
}

std::optional<size_t> FindAlteredFile(const ReleaseStatement& statement,
                                      const std::vector<std::string>& staged_paths) {
  // Example: three statement files and two paths check indices 0 and 1, then report 2 through the
  // count test below.
  const size_t count = std::min(statement.files.size(), staged_paths.size());
  for (size_t i = 0; i < count; ++i) {
    const ReleaseFile& expected = statement.files[i];
    const int64_t size = platform::FileSizeOf(staged_paths[i]);
    // A negative size, or one other than listed, is refused before any hashing.
    if (size < 0 || static_cast<uint64_t>(size) != expected.size) return i;
    // The size is counted again while reading, in case the file changed meanwhile.
    const std::optional<FileDigest> digest = DigestFile(staged_paths[i]);
    if (!digest || digest->size != expected.size || digest->sha256 != expected.sha256) return i;
  }
  if (statement.files.size() != staged_paths.size()) return count;
  return std::nullopt;
}

bool VerifyStagedFiles(const ReleaseStatement& statement, const std::vector<std::string>& staged_paths) {
  return !FindAlteredFile(statement, staged_paths).has_value();
}

bool VerifyRelease(std::string_view statement_text, const std::string& public_key_base64, int32_t installed,
                   int32_t latest, int32_t update_mode, const std::vector<std::string>& entries,
                   const std::vector<std::string>& staged_paths) {
  const std::optional<std::array<uint8_t, 65>> key = DecodePublicKey(public_key_base64);
  if (!key) return false;
  const std::optional<ReleaseStatement> statement = ParseReleaseStatement(statement_text);
  if (!statement) return false;
  // Signature and run checks come before the staged files are read.
  if (CheckReleaseStatement(*statement, *key, installed, latest, update_mode, entries) != ReleaseCheck::Accepted)
    return false;
  return VerifyStagedFiles(*statement, staged_paths);
}

}  // namespace engine
