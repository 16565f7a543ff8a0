// Redeeming install codes against a fake cloud catalogue: POST /codes, the chat flow's events, the skill,
// workflow and role installs on a temporary data directory, and the jobs they start.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent/runner.hpp"
#include "common/log.hpp"
#include "db/queries/roles.hpp"
#include "server/client_hub.hpp"
#include "server/codes/chat_code.hpp"
#include "server/codes/post_install.hpp"
#include "server/codes/process_code.hpp"
#include "server/codes/redeem_route.hpp"
#include "tools/cloud_fixture.hpp"

namespace vexo::server::codes {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ::vexo::test::CloudFixture;
using ::vexo::test::ScriptedResponse;

// Builds the catalogue's answer to a redeemed code. Without a checkout the member is left out
// altogether, not set to null, which lets the tests cover a payment request that names no URL.
std::string redeemed(const std::string& id, const std::string& name, const std::string& status = "redeemed",
                     const std::optional<std::string>& checkout = std::nullopt) {
  json body = {{"status", status}, {"artifact", {{"id", id}, {"name", name}, {"type", "t"}, {"code", "c"}}}};
  if (checkout) body["checkoutUrl"] = *checkout;
  return body.dump();
}

// A fake cloud and temporary store with the services replaced by recorders. Jobs are queued, not
// run, so a test can look at the state between the answer and the work that follows it.
struct CodesFixture : CloudFixture {
  AppState state{config::Config::defaults(), db.pool()};
  std::vector<std::function<void()>> jobs;
  // One entry for a call, holding the references of that call, so both the number of cascades and
  // their contents can be checked.
  std::vector<std::vector<deps::DepRef>> installed_deps;
  CodeServices services;
  ClientHub::Receiver events;

  // The hub has to be in the state before anything can be received from it. events is declared
  // last, so state is already built when make_hub stores the hub there.
  CodesFixture() : events(make_hub().subscribe()) {
    state.config.corvanet.api_url = cloud.base_url();
    state.active_roles = std::make_shared<agent::SharedRoles>();
    state.skills = tools::skills::SkillLoader("", store() / "skills", db.dir() / "user" / "skills");
    // The lambdas hold this, so the fixture must stay where it was built; the tests keep it as a
    // local variable and do not copy it.
    services.start_job = [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
    services.install_dependencies = [this](std::vector<deps::DepRef> refs) { installed_deps.push_back(refs); };
    // Stands in for connecting with a code and sends nothing to the fake cloud. Codes that start
    // with VEXO-FAAA fail, and others give a fixed bot id.
    services.connect = [](const AppState&, std::string_view code) -> std::expected<std::string, common::AppError> {
      if (code.starts_with("VEXO-FAAA")) return std::unexpected(common::AppError::message("redeem failed: no"));
      return "0f8fad5b-d9cb-469f-a165-70867728950e";
    };
    // Only the address is kept, so the keys must live as long as services is used.
    services.signing_keys = &keys;
  }
  ClientHub& make_hub() {
    state.hub = std::make_shared<ClientHub>();
    return *state.hub;
  }
  // Takes the queue out before running it. A job that starts another one then appends to an empty
  // list, which does not disturb this loop, and the new job waits for the next call.
  void run_jobs() {
    auto pending = std::move(jobs);
    jobs.clear();
    for (auto& job : pending) job();
  }
  // Calls the handler directly with a JSON body, so status and body are checked without a server
  // in between.
  middleware::Answer post(const std::string& body) {
    return redeem(state, handlers::RequestBody{"application/json", body}, services);
  }
  // Returns the types without the payloads and empties the receiver as it goes.
  std::vector<std::string> event_types() {
    std::vector<std::string> out;
    while (auto event = events.try_next()) out.push_back((*event)->type);
    return out;
  }
};

TEST(RedeemRouteTest, RefusesBodiesWithoutAUsableCode) {
  CodesFixture f;
  // The first three have no string under "code": a number, another member, an array. The others
  // have a string of the wrong shape. The error quotes it untrimmed, so " SKIL-AAAA-BBB " leaves
  // two spaces after the colon.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"code":42})", R"({"error":"code is required"})"},
      {R"({"other":"SKIL-AAAA-BBBB"})", R"({"error":"code is required"})"},
      {R"(["SKIL-AAAA-BBBB"])", R"({"error":"code is required"})"},
      {R"({"code":""})", R"({"error":"invalid code format: "})"},
      {R"({"code":" SKIL-AAAA-BBB "})", R"({"error":"invalid code format:  SKIL-AAAA-BBB "})"},
      {R"({"code":"SKILL-AAAABBBB"})", R"({"error":"invalid code format: SKILL-AAAABBBB"})"},
  };
  for (const auto& [body, error] : cases) {
    SCOPED_TRACE(body);
    const auto answer = f.post(body);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, error);
  }
  // A malformed code is refused locally, before the cloud is asked about it.
  EXPECT_TRUE(f.cloud.requests().empty());
}

