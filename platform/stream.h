// A byte stream with a size and a position, as the HTTP client writes a body into
// it. File streams (file_stream.h) and memory streams implement it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class Stream {
 public:
  virtual ~Stream() = default;
  virtual int64_t Size() const = 0;
  virtual int64_t Position() const = 0;
  // Sets the size; the position is kept unless it lies beyond the new end.
  // Raises an error when the system refuses (a full disk, say).
  virtual void SetSize(int64_t size) = 0;
  // Writes at the position and advances it. Raises an error on failure.
  virtual void Write(const void* data, size_t length) = 0;
};

class MemoryStream final : public Stream {
 public:
  int64_t Size() const override { return static_cast<int64_t>(data_.size()); }
  int64_t Position() const override { return position_; }
  void SetSize(int64_t size) override {
    data_.resize(static_cast<size_t>(size));
    if (position_ > size) position_ = size;
  }
  void Write(const void* data, size_t length) override {
    size_t end = static_cast<size_t>(position_) + length;
    if (end > data_.size()) data_.resize(end);
    data_.replace(static_cast<size_t>(position_), length, static_cast<const char*>(data), length);
    position_ = static_cast<int64_t>(end);
  }
  const std::string& Data() const { return data_; }

 private:
  std::string data_;
  int64_t position_ = 0;
};

}  // namespace platform
