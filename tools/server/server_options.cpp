/*
 * Turns the argument list into ServerOptions, with each option taking the following argument as
 * its value, and throws std::invalid_argument for anything it rejects. A later occurrence of an
 * option overrides an earlier one. Required fields are checked only after the whole list has been
 * read.
 */
#include "server_options.h"

#include <charconv>
#include <stdexcept>

const char* const server_usage =
    "usage: morvo-server --root DIR --credentials FILE [--port P] [--bind ADDR] [--log FILE]\n"
    "  --root DIR          publisher folder (latest.txt, changelog/, manifest/, updates/)\n"
    "  --credentials FILE  file with two lines: user name, password\n"
    "  --port P            port to listen on (default 8080, 0 picks a free one)\n"
    "  --bind ADDR         address to listen on (default 127.0.0.1)\n"
    "  --log FILE          append one line per request to FILE (default stderr)\n";

namespace {

int parse_port(const std::string& text) {
  int port = -1;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, port);
  // Rejects "" and "80x" (parsing stops before the end), as well as "-1" and "70000" (out of
  // range).
  if (text.empty() || error != std::errc() || stop != end || port < 0 || port > 65535)
    throw std::invalid_argument("--port needs a number from 0 to 65535, not '" + text + "'");
  return port;
}

}  // namespace

ServerOptions parse_server_options(const std::vector<std::string>& arguments) {
  ServerOptions options;
  for (size_t index = 0; index < arguments.size(); ++index) {
    const std::string& name = arguments[index];
    if (name == "--help" || name == "-h") {
      options.help_wanted = true;
      continue;
    }
    std::string* target = nullptr;
    std::string port_text;
    if (name == "--root") target = &options.root;
    else if (name == "--credentials") target = &options.credentials_file;
    else if (name == "--bind") target = &options.bind_address;
    else if (name == "--log") target = &options.log_file;
    else if (name == "--port") target = &port_text;
    else throw std::invalid_argument("unknown option '" + name + "'");
    // The next argument is taken as it stands, so "--root --port" sets root to "--port".
    if (index + 1 >= arguments.size()) throw std::invalid_argument(name + " needs a value");
    *target = arguments[++index];
    // The port is checked as soon as it is read, so a bad one throws even when --help is also
    // given.
    if (target == &port_text) options.port = parse_port(port_text);
  }
  // Help skips the required checks, so "--help" alone succeeds. An unknown option anywhere in the
  // list still throws inside the loop.
  if (options.help_wanted) return options;
  if (options.root.empty()) throw std::invalid_argument("--root is required");
  if (options.credentials_file.empty()) throw std::invalid_argument("--credentials is required");
  // Reached only when --bind was given an empty value, since the default address is not empty.
  if (options.bind_address.empty()) throw std::invalid_argument("--bind needs an address");
  return options;
}
