// The agent's own tools through the built executable: each chat's model calls one of them, the client sees
// the tool result with its error flag, and the effect is in the database or the data directory.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "db/pool.hpp"
#include "db/queries/run.hpp"
#include "e2e/fake_completions.hpp"
#include "e2e/running_app.hpp"
#include "e2e/ui_socket.hpp"

namespace vexo::test::e2e {
namespace {

using Json = nlohmann::json;

// Kept as compact text because the test compares the stored workflow file with it byte for byte.
// It has one activity, which gives the activityCount of 1 checked later.
constexpr const char* kWorkflowDefinition =
    R"({"version":"1","id":"w","name":"W","activities":[{"id":"a","intent":"say hello"}]})";

// One expected tool_result frame. The error flag defaults to false, so only expected failures
// spell it out.
struct Expected {
  std::string tool;
  std::string result;
  bool is_error = false;
};

// Builds a script that makes the given tool calls for the chat whose prompt holds the marker and
// then answers "Done.", so the markers must differ between the chats of one test.
CompletionScript agent_chat(const std::string& marker, std::vector<CompletionScript::ToolCall> calls) {
  CompletionScript script;
  script.prompt_marker = marker;
  script.tool_calls = std::move(calls);
  script.answer_deltas = {"Done."};
  return script;
}

class AgentToolsE2e : public ::testing::Test {
 protected:
  // Runs one chat in its own session and returns its tool_result frames' data, in order.
  std::vector<Json> chat(UiSocket& ui, const std::string& session, const std::string& prompt) {
    // Uses EXPECT, since a fatal ASSERT can't be used in a function that returns a value. After a
    // failure the frames received so far are still returned, and the caller's size check reports
    // what is missing.
    EXPECT_TRUE(ui.send("chat", {{"session_id", session}, {"prompt", prompt}}));
    EXPECT_TRUE(ui.read_until_event("chat_complete", session)) << ui.describe();
    std::vector<Json> results;
    for (const auto& frame : ui.session_frames(session)) {
      // The session's other frames, such as chat_complete, are skipped; the order of the tool
      // calls is kept.
      if (frame.value("type", "") == "tool_result") results.push_back(frame["data"]);
    }
    return results;
  }

