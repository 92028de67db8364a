#include "tools/publisher/publisher_folder.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "engine/manifest.h"
#include "tools/publisher/command_line.h"

namespace publisher {
namespace {

namespace fs = std::filesystem;

std::string TemporaryBeside(const std::string& path) { return path + ".part-" + std::to_string(getpid()); }

void CreateParent(const std::string& path) {
  std::error_code error;
  fs::create_directories(fs::path(path).parent_path(), error);
  if (error) throw Failure("cannot create the folder of " + path + ": " + error.message());
}

void RenameOver(const std::string& temporary, const std::string& path) {
  std::error_code error;
  fs::rename(temporary, path, error);
  if (error) {
    fs::remove(temporary, error);
    throw Failure("cannot replace " + path + ": " + error.message());
  }
}

}  // namespace

std::string VersionKey(std::optional<int32_t> installed) {
  return installed ? std::to_string(*installed) : "default";
}

std::string PublisherFolder::ManifestServedTo(int32_t installed) const {
  const std::string own = ManifestPath(VersionKey(installed));
  return fs::is_regular_file(own) ? own : ManifestPath("default");
}

std::string PublisherFolder::StatementServedTo(int32_t installed) const {
  const std::string own = StatementPath(VersionKey(installed));
  return fs::is_regular_file(own) ? own : StatementPath("default");
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file || !fs::is_regular_file(path)) throw Failure("cannot read " + path);
  std::ostringstream content;
  content << file.rdbuf();
  if (file.bad()) throw Failure("cannot read " + path);
  return content.str();
}

void WriteFileReplacing(const std::string& path, const std::string& content) {
  CreateParent(path);
  const std::string temporary = TemporaryBeside(path);
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << content;
    file.close();
    if (!file) {
      std::error_code ignored;
      fs::remove(temporary, ignored);
      throw Failure("cannot write " + path);
    }
  }
  RenameOver(temporary, path);
}

void CopyFileReplacing(const std::string& from, const std::string& to) {
  CreateParent(to);
  const std::string temporary = TemporaryBeside(to);
  std::error_code error;
  fs::copy_file(from, temporary, fs::copy_options::overwrite_existing, error);
  if (error) {
    fs::remove(temporary, error);
    throw Failure("cannot copy " + from + " to " + to);
  }
  RenameOver(temporary, to);
}

ManifestContent ReadManifest(const std::string& text) {
  ManifestContent manifest;
  for (const std::string& line : engine::SplitLines(text)) {
    switch (engine::ClassifyLine(line)) {
      case engine::LineKind::VersionText:
        break;
      case engine::LineKind::Part:
        manifest.mode = 1;
        break;
      case engine::LineKind::Full:
        manifest.mode = 2;
        break;
      case engine::LineKind::End:
        return manifest;
      case engine::LineKind::FileEntry:
        if (!engine::EntryAllowed(line))
          throw Failure("the manifest's entry '" + line +
                        "' is refused by the updater (it could leave the game folder)");
        manifest.entries.push_back(line);
        break;
    }
  }
  throw Failure("the manifest has no END line; the updater would download nothing");
}

}  // namespace publisher
