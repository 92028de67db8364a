#pragma once

// The publisher folder that the update server answers from:
//   latest.txt                     the latest version, decimal, no line end
//   changelog/<N>.txt, changelog/default.txt
//   manifest/<N>.txt,  manifest/default.txt
//   updates/<entry>                "/" in an entry is a subfolder
//   updates/release-<N>.sig, updates/release-default.sig
// <N> is an installed version; "default" serves every version without its own
// file. Every file is replaced in one step (written beside it, then renamed),
// so the server never hands out half a file.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace publisher {

// "default" for nothing, else the version in decimal.
std::string VersionKey(std::optional<int32_t> installed);

class PublisherFolder {
 public:
  explicit PublisherFolder(std::string root) : root_(std::move(root)) {}

  std::string LatestPath() const { return root_ + "/latest.txt"; }
  std::string ChangelogPath(const std::string& key) const { return root_ + "/changelog/" + key + ".txt"; }
  std::string ManifestPath(const std::string& key) const { return root_ + "/manifest/" + key + ".txt"; }
  std::string StatementPath(const std::string& key) const { return UpdatesPath() + "/release-" + key + ".sig"; }
  std::string UpdatesPath() const { return root_ + "/updates"; }
  std::string UpdateFilePath(const std::string& entry) const { return UpdatesPath() + "/" + entry; }

  // What the server sends to an installation of this version: its own file
  // when there is one, else the default.
  std::string ManifestServedTo(int32_t installed) const;
  std::string StatementServedTo(int32_t installed) const;

 private:
  std::string root_;
};

// Raise Failure naming the path and the reason.
std::string ReadWholeFile(const std::string& path);
void WriteFileReplacing(const std::string& path, const std::string& content);
void CopyFileReplacing(const std::string& from, const std::string& to);

struct ManifestContent {
  int32_t mode = 0;  // 1 PART, 2 FULL, 0 neither
  std::vector<std::string> entries;
};

// The manifest read the way the updater reads it. Raises Failure when the
// updater would not download it: no END line, or an entry that it refuses.
ManifestContent ReadManifest(const std::string& text);

}  // namespace publisher
