// No secret leaks at rest or into the log: a whole session at log level DEBUG (an account, sign-in, a chat
// that calls a tool, a cancel mid-stream) must leave the access secret, the issued tokens, the provider's API
// key and the password nowhere in the log or the data directory's files. settings.json holds the secret by
// design; the database holds the API key by design and is checked for the password only.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "auth/accounts.hpp"
#include "db/pool.hpp"
#include "e2e/fake_completions.hpp"
#include "e2e/running_app.hpp"
#include "e2e/ui_socket.hpp"
#include "support/temp_dir.hpp"

namespace vexo::test::e2e {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kSecretsApiKey = "sk-e2e-secret-9f8e7d6c5b4a";
constexpr const char* kSecretsPassword = "correct horse battery staple 42";

std::string secrets_read(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

struct Secret {
  std::string name;
  std::string value;
};

// Names the secrets found in the text.
std::vector<std::string> secrets_found(const std::string& text, const std::vector<Secret>& secrets) {
  std::vector<std::string> found;
  for (const auto& secret : secrets) {
    if (!secret.value.empty() && text.find(secret.value) != std::string::npos) found.push_back(secret.name);
  }
  return found;
}

TEST(SecretsEndToEndTest, NoSecretAppearsInTheDebugLogOrTheDataDirectory) {
  TempDir workspace;
  const auto note = workspace.write("note.txt", "water the plants\n");
  StreamGate gate;
  CompletionScript script;
  script.prompt_marker = "marker-5ec7";
  script.tool_calls = {
      {"call_secret_1", "os", Json{{"resource", "file"}, {"action", "read"}, {"path", note.string()}}}};
  script.answer_deltas = {"The note says to water the plants"};
  script.hold = &gate;
  FakeCompletions model(script);
  RunningApp app(
      ProviderProfile{
          .provider = "deepseek", .api_key = kSecretsApiKey, .model = "deepseek-chat", .base_url = model.base_url()},
      {"VEXO_LOG=debug"});
  ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();

  const auto settings = Json::parse(secrets_read(app.data_dir() / "settings.json"));
  const std::string access_secret = settings.value("accessSecret", "");
  ASSERT_FALSE(access_secret.empty());

  // An account with a password, made the way registration makes it, in the running application's database.
  config::AuthConfig auth;
  auth.access_secret = access_secret;
  auto pool = db::open_database((app.data_dir() / "data" / "vexo.db").string());
  ASSERT_TRUE(pool) << pool.error().message();
  const auto account = auth::create_user(auth, *pool, "sam@example.com", kSecretsPassword, "Sam");
  ASSERT_TRUE(account) << account.error().message();
  std::vector<Secret> secrets = {{"access secret", access_secret},
                                 {"access token", account->token},
                                 {"refresh token", account->refresh_token},
                                 {"API key", kSecretsApiKey},
                                 {"password", kSecretsPassword}};

  // Signing in with the password; whatever tokens it issues are secrets too.
  net::HttpRequest login;
  login.method = "POST";
  login.url = "http://127.0.0.1:" + std::to_string(app.port()) + "/api/v1/auth/login";
  login.headers = {{"Content-Type", "application/json"}};
  login.body = Json{{"email", "sam@example.com"}, {"password", kSecretsPassword}}.dump();
  const auto signed_in = net::fetch(login);
  ASSERT_TRUE(signed_in.has_value());
  const auto login_body = Json::parse(signed_in->body, nullptr, false);
  if (signed_in->head.status == 200 && login_body.is_object()) {
    secrets.push_back({"login access token", login_body.value("token", "")});
    secrets.push_back({"login refresh token", login_body.value("refresh_token", "")});
  }

  UiSocket ui(app.ws_url());
  ASSERT_TRUE(ui.ok()) << ui.error();
  ASSERT_TRUE(ui.sign_in(account->token)) << ui.describe() << app.output_tail();
  const std::string session = "e2e-session-secrets";
  ASSERT_TRUE(ui.send("chat", {{"session_id", session}, {"prompt", "Read my note marker-5ec7"}}));
  ASSERT_TRUE(ui.read_until_event("tool_result", session)) << ui.describe() << app.output_tail();
  ASSERT_TRUE(gate.wait_until_held(kFrameWait)) << ui.describe();
  ASSERT_TRUE(ui.send("cancel", {{"session_id", session}}));
  ASSERT_TRUE(ui.read_until_event("chat_complete", session)) << ui.describe() << app.output_tail();
  ASSERT_EQ(app.api_get("/chats", account->token)->head.status, 200);
  // The service was called with the key: it did pass through the application.
  for (const auto& recorded : model.server().requests()) {
    EXPECT_EQ(recorded.header("Authorization"), std::string("Bearer ") + kSecretsApiKey);
  }
  EXPECT_EQ(app.terminate().code, 0);

  const std::string log = app.output();
  ASSERT_NE(log.find("DEBUG"), std::string::npos) << "the log was not written at DEBUG";
  EXPECT_EQ(secrets_found(log, secrets), std::vector<std::string>{}) << log;

  const fs::path database = app.data_dir() / "data" / "vexo.db";
  for (const auto& entry : fs::recursive_directory_iterator(app.data_dir())) {
    if (!entry.is_regular_file()) continue;
    const auto& path = entry.path();
    if (path == app.data_dir() / "settings.json") continue;
    const std::string bytes = secrets_read(path);
    const bool in_database = path.string().starts_with(database.string());
    const auto found =
        in_database ? secrets_found(bytes, {{"password", kSecretsPassword}}) : secrets_found(bytes, secrets);
    EXPECT_EQ(found, std::vector<std::string>{}) << path;
  }
  // The files at rest are the owner's alone.
  for (const auto& name : {"settings.json", "data/vexo.db"}) {
    struct stat status {};
    ASSERT_EQ(::stat((app.data_dir() / name).c_str(), &status), 0) << name;
    EXPECT_EQ(status.st_mode & 0777, 0600u) << name;
  }
  struct stat dir_status {};
  ASSERT_EQ(::stat((app.data_dir() / "data").c_str(), &dir_status), 0);
  EXPECT_EQ(dir_status.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace vexo::test::e2e
