// The provider profile routes on a migrated database: what each body key stores, the metadata merge, the
// record's fifteen keys, list order, and that no answer ever carries the key.
#include "server/handlers/providers/providers.hpp"

#include <gtest/gtest.h>

#include "server/handlers/providers/provider_fixture.hpp"

namespace vexo::server::handlers::provider {
namespace {

using Json = nlohmann::json;
using test::body_json;
using test::json_body;
using test::ProfileRow;
using test::ProviderState;

// Calls the create, read, update, list and delete handlers directly as functions, with a fresh
// ProviderState in each test. A test gets its rows either through the create handler or straight
// from the fixture, which can also store states such as a NULL priority or metadata that is not an
// object. It then compares two views of the same row, the JSON answer and the columns read back by
// SQL, because the answer hides the key. The constant below serves as the stored key, so searching
// a raw body for it finds a leak under whatever field name it might appear.
constexpr const char* kSecret = "sk-very-secret-0042";

// Creates a profile through the handler and returns the parsed answer. The checks are EXPECT
// because googletest's ASSERT macros need a function returning void, so a refused create is
// reported here and the caller still carries on with whatever the body held.
Json providers_created(const ProviderState& app, const std::string& body) {
  const auto answer = create_provider(app.state(), json_body(body));
  EXPECT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.body.find(kSecret), std::string::npos);
  return body_json(answer);
}

TEST(ProvidersTest, CreateStoresTypedKeysAndAnswersTheRecordWithoutTheKey) {
  ProviderState app;
  const Json made = providers_created(
      app,
      std::string(R"({"name":"Main","provider":"deepseek","apiKey":")") + kSecret +
          R"(","model":"deepseek-chat","baseUrl":"http://x/v1","priority":7,"authType":"api_key","isActive":false})");
  // Counting the keys pins the whole set: a field added to the record fails here even though no
  // other check names it.
  EXPECT_EQ(made.size(), 15u);
  // The body asked for isActive false, but a new profile starts active; switching off is left to
  // update.
  EXPECT_EQ(made["isActive"], true);
  EXPECT_EQ(made["priority"], 7);
  EXPECT_EQ(made["usageCount"], 0);
  EXPECT_EQ(made["cooldownUntil"], nullptr);
  EXPECT_EQ(made["metadata"], nullptr);
  EXPECT_EQ(made["model"], "deepseek-chat");
  EXPECT_EQ(made["authType"], "api_key");
  EXPECT_EQ(made["id"].get<std::string>().size(), 36u);
  // The answer leaves the key out, so the column itself has to show that it was stored unchanged.
  EXPECT_EQ(app.text("SELECT api_key FROM auth_profiles WHERE id = ?1", made["id"].get<std::string>()), kSecret);
  // The new profile is live at once.
  EXPECT_EQ(app.live_ids(), std::vector<std::string>{"deepseek"});

  // The raw text is compared because nlohmann::json sorts object keys when parsing and would hide
  // the order sent. Position 0 makes this a prefix match that stops before the varying createdAt
  // value. The empty name also shows that a name must be present but may be blank.
  const auto key_order = create_provider(app.state(), json_body(R"({"name":"","provider":"openai"})")).body;
  EXPECT_EQ(key_order.find(R"({"authType":null,"baseUrl":null,"cooldownUntil":null,"createdAt":)"), 0u) << key_order;
}

