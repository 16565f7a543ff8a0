// The store routes against a fake cloud: the cloud path each local request becomes, the answers written back,
// the installed marking, and the refusals before and after the cloud.
#include "server/handlers/store/store_routes.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "db/queries/provider_profiles.hpp"
#include "server/handlers/store/installed.hpp"
#include "server/handlers/store/list_query.hpp"
#include "support/fake_http_server.hpp"
#include "support/migrated_db.hpp"

namespace vexo::server::handlers::store {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test::RecordedRequest;
using test::ScriptedResponse;

// Every connected fixture writes this id to its bot_id file, so the uninstall path and the install
// body below are expected to carry exactly this text.
constexpr std::string_view kBotId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Member order matters here. The cloud's callback reads answer and status through this, so both
// are declared before the server and outlive it on destruction; state takes its pool from db, so
// db comes first. The captured this also means a fixture has to stay where it was built.
struct StoreFixture {
  test::MigratedDb db;  // also the data directory
  std::string answer = R"({"b":1,"a":[1.5,2]})";
  int status = 200;
  // The callback reads status and answer at the moment a request arrives, so a test steers the
  // next reply by assigning the two members between calls.
  test::FakeHttpServer cloud{
      [this](const RecordedRequest&) { return ScriptedResponse::text(status, answer, "application/json"); }};
  AppState state{config::Config::defaults(), db.pool()};

  // A connection consists of two things, the bot_id file and a corvanet auth profile. With false
  // neither exists, but the API address still points at the fake, so a request sent by mistake
  // would be recorded.
  explicit StoreFixture(bool connected = true) {
    state.config.corvanet.api_url = cloud.base_url();
    if (!connected) return;
    // The stream is a temporary, so the file is flushed and closed by the end of this statement,
    // before a handler can read it.
    std::ofstream(db.dir() / "bot_id") << kBotId;
    EXPECT_TRUE(db::queries::create_auth_profile(db.pool(), "c", "c", "corvanet", "tok", std::nullopt, std::nullopt, 0,
                                                 "token", std::nullopt));
  }
  std::string last_target() const {
    auto sent = cloud.requests();
    return sent.empty() ? "<none>" : sent.back().method + " " + sent.back().target;
  }
  // Creates the parent directories first, because ofstream does not make them. The content is a
  // mere "x", so a test that expects a mark from such a file relies on its being there, not on
  // what it says.
  void touch(const fs::path& relative) const {
    fs::create_directories((db.dir() / relative).parent_path());
    std::ofstream(db.dir() / relative) << "x";
  }
};

// Supplies the content type the submit handlers insist on; the 415 case below builds its
// RequestBody by hand in order to leave it out.
RequestBody json_body(std::string_view bytes) { return RequestBody{"application/json", bytes}; }

TEST(StoreRoutesTest, EachLocalRequestBecomesOneCloudPath) {
  struct Case {
    std::function<middleware::Answer(const AppState&)> call;
    std::string target;
  };
  // Three rules show in the pairs. Values are decoded and encoded again, so "a+b%26c" leaves as
  // "a%20b%26c". Zero or negative page numbers and empty texts are dropped, as are keys the route
  // does not take, but list_products forwards even an empty "type=". An id stays one path segment:
  // "a/b" becomes "a%2Fb" and ".." becomes "%2E%2E", so it cannot change the route.
  const std::vector<Case> cases = {
      {[](auto& s) { return list_top_skills(s, ""); }, "GET /api/v1/skills/top"},
      {[](auto& s) { return list_top_skills(s, "page=0&pageSize=10"); }, "GET /api/v1/skills/top?pageSize=10"},
      {[](auto& s) { return list_top_skills(s, "page=2&pageSize=-1&category=x"); }, "GET /api/v1/skills/top?page=2"},
      {[](auto& s) { return get_featured(s, "type=role"); }, "GET /api/v1/apps/featured?type=role"},
      {[](auto& s) { return get_featured(s, "type="); }, "GET /api/v1/apps/featured"},
      {[](auto& s) { return get_featured(s, "type=a+b"); }, "GET /api/v1/apps/featured?type=a%20b"},
      {[](auto& s) { return list_categories(s); }, "GET /api/v1/marketplace/categories"},
      {[](auto& s) { return get_screenshots(s, "a/b"); }, "GET /api/v1/screenshots/a%2Fb"},
      {[](auto& s) { return get_similar(s, "abc"); }, "GET /api/v1/apps/abc/similar"},
      {[](auto& s) { return get_media(s, ".."); }, "GET /api/v1/skills/%2E%2E/media"},
      {[](auto& s) { return get_feedback(s, "abc", "page=0"); }, "GET /api/v1/skills/abc/feedback"},
      {[](auto& s) { return list_apps(s, ""); }, "GET /api/v1/apps"},
      {[](auto& s) { return list_skills(s, "q=a+b%26c&category=&page=2&pageSize=20&type=x"); },
       "GET /api/v1/skills?q=a%20b%26c&page=2&pageSize=20"},
      {[](auto& s) { return list_products(s, "category=dev&type=x"); }, "GET /api/v1/products?category=dev&type=x"},
      {[](auto& s) { return list_products(s, "type="); }, "GET /api/v1/products?type="},
      {[](auto& s) { return submit_feedback(s, "a?b", json_body("{}")); }, "POST /api/v1/skills/a%3Fb/feedback"},
  };
  StoreFixture f;
  // One reply has to serve all the cases, so it holds the empty arrays the list handlers decode; a
  // reply that failed to decode would break the 200 check.
  f.answer = R"({"apps":[],"skills":[],"workflows":[]})";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(c.call(f.state).status, 200);
    EXPECT_EQ(f.last_target(), c.target);
    EXPECT_EQ(f.cloud.requests().back().header("Authorization"), "Bearer tok");
  }
}

