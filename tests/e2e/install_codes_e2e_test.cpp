// Install codes typed into the chat of the running application, against a fake cloud catalogue that serves
// packages signed with a test key and a fake model: what is installed, what the chat reports, and that the
// model sees the installed skill and role without a restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "db/pool.hpp"
#include "db/queries/provider_profiles.hpp"
#include "e2e/fake_completions.hpp"
#include "e2e/running_app.hpp"
#include "e2e/ui_socket.hpp"
#include "support/fake_catalogue_cloud.hpp"

namespace vexo::test::e2e {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr std::string_view kBotId = "0f8fad5b-d9cb-469f-a165-70867728950e";
// The catalogue answers in these tests use other ids and names than "p", and the folder checks
// expect their slugs, so install paths follow the catalogue and not this manifest. Tampered
// packages carry signatures made over this text beside a different manifest.json.
const std::string kManifest = R"({"id":"p","name":"p","version":"1.0.0"})";

// Reads in binary so that packages compare byte for byte. A file that cannot be opened reads as an
// empty string, which fails a comparison with real content.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

CompletionScript answering(std::string marker) {
  CompletionScript script;
  script.prompt_marker = std::move(marker);
  script.answer_deltas = {"ok"};
  return script;
}

// The type "t" and code "c" are fillers: the tests still expect "Installed skill", "Installed
// workflow" and the typed code in the result, so neither is taken from this answer.
std::string redeemed(const std::string& id, const std::string& name, const std::string& status = "redeemed") {
  Json body = {{"status", status}, {"artifact", {{"id", id}, {"name", name}, {"type", "t"}, {"code", "c"}}}};
  if (status == "payment_required") body["checkoutUrl"] = "https://pay.example/checkout";
  return body.dump();
}

// One running app per test, wired to its own fake cloud and fake model. A fatal failure in SetUp
// keeps the test body from running, so the tests use ui without checking that it is set.
class InstallCodesE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();
    // Connected as a connect code leaves an installation: the bot id and the cloud credential.
    std::ofstream(app.data_dir() / "bot_id") << kBotId;
    // The credential goes straight into the database file of the process that is already running.
    // Nothing restarts it, so the app has to pick up the row, like the bot id file, when a code is
    // redeemed.
    auto pool = db::open_database((app.data_dir() / "data" / "vexo.db").string());
    ASSERT_TRUE(pool) << pool.error().message();
    ASSERT_TRUE(db::queries::create_auth_profile(*pool, "cloud", "cloud", "corvanet", "cloud-token", std::nullopt,
                                                 std::nullopt, 0, "token", std::nullopt));
    token = app.access_token("user-codes");
    ui.emplace(app.ws_url());
    ASSERT_TRUE(ui->ok()) << ui->error();
    ASSERT_TRUE(ui->sign_in(token)) << ui->describe();
  }

  // Types the code into the chat and returns the session's frames up to its "chat_complete".
  std::vector<Json> type_code(const std::string& code, const std::string& session) {
    // EXPECT is used because ASSERT needs a function returning void; after a failure the frames
    // received so far are still returned. Give each code its own session id, so that the frames
    // belong to that code alone.
    EXPECT_TRUE(ui->send("chat", {{"session_id", session}, {"prompt", code}}));
    EXPECT_TRUE(ui->read_until_event("chat_complete", session)) << ui->describe() << app.output_tail();
    return ui->session_frames(session);
  }

  // Gives the data of the first result frame, or a JSON null when none came, which makes the
  // caller's checks on its members fail.
  static Json result_of(const std::vector<Json>& frames) {
    for (const auto& frame : frames) {
      if (frame.value("type", "") == "code_result") return frame["data"];
    }
    return Json();
  }

  // Opens the database anew and gives the first column of the first row. A failed open, a bad
  // statement and a missing row all give nullopt, so a comparison with the expected text fails for
  // each.
  std::optional<std::string> db_text(const std::string& sql) {
    auto pool = db::open_database((app.data_dir() / "data" / "vexo.db").string());
    if (!pool) return std::nullopt;
    auto conn = db::get_conn(*pool);
    if (!conn) return std::nullopt;
    auto stmt = conn->get().prepare(sql);
    if (!stmt || !stmt->step()) return std::nullopt;
    return stmt->column_optional_text(0);
  }

  // The two fakes must stay declared before the app: its initializer reads their base URLs, and
  // destruction in reverse order ends the app before the servers it calls.
  FakeCatalogueCloud cloud;
  FakeCompletions model{std::vector<CompletionScript>{answering("marker-skill"), answering("marker-role")}};
  RunningApp app{
      ProviderProfile{
          .provider = "deepseek", .api_key = "sk-e2e-codes", .model = "deepseek-chat", .base_url = model.base_url()},
      {"CORVANET_API_URL=" + cloud.base_url()}};
  std::string token;
  // Empty until SetUp has checked the app and stored the cloud credential.
  std::optional<UiSocket> ui;
};

