// The current user's routes, notifications, entity configuration and first-run setup, through the request
// gate and their handlers on a migrated temporary database.
#include <gtest/gtest.h>

#include <filesystem>

#include "auth/accounts.hpp"
#include "server/handlers/common/api_fixture.hpp"
#include "support/temp_dir.hpp"

namespace vexo::test {
namespace {

using Json = nlohmann::json;

class AccountSettingsTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test goes on with a database
  // that did not open.
  void SetUp() override { ASSERT_TRUE(api_.db().ok()); }

  // A user row without a password (no bcrypt cost), created at the given second.
  void user(const std::string& id, std::int64_t created_at) {
    api_.db().exec("INSERT INTO users (id, email, password_hash, created_at) VALUES (?1, ?1 || '@example.com', '', ?2)",
                   id, created_at);
  }
  // For reads that must succeed: the target and body are printed when the status is not 200. Tests
  // that expect a refusal use api_.call instead.
  Json get(const std::string& target, const std::string& token) {
    const auto answer = api_.call({"GET", target, std::nullopt, token});
    EXPECT_EQ(answer.status, 200) << target << ": " << answer.body;
    return answer_json(answer);
  }

  ApiFixture api_;
};

TEST_F(AccountSettingsTest, ProfilePreferencesAndPermissionsAreTheOldestAccountsRows) {
  // Inserted newest first, so table order and age disagree; the younger one signs in.
  user("younger", 2000);
  user("oldest", 1000);
  const auto token = api_.token_for("younger");
  // Only the younger account, the one signed in, gets rows. The empty answers that follow can then
  // come from nowhere but the oldest account, which has none yet.
  api_.db().exec("INSERT INTO user_preferences (user_id, theme) VALUES ('younger', 'dark')");
  api_.db().exec(
      "INSERT INTO user_profiles (user_id, display_name, created_at, updated_at) VALUES ('younger', 'Y', 1, 1)");

  EXPECT_EQ(get("/api/v1/user/me/profile", token), (Json{{"profile", nullptr}}));
  EXPECT_EQ(get("/api/v1/user/me/preferences", token), Json(nullptr));
  // Permissions are answered as a text holding JSON, not as an object, and a missing row reads as
  // "{}".
  EXPECT_EQ(get("/api/v1/user/me/permissions", token), (Json{{"permissions", "{}"}}));

  // A bio of the wrong type is ignored, not refused: the other fields are written and bio stays
  // null.
  const auto profile = api_.send("PUT", "/api/v1/user/me/profile",
                                 {{"displayName", "Old One"}, {"onboardingCompleted", true}, {"bio", 5}}, token);
  ASSERT_EQ(profile.status, 200) << profile.body;
  const auto written = answer_json(profile)["profile"];
  EXPECT_EQ(written["userId"], "oldest");
  EXPECT_EQ(written["displayName"], "Old One");
  EXPECT_EQ(written["onboardingCompleted"], true);
  EXPECT_EQ(written["bio"], nullptr);
  // The switches take numbers: 0 turns the email notifications off, while the boolean is passed
  // over and leaves its switch on.
  const auto prefs =
      api_.send("PUT", "/api/v1/user/me/preferences",
                {{"theme", "solarized"}, {"emailNotifications", 0}, {"inappNotifications", true}}, token);
  ASSERT_EQ(prefs.status, 200) << prefs.body;
  EXPECT_EQ(answer_json(prefs)["userId"], "oldest");
  EXPECT_EQ(answer_json(prefs)["theme"], "solarized");
  EXPECT_EQ(answer_json(prefs)["emailNotifications"], false);
  EXPECT_EQ(answer_json(prefs)["inappNotifications"], true);  // a boolean is not a switch value
  ASSERT_EQ(api_.call({"PUT", "/api/v1/user/me/permissions", R"({"web": false,  "desktop": true})", token}).status,
            200);
  // The body was sent with web first and extra blanks. It comes back with sorted keys and no
  // blanks, so the permissions are parsed and written anew before they are stored.
  EXPECT_EQ(get("/api/v1/user/me/permissions", token), (Json{{"permissions", R"({"desktop":true,"web":false})"}}));
  ASSERT_EQ(api_.call({"POST", "/api/v1/user/me/accept-terms", std::nullopt, token}).status, 200);

  // Reading the tables directly shows which account was written: the oldest received everything,
  // and the caller's own rows still hold "Y" and "dark".
  EXPECT_EQ(api_.db().text("SELECT display_name FROM user_profiles WHERE user_id = 'oldest'"), "Old One");
  EXPECT_TRUE(api_.db().int64("SELECT terms_accepted_at FROM user_profiles WHERE user_id = 'oldest'").has_value());
  EXPECT_EQ(api_.db().text("SELECT display_name FROM user_profiles WHERE user_id = 'younger'"), "Y");
  EXPECT_EQ(api_.db().text("SELECT theme FROM user_preferences WHERE user_id = 'younger'"), "dark");
  EXPECT_EQ(get("/api/v1/user/me/profile", token)["profile"]["displayName"], "Old One");
  EXPECT_EQ(get("/api/v1/user/me/preferences", token)["theme"], "solarized");
}

TEST_F(AccountSettingsTest, PermissionsThatAreNotAnObjectOfBooleansAreRefusedAndNothingIsWritten) {
  user("u1", 1000);
  const auto token = api_.token_for("u1");
  // A valid value is stored first, so the final check can tell a refused write from one that
  // cleared the column.
  ASSERT_EQ(api_.call({"PUT", "/api/v1/user/me/permissions", R"({"web":false})", token}).status, 200);
  // The last body mixes a valid entry with a null one: a single bad value refuses the whole
  // object, and the valid part is not stored either.
  for (const char* body : {R"({"web":"no"})", "[\"web\"]", "5", R"({"web":false,"shell":null})"}) {
    SCOPED_TRACE(body);
    const auto refused = api_.call({"PUT", "/api/v1/user/me/permissions", std::string(body), token});
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.body, R"({"error":"validation error: permissions must be an object of booleans"})");
  }
  EXPECT_EQ(api_.db().text("SELECT tool_permissions FROM user_profiles"), R"({"web":false})");
}

