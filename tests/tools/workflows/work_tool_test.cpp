/*
 * Drives the work tool with JSON inputs against an in-memory manager and compares both the
 * returned text and the calls the manager received. Without a resource, the action manages
 * workflows: list, create, install, uninstall or cancel. With a resource, the tool first looks the
 * workflow up through find and then runs, toggles or reports on it by id. The fixture shares one
 * manager between tool and test, so state set up by a test or changed by one call is seen by the
 * next.
 */
#include "tools/workflows/work_tool.hpp"

#include <gtest/gtest.h>

#include <map>

#include "tools/os/tool_result_print.hpp"
#include "workflow/manager.hpp"

namespace vexo::tools::workflows {
namespace {

using Json = nlohmann::json;

// Workflows in memory, answering the manager's texts; records what it was asked.
class ScriptedManager final : public workflow::WorkflowManager {
 public:
  std::vector<workflow::WorkflowInfo> workflows;
  // Keyed by workflow id, not by name.
  std::map<std::string, std::vector<workflow::WorkflowRunInfo>> runs;  // newest first
  // One entry per recorded call with its arguments unchanged, so tests can check order, spacing
  // and that rejected inputs never got this far. get_run, run_inline and cancel_role_runs leave no
  // entry.
  std::vector<std::string> calls;
  // Overwritten by each run, together with last_origin.
  Json last_inputs;
  Origin last_origin = Origin::User;

  std::vector<workflow::WorkflowInfo> list() override {
    calls.push_back("list");
    return workflows;
  }
  // Fails for every code, which lets a test see the tool's install failure text and, through
  // calls, the exact code passed on.
  std::expected<workflow::WorkflowInfo, std::string> install(const std::string& code) override {
    calls.push_back("install " + code);
    return std::unexpected("not connected to Corvanet");
  }
  // Matches on id alone, unlike find. erase_if returns how many entries it removed, so zero means
  // the id is unknown.
  std::expected<void, std::string> uninstall(const std::string& id) override {
    calls.push_back("uninstall " + id);
    if (std::erase_if(workflows, [&](const auto& w) { return w.id == id; }) == 0) {
      return std::unexpected("workflow '" + id + "' not found");
    }
    return {};
  }
  // Accepts an id or a name, and the first match in list order wins.
  std::expected<workflow::WorkflowInfo, std::string> find(const std::string& text) override {
    calls.push_back("find " + text);
    for (const auto& w : workflows) {
      if (w.id == text || w.name == text) return w;
    }
    return std::unexpected("no workflow found matching " + text);
  }
  // Doesn't check that the workflow exists. The fixed id it returns is the one that cancel
  // accepts.
  std::expected<std::string, std::string> run(const std::string& id, Json inputs, const std::string& trigger,
                                              Origin origin) override {
    calls.push_back("run " + id + " " + trigger);
    last_inputs = std::move(inputs);
    last_origin = origin;
    return std::string("run-1");
  }
  std::expected<workflow::WorkflowRunInfo, std::string> get_run(const std::string&) override {
    return std::unexpected("unused");
  }
  // Cutting the tail keeps the newest runs, because they are stored first. Looking up an unknown
  // id adds an empty entry to the map and returns no runs.
  std::vector<workflow::WorkflowRunInfo> list_runs(const std::string& id, std::int64_t limit) override {
    calls.push_back("list_runs " + id + " " + std::to_string(limit));
    auto all = runs[id];
    if (all.size() > static_cast<std::size_t>(limit)) all.resize(static_cast<std::size_t>(limit));
    return all;
  }
  std::expected<bool, std::string> toggle(const std::string& id) override {
    calls.push_back("toggle " + id);
    for (auto& w : workflows) {
      // The assignment yields the state after the flip, which the tool turns into its enabled or
      // disabled message.
      if (w.id == id) return w.is_enabled = !w.is_enabled;
    }
    return std::unexpected("workflow not found after toggle");
  }
  // The call is recorded before the definition is looked at, so a failed create appears in calls
  // too. The check is just for an opening brace, not for valid JSON.
  std::expected<workflow::WorkflowInfo, std::string> create(const std::string& name,
                                                            const std::string& definition) override {
    calls.push_back("create " + name);
    if (!definition.starts_with("{")) return std::unexpected("invalid workflow definition: not JSON");
    // Positional fields: id, name, version, description, enabled flag, trigger count, activity
    // count. The 0 and 2 come back as triggerCount and activityCount in the create test.
    workflows.push_back({"wf-new", name, "1.0", "", true, 0, 2});
    return workflows.back();
  }
  std::expected<std::string, std::string> run_inline(std::string, Json, const std::string&, const std::string&,
                                                     std::optional<std::string>, Origin) override {
    return std::unexpected("unused");
  }
  std::expected<void, std::string> cancel(const std::string& run_id) override {
    calls.push_back("cancel " + run_id);
    if (run_id != "run-1") return std::unexpected("no active run found: " + run_id);
    return {};
  }
  void cancel_role_runs(const std::string&) override {}
};

class WorkToolTest : public ::testing::Test {
 protected:
  // Input must be valid JSON text, or Json::parse throws before the tool is reached. The origin is
  // the one context field a test can vary.
  ToolResult call(const char* input, Origin origin = Origin::User) const {
    ToolContext context;
    context.origin = origin;
    return tool.execute(context, Json::parse(input), {});
  }

