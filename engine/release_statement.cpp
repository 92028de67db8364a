/*
 * Parses, composes and checks the publisher's signed release statement. ParseReleaseStatement cuts
 * off the last line as the signature. It then reads the header, from, to and mode lines and the
 * file lines strictly in that order, through small parsers that each return nothing on any
 * deviation, and keeps the text before the signature verbatim as signed_part. ComposeSignedPart
 * writes the same layout from the fields, so a composed text parses back. CheckReleaseStatement
 * verifies the signature over signed_part before comparing any field with the run.
 */
#include "engine/release_statement.h"

#include <limits>

#include "engine/base64.h"
#include "platform/crypto.h"

namespace engine {
namespace {

// Must equal the whole first line; ComposeSignedPart writes it the same way.
constexpr std::string_view kHeader = "morvo-release 1";
constexpr char kHexDigits[] = "0123456789abcdef";

// Strips prefix from line; false when line does not begin with it.
bool Consume(std::string_view& line, std::string_view prefix) {
  if (line.substr(0, prefix.size()) != prefix) return false;
  line.remove_prefix(prefix.size());
  return true;
}

// Decimal digits, no leading zeros, at most limit.
std::optional<uint64_t> ParseCount(std::string_view digits, uint64_t limit) {
  // A lone "0" passes, while "07" and "" are refused; a "+" or "-" fails the digit test below.
  if (digits.empty() || (digits[0] == '0' && digits.size() > 1)) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned digit = static_cast<unsigned>(c - '0');
    // Tests value * 10 + digit > limit without overflowing. With limit 2147483647 and value
    // 214748364, digit 8 gives 2147483639 / 10 = 214748363, so it is refused, while digit 7 gives
    // 214748364 and is accepted.
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<int32_t> ParseVersion(std::string_view text) {
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  // One more for negatives, so "-2147483648" is accepted while "2147483648" is not.
  const uint64_t limit = negative ? uint64_t{1} << 31 : std::numeric_limits<int32_t>::max();
  const std::optional<uint64_t> magnitude = ParseCount(text, limit);
  // Refuses "-0"; a bare "-" has already failed in ParseCount.
  if (!magnitude || (negative && *magnitude == 0)) return std::nullopt;
  // Negating in 64 bits keeps 2^31 from overflowing before it narrows to INT32_MIN.
  return static_cast<int32_t>(negative ? -static_cast<int64_t>(*magnitude) : static_cast<int64_t>(*magnitude));
}

std::optional<std::array<uint8_t, 32>> ParseHash(std::string_view hex) {
  if (hex.size() != 64) return std::nullopt;
  std::array<uint8_t, 32> bytes{};
  for (size_t i = 0; i < hex.size(); ++i) {
    const char c = hex[i];
    int value;
    if (c >= '0' && c <= '9') {
      value = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      value = c - 'a' + 10;
    } else {
      return std::nullopt;
    }
    // Each digit shifts the previous one into the high half: "a7" gives 0x0a, then 0xa7. Uppercase
    // digits are refused above.
    bytes[i / 2] = static_cast<uint8_t>(bytes[i / 2] << 4 | value);
  }
  return bytes;
}

std::optional<ReleaseFile> ParseFileLine(std::string_view line) {
  if (!Consume(line, "file ")) return std::nullopt;
  const size_t size_end = line.find(' ');
  if (size_end == std::string_view::npos) return std::nullopt;
  const std::optional<uint64_t> size = ParseCount(line.substr(0, size_end), std::numeric_limits<uint64_t>::max());
  line.remove_prefix(size_end + 1);
  // After the size, 64 hash digits and a space must follow; everything after that space, spaces
  // included, is the entry.
  if (!size || line.size() < 65 || line[64] != ' ') return std::nullopt;
  const std::optional<std::array<uint8_t, 32>> hash = ParseHash(line.substr(0, 64));
  if (!hash) return std::nullopt;
  return ReleaseFile{*size, *hash, std::string(line.substr(65))};
}

std::optional<int32_t> ParseMode(std::string_view name) {
  if (name == "PART") return 1;
  if (name == "FULL") return 2;
  if (name == "NONE") return 0;
  return std::nullopt;
}

// Values other than 1 and 2 are written as NONE, which parses back as 0.
const char* ModeName(int32_t mode) {
  switch (mode) {
    case 1:
      return "PART";
    case 2:
      return "FULL";
    default:
      return "NONE";
  }
}

}  // namespace

std::optional<ReleaseStatement> ParseReleaseStatement(std::string_view text) {
  if (text.size() > kMaxStatementBytes) return std::nullopt;
  // Built with an explicit length so the NUL is part of the set; a plain literal would end at it.
  if (text.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos) return std::nullopt;

  // The signature line is the last one; everything before it ends in LF.
  std::string_view body = text;
  // Dropping one final LF makes the signature line's LF optional; the LF before the signature line
  // then marks the end of the signed part.
  if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
  const size_t last_line = body.rfind('\n');
  // A single line has no signed part.
  if (last_line == std::string_view::npos) return std::nullopt;
  std::string_view signature_line = body.substr(last_line + 1);
  // Includes its final LF, as ComposeSignedPart's output does.
  std::string_view signed_part = body.substr(0, last_line + 1);

  ReleaseStatement statement;
  if (!Consume(signature_line, "signature ")) return std::nullopt;
  const std::optional<std::string> signature = Base64Decode(signature_line);
  // Exactly 64 bytes, r then s.
  if (!signature || signature->size() != statement.signature.size()) return std::nullopt;
  std::copy(signature->begin(), signature->end(), statement.signature.begin());

  std::string_view rest = signed_part;
  auto next_line = [&rest]() {
    const size_t end = rest.find('\n');  // signed_part ends in LF, so there is one
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    return line;
  };
  auto lines_left = [&rest]() { return !rest.empty(); };

  // An empty signed part or any other first line is refused.
  if (!lines_left() || next_line() != kHeader) return std::nullopt;

  if (!lines_left()) return std::nullopt;
  std::string_view from = next_line();
  if (!Consume(from, "from ")) return std::nullopt;
  // "from any" leaves from empty.
  if (from != "any") {
    statement.from = ParseVersion(from);
    if (!statement.from) return std::nullopt;
  }

  if (!lines_left()) return std::nullopt;
  std::string_view to = next_line();
  if (!Consume(to, "to ")) return std::nullopt;
  const std::optional<int32_t> latest = ParseVersion(to);
  if (!latest) return std::nullopt;
  statement.to = *latest;

  if (!lines_left()) return std::nullopt;
  std::string_view mode = next_line();
  if (!Consume(mode, "mode ")) return std::nullopt;
  const std::optional<int32_t> mode_value = ParseMode(mode);
  if (!mode_value) return std::nullopt;
  statement.mode = *mode_value;

  while (lines_left()) {
    // Checked before each file line, so one line beyond the limit refuses the whole text.
    if (statement.files.size() == kMaxStatementFiles) return std::nullopt;
    std::optional<ReleaseFile> file = ParseFileLine(next_line());
    if (!file) return std::nullopt;
    statement.files.push_back(std::move(*file));
  }

  statement.signed_part = std::string(signed_part);
  return statement;
}

std::string ComposeSignedPart(const ReleaseStatement& statement) {
  std::string text(kHeader);
  text += "\nfrom ";
  text += statement.from ? std::to_string(*statement.from) : "any";
  text += "\nto " + std::to_string(statement.to);
  text += "\nmode ";
  text += ModeName(statement.mode);
  text += '\n';
  for (const ReleaseFile& file : statement.files) {
    text += "file " + std::to_string(file.size) + ' ';
    for (uint8_t byte : file.sha256) {
      // Lowercase digits, the only ones ParseHash accepts.
      text += kHexDigits[byte >> 4];
      text += kHexDigits[byte & 15];
    }
    text += ' ' + file.entry + '\n';
  }
  return text;
}

// The signature line is appended with its LF.
std::string ComposeReleaseStatement(const std::string& signed_part, const std::array<uint8_t, 64>& signature) {
  return signed_part + "signature " +
         Base64Encode(std::string_view(reinterpret_cast<const char*>(signature.data()), signature.size())) + '\n';
}

ReleaseCheck CheckReleaseStatement(const ReleaseStatement& statement, const std::array<uint8_t, 65>& key,
                                   int32_t installed, int32_t latest, int32_t update_mode,
                                   const std::vector<std::string>& entries) {
  // Nothing else in the statement is worth reading unless the publisher wrote it.
  if (!platform::VerifyP256Sha256(key, statement.signed_part.data(), statement.signed_part.size(),
                                  statement.signature))
    return ReleaseCheck::BadSignature;
  // Only reached once the signature holds; a "from any" statement skips the installed-version
  // test.
  if (!statement.from && statement.mode == 1) return ReleaseCheck::AnyWithPartial;
  if (statement.from && *statement.from != installed) return ReleaseCheck::WrongFrom;
  if (statement.to != latest) return ReleaseCheck::WrongTo;
  if (statement.mode != update_mode) return ReleaseCheck::WrongMode;
  if (statement.files.size() != entries.size()) return ReleaseCheck::FileCountDiffers;
  // Only the entries are compared here; sizes and hashes are checked against the staged files by
  // VerifyStagedFiles.
  for (size_t i = 0; i < entries.size(); ++i) {
    if (statement.files[i].entry != entries[i]) return ReleaseCheck::FileEntryDiffers;
  }
  return ReleaseCheck::Accepted;
}

const char* ReleaseCheckText(ReleaseCheck check) {
  switch (check) {
    case ReleaseCheck::Accepted:
      return "accepted";
    case ReleaseCheck::BadSignature:
      return "the signature does not match the publisher's key";
    case ReleaseCheck::WrongFrom:
      return "the statement is for another installed version";
    case ReleaseCheck::AnyWithPartial:
      return "\"from any\" is not allowed for a partial update";
    case ReleaseCheck::WrongTo:
      return "the statement is for another latest version";
    case ReleaseCheck::WrongMode:
      return "the statement names another update mode than the manifest";
    case ReleaseCheck::FileCountDiffers:
      return "the statement lists another number of files than the manifest";
    case ReleaseCheck::FileEntryDiffers:
      return "the statement lists other files, or another order, than the manifest";
  }
  // Reached only for a value outside the enumerators.
  return "unknown";
}

}  // namespace engine
