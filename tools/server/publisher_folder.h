#pragma once
// What each request of the updater is answered with, out of a publisher folder:
//
//   latest.txt                   the latest version, for /server/update.php
//   changelog/<N>.txt            for /server/changelog.php?version=N, else changelog/default.txt
//   manifest/<N>.txt             for /server/update.php?version=N, else manifest/default.txt
//   updates/<entry>              for /updates/<entry>
//   updates/release-<N>.sig      for /updates/release-N.sig, else updates/release-default.sig
//
// N is taken only from a query that is exactly "version=" and a decimal integer
// (an optional "-", 1 to 10 digits), the form the updater sends; any other query
// gets no answer. Nothing outside the folder is ever opened (confined_file.h).

#include "confined_file.h"

#include <optional>
#include <string>
#include <string_view>

// The N of a query "version=N", or nothing when the query has any other form.
std::optional<std::string> version_from_query(std::string_view query);

class PublisherFolder {
public:
  // `real_root` is the folder's real path (real_folder_path).
  explicit PublisherFolder(std::string real_root);

  // `query` is the raw text after "?" of the request target, empty without one.
  std::optional<OpenFile> update_answer(std::string_view query) const;
  std::optional<OpenFile> changelog_answer(std::string_view query) const;
  // `entry` is the decoded path after "/updates/".
  std::optional<OpenFile> update_file(std::string_view entry) const;

private:
  std::optional<OpenFile> per_version(std::string_view folder, std::string_view query) const;

  std::string root_;
};