// The id "top" produces the same cloud path as the list of top skills. The request is sent all the
// same, and it is the decoding of the reply as a product record that ends in 500.
TEST(StoreRoutesTest, TopIsNeverTakenForAProduct) {
  StoreFixture f;
  EXPECT_EQ(get_product(f.state, "top").status, 500);  // {"b":1,...} is no product record
  EXPECT_EQ(f.last_target(), "GET /api/v1/skills/top");
}

TEST(StoreRoutesTest, WritesBackWhatTheRecordsKnow) {
  StoreFixture f;
  // The reply is parsed and written anew, not copied: the keys come out sorted and 2.0e0 becomes
  // 2.0, still a floating point number.
  f.answer = R"({"b":1,"a":[1.5,2.0e0]})";
  EXPECT_EQ(list_categories(f.state).body, R"({"a":[1.5,2.0],"b":1})");

  // A typed list goes through its record, so "extra" and "more" vanish and each absent field is
  // written with its default. The order is the record's own, not alphabetical, and the comparison
  // is by bytes, so adding or moving a field changes this text.
  f.answer = R"({"skills":[{"id":"s","extra":1}],"more":true})";
  EXPECT_EQ(list_skills(f.state, "").body,
            R"({"skills":[{"id":"s","name":"","slug":"","description":"","icon":"","category":"","version":"",)"
            R"("author":{"id":"","name":"","verified":false},"installCount":0,"rating":0.0,"reviewCount":0,)"
            R"("isInstalled":false,"status":""}],"totalCount":0,"page":0,"pageSize":0})");

  // Missing ratings come back as an average of 0.0 and five zero counts. Of the query, page and
  // pageSize are forwarded and q is left out.
  f.answer = R"({"reviews":[],"totalCount":3})";
  EXPECT_EQ(get_product_reviews(f.state, "abc", "page=2&pageSize=5&q=x").body,
            R"({"average":0.0,"distribution":[0,0,0,0,0],"reviews":[],"totalCount":3})");
  EXPECT_EQ(f.last_target(), "GET /api/v1/skills/abc/reviews?page=2&pageSize=5");

  f.answer = R"({"status":"payment_required","artifact":{"id":"a","name":"n","type":"skill","code":"c"},)"
             R"("checkoutUrl":"https://pay","tier":null,"x":1})";
  // The null tier and the unknown x are dropped from the answer, while the absent installs list is
  // written as an empty array.
  const auto installed = install_product(f.state, "abc-123");
  EXPECT_EQ(installed.body,
            R"({"artifact":{"code":"c","id":"a","name":"n","type":"skill"},"checkoutUrl":"https://pay",)"
            R"("installs":[],"status":"payment_required"})");
  EXPECT_EQ(f.cloud.requests().back().body, R"({"botIds":["0f8fad5b-d9cb-469f-a165-70867728950e"],"code":"abc-123"})");
  // The reply carries an artifact with its code, yet with the status payment_required nothing may
  // be written to the data directory.
  EXPECT_FALSE(fs::exists(f.db.dir() / "vexo"));

  f.answer = R"({"title":"t","rating":5,"body":"b"})";
  f.status = 201;
  // The body names rating twice and the last one wins, so the cloud receives 4, with sorted keys.
  // The answer shows 5 because it is built from the cloud's reply, not from what was submitted.
  EXPECT_EQ(submit_review(f.state, "abc", json_body(R"({"title":"t","rating":5,"body":"b","rating":4})")).body,
            R"({"body":"b","rating":5,"title":"t"})");
  EXPECT_EQ(f.cloud.requests().back().body, R"({"body":"b","rating":4,"title":"t"})");
}

