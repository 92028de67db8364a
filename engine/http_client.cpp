#include "engine/http_client.h"

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "engine/base64.h"
#include "engine/http_response_parser.h"
#include "engine/socket_errors.h"

namespace engine {
namespace {

// Big enough that a fast local transfer needs few receive calls and few
// writes into the file.
constexpr size_t kReceiveBufferBytes = 256 * 1024;
// The longest wait while a hook is set: the window stays served at least
// this often.
constexpr std::chrono::milliseconds kWaitSlice{20};
// The worker's own connect limit lies beyond the caller's, so that the caller
// decides and reports "Connect timed out.".
constexpr std::chrono::milliseconds kWorkerConnectMargin{5'000};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerText(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), Lower);
  return lower;
}

int WaitMilliseconds(std::chrono::nanoseconds wait) {
  auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
  return static_cast<int>(std::clamp<int64_t>(milliseconds, 0, INT_MAX));
}

// A request that fails midway drops its connection: what is left of the
// answer would otherwise be read as the start of the next one.
class DropOnError {
 public:
  explicit DropOnError(platform::TcpConnection& connection) : connection_(connection) {}
  ~DropOnError() {
    if (armed_ && std::uncaught_exceptions() > exceptions_) connection_.Close();
  }
  // The answer was read to its end: a failure reported now leaves the
  // connection fit for the next request.
  void Disarm() { armed_ = false; }
  DropOnError(const DropOnError&) = delete;
  DropOnError& operator=(const DropOnError&) = delete;

 private:
  platform::TcpConnection& connection_;
  int exceptions_ = std::uncaught_exceptions();
  bool armed_ = true;
};

}  // namespace

// Where the URL leads: the pieces of "http://host[:port]/path?query".
struct HttpClient::Target {
  std::string host;         // for the resolver, without IPv6 brackets
  std::string host_header;  // as in the URL, ":port" only when not 80
  uint16_t port = 80;
  std::string request_target;  // path and query, backslashes sent as "/"
  std::string path;            // without the query, for cookies
};

// Where a successful answer's body goes.
class HttpBodySink {
 public:
  virtual ~HttpBodySink() = default;
  virtual void Begin(BodyFraming framing, uint64_t content_length) = 0;
  virtual void ChunkStart(uint64_t size) = 0;
  virtual void Write(std::string_view bytes) = 0;
  virtual void End() = 0;
};

namespace {

std::string TooLargeMessage(size_t limit) {
  return "The answer is larger than " + std::to_string(limit) + " bytes.";
}

class TextSink final : public HttpBodySink {
 public:
  TextSink(std::string& text, size_t limit) : text_(text), limit_(limit) {}
  void Begin(BodyFraming framing, uint64_t content_length) override {
    if (framing == BodyFraming::Length) {
      if (content_length > limit_) throw HttpError(TooLargeMessage(limit_));
      text_.reserve(static_cast<size_t>(content_length));
    }
  }
  void ChunkStart(uint64_t) override {}
  void Write(std::string_view bytes) override {
    if (bytes.size() > limit_ - text_.size()) throw HttpError(TooLargeMessage(limit_));
    text_.append(bytes);
  }
  void End() override {}

 private:
  std::string& text_;
  size_t limit_;
};

class StreamSink final : public HttpBodySink {
 public:
  explicit StreamSink(platform::Stream& stream) : stream_(stream) {}
  // Sizing the file up front lets the progress display show the full size
  // while the position counts the bytes that arrived.
  void Begin(BodyFraming framing, uint64_t content_length) override {
    if (framing == BodyFraming::Length && content_length > 0) {
      stream_.SetSize(stream_.Position() + static_cast<int64_t>(content_length));
    }
  }
  void ChunkStart(uint64_t size) override { stream_.SetSize(stream_.Position() + static_cast<int64_t>(size)); }
  void Write(std::string_view bytes) override { stream_.Write(bytes.data(), bytes.size()); }
  void End() override {
    if (stream_.Size() > stream_.Position()) stream_.SetSize(stream_.Position());
  }

