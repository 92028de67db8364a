/*
 * Implements the incremental answer parser as a state machine that runs from the head through one
 * of the body states to Done or Failed. Lines that span several calls build up in line_, and
 * section_bytes_ counts their bytes against a cap. Parse returns at the first event it finds and
 * resumes in the same state on the next call. TakeLine collects lines, HeadLine checks the status
 * and header lines, and FinishHead picks the body framing. Finish handles the peer closing the
 * connection, and ConnectionReusable judges reuse from the final state and the headers.
 */
#include "engine/http_response_parser.h"

#include <algorithm>

namespace engine {
namespace {

// A chunk-size line is a hex number and extensions nobody here needs.
constexpr size_t kChunkLineBytes = 4096;
// Sizes above this could overflow a stream position once added to it.
constexpr uint64_t kLargestBody = uint64_t{1} << 62;

// ASCII-only lowering that does not depend on the locale, so header names compare the same
// everywhere.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Case-insensitive equality, used for header names and tokens: "content-LENGTH" matches
// "Content-Length".
bool SameText(std::string_view left, std::string_view right) {
  if (left.size() != right.size()) return false;
  for (size_t index = 0; index < left.size(); ++index) {
    if (Lower(left[index]) != Lower(right[index])) return false;
  }
  return true;
}

// Strips only spaces and tabs; a CR is already removed by TakeLine.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A non-hex character gives -1, which ends the digit loop of a chunk-size line.
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  c = Lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Token characters of a header name (RFC 7230 tchar).
bool IsTokenCharacter(char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (IsDigit(c)) return true;
  // These punctuation marks, together with letters and digits, are the characters allowed in a
  // header name.
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Whether a comma-separated header value holds the token (any case).
bool HasToken(std::string_view value, std::string_view token) {
  // Each comma-separated item is trimmed and then compared, so "keep-alive, Close" holds "close",
  // and empty items never match.
  while (!value.empty()) {
    size_t comma = value.find(',');
    std::string_view item = Trim(value.substr(0, comma));
    if (SameText(item, token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

enum class LineResult { Partial, Complete, TooLong };

}  // namespace

// Scans the headers in order, so the first of a repeated header wins.
const std::string* ResponseHead::Find(std::string_view name) const {
  for (const auto& [header, value] : headers) {
    if (SameText(header, name)) return &value;
  }
  return nullptr;
}

// Once in Failed, every later Parse returns Malformed and consumes nothing.
HttpResponseParser::Step HttpResponseParser::Fail(std::string reason, size_t consumed) {
  state_ = State::Failed;
  error_ = std::move(reason);
  return Step{Event::Malformed, consumed, {}, 0};
}

// The message names the configured cap, so the user sees the limit that was hit.
HttpResponseParser::Step HttpResponseParser::FailHeaderTooLarge(size_t consumed) {
  return Fail("Header section of the answer is larger than " + std::to_string(limits_.header_section_bytes) +
                  " bytes.",
              consumed);
}

// Bytes count toward the cap before they are appended, CR LF included, so a line growing over
// several calls is caught. Without a newline, the rest of the input is kept and false is returned;
// the caller then finds the input used up and asks for more. With a cap of 2, "\r\n" passes and
// "x\r\n" is too long.
bool HttpResponseParser::TakeLine(std::string_view input, size_t& consumed, size_t cap, bool& too_long) {
  size_t newline = input.find('\n', consumed);
  size_t end = newline == std::string_view::npos ? input.size() : newline + 1;
  size_t text_end = newline == std::string_view::npos ? end : newline;
  section_bytes_ += end - consumed;
  too_long = section_bytes_ > cap;
  if (too_long) return false;
  line_.append(input.data() + consumed, text_end - consumed);
  consumed = end;
  if (newline == std::string_view::npos) return false;
  // Drops a single trailing CR, so a bare LF also ends a line.
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  return true;
}

bool HttpResponseParser::HeadLine(std::string_view line, bool& head_done) {
  head_done = false;
  // "HTTP/1.1 200 OK" passes with minor version 1 and code 200. "HTTP/1.1 200" (12 characters, no
  // reason phrase) passes as well, while "HTTP/1.1 2000" fails.
  if (!status_seen_) {
    if (line.empty()) return true;  // stray line ends before an answer are skipped
    // "HTTP/1.x" SP three digits, then SP and a reason phrase, or nothing.
    if (line.size() < 12 || line.substr(0, 7) != "HTTP/1." || !IsDigit(line[7]) || line[8] != ' ' ||
        !IsDigit(line[9]) || !IsDigit(line[10]) || !IsDigit(line[11]) || (line.size() > 12 && line[12] != ' ')) {
      error_ = "Invalid status line in the answer.";
      return false;
    }
    head_.status_line.assign(line);
    head_.minor_version = line[7] - '0';
    head_.status_code = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
    status_seen_ = true;
    return true;
  }
  if (line.empty()) {
    head_done = true;
    return true;
  }
  // A folded line is trimmed and joined to the previous value with one space.
  if (line.front() == ' ' || line.front() == '\t') {
    // An old-style folded continuation of the previous header's value.
    if (head_.headers.empty()) {
      error_ = "Invalid header line in the answer.";
      return false;
    }
    std::string& value = head_.headers.back().second;
    std::string_view more = Trim(line);
    if (!more.empty()) {
      if (!value.empty()) value += ' ';
      value.append(more);
    }
    return true;
  }
  // The name must be non-empty and made only of token characters; the value is trimmed.
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0 ||
      !std::all_of(line.begin(), line.begin() + colon, IsTokenCharacter)) {
    error_ = "Invalid header line in the answer.";
    return false;
  }
  head_.headers.emplace_back(std::string(line.substr(0, colon)), std::string(Trim(line.substr(colon + 1))));
  return true;
}

bool HttpResponseParser::FinishHead() {
  int code = head_.status_code;
  // 1xx, 204 and 304 answers never carry a body, whatever their headers say.
  if (code / 100 == 1 || code == 204 || code == 304) {
    framing_ = BodyFraming::None;
    return true;
  }
  bool has_transfer_encoding = false;
  bool chunked = false;
  bool has_length = false;
  uint64_t length = 0;
  for (const auto& [name, value] : head_.headers) {
    if (SameText(name, "Transfer-Encoding")) {
      has_transfer_encoding = true;
      // Any Transfer-Encoding takes precedence over Content-Length; without the "chunked" token,
      // the body runs until the server closes.
      chunked = chunked || HasToken(value, "chunked");
    } else if (SameText(name, "Content-Length")) {
      // Repeated lengths are allowed only when they agree.
      std::string_view rest = value;
      // "5, 5" is accepted as 5, "5, 6" fails, and an empty value fails because its first item is
      // empty.
      do {
        size_t comma = rest.find(',');
        std::string_view item = Trim(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (item.empty() || !std::all_of(item.begin(), item.end(), IsDigit)) {
          error_ = "Invalid Content-Length in the answer.";
          return false;
        }
        uint64_t number = 0;
        for (char digit : item) {
          number = number * 10 + static_cast<uint64_t>(digit - '0');
          // The check after each digit keeps the value at most 2^62, so multiplying it by 10
          // cannot wrap a uint64.
          if (number > kLargestBody) {
            error_ = "Content-Length of the answer is out of range.";
            return false;
          }
        }
        if (has_length && number != length) {
          error_ = "Invalid Content-Length in the answer.";
          return false;
        }
        has_length = true;
        length = number;
      } while (!rest.empty());
    }
  }
  if (has_transfer_encoding) {
    framing_ = chunked ? BodyFraming::Chunked : BodyFraming::UntilClose;
  } else if (has_length) {
    // "Content-Length: 0" gives framing None, so the answer is done right after its head.
    framing_ = length == 0 ? BodyFraming::None : BodyFraming::Length;
    content_length_ = length;
  } else {
    framing_ = BodyFraming::UntilClose;
  }
  return true;
}

// States that only move the machine on use continue; every return hands back the first event found
// and how much input it used.
HttpResponseParser::Step HttpResponseParser::Parse(std::string_view input) {
  size_t consumed = 0;
  for (;;) {
    switch (state_) {
      case State::Head: {
        if (consumed == input.size()) return Step{Event::NeedMore, consumed, {}, 0};
        bool too_long = false;
        if (!TakeLine(input, consumed, limits_.header_section_bytes, too_long)) {
          if (too_long) return FailHeaderTooLarge(input.size());
          continue;
        }
        bool head_done = false;
        bool line_ok = HeadLine(line_, head_done);
        line_.clear();
        if (!line_ok) return Fail(error_, consumed);
        if (!head_done) continue;
        // Only 100 is skipped. The head, the status flag and the byte count are reset so the next
        // answer is read fresh; any other 1xx code is final.
        if (head_.status_code == 100) {
          if (++interim_answers_ > limits_.interim_answers) {
            return Fail("More than " + std::to_string(limits_.interim_answers) + " interim answers.", consumed);
          }
          head_ = ResponseHead{};
          status_seen_ = false;
          section_bytes_ = 0;
          continue;
        }
        if (!FinishHead()) return Fail(error_, consumed);
        switch (framing_) {
          case BodyFraming::None: state_ = State::Done; break;
          case BodyFraming::Length: state_ = State::LengthBody; remaining_ = content_length_; break;
          // The chunk-size line cap starts counting from zero.
          case BodyFraming::Chunked: state_ = State::ChunkSize; section_bytes_ = 0; break;
          case BodyFraming::UntilClose: state_ = State::UntilClose; break;
        }
        return Step{Event::Head, consumed, {}, 0};
      }
      case State::LengthBody:
      case State::ChunkData: {
        // Checked before the input length, so the end of a body or a chunk is reported even when
        // Parse gets an empty input.
        if (remaining_ == 0) {
          if (state_ == State::LengthBody) {
            state_ = State::Done;
            return Step{Event::Complete, consumed, {}, 0};
          }
          state_ = State::ChunkDataEnd;
          section_bytes_ = 0;
          continue;
        }
        if (consumed == input.size()) return Step{Event::NeedMore, consumed, {}, 0};
        // Takes the smaller of what is left and what is available; the view points into the
        // caller's input.
        size_t take = static_cast<size_t>(std::min<uint64_t>(remaining_, input.size() - consumed));
        remaining_ -= take;
        return Step{Event::Body, consumed + take, input.substr(consumed, take), 0};
      }
      case State::ChunkSize: {
        if (consumed == input.size()) return Step{Event::NeedMore, consumed, {}, 0};
        bool too_long = false;
        if (!TakeLine(input, consumed, kChunkLineBytes, too_long)) {
          if (too_long) return Fail("Invalid chunk size in the answer.", input.size());
          continue;
        }
        std::string_view line = line_;
        uint64_t size = 0;
        size_t digits = 0;
        // Reads leading hex digits, so "1a;name=x" gives a 26-byte chunk; only an extension
        // starting with ';' may follow.
        for (; digits < line.size() && HexValue(line[digits]) >= 0; ++digits) {
          size = size << 4 | static_cast<uint64_t>(HexValue(line[digits]));
          if (size > kLargestBody) return Fail("Chunk size of the answer is out of range.", consumed);
        }
        std::string_view rest = Trim(line.substr(digits));
        if (digits == 0 || (!rest.empty() && rest.front() != ';')) {
          return Fail("Invalid chunk size in the answer.", consumed);
        }
        line_.clear();
        section_bytes_ = 0;
        // A zero-size chunk ends the data; any trailers follow and are read until a blank line.
        if (size == 0) {
          state_ = State::Trailers;
          continue;
        }
        state_ = State::ChunkData;
        remaining_ = size;
        return Step{Event::ChunkStart, consumed, {}, size};
      }
      case State::ChunkDataEnd: {
        if (consumed == input.size()) return Step{Event::NeedMore, consumed, {}, 0};
        bool too_long = false;
        // A cap of 2 admits exactly CR LF after the chunk data.
        if (!TakeLine(input, consumed, 2, too_long)) {
          if (too_long) return Fail("Chunk data of the answer is not followed by a line end.", input.size());
          continue;
        }
        if (!line_.empty()) return Fail("Chunk data of the answer is not followed by a line end.", consumed);
        state_ = State::ChunkSize;
        section_bytes_ = 0;
        continue;
      }
      case State::Trailers: {
        if (consumed == input.size()) return Step{Event::NeedMore, consumed, {}, 0};
        bool too_long = false;
        if (!TakeLine(input, consumed, limits_.header_section_bytes, too_long)) {
          if (too_long) return FailHeaderTooLarge(input.size());
          continue;
        }
        // Trailer lines are counted against the header cap and thrown away; a blank line completes
        // the answer.
        bool last = line_.empty();
        line_.clear();
        if (last) {
          state_ = State::Done;
          return Step{Event::Complete, consumed, {}, 0};
        }
        continue;
      }
      case State::UntilClose:
        if (consumed == input.size()) return Step{Event::NeedMore, consumed, {}, 0};
        // Until close, every byte fed in is body, so the whole rest of the input is consumed.
        return Step{Event::Body, input.size(), input.substr(consumed), 0};
      case State::Done:
        return Step{Event::Complete, consumed, {}, 0};
      case State::Failed:
        return Step{Event::Malformed, consumed, {}, 0};
    }
  }
}

// A Content-Length body that came short is still reported Complete, but closed_early_ then blocks
// reuse. A close during the head or inside chunked framing is Truncated.
HttpResponseParser::Step HttpResponseParser::Finish() {
  switch (state_) {
    case State::LengthBody:
    case State::UntilClose:
      closed_early_ = state_ == State::LengthBody && remaining_ > 0;
      state_ = State::Done;
      return Step{Event::Complete, 0, {}, 0};
    case State::Done:
      return Step{Event::Complete, 0, {}, 0};
    case State::Failed:
      return Step{Event::Malformed, 0, {}, 0};
    default:
      return Step{Event::Truncated, 0, {}, 0};
  }
}

// Reuse needs a finished answer that did not end early, body framing that does not depend on
// closing, and no "close" token. For example, "HTTP/1.0 200" with "Connection: keep-alive" and a
// Content-Length body is reusable, and the same answer without keep-alive is not.
bool HttpResponseParser::ConnectionReusable() const {
  if (state_ != State::Done || closed_early_) return false;
  if (framing_ == BodyFraming::UntilClose) return false;
  if (head_.status_code / 100 == 1) return false;  // the real answer would still follow
  bool close = false;
  bool keep_alive = false;
  for (const auto& [name, value] : head_.headers) {
    if (SameText(name, "Connection")) {
      close = close || HasToken(value, "close");
      keep_alive = keep_alive || HasToken(value, "keep-alive");
    }
  }
  if (close) return false;
  return head_.minor_version >= 1 || keep_alive;
}

}  // namespace engine
