// HEARTBEAT.md through its two routes.
#include "server/handlers/agent/agent_heartbeat.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "server/handlers/chats/chats_fixture.hpp"
#include "server/http/route_table.hpp"
#include "support/temp_dir.hpp"

namespace vexo::server::handlers::agent {
namespace {

using test::body_json;
using test::json_body;

// Looks up the handler name of each heartbeat route in the table that add_heartbeat_routes fills.
// The final count keeps the test from passing when the loop matches no route.
TEST(AgentHeartbeat, BothRoutesHaveTheirHandlers) {
  ApiHandlers table;
  add_heartbeat_routes(table);
  int routes = 0;
  for (const auto& route : api_routes()) {
    if (route.path != "/agent/heartbeat") continue;
    ++routes;
    EXPECT_TRUE(table.contains(std::string(route.handler))) << route.handler;
  }
  EXPECT_EQ(routes, 2);
}

TEST(AgentHeartbeat, ReadsBackExactlyWhatWasWrittenAndABodyWithoutAStringEmptiesTheFile) {
  test::TempDataDir dir;
  // A file that does not exist yet reads as empty text, not as an error.
  EXPECT_EQ(body_json(get_heartbeat())["content"], "");

  // The carriage return and the multi-byte characters would show up any newline translation or
  // re-encoding on the way to the file and back.
  const std::string text = "Check the inbox\r\nthen r\u00e9sum\u00e9 \u2713\n";
  const auto put = update_heartbeat(json_body(nlohmann::json{{"content", text}}.dump()));
  EXPECT_EQ(body_json(put), nlohmann::json({{"success", true}}));
  EXPECT_EQ(body_json(get_heartbeat())["content"], text);
  struct stat info {};
  ASSERT_EQ(::stat((dir.path() / "HEARTBEAT.md").c_str(), &info), 0);
  // The mask drops the file type bits, leaving read and write for the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // With no value in the request's first field the answer is 415, and the stored text stays.
  EXPECT_EQ(update_heartbeat({std::nullopt, R"({"content":"x"})"}).status, 415);
  EXPECT_EQ(dir.read("HEARTBEAT.md"), text);

  // The file is emptied, never removed, by any body whose "content" is not a string.
  for (const std::string body : {"{}", R"({"content":null})", R"({"content":42})", "[1]", R"({"content":""})"}) {
    // Refilled for each body, so an empty file can only come from the update under test.
    dir.write("HEARTBEAT.md", text);
    EXPECT_EQ(body_json(update_heartbeat(json_body(body))), nlohmann::json({{"success", true}})) << body;
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "HEARTBEAT.md")) << body;
    EXPECT_EQ(dir.read("HEARTBEAT.md"), "") << body;
  }
}

TEST(AgentHeartbeat, InvalidUtf8ReadsAsEmptyAndAMissingDataDirectoryIsCreated) {
  test::TempDir root;
  // Neither "new" nor "data" exists yet, so the write has to create both levels.
  test::EnvGuard data("VEXO_DATA_DIR", (root.path() / "new" / "data").string());
  EXPECT_EQ(body_json(update_heartbeat(json_body(R"({"content":"hello"})")))["success"], true);
  EXPECT_EQ(root.read("new/data/HEARTBEAT.md"), "hello");
  // The byte 0xff never occurs in valid UTF-8. The whole text then reads as empty, including its
  // readable part.
  root.write("new/data/HEARTBEAT.md", "bad \xff bytes");
  EXPECT_EQ(body_json(get_heartbeat())["content"], "");
}

}  // namespace
}  // namespace vexo::server::handlers::agent
