/*
 * Runs a scripted HTTP server on loopback. An accept thread polls the listener and starts one
 * thread per connection. Each connection thread buffers bytes until an empty line ends a request
 * head, records the head under the mutex and hands an Exchange to the handler. Exchange holds a
 * reference to that thread's handle variable, so Close or Reset in the handler sets it to -1 and
 * ends the thread's loop. Stop sets the atomic flag, shuts down open sockets, wakes stalls and
 * joins every thread; every poll times out after a short slice so each loop soon sees the flag.
 */
#include "tests/support/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>

namespace test_support {
namespace {

// Upper bound on each blocking poll, so accept and connection loops notice stopping_ within about
// this time.
constexpr std::chrono::milliseconds kPollSlice{20};
// A head still without an empty line after more than 1 MiB ends the connection.
constexpr size_t kLargestRequest = 1024 * 1024;

// Lowercases only the head and needs a line break before the header name, so a status line or body
// text cannot match; with no empty line the whole answer is searched.
bool HeadSaysClose(std::string_view answer) {
  std::string head(answer.substr(0, answer.find("\r\n\r\n")));
  std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return head.find("\r\nconnection: close") != std::string::npos;
}

}  // namespace

// Returns the text between the first and second spaces, e.g. "GET /a?b=1 HTTP/1.1" gives "/a?b=1";
// no space gives an empty string, and no second space gives the rest of the request.
std::string Exchange::Target() const {
  size_t start = request_.find(' ');
  if (start == std::string::npos) return {};
  size_t end = request_.find(' ', start + 1);
  return request_.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

void Exchange::Send(std::string_view bytes) {
  // send may write fewer bytes than asked, so this loops; MSG_NOSIGNAL turns a closed peer into an
  // error instead of SIGPIPE.
  while (!bytes.empty() && handle_ >= 0) {
    ssize_t sent = send(handle_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return;  // the client went away; the test sees it from the client's side
    }
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
}

void Exchange::SendInPieces(std::string_view bytes, const std::vector<size_t>& sizes,
                            std::chrono::milliseconds pause) {
  size_t index = 0;
  while (!bytes.empty() && handle_ >= 0 && !server_.stopping_) {
    // The piece size is sizes[index], and the last size repeats past the end. An empty list sends
    // everything at once. The clamp stops a size of 0 from looping forever. For example, sizes
    // {2,5} over 10 bytes give pieces of 2, 5 and 3.
    size_t size = sizes.empty() ? bytes.size() : sizes[std::min(index, sizes.size() - 1)];
    size = std::clamp<size_t>(size, 1, bytes.size());
    Send(bytes.substr(0, size));
    bytes.remove_prefix(size);
    ++index;
    // No pause after the last piece.
    if (!bytes.empty() && pause.count() > 0) Stall(pause);
  }
}

void Exchange::SendByteByByte(std::string_view bytes, std::chrono::milliseconds pause) {
  SendInPieces(bytes, {1}, pause);
}

void Exchange::Stall(std::chrono::milliseconds time) { server_.WaitStopped(time); }

void Exchange::Close() {
  // The lock is needed because Stop walks open_handles_ under it. Setting handle_ to -1 writes
  // through to the connection thread's local handle, which ends its loop and keeps it from closing
  // the socket a second time.
  std::lock_guard lock(server_.mutex_);
  if (handle_ < 0) return;
  shutdown(handle_, SHUT_WR);
  close(handle_);
  std::erase(server_.open_handles_, handle_);
  handle_ = -1;
}

void Exchange::Reset() {
  std::lock_guard lock(server_.mutex_);
  if (handle_ < 0) return;
  // SO_LINGER with a zero timeout makes close send RST and drop any unsent data.
  linger abort{1, 0};
  setsockopt(handle_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  close(handle_);
  std::erase(server_.open_handles_, handle_);
  handle_ = -1;
}

LoopbackServer::LoopbackServer(Handler handler, uint16_t port) : handler_(std::move(handler)) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("loopback server: no socket");
  int on = 1;
  // Lets a fixed port be bound again while earlier connections on it are still in TIME_WAIT.
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  socklen_t size = sizeof address;
  // getsockname reads back the port the system chose when port is 0.
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    close(listener_);
    throw std::runtime_error("loopback server: cannot listen");
  }
  port_ = ntohs(address.sin_port);
  // The thread starts only after listener_ and port_ are set, since AcceptLoop reads them.
  accept_thread_ = std::thread([this] { AcceptLoop(); });
}

LoopbackServer::LoopbackServer(std::map<std::string, std::string> routes)
    : LoopbackServer([routes = std::move(routes)](Exchange& exchange) { AnswerFromRoutes(exchange, routes); }) {}

void LoopbackServer::AnswerFromRoutes(Exchange& exchange, const std::map<std::string, std::string>& routes) {
  // Matches the whole target, query string included; anything else gets the empty 404.
  auto found = routes.find(exchange.Target());
  const std::string answer = found != routes.end() ? found->second
                                                   : std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  exchange.Send(answer);
  if (HeadSaysClose(answer)) exchange.Close();
}

LoopbackServer::~LoopbackServer() { Stop(); }

std::string LoopbackServer::Url(std::string_view target) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
}

std::vector<std::string> LoopbackServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool LoopbackServer::WaitStopped(std::chrono::milliseconds time) {
  std::unique_lock lock(mutex_);
  // Returns true once stopping, false when the time runs out first.
  return stop_signal_.wait_for(lock, time, [this] { return stopping_.load(); });
}

void LoopbackServer::Stop() {
  {
    std::lock_guard lock(mutex_);
    // A second Stop returns here once the accept thread has been joined.
    if (stopping_ && !accept_thread_.joinable()) return;
    stopping_ = true;
    // Wakes a connection thread blocked in send to a client that does not read.
    for (int handle : open_handles_) shutdown(handle, SHUT_RDWR);
  }
  stop_signal_.notify_all();
  // The accept thread is joined before the swap, so no connection thread is added after the list
  // is taken.
  if (accept_thread_.joinable()) accept_thread_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(connection_threads_);
  }
  // Joins outside the lock because each Serve takes the mutex when it ends.
  for (std::thread& thread : threads) thread.join();
  if (listener_ >= 0) {
    close(listener_);
    listener_ = -1;
  }
}

