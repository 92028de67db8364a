#pragma once
// Opening a file by a name that came from a request, without ever leaving a
// given folder: no "..", no absolute names, no symbolic link that points out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// An open regular file, closed when the object goes.
class OpenFile {
public:
  // Takes ownership of the descriptor and notes what it is.
  explicit OpenFile(int descriptor);
  OpenFile(OpenFile&& other) noexcept
      : descriptor_(other.descriptor_), regular_(other.regular_), size_(other.size_) {
    other.descriptor_ = -1;
  }
  OpenFile& operator=(OpenFile&&) = delete;
  OpenFile(const OpenFile&) = delete;
  ~OpenFile();

  bool is_regular() const { return regular_; }
  uint64_t size() const { return size_; }
  // Reads up to `length` bytes at `offset`; returns the count, 0 at the end, -1 on an error.
  long read_at(uint64_t offset, char* buffer, size_t length) const;

private:
  int descriptor_;
  bool regular_ = false;
  uint64_t size_ = 0;
};

// True when `relative` may be joined to a folder: not empty, no NUL, no
// backslash, not starting with "/", and no ".." segment.
bool is_safe_relative_name(std::string_view relative);

// Opens folder/relative when the name is safe, the file exists, is a regular
// file and its real path (links resolved) lies inside `real_folder`, which must
// itself be a real path. Returns nothing otherwise.
std::optional<OpenFile> open_confined(const std::string& real_folder, std::string_view relative);

// The real path of an existing folder, or nothing.
std::optional<std::string> real_folder_path(const std::string& path);
