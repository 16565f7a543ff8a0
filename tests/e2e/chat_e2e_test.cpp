// A conversation through the whole application: the built executable, configured with a credential profile
// whose service is a local fake, talks to a client on /ws the way the web UI does, and the chat it ran is
// then readable through the local API.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/fake_completions.hpp"
#include "e2e/running_app.hpp"
#include "e2e/ui_socket.hpp"
#include "support/temp_dir.hpp"

namespace vexo::test::e2e {
namespace {

using Json = nlohmann::json;

// Each test here writes a CompletionScript for the fake model, starts the application against it
// and drives one signed-in client. The script decides which tool calls and answer text come back.
// The frames the client received, the requests the fake recorded and the replies of the HTTP API
// are then compared with each other. The fake is built before the session because the
// application's profile needs its address, and start() has to succeed before the socket is used.
// The small helpers turn a list of frames into types, positions and joined text, so that order and
// content can be asserted separately.
constexpr const char* kUserId = "user-e2e";
// Written into the profile and expected back in the Authorization header of each request the fake
// records.
constexpr const char* kApiKey = "sk-e2e-0123456789";

// Gives one entry per frame, with an empty string where a frame has no type, so an index into the
// result is also an index into the frames. The tool-call test relies on this when it looks up
// frames[starts[0]].
std::vector<std::string> e2e_types(const std::vector<Json>& frames) {
  std::vector<std::string> out;
  for (const auto& frame : frames) out.push_back(frame.value("type", ""));
  return out;
}

// Returns the index of the first match, or -1 when the type never occurs. The tests therefore use
// it both for positions (chat_ack at 0) and for absence (chat_error at -1). The result is signed
// for that reason.
std::ptrdiff_t e2e_first(const std::vector<std::string>& types, const std::string& type) {
  const auto found = std::find(types.begin(), types.end(), type);
  return found == types.end() ? -1 : found - types.begin();
}

// Joins the pieces in arrival order, so a test can check the whole answer without depending on how
// it was cut into frames. A chat_stream frame must have a data member, since operator[] on a const
// json does not add a missing key.
std::string e2e_streamed_text(const std::vector<Json>& frames) {
  std::string text;
  for (const auto& frame : frames) {
    if (frame.value("type", "") == "chat_stream") text += frame["data"].value("content", "");
  }
  return text;
}

// The application and a signed-in client, both ready, or a failed assertion naming what was not.
struct E2eSession {
  explicit E2eSession(const FakeCompletions& model)
      : app(ProviderProfile{
            .provider = "deepseek", .api_key = kApiKey, .model = "deepseek-chat", .base_url = model.base_url()}) {}

  ::testing::AssertionResult start() {
    // Each step needs the one before it: the token is read from the running application's
    // settings, the socket needs its address, and signing in needs both. The first failure returns
    // at once with the output that explains it.
    if (!app.ok()) return ::testing::AssertionFailure() << app.error() << "\n" << app.output_tail();
    token = app.access_token(kUserId);
    if (token.empty()) return ::testing::AssertionFailure() << "no access token from settings.json";
    // The socket is created here and not in the constructor, because connecting makes sense only
    // once the application is known to be up.
    ui.emplace(app.ws_url());
    if (!ui->ok()) return ::testing::AssertionFailure() << ui->error() << "\n" << app.output_tail();
    if (!ui->sign_in(token)) return ::testing::AssertionFailure() << "no auth_ok:\n" << ui->describe();
    return ::testing::AssertionSuccess();
  }

