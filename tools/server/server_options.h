#pragma once
// Command line of morvo-server.
//
//   --root DIR          the publisher folder (required)
//   --credentials FILE  two lines: user name, password (required); the password
//                       never appears on the command line, so `ps` cannot show it
//   --port P            0..65535, default 8080; 0 lets the system pick a port
//   --bind ADDR         default 127.0.0.1
//   --log FILE          request log, appended; default stderr
//
// parse_server_options throws std::invalid_argument with a one-line reason for
// an unknown option, a missing value or a bad port. "--help" sets help_wanted.

#include <string>
#include <vector>

struct ServerOptions {
  std::string root;
  std::string credentials_file;
  int port = 8080;
  std::string bind_address = "127.0.0.1";
  std::string log_file;  // empty: stderr
  bool help_wanted = false;
};

ServerOptions parse_server_options(const std::vector<std::string>& arguments);

extern const char* const server_usage;
