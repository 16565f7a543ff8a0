/*
 * Drives search from query to formatted answer, with a local fake server for each search service
 * and for the public result page. Services holds the fakes and their addresses, FakeKeys decides
 * which providers have a key, and SearchTest::run joins them with a client limited to 127.0.0.1.
 * Providers with a key are tried in turn until one gives hits, and the result page is the last
 * resort. Further tests read keys from a migrated database and call the result parsers directly.
 */
#include "tools/web/search.hpp"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/log.hpp"
#include "db/queries/provider_profiles.hpp"
#include "support/fake_http_server.hpp"
#include "support/migrated_db.hpp"
#include "tools/web/search_results.hpp"

namespace vexo::tools::web_tool {
namespace {

using Json = nlohmann::json;
using test::FakeHttpServer;
using test::RecordedRequest;
using test::ScriptedResponse;

class FakeKeys final : public SearchKeys {
 public:
  // std::less<> lets find take the string_view directly, without building a std::string for each
  // lookup.
  std::map<std::string, SearchKey, std::less<>> keys;
  std::optional<SearchKey> first_usable(std::string_view provider_id) const override {
    const auto found = keys.find(provider_id);
    if (found == keys.end()) return std::nullopt;
    return found->second;
  }
};

ScriptedResponse json_answer(int status, const Json& body) {
  return ScriptedResponse::text(status, body.dump(), "application/json");
}

// Builds count numbered hits, from T1 and S1 upwards. The address and snippet member names are
// parameters because services name them differently; the title member is fixed.
Json hits(const char* url_key, const char* snippet_key, int count) {
  Json out = Json::array();
  for (int i = 1; i <= count; ++i) {
    out.push_back({{"title", "T" + std::to_string(i)},
                   {url_key, "https://e.test/" + std::to_string(i)},
                   {snippet_key, "S" + std::to_string(i)}});
  }
  return out;
}

// One local fake per service; each answers as the test sets.
struct Services {
  std::function<ScriptedResponse(const RecordedRequest&)> brave = [](const RecordedRequest&) {
    return json_answer(200, {{"web", {{"results", Json::array()}}}});
  };
  std::function<ScriptedResponse(const RecordedRequest&)> tavily = [](const RecordedRequest&) {
    return json_answer(200, {{"results", Json::array()}});
  };
  std::function<ScriptedResponse(const RecordedRequest&)> google = [](const RecordedRequest&) {
    return json_answer(200, Json::object());
  };
  std::function<ScriptedResponse(const RecordedRequest&)> serpapi = [](const RecordedRequest&) {
    return json_answer(200, {{"organic_results", Json::array()}});
  };
  std::function<ScriptedResponse(const RecordedRequest&)> page = [](const RecordedRequest&) {
    return ScriptedResponse::text(200, "<html>nothing</html>", "text/html");
  };
  // Each handler calls its function through this at request time, so a test can replace an answer
  // after the servers exist. The functions are declared above the servers so that they outlive
  // them, and a Services object has to stay where it was built because the handlers hold its
  // address.
  FakeHttpServer brave_server{[this](const RecordedRequest& r) { return brave(r); }};
  FakeHttpServer tavily_server{[this](const RecordedRequest& r) { return tavily(r); }};
  FakeHttpServer google_server{[this](const RecordedRequest& r) { return google(r); }};
  FakeHttpServer serpapi_server{[this](const RecordedRequest& r) { return serpapi(r); }};
  FakeHttpServer page_server{[this](const RecordedRequest& r) { return page(r); }};

  SearchEndpoints endpoints() const {
    // Matched by position, so the order has to follow the fields of SearchEndpoints; a swap would
    // send one service's requests to another's fake.
    return {brave_server.base_url(), tavily_server.base_url(), google_server.base_url(), serpapi_server.base_url(),
            page_server.base_url()};
  }
};

class SearchTest : public ::testing::Test {
 protected:
  SearchTest() {
    WebClientOptions options;
    options.refuse_address = [](const net::tcp::IpAddress& a) { return !(a == net::tcp::IpAddress::v4(127, 0, 0, 1)); };
    client_ = std::make_unique<WebClient>(options);
  }
  ToolResult run(const std::string& query) {
    return search(*client_, keys_, services_.endpoints(), {{"action", "search"}, {"query", query}}, {});
  }