TEST_F(AccountSettingsTest, TheAccountRoutesActOnTheCaller) {
  // Ann is the older account and bob the caller, so a route that acted on the oldest account, as
  // the profile routes do, would fail here.
  user("ann", 1000);
  user("bob", 2000);
  const auto token = api_.token_for("bob");
  EXPECT_EQ(get("/api/v1/user/me", token), (Json{{"avatarUrl", nullptr},
                                                 {"createdAt", 2000},
                                                 {"email", "bob@example.com"},
                                                 {"id", "bob"},
                                                 {"name", ""},
                                                 {"role", "user"}}));
  // Only the name is a usable text. The numeric email is ignored and the old address stays.
  const auto renamed =
      api_.send("PUT", "/api/v1/user/me", {{"name", "Bob"}, {"avatarUrl", nullptr}, {"email", 7}}, token);
  ASSERT_EQ(renamed.status, 200) << renamed.body;
  EXPECT_EQ(answer_json(renamed)["name"], "Bob");
  EXPECT_EQ(answer_json(renamed)["email"], "bob@example.com");
  // The address differs from ann's only in case and still collides, so uniqueness does not depend
  // on case. The refusal comes from the database.
  const auto taken = api_.send("PUT", "/api/v1/user/me", {{"email", "ANN@example.com"}}, token);
  EXPECT_EQ(taken.status, 500);
  EXPECT_TRUE(answer_json(taken)["error"].get<std::string>().starts_with("database error: ")) << taken.body;

  ASSERT_EQ(api_.call({"DELETE", "/api/v1/user/me", std::nullopt, token}).status, 200);
  // The token still passes the gate after the account is deleted; it is the missing row that ends
  // the request. Ann's row shows that the deletion was limited to the caller.
  EXPECT_EQ(api_.call({"GET", "/api/v1/user/me", std::nullopt, token}).body, R"({"error":"user not found"})");
  EXPECT_EQ(api_.db().int64("SELECT COUNT(*) FROM users WHERE id = 'ann'"), 1);
}

TEST_F(AccountSettingsTest, AChangedPasswordSignsOutEveryRefreshTokenAndTheOldPassword) {
  // Goes through create_user because the helper above stores no password hash. The returned pair
  // holds a refresh token issued before the change, which the test tries again afterwards.
  const auto pair = auth::create_user(api_.state().config.auth, api_.pool(), "ann@example.com", "old", "Ann");
  ASSERT_TRUE(pair.has_value());
  const auto id = *api_.db().text("SELECT id FROM users");
  const auto token = api_.token_for(id);
  // A wrong current password must change nothing; the next call relies on this, as it still gives
  // "old" as the current one.
  const auto wrong = api_.send("POST", "/api/v1/user/me/change-password",
                               {{"currentPassword", "nope"}, {"newPassword", "new"}}, token);
  EXPECT_EQ(wrong.status, 401);
  const auto changed =
      api_.send("POST", "/api/v1/user/me/change-password", {{"currentPassword", "old"}, {"newPassword", "new"}}, token);
  ASSERT_EQ(changed.status, 200) << changed.body;
  // This token was neither used nor expired, so its refusal comes from the change of password
  // alone. The two logins then show that the old password stopped working and the new one took
  // over.
  EXPECT_EQ(api_.send("POST", "/api/v1/auth/refresh", {{"refreshToken", pair->refresh_token}}).body,
            R"({"error":"invalid or expired token"})");
  EXPECT_EQ(api_.send("POST", "/api/v1/auth/login", {{"email", "ann@example.com"}, {"password", "old"}}).status, 401);
  EXPECT_EQ(api_.send("POST", "/api/v1/auth/login", {{"email", "ann@example.com"}, {"password", "new"}}).status, 200);
}

