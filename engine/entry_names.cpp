/*
 * Derives the staging, install and first-folder names of a manifest entry by replacing characters
 * and splitting on '/'.
 */
#include "engine/entry_names.h"

#include "engine/text_routines.h"

namespace engine {

std::string StagedName(const std::string& entry) { return ReplaceChar('/', "--", entry); }

std::string TargetName(const std::string& entry) {
  return ReplaceChar('/', "\\", ReplaceChar('!', " ", entry));
}

bool HasFirstFolder(const std::string& entry) { return CountChar('/', entry) > 0; }

std::string FirstFolder(const std::string& entry) {
  return SplitPart('/', 0, ReplaceChar('!', " ", entry));
}

}  // namespace engine
