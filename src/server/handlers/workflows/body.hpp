#pragma once
// The JSON body of a workflows route as a generic value, after the shared extractor has accepted it.
#include <expected>
#include <nlohmann/json.hpp>

#include "server/handlers/common/request.hpp"

namespace vexo::server::handlers::workflows {

// The body as a JSON value, or the extractor's refusal to send instead.
std::expected<nlohmann::json, middleware::Answer> json_body(const RequestBody& body);

// Member `key` of an object when it is text; nothing otherwise.
std::optional<std::string> text_member(const nlohmann::json& body, const char* key);

}  // namespace vexo::server::handlers::workflows
