#pragma once
// Fixed response headers: browser hardening on every answer of the server, and no caching or framing on
// every answer of the local API. Values already set under the same names are replaced.
#include <span>

#include "server/http/middleware/answer.hpp"

namespace vexo::server::middleware {

// Sets the hardening headers on a response, replacing same-named ones.
void security_headers(HeaderList& response);
// Sets the cache and framing headers on an API response, replacing same-named ones.
void no_cache_headers(HeaderList& response);

}  // namespace vexo::server::middleware
