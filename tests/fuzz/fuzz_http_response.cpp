// Feeds an HTTP answer to the response parser twice: whole, and in pieces
// whose sizes come from the first input bytes, each piece in a buffer of its
// own exact size so that a read past it is caught. Both feedings must agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/http_response_parser.h"

namespace {

using engine::HttpResponseParser;
using Event = HttpResponseParser::Event;

// Compared with the defaulted ==, so all three feedings must agree on every field.
struct Outcome {
  std::string events;
  std::string body;
  std::string status_line;
  bool reusable = false;
  bool operator==(const Outcome&) const = default;
};

void Check(bool condition) {
  if (!condition) std::abort();
}

Outcome Feed(std::string_view answer, const std::vector<size_t>& sizes) {
  // Every feeding uses the same limits, so their outcomes can be compared.
  HttpResponseParser parser(HttpResponseParser::Limits{512, 3});
  Outcome outcome;
  size_t offset = 0;
  size_t index = 0;
  bool finished = false;
  while (!finished && offset < answer.size()) {
    // With no sizes the answer goes in as one piece; otherwise the sizes are used in turn,
    // starting over at the first.
    size_t size = sizes.empty() ? answer.size() : sizes[index++ % sizes.size()];
    size = std::min(size, answer.size() - offset);
    // A heap buffer of exactly the piece's size lets a sanitizer catch any read past its end.
    auto piece = std::make_unique<char[]>(size);
    std::copy(answer.begin() + offset, answer.begin() + offset + size, piece.get());
    std::string_view input(piece.get(), size);
    offset += size;
    // Parse is called again on the rest of the piece until it asks for more, which it may do only
    // once every byte is consumed.
    for (bool more = true; more;) {
      HttpResponseParser::Step step = parser.Parse(input);
      Check(step.consumed <= input.size());
      input.remove_prefix(step.consumed);
      switch (step.event) {
        case Event::NeedMore:
          Check(input.empty());
          more = false;
          break;
        case Event::Head:
          outcome.events += "H";
          outcome.status_line = parser.Head().status_line;
          Check(parser.Head().status_code >= 0 && parser.Head().status_code <= 999);
          break;
        case Event::ChunkStart:
          outcome.events += "C" + std::to_string(step.chunk_size);
          Check(step.chunk_size > 0);
          break;
        case Event::Body:
          Check(!step.body.empty());
          outcome.body.append(step.body);
          break;
        case Event::Complete:
          outcome.events += "E";
          outcome.reusable = parser.ConnectionReusable();
          finished = true;
          more = false;
          break;
        case Event::Malformed:
          outcome.events += "M" + parser.Error();
          finished = true;
          more = false;
          break;
        case Event::Truncated:
          // Only Finish may report a cut-off answer, never Parse.
          std::abort();
      }
    }
  }
  // The input ran out before Complete or Malformed, so Finish decides; lowercase letters mark an
  // end found this way.
  if (!finished) {
    Event end = parser.Finish().event;
    Check(end == Event::Complete || end == Event::Truncated);
    outcome.events += end == Event::Complete ? "e" : "t";
    outcome.reusable = parser.ConnectionReusable();
  }
  if (parser.Framing() == engine::BodyFraming::Length) Check(outcome.body.size() <= parser.ContentLength());
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // First byte: how many split sizes follow (0..7), each a byte (0 means 1).
  size_t count = data[0] % 8;
  if (size < 1 + count) return 0;
  std::vector<size_t> sizes;
  // A zero size would never advance the offset, so it becomes one.
  for (size_t index = 0; index < count; ++index) sizes.push_back(data[1 + index] == 0 ? 1 : data[1 + index]);
  std::string_view answer(reinterpret_cast<const char*>(data) + 1 + count, size - 1 - count);
  Outcome whole = Feed(answer, {});
  Outcome split = Feed(answer, sizes);
  // One byte at a time is the finest split, so every state boundary is crossed between pieces.
  Outcome bytes = Feed(answer, {1});
  Check(whole == split);
  Check(whole == bytes);
  return 0;
}
