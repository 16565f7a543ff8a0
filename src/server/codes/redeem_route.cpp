/*
 * Answers the redeem request: the body is read as JSON, its code is parsed, process_code runs the
 * matching step, and the outcome becomes the JSON answer. Each check returns early, so no code is
 * redeemed until the request is well formed.
 */
#include "server/codes/redeem_route.hpp"

#include <nlohmann/json.hpp>

#include "server/codes/process_code.hpp"

namespace vexo::server::codes {
namespace {

middleware::Answer bad_request(std::string_view message) { return middleware::json_error(400, message); }

}  // namespace

middleware::Answer redeem(const AppState& state, const handlers::RequestBody& body, const CodeServices& services) {
  auto value = handlers::read_json_body(body);
  // The reader's error is already a complete answer and is passed on as it is.
  if (!value) return std::move(value.error());
  const auto sent = handlers::string_member(*value, "code");
  if (!sent) return bad_request("code is required");
  const auto code = comm::parse_code(*sent);
  if (!code) return bad_request("invalid code format: " + *sent);

  auto outcome = process_code(state, *code, services);
  // Every step failure is a 500 with its display text, whatever kind of error it is.
  if (!outcome) return handlers::error_answer(common::AppError::message(outcome.error().message()));
  auto answer = outcome_members(*outcome);
  answer["success"] = true;
  // The answer carries the parsed code rather than the text as sent.
  answer["code"] = code->code;
  answer["codeType"] = comm::to_string(code->code_type);
  return handlers::json_answer(answer);
}

void add_routes(ApiHandlers& table) {
  // The services are built from the state for each call, so the table entry holds no state of its
  // own.
  table["server::codes::redeem"] = [](const ApiCall& call) {
    return redeem(call.state, handlers::RequestBody{call.content_type, call.body}, code_services(call.state));
  };
}

}  // namespace vexo::server::codes
