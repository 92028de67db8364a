#include "engine/http_client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "tests/support/loopback_server.h"

namespace {

using engine::HttpClient;
using engine::HttpError;
using std::chrono::milliseconds;
using test_support::Exchange;
using test_support::LoopbackServer;

const char kUser[] = "Morvo";
const char kPassword[] = "Ab3dE6gH9k";
const char kAuthorization[] = "Authorization: Basic TW9ydm86QWIzZEU2Z0g5aw==\r\n";

std::string Ok(std::string_view body, std::string_view extra_headers = "") {
  return "HTTP/1.1 200 OK\r\n" + std::string(extra_headers) + "Content-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + std::string(body);
}

std::string Chunked(const std::vector<std::string>& chunks, std::string_view status = "200 OK") {
  std::string answer = "HTTP/1.1 " + std::string(status) + "\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (const std::string& chunk : chunks) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
    answer += size + chunk + "\r\n";
  }
  return answer + "0\r\n\r\n";
}

// The message of the HttpError the call throws, or "no error: <result>".
template <typename Call>
std::string ErrorOf(Call call) {
  try {
    return "no error: " + call();
  } catch (const HttpError& error) {
    return error.what();
  }
}

TEST(HttpClient, SendsExactlyTheExpectedRequestBytes) {
  LoopbackServer server([](Exchange& exchange) {
    exchange.Send(exchange.Index() == 0 ? Ok("13", "Set-Cookie: sid=42; Path=/\r\n") : Ok("x"));
  });
  HttpClient client(kUser, kPassword);
  std::string host = "Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n";
  std::string common = host + "Accept: text/html, */*\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n" +
                       kAuthorization;

  EXPECT_EQ(client.GetText(server.Url("/server/update.php")), "13");
  EXPECT_EQ(client.GetText(server.Url("/updates/maps\\level 1!.dat?version=-1&a=%41")), "x");
  std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], "GET /server/update.php HTTP/1.1\r\n" + common + "\r\n");
  EXPECT_EQ(requests[1],
            "GET /updates/maps/level 1!.dat?version=-1&a=%41 HTTP/1.1\r\n" + common + "Cookie: sid=42\r\n\r\n");
}

TEST(HttpClient, NamesThePortInTheHostHeaderOnlyWhenItIsNot80) {
  std::unique_ptr<LoopbackServer> server;
  try {
    server = std::make_unique<LoopbackServer>([](Exchange& exchange) { exchange.Send(Ok("")); }, 80);
  } catch (const std::exception&) {
    GTEST_SKIP() << "port 80 is not free here";
  }
  HttpClient client(kUser, kPassword);
  client.GetText("http://127.0.0.1/a");
  client.GetText("http://127.0.0.1:80/b");
  client.GetText("HTTP://127.0.0.1:0080");
  std::vector<std::string> requests = server->Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].substr(0, requests[0].find("Accept")), "GET /a HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  EXPECT_EQ(requests[1].substr(0, requests[1].find("Accept")), "GET /b HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  EXPECT_EQ(requests[2].substr(0, requests[2].find("Accept")), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
}

TEST(HttpClient, RefusesUrlsItCannotUse) {
  HttpClient client(kUser, kPassword);
  for (const char* url : {"ftp://host/x", "http://", "http:///x", "http://host:/x", "http://host:65536/x",
                          "http://host:8x/x", "http://[::1/x"}) {
    EXPECT_EQ(ErrorOf([&] { return client.GetText(url); }), std::string("Invalid URL: ") + url);
  }
}

enum class Delivery { Whole, ByteByByte };

struct AnswerCase {
  const char* name;
  std::string answer;  // sent, then the server closes
  std::string result;  // the body, or the error message
};

