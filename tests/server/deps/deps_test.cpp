// Dependency references, their collectors and the cascade installer against a migrated database, temporary
// skill folders and a scripted redeemer.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "server/deps/cascade.hpp"
#include "server/deps/collectors.hpp"
#include "support/migrated_db.hpp"
#include "support/temp_dir.hpp"

namespace vexo::server::deps {
namespace {

namespace fs = std::filesystem;

// Answers redeems from a table; a reference without an answer fails with "no such code".
class ScriptedRedeemer final : public Redeemer {
 public:
  // Keyed by the reference exactly as it is passed to redeem; nothing is normalised here.
  std::map<std::string, RedeemAnswer> answers;
  // When set, connect fails with this text; redeem itself doesn't look at it.
  std::optional<std::string> connect_error;
  // Codes passed to redeem in call order, including those that fail, so an empty list proves that
  // no redeem was tried.
  std::vector<std::string> redeemed;

  std::expected<void, std::string> connect() override {
    if (connect_error) return std::unexpected(*connect_error);
    return {};
  }
  std::expected<RedeemAnswer, std::string> redeem(std::string_view code) override {
    redeemed.emplace_back(code);
    auto found = answers.find(std::string(code));
    if (found == answers.end()) return std::unexpected("no such code");
    return found->second;
  }
};

// Each test gets its own database, skill folders, redeemer and event log. A test sets up what is
// present or redeemable, calls run, then checks the returned results or the published events.
class CascadeTest : public ::testing::Test {
 protected:
  CascadeTest() {
    services_.pool = db_.pool();
    services_.redeemer = redeemer_;
    services_.user_skills_dir = dir_.path() / "user" / "skills";
    services_.store_skills_dir = dir_.path() / "vexo" / "skills";
    // Each event becomes one string of type and JSON. nlohmann::json sorts object keys, so the
    // expected texts list them alphabetically.
    services_.publish = [this](const std::string& type, const nlohmann::json& data) {
      events_.push_back(type + " " + data.dump());
    };
  }

  // Each call starts with an empty visited set, so duplicates are dropped within one run but not
  // across runs on the same fixture.
  InstallResults run(std::vector<DepRef> deps, bool approved) {
    VisitedSet visited;
    return install_cascade(std::move(deps), services_, visited, approved);
  }

  test::MigratedDb db_;
  test::TempDir dir_;
  std::shared_ptr<ScriptedRedeemer> redeemer_ = std::make_shared<ScriptedRedeemer>();
  // Built from db_, so it must stay declared after it; the null redeemer is replaced in the
  // constructor body before a test runs.
  CascadeServices services_{db::DbPool(db_.pool()), {}, nullptr, std::nullopt, std::nullopt};
  std::vector<std::string> events_;
};

const DepRef kSkillA{"@org/skills/a", DepType::Skill};

TEST(DepRefs, ShortNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"@org/skills/pdf@1.2.0", "pdf"},
      {"@org/workflows/report", "report"},
      {"@solo", "@solo"},
      {"pdf", "pdf"},
      {"SKIL-ABCDE-1234", "SKIL-ABCDE-1234"},
      {"", ""},
  };
  for (const auto& [reference, expected] : cases) EXPECT_EQ(short_name(reference), expected) << reference;
}

TEST(DepRefs, ReaderAndJsonForm) {
  namespace jr = common::json_record;
  auto read = [](const char* json) { return jr::read(json, dep_ref_reader()); };
  // Unknown keys such as extra are skipped on reading and are gone when the reference is written
  // back.
  auto workflow = read(R"({"depType":"workflow","reference":"WORK-ABCDE-1234","extra":1})");
  ASSERT_TRUE(workflow);
  EXPECT_EQ(*workflow, (DepRef{"WORK-ABCDE-1234", DepType::Workflow}));
  EXPECT_EQ(to_json(*workflow).dump(), R"({"depType":"workflow","reference":"WORK-ABCDE-1234"})");
  // The type is case-sensitive and singular, both fields are required, and a repeated key is
  // refused rather than letting one value win.
  for (const char* bad :
       {R"({"depType":"Workflow","reference":"x"})", R"({"depType":"skills","reference":"x"})", R"({"reference":"x"})",
        R"({"depType":"skill"})", R"({"depType":"skill","reference":"x","reference":"y"})"}) {
    EXPECT_FALSE(read(bad)) << bad;
  }
}

