#include "engine/http_response_parser.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using engine::BodyFraming;
using engine::HttpResponseParser;
using Event = HttpResponseParser::Event;

// Each piece is copied to the very end of a readable region followed by an
// unreadable page, so a read past the piece crashes the test.
class GuardedPiece {
 public:
  static constexpr size_t kCapacity = 256 * 1024;
  GuardedPiece() {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_ = kCapacity + page_;
    void* region = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) throw std::runtime_error("mmap");
    region_ = static_cast<char*>(region);
    mprotect(region_ + kCapacity, page_, PROT_NONE);
  }
  ~GuardedPiece() { munmap(region_, size_); }
  GuardedPiece(const GuardedPiece&) = delete;
  GuardedPiece& operator=(const GuardedPiece&) = delete;
  std::string_view Place(std::string_view bytes) {
    char* start = region_ + kCapacity - bytes.size();
    if (!bytes.empty()) std::memcpy(start, bytes.data(), bytes.size());
    return std::string_view(start, bytes.size());
  }

 private:
  char* region_ = nullptr;
  size_t size_ = 0;
  size_t page_ = 0;
};

struct Outcome {
  std::string end;  // "complete", "truncated", "malformed: <reason>", "need more"
  int status_code = 0;
  std::string status_line;
  BodyFraming framing = BodyFraming::None;
  std::string body;
  std::vector<uint64_t> chunks;
  bool reusable = false;
  size_t left_over = 0;  // bytes after the end of the answer

  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& outcome, std::ostream* out) {
  *out << "{" << outcome.end << ", " << outcome.status_code << ", framing " << static_cast<int>(outcome.framing)
       << ", body \"" << outcome.body << "\", " << outcome.chunks.size() << " chunks, reusable " << outcome.reusable
       << ", left over " << outcome.left_over << "}";
}

// Feeds the answer in pieces of the given size (0: whole); when the input
// runs out before the end of the answer, the peer closes if `closes`.
Outcome Feed(std::string_view answer, size_t piece_size, bool closes = true,
             HttpResponseParser::Limits limits = {}) {
  static GuardedPiece guard;
  HttpResponseParser parser(limits);
  Outcome outcome;
  size_t offset = 0;
  bool finished = false;
  do {
    size_t size = piece_size == 0 ? answer.size() - offset : std::min(piece_size, answer.size() - offset);
    std::string_view input = guard.Place(answer.substr(offset, size));
    offset += size;
    for (bool more = true; more;) {
      HttpResponseParser::Step step = parser.Parse(input);
      EXPECT_LE(step.consumed, input.size());
      input.remove_prefix(step.consumed);
      switch (step.event) {
        case Event::NeedMore:
          EXPECT_TRUE(input.empty());
          more = false;
          break;
        case Event::Head:
          outcome.status_code = parser.Head().status_code;
          outcome.status_line = parser.Head().status_line;
          outcome.framing = parser.Framing();
          break;
        case Event::ChunkStart:
          outcome.chunks.push_back(step.chunk_size);
          break;
        case Event::Body:
          outcome.body.append(step.body);
          break;
        case Event::Complete:
          outcome.end = "complete";
          outcome.reusable = parser.ConnectionReusable();
          outcome.left_over = input.size() + (answer.size() - offset);
          finished = true;
          more = false;
          break;
        case Event::Malformed:
          outcome.end = "malformed: " + parser.Error();
          finished = true;
          more = false;
          break;
        case Event::Truncated:
          ADD_FAILURE() << "Parse never reports a truncated answer";
          more = false;
          break;
      }
    }
  } while (!finished && offset < answer.size());
  if (!finished) {
    if (!closes) {
      outcome.end = "need more";
    } else {
      HttpResponseParser::Step step = parser.Finish();
      outcome.end = step.event == Event::Complete ? "complete" : step.event == Event::Truncated ? "truncated" : "?";
      outcome.reusable = parser.ConnectionReusable();
    }
  }
  return outcome;
}

struct Case {
  const char* name;
  std::string answer;
  Outcome expected;
};

Outcome Whole(int code, std::string status_line, BodyFraming framing, std::string body, bool reusable,
              std::vector<uint64_t> chunks = {}) {
  return Outcome{"complete", code, std::move(status_line), framing, std::move(body), std::move(chunks), reusable, 0};
}

