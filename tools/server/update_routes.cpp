#include "update_routes.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr size_t block_size = 64 * 1024;

// httplib runs the routing, the body writer and the logger of one request on
// the same worker thread, so the streamed byte count can travel in a
// thread-local from the content provider to the log line.
thread_local uint64_t streamed_bytes = 0;

struct Transfer {
  explicit Transfer(OpenFile opened) : file(std::move(opened)), buffer(block_size) {}
  OpenFile file;
  std::vector<char> buffer;
};

// Streams the file in blocks, so a large update file is never held in memory.
void answer_with_file(httplib::Response& response, std::optional<OpenFile> file, const char* content_type) {
  if (!file) {
    response.status = 404;
    return;
  }
  response.status = 200;
  const uint64_t size = file->size();
  if (size == 0) {
    response.set_content(std::string(), content_type);
    return;
  }
  auto transfer = std::make_shared<Transfer>(std::move(*file));
  response.set_content_provider(
      static_cast<size_t>(size), content_type, [transfer](size_t offset, size_t length, httplib::DataSink& sink) {
        const long count =
            transfer->file.read_at(offset, transfer->buffer.data(), std::min(length, transfer->buffer.size()));
        // A file that shrank or failed under us: cut the connection rather than
        // let the client take a short body for the whole file.
        if (count <= 0) return false;
        if (!sink.write(transfer->buffer.data(), static_cast<size_t>(count))) return false;
        streamed_bytes += static_cast<uint64_t>(count);
        return true;
      });
}

std::string_view query_of(const httplib::Request& request) {
  const std::string_view target = request.target;
  const size_t mark = target.find('?');
  return mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
}

}  // namespace

void install_update_routes(httplib::Server& server, const PublisherFolder& folder,
                           const BasicCredentials& credentials, RequestLog& log) {
  server.set_pre_routing_handler([&credentials](const httplib::Request& request, httplib::Response& response) {
    streamed_bytes = 0;
    if (basic_authorization_matches(request.get_header_value("Authorization"), credentials))
      return httplib::Server::HandlerResponse::Unhandled;
    response.status = 401;
    response.set_header("WWW-Authenticate", "Basic realm=\"Morvo Updates\"");
    return httplib::Server::HandlerResponse::Handled;
  });

  server.Get(R"(/server/update\.php)", [&folder](const httplib::Request& request, httplib::Response& response) {
    answer_with_file(response, folder.update_answer(query_of(request)), "text/plain");
  });
  server.Get(R"(/server/changelog\.php)", [&folder](const httplib::Request& request, httplib::Response& response) {
    answer_with_file(response, folder.changelog_answer(query_of(request)), "text/plain");
  });
  // [\s\S]: "." would stop at a decoded CR or LF.
  server.Get(R"(/updates/[\s\S]+)", [&folder](const httplib::Request& request, httplib::Response& response) {
    constexpr std::string_view prefix = "/updates/";
    answer_with_file(response, folder.update_file(std::string_view(request.path).substr(prefix.size())),
                     "application/octet-stream");
  });

  server.set_logger([&log](const httplib::Request& request, const httplib::Response& response) {
    const uint64_t bytes =
        response.content_provider_ ? streamed_bytes : request.method == "HEAD" ? 0 : response.body.size();
    log.record(request.remote_addr, request.method, request.target, response.status, bytes);
  });
}