TEST(DepRefs, Collectors) {
  auto definition = workflow::WorkflowDef::parse(
      R"({"version":"1","id":"w","name":"W","dependencies":{"skills":["a","b"],"workflows":["w","a"]},
          "activities":[{"id":"x","intent":"i","skills":["b","c"]},{"id":"y","intent":"i","skills":["a","d"]}]})");
  ASSERT_TRUE(definition);
  // Declared dependencies come first, then activity skills in order: b and a are already known, so
  // just c and d are added. Duplicates are judged by reference and type together, which keeps a as
  // both a skill and a workflow.
  const std::vector<DepRef> expected = {{"a", DepType::Skill},    {"b", DepType::Skill}, {"w", DepType::Workflow},
                                        {"a", DepType::Workflow}, {"c", DepType::Skill}, {"d", DepType::Skill}};
  EXPECT_EQ(collect_workflow_dependencies(*definition), expected);

  // This collector keeps duplicates; the cascade drops them later through its visited set.
  EXPECT_EQ(collect_skill_dependencies({"x", "x"}),
            (std::vector<DepRef>{{"x", DepType::Skill}, {"x", DepType::Skill}}));
  // The role's own skills come first, followed by the skills that its workflows' activities use.
  EXPECT_EQ(collect_role_dependencies(R"({"skills":["@org/skills/a"],"workflows":{"w":{"trigger":{"type":"manual"},
            "activities":[{"id":"a","intent":"i","skills":["s1"]}]}}})"),
            (std::vector<DepRef>{{"@org/skills/a", DepType::Skill}, {"s1", DepType::Skill}}));
  // Invalid as a role configuration (a bad skill reference), but its "skills" strings still count.
  EXPECT_EQ(collect_role_dependencies(R"({"skills":["@org/skills/a",5,"b"],"workflows":7})"),
            (std::vector<DepRef>{{"@org/skills/a", DepType::Skill}, {"b", DepType::Skill}}));
  // Unparsable text and a skills value that isn't an array yield nothing instead of an error.
  EXPECT_TRUE(collect_role_dependencies("not json").empty());
  EXPECT_TRUE(collect_role_dependencies(R"({"skills":"a"})").empty());
}

TEST_F(CascadeTest, EmptyListCompletesWithZeroCounts) {
  const auto results = run({}, false);
  EXPECT_TRUE(results.results.empty());
  EXPECT_EQ(events_, std::vector<std::string>{R"(dep_cascade_complete {"failed":0,"installed":0,"pending":0})"});
}

TEST_F(CascadeTest, WithoutApprovalAbsentMarketplaceDependenciesWait) {
  dir_.write("user/skills/pdf/SKILL.md", "x");
  // Five entries give four results because the second kSkillA is dropped. The file written above
  // makes pdf present, and the ROLE code waits like a marketplace reference although it is listed
  // as a skill.
  const auto results =
      run({kSkillA, {"pdf", DepType::Skill}, {"plain", DepType::Skill}, kSkillA, {"ROLE-ABCDE-1234", DepType::Skill}},
          false);
  ASSERT_EQ(results.results.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<InstallStatus::PendingApproval>(results.results[0].status.value));
  EXPECT_TRUE(std::holds_alternative<InstallStatus::AlreadyInstalled>(results.results[1].status.value));
  EXPECT_EQ(std::get<InstallStatus::Unresolvable>(results.results[2].status.value).reason,
            "'plain' is a built-in or simple name, not a marketplace ref");
  EXPECT_TRUE(std::holds_alternative<InstallStatus::PendingApproval>(results.results[3].status.value));
  EXPECT_EQ(results.pending_count, 2u);
  EXPECT_TRUE(redeemer_->redeemed.empty());
  // Events spell the type with a capital, Skill, while the results document uses skill.
  EXPECT_EQ(events_.front(), R"(dep_pending {"depType":"Skill","reference":"@org/skills/a"})");
}

TEST_F(CascadeTest, AutonomousModeInstallsWithoutApproval) {
  // This setting takes the place of approval: run passes false, yet the skill is redeemed at once.
  db_.exec("UPDATE settings SET autonomous_mode = 1");
  redeemer_->answers["@org/skills/a"] = {"ok", "s1", std::nullopt};
  const auto results = run({kSkillA}, false);
  EXPECT_EQ(results.installed_count, 1u);
  EXPECT_EQ(redeemer_->redeemed, std::vector<std::string>{"@org/skills/a"});
}