TEST(RedeemRouteTest, WithoutAConnectionNoRequestLeaves) {
  CodesFixture f;
  // connect() is not called on the fixture here. The VEXO kind is left out because it is the one
  // that sets up the connection and so cannot require it.
  for (const char* code : {"SKIL-AAAA-BBBB", "WORK-AAAA-BBBB", "ROLE-AAAA-BBBB", "LOOP-AAAA-BBBB"}) {
    SCOPED_TRACE(code);
    const auto answer = f.post(json{{"code", code}}.dump());
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.body, R"({"error":"no bot_id configured"})");
  }
  EXPECT_TRUE(f.cloud.requests().empty());
}

TEST(RedeemRouteTest, AnswersTheSevenMembersForEveryKind) {
  CodesFixture f;
  f.connect();
  // Registered in lower case, as it is typed in the first case, so an answer also shows that the
  // code was not changed to upper case on its way.
  f.cloud.redeem("skil-aaaa-bbbb",
                 ScriptedResponse::text(200, redeemed("s1", "Pay", "payment_required"), "application/json"));
  f.cloud.redeem("SKIL-CCCC-DDDD", ScriptedResponse::text(200, redeemed("s2", "Free"), "application/json"));
  f.cloud.redeem(
      "WORK-AAAA-BBBB",
      ScriptedResponse::text(200, redeemed("w1", "Flow", "payment_required", "https://pay/w"), "application/json"));
  f.cloud.respond("/api/v1/loops/join",
                  ScriptedResponse::text(200, R"({"id":"l1","name":"Team"})", "application/json"));
  struct Case {
    std::string code;
    std::string answer;
  };
  // checkout_url tells three situations apart: a URL when the cloud gave one, an empty string when
  // payment is due but no URL came, and null when nothing is to be paid. The VEXO message shows
  // the first eight characters of the bot id.
  const std::vector<Case> cases = {
      {"  skil-aaaa-bbbb ", R"({"artifact_name":"Pay","checkout_url":"","code":"skil-aaaa-bbbb","codeType":"Skill",)"
                            R"("message":"Skill requires payment: Pay","payment_required":true,"success":true})"},
      // The catalogue has no record of s2: stored nothing, installed all the same.
      {"SKIL-CCCC-DDDD", R"({"artifact_name":"Free","checkout_url":null,"code":"SKIL-CCCC-DDDD","codeType":"Skill",)"
                         R"("message":"Installed skill: Free","payment_required":false,"success":true})"},
      {"WORK-AAAA-BBBB",
       R"({"artifact_name":"Flow","checkout_url":"https://pay/w","code":"WORK-AAAA-BBBB","codeType":"Work",)"
       R"("message":"Workflow requires payment: Flow","payment_required":true,"success":true})"},
      {"LOOP-AAAA-BBBB", R"({"artifact_name":"Team","checkout_url":null,"code":"LOOP-AAAA-BBBB","codeType":"Loop",)"
                         R"("message":"Joined loop: Team","payment_required":false,"success":true})"},
      {"VEXO-AAAA-BBBB",
       R"({"artifact_name":null,"checkout_url":null,"code":"VEXO-AAAA-BBBB","codeType":"Vexo",)"
       R"x("message":"Connected to Corvanet (bot: 0f8fad5b)","payment_required":false,"success":true})x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const auto answer = f.post(json{{"code", c.code}}.dump());
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, c.answer);
  }
  // The code as typed (trimmed) is what the cloud receives; the join names this bot.
  const auto requests = f.cloud.requests();
  EXPECT_NE(requests[0].body.find(R"("code":"skil-aaaa-bbbb")"), std::string::npos) << requests[0].body;
  // The last case, VEXO, is handled by the stubbed connect and sends no request, so the last
  // recorded request is still the loop join.
  EXPECT_EQ(requests.back().body, R"({"code":"LOOP-AAAA-BBBB","botId":"0f8fad5b-d9cb-469f-a165-70867728950e"})");
}

