#pragma once

// Names derived from a manifest file entry. An entry separates folder levels
// with "/" and writes "!" where the installed name has a space.

#include <string>

namespace engine {

// Name of the entry's file in the staging folder: each "/" becomes "--", so
// all staged files lie side by side ("maps/level1.dat" -> "maps--level1.dat").
std::string StagedName(const std::string& entry);

// Path below the program folder where the entry is installed: "!" becomes a
// space, then "/" a backslash ("docs/read!me.txt" -> "docs\read me.txt").
std::string TargetName(const std::string& entry);

// Whether the entry lies in a subfolder, i.e. holds at least one "/".
bool HasFirstFolder(const std::string& entry);

// The entry's first folder level under its installed name ("a!b/c.dat" ->
// "a b"); meaningful only when HasFirstFolder is true.
std::string FirstFolder(const std::string& entry);

}  // namespace engine