TEST_F(CascadeTest, ARedeemedWorkflowBringsItsOwnDependenciesOneLevelDown) {
  // The scripted redeem stores nothing, so the row must already exist for the cascade to find the
  // workflow's definition under the redeemed id wf-1.
  db_.exec("INSERT INTO workflows (id, name, definition) VALUES ('wf-1', 'Flow', ?1)",
           std::string(R"({"version":"1","id":"wf-1","name":"Flow","budget":{"total_per_run":100000},)"
                       R"("activities":[{"id":"a","intent":"i","skills":["@org/skills/s","@org/skills/a"]}]})"));
  redeemer_->answers["WORK-ABCDE-1234"] = {"ok", "wf-1", std::nullopt};
  redeemer_->answers["@org/skills/s"] = {"ok", "s-1", std::nullopt};
  const auto results = run({{"WORK-ABCDE-1234", DepType::Workflow}, kSkillA}, true);

  // The order is depth first. The workflow installs, then its skill s, whose own empty cascade
  // reports zeros. Skill a has no scripted answer and fails, so the child level closes with 1
  // installed and 1 failed; the top level adds the workflow, giving 2 installed and 1 failed.
  EXPECT_EQ(events_,
            (std::vector<std::string>{
                R"(dep_installed {"depType":"Workflow","reference":"WORK-ABCDE-1234"})",
                R"(dep_installed {"depType":"Skill","reference":"@org/skills/s"})",
                R"(dep_cascade_complete {"failed":0,"installed":0,"pending":0})",
                R"(dep_failed {"depType":"Skill","error":"install_skill: no such code","reference":"@org/skills/a"})",
                R"(dep_cascade_complete {"failed":1,"installed":1,"pending":0})",
                R"(dep_cascade_complete {"failed":1,"installed":2,"pending":0})",
            }));
  // @org/skills/a was handled one level down, so the top level drops it.
  ASSERT_EQ(results.results.size(), 1u);
  // Both children stay in the tree, the failed one too, and that failure doesn't undo the parent's
  // installed status.
  EXPECT_EQ(results.results[0].children.size(), 2u);
  EXPECT_EQ(
      to_json(results).dump(),
      R"({"failed_count":1,"installed_count":2,"pending_count":0,"results":[{"children":[)"
      R"({"dep":{"depType":"skill","reference":"@org/skills/s"},"status":"installed"},)"
      R"({"dep":{"depType":"skill","reference":"@org/skills/a"},"status":{"failed":{"error":"install_skill: no such code"}}}],)"
      R"("dep":{"depType":"workflow","reference":"WORK-ABCDE-1234"},"status":"installed"}]})");
}

TEST_F(CascadeTest, FailuresCarryTheirTexts) {
  // payment_required is a redeem that succeeds as a call but counts as a failed install. Without a
  // checkout address the text simply ends after the Checkout label.
  redeemer_->answers["@org/skills/paid"] = {"payment_required", "p", "https://pay.example/checkout"};
  redeemer_->answers["@org/workflows/paid"] = {"payment_required", "p", std::nullopt};
  const auto results = run({{"@org/skills/paid", DepType::Skill}, {"@org/workflows/paid", DepType::Workflow}}, true);
  EXPECT_EQ(std::get<InstallStatus::Failed>(results.results[0].status.value).error,
            "install_skill: requires payment. Checkout: https://pay.example/checkout");
  EXPECT_EQ(std::get<InstallStatus::Failed>(results.results[1].status.value).error,
            "install_workflow: requires payment. Checkout: ");
  EXPECT_EQ(results.failed_count, 2u);

  redeemer_->connect_error = "not connected to Corvanet";
  const auto offline = run({kSkillA}, true);
  // A connection failure keeps its text as it is, without the install_skill prefix that redeem
  // failures get.
  EXPECT_EQ(std::get<InstallStatus::Failed>(offline.results[0].status.value).error, "not connected to Corvanet");
}

TEST_F(CascadeTest, PresenceTests) {
  // The skill files cover different ways to be found: a single file, the path in the reference, a
  // folder name further down, the name declared in the front matter, and a .pakt package in a
  // folder of that name.
  dir_.write("user/skills/single.yaml", "x");
  dir_.write("vexo/skills/org/skills/nested/SKILL.md", "x");
  dir_.write("vexo/skills/deep/by-dir/SKILL.md", "x");
  dir_.write("vexo/skills/deep/other/SKILL.md",
             "---\nname: declared\ndescription: A skill that says its name.\n---\nBody");
  dir_.write("vexo/skills/packs/packed/1.0.0.pakt", "x");
  // From user/skills, ../../secret leads to exactly this folder, so its false result shows that
  // the reference can't climb out of the skill folders.
  dir_.write("secret/SKILL.md", "outside the skill folders");
  // One row is matched three ways below: by name ignoring case (report finds Report), by id and by
  // code.
  db_.exec("INSERT INTO workflows (id, name, definition, code) VALUES ('w-9', 'Report', '{}', 'WORK-CODE1-0001')");

  const std::pair<DepRef, bool> cases[] = {
      {{"single", DepType::Skill}, true},
      {{"@org/skills/nested@1.0.0", DepType::Skill}, true},
      {{"@x/skills/by-dir", DepType::Skill}, true},
      {{"@x/skills/declared", DepType::Skill}, true},
      {{"@x/skills/packed", DepType::Skill}, true},
      {{"@x/skills/missing", DepType::Skill}, false},
      {{"../../secret", DepType::Skill}, false},
      {{"@../../../secret", DepType::Skill}, false},
      {{"@org/workflows/report", DepType::Workflow}, true},
      {{"w-9", DepType::Workflow}, true},
      {{"WORK-CODE1-0001", DepType::Workflow}, true},
      {{"WORK-CODE1-0002", DepType::Workflow}, false},
  };
  for (const auto& [dep, present] : cases) {
    // Without approval an absent dependency is reported and not redeemed, so the status alone
    // tells whether it was present.
    const auto results = run({dep}, false);
    ASSERT_EQ(results.results.size(), 1u);
    EXPECT_EQ(std::holds_alternative<InstallStatus::AlreadyInstalled>(results.results[0].status.value), present)
        << dep.reference;
  }
}

}  // namespace
}  // namespace vexo::server::deps