TEST(RedeemRouteTest, EveryStepFailureIsA500WithItsPrefix) {
  CodesFixture f;
  f.connect();
  f.cloud.redeem("SKIL-AAAA-BBBB", ScriptedResponse::text(503, "down"));
  f.cloud.redeem("WORK-AAAA-BBBB", ScriptedResponse::text(404, "gone"));
  // A success status does not help when the body lacks what is needed: here the artifact is
  // missing, and in the join below the loop has no name. Both must be decoding errors.
  f.cloud.redeem("ROLE-AAAA-BBBB", ScriptedResponse::text(200, "{}", "application/json"));
  f.cloud.respond("/api/v1/loops/join", ScriptedResponse::text(200, R"({"id":"l1"})", "application/json"));
  // The prefix names the step that failed. The VEXO failure has no added prefix, as the text of
  // the connect service is passed on unchanged.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"SKIL-AAAA-BBBB", "install_skill: Corvanet returned 503 Service Unavailable: down"},
      {"WORK-AAAA-BBBB", "install_workflow: Corvanet returned 404 Not Found: gone"},
      {"ROLE-AAAA-BBBB", "install_role: decode response: error decoding response body"},
      {"LOOP-AAAA-BBBB", "join_loop: decode response: error decoding response body"},
      {"VEXO-FAAA-BBBB", "redeem failed: no"},
  };
  for (const auto& [code, error] : cases) {
    SCOPED_TRACE(code);
    const auto answer = f.post(json{{"code", code}}.dump());
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.body, json({{"error", error}}).dump());
  }
}

TEST(InstallSkillTest, ASignedSkillIsStoredLoadedAndItsDependenciesFollow) {
  CodesFixture f;
  f.connect();
  f.cloud.redeem("SKIL-AAAA-BBBB", ScriptedResponse::text(200, redeemed("s1", "PDF"), "application/json"));
  f.detail("s1", {{"slug", "pdf"}, {"version", "1.0.0"}});
  // The dependencies are read from this front matter, and their order here is the order in which
  // they must reach the installer.
  const std::string skill_md =
      "---\nname: pdf\ndescription: Reads PDFs\ndependencies:\n  - ocr\n  - fonts\n---\nbody\n";
  // Signed with the fake cloud's key. This is what separates it from the refused package further
  // down, which is built without a signature.
  f.cloud.bytes("/api/v1/apps/s1/download",
                ::vexo::test::signed_product_pakt(f.cloud.key(), ::vexo::test::kManifest, {{"SKILL.md", skill_md}}));
  auto outcome = install_skill(f.state, "SKIL-AAAA-BBBB", f.services);
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(outcome->message, "Installed skill: PDF");
  // The file lands under slug and version, pdf/1.0.0, with its text unchanged.
  EXPECT_EQ(::vexo::test::read(f.store() / "skills" / "pdf" / "1.0.0" / "SKILL.md"), skill_md);
  EXPECT_TRUE(f.installed_deps.empty());  // a job, not part of the answer
  f.run_jobs();
  ASSERT_EQ(f.installed_deps.size(), 1u);
  ASSERT_EQ(f.installed_deps[0].size(), 2u);
  EXPECT_EQ(f.installed_deps[0][0].reference, "ocr");
  EXPECT_EQ(f.installed_deps[0][1].reference, "fonts");
}

TEST(InstallSkillTest, ALooseSkillIsLoadedAtOnceAndWithoutDependenciesStartsNoCascade) {
  CodesFixture f;
  f.connect();
  f.cloud.redeem("SKIL-AAAA-BBBB", ScriptedResponse::text(200, redeemed("s1", "PDF"), "application/json"));
  // The record carries the skill's text itself, so this install needs no package and the test
  // registers no download.
  f.detail("s1", {{"slug", "pdf"}, {"contentMd", "---\nname: pdf\ndescription: d\n---\nbody\n"}});
  ASSERT_TRUE(install_skill(f.state, "SKIL-AAAA-BBBB", f.services));
  EXPECT_TRUE(f.state.skills.get("pdf").has_value());  // loaded without a restart
  // A job is queued even without dependencies. It finds none when it runs, so the installer is not
  // called, not even with an empty list.
  EXPECT_EQ(f.jobs.size(), 1u);
  f.run_jobs();
  EXPECT_TRUE(f.installed_deps.empty());
}

