// Putting staged files in place.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/files.h"

namespace engine {

// Replaces the file at target by a copy of staged in one step: the copy goes
// to a temporary name beside the target and is then renamed over it, so a copy
// that fails (a locked target, a full disk, a missing folder) leaves the
// installed file as it was. The staged file is not touched. Raises a
// platform::SystemError whose message names the target and the system's reason.
void InstallFile(const std::string& staged, const std::string& target);

// The temporary name InstallFile copies to.
std::string InstallTemporaryName(const std::string& target);

}  // namespace engine
