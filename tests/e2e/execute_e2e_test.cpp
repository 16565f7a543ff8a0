// A chat whose model calls "execute" on a user skill's script: the script runs (through python3 or node,
// confined when the sandbox can run here) and its output, with the call's SKILL_ARGS, is the tool result
// the client sees and the model gets back.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "e2e/fake_completions.hpp"
#include "e2e/running_app.hpp"
#include "e2e/ui_socket.hpp"

namespace vexo::test::e2e {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// One runtime's case: the script path as the model names it, the source written to disk, and the
// exact output expected, final newline included.
struct ScriptCase {
  std::string script;
  std::string source;
  std::string want;
};

class ExecuteE2e : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(ExecuteE2e, TheToolResultIsTheScriptsOutput) {
  const auto& param = GetParam();
  const std::string session = "e2e-execute";
  // The arguments reach the script as compact JSON in SKILL_ARGS: n = 3 arrives as {"n":3}, which
  // is the text both scripts print.
  const Json input{{"skill", "runner-demo"}, {"script", param.script}, {"args", {{"n", 3}}}};
  CompletionScript script;
  script.prompt_marker = "marker-exec";
  script.tool_calls = {{"call_exec_1", "execute", input}};
  script.answer_deltas = {"Done."};
  FakeCompletions model(script);
  RunningApp app(ProviderProfile{
      .provider = "deepseek", .api_key = "sk-e2e-exec", .model = "deepseek-chat", .base_url = model.base_url()});
  ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();
  const auto skill_dir = app.data_dir() / "user" / "skills" / "runner-demo";
  std::filesystem::create_directories(skill_dir / "scripts");
  // Only the file name is taken from the parameter, because the scripts directory is already part
  // of the path: scripts/run.py is written as run.py inside it.
  std::ofstream(skill_dir / "scripts" / std::filesystem::path(param.script).filename()) << param.source;
  // Written after the script, so the script is already in place when the skill's description
  // appears.
  std::ofstream(skill_dir / "SKILL.md") << "---\nname: runner-demo\ndescription: Runs a script\n---\nRun it.\n";
  const std::string token = app.access_token("user-exec");
  // The watcher brings the new skill into the map.
  bool loaded = false;
  // Up to 60 polls with 50 ms between them, about 3 seconds plus the time of the requests. A
  // failed request counts as not loaded yet and is retried.
  for (int i = 0; i < 60 && !loaded; ++i) {
    const auto listed = app.api_get("/extensions", token);
    loaded = listed && listed->body.find("runner-demo") != std::string::npos;
    if (!loaded) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(loaded);

  UiSocket ui(app.ws_url());
  ASSERT_TRUE(ui.ok()) << ui.error();
  ASSERT_TRUE(ui.sign_in(token));
  ASSERT_TRUE(ui.send("chat", {{"session_id", session}, {"prompt", "Run the demo marker-exec"}}));
  ASSERT_TRUE(ui.read_until_event("chat_complete", session)) << ui.describe() << app.output_tail();
  const auto frames = ui.session_frames(session);
  const auto result = std::find_if(frames.begin(), frames.end(),
                                   [](const Json& frame) { return frame.value("type", "") == "tool_result"; });
  ASSERT_NE(result, frames.end()) << ui.describe();
  EXPECT_EQ((*result)["data"]["tool_name"], "execute");
  EXPECT_EQ((*result)["data"]["result"], param.want) << app.output_tail();
  EXPECT_EQ((*result)["data"]["is_error"], false);
  const auto requests = model.chat_requests();
  // One request is answered with the tool call, and the next brings its result and gets the
  // closing text. Side requests are not counted.
  ASSERT_EQ(requests.size(), 2u);
  // The tool result is the newest message of the second request, so the model receives the same
  // text as the client.
  EXPECT_EQ(requests[1]["messages"].back().value("content", ""), param.want);
}

// Names are chosen by position, so the Python case must stay first. A third case would need its
// own name, as GoogleTest requires unique ones.
INSTANTIATE_TEST_SUITE_P(
    Runtimes, ExecuteE2e,
    ::testing::Values(
        ScriptCase{"scripts/run.py", "import os\nprint('py got', os.environ['SKILL_ARGS'])\n", "py got {\"n\":3}\n"},
        ScriptCase{"scripts/run.js", "console.log('js got', process.env.SKILL_ARGS);\n", "js got {\"n\":3}\n"}),
    [](const auto& info) { return info.index == 0 ? std::string("Python") : std::string("JavaScript"); });

}  // namespace
}  // namespace vexo::test::e2e
