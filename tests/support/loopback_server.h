// A scripted HTTP server on 127.0.0.1 for tests. It listens on a free port,
// records every request as raw bytes (up to and including the empty line) and
// lets the test answer each one with exact bytes: whole, in pieces, byte by
// byte, after a stall, followed by a close or a reset, or keeping the
// connection for the next request. Each connection runs on its own thread;
// the destructor stops everything without waiting for a silent client.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace test_support {

class LoopbackServer;

// One request on one connection, as the handler sees it. The connection stays
// open for the next request unless the handler closes or resets it.
class Exchange {
 public:
  const std::string& Request() const { return request_; }
  std::string Target() const;  // the request target of the request line
  int Connection() const { return connection_number_; }  // 1 for the first connection
  int Index() const { return index_; }  // 0 for the server's first request

  void Send(std::string_view bytes);
  // Sends the bytes in pieces of the given sizes (the last size repeats),
  // pausing between pieces.
  void SendInPieces(std::string_view bytes, const std::vector<size_t>& sizes,
                    std::chrono::milliseconds pause = std::chrono::milliseconds(0));
  void SendByteByByte(std::string_view bytes, std::chrono::milliseconds pause = std::chrono::milliseconds(0));
  // Waits without sending; returns early when the server stops.
  void Stall(std::chrono::milliseconds time);
  void Close();  // orderly close (FIN)
  void Reset();  // abortive close (RST)
  bool Closed() const { return handle_ < 0; }

 private:
  friend class LoopbackServer;
  Exchange(LoopbackServer& server, int& handle, std::string request, int connection_number, int index)
      : server_(server), handle_(handle), request_(std::move(request)),
        connection_number_(connection_number), index_(index) {}

  LoopbackServer& server_;
  int& handle_;
  std::string request_;
  int connection_number_;
  int index_;
};

class LoopbackServer {
 public:
  using Handler = std::function<void(Exchange&)>;

  // port 0: a free port chosen by the system.
  explicit LoopbackServer(Handler handler, uint16_t port = 0);
  // Answers each request target with its raw answer bytes, others with an
  // empty 404; closes after an answer whose head says "Connection: close".
  explicit LoopbackServer(std::map<std::string, std::string> routes);
  // What the routes mode does for one request, for handlers that answer most
  // requests from routes and a few themselves.
  static void AnswerFromRoutes(Exchange& exchange, const std::map<std::string, std::string>& routes);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  uint16_t Port() const { return port_; }
  // "http://127.0.0.1:<port>" + target.
  std::string Url(std::string_view target) const;
  std::vector<std::string> Requests() const;
  int ConnectionsAccepted() const { return connections_accepted_; }
  void Stop();

 private:
  friend class Exchange;
  void AcceptLoop();
  void Serve(int handle, int connection_number);
  bool WaitStopped(std::chrono::milliseconds time);  // true when stopping

  Handler handler_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_accepted_{0};
  mutable std::mutex mutex_;
  std::condition_variable stop_signal_;
  std::vector<std::string> requests_;
  std::vector<int> open_handles_;
  std::vector<std::thread> connection_threads_;
  std::thread accept_thread_;
};

}  // namespace test_support
