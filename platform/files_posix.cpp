// Files, folders, the shell and libraries on Linux, behaving like their Windows
// counterparts where the program can tell: "\" separates folder levels, failures
// carry Windows error codes, a file without write permission counts as
// read-only (also for root), and a file held by a FileStream is locked against
// other writers and removal the way a Windows handle shared with nobody is.
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/files.h"

// environ is handed to posix_spawn, so the started program inherits this process's environment.
extern char** environ;

namespace platform {
namespace {

// For example, "dir\sub\a.txt" becomes "dir/sub/a.txt". A "/" already in the path is left as it
// is.
std::string Native(const std::string& path) {
  std::string native = path;
  std::replace(native.begin(), native.end(), '\\', '/');
  return native;
}

// The not_found argument lets callers choose whether a missing entry reports code 2 (file) or code
// 3 (path). Codes 4, 87 and 206 have matching texts in SystemErrorText.
uint32_t CodeFromErrno(int error, uint32_t not_found = kErrorPathNotFound) {
  switch (error) {
    case 0: return 0;
    case ENOENT: return not_found;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return kErrorAccessDenied;
    case EEXIST: return kErrorAlreadyExists;
    case ENOTEMPTY: return kErrorDirNotEmpty;
    case ENOSPC:
    case EDQUOT: return kErrorDiskFull;
    case EMFILE:
    case ENFILE: return 4;
    case EBUSY:
    // A busy file and a lock that cannot be taken at once both read as a sharing violation, the
    // code that a FileStream's lock produces.
    case EWOULDBLOCK: return kErrorSharingViolation;
    case ENAMETOOLONG: return 206;
    case EINVAL: return 87;
    default: return 31;  // a device not functioning: the closest general failure
  }
}

// Closes its descriptor when it leaves scope unless Release has handed it over. A negative value
// means it holds none.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The file counts as read-only when no write bit is set for owner, group or others, whoever the
// caller is, so root gets the same answer.
bool IsReadOnly(const struct stat& st) { return (st.st_mode & 0222) == 0; }

// 0 when the file at path may be changed or removed by us; the Windows code
// otherwise (read-only, or open in a FileStream).
uint32_t CheckWritable(const std::string& native) {
  struct stat st {};
  // A missing path, or anything that is not a regular file, passes this check; lstat does not
  // follow symlinks, so a symlink passes too. The system call that follows reports its own error.
  if (lstat(native.c_str(), &st) != 0) return 0;
  if (!S_ISREG(st.st_mode)) return 0;
  if (IsReadOnly(st)) return kErrorAccessDenied;
  Descriptor fd(open(native.c_str(), O_RDONLY | O_CLOEXEC));
  // A file that cannot be opened for reading is not reported here.
  if (fd.Get() < 0) return 0;
  // This probes for a FileStream's lock: if an exclusive flock cannot be taken at once, someone
  // else holds the file. The probe's own lock is dropped right away.
  if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) return kErrorSharingViolation;
  flock(fd.Get(), LOCK_UN);
  return 0;
}

}  // namespace