  RunningApp app;
  std::string token;
  // Empty until start() gets as far as connecting, so tests dereference it only after asserting
  // start(). Being declared last, it is destroyed first, and the client goes away before the
  // application does.
  std::optional<UiSocket> ui;
};

// Covers one prompt that takes three model turns: a call that writes a file, a call that reads it
// through the shell, and the final answer. The same facts are checked from four sides: the disk,
// the client's frames, the requests to the model and the stored chat.
TEST(ChatEndToEndTest, AChatFrameRunsToolCallsAndTheChatIsStored) {
  TempDir workspace;
  // The test does not create the notes folder, so the write succeeds only if the tool makes the
  // missing parent directory.
  const auto note = workspace.path() / "notes" / "note.txt";
  const std::string session = "e2e-session-tools";
  const std::string write_id = "call_e2e_write";
  const std::string call_id = "call_e2e_cat";
  const Json write_input{
      {"resource", "file"}, {"action", "write"}, {"path", note.string()}, {"content", "buy oat milk\n"}};
  // The single quotes keep a temporary path with spaces as one shell argument.
  const Json tool_input{{"resource", "shell"}, {"action", "exec"}, {"command", "cat '" + note.string() + "'"}};
  CompletionScript script;
  script.prompt_marker = "marker-7f3a";
  script.answer_preface = "Writing the note. ";
  script.tool_calls = {{write_id, "os", write_input}, {call_id, "os", tool_input}};
  script.answer_deltas = {"The note ", "says: ", "buy oat milk."};
  FakeCompletions model(script);
  E2eSession e2e(model);
  ASSERT_TRUE(e2e.start());
  auto& ui = *e2e.ui;
  // The whole welcome message is compared, version included, so a change of the reported version
  // has to be made here too.
  EXPECT_EQ(ui.welcome(), Json::parse(R"({"type":"connected","version":"0.2.1"})"));

  ASSERT_TRUE(ui.send("chat", {{"session_id", session}, {"prompt", "Note that I need oat milk. marker-7f3a"}}));
  // By chat_complete both tools have finished, so the file and the frames can be examined without
  // further waiting.
  ASSERT_TRUE(ui.read_until_event("chat_complete", session)) << ui.describe() << e2e.app.output_tail();

  // The first call wrote the file, the second read it back through the shell.
  std::ifstream written(note);
  std::stringstream content;
  content << written.rdbuf();
  // If the file was never written, the stream yields nothing and the comparison fails against an
  // empty string.
  EXPECT_EQ(content.str(), "buy oat milk\n");

  const auto frames = ui.session_frames(session);
  const auto types = e2e_types(frames);
  EXPECT_EQ(e2e_first(types, "chat_ack"), 0) << ui.describe();
  EXPECT_EQ(e2e_first(types, "chat_created"), 1) << ui.describe();
  std::vector<std::size_t> starts;
  std::vector<std::size_t> results;
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (types[i] == "tool_start") starts.push_back(i);
    if (types[i] == "tool_result") results.push_back(i);
  }
  // These are assertions that stop the test because the lines below index starts[1] and
  // results[1]. The four frames they prove also make frames[0] and frames[1] valid.
  ASSERT_EQ(starts.size(), 2u) << ui.describe();
  ASSERT_EQ(results.size(), 2u) << ui.describe();
  // The three comparisons together demand start, result, start, result: the second call may not
  // begin until the first has its result, since the cat depends on the file being there.
  EXPECT_LT(starts[0], results[0]);
  EXPECT_LT(results[0], starts[1]);
  EXPECT_LT(starts[1], results[1]);
  // Together with the count below, this means the run ends exactly once and sends nothing for this
  // session after that.
  EXPECT_EQ(types.back(), "chat_complete");
  EXPECT_EQ(std::count(types.begin(), types.end(), "chat_complete"), 1) << ui.describe();
  // The service reported token usage, but its stream reader does not pass usage on; nothing failed.
  EXPECT_EQ(e2e_first(types, "usage"), -1) << ui.describe();
  EXPECT_EQ(e2e_first(types, "chat_error"), -1) << ui.describe();

