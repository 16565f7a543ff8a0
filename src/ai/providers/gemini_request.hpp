#pragma once
// Turns a ChatRequest into the body of one Gemini streamGenerateContent request: the conversation as
// alternating "user"/"model" contents, the system prompt, the tool declarations and the generation limits.
#include <nlohmann/json.hpp>

#include "ai/types.hpp"

namespace vexo::ai::providers::gemini {

// The request body as one JSON value (every object's keys in ascending order). Tool calls without a result
// anywhere in the request are left out, results without a matching call go under the name "unknown", and
// a conversation that does not start with the user gets a leading "Continue." user turn.
nlohmann::json build_request_body(const ChatRequest& request);

}  // namespace vexo::ai::providers::gemini
