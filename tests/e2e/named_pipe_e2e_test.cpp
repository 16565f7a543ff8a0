// Named pipes where files are expected, as a synced folder, a package or a careless hand can leave them: a
// skill folder whose SKILL.md is a pipe must not keep the server from starting or from stopping, and a pipe
// among a skill's files must not hold "execute" before its script even starts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "e2e/fake_completions.hpp"
#include "e2e/running_app.hpp"
#include "e2e/ui_socket.hpp"

namespace vexo::test::e2e {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

TEST(NamedPipeE2e, APipeNamedSkillMdIsSkippedAndTheServerAnswersAndStops) {
  RunningApp app(std::nullopt);
  ASSERT_TRUE(app.ok()) << app.error();
  (void)app.terminate();
  const fs::path skill = app.data_dir() / "user" / "skills" / "piper";
  // Pipes in the place of every file start-up reads that others can place (the process runs in the data
  // directory, so its .env is there too).
  const fs::path pipes[] = {skill / "SKILL.md",
                            app.data_dir() / "user" / "roles" / "piper" / "ROLE.md",
                            app.data_dir() / "advisors" / "piper" / "ADVISOR.md",
                            app.data_dir() / "HEARTBEAT.md",
                            app.data_dir() / "models.yaml",
                            app.data_dir() / "settings.json",
                            app.data_dir() / ".env"};
  for (const auto& pipe : pipes) {
    fs::create_directories(pipe.parent_path());
    fs::remove(pipe);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0) << pipe;
  }

  ASSERT_TRUE(app.restart()) << app.error() << app.output_tail();
  const auto health = app.request("GET", "/health");
  ASSERT_TRUE(health) << app.output_tail();
  EXPECT_EQ(health->head.status, 200);
  const std::string output = app.output();
  const auto warning = output.find("failed to read SKILL.md");
  ASSERT_NE(warning, std::string::npos) << app.output_tail();
  const std::string line = output.substr(warning, output.find('\n', warning) - warning);
  EXPECT_NE(line.find((skill / "SKILL.md").string()), std::string::npos) << line;
  EXPECT_NE(line.find("not a regular file"), std::string::npos) << line;
  // SIGTERM ends it cleanly; a thread stuck in open() would leave it to the SIGKILL after the grace period.
  const auto ended = app.terminate();
  EXPECT_EQ(ended.code, 0) << "signal " << ended.signal.value_or(0) << "\n" << app.output_tail();
}

TEST(NamedPipeE2e, ExecuteAnswersAtOnceWhenASkillFileIsAPipe) {
  const std::string session = "e2e-pipe";
  CompletionScript script;
  script.prompt_marker = "marker-pipe";
  script.tool_calls = {
      {"call_pipe_1", "execute", Json{{"skill", "piped"}, {"script", "scripts/run.py"}, {"timeout", 5}}}};
  script.answer_deltas = {"Done."};
  FakeCompletions model(script);
  RunningApp app(ProviderProfile{.api_key = "sk-e2e-pipe", .model = "deepseek-chat", .base_url = model.base_url()});
  ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();
  const fs::path skill_dir = app.data_dir() / "user" / "skills" / "piped";
  fs::create_directories(skill_dir / "scripts");
  std::ofstream(skill_dir / "scripts" / "run.py") << "print('ran')\n";
  ASSERT_EQ(::mkfifo((skill_dir / "scripts" / "feed").c_str(), 0600), 0);
  std::ofstream(skill_dir / "SKILL.md") << "---\nname: piped\ndescription: Has a pipe\n---\nRun it.\n";
  const std::string token = app.access_token("user-pipe");
  bool loaded = false;
  for (int i = 0; i < 60 && !loaded; ++i) {
    const auto listed = app.api_get("/extensions", token);
    loaded = listed && listed->body.find("piped") != std::string::npos;
    if (!loaded) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(loaded);

  UiSocket ui(app.ws_url());
  ASSERT_TRUE(ui.ok()) << ui.error();
  ASSERT_TRUE(ui.sign_in(token));
  ASSERT_TRUE(ui.send("chat", {{"session_id", session}, {"prompt", "Run it marker-pipe"}}));
  ASSERT_TRUE(ui.read_until_event("chat_complete", session)) << ui.describe() << app.output_tail();
  const auto frames = ui.session_frames(session);
  const auto result = std::find_if(frames.begin(), frames.end(),
                                   [](const Json& frame) { return frame.value("type", "") == "tool_result"; });
  ASSERT_NE(result, frames.end()) << ui.describe();
  EXPECT_EQ((*result)["data"]["is_error"], true);
  EXPECT_EQ((*result)["data"]["result"],
            "failed to extract skill resources: failed to read resource: not a regular file")
      << app.output_tail();
}

}  // namespace
}  // namespace vexo::test::e2e