TEST_F(AccountSettingsTest, NotificationsAreTheCallersOwnAndTheListHoldsTheFiftyNewest) {
  user("ann", 1000);
  user("bob", 1000);
  for (int i = 0; i < 60; ++i) {
    // The times run from 5000 for n0 to 5059 for n59, so a higher number means a newer row.
    api_.db().exec(
        "INSERT INTO notifications (id, user_id, type, title, created_at) VALUES (?1, 'ann', 'info', 't', ?2)",
        "n" + std::to_string(i), 5000 + i);
  }
  api_.db().exec("INSERT INTO notifications (id, user_id, type, title, body) VALUES ('bobs', 'bob', 'info', 'b', 'x')");
  const auto ann = api_.token_for("ann");
  const auto bob = api_.token_for("bob");

  // The limit and offset have no effect. With an offset of 20 the list would start at n39; instead
  // it holds the 50 newest, n59 down to n10.
  const auto listed = get("/api/v1/notifications?limit=100&offset=20", ann)["notifications"];
  ASSERT_EQ(listed.size(), 50u);
  EXPECT_EQ(listed.front()["id"], "n59");
  EXPECT_EQ(listed.back()["id"], "n10");
  EXPECT_EQ(listed.front()["readAt"], nullptr);
  EXPECT_EQ(listed.front()["body"], nullptr);

  for (const auto& [method, target] :
       {std::pair{"PUT", "/api/v1/notifications/bobs/read"}, std::pair{"DELETE", "/api/v1/notifications/bobs"}}) {
    // Ann gets a success for bob's notification as well, so the answer says nothing about whether
    // a row was touched. The unread mark and bob's count of 1 below prove that it was not.
    const auto answer = api_.call({method, target, std::nullopt, ann});
    EXPECT_EQ(answer.body, R"({"success":true})");
  }
  EXPECT_EQ(api_.db().text("SELECT COALESCE(read_at, 'unread') FROM notifications WHERE id = 'bobs'"), "unread");
  EXPECT_EQ(get("/api/v1/notifications/unread-count", bob), (Json{{"count", 1}}));

  ASSERT_EQ(api_.call({"PUT", "/api/v1/notifications/n3/read", std::nullopt, ann}).status, 200);
  // One of the 60 is read, which leaves 59. Marking all as read then clears ann's count and leaves
  // bob's at 1.
  EXPECT_EQ(get("/api/v1/notifications/unread-count", ann), (Json{{"count", 59}}));
  ASSERT_EQ(api_.call({"PUT", "/api/v1/notifications/read-all", std::nullopt, ann}).status, 200);
  EXPECT_EQ(get("/api/v1/notifications/unread-count", ann), (Json{{"count", 0}}));
  EXPECT_EQ(get("/api/v1/notifications/unread-count", bob), (Json{{"count", 1}}));
  ASSERT_EQ(api_.call({"DELETE", "/api/v1/notifications/n0", std::nullopt, ann}).status, 200);
  // Ann's 60 and bob's one make 61, less the deleted n0.
  EXPECT_EQ(api_.db().int64("SELECT COUNT(*) FROM notifications"), 60);
}

