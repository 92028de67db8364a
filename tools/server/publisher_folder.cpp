/*
 * Maps the updater's queries and update entry names to files under one root, opening each through
 * open_confined. A versioned request first looks for a file named after the version, then falls
 * back to a default file in the same subfolder.
 */
#include "publisher_folder.h"

#include <utility>

namespace {

bool is_decimal_version(std::string_view text) {
  // The minus is stripped before counting, so "-" alone and "-12345678901" are both rejected.
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  // Ten digits cover every 32-bit version and keep file names short.
  if (text.empty() || text.size() > 10) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::optional<std::string> version_from_query(std::string_view query) {
  constexpr std::string_view name = "version=";
  // The query must hold only this one parameter: "version=5&x=1" fails the digit check.
  // "version=007" is kept as text, so it looks for 007.txt.
  if (query.substr(0, name.size()) != name) return std::nullopt;
  query.remove_prefix(name.size());
  if (!is_decimal_version(query)) return std::nullopt;
  return std::string(query);
}

PublisherFolder::PublisherFolder(std::string real_root) : root_(std::move(real_root)) {}

std::optional<OpenFile> PublisherFolder::per_version(std::string_view folder, std::string_view query) const {
  const std::optional<std::string> version = version_from_query(query);
  // A malformed query gets no answer at all, not even the default file.
  if (!version) return std::nullopt;
  const std::string prefix = std::string(folder) + "/";
  if (auto file = open_confined(root_, prefix + *version + ".txt")) return file;
  return open_confined(root_, prefix + "default.txt");
}

std::optional<OpenFile> PublisherFolder::update_answer(std::string_view query) const {
  // An empty query asks for the latest version; any other query is treated as a manifest request.
  if (query.empty()) return open_confined(root_, "latest.txt");
  return per_version("manifest", query);
}

std::optional<OpenFile> PublisherFolder::changelog_answer(std::string_view query) const {
  return per_version("changelog", query);
}

std::optional<OpenFile> PublisherFolder::update_file(std::string_view entry) const {
  const std::string updates = root_ + "/updates";
  if (auto file = open_confined(updates, entry)) return file;
  // Release statements fall back to the one for every other installed version.
  constexpr std::string_view head = "release-", tail = ".sig";
  // A missing "release-12.sig" falls back to the default. "release-.sig" and "release-x.sig" do
  // not, because the middle part must pass is_decimal_version.
  if (entry.size() > head.size() + tail.size() && entry.substr(0, head.size()) == head &&
      entry.substr(entry.size() - tail.size()) == tail &&
      is_decimal_version(entry.substr(head.size(), entry.size() - head.size() - tail.size())))
    return open_confined(updates, "release-default.sig");
  return std::nullopt;
}
