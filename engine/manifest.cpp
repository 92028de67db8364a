#include "engine/manifest.h"

#include <algorithm>

#include "engine/text_routines.h"

namespace engine {

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  const size_t length = std::min(text.find('\0'), text.size());
  size_t line_start = 0;
  size_t position = 0;
  while (position < length) {
    const char c = text[position];
    if (c != '\r' && c != '\n') {
      ++position;
      continue;
    }
    lines.push_back(text.substr(line_start, position - line_start));
    ++position;
    if (c == '\r' && position < length && text[position] == '\n') ++position;
    line_start = position;
  }
  if (line_start < length) lines.push_back(text.substr(line_start, length - line_start));
  return lines;
}

LineKind ClassifyLine(const std::string& line) {
  if (CopyRange(1, 14, line) == "VersionString:") return LineKind::VersionText;
  if (line == "PART") return LineKind::Part;
  if (line == "FULL") return LineKind::Full;
  if (line == "END") return LineKind::End;
  return LineKind::FileEntry;
}

std::string VersionTextOf(const std::string& line) { return CopyRange(16, 25, line); }

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// ".." alone, or followed only by spaces and "!" (which install as spaces).
bool IsParentSegment(const std::string& entry, size_t start, size_t end) {
  if (end - start < 2 || entry[start] != '.' || entry[start + 1] != '.') return false;
  for (size_t position = start + 2; position < end; ++position) {
    if (entry[position] != ' ' && entry[position] != '!') return false;
  }
  return true;
}

}  // namespace

bool EntryAllowed(const std::string& entry) {
  if (!entry.empty() && IsSeparator(entry.front())) return false;
  if (entry.find(':') != std::string::npos) return false;
  size_t segment_start = 0;
  for (size_t position = 0; position <= entry.size(); ++position) {
    if (position < entry.size() && !IsSeparator(entry[position])) continue;
    if (IsParentSegment(entry, segment_start, position)) return false;
    segment_start = position + 1;
  }
  return true;
}

}  // namespace engine
