#pragma once

// Reading the server's manifest: cutting it into lines, telling the kind of
// each line, and the rule that keeps file entries inside the program folder.
// All functions are stateless and accept any bytes.

#include <string>
#include <vector>

namespace engine {

// The lines of the text. A line ends at CR, LF or a CR LF pair (LF CR is two
// ends with an empty line between). A last line without an end still counts;
// an end at the very end adds no empty line. A NUL ends the text. No line
// holds CR, LF or NUL.
std::vector<std::string> SplitLines(const std::string& text);

enum class LineKind { VersionText, Part, Full, End, FileEntry };

// First match in this order: first 14 characters "VersionString:", exactly
// "PART", "FULL", "END"; anything else, the empty line included, is a file
// entry. Exact and case-sensitive; nothing is trimmed.
LineKind ClassifyLine(const std::string& line);

// The version shown for a "VersionString:" line: its characters 16 to 25
// (character 15 is the usual space), fewer or none when the line is shorter.
std::string VersionTextOf(const std::string& line);

// False for entries that could reach outside the program folder: one that
// begins with "/" or "\", holds ":", or has a segment (between "/" and "\"
// separators) that is ".." followed only by spaces, "!" and dots (a "!"
// becomes a space when installed, and trailing spaces and dots vanish from
// Windows names), or that Windows would open as a device (CON, NUL, COM1,
// LPT1, also with an extension).
bool EntryAllowed(const std::string& entry);

}  // namespace engine
