// Text requests of the update check.
#pragma once

#include <string>

#include "engine/http_client.h"

namespace engine {

// GETs url and returns the answer's body. Never fails: without a client it
// returns the empty text; on any failure it shows one error box ("Error: " and
// the failure's message, or "Error: No internet connection." for a failed name
// lookup with no data) and returns the empty text.
std::string FetchText(HttpClient* client, const std::string& url);

}  // namespace engine
