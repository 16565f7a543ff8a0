// The Roles page in a real browser against the built program and a fake model: the rows the page made,
// changed and removed (role, bindings with their triggers, the copy), the registry of active roles as the
// page left it, a role made elsewhere shown live, and a role chat whose request reached the model with the
// role's instructions.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <thread>

#include "db/pool.hpp"
#include "db/queries/cron_jobs.hpp"
#include "db/queries/roles.hpp"
#include "e2e/fake_completions.hpp"
#include "e2e/running_app.hpp"
#include "e2e/ui_socket.hpp"
#include "e2e/web_flow.hpp"
#include "support/temp_dir.hpp"

namespace vexo::test::e2e {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

bool roles_contains(const Json& value, const std::string& text) { return value.dump().find(text) != std::string::npos; }

TEST(WebUiRolesTest, RolesBindingsActivationAndARoleChatReachTheServer) {
  if (!web_ui_built()) GTEST_SKIP() << "built without the web UI (VEXO_WEB_UI=OFF)";
  TempDir scratch;
  CompletionScript script;
  script.prompt_marker = "marker-rolechat";
  script.answer_deltas = {"A verse for you, ", "in rhyme."};
  FakeCompletions model(script);
  RunningApp app(
      ProviderProfile{.api_key = "sk-web-roles-0123456789", .model = "deepseek-chat", .base_url = model.base_url()});
  ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();
  ASSERT_EQ(finish_first_run(app, kWebEmail, kWebPassword), "");
  const std::string token = sign_in_token(app, kWebEmail, kWebPassword);
  ASSERT_FALSE(token.empty());

  // A role made outside the page while it is open, once the flow asks for it.
  std::string live_error;
  std::jthread elsewhere([&](std::stop_token stop) {
    while (!stop.stop_requested() && !std::filesystem::exists(scratch.path() / "want-live")) {
      std::this_thread::sleep_for(50ms);
    }
    if (stop.stop_requested()) return;
    const Json body{{"roleMd", "---\nname: Herald\ndescription: announces\n---\n\nYou announce.\n"}};
    const auto made = app.api_send("POST", "/roles", body.dump(), token);
    if (!made || made->head.status != 200) {
      live_error = made ? made->body : made.error().message;
      return;
    }
    const std::string id = Json::parse(made->body)["role"]["id"];
    const auto activated = app.api_send("POST", "/roles/" + id + "/activate", "", token);
    if (!activated || activated->head.status != 200) live_error = activated ? activated->body : "activate failed";
  });

  const Json report = run_web_flow("roles", app, {kWebEmail, kWebPassword, scratch.path().string()});
  ASSERT_TRUE(report.value("ok", false)) << report.dump(2) << "\n" << live_error << "\n" << app.output_tail();
  EXPECT_EQ(report["pageErrors"], Json::array());
  EXPECT_EQ(live_error, "");

  // What the role's text may carry stays text: tags in the description, no handlers or scripts in the page.
  EXPECT_EQ(report["createdDescription"], "Writes <b>verse</b>");
  EXPECT_EQ(report["instructions"]["strong"], 1);
  EXPECT_EQ(report["instructions"]["handlers"], 0);
  EXPECT_EQ(report["instructions"]["scripts"], 0);
  EXPECT_TRUE(report["pwned"].is_null()) << report["pwned"];

  auto pool = db::open_database((app.data_dir() / "data" / "vexo.db").string());
  ASSERT_TRUE(pool.has_value()) << pool.error().message();
  const std::string quill_id = report["quillId"];

  // The role as created from the form and then edited in its document.
  const auto quill = db::queries::get_role(*pool, quill_id);
  ASSERT_TRUE(quill.has_value() && quill->has_value());
  EXPECT_EQ((*quill)->name, "Quill");
  EXPECT_EQ((*quill)->description, "Writes short verse");
  EXPECT_NE((*quill)->role_md.find("persona-quill-7"), std::string::npos) << (*quill)->role_md;
  EXPECT_EQ((*quill)->is_enabled, 1);

  // Its bindings: the one of the configuration, the event binding added, edited and switched off, and no
  // trace of the schedule binding that was added and deleted.
  const auto bindings = db::queries::list_role_workflows(*pool, quill_id);
  ASSERT_TRUE(bindings.has_value());
  ASSERT_EQ(bindings->size(), 2u);
  const auto find = [&](const std::string& name) {
    return std::find_if(bindings->begin(), bindings->end(), [&](const auto& b) { return b.binding_name == name; });
  };
  ASSERT_NE(find("digest"), bindings->end());
  EXPECT_EQ(find("digest")->emit, "digest_ready");
  const auto on_digest = find("on-digest");
  ASSERT_NE(on_digest, bindings->end());
  EXPECT_EQ(on_digest->trigger_type, "event");
  EXPECT_EQ(on_digest->trigger_config, "quill.digest_ready");
  EXPECT_EQ(on_digest->description, "Reacts to digests");
  EXPECT_EQ(on_digest->is_active, 0);
  EXPECT_NE(report["morningShown"].get<std::string>().find("0 7 * * *"), std::string::npos) << report["morningShown"];
  const auto morning_job = db::queries::get_cron_job(*pool, "role-" + quill_id + "-morning");
  ASSERT_TRUE(morning_job.has_value());
  EXPECT_FALSE(morning_job->has_value());

  // The copy was made active and is gone; the blank role was deactivated, then enabled without activation.
  EXPECT_EQ(report["copyActive"], "true");
  const auto copy = db::queries::get_role(*pool, report["copyId"].get<std::string>());
  ASSERT_TRUE(copy.has_value());
  EXPECT_FALSE(copy->has_value());
  const std::string blank_id = report["blankId"];
  const auto blank = db::queries::get_role(*pool, blank_id);
  ASSERT_TRUE(blank.has_value() && blank->has_value());
  EXPECT_EQ((*blank)->is_enabled, 1);

  const auto active = app.api_get("/roles/active", token);
  ASSERT_TRUE(active.has_value());
  const Json listed = Json::parse(active->body)["roles"];
  EXPECT_TRUE(roles_contains(listed, quill_id)) << listed.dump();
  EXPECT_TRUE(roles_contains(listed, "Herald")) << listed.dump();
  EXPECT_FALSE(roles_contains(listed, blank_id)) << listed.dump();
  EXPECT_FALSE(roles_contains(listed, report["copyId"].get<std::string>())) << listed.dump();

  // The inactive role's chat was refused with the server's reason and never reached the model.
  EXPECT_NE(report["inactiveChatError"].get<std::string>().find("is not active"), std::string::npos)
      << report["inactiveChatError"];
  for (const auto& request : model.server().requests()) {
    EXPECT_EQ(request.body.find("marker-inactive"), std::string::npos) << request.body;
  }

  // The role chat reached the model with the role's instructions, and its reply is stored in the role's chat.
  const auto requests = model.chat_requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_TRUE(roles_contains(requests.front()["messages"], "persona-quill-7")) << requests.front().dump();
  EXPECT_NE(report["roleChatReply"].get<std::string>().find("A verse for you, in rhyme."), std::string::npos)
      << report["roleChatReply"];
  const auto stored = app.api_get("/chats/role:" + quill_id + ":web/messages", token);
  ASSERT_TRUE(stored.has_value());
  EXPECT_NE(stored->body.find("A verse for you, in rhyme."), std::string::npos) << stored->body;
}

// Role folders on disk, the user's and an installed one: the page says where each lies, that the role tool
// uses it by name and that ROLE.md changes it; and the role tool does activate the user's folder role by its
// name, which stores it as a role.
TEST(WebUiRolesTest, FolderRolesSayWhereTheyLieAndTheRoleToolUsesThemByName) {
  if (!web_ui_built()) GTEST_SKIP() << "built without the web UI (VEXO_WEB_UI=OFF)";
  CompletionScript script;
  script.prompt_marker = "marker-folder-role";
  script.tool_calls = {{"call_folder_role", "role", Json{{"action", "activate"}, {"name", "Scribe"}}}};
  script.answer_deltas = {"Scribe is on."};
  FakeCompletions model(script);
  RunningApp app(
      ProviderProfile{.api_key = "sk-web-roles-0123456789", .model = "deepseek-chat", .base_url = model.base_url()});
  ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();
  ASSERT_EQ(finish_first_run(app, kWebEmail, kWebPassword), "");
  const auto write = [](const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  };
  write(app.data_dir() / "user" / "roles" / "scribe" / "ROLE.md",
        "---\nname: Scribe\ndescription: Keeps the minutes\n---\n\nYou write minutes.\n");
  write(app.data_dir() / "vexo" / "roles" / "acme" / "ledger" / "ROLE.md",
        "---\nname: Ledger\ndescription: Counts\n---\n\nYou count.\n");
  write(app.data_dir() / "vexo" / "roles" / "acme" / "ledger" / "manifest.json", R"({"version": "2.1.0"})");

  const Json report = run_web_flow("roles_folders", app, {kWebEmail, kWebPassword, "Scribe", "Ledger"});
  ASSERT_TRUE(report.value("ok", false)) << report.dump(2) << "\n" << app.output_tail();
  EXPECT_EQ(report["pageErrors"], Json::array());
  const Json& folders = report["folders"];
  EXPECT_EQ(folders["Scribe"]["source"], "made by you");
  EXPECT_EQ(folders["Scribe"]["where"], "In your roles folder, user/roles in Vexo's data folder.");
  EXPECT_EQ(folders["Ledger"]["source"], "installed, version 2.1.0");
  EXPECT_EQ(folders["Ledger"]["where"], "In the installed roles folder, vexo/roles in Vexo's data folder.");
  for (const char* name : {"Scribe", "Ledger"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(folders[name]["use"],
              std::string("The agent's role tool finds it by its name: ask the agent to activate “") + name + "”.");
    EXPECT_EQ(folders[name]["change"],
              "Edit ROLE.md in its folder to change it; delete ROLE.md, or the whole folder, to remove it.");
  }
  EXPECT_EQ(report["folderButtons"], 0);

  // What the page says holds: the role tool activates the folder role by its name, and it is stored.
  UiSocket ui(app.ws_url());
  ASSERT_TRUE(ui.ok()) << ui.error();
  ASSERT_TRUE(ui.sign_in(sign_in_token(app, kWebEmail, kWebPassword)));
  ASSERT_TRUE(ui.send("chat", {{"session_id", "folder-role-chat"}, {"prompt", "Switch on marker-folder-role"}}));
  ASSERT_TRUE(ui.read_until_event("chat_complete", "folder-role-chat")) << ui.describe() << app.output_tail();
  std::string result;
  for (const auto& frame : ui.session_frames("folder-role-chat")) {
    if (frame.value("type", "") == "tool_result") result = frame["data"].value("result", "");
  }
  EXPECT_NE(result.find("Scribe"), std::string::npos) << result;
  auto pool = db::open_database((app.data_dir() / "data" / "vexo.db").string());
  ASSERT_TRUE(pool.has_value());
  const auto stored = db::queries::list_roles(*pool, 50, 0);
  ASSERT_TRUE(stored.has_value());
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_EQ(stored->front().name, "Scribe");
}

}  // namespace
}  // namespace vexo::test::e2e
