// The run state: what the steps of one run (update check, download,
// installation, hand-over) share. It lives as long as the process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"

namespace engine {

enum UpdateModes : int32_t { kModeNotSet = 0, kModePartial = 1, kModeFull = 2 };

// The program folder, with its trailing "\".
extern std::string AppDir;
// The installed version, from the version library.
extern int32_t CurrentVersion;
// 1 partial update, 2 full update, 0 not set (installed like a full update).
extern int32_t UpdateMode;
// The manifest's file entries, in manifest order, each one allowed by the entry rule.
extern std::vector<std::string> UpdateFiles;
// The manifest lists the updater's own new copy: the hand-over starts the helper.
extern bool SelfUpdate;
// The staged file being written by the download in progress. A failed download
// leaves it open (the poll keeps showing it) until the program ends.
extern std::unique_ptr<platform::FileStream> DownloadStream;

// Back to the state at program load (for tests that run several times in one process).
void ResetRunState();

// The folder part of a path: cut after its last "\" or ":", so it keeps the
// trailing separator ("C:\Updater.exe" gives "C:\").
std::string ExtractFilePath(const std::string& path);

}  // namespace engine