Outcome Ends(std::string end) {
  Outcome outcome;
  outcome.end = std::move(end);
  return outcome;
}

Outcome EndsAfterHead(std::string end, int code, std::string status_line, BodyFraming framing, std::string body = {},
                      std::vector<uint64_t> chunks = {}) {
  return Outcome{std::move(end), code, std::move(status_line), framing, std::move(body), std::move(chunks), false, 0};
}

const std::string kBinary("\x00\xFF\r\n\x80z", 6);

std::vector<Case> ReadableCases() {
  return {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
       Whole(200, "HTTP/1.1 200 OK", BodyFraming::Length, "hello", true)},
      {"binary body", "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n" + kBinary,
       Whole(200, "HTTP/1.1 200 OK", BodyFraming::Length, kBinary, true)},
      {"chunked with extension and trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;name=value\r\n world\r\n"
       "0\r\nTrailer: x\r\n\r\n",
       Whole(200, "HTTP/1.1 200 OK", BodyFraming::Chunked, "hello world", true, {5, 6})},
      {"chunked upper-case hex, binary",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n6\r\n" + kBinary + "\r\n0\r\n\r\n",
       Whole(200, "HTTP/1.1 200 OK", BodyFraming::Chunked, kBinary, true, {6})},
      {"chunked wins over length",
       "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n1A\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n",
       Whole(200, "HTTP/1.1 200 OK", BodyFraming::Chunked, "abcdefghijklmnopqrstuvwxyz", true, {26})},
      {"until close", "HTTP/1.1 200 OK\r\nServer: x\r\n\r\nabc",
       Whole(200, "HTTP/1.1 200 OK", BodyFraming::UntilClose, "abc", false)},
      {"transfer coding without chunked reads until close", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nabc",
       Whole(200, "HTTP/1.1 200 OK", BodyFraming::UntilClose, "abc", false)},
      {"short length body before close", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
       Whole(200, "HTTP/1.1 200 OK", BodyFraming::Length, "abc", false)},
      {"zero length", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
       Whole(200, "HTTP/1.1 200 OK", BodyFraming::None, "", true)},
      {"204 has no body", "HTTP/1.1 204 No Content\r\n\r\n",
       Whole(204, "HTTP/1.1 204 No Content", BodyFraming::None, "", true)},
      {"304 ignores its length", "HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n",
       Whole(304, "HTTP/1.1 304 Not Modified", BodyFraming::None, "", true)},
      {"interim 100 answers are skipped",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 100 Continue\r\nX: y\r\n\r\nHTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno",
       Whole(404, "HTTP/1.1 404 Not Found", BodyFraming::Length, "no", true)},
      {"other 1xx is final and ends the connection", "HTTP/1.1 103 Early Hints\r\nLink: x\r\n\r\n",
       Whole(103, "HTTP/1.1 103 Early Hints", BodyFraming::None, "", false)},
      {"line ends without CR", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok",
       Whole(200, "HTTP/1.1 200 OK", BodyFraming::Length, "ok", true)},
      {"status line without reason", "HTTP/1.1 200\r\nContent-Length: 0\r\n\r\n",
       Whole(200, "HTTP/1.1 200", BodyFraming::None, "", true)},
      {"status line kept as sent", "HTTP/1.1 404 Not   Found \r\nContent-Length: 0\r\n\r\n",
       Whole(404, "HTTP/1.1 404 Not   Found ", BodyFraming::None, "", true)},
      {"empty lines before the status line", "\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
       Whole(200, "HTTP/1.1 200 OK", BodyFraming::None, "", true)},
      {"folded header line", "HTTP/1.1 200 OK\r\nX-Long: a\r\n  b\r\nContent-Length: 1\r\n\r\nz",
       Whole(200, "HTTP/1.1 200 OK", BodyFraming::Length, "z", true)},
      {"repeated equal lengths", "HTTP/1.1 200 OK\r\nContent-Length: 2, 2\r\nContent-Length: 2\r\n\r\nok",
       Whole(200, "HTTP/1.1 200 OK", BodyFraming::Length, "ok", true)},
      {"Connection: close", "HTTP/1.1 200 OK\r\nConnection: Keep-Alive, Close\r\nContent-Length: 2\r\n\r\nok",
       Whole(200, "HTTP/1.1 200 OK", BodyFraming::Length, "ok", false)},
      {"HTTP/1.0 closes by default", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok",
       Whole(200, "HTTP/1.0 200 OK", BodyFraming::Length, "ok", false)},
      {"HTTP/1.0 with keep-alive", "HTTP/1.0 200 OK\r\nconnection: keep-alive\r\nContent-Length: 2\r\n\r\nok",
       Whole(200, "HTTP/1.0 200 OK", BodyFraming::Length, "ok", true)},
      {"closed before anything", "", Ends("truncated")},
      {"closed inside the status line", "HTTP/1.1 20", Ends("truncated")},
      {"closed inside the headers", "HTTP/1.1 200 OK\r\nContent-Len", Ends("truncated")},
      {"closed inside a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel",
       EndsAfterHead("truncated", 200, "HTTP/1.1 200 OK", BodyFraming::Chunked, "hel", {5})},
      {"closed before the last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n",
       EndsAfterHead("truncated", 200, "HTTP/1.1 200 OK", BodyFraming::Chunked, "hi", {2})},
  };
}

