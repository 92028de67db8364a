/*
 * Implements TcpConnection on Windows Sockets, whose codes are already the ones the interface
 * reports. Connect first makes sure the library is started, then resolves the host and tries each
 * address with ConnectWithin. ConnectWithin makes the socket non-blocking, waits with select for
 * writability or failure until a per-address deadline, then makes it blocking again. SendAll and
 * Receive pass at most 0x40000000 bytes per system call, because those calls take int lengths.
 */
#include "platform/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <memory>

namespace platform {
namespace {

// Windows Sockets is started once, on first use, and cleaned up at exit.
class SocketLibrary {
 public:
  SocketLibrary() {
    WSADATA data;
    // Version 2.2 is requested; started_ records success, so the destructor only cleans up a start
    // that worked.
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~SocketLibrary() {
    if (started_) WSACleanup();
  }
  SocketLibrary(const SocketLibrary&) = delete;
  SocketLibrary& operator=(const SocketLibrary&) = delete;
  bool Started() const { return started_; }

 private:
  bool started_ = false;
};

bool StartSocketLibrary() {
  // The function-local static is built on the first call and destroyed at exit. A failed start is
  // never retried, so every later Connect gets WSASYSNOTREADY.
  static SocketLibrary library;
  return library.Started();
}

struct AddressListDeleter {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

bool SetBlocking(SOCKET handle, bool blocking) {
  u_long non_blocking = blocking ? 0 : 1;
  // A nonzero argument to FIONBIO makes the socket non-blocking. On failure the reason is left for
  // WSAGetLastError.
  return ioctlsocket(handle, FIONBIO, &non_blocking) == 0;
}

// Connects one socket with a deadline; returns 0 or a Windows Sockets code.
int ConnectWithin(SOCKET handle, const addrinfo& address, std::chrono::steady_clock::time_point deadline) {
  if (!SetBlocking(handle, false)) return WSAGetLastError();
  if (connect(handle, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0) {
    int error = WSAGetLastError();
    // A non-blocking connect reports WSAEWOULDBLOCK while it is in progress; any other code ends
    // this address.
    if (error != WSAEWOULDBLOCK) return error;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // The time left is recomputed on every pass, so a select that returns 0 loops back here and
      // ends with WSAETIMEDOUT.
      if (left.count() <= 0) return WSAETIMEDOUT;
      fd_set writable;
      fd_set failed;
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      FD_SET(handle, &writable);
      FD_SET(handle, &failed);
      // Splits the milliseconds left into seconds and microseconds; 2350 ms becomes 2 s and 350000
      // µs.
      timeval wait{static_cast<long>(left.count() / 1000), static_cast<long>((left.count() % 1000) * 1000)};
      int ready = select(0, nullptr, &writable, &failed, &wait);
      if (ready == SOCKET_ERROR) return WSAGetLastError();
      if (ready == 0) continue;
      int socket_error = 0;
      int size = sizeof socket_error;
      if (getsockopt(handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&socket_error), &size) != 0) {
        return WSAGetLastError();
      }
      // SO_ERROR is checked first; a socket in the failed set whose SO_ERROR is 0 is reported as
      // WSAECONNREFUSED.
      if (socket_error != 0) return socket_error;
      if (FD_ISSET(handle, &failed)) return WSAECONNREFUSED;
      break;
    }
  }
  // Blocking mode is restored so that SendAll and Receive wait inside the system calls.
  if (!SetBlocking(handle, true)) return WSAGetLastError();
  return 0;
}

}  // namespace

ConnectResult TcpConnection::Connect(const std::string& host, uint16_t port,
                                     std::chrono::milliseconds limit) {
  ConnectResult result;
  if (!StartSocketLibrary()) {
    // Without a started library, no lookup is attempted.
    result.error = WSASYSNOTREADY;
    return result;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  // getaddrinfo reports Windows Sockets codes itself (11001, 11004, ...).
  int lookup = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (lookup != 0) {
    result.error = lookup;
    return result;
  }
  std::unique_ptr<addrinfo, AddressListDeleter> addresses(found);
  // This code stays only if the address list is empty; otherwise the last failing address's code
  // replaces it.
  result.error = WSANO_DATA;
  for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
    SOCKET handle = socket(address->ai_family, address->ai_socktype, address->ai_protocol);
    if (handle == INVALID_SOCKET) {
      result.error = WSAGetLastError();
      continue;
    }
    // The candidate owns the socket, so a failed attempt closes it when the iteration ends.
    TcpConnection candidate(static_cast<Handle>(handle));
    // Each address gets a fresh full limit.
    int error = ConnectWithin(handle, *address, std::chrono::steady_clock::now() + limit);
    if (error == 0) {
      BOOL on = TRUE;
      setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
      result.connection = std::move(candidate);
      result.error = 0;
      return result;
    }
    result.error = error;
  }
  return result;
}

int TcpConnection::SendAll(const void* data, size_t length) {
  if (!IsOpen()) return WSAENOTCONN;
  auto bytes = static_cast<const char*>(data);
  while (length > 0) {
    // The int cap means a 3 GiB buffer goes out in several calls of at most 0x40000000 bytes;
    // partial sends advance the pointer.
    int piece = length > 0x40000000 ? 0x40000000 : static_cast<int>(length);
    int sent = send(static_cast<SOCKET>(handle_), bytes, piece, 0);
    if (sent == SOCKET_ERROR) return WSAGetLastError();
    bytes += sent;
    length -= static_cast<size_t>(sent);
  }
  return 0;
}

ReceiveResult TcpConnection::Receive(void* buffer, size_t capacity, int wait_milliseconds) {
  ReceiveResult result;
  if (!IsOpen()) {
    result.error = WSAENOTCONN;
    return result;
  }
  SOCKET handle = static_cast<SOCKET>(handle_);
  // A negative wait is treated as 0, so select only checks what is already there.
  if (wait_milliseconds < 0) wait_milliseconds = 0;
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(handle, &readable);
  // 1500 ms becomes 1 s and 500000 µs.
  timeval wait{wait_milliseconds / 1000, (wait_milliseconds % 1000) * 1000};
  int ready = select(0, &readable, nullptr, nullptr, &wait);
  if (ready == SOCKET_ERROR) {
    result.error = WSAGetLastError();
    return result;
  }
  if (ready == 0) {
    result.status = ReceiveStatus::WaitOver;
    return result;
  }
  // Capping keeps the int conversion positive; one call returns at most 0x40000000 bytes even if
  // the buffer is larger.
  int piece = capacity > 0x40000000 ? 0x40000000 : static_cast<int>(capacity);
  int got = recv(handle, static_cast<char*>(buffer), piece, 0);
  if (got == SOCKET_ERROR) {
    result.error = WSAGetLastError();
    return result;
  }
  // A read of 0 bytes means the peer closed its side.
  result.status = got == 0 ? ReceiveStatus::Closed : ReceiveStatus::Data;
  result.length = static_cast<size_t>(got);
  return result;
}

void TcpConnection::Close() {
  // Resetting the handle makes a second Close, including the destructor's, do nothing.
  if (handle_ != kNoHandle) {
    closesocket(static_cast<SOCKET>(handle_));
    handle_ = kNoHandle;
  }
}

}  // namespace platform