TEST(StoreRoutesTest, UninstallAnswered204IsASuccess) {
  StoreFixture f;
  // A 204 has no body to decode, so the handler supplies its own success object and answers 200.
  // The bot id forms the last segment of the path.
  f.status = 204;
  f.answer = "";
  const auto answer = uninstall_skill(f.state, "a b");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"success":true})");
  EXPECT_EQ(f.last_target(), "DELETE /api/v1/skills/a%20b/install/" + std::string(kBotId));
}

TEST(StoreRoutesTest, RefusalsAndFailures) {
  StoreFixture f;
  struct Case {
    std::function<middleware::Answer(const AppState&)> call;
    int status;
    std::string body_start;
  };
  // These refusals need nothing from the cloud: a page that is no number, a key given twice, a
  // missing content type and truncated JSON. Only the start of each body is compared, which leaves
  // the parser's own wording after the last prefix free.
  const std::vector<Case> cases = {
      {[](auto& s) { return list_apps(s, "page=abc"); }, 400,
       "Failed to deserialize query string: invalid digit found in string"},
      {[](auto& s) { return get_featured(s, "type=a&type=b"); }, 400,
       "Failed to deserialize query string: duplicate field `type`"},
      {[](auto& s) {
         return submit_review(s, "a", RequestBody{std::nullopt, "{}"});
       },
       415, "Expected request with `Content-Type: application/json`"},
      {[](auto& s) { return submit_feedback(s, "a", json_body("{")); }, 400,
       "Failed to parse the request body as JSON: "},
  };
  for (const auto& c : cases) {
    const auto answer = c.call(f.state);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_TRUE(answer.body.starts_with(c.body_start)) << answer.body;
  }
  // This has to come before the failures below, since those do reach the cloud and the list of
  // recorded requests keeps growing.
  EXPECT_TRUE(f.cloud.requests().empty());

  // A cloud error is passed on with the handler's name, the status with its reason phrase, and the
  // cloud's body, so the same reply yields a different text per handler.
  f.status = 404;
  f.answer = "unknown";
  EXPECT_EQ(get_media(f.state, "x").body, R"({"error":"get_media: Corvanet returned 404 Not Found: unknown"})");
  EXPECT_EQ(list_workflows(f.state, "").body,
            R"({"error":"list_workflows: Corvanet returned 404 Not Found: unknown"})");
  f.status = 200;
  f.answer = R"({"apps":[{"id":"a","name":"n","slug":"s"}]})";  // an app needs its author
  EXPECT_EQ(list_apps(f.state, "").body, R"({"error":"list_apps: decode response: error decoding response body"})");
}

