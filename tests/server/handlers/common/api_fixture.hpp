#pragma once
// The local API in process: a migrated temporary database and data directory, the request gate with a
// manual clock (so a test can step the sign-in limiter's window), and the account, setup, user,
// notification, entity configuration and file handlers, answering requests the way the transport hands
// them over.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "auth/jwt.hpp"
#include "server/app_state.hpp"
#include "server/http/api_handler.hpp"
#include "server/http/request_gate.hpp"
#include "support/fake_file_dialog.hpp"
#include "support/migrated_db.hpp"

namespace vexo::test {

inline const std::string kApiSecret(48, 's');

// One request; a body is sent with the JSON content type unless another is given.
struct ApiRequest {
  std::string method = "GET";
  std::string target;
  std::optional<std::string> body = std::nullopt;
  std::optional<std::string> token = std::nullopt;
  std::optional<std::string> authorization = std::nullopt;  // sent as it stands, in place of the token
  std::string content_type = "application/json";
};

// The handlers under test; the pick route shows the given dialog.
void add_account_routes(server::ApiHandlers& table, std::shared_ptr<platform::FileDialog> dialog);

class ApiFixture {
 public:
  explicit ApiFixture(std::vector<std::string> picked = {})
      : dialog_(std::make_shared<FakeFileDialog>(std::move(picked))),
        clock_(static_cast<std::int64_t>(std::time(nullptr))),
        gate_(server::GateSettings{kApiSecret, 27895, false}, clock_) {
    config::Config config = config::Config::defaults();
    config.auth.access_secret = kApiSecret;
    if (db_.ok()) state_ = std::make_shared<server::AppState>(std::move(config), db_.pool());
    add_account_routes(handlers_, dialog_);
  }

  server::middleware::Answer call(const ApiRequest& request) const {
    std::optional<std::string> authorization = request.authorization;
    if (!authorization && request.token) authorization = "Bearer " + *request.token;
    const auto header = [&](std::string_view name) -> std::optional<std::string_view> {
      if (server::middleware::header_name_equals(name, "host")) return std::string_view("localhost:27895");
      if (server::middleware::header_name_equals(name, "authorization") && authorization) {
        return std::string_view(*authorization);
      }
      return std::nullopt;
    };
    const server::RequestHead head{request.method, request.target, header, std::nullopt};
    auto decision = gate_.before(head);
    if (auto* early = std::get_if<server::middleware::Answer>(&decision)) return std::move(*early);
    const auto& dispatch = std::get<server::Dispatch>(decision);
    const auto* api = std::get_if<server::ApiMatch>(&dispatch.route);
    if (api == nullptr) return server::middleware::json_error(599, "not an API route");
    const auto found = handlers_.find(api->route->handler);
    if (found == handlers_.end()) return server::middleware::json_error(599, "no handler");
    const std::string_view target(request.target);
    const auto question = target.find('?');
    const std::string_view query = question == std::string_view::npos ? "" : target.substr(question + 1);
    std::optional<std::string_view> content_type;
    if (request.body) content_type = request.content_type;
    const std::string body = request.body.value_or("");
    const server::ApiCall call{*state_, api->params, query, content_type, body, dispatch.claims};
    return found->second(call);
  }

  // A shorthand for call() with a JSON body given as a value.
  server::middleware::Answer send(std::string method, std::string target, const nlohmann::json& body,
                                  std::optional<std::string> token = std::nullopt) const {
    return call({std::move(method), std::move(target), body.dump(), std::move(token)});
  }

  // An access token for the user, signed with the fixture's secret and valid for an hour.
  std::string token_for(const std::string& user_id, const std::string& email = "someone@example.com") const {
    const std::int64_t now = clock_.now_unix_seconds();
    return auth::sign_token({email, now + 3600, now, user_id}, kApiSecret).value();
  }

  const MigratedDb& db() const { return db_; }
  const db::DbPool& pool() const { return db_.pool(); }
  common::ManualClock& clock() { return clock_; }
  const server::AppState& state() const { return *state_; }
  const FakeFileDialog& dialog() const { return *dialog_; }

 private:
  std::shared_ptr<FakeFileDialog> dialog_;
  MigratedDb db_;
  common::ManualClock clock_;
  server::RequestGate gate_;
  std::shared_ptr<server::AppState> state_;
  server::ApiHandlers handlers_;
};

// The answer's body as JSON (a failure of the test when it is not JSON).
inline nlohmann::json answer_json(const server::middleware::Answer& answer) {
  auto value = nlohmann::json::parse(answer.body, nullptr, false);
  if (value.is_discarded()) ADD_FAILURE() << "not JSON (" << answer.status << "): " << answer.body;
  return value;
}

}  // namespace vexo::test