  static void expect_results(const std::vector<Json>& got, const std::vector<Expected>& want) {
    // The sizes must match before the loop indexes both vectors. A failed ASSERT leaves only this
    // helper, and the calling test goes on.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i]["tool_name"], want[i].tool) << i;
      EXPECT_EQ(got[i]["result"], want[i].result) << i;
      EXPECT_EQ(got[i]["is_error"], want[i].is_error) << i;
    }
  }
};

TEST_F(AgentToolsE2e, MemoryOutlivesTheChatAndTasksAreListed) {
  // All five scripts are loaded at once because a single server serves all the chats. In the skill
  // script the content holds a backslash followed by n, not a line break, to show that the tool
  // turns it into one.
  FakeCompletions model(std::vector<CompletionScript>{
      agent_chat("marker-store", {{"call_store", "agent", {{"action", "store"}, {"key", "k"}, {"value", "v"}}}}),
      agent_chat("marker-recall", {{"call_recall", "agent", {{"action", "recall"}, {"key", "k"}}}}),
      agent_chat("marker-task", {{"call_create", "agent", {{"action", "create"}, {"subject", "Write the report"}}},
                                 {"call_list", "agent", {{"resource", "task"}, {"action", "list"}}},
                                 {"call_bad", "agent", {{"action", "list"}}}}),
      agent_chat("marker-skill",
                 {{"call_skill_create",
                   "skill",
                   {{"action", "create"},
                    {"name", "e2e-notes"},
                    {"content", "---\\nname: e2e-notes\\ndescription: Takes notes\\n---\\nTake notes."}}},
                  {"call_skill_help", "skill", {{"action", "help"}, {"name", "e2e-notes"}}}}),
      agent_chat("marker-work", {{"call_work_create",
                                  "work",
                                  {{"action", "create"}, {"name", "e2e-flow"}, {"definition", kWorkflowDefinition}}},
                                 {"call_work_list", "work", {{"action", "list"}}}}),
  });
  RunningApp app(ProviderProfile{
      .provider = "deepseek", .api_key = "sk-e2e-agent", .model = "deepseek-chat", .base_url = model.base_url()});
  ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();
  UiSocket ui(app.ws_url());
  ASSERT_TRUE(ui.ok()) << ui.error();
  ASSERT_TRUE(ui.sign_in(app.access_token("user-agent")));

  // Stores in one session and recalls in another, so the value must come from the memory store and
  // not from the chat's history. The calls name no layer or namespace; "tacit/general" is what the
  // tool fills in.
  expect_results(chat(ui, "e2e-store", "Remember this marker-store"),
                 {{"agent", "Stored memory: [tacit/general] k = v"}});
  expect_results(chat(ui, "e2e-recall", "What was it? marker-recall"), {{"agent", "[tacit/general] k: v"}});

  const auto tasks = chat(ui, "e2e-task", "Plan it marker-task");
  auto pool = db::open_database((app.data_dir() / "data" / "vexo.db").string());
  ASSERT_TRUE(pool) << pool.error().message();
  // The task id is made by the server, so it is read from the database before the expected texts
  // can be built.
  auto id = db::queries::query_optional(
      *pool, "SELECT id FROM pending_tasks WHERE prompt = 'Write the report' AND status = 'pending'",
      [](const db::Statement& row) { return row.column_optional_text(0); });
  // Three layers are checked in turn: the query succeeded, a row was found, and its column is not
  // NULL. This is why the next line dereferences three times.
  ASSERT_TRUE(id && *id && **id) << app.output_tail();
  const std::string task_id = ***id;
  // Creating with a subject works without a resource, but a bare "list" is ambiguous and must come
  // back as an error that names the choices.
  expect_results(tasks,
                 {{"agent", "Created task [" + task_id + "]: Write the report"},
                  {"agent", "1 tasks:\n- [" + task_id + "] Write the report \u2014 work (pending)"},
                  {"agent", "Resource is required. Available: memory, task, session, context, advisors, ask", true}});

  // The skill is written as a real multi-line SKILL.md; help reads it from the loader or, before the watcher
  // has reloaded, from the file: both show the body.
  const auto skill = chat(ui, "e2e-skill", "Write a skill marker-skill");
  const auto skill_file = app.data_dir() / "user" / "skills" / "e2e-notes" / "SKILL.md";
  // Guards the two index accesses below.
  ASSERT_EQ(skill.size(), 2u);
  expect_results({skill[0]}, {{"skill", "Created skill 'e2e-notes' at " + skill_file.string()}});
  std::ifstream written(skill_file);
  // Stream buffer iterators copy every character, including the line breaks that formatted reading
  // would skip.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}),
            "---\nname: e2e-notes\ndescription: Takes notes\n---\nTake notes.");
  EXPECT_EQ(skill[1]["is_error"], false);
  const std::string help = skill[1]["result"];
  EXPECT_TRUE(help.starts_with("# Skill: e2e-notes\n\n")) << help;
  EXPECT_TRUE(help.ends_with("Take notes.")) << help;

  const auto work = chat(ui, "e2e-work", "Automate it marker-work");
  ASSERT_EQ(work.size(), 2u);
  EXPECT_EQ(work[0]["is_error"], false) << work[0].dump();
  // The tool returns JSON as text. Parsing without exceptions turns bad text into a discarded
  // value, so the next check fails with the frame printed instead of throwing.
  const Json created = Json::parse(work[0]["result"].get<std::string>(), nullptr, false);
  ASSERT_TRUE(created.is_object()) << work[0].dump();
  EXPECT_EQ(created["created"], true);
  EXPECT_EQ(created["workflow"]["name"], "e2e-flow");
  EXPECT_EQ(created["workflow"]["activityCount"], 1);
  EXPECT_EQ(work[1]["is_error"], false);
  const Json listed = Json::parse(work[1]["result"].get<std::string>(), nullptr, false);
  ASSERT_TRUE(listed.is_object()) << work[1].dump();
  EXPECT_EQ(listed["total"], 1);
  // The list must show the very workflow the first call created, matched by its generated id.
  EXPECT_EQ(listed["workflows"][0]["id"], created["workflow"]["id"]);
  std::ifstream definition(app.data_dir() / "user" / "workflows" / "e2e-flow" / "workflow.json");
  // The definition is stored as it was given: parsing and writing it again could change the key
  // order or spacing and would fail here.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(definition), {}), kWorkflowDefinition);
}

}  // namespace
}  // namespace vexo::test::e2e
