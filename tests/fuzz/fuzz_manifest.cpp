// Fuzz target for reading a manifest: line splitting, line classification,
// the entry rule and the names derived from entries. Besides crashes it checks
// the splitter against a simple reference and what each accepted entry
// promises to the installation.

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "engine/entry_names.h"
#include "engine/manifest.h"
#include "engine/text_routines.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// Every line end becomes LF, then std::getline cuts: it has the same rules for
// a last line without an end and for an end at the very end.
std::vector<std::string> ReferenceLines(std::string text) {
  text = text.substr(0, text.find('\0'));
  std::string unified;
  for (size_t position = 0; position < text.size(); ++position) {
    if (text[position] == '\r') {
      unified += '\n';
      if (position + 1 < text.size() && text[position + 1] == '\n') ++position;
    } else {
      unified += text[position];
    }
  }
  std::vector<std::string> lines;
  std::istringstream stream(unified);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

void CheckLine(const std::string& line) {
  Check(line.find_first_of(std::string("\r\n\0", 3)) == std::string::npos);

  const engine::LineKind kind = engine::ClassifyLine(line);
  switch (kind) {
    case engine::LineKind::VersionText: {
      Check(line.compare(0, 14, "VersionString:") == 0);
      const std::string version = engine::VersionTextOf(line);
      Check(version == (line.size() > 15 ? line.substr(15, 10) : std::string()));
      break;
    }
    case engine::LineKind::Part: Check(line == "PART"); break;
    case engine::LineKind::Full: Check(line == "FULL"); break;
    case engine::LineKind::End: Check(line == "END"); break;
    case engine::LineKind::FileEntry:
      Check(line != "PART" && line != "FULL" && line != "END" &&
            line.compare(0, 14, "VersionString:") != 0);
      break;
  }

  if (!engine::EntryAllowed(line)) return;
  // An accepted entry must stay inside the program folder once installed.
  Check(line.find(':') == std::string::npos);
  const std::string target = engine::TargetName(line);
  Check(target.empty() || target.front() != '\\');
  for (int32_t index = 0; index <= engine::CountChar('\\', target); ++index) {
    std::string segment = engine::SplitPart('\\', index, target);
    segment.erase(segment.find_last_not_of(' ') + 1);  // Windows drops trailing spaces
    Check(segment != "..");
  }
  const std::string staged = engine::StagedName(line);
  Check(staged.find('/') == std::string::npos);
  Check(staged.size() == line.size() + static_cast<size_t>(engine::CountChar('/', line)));
  if (engine::HasFirstFolder(line)) {
    const std::string folder = engine::FirstFolder(line);
    Check(target.compare(0, folder.size() + 1, folder + "\\") == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> lines = engine::SplitLines(text);
  Check(lines.size() <= size + 1);
  Check(lines == ReferenceLines(text));

  // Lines written back with CR LF read back unchanged.
  std::string rejoined;
  for (const std::string& line : lines) rejoined += line + "\r\n";
  Check(engine::SplitLines(rejoined) == lines);

  for (const std::string& line : lines) CheckLine(line);
  return 0;
}
