#pragma once

// The commands of morvo-publish. Each returns the process's exit code and
// raises UsageError or Failure (command_line.h) for what it refuses.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "tools/publisher/command_line.h"
#include "tools/publisher/publisher_folder.h"

namespace publisher {

int RunKeygen(const Options& options);
int RunPubkey(const Options& options);
int RunRelease(const Options& options);
int RunVerify(const Options& options);

extern const char kKeygenHelp[];
extern const char kPubkeyHelp[];
extern const char kReleaseHelp[];
extern const char kVerifyHelp[];

// The updater's whole check of one release in the folder: the manifest and
// statement at these paths, the files under updates/. `installed` is the
// installed version, nothing for the default release (which must say "from
// any"). Returns nothing when the updater would install it, else the reason.
std::optional<std::string> CheckRelease(const PublisherFolder& folder, const std::array<uint8_t, 65>& key,
                                        const std::string& manifest_path, const std::string& statement_path,
                                        std::optional<int32_t> installed, int32_t latest);

}  // namespace publisher