  // Comparing whole objects fails on an extra key as well as on a missing or different one; the
  // order of keys does not matter.
  EXPECT_EQ(frames[0]["data"], (Json{{"session_id", session}, {"status", "accepted"}}));
  EXPECT_EQ(frames[1]["data"], (Json{{"channel", "web"}, {"role_id", ""}, {"session_id", session}}));
  EXPECT_EQ(
      frames[starts[0]]["data"],
      (Json{{"input", write_input}, {"role_id", ""}, {"session_id", session}, {"tool", "os"}, {"tool_id", write_id}}));
  // The count includes the newline: "buy oat milk" is 12 bytes, and the line end makes 13.
  EXPECT_EQ(frames[results[0]]["data"]["result"], "Wrote 13 bytes to " + note.string());
  EXPECT_EQ(frames[results[0]]["data"]["is_error"], false);
  EXPECT_EQ(
      frames[starts[1]]["data"],
      (Json{{"input", tool_input}, {"role_id", ""}, {"session_id", session}, {"tool", "os"}, {"tool_id", call_id}}));
  const Json& result = frames[results[1]]["data"];
  EXPECT_EQ(result["tool_id"], call_id);
  EXPECT_EQ(result["tool_name"], "os");
  EXPECT_EQ(result["result"], "buy oat milk\n");
  EXPECT_EQ(result["is_error"], false);
  // The preface and the three deltas are joined here, although they belong to different turns; the
  // last stored message further down has only the deltas.
  EXPECT_EQ(e2e_streamed_text(frames), "Writing the note. The note says: buy oat milk.");
  EXPECT_EQ(frames.back()["data"], (Json{{"role_id", ""}, {"session_id", session}}));

  // The service was offered the "os" tool with its whole schema.
  const auto requests = model.chat_requests();
  // One request per turn: the prompt, the prompt plus the write result, and those plus the cat
  // result. The indexes 0 and 2 used below depend on this count.
  ASSERT_EQ(requests.size(), 3u);
  const auto& offered = requests[0]["tools"];
  const auto os_tool = std::find_if(offered.begin(), offered.end(),
                                    [](const Json& t) { return t["function"].value("name", "") == "os"; });
  ASSERT_NE(os_tool, offered.end()) << requests[0].dump(2);
  // An exact count, so adding or removing a parameter of the tool has to be matched here.
  EXPECT_EQ((*os_tool)["function"]["parameters"]["properties"].size(), 64u);
  EXPECT_EQ((*os_tool)["function"]["parameters"]["required"], Json::array({"action"}));

  // The service saw the configured credential and model, and the second turn carried the call and its result
  // exactly as the client was shown them.
  for (const auto& recorded : model.server().requests()) {
    EXPECT_EQ(recorded.target, "/chat/completions");
    EXPECT_EQ(recorded.header("Authorization"), std::string("Bearer ") + kApiKey);
  }
  EXPECT_EQ(requests[0]["model"], "deepseek-chat");
  EXPECT_EQ(requests[0]["stream"], true);
  const auto& followup = requests[2]["messages"];
  // The third request holds the history of both calls. Requiring exactly one call in the message
  // shows that the two calls were kept as separate assistant turns.
  const auto call_message = std::find_if(followup.begin(), followup.end(), [&](const Json& m) {
    return m.value("role", "") == "assistant" && m.contains("tool_calls") && m["tool_calls"].size() == 1 &&
           m["tool_calls"][0].value("id", "") == call_id;
  });
  ASSERT_NE(call_message, followup.end()) << requests[2].dump(2);
  EXPECT_EQ((*call_message)["tool_calls"][0]["function"]["name"], "os");
  // The arguments travel as a string of JSON, so they are parsed before comparing and spacing or
  // key order cannot matter. A missing field becomes null, which does not equal the input.
  EXPECT_EQ(Json::parse((*call_message)["tool_calls"][0]["function"].value("arguments", "null")), tool_input);
  EXPECT_EQ(followup.back().value("content", ""), result["result"].get<std::string>());

  // The run's conversation is a chat of the local API, named by its session.
  const auto listed = e2e.app.api_get("/chats", e2e.token);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->head.status, 200) << listed->body;
  // The array is copied, which matters because the parsed document is a temporary that is gone
  // after this statement.
  const auto chats = Json::parse(listed->body)["chats"];
  ASSERT_TRUE(std::any_of(chats.begin(), chats.end(), [&](const Json& c) { return c["id"] == session; }))
      << listed->body;

