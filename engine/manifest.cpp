#include "engine/manifest.h"

#include <algorithm>
#include <cctype>
#include <string_view>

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

// ".." followed only by spaces, "!" (which install as spaces) and dots:
// Windows drops trailing spaces and dots from a name, so ".. ." is "..".
bool IsParentSegment(std::string_view segment) {
  if (segment.size() < 2 || segment[0] != '.' || segment[1] != '.') return false;
  return segment.find_first_not_of(" !.", 2) == std::string_view::npos;
}

// A name that Windows opens as a device (CON, NUL, COM1, LPT1...) in any
// folder, also with an extension or trailing spaces: writing the download
// there would write to the device, not into the program folder.
bool IsDeviceName(std::string_view segment) {
  std::string base(segment.substr(0, segment.find('.')));
  std::replace(base.begin(), base.end(), '!', ' ');
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" || base == "CONOUT$")
    return true;
  if (base.size() != 4 || (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0)) return false;
  // COM1-COM9 and LPT1-LPT9, and the superscript digits of code page 1252.
  const unsigned char digit = static_cast<unsigned char>(base[3]);
  return (digit >= '1' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
}

}  // namespace

bool EntryAllowed(const std::string& entry) {
  if (!entry.empty() && IsSeparator(entry.front())) return false;
  if (entry.find(':') != std::string::npos) return false;
  size_t segment_start = 0;
  for (size_t position = 0; position <= entry.size(); ++position) {
    if (position < entry.size() && !IsSeparator(entry[position])) continue;
    const std::string_view segment = std::string_view(entry).substr(segment_start, position - segment_start);
    if (IsParentSegment(segment) || IsDeviceName(segment)) return false;
    segment_start = position + 1;
  }
  return true;
}

}  // namespace engine
