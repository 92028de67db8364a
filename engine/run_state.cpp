/*
 * Holds the run state's process-wide values and their load-time defaults, which ResetRunState
 * restores, and derives a path's folder part.
 */
#include "engine/run_state.h"

namespace engine {

std::string AppDir;
int32_t CurrentVersion = 0;
int32_t UpdateMode = kModeNotSet;
std::vector<std::string> UpdateFiles;
bool SelfUpdate = false;
std::unique_ptr<platform::FileStream> DownloadStream;

void ResetRunState() {
  AppDir.clear();
  CurrentVersion = 0;
  UpdateMode = kModeNotSet;
  UpdateFiles.clear();
  SelfUpdate = false;
  DownloadStream.reset();
}

std::string ExtractFilePath(const std::string& path) {
  // "C:name" gives "C:"; a path with neither separator gives "".
  size_t cut = path.find_last_of("\\:");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

}  // namespace engine
