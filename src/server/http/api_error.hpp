#pragma once
// How every local API handler answers a failure: an AppError becomes an HTTP status and a message, and the
// message travels in the one JSON error body {"error": message}.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace vexo::server {

// An error on its way to the client: the HTTP status and the message text.
struct ErrorPair {
  std::uint16_t status = 500;
  std::string message;
  bool operator==(const ErrorPair&) const = default;
};

// A finished answer that does not come from a handler's success path.
struct ApiResponse {
  std::uint16_t status = 500;
  std::string content_type;
  std::string body;
  bool operator==(const ApiResponse&) const = default;
};

// 404 for the two not-found variants, 401 for credentials and tokens, 409 for a taken e-mail, 413 for
// context overflow, 429 for rate limits; 500 for everything else, which also logs ERROR "handler error"
// (fields status "500 Internal Server Error" and error). The message is the error's display text.
ErrorPair status_and_message(const common::AppError& error);

// The compact JSON error body, {"error":"<message>"}; invalid UTF-8 in the message becomes U+FFFD.
std::string error_json(std::string_view message);

// The whole error answer of a pair: its status, "application/json" and error_json of its message.
ApiResponse error_response(const ErrorPair& pair);
// status_and_message, then error_response.
ApiResponse error_response(const common::AppError& error);

// "404 Not Found", "500 Internal Server Error", ...: the status code with its standard reason phrase.
std::string status_line(std::uint16_t status);

}  // namespace vexo::server