TEST(ProvidersTest, CreatePriorityAndMetadataTable) {
  ProviderState app;
  struct Case {
    std::string extra;
    std::optional<std::int64_t> priority;
    std::optional<std::string> metadata;
  };
  // A priority is stored when it is an integer that fits 64 bits, so -3 stays, while 7.5, "7" and
  // 99999999999999999999 (above the limit of about 9.2e18) fall back to 50. Metadata is kept as
  // JSON text: a string keeps its quotes, an explicit null becomes the text null rather than SQL
  // NULL, and object keys come out sorted.
  const Case cases[] = {
      {R"("priority":7.5)", 50, std::nullopt},
      {R"("priority":"7")", 50, std::nullopt},
      {R"("priority":99999999999999999999)", 50, std::nullopt},
      {R"("priority":-3)", -3, std::nullopt},
      {R"("metadata":"text")", 50, R"("text")"},
      {R"("metadata":null)", 50, "null"},
      {R"("metadata":{"b":1,"a":[true]})", 50, R"({"a":[true],"b":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra);
    // The fixed part ends in a comma, so extra must be a non-empty "key":value fragment. Rows pile
    // up across the cases, which is why the queries below go by the id just answered.
    const Json made = providers_created(app, R"({"name":"n","provider":"openai",)" + c.extra + "}");
    const std::string id = made["id"];
    EXPECT_EQ(app.int64("SELECT priority FROM auth_profiles WHERE id = ?1", id), c.priority);
    EXPECT_EQ(app.text("SELECT metadata FROM auth_profiles WHERE id = ?1", id), c.metadata);
  }
}

TEST(ProvidersTest, CreateRefusesMissingNameOrProvider) {
  ProviderState app;
  struct Case {
    const char* body;
    const char* error;
  };
  // A name of the wrong type counts as missing, and so does one in an array body, even though the
  // array holds the word name. Name is checked before provider, so the array gets the name error.
  const Case cases[] = {
      {R"({"provider":"openai"})", R"({"error":"validation error: name required"})"},
      {R"({"name":5,"provider":"openai"})", R"({"error":"validation error: name required"})"},
      {R"({"name":"n"})", R"({"error":"validation error: provider required"})"},
      {R"(["name","provider"])", R"({"error":"validation error: name required"})"},
  };
  for (const auto& c : cases) {
    const auto answer = create_provider(app.state(), json_body(c.body));
    EXPECT_EQ(answer.status, 500) << c.body;
    EXPECT_EQ(answer.body, c.error) << c.body;
  }
  // Validation has to come before the insert: four refused bodies leave no row behind.
  EXPECT_EQ(app.count("SELECT COUNT(*) FROM auth_profiles"), 0);
}

TEST(ProvidersTest, UpdateKeepsWhatTheBodyLeavesOutAndMergesMetadata) {
  ProviderState app;
  // The stored row is the state before the update; model, priority, metadata and active are the
  // columns expected after it, with nullopt standing for SQL NULL.
  struct Case {
    const char* name;
    ProfileRow stored;
    std::string body;
    std::optional<std::string> model;
    std::optional<std::int64_t> priority;
    std::optional<std::string> metadata;
    std::int64_t active;
  };
  // The merge works on top-level keys. Stored {"a":{"y":2},"b":3} with a body of {"a":{"x":1}}
  // gives {"a":{"x":1},"b":3}: a is replaced whole, so y is gone, and b stays. A null inside
  // metadata is kept as a value and does not remove its key, while a null model or priority means
  // no change.
  const Case cases[] = {
      {"empty body normalises metadata",
       {.id = "p", .provider = "openai", .model = "m", .metadata = R"({ "b": 1, "a": 2 })"},
       "{}",
       "m",
       50,
       R"({"a":2,"b":1})",
       1},
      {"stored empty object becomes NULL",
       {.id = "p", .provider = "openai", .metadata = "{}"},
       "{}",
       std::nullopt,
       50,
       std::nullopt,
       1},
      {"not an object is dropped",
       {.id = "p", .provider = "openai", .metadata = "[1]"},
       R"({"metadata":{"k":null}})",
       std::nullopt,
       50,
       R"({"k":null})",
       1},
      {"nested objects replace whole",
       {.id = "p", .provider = "openai", .metadata = R"({"a":{"y":2},"b":3})"},
       R"({"metadata":{"a":{"x":1}}})",
       std::nullopt,
       50,
       R"({"a":{"x":1},"b":3})",
       1},
      {"null model and priority keep; NULL priority becomes 50",
       {.id = "p", .provider = "openai", .model = "m", .priority = std::nullopt},
       R"({"model":null,"priority":null})",
       "m",
       50,
       std::nullopt,
       1},
      {"isActive 0 is not a boolean",
       {.id = "p", .provider = "openai"},
       R"({"isActive":0})",
       std::nullopt,
       50,
       std::nullopt,
       1},
      {"isActive false switches off",
       {.id = "p", .provider = "openai"},
       R"({"isActive":false,"priority":9})",
       std::nullopt,
       9,
       std::nullopt,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share the id "p", so the previous row goes first and the queries below see just
    // the current one.
    app.exec("DELETE FROM auth_profiles");
    app.profile(c.stored);
    const auto answer = update_provider(app.state(), "p", json_body(c.body));
    ASSERT_EQ(answer.status, 200) << answer.body;
    // Searching with the quotes catches both a value equal to the stored key and a field of that
    // name.
    EXPECT_EQ(answer.body.find("\"key\""), std::string::npos);
    const Json record = body_json(answer);
    EXPECT_EQ(record["isActive"], c.active != 0);
    EXPECT_GT(record["updatedAt"].get<std::int64_t>(), 100);  // rewritten even when nothing changed
    EXPECT_EQ(app.text("SELECT model FROM auth_profiles WHERE id = 'p'"), c.model);
    EXPECT_EQ(app.int64("SELECT priority FROM auth_profiles WHERE id = 'p'"), c.priority);
    EXPECT_EQ(app.text("SELECT metadata FROM auth_profiles WHERE id = 'p'"), c.metadata);
    EXPECT_EQ(app.int64("SELECT is_active FROM auth_profiles WHERE id = 'p'"), c.active);
    // None of the bodies carries an API key, so the stored one must survive the update.
    EXPECT_EQ(app.text("SELECT api_key FROM auth_profiles WHERE id = 'p'"), "key");
  }
}

TEST(ProvidersTest, ListOrderReadAndDeleteOfMissingIds) {
  ProviderState app;
  EXPECT_EQ(list_providers(app.state()).body, R"({"profiles":[]})");
  app.profile({.id = "o50", .provider = "openai", .api_key = kSecret, .priority = 50});
  app.profile({.id = "onull", .provider = "openai", .api_key = kSecret, .priority = std::nullopt});
  app.profile({.id = "o90", .provider = "openai", .api_key = kSecret, .priority = 90});
  app.profile({.id = "a", .provider = "anthropic", .api_key = kSecret, .priority = 1});
  const auto listed = list_providers(app.state());
  EXPECT_EQ(listed.body.find(kSecret), std::string::npos);
  // Providers sort by name, then by falling priority with NULL last. That is why "a" leads with
  // priority 1, and why the rows were inserted in a different order.
  EXPECT_EQ(test::ids_of(body_json(listed)["profiles"]), (std::vector<std::string>{"a", "o90", "o50", "onull"}));
  EXPECT_EQ(get_provider(app.state(), "a").body.find(kSecret), std::string::npos);

  const auto missing = get_provider(app.state(), "nope");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, R"({"error":"not found"})");
  EXPECT_EQ(update_provider(app.state(), "nope", json_body("{}")).status, 404);
  // Deleting an unknown id answers like a real deletion, whereas reading or updating one gives
  // 404.
  const auto deleted = delete_provider(app.state(), "nope");
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.body, R"({"success":true})");
  EXPECT_EQ(delete_provider(app.state(), "a").body, R"({"success":true})");
  // Four rows went in and one was really deleted, so three remain and the delete of "nope" touched
  // nothing.
  EXPECT_EQ(app.count("SELECT COUNT(*) FROM auth_profiles"), 3);
  // The live list has one entry per profile, not per provider, hence three equal names; the
  // deleted profile has left it.
  EXPECT_EQ(app.live_ids(), (std::vector<std::string>{"openai", "openai", "openai"}));
}

}  // namespace
}  // namespace vexo::server::handlers::provider