TEST_F(AccountSettingsTest, EntityConfigAnswersTheResolvedRecordAndRefusesWhatItCannotHold) {
  const auto token = api_.token_for("someone");
  const auto put = [&](const std::string& target, const std::string& body) {
    return api_.call({"PUT", target, body, token});
  };
  // Nothing is stored for r1 yet, so the answer consists of defaults, and the empty overrides say
  // that none of them was set.
  const auto fresh = get("/api/v1/entity-config/role/r1", token)["config"];
  EXPECT_EQ(fresh["overrides"], Json::object());
  EXPECT_EQ(fresh["resourceGrants"], (Json{{"browser", "inherit"}, {"screen", "inherit"}}));

  // The body mixes values that are taken with ones that are not. The interval 15.5 is no whole
  // number, so the default of 30 remains, and an empty model reads as null. The permissions arrive
  // as a text holding JSON and are answered as an object; the browser grant, not given, stays
  // "inherit".
  const auto set = put("/api/v1/entity-config/role/r1",
                       R"({"heartbeatEnabled": true, "heartbeatIntervalMinutes": 15.5, "modelPreference": "",
                           "permissions": "{\"web\": false}", "resourceGrants": {"screen": "deny"}})");
  ASSERT_EQ(set.status, 200) << set.body;
  const auto config = answer_json(set)["config"];
  EXPECT_EQ(config["heartbeatEnabled"], true);
  EXPECT_EQ(config["heartbeatIntervalMinutes"], 30);
  EXPECT_EQ(config["modelPreference"], nullptr);
  EXPECT_EQ(config["permissions"], (Json{{"web", false}}));
  EXPECT_EQ(config["resourceGrants"], (Json{{"browser", "inherit"}, {"screen", "deny"}}));
  // Only values that were really stored are listed, so the interval and the model, though sent, do
  // not appear.
  EXPECT_EQ(config["overrides"], (Json{{"heartbeatEnabled", true}, {"permissions", true}, {"resourceGrants", true}}));

  // The messages are compared with the raw body, so the quotes in the second one carry the
  // backslashes that JSON puts before them.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"permissions": {"web": "no"}})", "permissions must be an object of booleans or null"},
      {R"({"resourceGrants": {"screen": "maybe"}})",
       R"(resourceGrants must be an object of \"allow\", \"deny\" or \"inherit\" or null)"},
      {R"({"personalitySnippet": 3})", "personalitySnippet must be a string or null"},
  };
  for (const auto& [body, message] : refused) {
    SCOPED_TRACE(body);
    const auto answer = put("/api/v1/entity-config/role/r1", body);
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.body, std::string(R"({"error":"validation error: )") + message + "\"}");
  }
  // Equality with the whole earlier record shows that none of the refused bodies changed even a
  // part of it.
  EXPECT_EQ(get("/api/v1/entity-config/role/r1", token)["config"], config);

  // The type is compared with its case, so "Main" is not main; the count confirms that no row was
  // left under the wrong name.
  const auto wrong_type = put("/api/v1/entity-config/Main/main", R"({"heartbeatEnabled": true})");
  EXPECT_EQ(wrong_type.body, R"({"error":"validation error: entity_type must be main, role, or channel"})");
  EXPECT_EQ(api_.db().int64("SELECT COUNT(*) FROM entity_config WHERE entity_type = 'Main'"), 0);

  const auto reset = api_.call({"DELETE", "/api/v1/entity-config/role/r1", std::nullopt, token});
  EXPECT_EQ(reset.body, R"({"message":"Config reset"})");
  EXPECT_EQ(get("/api/v1/entity-config/role/r1", token)["config"]["overrides"], Json::object());
}

TEST_F(AccountSettingsTest, SetupCompletesOnceAnAccountExistsAndThePersonalityKeepsWhatIsNotGiven) {
  // The token names someone without a row in users, so the routes can be called while no account
  // exists. Completing is refused until the first user is inserted.
  const auto token = api_.token_for("someone");
  EXPECT_EQ(get("/api/v1/setup/status", token), (Json{{"setupComplete", false}}));
  const auto early = api_.call({"POST", "/api/v1/setup/complete", std::nullopt, token});
  EXPECT_EQ(early.body, R"({"error":"validation error: Create an admin user first"})");
  user("u1", 1000);
  ASSERT_EQ(api_.call({"POST", "/api/v1/setup/complete", std::nullopt, token}).body, R"({"success":true})");
  EXPECT_EQ(get("/api/v1/setup/status", token), (Json{{"setupComplete", true}}));
  // Completion leaves a marker file in the directory named by VEXO_DATA_DIR, which has to be set
  // by the time this line runs.
  const auto marker = std::filesystem::path(std::getenv("VEXO_DATA_DIR")) / ".setup-complete";
  ASSERT_TRUE(std::filesystem::exists(marker));

  api_.db().exec("DELETE FROM agent_profile");
  // With the row deleted the route still answers a full profile under the name "Vexo". That answer
  // is kept as the baseline for the final comparison.
  auto expected = get("/api/v1/setup/personality", token);
  EXPECT_EQ(expected["name"], "Vexo");
  // A vibe that is not empty shows that the "" sent next is written and not skipped as missing. A
  // time of 0 makes any refresh of updatedAt visible.
  api_.db().exec("UPDATE agent_profile SET vibe = 'calm', updated_at = 0");
  const auto changed = api_.send("PUT", "/api/v1/setup/personality",
                                 {{"name", "Ava"}, {"emoji", 5}, {"vibe", ""}, {"voiceStyle", "loud"}}, token);
  ASSERT_EQ(changed.status, 200) << changed.body;
  auto profile = answer_json(changed);
  EXPECT_GT(profile["updatedAt"].get<std::int64_t>(), 0);
  // Only the two texts given for identity columns changed: a number is no text, voiceStyle is not one of them.
  expected["name"] = "Ava";
  expected["vibe"] = "";
  // The time of the write cannot be known beforehand, so it is copied from the answer; all the
  // other fields must match the baseline exactly.
  expected["updatedAt"] = profile["updatedAt"];
  EXPECT_EQ(profile, expected);
}

}  // namespace
}  // namespace vexo::test
