/*
 * Implements TcpConnection on POSIX sockets and turns every errno and resolver failure into a
 * Windows Sockets code. Connect resolves the host, then tries each address in turn. For each
 * address, ConnectWithin switches the socket to non-blocking, polls for writability until a
 * deadline, then restores the original flags. The first address that connects is kept, with
 * TCP_NODELAY set. SendAll loops until every byte is written. Receive polls once for readability
 * and then reads.
 */
#include "platform/socket.h"

#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <memory>

namespace platform {
namespace {

// The Windows Sockets code for an errno value, so that messages match the
// Windows build.
int WinsockCode(int error) {
  switch (error) {
    case ECONNREFUSED: return 10061;
    case ECONNRESET:
    case EPIPE: return 10054;
    case ETIMEDOUT: return 10060;
    case ENETUNREACH: return 10051;
    case EHOSTUNREACH: return 10065;
    case ECONNABORTED: return 10053;
    case ENETDOWN: return 10050;
    case ENETRESET: return 10052;
    case EHOSTDOWN: return 10064;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case EACCES:
    case EPERM: return 10013;
    case EMFILE:
    case ENFILE: return 10024;
    case ENOBUFS:
    case ENOMEM: return 10055;
    case ENOTCONN: return 10057;
    case EINVAL: return 10022;
    case EINTR: return 10004;
    case EAFNOSUPPORT: return 10047;
    case EINPROGRESS: return 10036;
    case EALREADY: return 10037;
    // Any errno without its own case is offset by 10000, so errno 40 gives 10040.
    default: return 10000 + error;
  }
}

// Translates a getaddrinfo result; a result with no case of its own is reported as 11003.
int LookupCode(int result) {
  switch (result) {
    case EAI_NONAME: return 11001;
    case EAI_AGAIN: return 11002;
    case EAI_FAIL: return 11003;
#ifdef EAI_NODATA
    // Guarded because the macro may be absent; this code and EAI_ADDRFAMILY both give 11004.
    case EAI_NODATA: return 11004;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return 11004;
#endif
    case EAI_MEMORY: return 10055;
    // With EAI_SYSTEM the real reason is in errno, so it goes through WinsockCode.
    case EAI_SYSTEM: return WinsockCode(errno);
    default: return 11003;
  }
}

// Lets a unique_ptr free the address list on every return after a successful lookup.
struct AddressListDeleter {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

// Connects one socket with a deadline; returns 0 or a Windows Sockets code.
int ConnectWithin(int handle, const addrinfo& address, std::chrono::steady_clock::time_point deadline) {
  int flags = fcntl(handle, F_GETFL, 0);
  if (flags < 0 || fcntl(handle, F_SETFL, flags | O_NONBLOCK) < 0) return WinsockCode(errno);
  if (connect(handle, address.ai_addr, address.ai_addrlen) != 0) {
    // A non-blocking connect normally fails with EINPROGRESS; any other error ends this address at
    // once.
    if (errno != EINPROGRESS) return WinsockCode(errno);
    for (;;) {
      // The time left is recomputed on every pass, so EINTR retries and empty polls never stretch
      // the deadline. With a 5000 ms limit, a poll that returns 0 after 5000 ms leads to a count
      // of 0 and 10060.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return 10060;
      pollfd entry{handle, POLLOUT, 0};
      int ready = poll(&entry, 1, static_cast<int>(left.count()));
      if (ready < 0) {
        if (errno == EINTR) continue;
        return WinsockCode(errno);
      }
      if (ready == 0) continue;
      int error = 0;
      socklen_t size = sizeof error;
      // Writability alone does not mean success; SO_ERROR holds the outcome, so a refusal gives
      // ECONNREFUSED and then 10061.
      if (getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return WinsockCode(errno);
      if (error != 0) return WinsockCode(error);
      break;
    }
  }
  // If the flags cannot be restored, the address counts as failed even though it connected.
  if (fcntl(handle, F_SETFL, flags) < 0) return WinsockCode(errno);
  return 0;
}

}  // namespace

ConnectResult TcpConnection::Connect(const std::string& host, uint16_t port,
                                     std::chrono::milliseconds limit) {
  ConnectResult result;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  // AI_NUMERICSERV with the port in decimal means no service-name lookup is made.
  int lookup = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (lookup != 0) {
    result.error = LookupCode(lookup);
    return result;
  }
  std::unique_ptr<addrinfo, AddressListDeleter> addresses(found);
  // This code stays only if the list is empty; otherwise each failing address overwrites it, so
  // the last failure is reported.
  result.error = 11004;  // no address to try
  for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
    // SOCK_CLOEXEC keeps the descriptor from being inherited across exec.
    int handle = socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
    if (handle < 0) {
      result.error = WinsockCode(errno);
      continue;
    }
    // The candidate owns the descriptor, so a failed attempt closes it at the end of the
    // iteration.
    TcpConnection candidate(static_cast<Handle>(handle));
    // Each address gets a fresh full limit, so the whole call can take the limit times the number
    // of addresses.
    int error = ConnectWithin(handle, *address, std::chrono::steady_clock::now() + limit);
    if (error == 0) {
      int on = 1;
      // The result of setsockopt is ignored; the connection is kept either way.
      setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      result.connection = std::move(candidate);
      result.error = 0;
      return result;
    }
    result.error = error;
  }
  return result;
}

int TcpConnection::SendAll(const void* data, size_t length) {
  if (!IsOpen()) return 10057;
  auto bytes = static_cast<const char*>(data);
  while (length > 0) {
    // MSG_NOSIGNAL makes a closed peer produce EPIPE, which becomes 10054, instead of a signal. A
    // partial send advances the pointer and retries with the rest.
    ssize_t sent = send(static_cast<int>(handle_), bytes, length, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return WinsockCode(errno);
    }
    bytes += sent;
    length -= static_cast<size_t>(sent);
  }
  return 0;
}

ReceiveResult TcpConnection::Receive(void* buffer, size_t capacity, int wait_milliseconds) {
  ReceiveResult result;
  if (!IsOpen()) {
    result.error = 10057;
    return result;
  }
  int handle = static_cast<int>(handle_);
  for (;;) {
    pollfd entry{handle, POLLIN, 0};
    // A negative wait is treated as 0, which only checks what is already there.
    int ready = poll(&entry, 1, wait_milliseconds < 0 ? 0 : wait_milliseconds);
    if (ready < 0) {
      if (errno == EINTR) continue;
      result.error = WinsockCode(errno);
      return result;
    }
    if (ready == 0) {
      result.status = ReceiveStatus::WaitOver;
      return result;
    }
    ssize_t got = recv(handle, buffer, capacity, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // If the data is gone by the time recv runs, the call reports WaitOver rather than an error.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        result.status = ReceiveStatus::WaitOver;
        return result;
      }
      result.error = WinsockCode(errno);
      return result;
    }
    // A read of 0 bytes means the peer closed its side.
    result.status = got == 0 ? ReceiveStatus::Closed : ReceiveStatus::Data;
    result.length = static_cast<size_t>(got);
    return result;
  }
}

void TcpConnection::Close() {
  // Resetting to kNoHandle makes Close safe to call twice, and the destructor calls it again.
  if (handle_ != kNoHandle) {
    close(static_cast<int>(handle_));
    handle_ = kNoHandle;
  }
}

}  // namespace platform