TEST(InstallSkillTest, ARefusedPackageFailsTheStepAndLoadsNothing) {
  CodesFixture f;
  f.connect();
  f.cloud.redeem("SKIL-AAAA-BBBB", ScriptedResponse::text(200, redeemed("s1", "PDF"), "application/json"));
  f.detail("s1", {{"slug", "pdf"}});
  // The contents are in order but nothing is signed, so the install has to fail at verification
  // and not later on.
  f.cloud.bytes("/api/v1/apps/s1/download",
                ::vexo::test::make_pakt({{"manifest.json", ::vexo::test::kManifest},
                                         {"SKILL.md", "---\nname: pdf\ndescription: d\n---\n"}}));
  const auto answer = f.post(R"({"code":"SKIL-AAAA-BBBB"})");
  EXPECT_EQ(answer.status, 500);
  EXPECT_TRUE(answer.body.starts_with(R"({"error":"install_skill: verify .pakt: )")) << answer.body;
  // Neither the disk nor the loader may hold a trace of the refused skill, and no follow-up job
  // may be queued for it.
  EXPECT_FALSE(fs::exists(f.store() / "skills" / "pdf"));
  EXPECT_FALSE(f.state.skills.get("pdf").has_value());
  EXPECT_TRUE(f.jobs.empty());
}

TEST(InstallWorkflowTest, TheLooseWorkflowIsRecordedWithItsDirectory) {
  CodesFixture f;
  f.connect();
  f.cloud.redeem("WORK-AAAA-BBBB", ScriptedResponse::text(200, redeemed("w1", "Weekly"), "application/json"));
  // The two documents become files: typeConfig is written as workflow.json and manifest as
  // WORKFLOW.md. With an empty version the directory gets no version level and is simply
  // workflows/weekly.
  f.detail("w1", {{"slug", "weekly"},
                  {"version", ""},
                  {"manifest", "# Weekly"},
                  {"typeConfig", {{"id", "w1"}, {"steps", json::array()}}}});
  auto outcome = install_workflow(f.state, "WORK-AAAA-BBBB", f.services);
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(outcome->message, "Installed workflow: Weekly");
  const fs::path dir = f.store() / "workflows" / "weekly";
  EXPECT_EQ(::vexo::test::read(dir / "workflow.json"), R"({"id":"w1","steps":[]})");
  EXPECT_EQ(::vexo::test::read(dir / "WORKFLOW.md"), "# Weekly");
  // For a loose workflow the recorded path is the directory itself. The code is kept in the row as
  // well.
  EXPECT_EQ(f.db.text("SELECT pakt_path FROM workflows WHERE id = 'w1'"), dir.string());
  EXPECT_EQ(f.db.text("SELECT code FROM workflows WHERE id = 'w1'"), "WORK-AAAA-BBBB");
  EXPECT_EQ(f.db.text("SELECT version FROM workflows WHERE id = 'w1'"), "");
  EXPECT_EQ(f.jobs.size(), 1u);
}

TEST(InstallWorkflowTest, ASealedWorkflowRecordsItsPackageAndAnExistingExtractionIsKept) {
  CodesFixture f;
  f.connect();
  f.cloud.redeem("WORK-AAAA-BBBB", ScriptedResponse::text(200, redeemed("w1", "Weekly"), "application/json"));
  f.detail("w1", {{"slug", "weekly"}, {"version", "2.0.0"}});
  f.cloud.bytes("/api/v1/apps/w1/download",
                ::vexo::test::signed_product_pakt(f.cloud.key(), ::vexo::test::kManifest, {{"WORKFLOW.md", "# new"}}));
  // Prepared before the install to look like an earlier extraction of the same version, with text
  // that differs from the package so the two can be told apart.
  const fs::path extracted = f.store() / "workflows" / "weekly" / "2.0.0";
  fs::create_directories(extracted);
  std::ofstream(extracted / "WORKFLOW.md") << "# kept";
  ASSERT_TRUE(install_workflow(f.state, "WORK-AAAA-BBBB", f.services));
  // A sealed workflow records the .pakt file, which sits next to the directory of the same
  // version, and not the extracted directory.
  EXPECT_EQ(f.db.text("SELECT pakt_path FROM workflows WHERE id = 'w1'"),
            (f.store() / "workflows" / "weekly" / "2.0.0.pakt").string());
  EXPECT_EQ(::vexo::test::read(extracted / "WORKFLOW.md"), "# kept");
}

TEST(InstallWorkflowTest, AFailedRowStillReportsTheInstallAndARefusedPackageLeavesNoRow) {
  CodesFixture f;
  f.connect();
  // The id is already taken, so recording the redeemed workflow fails. The code has been redeemed
  // by then, so the user still gets the success message and the failure goes to the log.
  f.db.exec("INSERT INTO workflows (id, name, version, definition) VALUES ('w1', 'Old', '1', '{}')");
  f.cloud.redeem("WORK-AAAA-BBBB", ScriptedResponse::text(200, redeemed("w1", "Weekly"), "application/json"));
  f.detail("w1", {{"slug", "weekly"}});
  common::log::Capture logs;
  auto outcome = install_workflow(f.state, "WORK-AAAA-BBBB", f.services);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->message, "Installed workflow: Weekly");
  EXPECT_TRUE(logs.contains(common::log::Level::Warn, "failed to persist workflow artifact after redeem"));
  EXPECT_FALSE(fs::exists(f.store() / "workflows"));

  f.cloud.redeem("WORK-CCCC-DDDD", ScriptedResponse::text(200, redeemed("w2", "Bad"), "application/json"));
  f.detail("w2", {{"slug", "bad"}});
  f.cloud.bytes("/api/v1/apps/w2/download", ::vexo::test::make_pakt({{"manifest.json", ::vexo::test::kManifest}}));
  // The first install left its own job in the queue. It is removed so that the empty queue at the
  // end speaks for the refused package alone.
  f.jobs.clear();
  auto refused = install_workflow(f.state, "WORK-CCCC-DDDD", f.services);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("install_workflow: verify .pakt: "));
  EXPECT_EQ(f.db.int64("SELECT count(*) FROM workflows WHERE id = 'w2'"), 0);
  EXPECT_TRUE(f.jobs.empty());
}

