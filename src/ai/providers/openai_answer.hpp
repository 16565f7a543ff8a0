#pragma once
// What the Chat Completions provider reads from the answer's head: a refusal turned into a ProviderError, and
// the rate-limit headers turned into the record of the stream's leading rate-limit event.
#include <optional>
#include <string>
#include <string_view>

#include "ai/provider_error.hpp"
#include "ai/types.hpp"
#include "net/http_client.hpp"

namespace vexo::ai::providers::openai {

// Maps a refused request (status outside 200 to 299) by its status, the error body's "error" object ("message",
// "code") or, when the body is not such JSON, its whole text. First matching rule wins: 401 auth, 429 rate
// limit, rate-limit code or wording, auth code or wording, context-length code or wording, else Api.
ProviderError map_http_error(int status, const std::string& body);

// The rate-limit figures of the answer's headers; nothing when none of the six counts is given (reset values
// alone report nothing).
std::optional<RateLimitInfo> read_rate_limits(const net::HttpResponseHead& head);

}  // namespace vexo::ai::providers::openai
