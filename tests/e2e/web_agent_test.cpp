// The agent page in a real browser: the advisor created and changed on the page is the row the server keeps,
// the one deleted there is gone, a session deleted there is gone while its chat stays, a message sent into a
// channel is stored as that channel's conversation (one without a conversation shows the server's refusal),
// and the default models land in the model catalogue. Lanes without a limit read "no limit", the channel field
// says where ids come from, and each of the two model forms says what it sets and leads to the other.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "common/fs.hpp"
#include "common/version.hpp"
#include "config/models_io.hpp"
#include "db/pool.hpp"
#include "db/queries/advisors.hpp"
#include "db/queries/chats.hpp"
#include "db/queries/sessions.hpp"
#include "e2e/running_app.hpp"
#include "e2e/web_flow.hpp"

namespace vexo::test::e2e {
namespace {

using Json = nlohmann::json;
namespace q = db::queries;

constexpr const char* kAgentSeededAdvisor = "archivist";
constexpr const char* kAgentSessionId = "session-web-1";
constexpr const char* kAgentSessionName = "notes-chat";

std::vector<std::string> agent_message_lines(const std::vector<q::ChatMessage>& messages) {
  std::vector<std::string> out;
  for (const auto& message : messages) out.push_back(message.role + ": " + message.content);
  return out;
}

TEST(WebUiAgentTest, AdvisorsSessionsChannelsAndTheCatalogueChangeTheServer) {
  if (!web_ui_built()) GTEST_SKIP() << "built without the web UI (VEXO_WEB_UI=OFF)";
  RunningApp app(std::nullopt);
  ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();
  ASSERT_EQ(finish_first_run(app, kWebEmail, kWebPassword), "");

  // What a user already has: an advisor of their own and a session with two messages in its chat.
  auto pool = db::open_database((app.data_dir() / "data" / "vexo.db").string());
  ASSERT_TRUE(pool.has_value());
  ASSERT_TRUE(q::create_advisor(*pool, kAgentSeededAdvisor, "librarian", "Keeps the notes", 20, "Cite sources.", 30));
  ASSERT_TRUE(q::create_chat(*pool, kAgentSessionName, "Notes"));
  ASSERT_TRUE(q::upsert_session(*pool, kAgentSessionId, kAgentSessionName, "chat", kAgentSessionName));
  ASSERT_TRUE(q::create_chat_message(*pool, "m-1", kAgentSessionName, "user", "What did we decide?"));
  ASSERT_TRUE(q::create_chat_message(*pool, "m-2", kAgentSessionName, "assistant", "To ship on Friday."));

  // The cloud conversation behind a channel: messages are stored only for channels that have one.
  ASSERT_TRUE(q::create_chat(*pool, "team-room", "Team room"));

  const Json report = run_web_flow("agent", app, {kWebEmail, kWebPassword, kAgentSeededAdvisor, kAgentSessionName});
  ASSERT_TRUE(report.value("ok", false)) << report.dump(2) << "\n" << app.output_tail();

  EXPECT_EQ(report["version"], std::string(common::kAppVersion));
  EXPECT_EQ(report["agentState"], "no_providers");
  EXPECT_FALSE(report["lanes"].empty()) << report.dump(2);
  EXPECT_EQ(report["editNameDisabled"], true);
  EXPECT_FALSE(report.value("duplicateError", "").empty()) << report.dump(2);
  EXPECT_EQ(report["sessionMessages"], Json::array({"What did we decide?", "To ship on Friday."}));
  EXPECT_EQ(report["catalogueNotice"], "Default model saved: deepseek/deepseek-chat.");
  EXPECT_EQ(report["pageErrors"], Json::array());
  EXPECT_EQ(report["deleteAdvisorFocus"]["label"], "Keep it") << report.dump(2);

  // Each lane's limit as the server gives it, 0 read as no limit.
  const auto lanes = app.api_get("/agent/lanes", sign_in_token(app, kWebEmail, kWebPassword));
  ASSERT_TRUE(lanes.has_value());
  int unlimited = 0;
  const Json lane_list = Json::parse(lanes->body)["lanes"];
  for (const auto& lane : lane_list) {
    const int concurrency = lane["concurrency"];
    unlimited += concurrency == 0 ? 1 : 0;
    EXPECT_EQ(report["laneAtOnce"][lane["name"].get<std::string>()],
              concurrency == 0 ? std::string("no limit") : std::to_string(concurrency))
        << lane.dump();
  }
  EXPECT_GT(unlimited, 0) << lanes->body;

  EXPECT_EQ(report["channelHint"],
            "Channels are this agent's conversations in the linked cloud, named by the cloud's channel id. The app "
            "keeps no list of them: take the id from the cloud, or from a session of that channel among the sessions "
            "above.");
  EXPECT_EQ(report["catalogueOwns"],
            "The model the agent uses when no other choice applies, and the models it falls back to, in order. Which "
            "model each kind of task goes to is set in Settings: Task routing.");
  EXPECT_EQ(report["routingOwns"],
            "Which model each kind of task goes to; a kind left empty goes to the general one, else to the default "
            "model. The default model and the models it falls back to are set on the Agent page: Model catalogue.");
  EXPECT_EQ(report["routingAddress"], "/settings#routing-title");
  EXPECT_EQ(report["routingInView"], true);
  EXPECT_EQ(report["catalogueAddress"], "/agent#catalogue-title");
  EXPECT_EQ(report["catalogueInView"], true);

  // The advisor as created, then changed; the seeded one deleted, and the refused duplicate never stored.
  auto critic = q::get_advisor(*pool, "critic");
  ASSERT_TRUE(critic.has_value());
  ASSERT_TRUE(critic->has_value()) << "the created advisor is stored";
  EXPECT_EQ((*critic)->role, "reviewer");
  EXPECT_EQ((*critic)->description, "Looks for holes in a plan");
  EXPECT_EQ((*critic)->persona, "Be blunt, and kind.");
  EXPECT_EQ((*critic)->priority, 80);
  EXPECT_EQ((*critic)->timeout_seconds, 45);
  EXPECT_EQ((*critic)->enabled, 0);
  EXPECT_EQ((*critic)->memory_access, 1);
  auto archivist = q::get_advisor(*pool, kAgentSeededAdvisor);
  ASSERT_TRUE(archivist.has_value());
  EXPECT_FALSE(archivist->has_value()) << "the deleted advisor is gone";

  // The session row is gone; its chat messages are not the session's to delete.
  auto session = q::get_session(*pool, kAgentSessionId);
  ASSERT_TRUE(session.has_value());
  EXPECT_FALSE(session->has_value());
  auto kept = q::list_chat_messages(*pool, kAgentSessionName);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->size(), 2u);

