#pragma once
// The update server's request handling on a cpp-httplib server: HTTP Basic on
// every path, the three text endpoints, /updates/ files streamed from disk, a
// log line per request. Every other path answers 404.

#include "basic_credentials.h"
#include "publisher_folder.h"
#include "request_log.h"

#include <httplib.h>

// The objects must outlive the server.
void install_update_routes(httplib::Server& server, const PublisherFolder& folder,
                           const BasicCredentials& credentials, RequestLog& log);
