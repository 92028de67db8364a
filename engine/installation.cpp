/*
 * Copies a staged file beside its target under a temporary name, then replaces the target with
 * that copy.
 */
#include "engine/installation.h"

namespace engine {

std::string InstallTemporaryName(const std::string& target) { return target + ".morvo-update"; }

void InstallFile(const std::string& staged, const std::string& target) {
  const std::string temporary = InstallTemporaryName(target);
  uint32_t code = platform::CopyFileTo(staged, temporary, false);
  if (code == 0) code = platform::ReplaceFile(temporary, target);
  if (code == 0) return;
  // Reached on any failure: any temporary copy is removed before the error is raised.
  platform::RemoveFile(temporary);
  throw platform::SystemError(
      code, "Could not install \"" + target + "\". " + platform::SystemErrorText(code));
}

}  // namespace engine