  const auto stored = e2e.app.api_get("/chats/" + session + "/messages", e2e.token);
  ASSERT_TRUE(stored.has_value());
  ASSERT_EQ(stored->head.status, 200) << stored->body;
  const auto messages = Json::parse(stored->body)["messages"];
  ASSERT_GE(messages.size(), 3u) << stored->body;
  EXPECT_EQ(messages.front()["role"], "user");
  EXPECT_NE(messages.front()["content"].get<std::string>().find("marker-7f3a"), std::string::npos);
  EXPECT_EQ(messages.back()["role"], "assistant");
  EXPECT_EQ(messages.back()["content"], "The note says: buy oat milk.");
  // Tool results are stored as a string, so the call id is searched for as text. The is_string
  // test comes first because get would throw on a null value in the other messages.
  const auto tool_message = std::find_if(messages.begin(), messages.end(), [&](const Json& m) {
    return m["role"] == "tool" && m["toolResults"].is_string() &&
           m["toolResults"].get<std::string>().find(call_id) != std::string::npos;
  });
  EXPECT_NE(tool_message, messages.end()) << stored->body;

  const auto ended = e2e.app.terminate();
  EXPECT_EQ(ended.code, 0) << e2e.app.output_tail();
}

// Polls (every 100 ms, at most the timeout) until the check holds.
template <class Check>
bool e2e_eventually(Check check, std::chrono::seconds timeout) {
  const auto give_up = std::chrono::steady_clock::now() + timeout;
  // The check runs before the clock is looked at, so it is tried at least once even with a timeout
  // of zero.
  while (!check()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// Runs two chats of one user in the same application. The first leads to an extraction request
// whose scripted reply is stored as a memory, and the second must find that memory in its system
// prompt.
TEST(ChatEndToEndTest, AChatIsLearnedFromAndTheNextChatKnowsIt) {
  TempDir workspace;
  const auto note = workspace.write("note.txt", "editor: vim\n");
  CompletionScript script;
  script.prompt_marker = "marker-m3m0";
  script.answer_preface = "Checking. ";
  script.tool_calls = {{"call_mem_1", "os", Json{{"resource", "file"}, {"action", "read"}, {"path", note.string()}}}};
  script.answer_deltas = {"You use vim."};
  // The key is deliberately not in its stored form: "Favourite_Editor" is expected back as
  // "favourite-editor", in lower case and with a hyphen.
  script.extraction_reply =
      R"({"preferences":[{"key":"Favourite_Editor","value":"vim","category":"tools","explicit":true}]})";
  FakeCompletions model(script);
  E2eSession e2e(model);
  ASSERT_TRUE(e2e.start());
  auto& ui = *e2e.ui;

  const std::string first = "e2e-session-learn";
  ASSERT_TRUE(ui.send("chat", {{"session_id", first}, {"prompt", "Which editor do I use? marker-m3m0"}}));
  ASSERT_TRUE(ui.read_until_event("chat_complete", first)) << ui.describe() << e2e.app.output_tail();
  // Taken before any polling, so that the quiet period can be measured from the end of the chat as
  // the client saw it.
  const auto completed = std::chrono::steady_clock::now();
  const auto stored = e2e.app.api_get("/chats/" + first + "/messages", e2e.token);
  ASSERT_TRUE(stored.has_value());
  // The four are the prompt, the assistant's tool call, the tool's result and the final answer.
  EXPECT_EQ(Json::parse(stored->body)["messages"].size(), 4u) << stored->body;

  // The extraction comes after the quiet period, once, and what it returned becomes a memory of the user.
  ASSERT_TRUE(e2e_eventually([&] { return !model.extraction_requests().empty(); }, std::chrono::seconds(30)))
      << e2e.app.output_tail();
  // The lower bound shows that the extraction waited, while the 30 seconds above bound how late it
  // may come.
  EXPECT_GE(std::chrono::steady_clock::now() - completed, std::chrono::seconds(4));
  const auto extraction = model.extraction_requests().front();
  EXPECT_NE(extraction["messages"].back()["content"].get<std::string>().find("user: Which editor do I use?"),
            std::string::npos);
  Json memory;
  // The request reaching the model does not mean its reply has been stored yet, so the list is
  // polled as well. A failed or non-200 reply counts as "not yet", and memory stays null until the
  // key turns up.
  ASSERT_TRUE(e2e_eventually(
      [&] {
        const auto listed = e2e.app.api_get("/memories", e2e.token);
        if (!listed || listed->head.status != 200) return false;
        const auto body = Json::parse(listed->body);
        for (const auto& m : body["memories"]) {
          if (m["key"] == "favourite-editor") memory = m;
        }
        return !memory.is_null();
      },
      std::chrono::seconds(10)));
  EXPECT_EQ(memory["namespace"], "tacit/preferences");
  EXPECT_EQ(memory["value"], "vim");
  // The metadata is a string holding JSON, so this compares text and even a space would make it
  // differ.
  EXPECT_EQ(memory["metadata"], R"({"confidence":0.9})");
  EXPECT_EQ(memory["userId"], kUserId);

  // The next chat's system prompt lists it among what the agent knows.
  const std::string second = "e2e-session-recall";
  ASSERT_TRUE(ui.send("chat", {{"session_id", second}, {"prompt", "Remind me, marker-m3m0"}}));
  ASSERT_TRUE(ui.read_until_event("chat_complete", second)) << ui.describe() << e2e.app.output_tail();
  const auto requests = model.chat_requests();
  ASSERT_GE(requests.size(), 3u);
  // The first chat used requests 0 and 1, one for the tool call and one for the answer, so index 2
  // is the opening request of the second chat.
  const std::string system = requests[2]["messages"][0].value("content", "");
  const auto known = system.find("# What You Know\n");
  ASSERT_NE(known, std::string::npos) << system;
  // The search starts at the heading, so the same words earlier in the prompt would not satisfy
  // it.
  EXPECT_NE(system.find("- favourite-editor: vim", known), std::string::npos) << system;

  // Each read through the API counts as one more access.
  const std::string path = "/memories/" + std::to_string(memory["id"].get<std::int64_t>());
  const auto read_one = e2e.app.api_get(path, e2e.token);
  const auto read_two = e2e.app.api_get(path, e2e.token);
  ASSERT_TRUE(read_one && read_two);
  // The second count is compared with the first and not with a fixed number, because the memory
  // may have been accessed before these two reads.
  const auto count_one = Json::parse(read_one->body)["memory"]["accessCount"].get<std::int64_t>();
  EXPECT_EQ(Json::parse(read_two->body)["memory"]["accessCount"], count_one + 1);
}

TEST(ChatEndToEndTest, ACancelMidStreamEndsTheRunAndTheSessionTurnsIdle) {
  const std::string session = "e2e-session-cancel";
  // Declared before the script and the model because the script keeps a pointer to it; it is
  // therefore destroyed after both.
  StreamGate gate;
  CompletionScript script;
  script.prompt_marker = "marker-c41d";
  script.answer_deltas = {"Let me think about that"};
  script.hold = &gate;
  FakeCompletions model(script);
  E2eSession e2e(model);
  ASSERT_TRUE(e2e.start());
  auto& ui = *e2e.ui;

  ASSERT_TRUE(ui.send("chat", {{"session_id", session}, {"prompt", "Tell me a long story marker-c41d"}}));
  // The answer's text reaches the client while the service still holds its stream open.
  std::string streamed;
  const auto all_text = ui.read_until([&](const Json& frame) {
    if (frame.value("type", "") != "chat_stream" || frame["data"].value("session_id", "") != session) return false;
    streamed += frame["data"].value("content", "");
    // Equality with the joined text accepts any split into frames, but repeated or additional text
    // would keep it from matching.
    return streamed == "Let me think about that";
  });
  ASSERT_TRUE(all_text) << ui.describe() << e2e.app.output_tail();
  // Confirms that the model's stream is still open, so the cancel below meets a running answer and
  // not one that has just finished.
  ASSERT_TRUE(gate.wait_until_held(kFrameWait));

  ASSERT_TRUE(ui.send("check_stream", {{"session_id", session}}));
  const auto running = ui.read_until([](const Json& f) { return f.value("type", "") == "stream_status"; });
  ASSERT_TRUE(running) << ui.describe();
  EXPECT_EQ((*running)["data"], (Json{{"session_id", session}, {"status", "running"}}));

  // Marks where the cancel begins: with 5 frames so far, the part examined later starts at
  // frames[5].
  const std::size_t before_cancel = ui.session_frames(session).size();
  ASSERT_TRUE(ui.send("cancel", {{"session_id", session}}));
  // The socket's own acknowledgement (no role) is sent as the cancel is handled, the run's (with its role) and
  // its last event as the run stops: the two come in either order.
  const Json from_socket{{"session_id", session}};
  const Json from_run{{"role_id", ""}, {"session_id", session}};
  // Two flags are needed because either event may arrive first. The run's own acknowledgement is
  // not waited for, since it has to come before chat_complete and is checked in the loop below.
  bool acknowledged = false;
  bool completed = false;
  const auto both = ui.read_until([&](const Json& frame) {
    if (frame.value("type", "") == "chat_cancelled" && frame["data"] == from_socket) acknowledged = true;
    if (frame.value("type", "") == "chat_complete" && frame["data"].value("session_id", "") == session) {
      completed = true;
    }
    return acknowledged && completed;
  });
  ASSERT_TRUE(both) << ui.describe() << e2e.app.output_tail();

  // Nothing was pending, so no more text follows the cancel; the run's acknowledgement precedes its last event.
  const auto frames = ui.session_frames(session);
  const std::vector<Json> after(frames.begin() + static_cast<std::ptrdiff_t>(before_cancel), frames.end());
  std::vector<Json> cancelled;
  bool run_acknowledged = false;
  // The frames are walked in arrival order, so run_acknowledged is true at chat_complete only if
  // the run's acknowledgement came earlier.
  for (const auto& frame : after) {
    EXPECT_NE(frame.value("type", ""), "chat_stream") << ui.describe();
    EXPECT_NE(frame.value("type", ""), "chat_error") << ui.describe();
    if (frame.value("type", "") == "chat_cancelled") cancelled.push_back(frame["data"]);
    if (frame.value("type", "") == "chat_cancelled" && frame["data"] == from_run) run_acknowledged = true;
    if (frame.value("type", "") == "chat_complete") {
      EXPECT_TRUE(run_acknowledged) << ui.describe();
    }
  }
  // A total of two with one of each shape rules out both a duplicate and a third kind of
  // acknowledgement.
  EXPECT_EQ(cancelled.size(), 2u) << ui.describe();
  EXPECT_EQ(std::count(cancelled.begin(), cancelled.end(), from_socket), 1) << ui.describe();
  EXPECT_EQ(std::count(cancelled.begin(), cancelled.end(), from_run), 1) << ui.describe();

  // The run leaves the connection's registry as it ends; the client asks until it has.
  std::optional<Json> status;
  const auto deadline = std::chrono::steady_clock::now() + kFrameWait;
  // The client may see chat_complete while the run is still registered, so "running" is accepted
  // for a while. If the time runs out, status keeps the last reply and the comparison after the
  // loop fails.
  while (std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(ui.send("check_stream", {{"session_id", session}}));
    status = ui.read_until([](const Json& f) { return f.value("type", "") == "stream_status"; });
    ASSERT_TRUE(status) << ui.describe();
    if ((*status)["data"].value("status", "") == "idle") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ((*status)["data"], (Json{{"session_id", session}, {"status", "idle"}}));

  // The held stream does not keep the application from ending cleanly.
  const auto ended = e2e.app.terminate();
  EXPECT_EQ(ended.code, 0) << e2e.app.output_tail();
}

}  // namespace
}  // namespace vexo::test::e2e