std::vector<AnswerCase> AnswerCases() {
  const std::string binary("\x00\x01\xFF\x80\r\n\x7F", 7);
  return {
      {"length", Ok("hello"), "no error: hello"},
      {"chunked", Chunked({"hello", " ", "world"}), "no error: hello world"},
      {"until close", "HTTP/1.1 200 OK\r\n\r\nuntil close", "no error: until close"},
      {"short body before close", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort", "no error: short"},
      {"no content", "HTTP/1.1 204 No Content\r\n\r\n", "no error: "},
      {"zero length", Ok(""), "no error: "},
      {"binary bytes unchanged", Ok(binary), "no error: " + binary},
      {"after 100 Continue", "HTTP/1.1 100 Continue\r\n\r\n" + Ok("later"), "no error: later"},
      {"other 2xx", "HTTP/1.1 206 Partial Content\r\nContent-Length: 1\r\n\r\np", "no error: p"},
      {"redirect", "HTTP/1.1 302 Found\r\nLocation: http://elsewhere/\r\nContent-Length: 3\r\n\r\nabc",
       "HTTP/1.1 302 Found"},
      {"success with Location", "HTTP/1.1 200 OK\r\nLocation: /x\r\nContent-Length: 2\r\n\r\nok", "HTTP/1.1 200 OK"},
      {"3xx without Location", "HTTP/1.1 301 Moved Permanently\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 301 Moved Permanently"},
      {"not modified", "HTTP/1.1 304 Not Modified\r\n\r\n", "HTTP/1.1 304 Not Modified"},
      {"unauthorized", "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\nContent-Length: 4\r\n\r\nnope",
       "HTTP/1.1 401 Unauthorized"},
      {"not found with body read and dropped", "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot here!",
       "HTTP/1.1 404 Not Found"},
      {"server error, chunked", Chunked({"oops"}, "500 Internal Server Error"), "HTTP/1.1 500 Internal Server Error"},
      {"server error until close", "HTTP/1.0 503 Busy\r\n\r\nlater", "HTTP/1.0 503 Busy"},
      {"status line word for word", "HTTP/1.1 404 nicht  gefunden \r\n\r\n", "HTTP/1.1 404 nicht  gefunden "},
      {"other 1xx fails", "HTTP/1.1 101 Switching Protocols\r\n\r\n", "HTTP/1.1 101 Switching Protocols"},
      {"closed before anything", "", "Connection Closed Gracefully."},
      {"closed inside the status line", "HTTP/1.1 200", "Connection Closed Gracefully."},
      {"closed inside the headers", "HTTP/1.1 200 OK\r\nContent-", "Connection Closed Gracefully."},
      {"closed inside a chunked body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab",
       "Connection Closed Gracefully."},
      {"closed inside a failed chunked body", "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab",
       "HTTP/1.1 404 Not Found"},
      {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", "Invalid status line in the answer."},
      {"bad length", "HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\n", "Invalid Content-Length in the answer."},
  };
}

TEST(HttpClient, ReadsEveryAnswerKindAndFailsWithItsMessage) {
  for (Delivery delivery : {Delivery::Whole, Delivery::ByteByByte}) {
    for (const AnswerCase& test_case : AnswerCases()) {
      LoopbackServer server([&](Exchange& exchange) {
        if (delivery == Delivery::Whole) {
          exchange.Send(test_case.answer);
        } else {
          exchange.SendByteByByte(test_case.answer);
        }
        exchange.Close();
      });
      HttpClient client(kUser, kPassword);
      EXPECT_EQ(ErrorOf([&] { return client.GetText(server.Url("/t")); }), test_case.result)
          << test_case.name << (delivery == Delivery::Whole ? " (whole)" : " (byte by byte)");
      // Failures are not retried and redirects not followed.
      EXPECT_EQ(server.Requests().size(), 1u) << test_case.name;
    }
  }
}

TEST(HttpClient, ReportsSocketErrorsWithTheirCodeAndDescription) {
  int handle = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  getsockname(handle, reinterpret_cast<sockaddr*>(&address), &size);
  close(handle);  // nobody listens on that port now
  HttpClient client(kUser, kPassword);
  EXPECT_EQ(ErrorOf([&] { return client.GetText("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/"); }),
            "Socket Error # 10061\r\nConnection refused.");

  std::string lookup = ErrorOf([&] { return client.GetText("http://no-such-host.invalid/server/update.php"); });
  EXPECT_EQ(lookup.substr(0, 19), "Socket Error # 1100") << lookup;  // 11001 or, without DNS, 11002/11004

  LoopbackServer resetting([](Exchange& exchange) { exchange.Reset(); });
  EXPECT_EQ(ErrorOf([&] { return client.GetText(resetting.Url("/")); }),
            "Socket Error # 10054\r\nConnection reset by peer.");
  EXPECT_EQ(client.ConnectionsOpened(), 1);
}

TEST(HttpClient, KeepsTheConnectionUntilTheServerEndsIt) {
  LoopbackServer server(std::map<std::string, std::string>{
      {"/a", Ok("a")},
      {"/chunked", Chunked({"c"})},
      {"/missing", "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone"},
      {"/close", Ok("closing", "Connection: close\r\n")},
      {"/old", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nold"},
  });
  HttpClient client(kUser, kPassword);
  struct Step {
    const char* target;
    std::string result;
    int connections_after;
  };
  const Step kSteps[] = {
      {"/a", "no error: a", 1},          {"/chunked", "no error: c", 1},
      {"/missing", "HTTP/1.1 404 Not Found", 1},  // a failed answer keeps it too
      {"/a", "no error: a", 1},          {"/close", "no error: closing", 1},
      {"/a", "no error: a", 2},          {"/old", "no error: old", 2},
      {"/a", "no error: a", 3},
  };
  for (const Step& step : kSteps) {
    EXPECT_EQ(ErrorOf([&] { return client.GetText(server.Url(step.target)); }), step.result) << step.target;
    EXPECT_EQ(client.ConnectionsOpened(), step.connections_after) << step.target;
  }
  EXPECT_EQ(server.ConnectionsAccepted(), 3);
  EXPECT_EQ(server.Requests().size(), std::size(kSteps));
}

TEST(HttpClient, RetriesOnceWhenAKeptConnectionWasClosedMeanwhile) {
  for (bool reset : {false, true}) {
    LoopbackServer server([reset](Exchange& exchange) {
      exchange.Send(Ok("answer " + std::to_string(exchange.Index())));
      // The server drops the idle connection without having said so.
      if (reset) {
        exchange.Reset();
      } else {
        exchange.Close();
      }
    });
    HttpClient client(kUser, kPassword);
    EXPECT_EQ(client.GetText(server.Url("/1")), "answer 0");
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(client.GetText(server.Url("/2")), "answer 1") << "reset " << reset;
    EXPECT_EQ(client.ConnectionsOpened(), 2);
    EXPECT_EQ(server.Requests().size(), 2u);
  }
}

TEST(HttpClient, DoesNotRetryWhenPartOfTheAnswerArrived) {
  LoopbackServer server([](Exchange& exchange) {
    if (exchange.Index() == 0) {
      exchange.Send(Ok("first"));
    } else {
      exchange.Send("HTTP/1.1 200 O");
      exchange.Close();
    }
  });
  HttpClient client(kUser, kPassword);
  EXPECT_EQ(client.GetText(server.Url("/1")), "first");
  EXPECT_EQ(ErrorOf([&] { return client.GetText(server.Url("/2")); }), "Connection Closed Gracefully.");
  EXPECT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(client.ConnectionsOpened(), 1);
}

TEST(HttpClient, SendsCookiesBackByHostAndPath) {
  LoopbackServer server([](Exchange& exchange) {
    std::string target = exchange.Target();
    if (target == "/server/update.php") {
      exchange.Send(Ok("13", "Set-Cookie: sid=1; Path=/\r\nSet-Cookie: only_server=2\r\n"));
    } else if (target == "/updates/missing") {
      exchange.Send("HTTP/1.1 404 Not Found\r\nSet-Cookie2: late=3; Version=1\r\nContent-Length: 0\r\n\r\n");
    } else {
      exchange.Send(Ok("x"));
    }
  });
  HttpClient client(kUser, kPassword);
  std::string local = "http://localhost:" + std::to_string(server.Port());
  client.GetText(server.Url("/server/update.php"));
  client.GetText(server.Url("/server/changelog.php?version=7"));
  EXPECT_THROW(client.GetText(server.Url("/updates/missing")), HttpError);
  platform::MemoryStream file;
  client.Get(server.Url("/updates/maps/level.dat"), file);
  client.GetText(local + "/server/update.php");  // another host name

  std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(requests.size(), 5u);
  auto cookie_of = [](const std::string& request) {
    size_t start = request.find("Cookie: ");
    return start == std::string::npos ? std::string("(none)")
                                      : request.substr(start + 8, request.find("\r\n", start) - start - 8);
  };
  EXPECT_EQ(cookie_of(requests[0]), "(none)");
  EXPECT_EQ(cookie_of(requests[1]), "only_server=2; sid=1");
  EXPECT_EQ(cookie_of(requests[2]), "sid=1");
  EXPECT_EQ(cookie_of(requests[3]), "late=3; sid=1");
  EXPECT_EQ(cookie_of(requests[4]), "(none)");
}

// A stream that records how it is sized and written; it can start with old
// bytes beyond its position, like a file opened without truncation.
class RecordingStream final : public platform::Stream {
 public:
  RecordingStream(std::string data, int64_t position) : data_(std::move(data)), position_(position) {}
  int64_t Size() const override { return static_cast<int64_t>(data_.size()); }
  int64_t Position() const override { return position_; }
  void SetSize(int64_t size) override {
    log_ += "size " + std::to_string(size) + "; ";
    writing_ = false;
    data_.resize(static_cast<size_t>(size));
    position_ = std::min(position_, size);
  }
  void Write(const void* bytes, size_t length) override {
    if (!writing_) log_ += "write; ";  // one entry for a run of writes
    writing_ = true;
    size_t end = static_cast<size_t>(position_) + length;
    if (end > data_.size()) data_.resize(end);
    data_.replace(static_cast<size_t>(position_), length, static_cast<const char*>(bytes), length);
    position_ = static_cast<int64_t>(end);
  }
  const std::string& Log() const { return log_; }
  const std::string& Data() const { return data_; }

 private:
  std::string data_;
  int64_t position_;
  std::string log_;
  bool writing_ = false;
};

TEST(HttpClient, SizesTheStreamBeforeWritingAndCutsItBackAfter) {
  struct StreamCase {
    const char* name;
    std::string answer;  // sent, then the server closes
    std::string before;  // in the stream before the request
    int64_t position;    // of the stream before the request
    std::string log;
    std::string data;
    std::string error;
  };
  const StreamCase kCases[] = {
      {"length sizes first", Ok("hello"), "abc", 3, "size 8; write; ", "abchello", ""},
      {"length sizes first even over old bytes", Ok("hello"), "0123456789", 0, "size 5; write; ", "hello", ""},
      {"chunks size each", Chunked({"hello", " world"}), "", 0, "size 5; write; size 11; write; ", "hello world",
       ""},
      {"short body is cut back", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", "", 0,
       "size 10; write; size 3; ", "abc", ""},
      {"until close grows, then old bytes are cut", "HTTP/1.1 200 OK\r\n\r\nxy", "0123456789", 0, "write; size 2; ",
       "xy", ""},
      {"empty body cuts old bytes", "HTTP/1.1 204 No Content\r\n\r\n", "old", 0, "size 0; ", "", ""},
      {"empty body, nothing to cut", Ok(""), "", 0, "", "", ""},
      {"failed answer writes nothing", "HTTP/1.1 404 Not Found\r\nContent-Length: 5\r\n\r\nerror", "keep", 0, "",
       "keep", "HTTP/1.1 404 Not Found"},
      {"failed chunked answer writes nothing", Chunked({"error"}, "500 Broken"), "", 0, "", "", "HTTP/1.1 500 Broken"},
  };
  for (const StreamCase& test_case : kCases) {
    for (bool byte_by_byte : {false, true}) {
      LoopbackServer server([&](Exchange& exchange) {
        if (byte_by_byte) {
          exchange.SendByteByByte(test_case.answer);
        } else {
          exchange.Send(test_case.answer);
        }
        exchange.Close();
      });
      HttpClient client(kUser, kPassword);
      RecordingStream stream(test_case.before, test_case.position);
      std::string error;
      try {
        client.Get(server.Url("/updates/file.dat"), stream);
      } catch (const HttpError& failure) {
        error = failure.what();
      }
      std::string name = std::string(test_case.name) + (byte_by_byte ? " (byte by byte)" : " (whole)");
      EXPECT_EQ(error, test_case.error) << name;
      EXPECT_EQ(stream.Log(), test_case.log) << name;
      EXPECT_EQ(stream.Data(), test_case.data) << name;
    }
  }
}

TEST(HttpClient, DownloadsLargeBodiesIntact) {
  std::string body(3 * 1024 * 1024 + 17, '\0');
  std::mt19937 random(7);
  for (char& byte : body) byte = static_cast<char>(random());
  std::vector<std::string> chunks;
  for (size_t offset = 0; offset < body.size(); offset += 100'000) chunks.push_back(body.substr(offset, 100'000));
  LoopbackServer server(std::map<std::string, std::string>{
      {"/length", Ok(body)},
      {"/chunked", Chunked(chunks)},
      {"/close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body},
  });
  HttpClient client(kUser, kPassword);
  for (const char* target : {"/length", "/chunked", "/close"}) {
    platform::MemoryStream file;
    client.Get(server.Url(target), file);
    EXPECT_TRUE(file.Data() == body) << target;
    EXPECT_EQ(file.Position(), static_cast<int64_t>(body.size())) << target;
  }
}

TEST(HttpClient, ServesTheWaitHookWhileTheServerIsSilent) {
  LoopbackServer server([](Exchange& exchange) {
    exchange.Stall(milliseconds(300));
    exchange.SendInPieces(Ok(std::string(1000, 'x')), {100}, milliseconds(30));
  });
  HttpClient client(kUser, kPassword);
  int calls = 0;
  auto last = std::chrono::steady_clock::now();
  auto longest_gap = std::chrono::steady_clock::duration::zero();
  client.SetWaitHook([&] {
    ++calls;
    auto now = std::chrono::steady_clock::now();
    longest_gap = std::max(longest_gap, now - last);
    last = now;
  });
  EXPECT_EQ(client.GetText(server.Url("/")), std::string(1000, 'x'));
  // 300 ms of silence plus pauses between pieces in slices of 20 ms.
  EXPECT_GE(calls, 12);
  EXPECT_LT(longest_gap, milliseconds(250));  // sanity only: no timing promise on a busy machine

  client.SetWaitHook(nullptr);
  calls = 0;
  EXPECT_EQ(client.GetText(server.Url("/")), std::string(1000, 'x'));
  EXPECT_EQ(calls, 0);
}

TEST(HttpClient, CancelFromTheHookStopsTheRequest) {
  LoopbackServer server([](Exchange& exchange) {
    if (exchange.Index() == 0) exchange.Stall(milliseconds(20'000));
    exchange.Send(Ok("fine"));
  });
  HttpClient client(kUser, kPassword);
  int calls = 0;
  client.SetWaitHook([&] {
    if (++calls == 5) client.Cancel();
  });
  auto started = std::chrono::steady_clock::now();
  try {
    client.GetText(server.Url("/slow"));
    ADD_FAILURE() << "no cancellation";
  } catch (const engine::HttpCancelled& cancelled) {
    EXPECT_STREQ(cancelled.what(), "Operation cancelled.");
  }
  EXPECT_EQ(calls, 5);
  EXPECT_LT(std::chrono::steady_clock::now() - started, milliseconds(5'000));
  // The next request is not cancelled and needs a new connection.
  EXPECT_EQ(client.GetText(server.Url("/next")), "fine");
  EXPECT_EQ(client.ConnectionsOpened(), 2);
}

TEST(HttpClient, RefusesARequestStartedFromInsideTheHook) {
  LoopbackServer server([](Exchange& exchange) {
    exchange.Stall(milliseconds(60));
    exchange.Send(Ok("outer"));
  });
  HttpClient client(kUser, kPassword);
  std::string inner;
  client.SetWaitHook([&] {
    if (inner.empty()) inner = ErrorOf([&] { return client.GetText(server.Url("/inner")); });
  });
  EXPECT_EQ(client.GetText(server.Url("/outer")), "outer");
  EXPECT_EQ(inner, "Another request is still running.");
  EXPECT_EQ(server.Requests().size(), 1u);
}

// A port whose connection queue is full: connects to it hang without answer.
class UnansweredPort {
 public:
  UnansweredPort() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 0);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    for (int& filler : fillers_) {
      filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    // The last filler must still be waiting, or the trick fails here.
    pollfd entry{fillers_[1], POLLOUT, 0};
    hangs_ = poll(&entry, 1, 200) == 0;
  }
  ~UnansweredPort() {
    for (int filler : fillers_) close(filler);
    close(listener_);
  }
  UnansweredPort(const UnansweredPort&) = delete;
  UnansweredPort& operator=(const UnansweredPort&) = delete;
  bool Hangs() const { return hangs_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int listener_ = -1;
  int fillers_[2] = {-1, -1};
  uint16_t port_ = 0;
  bool hangs_ = false;
};

TEST(HttpClient, GivesUpConnectingAfterItsLimit) {
  UnansweredPort port;
  if (!port.Hangs()) GTEST_SKIP() << "this system answers every connect";
  HttpClient client(kUser, kPassword);
  engine::HttpLimits limits;
  limits.connect = milliseconds(200);
  limits.hooked_connect = milliseconds(300);
  client.SetLimits(limits);
  EXPECT_EQ(ErrorOf([&] { return client.GetText(port.Url()); }), "Socket Error # 10060\r\nConnection timed out.");

  int calls = 0;
  client.SetWaitHook([&] { ++calls; });
  EXPECT_EQ(ErrorOf([&] { return client.GetText(port.Url()); }), "Connect timed out.");
  EXPECT_GE(calls, 5);

  // Cancelling during the connect does not wait for the worker either.
  client.SetWaitHook([&] { client.Cancel(); });
  EXPECT_THROW(client.GetText(port.Url()), engine::HttpCancelled);
  EXPECT_EQ(client.ConnectionsOpened(), 0);
}

TEST(HttpClient, EnforcesItsLimits) {
  engine::HttpLimits small;
  small.text_read = milliseconds(200);
  small.download_read = milliseconds(200);
  small.header_section_bytes = 1024;
  small.text_body_bytes = 100;
  const std::string big(200, 'b');
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
  std::string endless_interim;
  for (int count = 0; count < 100; ++count) endless_interim += interim;

  struct LimitCase {
    const char* name;
    std::string answer;
    bool stall_after;  // the server keeps silent after the answer bytes
    bool download;
    std::string error;
  };
  const LimitCase kCases[] = {
      {"silent server, text", "", true, false, "Read timed out."},
      {"silent in the body, text", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true, false, "Read timed out."},
      {"silent server, download", "", true, true, "Read timed out."},
      {"silent in a chunk, download", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", true, true,
       "Read timed out."},
      {"header section too large", "HTTP/1.1 200 OK\r\nX: " + std::string(2000, 'h') + "\r\n\r\n", false, false,
       "Header section of the answer is larger than 1024 bytes."},
      {"announced text too large", Ok(big), false, false, "The answer is larger than 100 bytes."},
      {"chunked text too large", Chunked({big}), false, false, "The answer is larger than 100 bytes."},
      {"text until close too large", "HTTP/1.1 200 OK\r\n\r\n" + big, false, false,
       "The answer is larger than 100 bytes."},
      {"download is not capped", Ok(big), false, true, "no error: " + big},
      {"failed body too large to drop", "HTTP/1.1 500 Broken\r\n\r\n" + big, true, true, "HTTP/1.1 500 Broken"},
      {"endless interim answers", endless_interim, true, false, "More than 16 interim answers."},
  };
  for (const LimitCase& test_case : kCases) {
    for (bool hooked : {false, true}) {
      LoopbackServer server([&](Exchange& exchange) {
        exchange.Send(test_case.answer);
        if (test_case.stall_after) exchange.Stall(milliseconds(5'000));
      });
      HttpClient client(kUser, kPassword);
      client.SetLimits(small);
      if (hooked) client.SetWaitHook([] {});
      auto started = std::chrono::steady_clock::now();
      std::string result = ErrorOf([&] {
        if (!test_case.download) return client.GetText(server.Url("/"));
        platform::MemoryStream file;
        client.Get(server.Url("/"), file);
        return file.Data();
      });
      EXPECT_EQ(result, test_case.error) << test_case.name << (hooked ? " (hooked)" : "");
      EXPECT_LT(std::chrono::steady_clock::now() - started, milliseconds(3'000)) << test_case.name;
    }
  }
}

}  // namespace