TEST(StoreRoutesTest, WithoutAConnectionNothingLeaves) {
  // With both halves of the connection missing, the bot id is the one reported. Once the file is
  // written, the absent profile is what stops the calls.
  StoreFixture f(false);
  EXPECT_EQ(get_product(f.state, "x").body, R"({"error":"no bot_id configured"})");
  std::ofstream(f.db.dir() / "bot_id") << kBotId;
  for (const auto& answer : {list_products(f.state, ""), install_skill(f.state, "x"), uninstall_skill(f.state, "x"),
                             submit_review(f.state, "x", json_body("[]"))}) {
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.body, R"({"error":"not connected to Corvanet"})");
  }
  EXPECT_TRUE(f.cloud.requests().empty());
}

TEST(StoreRoutesTest, ProductsAndTheProductRecordAreMarkedInstalled) {
  StoreFixture f;
  // The files cover the places an installed item is looked for: a skill directory, a single yaml
  // file, a role and a workflow.
  f.touch("user/skills/pdf/SKILL.md");
  f.touch("user/skills/notes.yaml");
  f.touch("vexo/roles/chief/ROLE.md");
  f.touch("vexo/workflows/weekly/workflow.json");
  f.touch("vexo/skills/weekly/SKILL.md");
  // The type takes part in the lookup: "chief" is marked as a role, but the last entry, with the
  // same slug and no type, is not. Entries that are not found, have an empty or ".." slug, or are
  // no objects pass through unchanged; none of them gains an "installed": false.
  f.answer = R"({"skills":[{"slug":"pdf"},{"slug":"notes","type":"app"},{"slug":"chief","type":"role"},)"
             R"({"slug":"weekly","type":"workflow"},{"slug":"missing","installed":false},{"slug":""},{"slug":".."},)"
             R"(3,{"slug":"chief"}],"total":9})";
  EXPECT_EQ(json::parse(list_products(f.state, "").body),
            json::parse(R"({"skills":[{"slug":"pdf","installed":true},{"slug":"notes","type":"app","installed":true},)"
                        R"({"slug":"chief","type":"role","installed":true},)"
                        R"({"slug":"weekly","type":"workflow","installed":true},)"
                        R"({"slug":"missing","installed":false},{"slug":""},{"slug":".."},3,{"slug":"chief"}],)"
                        R"("total":9})"));

  f.answer = R"({"id":"p","slug":"pdf","verified":true})";
  const auto product = json::parse(get_product(f.state, "p").body);
  // The two flags have different sources: installed comes from the local files, while isInstalled
  // is a field of the record, which this reply lacks, so it keeps its default of false.
  EXPECT_EQ(product["installed"], true);
  EXPECT_EQ(product["isInstalled"], false);
  EXPECT_FALSE(product.contains("manifest"));
  EXPECT_FALSE(product.contains("verified"));

  f.answer = R"([{"slug":"pdf"}])";  // not an object with skills: unchanged
  EXPECT_EQ(list_products(f.state, "").body, R"([{"slug":"pdf"}])");
}

TEST(StoreListQueryTest, ReadsTheFiveKeys) {
  auto query = read_store_list_query("page=2&pageSize=20&category=tools&foo=1&q=a+b");
  ASSERT_TRUE(query);
  EXPECT_EQ(query->page, 2);
  EXPECT_EQ(query->page_size, 20);
  EXPECT_EQ(query->category, "tools");
  EXPECT_EQ(query->q, "a b");
  EXPECT_EQ(query->type, std::nullopt);
  // The parser accepts negative numbers, and an empty category is a present, empty text, not an
  // absent one. Dropping such values is left to the code that builds the cloud path.
  EXPECT_EQ(read_store_list_query("page=-3")->page, -3);
  EXPECT_EQ(read_store_list_query("category=")->category, "");
  // An empty page is an error and not an absent key, and the twenty-digit number is too large for
  // a 64-bit integer.
  for (const char* bad : {"page=abc", "page=", "page=1.5", "pageSize=99999999999999999999", "q=a&q=b"}) {
    EXPECT_FALSE(read_store_list_query(bad)) << bad;
  }
}

}  // namespace
}  // namespace vexo::server::handlers::store
