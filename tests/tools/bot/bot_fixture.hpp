/*
 * Runs the agent tool in isolation: each test object owns a database and three fakes that note
 * what they are asked and hand back answers the test has set in their public fields. A test takes
 * a tool from bare() or full(), sends it JSON through call(), then checks the returned ToolResult,
 * the rows in the database and the fakes' notes. Tool and fixture share the fakes by pointer, so
 * an answer changed after full() takes effect on the next call. Rows a call should see must be
 * added before it.
 */
#pragma once
// The "agent" tool on a migrated database with fakes of the services above the tools layer, and small
// helpers to put sessions, messages and memories in place.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "db/queries/chats.hpp"
#include "db/queries/sessions.hpp"
#include "support/migrated_db.hpp"
#include "tools/bot/bot_tool.hpp"
#include "tools/os/tool_result_print.hpp"

namespace vexo::tools::bot::test {

class FakeOrchestrator final : public SubAgentOrchestrator {
 public:
  // The result fields are id, output, optional error and success flag. A result with a false flag
  // means the agent ran and failed; an unexpected value means it could not be run at all, and the
  // tool words the two differently.
  std::expected<SubAgentResult, std::string> spawn_answer = SubAgentResult{"sa-1", "done", std::nullopt, true};
  std::expected<SubAgentResult, std::string> orchestrate_answer = SubAgentResult{"or-1", "all", std::nullopt, true};
  std::expected<void, std::string> cancel_answer{};
  std::map<std::string, std::string> statuses;  // task id -> text; others fail
  std::vector<ActiveSubAgent> active;

  std::vector<SubAgentRequest> spawned;
  std::vector<std::vector<std::string>> orchestrated;  // {task, user id, session id}
  std::vector<std::string> cancelled;

  std::expected<SubAgentResult, std::string> spawn(SubAgentRequest request, std::stop_token) override {
    // The request is noted before the answer is returned, so a spawn that is set to fail still
    // leaves its entry.
    spawned.push_back(std::move(request));
    return spawn_answer;
  }
  std::expected<SubAgentResult, std::string> orchestrate(std::string task, std::string user_id, std::string session_id,
                                                         std::stop_token) override {
    orchestrated.push_back({task, user_id, session_id});
    return orchestrate_answer;
  }
  std::expected<void, std::string> cancel(std::string_view task_id) override {
    // The id arrives as a view, so a string of its own is built here to outlast the call.
    cancelled.emplace_back(task_id);
    return cancel_answer;
  }
  std::expected<std::string, std::string> status(std::string_view task_id) override {
    // The map is keyed by std::string with the default ordering, so the view has to be turned into
    // a string for the lookup. A missing id gives an error, which is what sends the tool on to its
    // table.
    const auto it = statuses.find(std::string(task_id));
    if (it == statuses.end()) return std::unexpected(std::string("unknown task"));
    return it->second;
  }
  std::vector<ActiveSubAgent> list_active() override { return active; }
};

class FakeDeliberator final : public AdvisorDeliberator {
 public:
  // Text, an empty string and an unexpected value lead the tool to three different replies, so
  // tests switch between them here.
  std::expected<std::string, std::string> answer = std::string("merged");
  std::vector<std::string> tasks;
  std::expected<std::string, std::string> deliberate(std::string_view task, std::stop_token) override {
    tasks.emplace_back(task);
    return answer;
  }
};

class FakeMemorySearch final : public MemorySearch {
 public:
  std::vector<MemorySearchHit> hits;
  // Just the limit is kept. The two text arguments are ignored, so the hits come back whatever was
  // searched for.
  std::vector<std::int64_t> limits;
  std::vector<MemorySearchHit> search(std::string_view, std::string_view, std::int64_t limit) override {
    limits.push_back(limit);
    return hits;
  }
};

class BotFixture : public ::testing::Test {
 protected:
  BotFixture() {
    // The session id and session key differ on purpose of the checks: history is looked up from
    // "s1" and the summary from "key-1", so mixing them up finds no messages.
    context.session_id = "s1";
    context.session_key = "key-1";
    context.user_id = "u1";
  }

  // The tool with an empty orchestrator cell and no optional services.
  BotTool bare() const { return BotTool(db.pool(), std::make_shared<OrchestratorCell>()); }
  // The tool with every service filled by the fakes.
  BotTool full() const {
    // bare() leaves the same kind of cell unset, which is how tests reach the "orchestrator not
    // ready" replies.
    auto cell = std::make_shared<OrchestratorCell>();
    cell->set(orchestrator);
    return BotTool(db.pool(), cell).with_advisors(deliberator).with_memory_search(search);
  }

  // Parsing throws on malformed text, so the literals must be valid JSON even where the test is
  // about a wrong shape.
  ToolResult call(const BotTool& tool, const char* input) const {
    return tool.execute(context, nlohmann::json::parse(input), {});
  }
  ToolResult call(const BotTool& tool, const nlohmann::json& input) const { return tool.execute(context, input, {}); }

  // An empty name is stored as NULL. The message count is fixed at 3 however many messages are
  // added, so a listing shows this stored number and a clear shows up as a change to 0.
  void add_session(const std::string& id, const std::string& name, std::int64_t updated_at) const {
    db.exec(
        "INSERT INTO sessions (id, name, scope, scope_id, created_at, updated_at, message_count) "
        "VALUES (?1, NULLIF(?2, ''), 'user', ?1, ?3, ?3, 3)",
        id, name, updated_at);
  }
  void add_message(const std::string& chat_id, const std::string& id, const std::string& role,
                   const std::string& content) const {
    // The query takes the message id before the chat id, the reverse of this helper. ADD_FAILURE
    // marks the test as failed but lets it run on.
    auto stored = db::queries::append_session_message(db.pool(), id, chat_id, role, content, std::nullopt, std::nullopt,
                                                      std::nullopt, std::nullopt);
    if (!stored) ADD_FAILURE() << stored.error().message();
  }
  // Writes the row directly, so a test can choose another user, an empty namespace or an access
  // count, the last of which decides the order of list and text search results.
  void add_memory(const std::string& space, const std::string& key, const std::string& value,
                  const std::string& user_id, std::int64_t access_count = 0) const {
    db.exec("INSERT INTO memories (namespace, key, value, user_id, access_count) VALUES (?1, ?2, ?3, ?4, ?5)", space,
            key, value, user_id, access_count);
  }

  vexo::test::MigratedDb db;
  ToolContext context;
  std::shared_ptr<FakeOrchestrator> orchestrator = std::make_shared<FakeOrchestrator>();
  std::shared_ptr<FakeDeliberator> deliberator = std::make_shared<FakeDeliberator>();
  std::shared_ptr<FakeMemorySearch> search = std::make_shared<FakeMemorySearch>();
};

}  // namespace vexo::tools::bot::test