  Services services_;
  FakeKeys keys_;
  std::unique_ptr<WebClient> client_;
};

// With no key stored, the result page gets the single request, and finding nothing there is an ok
// result rather than an error. The space in the query is sent as %20. Leaving out query is an
// error.
TEST_F(SearchTest, WithoutKeysOnlyTheResultPageIsAsked) {
  EXPECT_EQ(run("nothing here"), ToolResult::ok("No results found for: nothing here"));
  EXPECT_EQ(services_.page_server.requests().size(), 1u);
  EXPECT_EQ(services_.page_server.requests()[0].target, "/search?q=nothing%20here");
  EXPECT_TRUE(services_.brave_server.requests().empty());
  EXPECT_EQ(search(*client_, keys_, services_.endpoints(), {{"action", "search"}}, {}),
            ToolResult::error("query is required for search"));
}

TEST_F(SearchTest, ProvidersAreTriedInOrderFailuresAreLoggedWithoutTheKey) {
  // Each provider takes a different way out: Brave answers 401, Tavily answers with an empty list,
  // Google has a key but no metadata to supply cx, and SerpApi returns two hits. The search stops
  // there, so the result page is not asked.
  keys_.keys = {{"search-brave", {"brave-key-123", std::nullopt}},
                {"search-tavily", {"tavily-key-456", std::nullopt}},
                {"search-google", {"google-key-789", std::nullopt}},
                {"search-serpapi", {"serp-key-000", std::nullopt}}};
  services_.brave = [](const RecordedRequest&) { return ScriptedResponse::text(401, "no"); };
  services_.serpapi = [](const RecordedRequest&) {
    return json_answer(200, {{"organic_results", hits("link", "snippet", 2)}});
  };
  common::log::Capture capture;
  const auto result = run("caf\xC3\xA9 au lait");
  EXPECT_EQ(result, ToolResult::ok("Search results for: caf\xC3\xA9 au lait\n\n1. T1\n   https://e.test/1\n   S1\n\n"
                                   "2. T2\n   https://e.test/2\n   S2"));

  const auto brave = services_.brave_server.requests();
  ASSERT_EQ(brave.size(), 1u);
  EXPECT_EQ(brave[0].target, "/res/v1/web/search?q=caf%C3%A9%20au%20lait&count=10");
  EXPECT_EQ(brave[0].header("X-Subscription-Token"), "brave-key-123");
  EXPECT_EQ(brave[0].header("Accept"), "application/json");
  const auto tavily = services_.tavily_server.requests();
  ASSERT_EQ(tavily.size(), 1u);
  EXPECT_EQ(tavily[0].method, "POST");
  // The members appear in alphabetical order because nlohmann::json sorts object keys by default.
  // The query is plain UTF-8 here, while in the URLs it is percent-encoded.
  EXPECT_EQ(tavily[0].body, "{\"api_key\":\"tavily-key-456\",\"max_results\":10,\"query\":\"caf\xC3\xA9 au lait\"}");
  EXPECT_TRUE(services_.google_server.requests().empty());  // no cx: nothing is sent
  const auto serp = services_.serpapi_server.requests();
  ASSERT_EQ(serp.size(), 1u);
  EXPECT_EQ(serp[0].target, "/search.json?api_key=serp-key-000&q=caf%C3%A9%20au%20lait&num=10");
  EXPECT_TRUE(services_.page_server.requests().empty());

  std::vector<std::string> warned;
  for (const auto& record : capture.records()) {
    if (record.message != "BYOK search failed, trying next") continue;
    std::string line = record.target;
    for (const auto& field : record.fields) line += " " + field.key + "=" + field.value;
    warned.push_back(line);
    // Each key set above contains "key-", so this one search catches a leak of any of them into
    // the target or a field.
    EXPECT_EQ(line.find("key-"), std::string::npos) << line;
  }
  // Two warnings for three providers passed over: Tavily's empty list is a valid answer, so it is
  // not logged as a failure.
  EXPECT_EQ(warned, (std::vector<std::string>{
                        "vexo_tools::web_tool provider=search-brave error=Brave API returned status 401 Unauthorized",
                        "vexo_tools::web_tool provider=search-google error=Google CSE requires 'cx' in metadata"}));
}

// The fake returns eleven hits, one above the limit, so T10 has to appear and T11 must not. The
// plus sign is sent as %2B, since a bare plus in a query string is commonly read as a space. cx
// comes from the JSON metadata stored with the key.
TEST_F(SearchTest, GoogleSendsItsEngineIdAndAtMostTenHitsAreShown) {
  keys_.keys = {{"search-google", {"gk", R"({"cx":"engine-1"})"}}};
  services_.google = [](const RecordedRequest&) { return json_answer(200, {{"items", hits("link", "snippet", 11)}}); };
  const auto result = run("a+b");
  EXPECT_NE(result.content.find("10. T10\n"), std::string::npos);
  EXPECT_EQ(result.content.find("T11"), std::string::npos);
  ASSERT_EQ(services_.google_server.requests().size(), 1u);
  EXPECT_EQ(services_.google_server.requests()[0].target, "/customsearch/v1?key=gk&cx=engine-1&q=a%2Bb");
}

// Separates an answer without hits from a failed one. Brave's reply is valid JSON whose web member
// has the wrong type, which counts as no hits; Tavily's is not JSON at all, which is logged. Both
// lead on to the result page, whose markup and entities are turned into plain text.
TEST_F(SearchTest, AnswersWithoutHitsPassOverSilentlyToTheResultPage) {
  keys_.keys = {{"search-brave", {"k", std::nullopt}}, {"search-tavily", {"k", std::nullopt}}};
  services_.brave = [](const RecordedRequest&) { return json_answer(200, {{"web", "no results member"}}); };
  services_.tavily = [](const RecordedRequest&) { return ScriptedResponse::text(200, "not json"); };
  services_.page = [](const RecordedRequest&) {
    return ScriptedResponse::text(
        200,
        R"(<div class="snippet-url"><a href="https://one.test/a"><span>one.test › a</span></a>)"
        R"(<div class="search-snippet-title"><b>First</b> &amp; best</div>)"
        R"(<div class="snippet-description"><p>About one</p></div>)",
        "text/html");
  };
  common::log::Capture capture;
  EXPECT_EQ(run("q"), ToolResult::ok("Search results for: q\n\n1. First & best\n   https://one.test/a\n   About one"));
  std::vector<std::string> providers;
  for (const auto& record : capture.records()) {
    // The provider is the first field of this warning; at(0) throws if a record has no fields.
    if (record.message == "BYOK search failed, trying next") providers.push_back(record.fields.at(0).value);
  }
  EXPECT_EQ(providers, std::vector<std::string>{"search-tavily"});  // brave's missing member is no failure
}

// Two profiles exist for the same provider, and the first is switched off. The request carries
// db-key together with engine-db, which shows that the key and cx are taken from the same, active
// row.
TEST_F(SearchTest, StoredProfilesGiveTheActiveKeyAndItsMetadata) {
  test::MigratedDb db;
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE(db::queries::create_auth_profile(db.pool(), "off", "Off", "search-google", "off-key", std::nullopt,
                                               std::nullopt, 10, std::nullopt, R"({"cx":"engine-off"})"));
  ASSERT_TRUE(db::queries::set_auth_profile_active(db.pool(), "off", 0));
  ASSERT_TRUE(db::queries::create_auth_profile(db.pool(), "on", "On", "search-google", "db-key", std::nullopt,
                                               std::nullopt, 1, std::nullopt, R"({"cx":"engine-db"})"));
  services_.google = [](const RecordedRequest&) { return json_answer(200, {{"items", hits("link", "snippet", 1)}}); };

  const DbSearchKeys keys(db.pool());
  EXPECT_EQ(search(*client_, keys, services_.endpoints(), {{"action", "search"}, {"query", "q"}}, {}),
            ToolResult::ok("Search results for: q\n\n1. T1\n   https://e.test/1\n   S1"));
  ASSERT_EQ(services_.google_server.requests().size(), 1u);
  EXPECT_EQ(services_.google_server.requests()[0].target, "/customsearch/v1?key=db-key&cx=engine-db&q=q");
  EXPECT_TRUE(services_.brave_server.requests().empty());  // no profile: not asked

  // Without a database, or when the profiles cannot be read, there is no key.
  EXPECT_FALSE(DbSearchKeys(std::nullopt).first_usable("search-google"));
  // Dropping the table has to come last, because the search above reads its key from it. The same
  // keys object found a key before and now returns none, so a failed read ends as a missing key
  // rather than an exception.
  ASSERT_EQ(db.batch("DROP TABLE auth_profiles"), "");
  EXPECT_FALSE(keys.first_usable("search-google"));
}

TEST(SearchResultsTest, HitArraysKeepValidElementsInOrder) {
  // A hit needs a title and an address that is a string, so B, the bare string and the element
  // without a title are dropped. The description is optional: the number in C becomes an empty
  // snippet and the hit stays.
  const Json array = Json::array({
      {{"title", "A"}, {"url", "https://a"}, {"description", "d"}},
      {{"title", "B"}, {"url", 5}},
      "not an object",
      {{"title", "C"}, {"url", "https://c"}, {"description", 7}},
      {{"url", "https://d"}},
  });
  EXPECT_EQ(parse_description_results(array),
            (std::vector<SearchResult>{{"A", "https://a", "d"}, {"C", "https://c", ""}}));
  EXPECT_EQ(parse_content_results(Json::array({{{"title", "T"}, {"url", "u"}, {"content", "c"}}})),
            (std::vector<SearchResult>{{"T", "u", "c"}}));
  EXPECT_TRUE(parse_link_snippet_results(Json::object()).empty());
}

TEST(SearchResultsTest, ResultPageBlocksGiveTitleAddressAndSnippet) {
  // The blocks follow one another with no closing markup, so each has to end where the next
  // begins. Otherwise the second and third, which have no link, could pick up the address of the
  // last one. Of the four blocks, two have both a title and an address.
  const std::string page =
      "<html>head snippet-url not a block yet"
      // address from the link
      R"(snippet-url"><a href="https://x.test/1">x</a><div class="search-snippet-title"><b>X one</b></div>)"
      // address from the display text with " › "
      R"(snippet-url"><span>ex.test › docs › a</span></span><div class="search-snippet-title">>Docs</div>)"
      // display text with a space: no address, skipped
      R"(snippet-url"><span>two words</span></span><div class="search-snippet-title">><i>Skipped</i></div>)"
      // no title: skipped
      R"(snippet-url"><a href="https://y.test/">y</a>)";
  EXPECT_EQ(parse_result_page(page),
            (std::vector<SearchResult>{{"X one", "https://x.test/1", ""}, {"Docs", "https://ex.test/docs/a", ""}}));
}

// The first call passes two tags and returns the text up to the next opening bracket. The second
// finds no closing div and the third finds no tags; both give std::nullopt, which stays distinct
// from text that is present but empty.
TEST(SearchResultsTest, TextAfterTagsNeedsTwoTagsAndTheTerminator) {
  EXPECT_EQ(text_after_tags("<a><b>text</b>", "<"), "text");
  EXPECT_EQ(text_after_tags("<a>text</a>", "</div>"), std::nullopt);
  EXPECT_EQ(text_after_tags("no tags", "<"), std::nullopt);
}

}  // namespace
}  // namespace vexo::tools::web_tool