  // Declared before tool, because members are initialised in order and tool is built from this
  // pointer.
  std::shared_ptr<ScriptedManager> manager = std::make_shared<ScriptedManager>();
  WorkTool tool{manager};
};

TEST_F(WorkToolTest, DescribesItselfToTheModel) {
  EXPECT_EQ(tool.name(), "work");
  // Pins the length rather than the text: an edit that keeps 156 characters passes.
  EXPECT_EQ(tool.description().size(), 156u);
  EXPECT_TRUE(tool.requires_approval());
  EXPECT_TRUE(tool.requires_approval_for(Json::object()));
  EXPECT_FALSE(tool.resource_kind(Json::object()).has_value());
  // nlohmann::json stores object keys sorted, so this prefix is stable and action comes first
  // among the properties.
  EXPECT_TRUE(tool.schema().dump().starts_with(R"({"additionalProperties":true,"properties":{"action":)"));
  EXPECT_EQ(tool.schema()["properties"]["inputs"]["type"], "object");
}

TEST_F(WorkToolTest, DecodesStrictly) {
  // Covers inputs that are not objects and fields of the wrong type. An explicit null for action
  // or resource counts as a wrong type, whereas a missing action gets the softer "action is
  // required" text in the next test.
  for (const char* input : {"null", "42", R"("list")", R"({"action": null})", R"({"action": 5})",
                            R"({"resource": null, "action": "list"})", R"({"action": "list", "id": []})"}) {
    const auto result = call(input);
    EXPECT_TRUE(result.is_error) << input;
    EXPECT_TRUE(result.content.starts_with("invalid input: ")) << input << " -> " << result.content;
  }
  // Decoding fails before the manager is asked anything.
  EXPECT_TRUE(manager->calls.empty());
}

TEST_F(WorkToolTest, LifecycleActions) {
  const std::string hint =
      ". Use: list, create, install, uninstall, cancel. Or set resource to dispatch to a workflow.";
  struct Case {
    const char* input;
    ToolResult expected;
  };
  // An empty resource counts as none and unknown fields are ignored, so the second case is a plain
  // list. When create lacks both fields, the definition is reported before the name. Action names
  // are case-sensitive, and run is unknown here because it needs a resource.
  const Case cases[] = {
      {"{}", ToolResult::error("action is required" + hint)},
      {R"({"resource": "", "action": "list", "other": 1})",
       ToolResult::ok("{\n  \"total\": 0,\n  \"workflows\": []\n}")},
      {R"({"action": "create", "name": "n"})", ToolResult::error("definition is required (workflow JSON)")},
      {R"({"action": "create"})", ToolResult::error("definition is required (workflow JSON)")},
      {R"({"action": "create", "definition": "{}"})", ToolResult::error("name is required")},
      {R"({"action": "create", "name": "n", "definition": "nope"})",
       ToolResult::error("create failed: invalid workflow definition: not JSON")},
      {R"({"action": "install"})", ToolResult::error("code is required (format: WORK-XXXX-XXXX)")},
      {R"({"action": "install", "code": " work-ab "})", ToolResult::error("install failed: not connected to Corvanet")},
      {R"({"action": "uninstall"})", ToolResult::error("id is required")},
      {R"({"action": "uninstall", "id": "Digest"})",
       ToolResult::error("uninstall failed: workflow 'Digest' not found")},
      {R"({"action": "cancel"})", ToolResult::error("id is required (run ID)")},
      {R"({"action": "cancel", "id": "run-9"})", ToolResult::error("cancel failed: no active run found: run-9")},
      {R"({"action": "cancel", "id": "run-1"})", ToolResult::ok("Workflow run run-1 cancelled")},
      {R"({"action": "List"})", ToolResult::error("unknown action: List" + hint)},
      {R"({"action": "run"})", ToolResult::error("unknown action: run" + hint)},
  };
  for (const Case& c : cases) EXPECT_EQ(call(c.input), c.expected) << c.input;
  // Inputs that fail the tool's own field checks leave no trace here; "create n" comes from the
  // case whose definition the manager refused. The double space after install is the recorder's
  // separator plus the code's own leading space, which shows that the code is passed on untrimmed.
  EXPECT_EQ(manager->calls, (std::vector<std::string>{"list", "create n", "install  work-ab ", "uninstall Digest",
                                                      "cancel run-9", "cancel run-1"}));
}

TEST_F(WorkToolTest, CreateThenListShowsSortedSummaries) {
  // The whole text is compared, so the two-space indent and the sorted keys are part of what is
  // checked.
  EXPECT_EQ(
      call(R"({"action": "create", "name": "digest", "definition": "{\"a\": 1}"})"),
      ToolResult::ok("{\n  \"created\": true,\n  \"workflow\": {\n    \"activityCount\": 2,\n    \"description\": "
                     "\"\",\n    \"id\": \"wf-new\",\n    \"isEnabled\": true,\n    \"name\": \"digest\",\n    "
                     "\"triggerCount\": 0,\n    \"version\": \"1.0\"\n  }\n}"));
  // Reads the workflow back through list to show that create really stored it; the uninstall below
  // then needs the id the manager assigned.
  const Json listed = Json::parse(call(R"({"action": "list"})").content);
  EXPECT_EQ(listed["total"], 1);
  EXPECT_EQ(listed["workflows"][0]["name"], "digest");
  EXPECT_EQ(manager->calls.back(), "list");
  EXPECT_EQ(call(R"({"action": "uninstall", "id": "wf-new"})"), ToolResult::ok("Workflow wf-new uninstalled"));
}

TEST_F(WorkToolTest, WorkflowActions) {
  manager->workflows = {{"wf-1", "Digest", "1.0", "daily", true, 0, 3}};
  // Counts down so that r25 is stored first, as the newest run. With 25 runs there are more than
  // the 10 the tool asks for. Each number gives its run distinct values: run 24 has 24 tokens,
  // starts at 1024 and completes at 2024.
  for (int i = 25; i > 0; --i) {
    manager->runs["wf-1"].push_back(
        {"r" + std::to_string(i), "wf-1", "completed", "manual", i, std::nullopt, 1000 + i, 2000 + i});
  }
  // Replaces the newest run with one lacking a token count and a completion time, so that status
  // has to print null for both, along with an error text and a negative start time.
  manager->runs["wf-1"].front() = {"r25", "wf-1", "failed", "agent", std::nullopt, "boom", -5, std::nullopt};
  struct Case {
    const char* input;
    ToolResult expected;
  };
  // Order matters, since the cases share one manager: the first toggle disables the workflow and
  // the second enables it again. An unknown resource is reported before a bad action, and list is
  // refused once a resource is set.
  const Case cases[] = {
      {R"({"resource": "Nope", "action": "bogus"})",
       ToolResult::error("workflow not found: no workflow found matching Nope")},
      {R"({"resource": "Digest"})",
       ToolResult::error("action is required when resource is set. Use: run, status, runs, toggle.")},
      {R"({"resource": "wf-1", "action": "list"})",
       ToolResult::error("unknown action list for workflow Digest. Use: run, status, runs, toggle.")},
      {R"({"resource": "Digest", "action": "status"})",
       ToolResult::ok(
           "{\n  \"completedAt\": null,\n  \"error\": \"boom\",\n  \"id\": \"r25\",\n  \"startedAt\": -5,\n  "
           "\"status\": \"failed\",\n  \"totalTokensUsed\": null,\n  \"triggerType\": \"agent\",\n  "
           "\"workflowId\": \"wf-1\"\n}")},
      {R"({"resource": "Digest", "action": "toggle"})", ToolResult::ok("Workflow Digest is now disabled")},
      {R"({"resource": "Digest", "action": "toggle"})", ToolResult::ok("Workflow Digest is now enabled")},
  };
  for (const Case& c : cases) EXPECT_EQ(call(c.input), c.expected) << c.input;

  const Json runs = Json::parse(call(R"({"resource": "Digest", "action": "runs"})").content);
  // The total counts the runs returned after the limit, not the 25 stored.
  EXPECT_EQ(runs["total"], 10);
  EXPECT_EQ(runs["workflow"], "Digest");
  ASSERT_EQ(runs["runs"].size(), 10u);
  // Index 1 is the second newest run, r24, untouched by the replacement above. Its missing error
  // is written as null instead of being left out.
  EXPECT_EQ(runs["runs"][1], Json::parse(R"({"completedAt": 2024, "error": null, "id": "r24", "startedAt": 1024,
      "status": "completed", "totalTokensUsed": 24, "triggerType": "manual", "workflowId": "wf-1"})"));
  // The workflow was named Digest in the input, but the manager is asked by the id that find
  // returned.
  EXPECT_EQ(manager->calls.back(), "list_runs wf-1 10");

  manager->runs.clear();
  // Having no runs is a normal answer, not an error.
  EXPECT_EQ(call(R"({"resource": "Digest", "action": "status"})"), ToolResult::ok("No runs found for workflow Digest"));
  EXPECT_EQ(call(R"({"resource": "Digest", "action": "runs"})"),
            ToolResult::ok("{\n  \"runs\": [],\n  \"total\": 0,\n  \"workflow\": \"Digest\"\n}"));
}

TEST_F(WorkToolTest, RunStartsInTheBackgroundWithTheCallersOrigin) {
  manager->workflows = {{"wf-1", "Digest", "1.0", "", true, 0, 1}};
  struct Case {
    const char* input;
    Json inputs;
  };
  // Missing and null inputs both become an empty object, unlike a null action, which is rejected.
  // Other values are handed over as they are, even a plain string.
  const Case cases[] = {
      {R"({"resource": "Digest", "action": "run"})", Json::object()},
      {R"({"resource": "Digest", "action": "run", "inputs": null})", Json::object()},
      {R"({"resource": "Digest", "action": "run", "inputs": "text"})", "text"},
      {R"({"resource": "Digest", "action": "run", "inputs": {"day": 1}})", Json{{"day", 1}}},
  };
  for (const Case& c : cases) {
    // Uses Comm because call and the manager's last_origin both start as User; an origin lost on
    // the way would otherwise go unnoticed.
    EXPECT_EQ(call(c.input, Origin::Comm),
              ToolResult::ok("{\n  \"message\": \"Workflow started in background. Use status to check progress.\",\n"
                             "  \"runId\": \"run-1\",\n  \"started\": true,\n  \"workflow\": \"Digest\"\n}"))
        << c.input;
    EXPECT_EQ(manager->last_inputs, c.inputs) << c.input;
    EXPECT_EQ(manager->last_origin, Origin::Comm);
  }
  // The trigger is agent for runs started through the tool, and the workflow is again passed by
  // id.
  EXPECT_EQ(manager->calls.back(), "run wf-1 agent");
}

}  // namespace
}  // namespace vexo::tools::workflows
