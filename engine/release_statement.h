#pragma once

// The release statement: the publisher's signed list of one update's files,
// fetched beside them from "/updates/release-<installed version>.sig". It is
// what ties the unsigned answers of the update server (version, manifest,
// files) to the publisher's key.
//
// Format: lines that end in LF, no CR and no NUL anywhere:
//   morvo-release 1
//   from <installed version>        or "from any" (a full update for every version)
//   to <latest version>
//   mode PART | FULL | NONE         (NONE: the manifest names no mode)
//   file <size> <sha256> <entry>    one per manifest entry, in manifest order
//   signature <Base64 of r||s>      ECDSA P-256 / SHA-256, 64 bytes; its LF is optional
// The signature covers every byte before the "signature" line. Numbers are
// decimal without a "+" or leading zeros; versions may start with "-" ("-0"
// is refused). The hash is 64 lowercase hex digits. The entry is the rest of
// the line after the hash's following space, verbatim (it may be empty).
//
// ParseReleaseStatement reads a complete text: it returns the statement when
// the text is exactly in this format and within the limits below, and
// nothing otherwise (a text cut short included). It keeps no state and reads
// nothing beyond the text.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// Far above any real update, small enough to hold in memory without worry.
constexpr size_t kMaxStatementBytes = 1024 * 1024;
constexpr size_t kMaxStatementFiles = 10000;

struct ReleaseFile {
  uint64_t size = 0;
  std::array<uint8_t, 32> sha256{};
  std::string entry;
};

struct ReleaseStatement {
  std::optional<int32_t> from;  // nothing: "from any"
  int32_t to = 0;
  int32_t mode = 0;  // as the run state's UpdateMode: 1 PART, 2 FULL, 0 NONE
  std::vector<ReleaseFile> files;
  std::string signed_part;  // the text before the "signature" line
  std::array<uint8_t, 64> signature{};
};

std::optional<ReleaseStatement> ParseReleaseStatement(std::string_view text);

// The text that the publisher signs for these fields (from, to, mode, files;
// signed_part and signature are not read), and the whole statement once
// signed. ParseReleaseStatement reads back what these write.
std::string ComposeSignedPart(const ReleaseStatement& statement);
std::string ComposeReleaseStatement(const std::string& signed_part, const std::array<uint8_t, 64>& signature);

enum class ReleaseCheck {
  Accepted,
  BadSignature,    // not signed by the pinned key
  WrongFrom,       // made for another installed version
  AnyWithPartial,  // "from any" with PART: a partial update fits only one version
  WrongTo,         // not the release the server called the latest
  WrongMode,       // the manifest asks for another kind of update
  FileCountDiffers,
  FileEntryDiffers,  // another entry, or the same entries in another order
};

// Whether a parsed statement belongs to this run: signed by key, made for the
// installed version, for the latest version and update mode of this run, and
// listing exactly the manifest's entries in order. The files' contents are
// checked by VerifyStagedFiles (verification.h).
ReleaseCheck CheckReleaseStatement(const ReleaseStatement& statement, const std::array<uint8_t, 65>& key,
                                   int32_t installed, int32_t latest, int32_t update_mode,
                                   const std::vector<std::string>& entries);

// A short English reason, for the publisher's tool and test messages.
const char* ReleaseCheckText(ReleaseCheck check);

}  // namespace engine
