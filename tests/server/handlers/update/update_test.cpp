// GET /update/check and POST /update/apply against a release server on 127.0.0.1; the installation itself is
// recorded, not run (it would replace the test program).
#include "server/handlers/update/update.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/digest.hpp"
#include "common/fs.hpp"
#include "support/fake_release_server.hpp"
#include "support/migrated_db.hpp"

namespace vexo::server::handlers::agent {
namespace {

using Json = nlohmann::json;

struct UpdateRoutes {
  test::MigratedDb db;
  test::FakeReleaseServer releases;
  AppState state{config::Config::defaults(), db.pool()};
  std::vector<PendingUpdate> installations;

  // The slot is held by a shared pointer and has to be created before use; a test stages an update
  // by writing through it.
  UpdateRoutes() { state.update_slot = std::make_shared<UpdateSlot>(); }
  // An empty base selects the fake server, so only the test of a foreign address has to name one.
  // The callback stores the update in this fixture, so the returned services must not be used
  // after the fixture is gone.
  UpdateApply apply_services(std::string base = "") {
    return UpdateApply{.release_server = {base.empty() ? releases.base_url() : base},
                       .start_installation = [this](PendingUpdate update) { installations.push_back(update); }};
  }
  middleware::Answer apply(std::string base = "") { return apply_update(state, apply_services(std::move(base))); }
};

Json body_of(const middleware::Answer& answer) { return Json::parse(answer.body); }

TEST(UpdateRoutes, CheckAnswersTheSortedCheckOrTheFailure) {
  UpdateRoutes routes;
  // Compared as text, "0.10.0" would sort before the current "0.2.1". The expected "available":
  // true therefore shows that the parts are compared as numbers, 10 against 2. The exact body also
  // contains the program's own version and has to change along with it.
  routes.releases.set_manifest("0.10.0");
  const auto answer = check_update({routes.releases.base_url()});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body,
            R"({"available":true,"can_auto_update":true,"current_version":"0.2.1","install_method":"direct",)"
            R"("latest_version":"0.10.0"})");

  // Replaces the manifest published above, so the same check now meets a server error and passes
  // its status on in the message.
  routes.releases.set("version.json", test::ScriptedResponse::text(503, "busy"));
  const auto failed = check_update({routes.releases.base_url()});
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(body_of(failed), (Json{{"error", "version check returned 503 Service Unavailable"}}));
}

TEST(UpdateRoutes, ApplyDownloadsVerifiesAndStartsTheInstallation) {
  UpdateRoutes routes;
  // The leading "v" is accepted in the comparison and kept as it is in the download path and in
  // the recorded version.
  routes.releases.set_manifest("v0.3.0");
  routes.releases.publish("v0.3.0", "vexo-linux-amd64", "the new program");
  const auto answer = routes.apply();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(body_of(answer), (Json{{"status", "restarting"}}));
  ASSERT_EQ(routes.installations.size(), 1u);
  const auto& update = routes.installations[0];
  EXPECT_EQ(update.version, "v0.3.0");
  EXPECT_EQ(update.sha256, common::digest::sha256_hex("the new program"));
  EXPECT_EQ(common::fs::read_file(update.path).value(), "the new program");
  // The downloaded file is left for the installation to use. As that is only recorded here, the
  // test has to remove the file itself.
  std::filesystem::remove(update.path);
  // The order is fixed: the manifest names the version, then come the program and the checksums it
  // is compared with.
  EXPECT_EQ(routes.releases.targets(),
            (std::vector<std::string>{"/releases/version.json", "/releases/v0.3.0/vexo-linux-amd64",
                                      "/releases/v0.3.0/checksums.txt"}));
}

TEST(UpdateRoutes, ApplyTakesAStagedUpdateWithoutAskingTheServer) {
  UpdateRoutes routes;
  // With a staged update the path is handed on without a download, so no such file needs to exist.
  // Applying also empties the slot, which is why the second apply below has to ask the server.
  routes.state.update_slot->update = PendingUpdate{"/tmp/staged", "0.3.0", "abc"};
  EXPECT_EQ(body_of(routes.apply()), (Json{{"status", "restarting"}}));
  ASSERT_EQ(routes.installations.size(), 1u);
  EXPECT_EQ(routes.installations[0].path, "/tmp/staged");
  EXPECT_TRUE(routes.releases.targets().empty());
  EXPECT_FALSE(routes.state.update_slot->update.has_value());

  // The offered version equals the running one, so only the manifest is fetched and the count of
  // installations stays at the one from the staged update.
  routes.releases.set_manifest("0.2.1");
  EXPECT_EQ(body_of(routes.apply()), (Json{{"status", "no_update"}}));
  EXPECT_EQ(routes.releases.targets(), std::vector<std::string>{"/releases/version.json"});
  EXPECT_EQ(routes.installations.size(), 1u);
}

TEST(UpdateRoutes, NothingIsInstalledFromAFileTheReleaseDoesNotVouchFor) {
  struct Case {
    std::string name;
    std::function<void(test::FakeReleaseServer&)> prepare;
    std::string base;  // empty: the fake's
    std::string error_start;
  };
  // As long as a SHA-256 in hex, so the case fails on the comparison and not on a malformed
  // checksum.
  const std::string wrong(64, '0');
  const Case cases[] = {
      {"mismatch", [&](test::FakeReleaseServer& r) { r.publish("0.3.0", "vexo-linux-amd64", "tampered", wrong); }, "",
       "checksum mismatch: expected " + wrong + ", got "},
      {"no checksums",
       [](test::FakeReleaseServer& r) {
         r.publish("0.3.0", "vexo-linux-amd64", "bytes");
         // Has to follow publish, because it replaces the checksum file for the release just
         // published; the program itself can still be downloaded.
         r.set("0.3.0/checksums.txt", test::ScriptedResponse::text(404, "gone"));
       },
       "", "checksums returned 404 Not Found"},
      {"plain http", [](test::FakeReleaseServer&) {}, "http://releases.invalid/releases",
       "refusing release address without https: "},
  };
  // Each case gets its own fixture, so an installation or a file published by one cannot hide the
  // result of the next. The ".invalid" domain never resolves, so the expected refusal has to come
  // from the check of the address and not from a failed connection.
  for (const auto& c : cases) {
    UpdateRoutes routes;
    routes.releases.set_manifest("0.3.0");
    c.prepare(routes.releases);
    const auto answer = routes.apply(c.base);
    EXPECT_EQ(answer.status, 500) << c.name;
    const std::string error = body_of(answer)["error"];
    EXPECT_TRUE(error.starts_with(c.error_start)) << c.name << ": " << error;
    EXPECT_TRUE(routes.installations.empty()) << c.name;
  }
}

}  // namespace
}  // namespace vexo::server::handlers::agent
