// morvo-server: serves a publisher folder to the updater. See server_options.h
// for the command line and publisher_folder.h for what each request returns.

#include "basic_credentials.h"
#include "publisher_folder.h"
#include "request_log.h"
#include "server_options.h"
#include "update_routes.h"

#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <pthread.h>
#include <thread>

namespace {

// Signals are taken by a thread of their own through sigwait, so stopping the
// server never happens inside an asynchronous signal handler.
class ShutdownOnSignal {
public:
  explicit ShutdownOnSignal(httplib::Server& server) {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    // Blocked before any worker thread exists, so every thread inherits the mask.
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    waiter_ = std::thread([this, &server] {
      int signal = 0;
      sigwait(&signals_, &signal);
      server.stop();
    });
  }
  ~ShutdownOnSignal() {
    // When the server ended for another reason, wake the waiter ourselves.
    pthread_kill(waiter_.native_handle(), SIGTERM);
    waiter_.join();
  }
  ShutdownOnSignal(const ShutdownOnSignal&) = delete;
  ShutdownOnSignal& operator=(const ShutdownOnSignal&) = delete;

private:
  sigset_t signals_{};
  std::thread waiter_;
};

int run(const ServerOptions& options) {
  const BasicCredentials credentials = load_basic_credentials(options.credentials_file);
  const std::optional<std::string> root = real_folder_path(options.root);
  if (!root) {
    std::fprintf(stderr, "morvo-server: %s is not a folder\n", options.root.c_str());
    return 1;
  }
  const PublisherFolder folder(*root);
  RequestLog log(options.log_file);

  httplib::Server server;
  // The updater keeps one connection for all its requests, downloads included.
  server.set_keep_alive_max_count(1000);
  server.set_keep_alive_timeout(30);
  install_update_routes(server, folder, credentials, log);

  ShutdownOnSignal shutdown(server);
  int port = options.port;
  if (port == 0) port = server.bind_to_any_port(options.bind_address);
  else if (!server.bind_to_port(options.bind_address, port)) port = -1;
  if (port < 0) {
    std::fprintf(stderr, "morvo-server: cannot listen on %s:%d\n", options.bind_address.c_str(), options.port);
    return 1;
  }
  std::printf("listening on %s:%d\n", options.bind_address.c_str(), port);
  std::fflush(stdout);
  log.note("serving " + *root + " on " + options.bind_address + ":" + std::to_string(port));
  const bool ended_cleanly = server.listen_after_bind();
  log.note("stopped");
  return ended_cleanly ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const ServerOptions options = parse_server_options(std::vector<std::string>(argv + 1, argv + argc));
    if (options.help_wanted) {
      std::fputs(server_usage, stdout);
      return 0;
    }
    return run(options);
  } catch (const std::invalid_argument& error) {
    std::fprintf(stderr, "morvo-server: %s\n%s", error.what(), server_usage);
    return 2;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "morvo-server: %s\n", error.what());
    return 1;
  }
}