 private:
  platform::Stream& stream_;
};

bool IsSuccess(const ResponseHead& head) {
  return head.status_code >= 200 && head.status_code <= 299 && head.Find("Location") == nullptr;
}

}  // namespace

HttpClient::HttpClient(std::string user, std::string password)
    : authorization_(Base64Encode(user + ":" + password)), buffer_(kReceiveBufferBytes) {}

HttpClient::~HttpClient() = default;

void HttpClient::SetWaitHook(std::function<void()> hook) { hook_ = std::move(hook); }

void HttpClient::Cancel() { cancelled_ = true; }

void HttpClient::SetLimits(const HttpLimits& limits) { limits_ = limits; }

std::string HttpClient::GetText(const std::string& url) {
  std::string text;
  TextSink sink(text, limits_.text_body_bytes);
  Perform(url, sink, limits_.text_read, limits_.text_total);
  return text;
}

void HttpClient::Get(const std::string& url, platform::Stream& destination) {
  StreamSink sink(destination);
  Perform(url, sink, limits_.download_read, std::nullopt);
}

HttpClient::Target HttpClient::ParseTarget(const std::string& url) {
  Target target;
  std::string_view rest = url;
  if (rest.size() < 7 || LowerText(rest.substr(0, 7)) != "http://") throw HttpError("Invalid URL: " + url);
  rest.remove_prefix(7);
  size_t authority_end = rest.find_first_of("/\\?");
  std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  std::string_view host = authority;
  std::string_view port;
  bool has_port = false;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) throw HttpError("Invalid URL: " + url);
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') throw HttpError("Invalid URL: " + url);
      port = after.substr(1);
      has_port = true;
    }
    target.host = std::string(host.substr(1, host.size() - 2));
  } else {
    size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
      has_port = true;
    }
    target.host = std::string(host);
  }
  if (target.host.empty()) throw HttpError("Invalid URL: " + url);
  if (has_port) {
    unsigned number = 0;
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      throw HttpError("Invalid URL: " + url);
    }
    for (char digit : port) number = number * 10 + static_cast<unsigned>(digit - '0');
    if (number == 0 || number > 65535) throw HttpError("Invalid URL: " + url);
    target.port = static_cast<uint16_t>(number);
  }
  target.host_header = std::string(host);
  if (target.port != 80) target.host_header += ":" + std::to_string(target.port);
  target.request_target = std::string(rest);
  std::replace(target.request_target.begin(), target.request_target.end(), '\\', '/');
  if (target.request_target.empty() || target.request_target.front() != '/') {
    target.request_target.insert(0, "/");
  }
  target.path = target.request_target.substr(0, target.request_target.find('?'));

  return target;
}

void HttpClient::Perform(const std::string& url, HttpBodySink& sink, std::chrono::milliseconds read_limit,
                         std::optional<std::chrono::milliseconds> total) {
  // A hook that serves the window could start another request; one connection
  // cannot carry two at once.
  if (busy_) throw HttpError("Another request is still running.");
  busy_ = true;
  struct Idle {
    bool& busy;
    ~Idle() { busy = false; }
  } idle{busy_};
  cancelled_ = false;
  answer_deadline_ = total ? std::chrono::steady_clock::now() + *total : std::chrono::steady_clock::time_point::max();

  Target target = ParseTarget(url);
  std::string cookie = cookies_.CookieHeader(LowerText(target.host), target.path, CookieJar::Clock::now());
  std::string request = "GET " + target.request_target + " HTTP/1.1\r\n";
  request += "Host: " + target.host_header + "\r\n";
  request += "Accept: text/html, */*\r\n";
  request += "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";
  request += "Authorization: Basic " + authorization_ + "\r\n";
  if (!cookie.empty()) request += "Cookie: " + cookie + "\r\n";
  request += "\r\n";

  for (;;) {
    bool reused = connection_.IsOpen() && connected_host_ == target.host && connected_port_ == target.port;
    if (!reused) {
      connection_.Close();
      Connect(target);
    }
    // A kept connection that the server has closed meanwhile fails before any
    // byte of the answer; the request then goes once more on a new one.
    if (Exchange(target, request, sink, read_limit, reused)) return;
  }
}

void HttpClient::Connect(const Target& target) {
  platform::ConnectResult result;
  if (!hook_) {
    result = platform::TcpConnection::Connect(target.host, target.port, limits_.connect);
  } else {
    // The lookup can block for long inside the system; a worker does it while
    // the caller keeps serving the hook. An abandoned worker ends on its own,
    // its connection closing with the shared state.
    struct Pending {
      std::mutex mutex;
      std::condition_variable finished_signal;
      bool finished = false;
      platform::ConnectResult result;
    };
    auto pending = std::make_shared<Pending>();
    std::thread([pending, host = target.host, port = target.port,
                 limit = limits_.hooked_connect + kWorkerConnectMargin] {
      platform::ConnectResult done = platform::TcpConnection::Connect(host, port, limit);
      std::lock_guard lock(pending->mutex);
      pending->result = std::move(done);
      pending->finished = true;
      pending->finished_signal.notify_all();
    }).detach();
    auto started = std::chrono::steady_clock::now();
    for (;;) {
      bool finished = false;
      {
        std::unique_lock lock(pending->mutex);
        finished = pending->finished_signal.wait_for(lock, kWaitSlice, [&] { return pending->finished; });
        if (finished) result = std::move(pending->result);
      }
      RunHook();
      if (finished) break;
      if (std::chrono::steady_clock::now() - started >= limits_.hooked_connect) {
        throw HttpError("Connect timed out.");
      }
    }
  }
  if (result.error != 0) throw HttpError(SocketErrorMessage(result.error));
  connection_ = std::move(result.connection);
  connected_host_ = target.host;
  connected_port_ = target.port;
  ++connections_opened_;
}