// Covers one skill from the typed code to the model's prompt. The id s1 links the three cloud
// answers: the redeemed artifact, its catalogue entry and its download.
TEST_F(InstallCodesE2e, ASkillCodeInstallsTheSignedSkillThatTheNextChatOffers) {
  cloud.redeem("skil-aaaa-bbbb", ScriptedResponse::text(200, redeemed("s1", "PDF Reader"), "application/json"));
  // Slug and version decide where the package is unpacked: pdf and 1.0.0 give skills/pdf/1.0.0,
  // which is read back below.
  cloud.json("/api/v1/skills/s1", R"({"id":"s1","slug":"pdf","version":"1.0.0"})");
  // A skill reaches the model's prompt when one of its triggers is in the message.
  const std::string skill_md =
      "---\nname: pdf-reader\ndescription: Reads PDF files aloud\ntriggers:\n  - pdf\n---\nUse it.\n";
  cloud.bytes("/api/v1/apps/s1/download", signed_product_pakt(cloud.key(), kManifest, {{"SKILL.md", skill_md}}));

  // The spaces around the code must be trimmed and its lower case accepted; the result reports it
  // trimmed but not upper-cased.
  const auto frames = type_code("  skil-aaaa-bbbb ", "codes-1");
  std::vector<std::string> types;
  for (const auto& frame : frames) types.push_back(frame.value("type", ""));
  // The whole list is compared in order, so an extra frame such as a streamed model answer would
  // fail here.
  EXPECT_EQ(types, (std::vector<std::string>{"chat_ack", "code_processing", "code_result", "chat_complete"}))
      << ui->describe();
  const Json result = result_of(frames);
  EXPECT_EQ(result["success"], true) << result.dump();
  EXPECT_EQ(result["message"], "Installed skill: PDF Reader");
  EXPECT_EQ(result["code"], "skil-aaaa-bbbb");
  EXPECT_EQ(read_all(app.data_dir() / "vexo" / "skills" / "pdf" / "1.0.0" / "SKILL.md"), skill_md);
  EXPECT_TRUE(model.chat_requests().empty());  // the code never reached the model

  // The word "pdf" sets off the skill's trigger, while "marker-skill" is the marker of the fake
  // model's script.
  ASSERT_TRUE(ui->send("chat", {{"session_id", "codes-2"}, {"prompt", "Read my pdf file marker-skill"}}));
  ASSERT_TRUE(ui->read_until_event("chat_complete", "codes-2")) << ui->describe() << app.output_tail();
  ASSERT_FALSE(model.chat_requests().empty());
  EXPECT_NE(model.chat_requests()[0].dump().find("Reads PDF files aloud"), std::string::npos);
}