void LoopbackServer::AcceptLoop() {
  int connection_number = 0;
  while (!stopping_) {
    pollfd entry{listener_, POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(kPollSlice.count())) <= 0) continue;
    int handle = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept is skipped, and the loop polls again.
    if (handle < 0) continue;
    ++connections_accepted_;
    std::lock_guard lock(mutex_);
    // Checked again under the lock, because Stop shuts down open handles under this lock and would
    // not reach a handle added after it.
    if (stopping_) {
      close(handle);
      break;
    }
    open_handles_.push_back(handle);
    // Connection numbers start at 1 and count only accepted connections.
    connection_threads_.emplace_back([this, handle, number = ++connection_number] { Serve(handle, number); });
  }
}

void LoopbackServer::Serve(int handle, int connection_number) {
  std::string received;
  char buffer[16 * 1024];
  // Serves as many heads as the buffer holds before reading again, so pipelined requests are
  // answered in order.
  while (!stopping_ && handle >= 0) {
    size_t end = received.find("\r\n\r\n");
    if (end == std::string::npos) {
      if (received.size() > kLargestRequest) break;
      pollfd entry{handle, POLLIN, 0};
      int ready = poll(&entry, 1, static_cast<int>(kPollSlice.count()));
      if (ready <= 0) continue;
      ssize_t got = recv(handle, buffer, sizeof buffer, 0);
      if (got <= 0) break;  // the client closed or reset
      received.append(buffer, static_cast<size_t>(got));
      continue;
    }
    std::string request = received.substr(0, end + 4);
    received.erase(0, end + 4);
    int index = 0;
    {
      std::lock_guard lock(mutex_);
      // The index counts requests across all connections, in the order they are recorded.
      index = static_cast<int>(requests_.size());
      requests_.push_back(request);
    }
    Exchange exchange(*this, handle, std::move(request), connection_number, index);
    // Runs on this connection thread; the handler may set handle to -1 through the Exchange.
    handler_(exchange);
  }
  std::lock_guard lock(mutex_);
  // A handle below 0 means the handler already closed it and took it out of open_handles_.
  if (handle >= 0) {
    close(handle);
    std::erase(open_handles_, handle);
  }
}

}  // namespace test_support