std::string SystemErrorText(uint32_t code) {
  switch (code) {
    case 2: return "The system cannot find the file specified";
    case 3: return "The system cannot find the path specified";
    case 4: return "The system cannot open the file";
    case 5: return "Access is denied";
    case 32: return "The process cannot access the file because it is being used by another process";
    case 87: return "The parameter is incorrect";
    case 112: return "There is not enough space on the disk";
    case 145: return "The directory is not empty";
    case 183: return "Cannot create a file when that file already exists";
    case 206: return "The filename or extension is too long";
    default: return "System error " + std::to_string(code);
  }
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(Native(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st {};
  return stat(Native(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

uint32_t CreateDir(const std::string& path) {
  return mkdir(Native(path).c_str(), 0755) == 0 ? 0 : CodeFromErrno(errno);
}

uint32_t RemoveDir(const std::string& path) {
  return rmdir(Native(path).c_str()) == 0 ? 0 : CodeFromErrno(errno, kErrorFileNotFound);
}

uint32_t RemoveFile(const std::string& path) {
  const std::string native = Native(path);
  // A folder is refused with access denied; unlink is never tried on it.
  if (DirectoryExists(path)) return kErrorAccessDenied;
  // unlink alone would remove a read-only file or a locked one, so both are refused first.
  if (uint32_t code = CheckWritable(native)) return code;
  return unlink(native.c_str()) == 0 ? 0 : CodeFromErrno(errno, kErrorFileNotFound);
}

uint32_t CopyFileTo(const std::string& from, const std::string& to, bool fail_if_exists) {
  const std::string source = Native(from), target = Native(to);
  Descriptor in(open(source.c_str(), O_RDONLY | O_CLOEXEC));
  // The source is opened first, so a missing source reports code 2 before the target is touched.
  if (in.Get() < 0) return CodeFromErrno(errno, kErrorFileNotFound);
  struct stat st {};
  if (fstat(in.Get(), &st) != 0 || S_ISDIR(st.st_mode)) return kErrorAccessDenied;
  // With fail_if_exists set, an existing target returns 80 before anything is opened for writing.
  if (fail_if_exists && access(target.c_str(), F_OK) == 0) return 80;  // file exists
  if (uint32_t code = CheckWritable(target)) return code;
  // A newly created target gets the source's permission bits. O_TRUNC empties a target that
  // already exists.
  Descriptor out(open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777));
  if (out.Get() < 0) return CodeFromErrno(errno);
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ssize_t got = read(in.Get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return CodeFromErrno(errno);
    }
    if (got == 0) break;
    // write may store fewer bytes than asked, so the loop carries on from done until the whole
    // block is written.
    for (ssize_t done = 0; done < got;) {
      ssize_t put = write(out.Get(), buffer.data() + done, static_cast<size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        uint32_t code = CodeFromErrno(errno);
        unlink(target.c_str());  // the system's copy leaves no partial file either
        return code;
      }
      done += put;
    }
  }
  // fsync makes a write error that the cache delayed show up here, so the partial target can be
  // removed. Release hands the descriptor to close, so Descriptor does not close it a second time.
  if (fsync(out.Get()) != 0 || close(out.Release()) != 0) {
    uint32_t code = CodeFromErrno(errno);
    unlink(target.c_str());
    return code;
  }
  return 0;
}

uint32_t ReplaceFile(const std::string& from, const std::string& to) {
  const std::string target = Native(to);
  // A folder at the target is refused up front, and a read-only or locked target is caught by
  // CheckWritable.
  if (DirectoryExists(to)) return kErrorAccessDenied;
  if (uint32_t code = CheckWritable(target)) return code;
  // rename replaces the target in one step. A missing source gives code 2.
  return rename(Native(from).c_str(), target.c_str()) == 0 ? 0 : CodeFromErrno(errno, kErrorFileNotFound);
}

int64_t FileSizeOf(const std::string& path) {
  struct stat st {};
  if (stat(Native(path).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
  return st.st_size;
}

void ShellStart(const std::string& file, const std::string& working_folder) {
  const std::string program = Native(file);
  // Only files we may execute are started. For any other file, documents included, the call does
  // nothing.
  if (access(program.c_str(), X_OK) != 0) return;  // no default action for it here
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child changes into the working folder before the program runs. addchdir_np is a glibc
  // extension.
  posix_spawn_file_actions_addchdir_np(&actions, Native(working_folder).c_str());
  // argv needs a mutable, null-terminated copy of the path, because posix_spawn takes char* const
  // pointers.
  std::vector<char> argument0(program.begin(), program.end());
  argument0.push_back('\0');
  char* argv[] = {argument0.data(), nullptr};
  pid_t pid = 0;
  posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
}

std::unique_ptr<FileStream> FileStream::Create(const std::string& path) {
  const std::string native = Native(path);
  // fail always throws. Its declared return type only exists so that "return fail(...)" can end
  // Create.
  auto fail = [&](uint32_t code) -> std::unique_ptr<FileStream> {
    throw FileCreateError(code, "Datei \"" + path + "\" kann nicht erstellt werden. " + SystemErrorText(code));
  };
  struct stat st {};
  // This is checked before open because open with O_RDWR would still succeed for root on a
  // read-only file.
  if (stat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode) && IsReadOnly(st)) return fail(kErrorAccessDenied);
  // Open without truncating first: a file locked by another stream must keep its bytes.
  Descriptor fd(open(native.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (fd.Get() < 0) return fail(CodeFromErrno(errno));
  // If another FileStream holds the lock, this fails at once instead of waiting.
  if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) return fail(kErrorSharingViolation);
  // The file is truncated only once the lock is ours, so a locked file keeps its bytes.
  if (ftruncate(fd.Get(), 0) != 0) return fail(CodeFromErrno(errno));
  // The descriptor passes to the FileStream with its lock held, and the lock lasts until the
  // destructor closes it.
  return std::unique_ptr<FileStream>(new FileStream(fd.Release(), path));
}

FileStream::~FileStream() { close(static_cast<int>(handle_)); }

int64_t FileStream::Size() const {
  struct stat st {};
  // Reports 0 when fstat fails.
  return fstat(static_cast<int>(handle_), &st) == 0 ? st.st_size : 0;
}

namespace {
// The message's system text comes from the errno after it is mapped to a Windows code.
[[noreturn]] void ThrowWriteError(const std::string& path, int error) {
  uint32_t code = CodeFromErrno(error);
  throw SystemError(code, "Datei \"" + path + "\" kann nicht geschrieben werden. " + SystemErrorText(code));
}
}  // namespace

void FileStream::SetSize(int64_t size) {
  if (ftruncate(static_cast<int>(handle_), size) != 0) ThrowWriteError(path_, errno);
  // Keeps the position inside a smaller file. Growing the file leaves the position where it was.
  if (position_ > size) position_ = size;
}

void FileStream::Write(const void* data, size_t length) {
  const char* bytes = static_cast<const char*>(data);
  while (length > 0) {
    // pwrite writes at position_ and ignores the descriptor's offset, so position_ alone decides
    // where bytes go. Short writes go round the loop again.
    ssize_t put = pwrite(static_cast<int>(handle_), bytes, length, position_);
    if (put < 0) {
      if (errno == EINTR) continue;
      ThrowWriteError(path_, errno);
    }
    bytes += put;
    length -= static_cast<size_t>(put);
    position_ += put;
  }
}

std::unique_ptr<FileReader> FileReader::Open(const std::string& path) {
  int fd = open(Native(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  // The read-ahead hint is only advice, and its result is ignored.
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return std::unique_ptr<FileReader>(new FileReader(fd));
}

FileReader::~FileReader() { close(static_cast<int>(handle_)); }

int64_t FileReader::Read(void* buffer, size_t length) {
  for (;;) {
    ssize_t got = read(static_cast<int>(handle_), buffer, length);
    // Interrupted reads are retried. Any other failure returns -1, and end of file returns 0.
    if (got < 0 && errno == EINTR) continue;
    return got;
  }
}

std::unique_ptr<Library> Library::Load(const std::string& program_folder, const std::string& name) {
  // The name is joined to program_folder. RTLD_NOW resolves every symbol at load, so a missing one
  // fails here rather than on first use. RTLD_LOCAL keeps the library's symbols away from later
  // loads.
  void* handle = dlopen(Native(program_folder + name).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return nullptr;
  return std::unique_ptr<Library>(new Library(handle));
}

Library::~Library() { dlclose(handle_); }

void* Library::Symbol(const char* name) const { return dlsym(handle_, name); }

}  // namespace platform
