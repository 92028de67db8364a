#pragma once

// The authenticity check of the staged files before anything is installed or
// started: the release statement must be the publisher's and belong to this
// run (release_statement.h), and every staged file must have the size and
// SHA-256 that the statement lists for its entry.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/release_statement.h"

namespace engine {

// The pinned key from its Base64 build setting: 65 bytes beginning with 0x04
// (an uncompressed P-256 point). Nothing for any other text.
std::optional<std::array<uint8_t, 65>> DecodePublicKey(const std::string& base64);

struct FileDigest {
  uint64_t size = 0;
  std::array<uint8_t, 32> sha256{};
};

// Size and SHA-256 of a file, read front to back in large blocks. Nothing when
// it cannot be opened or read.
std::optional<FileDigest> DigestFile(const std::string& path);

// Index of the first staged file that is not the one the statement lists at
// the same place (another size or content, missing, unreadable), or the
// shorter list's length when the counts differ; nothing when all match. A file
// of the wrong size is refused without being read.
std::optional<size_t> FindAlteredFile(const ReleaseStatement& statement,
                                      const std::vector<std::string>& staged_paths);

// True only when every staged file matches the statement (same count too).
bool VerifyStagedFiles(const ReleaseStatement& statement, const std::vector<std::string>& staged_paths);

// The whole check of the install phase: parse the statement text, check it
// against this run, then the staged files. False on the first failure.
bool VerifyRelease(std::string_view statement_text, const std::string& public_key_base64, int32_t installed,
                   int32_t latest, int32_t update_mode, const std::vector<std::string>& entries,
                   const std::vector<std::string>& staged_paths);

}  // namespace engine