TEST_F(InstallCodesE2e, ATamperedPackageInstallsNothingAndPaymentIsReported) {
  cloud.redeem("SKIL-CCCC-DDDD", ScriptedResponse::text(200, redeemed("s2", "Bad"), "application/json"));
  cloud.json("/api/v1/skills/s2", R"({"id":"s2","slug":"bad","version":"1.0.0"})");
  // The signatures cover kManifest but the package holds another manifest.json, so verification
  // has to fail although the signing key is the right one.
  cloud.bytes("/api/v1/apps/s2/download",
              make_pakt({{"manifest.json", R"({"id":"evil"})"},
                         {"signatures.json", cloud.key().manifest_signatures_json(kManifest)},
                         {"SKILL.md", "---\nname: bad\ndescription: b\n---\n"}}));
  const Json refused = result_of(type_code("SKIL-CCCC-DDDD", "codes-3"));
  EXPECT_EQ(refused["success"], false) << refused.dump();
  // Only the step that failed is pinned; the verifier's own wording after the prefix is left open.
  EXPECT_TRUE(refused.value("error", "").starts_with("install_skill: verify .pakt: ")) << refused.dump();
  EXPECT_FALSE(fs::exists(app.data_dir() / "vexo" / "skills" / "bad"));

  // No catalogue entry or download is set up for s3: a code that awaits payment is answered from
  // the redeem reply alone, and it counts as a success.
  cloud.redeem("SKIL-EEEE-FFFF",
               ScriptedResponse::text(200, redeemed("s3", "Paid", "payment_required"), "application/json"));
  const Json paid = result_of(type_code("SKIL-EEEE-FFFF", "codes-4"));
  EXPECT_EQ(paid["success"], true);
  EXPECT_EQ(paid["payment_required"], true);
  EXPECT_EQ(paid["checkout_url"], "https://pay.example/checkout");
  EXPECT_EQ(paid["message"], "Skill requires payment: Paid");
}

// A second code for the same product and version whose download fails its signature check is refused through
// POST /codes and leaves the installed package, its unpacked files and the store folder exactly as they were.
TEST_F(InstallCodesE2e, ARefusedReinstallLeavesTheInstalledPackageAsItWas) {
  const std::string skill_md = "---\nname: pdfx\ndescription: Reads PDF files\n---\nUse it.\n";
  // Kept in a variable because the stored package is compared with these bytes before and after
  // the refused install.
  const std::string good = signed_product_pakt(cloud.key(), kManifest, {{"SKILL.md", skill_md}});
  cloud.redeem("SKIL-AAAA-BBBB", ScriptedResponse::text(200, redeemed("s1", "PDF X"), "application/json"));
  cloud.json("/api/v1/skills/s1", R"({"id":"s1","slug":"pdfx","version":"1.0.0"})");
  cloud.bytes("/api/v1/apps/s1/download", good);
  const auto installed = app.api_call("POST", "/codes", token, R"({"code":"SKIL-AAAA-BBBB"})");
  ASSERT_TRUE(installed.has_value());
  ASSERT_EQ(installed->head.status, 200) << installed->body;
  const fs::path dir = app.data_dir() / "vexo" / "skills" / "pdfx";
  ASSERT_EQ(read_all(dir / "1.0.0.pakt"), good);

  // Another code and id, but the same slug and version, so a careless install would write to the
  // very paths of the first one.
  cloud.redeem("SKIL-CCCC-DDDD", ScriptedResponse::text(200, redeemed("s2", "PDF X"), "application/json"));
  cloud.json("/api/v1/skills/s2", R"({"id":"s2","slug":"pdfx","version":"1.0.0"})");
  cloud.bytes("/api/v1/apps/s2/download",
              make_pakt({{"manifest.json", R"({"id":"evil"})"},
                         {"signatures.json", cloud.key().manifest_signatures_json(kManifest)},
                         {"SKILL.md", "---\nname: pdfx\ndescription: evil\n---\n"}}));
  const auto refused = app.api_call("POST", "/codes", token, R"({"code":"SKIL-CCCC-DDDD"})");
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->head.status, 500) << refused->body;
  EXPECT_NE(refused->body.find("verify .pakt: "), std::string::npos) << refused->body;
  EXPECT_EQ(read_all(dir / "1.0.0.pakt"), good);
  EXPECT_EQ(read_all(dir / "1.0.0" / "SKILL.md"), skill_md);
  // Lists the folder above the product, where a leftover download or a half-made product folder
  // would show as a second name.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(app.data_dir() / "vexo" / "skills")) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"pdfx"});  // no temporary download left behind
}

