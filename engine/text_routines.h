#pragma once

// Small routines over 8-bit text, used to read the manifest and to name the
// staged and installed files. Positions count from 1, pieces from 0, and
// characters compare by their byte value. None of them fails on any input,
// extreme int32 positions and indices included.

#include <cstdint>
#include <string>

namespace engine {

// Characters start..end, both included. A start below 1 counts as 1, an end
// beyond the text as its length; an end before the start gives "".
std::string CopyRange(int32_t start, int32_t end, const std::string& text);

// Piece `index` of the text cut at every separator (n separators give n + 1
// pieces, possibly empty). "" for the empty text and for an index out of range.
std::string SplitPart(char separator, int32_t index, const std::string& text);

// How often `c` occurs in the text.
int32_t CountChar(char c, const std::string& text);

// The text with each `c` replaced by `replacement`; inserted text is not
// scanned again.
std::string ReplaceChar(char c, const std::string& replacement, const std::string& text);

}  // namespace engine
