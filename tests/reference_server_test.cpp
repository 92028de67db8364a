// The reference update server (tools/server) and the nginx configuration
// (tools/nginx), run as real processes on a publisher folder and asked what the
// updater asks. Both must give the same answers to the same request table.

#include <httplib.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::string user = "Morvo";
const std::string password = "Xy7Kq2Lm9P";
const std::string secret = "TOP-SECRET";  // in every file a request must never reach

std::string Base64(const std::string& text) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t index = 0; index < text.size(); index += 3) {
    unsigned group = static_cast<unsigned char>(text[index]) << 16;
    if (index + 1 < text.size()) group |= static_cast<unsigned char>(text[index + 1]) << 8;
    if (index + 2 < text.size()) group |= static_cast<unsigned char>(text[index + 2]);
    out += alphabet[group >> 18 & 63];
    out += alphabet[group >> 12 & 63];
    out += index + 1 < text.size() ? alphabet[group >> 6 & 63] : '=';
    out += index + 2 < text.size() ? alphabet[group & 63] : '=';
  }
  return out;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Names the first difference instead of printing megabytes.
::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return ::testing::AssertionFailure() << "got " << actual.size() << " bytes, expected " << expected.size()
                                       << ", first difference at byte " << at;
}

class TemporaryFolder {
public:
  TemporaryFolder() {
    std::string pattern = (fs::temp_directory_path() / "morvo-server-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const fs::path& path() const { return path_; }

private:
  fs::path path_;
};

// A publisher folder with every kind of answer, plus secrets around it.
struct PublisherSample {
  PublisherSample() : root(temporary.path() / "publish") {
    std::string binary;
    for (int value = 0; value < 256; ++value) binary += static_cast<char>(value);
    binary += std::string("\0\0\r\n\xFF", 5);
    big.resize(5 * 1024 * 1024 + 7);
    uint32_t state = 12345;
    for (char& byte : big) {
      state = state * 1103515245u + 12345u;
      byte = static_cast<char>(state >> 24);
    }
    files = {
        {"latest.txt", "43"},
        {"changelog/42.txt", std::string("Fixes for 42\r\n\xE4\xF6\xFC\0after NUL\r\n", 27)},
        {"changelog/default.txt", "All changes\r\n"},
        {"manifest/42.txt", "VersionString: 1.2.3\r\nPART\r\ndata/x.dat\r\nread!me.txt\r\nEND\r\n"},
        {"manifest/-1.txt", "FULL\r\nSetup.exe\r\nEND"},
        {"manifest/default.txt", "FULL\r\nSetup.exe\r\nEND\r\n"},
        {"updates/data/x.dat", binary},
        {"updates/read!me.txt", "read me"},
        {"updates/release-42.sig", "statement for 42"},
        {"updates/release-default.sig", "statement for the rest"},
        {"updates/empty.bin", ""},
        {"updates/big.bin", big},
        {"private.txt", secret + " in the folder, outside updates"},
    };
    for (const auto& [name, content] : files) WriteFile(root / name, content);
    fs::create_directories(root / "updates/sub");
    WriteFile(temporary.path() / "outside.txt", secret + " outside the folder");
    WriteFile(root / "updates-old/file.txt", secret + " in a sibling whose name starts like updates");
    fs::create_symlink(temporary.path() / "outside.txt", root / "updates/link-out");
    fs::create_symlink("../updates-old/file.txt", root / "updates/link-sibling");
    fs::create_symlink("/etc", root / "updates/etc");
  }

  const std::string& content(const std::string& name) const {
    for (const auto& [file_name, file_content] : files)
      if (file_name == name) return file_content;
    throw std::out_of_range(name);
  }

  TemporaryFolder temporary;
  fs::path root;
  std::string big;
  std::vector<std::pair<std::string, std::string>> files;
};

void WriteCredentials(const fs::path& path) { WriteFile(path, user + "\n" + password + "\n"); }

// morvo-server as a child process, killed if a test leaves it running.
class ServerProcess {
public:
  ServerProcess(const std::vector<std::string>& arguments, const fs::path& error_file) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> all = {MORVO_BINARY_DIR "/tools/server/morvo-server"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int failed = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    output_ = out[0];
    if (failed != 0) throw std::runtime_error("cannot start " + all[0]);
  }
  ~ServerProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(output_);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // The port from "listening on ADDR:PORT", or 0 when the server ended first.
  int WaitUntilListening() {
    std::string text;
    char buffer[256];
    for (;;) {
      pollfd ready{output_, POLLIN, 0};
      if (::poll(&ready, 1, 20000) <= 0) return 0;
      const ssize_t count = ::read(output_, buffer, sizeof buffer);
      if (count <= 0) return 0;
      text.append(buffer, static_cast<size_t>(count));
      const size_t line_end = text.find('\n');
      if (line_end == std::string::npos) continue;
      const std::string prefix = "listening on 127.0.0.1:";
      if (text.compare(0, prefix.size(), prefix) != 0) return 0;
      return std::stoi(text.substr(prefix.size(), line_end - prefix.size()));
    }
  }

  void Signal(int signal) { ::kill(pid_, signal); }

  // The exit code, or -1 when the process did not end normally within 10 s.
  int WaitForExit() {
    for (int tries = 0; tries < 1000; ++tries) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

private:
  pid_t pid_ = -1;
  int output_ = -1;
};

// A running reference server on a fresh publisher folder.
struct RunningServer {
  RunningServer()
      : credentials(folder.temporary.path() / "credentials"),
        log(folder.temporary.path() / "requests.log"),
        server((WriteCredentials(credentials),
                std::vector<std::string>{"--root", folder.root.string(), "--credentials", credentials.string(),
                                         "--port", "0", "--log", log.string()}),
               folder.temporary.path() / "stderr.txt") {
    port = server.WaitUntilListening();
  }

  PublisherSample folder;
  fs::path credentials;
  fs::path log;
  ServerProcess server;
  int port = 0;
};

httplib::Client Connect(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_url_encode(false);  // the updater sends its URLs as built
  client.set_keep_alive(true);
  client.set_read_timeout(20, 0);
  return client;
}

httplib::Headers Authorization(const std::string& value) { return {{"Authorization", value}}; }
httplib::Headers GoodCredentials() { return Authorization("Basic " + Base64(user + ":" + password)); }

// --- The request table both servers must answer alike ----------------------

struct Answer {
  std::string target;
  int status;
  std::string body;  // checked for 200
  std::string content_type;
};

std::vector<Answer> EndpointTable(const PublisherSample& folder) {
  const std::string text = "text/plain", bytes = "application/octet-stream";
  return {
      {"/server/update.php", 200, folder.content("latest.txt"), text},
      {"/server/changelog.php?version=42", 200, folder.content("changelog/42.txt"), text},
      {"/server/changelog.php?version=7", 200, folder.content("changelog/default.txt"), text},
      {"/server/changelog.php?version=-1", 200, folder.content("changelog/default.txt"), text},
      {"/server/update.php?version=42", 200, folder.content("manifest/42.txt"), text},
      {"/server/update.php?version=-1", 200, folder.content("manifest/-1.txt"), text},
      {"/server/update.php?version=41", 200, folder.content("manifest/default.txt"), text},
      {"/updates/data/x.dat", 200, folder.content("updates/data/x.dat"), bytes},
      {"/updates/read!me.txt", 200, folder.content("updates/read!me.txt"), bytes},
      {"/updates/empty.bin", 200, "", bytes},
      {"/updates/big.bin", 200, folder.big, bytes},
      {"/updates/release-42.sig", 200, folder.content("updates/release-42.sig"), bytes},
      {"/updates/release-43.sig", 200, folder.content("updates/release-default.sig"), bytes},
      {"/updates/release--7.sig", 200, folder.content("updates/release-default.sig"), bytes},
      {"/updates/release-default.sig", 200, folder.content("updates/release-default.sig"), bytes},
      // A version must be a decimal integer, and the only query.
      {"/server/changelog.php", 404, "", ""},
      {"/server/changelog.php?version=", 404, "", ""},
      {"/server/changelog.php?version=4x", 404, "", ""},
      {"/server/changelog.php?version=+42", 404, "", ""},
      {"/server/update.php?version=0x2B", 404, "", ""},
      {"/server/update.php?version=42&x=1", 404, "", ""},
      {"/server/update.php?version=12345678901", 404, "", ""},
      {"/server/update.php?other=1", 404, "", ""},
      {"/updates/release-x.sig", 404, "", ""},
      {"/updates/sub/release-42.sig", 404, "", ""},
      // Only the endpoints exist: not the prepared files, nor folders.
      {"/", 404, "", ""},
      {"/latest.txt", 404, "", ""},
      {"/manifest/42.txt", 404, "", ""},
      {"/server/", 404, "", ""},
      {"/server/update.phpx", 404, "", ""},
      {"/updates/", 404, "", ""},
      {"/updates/sub", 404, "", ""},
      {"/updates/sub/", 404, "", ""},
      {"/updates/missing.bin", 404, "", ""},
  };
}

void ExpectEndpointTable(int port, const PublisherSample& folder) {
  httplib::Client client = Connect(port);
  for (const Answer& answer : EndpointTable(folder)) {
    SCOPED_TRACE(answer.target);
    const auto result = client.Get(answer.target.c_str(), GoodCredentials());
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, answer.status);
    if (answer.status != 200) continue;
    EXPECT_TRUE(SameBytes(result->body, answer.body));
    EXPECT_EQ(result->get_header_value("Content-Type"), answer.content_type);
    EXPECT_EQ(result->get_header_value("Content-Length"), std::to_string(answer.body.size()));
  }
}

// Paths that try to leave updates/ or the folder. The reference server says
// 404; nginx refuses some malformed ones with 400 before looking.
void ExpectTraversalRefused(int port, bool allow_bad_request) {
  const std::vector<std::string> targets = {
      "/updates/../private.txt",
      "/updates/%2e%2e/private.txt",
      "/updates/%2E%2E%2Fprivate.txt",
      "/updates/..%2f..%2foutside.txt",
      "/updates/../../outside.txt",
      "/updates/sub/../../private.txt",
      "/updates//etc/passwd",
      "/updates/%2Fetc%2Fpasswd",
      "/updates/sub\\..\\..\\private.txt",
      "/updates/..\\private.txt",
      "/updates/private.txt%00.bin",
      "/updates/link-out",
      "/updates/link-sibling",
      "/updates/etc/passwd",
      "/private.txt",
      "/server/../private.txt",
      "/server/update.php?version=../private",
      "/server/changelog.php?version=..%2F..%2Fprivate",
  };
  httplib::Client client = Connect(port);
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    const auto result = client.Get(target.c_str(), GoodCredentials());
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    if (allow_bad_request && result->status == 400) continue;
    EXPECT_EQ(result->status, 404);
    EXPECT_EQ(result->body.find(secret), std::string::npos);
    EXPECT_EQ(result->body.find("root:"), std::string::npos);
  }
}

void ExpectCredentialsRequired(int port) {
  const std::string good = Base64(user + ":" + password);
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"no header", std::nullopt},
      {"wrong password", "Basic " + Base64(user + ":" + password.substr(0, 9) + "Q")},
      {"password prefix", "Basic " + Base64(user + ":" + password.substr(0, 9))},
      {"password longer", "Basic " + Base64(user + ":" + password + "x")},
      {"wrong user", "Basic " + Base64("morvo:" + password)},
      {"no colon", "Basic " + Base64(user + password)},
      {"empty", "Basic "},
      {"not Base64", "Basic " + good.substr(1)},
      {"other scheme", "Bearer " + good},
  };
  httplib::Client client = Connect(port);
  for (const char* target : {"/server/update.php", "/updates/data/x.dat", "/no/such/path", "/updates/link-out"}) {
    for (const auto& [name, header] : cases) {
      SCOPED_TRACE(std::string(target) + ", " + name);
      const auto result = header ? client.Get(target, Authorization(*header)) : client.Get(target);
      ASSERT_TRUE(result) << httplib::to_string(result.error());
      EXPECT_EQ(result->status, 401);
      EXPECT_EQ(result->get_header_value("WWW-Authenticate"), "Basic realm=\"Morvo Updates\"");
      EXPECT_EQ(result->body.find(secret), std::string::npos);
    }
  }
  // The scheme name is not case-sensitive.
  const auto lower = client.Get("/server/update.php", Authorization("basic " + good));
  ASSERT_TRUE(lower);
  EXPECT_EQ(lower->status, 200);
}