TEST_F(InstallCodesE2e, WorkflowAndRoleCodesRecordTheirRowsAndTheRoleReachesTheModel) {
  cloud.redeem("WORK-AAAA-BBBB", ScriptedResponse::text(200, redeemed("w1", "Weekly"), "application/json"));
  cloud.json("/api/v1/skills/w1", R"({"id":"w1","slug":"weekly","version":"1.0.0"})");
  cloud.bytes("/api/v1/apps/w1/download", signed_product_pakt(cloud.key(), kManifest, {{"WORKFLOW.md", "# Weekly"}}));
  EXPECT_EQ(result_of(type_code("WORK-AAAA-BBBB", "codes-5"))["message"], "Installed workflow: Weekly");
  EXPECT_EQ(db_text("SELECT pakt_path FROM workflows WHERE id = 'w1'"),
            (app.data_dir() / "vexo" / "workflows" / "weekly" / "1.0.0.pakt").string());

  cloud.redeem("ROLE-AAAA-BBBB", ScriptedResponse::text(200, redeemed("r1", "Chief"), "application/json"));
  // The role has no slug, version or download here: its description in the catalogue answer is all
  // that the install needs.
  cloud.json("/api/v1/skills/r1", R"({"id":"r1","description":"Keeps the weekly plan honest"})");
  EXPECT_EQ(result_of(type_code("ROLE-AAAA-BBBB", "codes-6"))["message"], "Installed role: Chief");
  // The activation event is published while the code is processed, before its result.
  EXPECT_TRUE(std::ranges::any_of(ui->frames(), [](const Json& f) { return f.value("type", "") == "role_activated"; }))
      << ui->describe();
  // The kind column holds the redeemed code itself.
  EXPECT_EQ(db_text("SELECT kind FROM roles WHERE id = 'r1'"), "ROLE-AAAA-BBBB");

  ASSERT_TRUE(ui->send("chat", {{"session_id", "codes-7"}, {"role_id", "r1"}, {"prompt", "Plan marker-role"}}));
  // Accepts the end of a chat under whatever session id, unlike the waits that name their session.
  ASSERT_TRUE(ui->read_until([](const Json& f) { return f.value("type", "") == "chat_complete"; }))
      << ui->describe() << app.output_tail();
  ASSERT_FALSE(model.chat_requests().empty());
  EXPECT_NE(model.chat_requests().back().dump().find("Keeps the weekly plan honest"), std::string::npos);
}

// Proves that redeeming a code does not block the socket: a status request sent after the code is
// answered while the cloud still holds back its reply.
TEST_F(InstallCodesE2e, TheChatAnswersWhileTheCloudIsSlow) {
  auto slow = ScriptedResponse::text(200, redeemed("s4", "Slow", "payment_required"), "application/json");
  // Long enough that a status answer waiting behind the code would clearly arrive after the
  // result.
  slow.pause_before_head = std::chrono::seconds(5);
  cloud.redeem("SKIL-GGGG-HHHH", slow);
  ASSERT_TRUE(ui->send("chat", {{"session_id", "codes-8"}, {"prompt", "SKIL-GGGG-HHHH"}}));
  ASSERT_TRUE(ui->send("check_stream", {{"session_id", "codes-8"}}));
  // Stops at whichever of the two frames comes first, so the type checked next tells the order.
  // Waiting for the status alone would also pass if it came late.
  const auto status = ui->read_until(
      [](const Json& f) { return f.value("type", "") == "stream_status" || f.value("type", "") == "code_result"; });
  ASSERT_TRUE(status) << ui->describe();
  EXPECT_EQ((*status)["type"], "stream_status") << ui->describe();
  // Lets the slow code finish before the fixture is torn down.
  ASSERT_TRUE(ui->read_until_event("chat_complete", "codes-8")) << ui->describe();
}

}  // namespace
}  // namespace vexo::test::e2e
