// Files, folders, the shell and libraries. Paths are Windows paths: "\" separates
// folder levels. On Linux the same calls map "\" to "/" and report failures with
// the Windows error codes that the program shows (2, 3, 5, 32, 112, 145, 183...).
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/stream.h"

namespace platform {

// Windows error codes the program names.
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorPathNotFound = 3;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorSharingViolation = 32;
constexpr uint32_t kErrorDiskFull = 112;
constexpr uint32_t kErrorDirNotEmpty = 145;
constexpr uint32_t kErrorAlreadyExists = 183;

// A failure of a file or folder operation, with the system's error code.
class SystemError : public std::runtime_error {
 public:
  SystemError(uint32_t code, const std::string& message) : std::runtime_error(message), code_(code) {}
  uint32_t Code() const { return code_; }

 private:
  uint32_t code_;
};

// The system's text for an error code.
std::string SystemErrorText(uint32_t code);

bool FileExists(const std::string& path);       // a file, not a folder
bool DirectoryExists(const std::string& path);  // a folder
// Each returns 0 on success, else the system's error code.
uint32_t CreateDir(const std::string& path);
uint32_t RemoveDir(const std::string& path);
uint32_t RemoveFile(const std::string& path);
uint32_t CopyFileTo(const std::string& from, const std::string& to, bool fail_if_exists);
// Renames from over to in one step, replacing a file at to.
uint32_t ReplaceFile(const std::string& from, const std::string& to);
int64_t FileSizeOf(const std::string& path);  // -1 when missing

// Starts a program or opens a document with its default action, shown normally,
// with no parameters and the given working folder. The result is not reported.
void ShellStart(const std::string& file, const std::string& working_folder);

// A file opened for reading and writing, shared with nobody.
class FileStream final : public Stream {
 public:
  // Creates the file empty (an existing file is emptied). Raises
  // FileCreateError, whose message is
  // "Datei \"<path>\" kann nicht erstellt werden. <system text>".
  static std::unique_ptr<FileStream> Create(const std::string& path);
  ~FileStream() override;
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  int64_t Size() const override;
  int64_t Position() const override { return position_; }
  void SetSize(int64_t size) override;
  void Write(const void* data, size_t length) override;
  const std::string& Path() const { return path_; }

 private:
  FileStream(intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  intptr_t handle_;
  std::string path_;
  int64_t position_ = 0;
};

class FileCreateError : public SystemError {
 public:
  using SystemError::SystemError;
};

// Reads a file front to back in large blocks (for hashing).
class FileReader {
 public:
  static std::unique_ptr<FileReader> Open(const std::string& path);  // nullptr when it can't
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  // Returns the bytes read, 0 at the end, -1 on failure.
  int64_t Read(void* buffer, size_t length);

 private:
  explicit FileReader(intptr_t handle) : handle_(handle) {}
  intptr_t handle_;
};

// A library loaded from the program's own folder or the system folders only
// (never from the current folder or PATH).
class Library {
 public:
  static std::unique_ptr<Library> Load(const std::string& program_folder, const std::string& name);
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  void* Symbol(const char* name) const;

 private:
  explicit Library(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace platform
