// A TCP connection to a named host, the only network primitive the HTTP client
// needs. Errors are Windows Sockets codes on every system (10061 refused,
// 11001 host not found, ...), so the messages the user sees are the same
// whether the program runs on Windows or in the Linux test build.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Windows Sockets codes used outside the platform layer.
inline constexpr int kSocketTimedOut = 10060;
inline constexpr int kSocketConnectionReset = 10054;
inline constexpr int kSocketConnectionAborted = 10053;

enum class ReceiveStatus {
  Data,      // `length` bytes arrived
  Closed,    // the peer closed its side; no more data will come
  WaitOver,  // nothing arrived within the wait
  Failed,    // `error` holds the Windows Sockets code
};

struct ReceiveResult {
  ReceiveStatus status = ReceiveStatus::Failed;
  size_t length = 0;
  int error = 0;
};

struct ConnectResult;

class TcpConnection {
 public:
  TcpConnection() = default;  // not connected
  ~TcpConnection();
  TcpConnection(TcpConnection&& other) noexcept;
  TcpConnection& operator=(TcpConnection&& other) noexcept;
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  // Looks the host up with the system's resolver and connects to the first
  // address that answers. Blocks for the lookup and for at most `limit` per
  // address attempt; running out of time gives 10060.
  static ConnectResult Connect(const std::string& host, uint16_t port,
                               std::chrono::milliseconds limit);

  bool IsOpen() const;
  // Sends every byte; returns 0 or a Windows Sockets code.
  int SendAll(const void* data, size_t length);
  // Waits at most `wait_milliseconds` (0: only what is already there) for data.
  ReceiveResult Receive(void* buffer, size_t capacity, int wait_milliseconds);
  // Drops the connection at once.
  void Close();

 private:
  using Handle = std::uintptr_t;  // SOCKET on Windows, a descriptor elsewhere
  static constexpr Handle kNoHandle = ~Handle{0};
  explicit TcpConnection(Handle handle) : handle_(handle) {}
  Handle handle_ = kNoHandle;
};

struct ConnectResult {
  TcpConnection connection;  // open when error is 0
  int error = 0;
};

}  // namespace platform
