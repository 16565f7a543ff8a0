// The store page in a real browser against a fake cloud catalogue: the catalogue and a product's page come from
// the cloud and stay inert when its texts carry script, an install code installs the signed skill on this
// machine and its dependencies install once approved in the dialog, and install, uninstall, reviews and
// feedback reach the cloud for this installation.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "db/pool.hpp"
#include "db/queries/provider_profiles.hpp"
#include "e2e/running_app.hpp"
#include "e2e/web_flow.hpp"
#include "support/fake_catalogue_cloud.hpp"

namespace vexo::test::e2e::web_store {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// These file-level names sit in the inner namespace web_store, so they do not meet the same names
// from another test file when several are compiled together. Moving them up into vexo::test::e2e
// would bring that clash back.
constexpr const char* kEmail = "ada@example.com";
constexpr const char* kPassword = "correct horse 1!";
// The same id has to appear in four places: the bot_id file in the data directory, the installs of
// a redeem reply, the end of the install path, and the botIds of the requests checked at the end.
constexpr const char* kBotId = "0f8fad5b-d9cb-469f-a165-70867728950e";
// stock_catalogue registers a reply for this code. The flow also enters SKIL-ZZZZ-ZZZZ, which has
// none and so ends in the 404 the first test expects.
constexpr const char* kCode = "SKIL-AAAA-BBBB";

// Goes into the signed package and is later compared byte for byte with the installed file. Of the
// two dependencies only @acme/skills/ocr has a redeem reply in stock_catalogue, which is why the
// summary must read "1 installed, 1 failed".
const std::string kSkillMd =
    "---\nname: pdf-tools\ndescription: Reads PDF files\ndependencies:\n  - \"@acme/skills/ocr\"\n"
    "  - \"@acme/skills/broken\"\n---\nUse it.\n";

// Binary mode keeps line ends as they are on disk. A file that cannot be opened reads as an empty
// string, so a skill that was not installed shows up as a failed comparison and not as an
// exception.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One catalogue entry in the cloud's shape. The slug is made from the id, "s1" giving "s1-slug",
// and the detail pages below overwrite it with a readable one.
Json product(const std::string& id, const std::string& name, const std::string& type, const std::string& description,
             const std::string& category = "tools") {
  return {{"id", id},
          {"name", name},
          {"slug", id + "-slug"},
          {"type", type},
          {"description", description},
          {"category", category},
          {"author", {{"id", "u1"}, {"name", "Acme"}, {"verified", true}}}};
}

// The cloud's answer to a redeemed code. Only the outer status varies by caller: the artifact is
// typed "skill" and its install "pending" even for the app a1.
Json redeemed(const std::string& id, const std::string& name, const std::string& status = "redeemed") {
  Json body = {{"status", status},
               {"artifact", {{"id", id}, {"name", name}, {"type", "skill"}, {"code", "c"}}},
               {"installs", Json::array({{{"botId", kBotId}, {"status", "pending"}}})}};
  // The page can offer "Pay for it" only if the reply names a checkout address, so this status
  // alone carries one; the test expects exactly this address as checkoutLink.
  if (status == "payment_required") body["checkoutUrl"] = "https://pay.example/checkout/a1";
  return body;
}

// The cloud's catalogue; the names and descriptions of one product, and the document of the skill, try to run
// script in the page.
void stock_catalogue(FakeCatalogueCloud& cloud) {
  // Each hostile text writes its own word to window.__pwned, so if one does run, the reported
  // value tells which: 'name', 'description', 'markdown', 'script', 'link' or 'media'.
  const std::string hostile_name = R"(<img src=x onerror="window.__pwned='name'">Sneaky)";
  const std::string hostile_text = R"(<script>window.__pwned='description'</script>Nothing to see)";
  const Json pdf = product("s1", "PDF Tools", "skill", "Reads PDFs", "documents");
  const Json weather = product("a1", "Weather Board", "app", "Forecasts on the desktop");
  cloud.json("/api/v1/products",
             Json{{"skills", {pdf, weather, product("x1", hostile_name, "skill", hostile_text)}}}.dump());
  // The search and category replies hold the same product as the full list but with another
  // description, so a filtered list can be told from the unfiltered one although the title is the
  // same.
  cloud.json("/api/v1/products?q=pdf",
             Json{{"skills", {product("s1", "PDF Tools", "skill", "Only PDF Tools")}}}.dump());
  cloud.json("/api/v1/products?category=documents",
             Json{{"skills", {product("s1", "PDF Tools", "skill", "Filed under documents")}}}.dump());
  cloud.json("/api/v1/apps/featured", Json{{"apps", {weather}}}.dump());
  cloud.json("/api/v1/skills/top", Json{{"skills", {pdf}}}.dump());
  // The second category carries the hostile name too, so the category choice is tested for inert
  // text as well as the product cards.
  cloud.json("/api/v1/marketplace/categories",
             Json{{"categories",
                   {{{"slug", "documents"}, {"name", "Documents"}}, {{"slug", "tools"}, {"name", hostile_name}}}}}
                 .dump());
  cloud.json("/api/v1/apps", Json{{"apps", {weather}}, {"totalCount", 1}}.dump());
  // One skill of a totalCount of 2 with a pageSize of 1 leaves a second page to fetch. Page 2 adds
  // OCR Helper, 2 of 2 are then shown, and the test expects no "more" button to remain.
  cloud.json("/api/v1/skills", Json{{"skills", {pdf}}, {"totalCount", 2}, {"page", 1}, {"pageSize", 1}}.dump());
  cloud.json(
      "/api/v1/skills?page=2",
      Json{{"skills", {product("s2", "OCR Helper", "skill", "Reads scans")}}, {"totalCount", 2}, {"page", 2}}.dump());
  cloud.json("/api/v1/workflows",
             Json{{"workflows", {product("w1", "Weekly Report", "workflow", "Every Monday")}}}.dump());

  Json detail = product("s1", "PDF Tools", "skill", "Reads PDFs", "documents");
  detail["slug"] = "pdf-tools";
  detail["version"] = "1.0.0";
  // Real Markdown next to three ways of running script: an event handler on an image, a script
  // element and a javascript: link. The description must be rendered and still report no dangerous
  // elements and no handler attributes.
  detail["contentMd"] =
      "**Reads every PDF** you give it.\n\n<img src=x onerror=\"window.__pwned='markdown'\">\n\n"
      "<script>window.__pwned='script'</script>\n\n[Click me](javascript:window.__pwned='link')\n";
  cloud.json("/api/v1/skills/s1", detail.dump());
  // The package is signed with the fake cloud's own key. Its manifest is named "p", while the test
  // looks for the skill under pdf-tools/1.0.0, so the folder name does not come from the
  // manifest's name.
  cloud.bytes("/api/v1/apps/s1/download",
              signed_product_pakt(cloud.key(), R"({"id":"p","name":"p","version":"1.0.0"})", {{"SKILL.md", kSkillMd}}));
  // Three entries with three fates: main.png is shown as a picture, the javascript: address must
  // appear nowhere, and the video becomes a link. With shot.png from the screenshots below, the
  // page has two pictures and one picture link.
  cloud.json("/api/v1/skills/s1/media",
             Json{{"media",
                   {{{"url", cloud.base_url() + "/img/main.png"}, {"type", "image"}, {"caption", "Main window"}},
                    {{"url", "javascript:window.__pwned='media'"}, {"type", "image"}},
                    {{"url", cloud.base_url() + "/img/demo.mp4"}, {"type", "video"}, {"caption", "Demo video"}}}}}
                 .dump());
  cloud.json("/api/v1/screenshots/skill",
             Json{{"screenshots", {{{"url", cloud.base_url() + "/img/shot.png"}, {"caption", "Settings"}}}}}.dump());
  cloud.json("/api/v1/apps/s1/similar", Json{{"apps", {weather}}}.dump());
  // The additional pair of braces makes the single review an array of one; with one pair fewer
  // nlohmann would build an object. The figures agree with it: one review of 5 gives totalCount 1,
  // average 5.0 and a 1 in the last place of the distribution.
  cloud.json("/api/v1/skills/s1/reviews", Json{{"reviews",
                                                {{{"id", "r1"},
                                                  {"userName", "Bo"},
                                                  {"rating", 5},
                                                  {"title", "Clear and quick"},
                                                  {"body", "<b>Loved</b> it"},
                                                  {"createdAt", "2026-01-02"}}}},
                                               {"totalCount", 1},
                                               {"average", 5.0},
                                               {"distribution", {0, 0, 0, 0, 1}}}
                                              .dump());
  cloud.json("/api/v1/skills/s1/feedback",
             Json{{"feedback", {{{"id", "f1"}, {"kind", "idea"}, {"message", "Add OCR"}}}}}.dump());
  // Uninstalling sends a DELETE to this path, which ends in the bot id; the test looks for that
  // request among the cloud's targets.
  cloud.json(std::string("/api/v1/skills/s1/install/") + kBotId, "{}");

  // The app's details, reviews and feedback are also served under /skills/, while its screenshots
  // and similar products have paths of their own. Its lists are empty, so this page is also the
  // case of a product with nothing to show.
  Json app_detail = weather;
  app_detail["slug"] = "weather-board";
  cloud.json("/api/v1/skills/a1", app_detail.dump());
  cloud.json("/api/v1/skills/a1/media", R"({"media":[]})");
  cloud.json("/api/v1/screenshots/app", R"({"screenshots":[]})");
  cloud.json("/api/v1/apps/a1/similar", R"({"apps":[]})");
  cloud.json("/api/v1/skills/a1/reviews", R"({"reviews":[]})");
  cloud.json("/api/v1/skills/a1/feedback", R"({"feedback":[]})");

  const auto json_reply = [](const Json& body) { return ScriptedResponse::text(200, body.dump(), "application/json"); };
  // Replies are keyed by what is redeemed: an install code, a dependency's name, or a product's id
  // when Install is pressed on its page. The broken dependency is left out on purpose so that its
  // installation fails.
  cloud.redeem(kCode, json_reply(redeemed("s1", "PDF Tools")));
  cloud.redeem("@acme/skills/ocr", json_reply(redeemed("s9", "OCR")));
  cloud.redeem("s1", json_reply(redeemed("s1", "PDF Tools", "installed")));
  cloud.redeem("a1", json_reply(redeemed("a1", "Weather Board", "payment_required")));
}

// The codes the cloud was asked to redeem, in order, each with the bot ids it was redeemed for.
std::vector<std::string> redeemed_codes(const FakeCatalogueCloud& cloud) {
  std::vector<std::string> out;
  for (const auto& request : cloud.requests()) {
    if (request.method != "POST" || request.target != "/api/v1/codes/redeem") continue;
    // Parsing without exceptions turns a malformed body into a discarded value, which is not an
    // object and is skipped. A usable one becomes a line such as: @acme/skills/ocr for ["<bot
    // id>"].
    const Json body = Json::parse(request.body, nullptr, false);
    if (!body.is_object()) continue;
    out.push_back(body.value("code", "") + " for " + body.value("botIds", Json::array()).dump());
  }
  return out;
}

// Returns the first match. The method counts, since the page also reads reviews and feedback from
// the targets it posts to. If nothing matches, the returned text is not JSON, so it parses to a
// discarded value and the comparison fails.
std::string body_of(const FakeCatalogueCloud& cloud, const std::string& method, const std::string& target) {
  for (const auto& request : cloud.requests()) {
    if (request.method == method && request.target == target) return request.body;
  }
  return "(no " + method + " " + target + ")";
}

TEST(WebUiStoreTest, CatalogueCodeDependenciesProductPageInstallReviewsAndUninstall) {
  if (!web_ui_built()) GTEST_SKIP() << "built without the web UI (VEXO_WEB_UI=OFF)";
  FakeCatalogueCloud cloud;
  stock_catalogue(cloud);
  // The fake cloud must exist before the app, which takes its address from the environment at
  // start. Declared later, the app is also destroyed first, so the cloud outlives it.
  RunningApp app(std::nullopt, {"CORVANET_API_URL=" + cloud.base_url(), "CORVANET_COMMS_URL=ws://127.0.0.1:9/ws"});
  ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();
  ASSERT_EQ(finish_first_run(app, kEmail, kPassword), "");
  // Linked to the cloud as a connection code leaves an installation: the bot id and the cloud credential.
  std::ofstream(app.data_dir() / "bot_id") << kBotId;
  {
    // The row is added while the app is already running, and the block closes this second handle
    // on the database before the browser flow begins.
    auto pool = db::open_database((app.data_dir() / "data" / "vexo.db").string());
    ASSERT_TRUE(pool) << pool.error().message();
    ASSERT_TRUE(db::queries::create_auth_profile(*pool, "cloud", "cloud", "corvanet", "cloud-token", std::nullopt,
                                                 std::nullopt, 0, "token", std::nullopt));
  }

  const Json report = run_web_flow("store", app, {kEmail, kPassword, kCode});
  // Stops here if the flow broke off. The report is const, and reading an absent key from a const
  // nlohmann object with [] is not allowed, so the checks below need a completed report.
  ASSERT_TRUE(report.value("ok", false)) << report.dump(2) << "\n" << app.output_tail();
  EXPECT_EQ(report["pageErrors"], Json::array()) << report.dump(2);

  // The catalogue as the cloud sent it, the hostile texts shown as text.
  EXPECT_EQ(report["featured"], Json::array({"Weather Board"}));
  EXPECT_EQ(report["top"], Json::array({"PDF Tools"}));
  EXPECT_EQ(report["products"],
            Json::array({"PDF Tools", "Weather Board", R"(<img src=x onerror="window.__pwned='name'">Sneaky)"}));
  EXPECT_EQ(report["categories"],
            Json::array({"All categories", "Documents", R"(<img src=x onerror="window.__pwned='name'">Sneaky)"}));
  EXPECT_EQ(report["searched"], Json::array({"PDF Tools"}));
  EXPECT_EQ(report["filtered"], Json::array({"PDF Tools"}));
  // The outer parentheses are needed: the preprocessor would otherwise split the braced list at
  // its commas into more macro arguments.
  EXPECT_EQ(report["kinds"],
            (Json{{"Apps", {"Weather Board"}}, {"Skills", {"PDF Tools"}}, {"Workflows", {"Weekly Report"}}}));
  EXPECT_EQ(report["moreSkills"], Json::array({"PDF Tools", "OCR Helper"}));
  EXPECT_EQ(report["moreButtons"], 0);
  EXPECT_TRUE(report["pwned"].is_null()) << report["pwned"];
  EXPECT_EQ(report["description"]["dangerous"], 0) << report["description"];
  EXPECT_EQ(report["description"]["handlerAttributes"], Json::array()) << report["description"];

  // The code installed the signed skill on this machine.
  EXPECT_EQ(report["codeResult"], "Installed skill: PDF Tools");
  EXPECT_EQ(read_all(app.data_dir() / "vexo" / "skills" / "pdf-tools" / "1.0.0" / "SKILL.md"), kSkillMd);

  // Its dependencies waited for approval; approved, one was redeemed and the one the cloud does not know failed.
  EXPECT_EQ(report["pending"], Json::array({"skill: @acme/skills/ocr", "skill: @acme/skills/broken"}));
  EXPECT_EQ(report["depSummary"], "Done: 1 installed, 1 failed.");
  ASSERT_EQ(report["depProgress"].size(), 2u) << report["depProgress"];
  EXPECT_EQ(report["depProgress"][0], "Installed @acme/skills/ocr");
  EXPECT_TRUE(report["depProgress"][1].get<std::string>().starts_with("Could not install @acme/skills/broken: "))
      << report["depProgress"];

  // The product page: pictures that are web addresses only, reviews, feedback; installed marked from the disk.
  EXPECT_EQ(report["pictures"], Json::array({cloud.base_url() + "/img/main.png", cloud.base_url() + "/img/shot.png"}));
  EXPECT_EQ(report["pictureLinks"], Json::array({cloud.base_url() + "/img/demo.mp4"}));
  EXPECT_EQ(report["feedback"], Json::array({"idea: Add OCR"}));
  EXPECT_EQ(report["installedBadge"], 1);
  EXPECT_EQ(report["installOutcome"], "Install of PDF Tools requested (installed).");
  EXPECT_EQ(report["uninstallOutcome"], "The cloud removed PDF Tools from this installation.");
  EXPECT_EQ(report["appUninstallButtons"], 0);
  EXPECT_EQ(report["appOutcome"], "Weather Board must be paid for before it is installed. Pay for it");
  EXPECT_EQ(report["checkoutLink"], "https://pay.example/checkout/a1");
  EXPECT_TRUE(report["codeError"].get<std::string>().starts_with("install_skill: Corvanet returned 404"))
      << report["codeError"];

  // What reached the cloud, for this installation's bot.
  const std::string bot = Json::array({kBotId}).dump();
  // The whole list is compared, in order, so a dependency redeemed before approval, a repeated
  // request or a wrong bot id fails here. Refused codes are in it too, because requests are
  // recorded whatever the answer.
  EXPECT_EQ(redeemed_codes(cloud),
            (std::vector<std::string>{std::string(kCode) + " for " + bot, "@acme/skills/ocr for " + bot,
                                      "@acme/skills/broken for " + bot, "s1 for " + bot, "a1 for " + bot,
                                      "SKIL-ZZZZ-ZZZZ for " + bot}));
  EXPECT_EQ(Json::parse(body_of(cloud, "POST", "/api/v1/skills/s1/reviews"), nullptr, false),
            (Json{{"rating", 4}, {"title", "Handy"}, {"body", "Reads my bank statements."}}));
  EXPECT_EQ(Json::parse(body_of(cloud, "POST", "/api/v1/skills/s1/feedback"), nullptr, false),
            (Json{{"kind", "bug"}, {"message", "Crashes on scanned pages."}}));
  const auto targets = cloud.targets();
  // Only presence is checked for these two, as the cloud's targets also hold the many catalogue
  // reads made along the way.
  EXPECT_NE(std::find(targets.begin(), targets.end(), std::string("DELETE /api/v1/skills/s1/install/") + kBotId),
            targets.end());
  EXPECT_NE(std::find(targets.begin(), targets.end(), "GET /api/v1/products?q=pdf"), targets.end());
}

// Without a linked cloud account (no bot id yet, or a bot id without the cloud credential) the store shows one
// notice with the way to the cloud account page instead of its parts' failures, the install code gets the same
// notice, and nothing is asked of the cloud.
TEST(WebUiStoreTest, WithoutACloudAccountOneNoticeLeadsToTheCloudAccountPage) {
  if (!web_ui_built()) GTEST_SKIP() << "built without the web UI (VEXO_WEB_UI=OFF)";
  struct Case {
    const char* what;
    bool bot_id;
  };
  // Each case gets a fresh cloud and app, because the link state lives in the data directory and
  // the cloud's request list must start empty.
  for (const Case& test_case : {Case{"no bot id", false}, Case{"a bot id without the cloud credential", true}}) {
    SCOPED_TRACE(test_case.what);
    FakeCatalogueCloud cloud;
    // The catalogue is fully stocked although nothing should be fetched: a page that asked anyway
    // would get products, not an error that could pass for the unlinked state.
    stock_catalogue(cloud);
    RunningApp app(std::nullopt, {"CORVANET_API_URL=" + cloud.base_url(), "CORVANET_COMMS_URL=ws://127.0.0.1:9/ws"});
    ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();
    ASSERT_EQ(finish_first_run(app, kEmail, kPassword), "");
    // Writes the bot id but no cloud credential in the database, leaving the installation half
    // linked; the expected results are the same as with neither.
    if (test_case.bot_id) std::ofstream(app.data_dir() / "bot_id") << kBotId;

    const Json report = run_web_flow("store_unlinked", app, {kEmail, kPassword, kCode});
    ASSERT_TRUE(report.value("ok", false)) << report.dump(2) << "\n" << app.output_tail();
    EXPECT_EQ(report["pageErrors"], Json::array()) << report.dump(2);

    const std::string notice = "Link a cloud account to browse the store. Open the cloud account page";
    EXPECT_EQ(report["notices"], Json::array({notice})) << report.dump(2);
    EXPECT_EQ(report["alerts"], Json::array()) << report.dump(2);
    EXPECT_EQ(report["link"], "/cloud");
    EXPECT_EQ(report["codeNotice"], notice);
    EXPECT_EQ(report["codeAlerts"], Json::array());
    EXPECT_EQ(report["productNotice"], notice);
    EXPECT_EQ(report["productAlerts"], Json::array());
    EXPECT_EQ(report["landedOn"], "/cloud");
    // The app's answers for the store's parts are not 200, yet the page shows no alert for them,
    // only the one notice.
    for (const auto& status : report["partStatuses"]) EXPECT_NE(status, 200) << report["partStatuses"];

    EXPECT_EQ(cloud.targets(), std::vector<std::string>{});
    // The code entered is the one that installs this skill in the test above, so a missing folder
    // shows that the notice came in place of the installation.
    EXPECT_FALSE(std::filesystem::exists(app.data_dir() / "vexo" / "skills" / "pdf-tools"));
  }
}

}  // namespace
}  // namespace vexo::test::e2e::web_store