void HttpClient::RunHook() {
  if (!hook_) return;
  auto hook = hook_;  // the hook may replace itself
  hook();
  if (cancelled_) {
    connection_.Close();
    throw HttpCancelled();
  }
}

platform::ReceiveResult HttpClient::ReceiveSome(std::chrono::milliseconds read_limit) {
  auto started = std::chrono::steady_clock::now();
  // With a hook, the first look only takes what has already arrived: writing
  // the previous block has used up part of the slice since the last hook, and
  // a full slice on top of it would leave the window unserved for longer.
  bool first_look = true;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    auto waited = now - started;
    if (waited >= read_limit || now >= answer_deadline_) {
      connection_.Close();
      throw HttpError("Read timed out.");
    }
    std::chrono::nanoseconds wait = std::min<std::chrono::nanoseconds>(read_limit - waited, answer_deadline_ - now);
    if (hook_) {
      wait = first_look ? std::chrono::nanoseconds::zero() : std::min<std::chrono::nanoseconds>(wait, kWaitSlice);
    }
    first_look = false;
    platform::ReceiveResult got = connection_.Receive(buffer_.data(), buffer_.size(), WaitMilliseconds(wait));
    RunHook();
    if (got.status != platform::ReceiveStatus::WaitOver) return got;
  }
}

bool HttpClient::Exchange(const Target& target, const std::string& request, HttpBodySink& sink,
                          std::chrono::milliseconds read_limit, bool may_retry) {
  DropOnError drop_on_error(connection_);
  if (int error = connection_.SendAll(request.data(), request.size()); error != 0) {
    connection_.Close();
    if (may_retry) return false;
    throw HttpError(SocketErrorMessage(error));
  }

  HttpResponseParser parser({limits_.header_section_bytes, limits_.interim_answers});
  bool any_byte = false;
  bool head_seen = false;
  bool success = false;
  bool leftover = false;
  uint64_t dropped = 0;
  for (bool complete = false; !complete;) {
    platform::ReceiveResult got = ReceiveSome(read_limit);
    if (got.status == platform::ReceiveStatus::Failed) {
      connection_.Close();
      if (may_retry && !any_byte) return false;
      throw HttpError(SocketErrorMessage(got.error));
    }
    if (got.status == platform::ReceiveStatus::Closed) {
      connection_.Close();
      if (may_retry && !any_byte) return false;
      if (parser.Finish().event != HttpResponseParser::Event::Complete) {
        if (head_seen && !success) throw HttpError(parser.Head().status_line);
        throw HttpError("Connection Closed Gracefully.");
      }
      break;
    }
    any_byte = true;
    std::string_view input(buffer_.data(), got.length);
    for (bool more = true; more;) {
      HttpResponseParser::Step step = parser.Parse(input);
      input.remove_prefix(step.consumed);
      switch (step.event) {
        case HttpResponseParser::Event::NeedMore:
          more = false;
          break;
        case HttpResponseParser::Event::Head: {
          head_seen = true;
          const ResponseHead& head = parser.Head();
          auto now = CookieJar::Clock::now();
          std::string host = LowerText(target.host);
          for (const auto& [name, value] : head.headers) {
            std::string lower = LowerText(name);
            if (lower == "set-cookie") cookies_.Store(value, host, target.path, now);
            if (lower == "set-cookie2") cookies_.StoreVersion2(value, host, target.path, now);
          }
          success = IsSuccess(head);
          if (success) sink.Begin(parser.Framing(), parser.ContentLength());
          break;
        }
        case HttpResponseParser::Event::ChunkStart:
          if (success) sink.ChunkStart(step.chunk_size);
          break;
        case HttpResponseParser::Event::Body:
          if (success) {
            sink.Write(step.body);
          } else {
            dropped += step.body.size();
            // Nobody reads it; past the limit the connection is given up instead.
            if (dropped > limits_.text_body_bytes) throw HttpError(parser.Head().status_line);
          }
          break;
        case HttpResponseParser::Event::Complete:
          complete = true;
          leftover = !input.empty();
          more = false;
          break;
        case HttpResponseParser::Event::Malformed:
        case HttpResponseParser::Event::Truncated:
          throw HttpError(parser.Error());
      }
    }
  }
  // Bytes beyond the answer mean the server and client disagree on framing.
  if (!parser.ConnectionReusable() || leftover) connection_.Close();
  drop_on_error.Disarm();
  if (!success) throw HttpError(parser.Head().status_line);
  sink.End();
  return true;
}

}  // namespace engine