// The updater's own request form, twice on one connection: both answers must
// arrive as HTTP/1.1 with a Content-Length, and the connection must stay open.
void ExpectKeepAliveWithUpdaterRequests(int port, const PublisherSample& folder) {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(socket, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::string pending;
  const auto exchange = [&](const std::string& target) -> std::pair<std::string, std::string> {
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nAccept: text/html, */*\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
                                "Authorization: Basic " + Base64(user + ":" + password) + "\r\n\r\n";
    if (::send(socket, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
      return {};
    char buffer[65536];
    const auto fill = [&] {
      const ssize_t count = ::recv(socket, buffer, sizeof buffer, 0);
      if (count > 0) pending.append(buffer, static_cast<size_t>(count));
      return count > 0;
    };
    size_t head_end;
    while ((head_end = pending.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return {};
    std::string head = pending.substr(0, head_end + 2);
    const size_t length_at = head.find("\r\nContent-Length: ");
    if (length_at == std::string::npos) return {head, ""};
    const size_t length = std::stoul(head.substr(length_at + 18));
    while (pending.size() < head_end + 4 + length)
      if (!fill()) return {};
    std::string body = pending.substr(head_end + 4, length);
    pending.erase(0, head_end + 4 + length);
    return {head, body};
  };
  for (const auto& [target, name] : {std::pair{"/server/update.php", "latest.txt"},
                                     std::pair{"/updates/data/x.dat", "updates/data/x.dat"},
                                     std::pair{"/server/update.php?version=42", "manifest/42.txt"}}) {
    SCOPED_TRACE(target);
    const auto [head, body] = exchange(target);
    EXPECT_EQ(head.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_NE(head.find("\r\nContent-Length: "), std::string::npos) << head;
    EXPECT_EQ(head.find("Connection: close"), std::string::npos) << head;
    EXPECT_TRUE(SameBytes(body, folder.content(name)));
  }
  ::close(socket);
}

// --- The reference server ----------------------------------------------------

TEST(ReferenceServer, AnswersEndpointsAndFallbacksByteForByte) {
  RunningServer running;
  ASSERT_NE(running.port, 0) << ReadFile(running.folder.temporary.path() / "stderr.txt");
  ExpectEndpointTable(running.port, running.folder);
  ExpectKeepAliveWithUpdaterRequests(running.port, running.folder);
}

TEST(ReferenceServer, RequiresCredentialsOnEveryPath) {
  RunningServer running;
  ASSERT_NE(running.port, 0);
  ExpectCredentialsRequired(running.port);
}

TEST(ReferenceServer, ServesNothingOutsideTheFolder) {
  RunningServer running;
  ASSERT_NE(running.port, 0);
  ExpectTraversalRefused(running.port, false);
}

TEST(ReferenceServer, LogsOneLinePerRequestWithoutCredentials) {
  RunningServer running;
  ASSERT_NE(running.port, 0);
  httplib::Client client = Connect(running.port);
  ASSERT_TRUE(client.Get("/server/update.php?version=42", GoodCredentials()));
  ASSERT_TRUE(client.Get("/updates/big.bin", GoodCredentials()));
  ASSERT_TRUE(client.Get("/updates/\xE4\x01\\x", GoodCredentials()));
  ASSERT_TRUE(client.Get("/server/update.php", Authorization("Basic " + Base64(user + ":" + password + "x"))));
  running.server.Signal(SIGTERM);
  ASSERT_EQ(running.server.WaitForExit(), 0);

  const std::string log = ReadFile(running.log);
  const std::string manifest_size = std::to_string(running.folder.content("manifest/42.txt").size());
  for (const std::string& expected : std::vector<std::string>{
           " GET /server/update.php?version=42 200 " + manifest_size + "\n",
        " GET /updates/big.bin 200 " + std::to_string(running.folder.big.size()) + "\n",
        " GET /updates/\\xe4\\x01\\x5cx 404 0\n", " GET /server/update.php 401 0\n"})
    EXPECT_NE(log.find(expected), std::string::npos) << expected << " missing in:\n" << log;
  for (const std::string& forbidden : std::vector<std::string>{password, Base64(user + ":" + password), Base64(user + ":" + password + "x"),
                                       std::string("Authorization"), std::string("\x01")})
    EXPECT_EQ(log.find(forbidden), std::string::npos) << forbidden << " found in:\n" << log;
}

TEST(ReferenceServer, StopsWithExitCodeZeroOnSignals) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    RunningServer running;
    ASSERT_NE(running.port, 0);
    // An idle keep-alive connection must not hold the shutdown up.
    httplib::Client client = Connect(running.port);
    ASSERT_TRUE(client.Get("/server/update.php", GoodCredentials()));
    running.server.Signal(signal);
    EXPECT_EQ(running.server.WaitForExit(), 0);
    EXPECT_NE(ReadFile(running.log).find("stopped"), std::string::npos);
  }
}

TEST(ReferenceServer, RefusesToStartWithoutUsableSettings) {
  PublisherSample folder;
  const fs::path base = folder.temporary.path();
  WriteCredentials(base / "credentials");
  WriteFile(base / "no-password", user + "\n");
  WriteFile(base / "colon-user", "a:b\n" + password + "\n");
  const std::string root = folder.root.string(), good = (base / "credentials").string();
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int exit_code;
  };
  const std::vector<Case> cases = {
      {"no root", {"--credentials", good, "--port", "0"}, 2},
      {"no credentials", {"--root", root, "--port", "0"}, 2},
      {"unknown option", {"--root", root, "--credentials", good, "--password", password}, 2},
      {"port out of range", {"--root", root, "--credentials", good, "--port", "65536"}, 2},
      {"port not a number", {"--root", root, "--credentials", good, "--port", "80a"}, 2},
      {"missing value", {"--root", root, "--credentials"}, 2},
      {"root not a folder", {"--root", root + "/latest.txt", "--credentials", good, "--port", "0"}, 1},
      {"credentials missing", {"--root", root, "--credentials", (base / "none").string(), "--port", "0"}, 1},
      {"no password line", {"--root", root, "--credentials", (base / "no-password").string(), "--port", "0"}, 1},
      {"colon in user", {"--root", root, "--credentials", (base / "colon-user").string(), "--port", "0"}, 1},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ServerProcess server(test.arguments, base / "stderr.txt");
    EXPECT_EQ(server.WaitUntilListening(), 0);
    EXPECT_EQ(server.WaitForExit(), test.exit_code);
    const std::string errors = ReadFile(base / "stderr.txt");
    EXPECT_NE(errors.find("morvo-server: "), std::string::npos);
    EXPECT_EQ(errors.find(password), std::string::npos) << errors;
  }
}

// --- nginx with the shipped configuration ------------------------------------

int FreePort() {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (::bind(socket, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  ::close(socket);
  return port;
}

std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class NginxProcess {
public:
  NginxProcess(const PublisherSample& folder, int port) : state_(folder.temporary.path() / "nginx") {
    WriteFile(folder.temporary.path() / "password", password + "\n");
    const std::string command = Quoted(script_) + " start " + Quoted(folder.root.string()) + " " +
                                std::to_string(port) + " " + user + " " +
                                Quoted((folder.temporary.path() / "password").string()) + " " + Quoted(state_.string()) +
                                " >" + Quoted((folder.temporary.path() / "run-nginx.txt").string()) + " 2>&1";
    started_ = std::system(command.c_str()) == 0;
  }
  ~NginxProcess() {
    if (started_) std::system((Quoted(script_) + " stop " + Quoted(state_.string())).c_str());
  }
  NginxProcess(const NginxProcess&) = delete;
  NginxProcess& operator=(const NginxProcess&) = delete;
  bool started() const { return started_; }

private:
  std::string script_ = MORVO_SOURCE_DIR "/tools/nginx/run-nginx.sh";
  fs::path state_;
  bool started_ = false;
};

bool NginxInstalled() {
  return std::system("command -v nginx >/dev/null 2>&1 || test -x /usr/sbin/nginx") == 0;
}

TEST(NginxConfiguration, AnswersLikeTheReferenceServer) {
  if (!NginxInstalled()) GTEST_SKIP() << "nginx is not installed (Debian: apt-get install nginx-light)";
  PublisherSample folder;
  const int port = FreePort();
  ASSERT_NE(port, 0);
  NginxProcess nginx(folder, port);
  ASSERT_TRUE(nginx.started()) << ReadFile(folder.temporary.path() / "run-nginx.txt");
  ExpectEndpointTable(port, folder);
  ExpectKeepAliveWithUpdaterRequests(port, folder);
  ExpectCredentialsRequired(port);
  ExpectTraversalRefused(port, true);
}

}  // namespace