TEST(InstallRoleTest, TheRoleIsActivatedAnnouncedAndRegistered) {
  CodesFixture f;
  f.connect();
  f.cloud.redeem("ROLE-AAAA-BBBB", ScriptedResponse::text(200, redeemed("r1", "Chief of Staff"), "application/json"));
  // The record has a description but no prompt, so the prompt is put together from name and
  // description, with the description repeated as the body.
  f.detail("r1", {{"description", "Runs the week"}});
  // No loops, so the registration that runs later is bound to fail. That shows it does not undo an
  // install already reported as successful.
  f.cloud.json("/api/v1/bots/0f8fad5b-d9cb-469f-a165-70867728950e/loops", R"({"loops":[]})");
  auto outcome = install_role(f.state, "ROLE-AAAA-BBBB", f.services);
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(outcome->message, "Installed role: Chief of Staff");
  // Checked before the jobs run: the role is active and announced by the time the install returns.
  const auto active = f.state.active_roles->find("r1");
  ASSERT_TRUE(active);
  EXPECT_EQ(active->name, "Chief of Staff");
  EXPECT_EQ(active->role_prompt, "---\nname: Chief of Staff\ndescription: Runs the week\n---\nRuns the week\n");
  EXPECT_EQ(f.event_types(), std::vector<std::string>{"role_activated"});

  common::log::Capture logs;
  f.run_jobs();
  // Kept in a local variable because the iterator found below points into it.
  const auto records = logs.records();
  const auto warn = std::find_if(records.begin(), records.end(), [](const common::log::Record& r) {
    return r.message == "failed to register agent in loop";
  });
  ASSERT_NE(warn, records.end());
  // Fields are read by position, the role's name first and the reason second, so the order in
  // which they are logged matters here.
  EXPECT_EQ(warn->fields[0].value, "Chief of Staff");
  EXPECT_EQ(warn->fields[1].value, "bot not in any loop");
}

