#pragma once
// One line per request, from many worker threads: time, client address,
// method, target, status and body bytes sent. Request headers are never
// written, so the credentials cannot reach the log.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

class RequestLog {
public:
  // Appends to `path`; an empty path means stderr. Throws std::runtime_error
  // when the file cannot be opened.
  explicit RequestLog(const std::string& path);

  void record(std::string_view client, std::string_view method, std::string_view target, int status,
              uint64_t bytes_sent);
  // A line of the server's own (start-up, shutdown).
  void note(std::string_view text);

private:
  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  void write_line(const std::string& line);

  std::unique_ptr<std::FILE, FileCloser> owned_;
  std::FILE* out_;
  std::mutex mutex_;
};

// Replaces control characters, '\\', '"' and bytes above 126 by \xHH, so that a
// request target cannot forge or break log lines.
std::string escape_for_log(std::string_view text);
