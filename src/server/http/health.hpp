#pragma once
// The two small answers beside the API that tell other local programs the server is up and where it is.
#include <string_view>

#include "common/version.hpp"
#include "server/http/middleware/answer.hpp"

namespace vexo::server {

// The application version reported by the server.
using common::kAppVersion;
// The port reported when PORT is not set (or not valid UTF-8).
inline constexpr std::string_view kDefaultPortText = "27895";

// 200 {"status":"ok","version":...}; never fails.
middleware::Answer health();
// 200 {"host":"localhost","port":...,"version":...}: port is a JSON string, PORT's text unchanged (read on
// every call), else "27895".
middleware::Answer server_json();

}  // namespace vexo::server