TEST(InstallRoleTest, AnExistingRowActivatesTheStoredRole) {
  CodesFixture f;
  f.connect();
  // A stored role under the same id, with a config that is not valid JSON. It has to be activated
  // with a null config instead of being refused.
  ASSERT_TRUE(db::queries::create_role(f.db.pool(), "r1", "ROLE-OLD", "Stored", "", "# stored", "not json",
                                       std::nullopt, std::nullopt));
  f.cloud.redeem("ROLE-AAAA-BBBB", ScriptedResponse::text(200, redeemed("r1", "Chief"), "application/json"));
  f.detail("r1", {{"slug", "chief"}});
  ASSERT_TRUE(install_role(f.state, "ROLE-AAAA-BBBB", f.services));
  // The role that is already there wins: nothing is written to the store, and the name is "Stored"
  // and not the "Chief" of the redeemed artifact.
  EXPECT_FALSE(fs::exists(f.store() / "roles"));
  const auto active = f.state.active_roles->find("r1");
  ASSERT_TRUE(active);
  EXPECT_EQ(active->name, "Stored");
  EXPECT_EQ(active->role_prompt, "# stored");
  EXPECT_TRUE(active->config.is_null());
}

TEST(AgentSlugTest, LowerCasesAndHyphensEverySpace) {
  EXPECT_EQ(agent_slug("Chief of Staff"), "chief-of-staff");
  // Spaces are replaced one by one and runs are not merged, so two spaces give two hyphens.
  EXPECT_EQ(agent_slug("Tax  Filing"), "tax--filing");
  // Lower-casing has to cover letters beyond ASCII. Working on single ASCII bytes would leave É
  // and Ä as they are.
  EXPECT_EQ(agent_slug("ÉQUIPE Ärzte"), "équipe-ärzte");
}

TEST(ChatCodeTest, ReportsProgressResultAndCompletionInOrder) {
  CodesFixture f;
  f.connect();
  f.cloud.redeem("skil-aaaa-bbbb",
                 ScriptedResponse::text(200, redeemed("s1", "Pay", "payment_required"), "application/json"));
  // The result of parse_code is dereferenced unchecked, so the codes used here must be well
  // formed. The outer spaces are gone from the code in the events.
  handle_chat_code(f.state, *comm::parse_code(" skil-aaaa-bbbb "), "s-1", f.services);
  handle_chat_code(f.state, *comm::parse_code("VEXO-FAAA-BBBB"), "s-2", f.services);
  // Type and payload go into one JSON value each, so a single comparison checks order, types,
  // payloads and that no further event was sent.
  std::vector<json> seen;
  while (auto event = f.events.try_next()) seen.push_back({{"type", (*event)->type}, {"data", (*event)->data}});
  // A code gives three events whether it succeeds or not, and chat_complete is sent after a
  // failure too, so the session does not stay open. A failed result carries an error in place of
  // the message, artifact and payment members.
  const std::vector<json> expected = {
      {{"type", "code_processing"},
       {"data",
        {{"session_id", "s-1"},
         {"code", "skil-aaaa-bbbb"},
         {"code_type", "skill"},
         {"status_message", "Installing skill..."}}}},
      {{"type", "code_result"},
       {"data",
        {{"session_id", "s-1"},
         {"code", "skil-aaaa-bbbb"},
         {"code_type", "skill"},
         {"success", true},
         {"message", "Skill requires payment: Pay"},
         {"artifact_name", "Pay"},
         {"payment_required", true},
         {"checkout_url", ""}}}},
      {{"type", "chat_complete"}, {"data", {{"session_id", "s-1"}}}},
      {{"type", "code_processing"},
       {"data",
        {{"session_id", "s-2"},
         {"code", "VEXO-FAAA-BBBB"},
         {"code_type", "vexo"},
         {"status_message", "Connecting to Corvanet..."}}}},
      {{"type", "code_result"},
       {"data",
        {{"session_id", "s-2"},
         {"code", "VEXO-FAAA-BBBB"},
         {"code_type", "vexo"},
         {"success", false},
         {"error", "redeem failed: no"}}}},
      {{"type", "chat_complete"}, {"data", {{"session_id", "s-2"}}}},
  };
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace vexo::server::codes
