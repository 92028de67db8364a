// Fuzz target for the release statement's parser. Besides crashes it checks
// that the parser is strict: every text it accepts is exactly the text that
// the composer writes for the fields it read (the final LF aside), so no two
// texts mean the same statement and nothing is skipped or guessed.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/release_statement.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<engine::ReleaseStatement> statement = engine::ParseReleaseStatement(text);
  if (!statement) return 0;

  Check(size <= engine::kMaxStatementBytes);
  Check(statement->files.size() <= engine::kMaxStatementFiles);
  Check(statement->mode >= 0 && statement->mode <= 2);
  Check(text.substr(0, statement->signed_part.size()) == statement->signed_part);
  Check(engine::ComposeSignedPart(*statement) == statement->signed_part);
  const std::string composed = engine::ComposeReleaseStatement(statement->signed_part, statement->signature);
  Check(composed == text || composed == std::string(text) + '\n');
  for (const engine::ReleaseFile& file : statement->files)
    Check(file.entry.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
  return 0;
}
