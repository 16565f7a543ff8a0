#pragma once
// The cloud routes as the server registers them, over a real database, a fake cloud on 127.0.0.1 and a
// recording opener: a test calls a handler by its route name and reads the answer, the cloud's requests and
// what was opened.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "auth/credential.hpp"
#include "config/data_dir.hpp"
#include "db/queries/provider_profiles.hpp"
#include "server/handlers/corvanet/routes.hpp"
#include "support/fake_http_server.hpp"
#include "support/migrated_db.hpp"
#include "support/recording_url_opener.hpp"

namespace vexo::server::handlers::corvanet::test_support {

inline constexpr std::string_view kBotId = "0f8fad5b-d9cb-469f-a165-70867728950e";

inline test::ScriptedResponse json_reply(std::string_view body) {
  return test::ScriptedResponse::text(200, std::string(body), "application/json");
}

class CloudRoutes {
 public:
  explicit CloudRoutes(test::FakeHttpServer::Handler cloud)
      : cloud_(std::move(cloud)), opener_(std::make_shared<test::RecordingUrlOpener>()) {
    auth::credential::init_encryptor(auth::credential::Key{9, 9, 9});  // start-up fills it with the master key
    state.config.corvanet.api_url = cloud_.base_url();
    add_routes(table_, opener_);
  }

  // A usable cloud profile whose token is "cloud-token", and the installation's bot id.
  void sign_in(std::optional<std::string> metadata = std::nullopt) const {
    ASSERT_TRUE(db::queries::create_auth_profile(db.pool(), "p1", "a@b.c", "corvanet", "cloud-token", std::nullopt,
                                                 std::nullopt, 0, "oauth", std::move(metadata)));
    std::ofstream(*config::data_dir() / "bot_id") << kBotId << "\n";
  }

  middleware::Answer call(const std::string& handler, std::string_view query = {},
                          std::optional<std::string_view> content_type = std::nullopt,
                          std::string_view body = {}) const {
    const std::vector<PathParam> params;
    const std::optional<middleware::AuthClaims> claims;
    const ApiCall request{state, params, query, content_type, body, claims};
    return table_.at("server::handlers::corvanet::" + handler)(request);
  }

  std::vector<test::RecordedRequest> cloud_requests() const { return cloud_.requests(); }
  const std::vector<std::string>& opened() const { return opener_->opened; }
  test::RecordingUrlOpener& opener() const { return *opener_; }
  std::string cloud_url() const { return cloud_.base_url(); }

  test::MigratedDb db;
  AppState state{config::Config::defaults(), db.pool()};

 private:
  test::FakeHttpServer cloud_;
  std::shared_ptr<test::RecordingUrlOpener> opener_;
  ApiHandlers table_;
};

}  // namespace vexo::server::handlers::corvanet::test_support