  EXPECT_FALSE(report.value("unknownChannelError", "").empty()) << report.dump(2);
  auto nowhere = q::list_chat_messages(*pool, "nowhere");
  ASSERT_TRUE(nowhere.has_value());
  EXPECT_TRUE(nowhere->empty());

  // The channel's message is stored as the user's, in the conversation named after the channel.
  auto channel = q::list_chat_messages(*pool, "team-room");
  ASSERT_TRUE(channel.has_value());
  EXPECT_EQ(agent_message_lines(*channel), (std::vector<std::string>{"user: Deploy at noon"}));
  auto channel_session = q::find_session(*pool, "team-room", "channel", "team-room");
  ASSERT_TRUE(channel_session.has_value());
  EXPECT_TRUE(channel_session->has_value()) << "the channel's session is kept";

  // The default model and its fallbacks, blank lines dropped, in models.yaml.
  const auto text = common::fs::read_file(app.data_dir() / "models.yaml");
  ASSERT_TRUE(text.has_value()) << "models.yaml was written";
  auto catalogue = config::models::parse_models_yaml(*text);
  ASSERT_TRUE(catalogue.has_value()) << catalogue.error();
  ASSERT_TRUE(catalogue->defaults.has_value());
  EXPECT_EQ(catalogue->defaults->primary, "deepseek/deepseek-chat");
  EXPECT_EQ(catalogue->defaults->fallbacks,
            (std::vector<std::string>{"deepseek/deepseek-reasoner", "openai/gpt-4o-mini"}));
}

}  // namespace
}  // namespace vexo::test::e2e