std::vector<Case> MalformedCases() {
  const std::string bad_status = "malformed: Invalid status line in the answer.";
  const std::string bad_header = "malformed: Invalid header line in the answer.";
  const std::string bad_length = "malformed: Invalid Content-Length in the answer.";
  const std::string bad_chunk = "malformed: Invalid chunk size in the answer.";
  return {
      {"two-digit code", "HTTP/1.1 20 OK\r\n\r\n", Ends(bad_status)},
      {"other protocol", "ICY 200 OK\r\n\r\n", Ends(bad_status)},
      {"HTTP/2", "HTTP/2 200 OK\r\n\r\n", Ends(bad_status)},
      {"no space after code", "HTTP/1.1 200OK\r\n\r\n", Ends(bad_status)},
      {"header without colon", "HTTP/1.1 200 OK\r\nNoColon\r\n\r\n", Ends(bad_header)},
      {"space before colon", "HTTP/1.1 200 OK\r\nContent-Length : 1\r\n\r\n", Ends(bad_header)},
      {"empty header name", "HTTP/1.1 200 OK\r\n: x\r\n\r\n", Ends(bad_header)},
      {"folded line first", "HTTP/1.1 200 OK\r\n x\r\n\r\n", Ends(bad_header)},
      {"length not a number", "HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n", Ends(bad_length)},
      {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", Ends(bad_length)},
      {"empty length", "HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n", Ends(bad_length)},
      {"lengths disagree", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", Ends(bad_length)},
      {"length overflows", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n",
       Ends("malformed: Content-Length of the answer is out of range.")},
      {"chunk size not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nxyz\r\n",
       EndsAfterHead(bad_chunk, 200, "HTTP/1.1 200 OK", BodyFraming::Chunked)},
      {"chunk size with junk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5 x\r\nhello\r\n0\r\n\r\n",
       EndsAfterHead(bad_chunk, 200, "HTTP/1.1 200 OK", BodyFraming::Chunked)},
      {"chunk size overflows",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFFFF\r\n",
       EndsAfterHead("malformed: Chunk size of the answer is out of range.", 200, "HTTP/1.1 200 OK",
                     BodyFraming::Chunked)},
      {"chunk data too long", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n",
       EndsAfterHead("malformed: Chunk data of the answer is not followed by a line end.", 200, "HTTP/1.1 200 OK",
                     BodyFraming::Chunked, "ab", {2})},
  };
}

void ExpectSameInEveryFeeding(const Case& test_case) {
  EXPECT_EQ(Feed(test_case.answer, 0), test_case.expected) << test_case.name << " (whole)";
  EXPECT_EQ(Feed(test_case.answer, 1), test_case.expected) << test_case.name << " (byte by byte)";
  EXPECT_EQ(Feed(test_case.answer, 7), test_case.expected) << test_case.name << " (7-byte pieces)";
}

TEST(HttpResponseParser, ReadsEveryAnswerKindInAnyPieces) {
  for (const Case& test_case : ReadableCases()) ExpectSameInEveryFeeding(test_case);
}

TEST(HttpResponseParser, RefusesMalformedAnswersInAnyPieces) {
  for (const Case& test_case : MalformedCases()) ExpectSameInEveryFeeding(test_case);
}

TEST(HttpResponseParser, StopsAtTheEndOfTheAnswer) {
  const std::string next = "HTTP/1.1 200 OK\r\n\r\n";
  struct Ending {
    std::string answer;
    std::string body;
  };
  const Ending kEndings[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "ok"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n", "ok"},
      {"HTTP/1.1 204 No Content\r\n\r\n", ""},
  };
  for (const Ending& ending : kEndings) {
    Outcome outcome = Feed(ending.answer + next, 0);
    EXPECT_EQ(outcome.end, "complete") << ending.answer;
    EXPECT_EQ(outcome.body, ending.body) << ending.answer;
    EXPECT_EQ(outcome.left_over, next.size()) << ending.answer;
  }
}

TEST(HttpResponseParser, WaitsForMoreWhileTheAnswerIsOpen) {
  EXPECT_EQ(Feed("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel", 1, false).end, "need more");
  EXPECT_EQ(Feed("HTTP/1.1 200 OK\r\n\r\nendless", 1, false).end, "need more");
}

TEST(HttpResponseParser, KeepsHeadersInOrderAndFindsThemInAnyCase) {
  HttpResponseParser parser;
  std::string answer = "HTTP/1.1 302 Found\r\nLocation: /x\r\nSet-Cookie: a=1\r\nset-cookie:  b=2 \r\n\r\n";
  HttpResponseParser::Step step = parser.Parse(answer);
  ASSERT_EQ(step.event, Event::Head);
  const engine::ResponseHead& head = parser.Head();
  ASSERT_EQ(head.headers.size(), 3u);
  EXPECT_EQ(head.headers[1], std::make_pair(std::string("Set-Cookie"), std::string("a=1")));
  EXPECT_EQ(head.headers[2], std::make_pair(std::string("set-cookie"), std::string("b=2")));
  ASSERT_NE(head.Find("LOCATION"), nullptr);
  EXPECT_EQ(*head.Find("location"), "/x");
  EXPECT_EQ(head.Find("Content-Length"), nullptr);
}

TEST(HttpResponseParser, CapsTheHeaderSectionAndInterimAnswers) {
  HttpResponseParser::Limits limits{100, 2};
  std::string small_head = "HTTP/1.1 200 OK\r\nX: " + std::string(50, 'a') + "\r\nContent-Length: 0\r\n\r\n";
  ASSERT_LE(small_head.size(), 100u);
  EXPECT_EQ(Feed(small_head, 1, true, limits).end, "complete");

  std::string large_head = "HTTP/1.1 200 OK\r\nX: " + std::string(100, 'a') + "\r\n\r\n";
  std::string one_long_line = "HTTP/1.1 200 OK\r\nX: " + std::string(10000, 'a');
  std::string large_trailer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX: " + std::string(100, 'a') +
                              "\r\n\r\n";
  for (const std::string& answer : {large_head, one_long_line, large_trailer}) {
    for (size_t piece : {0, 1}) {
      EXPECT_EQ(Feed(answer, piece, true, limits).end,
                "malformed: Header section of the answer is larger than 100 bytes.")
          << answer.substr(0, 60) << " " << piece;
    }
  }

  std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
  std::string final_answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
  EXPECT_EQ(Feed(interim + interim + final_answer, 1, true, limits).end, "complete");
  EXPECT_EQ(Feed(interim + interim + interim + final_answer, 1, true, limits).end,
            "malformed: More than 2 interim answers.");
}

TEST(HttpResponseParser, KeepsReportingTheEndOnceReached) {
  HttpResponseParser parser;
  std::string answer = "HTTP/1.1 204 No Content\r\n\r\n";
  EXPECT_EQ(parser.Parse(answer).event, Event::Head);
  EXPECT_EQ(parser.Parse("").event, Event::Complete);
  HttpResponseParser::Step again = parser.Parse("HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(again.event, Event::Complete);
  EXPECT_EQ(again.consumed, 0u);

  HttpResponseParser broken;
  EXPECT_EQ(broken.Parse("nonsense\r\n").event, Event::Malformed);
  EXPECT_EQ(broken.Parse("HTTP/1.1 200 OK\r\n\r\n").event, Event::Malformed);
  EXPECT_EQ(broken.Finish().event, Event::Malformed);
}

}  // namespace
