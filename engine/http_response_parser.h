// Reads one HTTP/1.1 answer to a GET from bytes fed in pieces of any size.
//
// Contract of Parse(input): consumes a prefix of `input` (Step::consumed bytes)
// and reports the first thing found in it:
//   NeedMore    all of `input` was consumed; feed the next bytes.
//   Head        a final status line and its headers are complete; Head() and
//               Framing() describe them. Interim "100" answers are skipped
//               (at most Limits::interim_answers of them); every other code,
//               1xx included, is final.
//   ChunkStart  a chunk of `chunk_size` bytes begins (chunked bodies only).
//   Body        `body` holds body bytes; it points into `input`.
//   Complete    the answer has ended; bytes after `consumed` are not part of it.
//   Malformed   the answer cannot be read; Error() says why. Parsing stops.
// After Head, ChunkStart and Body call Parse again, with an empty input if
// nothing is left: the end of a body can be due without another byte.
// After Complete or Malformed, Parse returns the same event and consumes nothing.
//
// Finish() tells the parser that the peer closed the connection. It returns
// Complete when the answer is whole as far as its framing can tell (a body
// read until close, or a Content-Length body that came short), else Truncated
// (nothing, part of the head, or part of a chunked body arrived).
//
// Bodies never allocate: they are passed through as views of the input. The
// head is collected in one buffer, capped at Limits::header_section_bytes
// (trailers of a chunked body count against the same cap).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace engine {

struct ResponseHead {
  std::string status_line;  // as received, without its line end
  int status_code = 0;
  int minor_version = 1;  // HTTP/1.<minor>
  std::vector<std::pair<std::string, std::string>> headers;  // in order; names as sent

  // The value of the first header of that name (any case), or nullptr.
  const std::string* Find(std::string_view name) const;
};

enum class BodyFraming {
  None,        // no body (1xx, 204, 304, Content-Length: 0)
  Length,      // Content-Length bytes
  Chunked,     // "chunked" in Transfer-Encoding
  UntilClose,  // everything until the server closes
};

class HttpResponseParser {
 public:
  struct Limits {
    size_t header_section_bytes = 64 * 1024;
    int interim_answers = 16;
  };

  enum class Event { NeedMore, Head, ChunkStart, Body, Complete, Malformed, Truncated };

  struct Step {
    Event event = Event::NeedMore;
    size_t consumed = 0;
    std::string_view body;    // Body only
    uint64_t chunk_size = 0;  // ChunkStart only
  };

  HttpResponseParser() : HttpResponseParser(Limits{}) {}
  explicit HttpResponseParser(Limits limits) : limits_(limits) {}

  Step Parse(std::string_view input);
  Step Finish();

  const ResponseHead& Head() const { return head_; }
  BodyFraming Framing() const { return framing_; }
  uint64_t ContentLength() const { return content_length_; }
  const std::string& Error() const { return error_; }
  // After Complete: whether the connection may carry the next request
  // (HTTP/1.1 without "Connection: close", or HTTP/1.0 with keep-alive; the
  // body framed by length or chunks; not an interim code other than 100).
  bool ConnectionReusable() const;

 private:
  enum class State { Head, LengthBody, ChunkSize, ChunkData, ChunkDataEnd, Trailers, UntilClose, Done, Failed };

  Step Fail(std::string reason, size_t consumed);
  // The status line and headers (or trailers) outgrew their limit.
  Step FailHeaderTooLarge(size_t consumed);
  // Collects one line (without CR LF) into line_; true when it is complete.
  bool TakeLine(std::string_view input, size_t& consumed, size_t cap, bool& too_long);
  bool HeadLine(std::string_view line, bool& head_done);
  bool FinishHead();

  Limits limits_;
  State state_ = State::Head;
  ResponseHead head_;
  BodyFraming framing_ = BodyFraming::None;
  uint64_t content_length_ = 0;
  uint64_t remaining_ = 0;  // of the Content-Length body or the current chunk
  std::string line_;
  size_t section_bytes_ = 0;
  int interim_answers_ = 0;
  bool status_seen_ = false;
  bool closed_early_ = false;
  std::string error_;
};

}  // namespace engine
