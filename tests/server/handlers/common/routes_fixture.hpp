#pragma once
// One family of API handlers in process, reached the way the server reaches them: through the request gate
// (authentication, route matching, path parameters) and the handler registered under the route's name. The
// data directory and the database are temporary; the state has a hub whose events a test can read.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "auth/jwt.hpp"
#include "server/app_state.hpp"
#include "server/http/api_handler.hpp"
#include "server/http/request_gate.hpp"
#include "support/migrated_db.hpp"

namespace vexo::test {

class RoutesFixture {
 public:
  explicit RoutesFixture(const std::function<void(server::ApiHandlers&)>& add_routes)
      : clock_(static_cast<std::int64_t>(std::time(nullptr))), gate_({kSecret(), 27895, false}, clock_) {
    config::Config config = config::Config::defaults();
    config.auth.access_secret = kSecret();
    state_ = std::make_shared<server::AppState>(std::move(config), db_.pool());
    state_->hub = std::make_shared<server::ClientHub>();
    events_.emplace(state_->hub->subscribe());
    add_routes(handlers_);
  }

  // The status and the parsed body (null when the body is not JSON) of one request; a body is sent with the
  // given content type.
  std::pair<int, nlohmann::json> call(const std::string& method, const std::string& target,
                                      const std::optional<std::string>& body = std::nullopt,
                                      const std::string& content_type = "application/json") const {
    const std::int64_t now = clock_.now_unix_seconds();
    const std::string authorization =
        "Bearer " + auth::sign_token({"a@example.com", now + 3600, now, "user-1"}, kSecret()).value();
    const auto header = [&](std::string_view name) -> std::optional<std::string_view> {
      if (server::middleware::header_name_equals(name, "host")) return std::string_view("localhost:27895");
      if (server::middleware::header_name_equals(name, "authorization")) return std::string_view(authorization);
      return std::nullopt;
    };
    const server::RequestHead head{method, target, header, std::nullopt};
    auto decision = gate_.before(head);
    if (auto* early = std::get_if<server::middleware::Answer>(&decision)) return {early->status, nullptr};
    const auto& dispatch = std::get<server::Dispatch>(decision);
    const auto* api = std::get_if<server::ApiMatch>(&dispatch.route);
    if (api == nullptr) return {599, "not an API route"};
    const auto found = handlers_.find(api->route->handler);
    if (found == handlers_.end()) return {599, "no handler for " + std::string(api->route->handler)};
    const std::string_view path(target);
    const auto question = path.find('?');
    const std::string_view query = question == std::string_view::npos ? "" : path.substr(question + 1);
    std::optional<std::string_view> type;
    if (body) type = content_type;
    const std::string bytes = body.value_or("");
    const server::ApiCall call{*state_, api->params, query, type, bytes, dispatch.claims};
    const auto answer = found->second(call);
    return {answer.status, nlohmann::json::parse(answer.body, nullptr, false)};
  }
  std::pair<int, nlohmann::json> send(const std::string& method, const std::string& target,
                                      const nlohmann::json& body) const {
    return call(method, target, body.dump());
  }

  // The names of the UI events published since the last call, in order, with their data.
  std::vector<std::pair<std::string, nlohmann::json>> events() {
    std::vector<std::pair<std::string, nlohmann::json>> seen;
    while (auto event = events_->try_next()) seen.emplace_back((*event)->type, (*event)->data);
    return seen;
  }

  server::AppState& state() { return *state_; }
  const MigratedDb& db() const { return db_; }
  const db::DbPool& pool() const { return db_.pool(); }
  // The data directory (the database's temporary directory, as VEXO_DATA_DIR names it).
  const std::filesystem::path& data_dir() const { return db_.dir(); }

 private:
  static std::string kSecret() { return std::string(48, 's'); }

  MigratedDb db_;
  common::ManualClock clock_;
  server::RequestGate gate_;
  std::shared_ptr<server::AppState> state_;
  std::optional<server::ClientHub::Receiver> events_;
  server::ApiHandlers handlers_;
};

}  // namespace vexo::test
