// The program's HTTP/1.1 client: plain GET requests to the update server with
// Basic credentials on every request, a persistent connection, and cookies
// kept for the run. It writes exactly the request bytes the server expects
// and reports every failure as an HttpError whose message the user sees.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cookie_jar.h"
#include "platform/socket.h"
#include "platform/stream.h"

namespace engine {

// A failed request. The message is the text shown to the user: the status
// line of an answer other than a success, "Socket Error # <code>" CR LF
// <description>, "Connection Closed Gracefully.", "Connect timed out.",
// "Read timed out.", or a sentence about a malformed or oversized answer.
class HttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The request was stopped by Cancel().
class HttpCancelled : public HttpError {
 public:
  HttpCancelled() : HttpError("Operation cancelled.") {}
};

// Time and size limits. The server gives no limits of its own; these keep a
// silent or hostile server from hanging or flooding the program. Tests set
// smaller ones.
struct HttpLimits {
  // Name lookup and connect of a request without wait hook; running out gives
  // the socket error 10060.
  std::chrono::milliseconds connect{30'000};
  // Name lookup and connect while a wait hook is set: "Connect timed out.".
  std::chrono::milliseconds hooked_connect{120'000};
  // Longest silence while a text answer arrives: "Read timed out.".
  std::chrono::milliseconds text_read{30'000};
  // A whole text answer, from the request to its last byte: a server that
  // trickles bytes never falls silent for long, yet must not hold the window,
  // which is not served during the update check. "Read timed out.".
  std::chrono::milliseconds text_total{60'000};
  // Longest silence while a download arrives: "Read timed out.".
  std::chrono::milliseconds download_read{60'000};
  // Status line and headers of one answer (also the trailers of a chunked body).
  size_t header_section_bytes = 64 * 1024;
  // Body of a text answer, and the body of a failed answer that is read and
  // dropped; text answers here are a version number, a changelog, a manifest.
  size_t text_body_bytes = 16 * 1024 * 1024;
  // Interim "100 Continue" answers skipped before the real one.
  int interim_answers = 16;
};

class HttpBodySink;  // where a body goes: a text or a stream

class HttpClient {
 public:
  HttpClient(std::string user, std::string password);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // The body of a successful answer (2xx without Location), bytes unchanged.
  // Throws HttpError on every failure. url: "http://host[:port]/path?query".
  std::string GetText(const std::string& url);

  // Writes the body of a successful answer into `destination` from its
  // position. An announced length > 0 first sets the size to position +
  // length; each chunk of a chunked body first sets it to position + chunk
  // length; afterwards a stream longer than what was written is cut back to
  // its position. A failed answer writes nothing. Throws HttpError.
  void Get(const std::string& url, platform::Stream& destination);

  // While a hook is set, every wait for the network lasts at most 20 ms and
  // the hook runs after each wait, whether data came or not; connecting runs
  // on a worker thread and fails after HttpLimits::hooked_connect. An empty
  // hook makes requests block.
  void SetWaitHook(std::function<void()> hook);

  // From inside the hook: the running request drops its connection and throws
  // HttpCancelled after the hook returns. A request started later is not
  // affected.
  void Cancel();

  void SetLimits(const HttpLimits& limits);
  const HttpLimits& Limits() const { return limits_; }

  // Connections opened so far (tests check reuse with it).
  int ConnectionsOpened() const { return connections_opened_; }

 private:
  struct Target;

  static Target ParseTarget(const std::string& url);

  // total: the longest the whole answer may take (text answers), or nothing.
  void Perform(const std::string& url, HttpBodySink& sink, std::chrono::milliseconds read_limit,
               std::optional<std::chrono::milliseconds> total);
  bool Exchange(const Target& target, const std::string& request, HttpBodySink& sink,
                std::chrono::milliseconds read_limit, bool may_retry);
  void Connect(const Target& target);
  platform::ReceiveResult ReceiveSome(std::chrono::milliseconds read_limit);
  void RunHook();

  std::string authorization_;
  HttpLimits limits_;
  std::function<void()> hook_;
  std::atomic<bool> cancelled_{false};
  bool busy_ = false;
  CookieJar cookies_;
  platform::TcpConnection connection_;
  std::string connected_host_;
  uint16_t connected_port_ = 0;
  int connections_opened_ = 0;
  // When the answer in progress must have arrived in full.
  std::chrono::steady_clock::time_point answer_deadline_ = std::chrono::steady_clock::time_point::max();
  std::vector<char> buffer_;
};

}  // namespace engine
