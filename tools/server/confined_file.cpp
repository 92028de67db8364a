/*
 * Opens files named relative to a folder, but only when their resolved real path stays below that
 * folder. The folder is resolved once with real_folder_path. open_confined then checks the name,
 * resolves folder plus name and opens the result. The descriptor goes into an OpenFile, which
 * notes at construction whether it is a regular file and how large it is, and closes it on
 * destruction.
 */
#include "confined_file.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct FreeDeleter {
  void operator()(char* pointer) const { std::free(pointer); }
};

std::optional<std::string> real_path(const std::string& path) {
  // realpath with a null buffer returns malloc'd memory, hence the free-based deleter; it fails
  // when any part of the path does not exist.
  std::unique_ptr<char, FreeDeleter> resolved(::realpath(path.c_str(), nullptr));
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

}  // namespace

OpenFile::OpenFile(int descriptor) : descriptor_(descriptor) {
  struct stat status {};
  // A failed open passes -1 here and leaves regular_ false, which is how open_confined rejects it.
  // The size is fixed when the file is opened.
  if (descriptor_ >= 0 && ::fstat(descriptor_, &status) == 0 && S_ISREG(status.st_mode)) {
    regular_ = true;
    size_ = static_cast<uint64_t>(status.st_size);
  }
}

OpenFile::~OpenFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

long OpenFile::read_at(uint64_t offset, char* buffer, size_t length) const {
  for (;;) {
    const ssize_t count = ::pread(descriptor_, buffer, length, static_cast<off_t>(offset));
    // Retries only on EINTR. pread leaves the descriptor's own offset untouched.
    if (count >= 0 || errno != EINTR) return static_cast<long>(count);
  }
}

bool is_safe_relative_name(std::string_view relative) {
  if (relative.empty() || relative.front() == '/') return false;
  if (relative.find('\0') != std::string_view::npos || relative.find('\\') != std::string_view::npos) return false;
  size_t start = 0;
  for (;;) {
    const size_t end = relative.find('/', start);
    // Only a whole segment equal to ".." is refused: "a/../b" fails, while "a..b" and "a/b/"
    // (empty last segment) pass.
    if (relative.substr(start, end - start) == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

std::optional<OpenFile> open_confined(const std::string& real_folder, std::string_view relative) {
  if (!is_safe_relative_name(relative)) return std::nullopt;
  const std::optional<std::string> resolved = real_path(real_folder + "/" + std::string(relative));
  // A link may still point anywhere; only what really lies below the folder is served.
  if (!resolved || resolved->size() <= real_folder.size() + 1 ||
      resolved->compare(0, real_folder.size(), real_folder) != 0 || (*resolved)[real_folder.size()] != '/')
    return std::nullopt;
  // O_NONBLOCK: a FIFO planted in the folder must not hang the worker in open().
  OpenFile file(::open(resolved->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  // Directories, FIFOs and failed opens all stop here.
  if (!file.is_regular()) return std::nullopt;
  return file;
}

std::optional<std::string> real_folder_path(const std::string& path) {
  std::optional<std::string> resolved = real_path(path);
  struct stat status {};
  // Rejects paths that exist but are not folders, as well as paths that cannot be resolved.
  if (!resolved || ::stat(resolved->c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return std::nullopt;
  return resolved;
}
