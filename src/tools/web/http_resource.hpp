#pragma once
// The web tool's "http" resource: fetch (one request with any common method; status and body, a large body
// shown as a window) and sanitize (the visible text of a page, one chunk per call).
#include <nlohmann/json_fwd.hpp>
#include <stop_token>

#include "tools/tool.hpp"
#include "tools/web/web_client.hpp"

namespace vexo::tools::web_tool {

inline constexpr std::size_t kWholeBodyLimit = 50'000;
inline constexpr std::size_t kWindowBytes = 20'000;
inline constexpr std::string_view kSsrfRefusal = "Cannot fetch private/internal URLs (SSRF protection)";

// Runs fetch or sanitize for the tool input (its "action" "sanitize" selects sanitize).
ToolResult http_resource(const WebClient& client, const nlohmann::json& input, std::stop_token stop);

}  // namespace vexo::tools::web_tool
