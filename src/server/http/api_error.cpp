/*
 * Maps an application error to a status and message, then to a finished JSON answer. Errors with a
 * status of their own pass quietly, while the rest become 500 and are logged on the way, so
 * converting an error can have a side effect and should happen once per failure.
 */
#include "server/http/api_error.hpp"

#include <nlohmann/json.hpp>

#include "common/log.hpp"
#include "server/http/trace.hpp"

namespace vexo::server {

namespace {

constexpr std::string_view kApiErrorTarget = "vexo_server::handlers";

// The status of the variants that have one of their own; 0 for those answered as 500.
std::uint16_t api_error_own_status(common::AppError::Kind kind) {
  using Kind = common::AppError::Kind;
  switch (kind) {
    case Kind::UserNotFound:
    case Kind::NotFound:
      return 404;
    case Kind::InvalidCredentials:
    case Kind::InvalidToken:
    case Kind::Unauthorized:
      return 401;
    case Kind::EmailAlreadyExists:
      return 409;
    case Kind::ContextOverflow:
      return 413;
    case Kind::RateLimitExceeded:
      return 429;
    // A kind added later lands here and is answered as 500 with a log entry until it gets its own
    // case.
    default:
      return 0;
  }
}

}  // namespace

std::string status_line(std::uint16_t status) {
  const std::string_view reason = reason_phrase(status);
  std::string line = std::to_string(status);
  // A code without a known reason phrase gives the bare number, with no trailing space.
  if (!reason.empty()) line += " " + std::string(reason);
  return line;
}

ErrorPair status_and_message(const common::AppError& error) {
  std::string message = error.message();
  const std::uint16_t own = api_error_own_status(error.kind());
  if (own != 0) return ErrorPair{own, std::move(message)};
  // The message is copied into the log before the next line moves it away.
  VLOG_ERROR(kApiErrorTarget, "handler error", {{"status", status_line(500)}, {"error", message}});
  return ErrorPair{500, std::move(message)};
}

std::string error_json(std::string_view message) {
  nlohmann::json body = nlohmann::json::object();
  body["error"] = std::string(message);
  // With its default handler, dump throws on invalid UTF-8, which would turn the reporting of one
  // error into another.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ApiResponse error_response(const ErrorPair& pair) {
  return ApiResponse{pair.status, "application/json", error_json(pair.message)};
}

ApiResponse error_response(const common::AppError& error) { return error_response(status_and_message(error)); }

}  // namespace vexo::server
