// morvo-server: serves a publisher folder to the updater. See server_options.h
// for the command line and publisher_folder.h for what each request returns.

#include "basic_credentials.h"
#include "publisher_folder.h"
#include "request_log.h"
#include "server_options.h"
#include "update_routes.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <exception>
#include <memory>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>

namespace {

// httplib lets a stopped server's workers sit out the keep-alive wait of an
// idle connection, which would hold the exit up to 30 s. After stop() the only
// sockets of this process are client connections; shutting them down (without
// closing the descriptors httplib still owns) ends those waits at once.
void shut_down_client_connections() {
  std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir("/proc/self/fd"), ::closedir);
  if (!folder) return;
  while (const dirent* entry = ::readdir(folder.get())) {
    const int descriptor = std::atoi(entry->d_name);
    struct stat status {};
    if (descriptor > 2 && ::fstat(descriptor, &status) == 0 && S_ISSOCK(status.st_mode))
      ::shutdown(descriptor, SHUT_RDWR);
  }
}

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
      // A signal that comes before listening has begun would be lost on stop().
      while (!finished_ && !server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (finished_) return;
      server.stop();
      shut_down_client_connections();
    });
  }
  ~ShutdownOnSignal() {
    // When the server ended for another reason, wake the waiter ourselves.
    finished_ = true;
    pthread_kill(waiter_.native_handle(), SIGTERM);
    waiter_.join();
  }
  ShutdownOnSignal(const ShutdownOnSignal&) = delete;
  ShutdownOnSignal& operator=(const ShutdownOnSignal&) = delete;

private:
  sigset_t signals_{};
  std::atomic<bool> finished_{false};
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
