// Skills in a real browser: the skill made, edited and switched off on the page is the file on disk, its text
// is shown rendered and inert, a new skill under a taken name is asked about (No by default) and No leaves the
// file as it was, a switched-off skill shows where its file is, one written to disk by another program reaches
// the page when the window gets focus, and the one deleted there is gone from disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "e2e/running_app.hpp"
#include "e2e/web_flow.hpp"

namespace vexo::test::e2e {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

TEST(WebUiSkillsTest, MadeEditedSwitchedOffAndDeletedOnDisk) {
  if (!web_ui_built()) GTEST_SKIP() << "built without the web UI (VEXO_WEB_UI=OFF)";
  // Named inside the test: the test files are compiled in batches, where file-level names would meet.
  const std::string email = "ada@example.com";
  const std::string password = "correct horse 1!";
  RunningApp app(std::nullopt);
  ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();
  ASSERT_EQ(finish_first_run(app, email, password), "");
  const fs::path user_skills = app.data_dir() / "user" / "skills";
  const auto read_text = [](const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  };

  const Json report = run_web_flow("skills", app, {email, password, user_skills.string()});
  ASSERT_TRUE(report.value("ok", false)) << report.dump(2) << "\n" << app.output_tail();

  // The text was rendered, and nothing in it ran or survived as markup that could.
  EXPECT_EQ(report["boldText"], Json::array({"highlights"}));
  EXPECT_EQ(report["settingsBlock"],
            "name: weekly-digest\ndescription: \"Sums up the week: \\\"highlights\\\" first\"");
  EXPECT_EQ(report["bodyDom"]["dangerous"], 0) << report.dump(2);
  EXPECT_EQ(report["bodyDom"]["handlers"], Json::array());
  EXPECT_EQ(report["bodyDom"]["hrefs"], Json::array({nullptr}));
  EXPECT_TRUE(report["pwned"].is_null()) << report.dump(2);
  EXPECT_EQ(report["pages"], 1);
  EXPECT_EQ(report["pageErrors"], Json::array());

  // Made, edited, then switched off the way the loader reads a switched-off skill.
  const fs::path digest = user_skills / "weekly-digest";
  EXPECT_FALSE(fs::exists(digest / "SKILL.md"));
  ASSERT_TRUE(fs::exists(digest / "SKILL.md.disabled"));
  EXPECT_EQ(read_text(digest / "SKILL.md.disabled"),
            "---\nname: weekly-digest\ndescription: \"Sums up the week: \\\"highlights\\\" first\"\n---\n\n"
            "# Weekly digest\n\nCollect the **three highlights** of the week.\n\n"
            "<img src=x onerror=\"window.__pwned=1\">\n\n<script>window.__pwned=2</script>\n\n"
            "[open](javascript:window.__pwned=3)\n");
  EXPECT_EQ(report["switchChecked"], false);

  // The taken name was asked about with "No" in focus, and "No" wrote nothing: the file above is the one made
  // and edited on the page.
  EXPECT_EQ(report["replaceQuestion"], "A skill named “weekly-digest” exists. Replace its instructions?");
  EXPECT_EQ(report["replaceFocus"]["label"], "No") << report.dump(2);
  EXPECT_EQ(report["replaceFocus"]["inDialog"], true);
  EXPECT_EQ(report["formAfterNo"], 1);
  EXPECT_EQ(report["textAfterNo"].get<std::string>().find("Replaced instructions"), std::string::npos);
  EXPECT_EQ(report["deleteFocus"]["label"], "Keep it") << report.dump(2);

  // Switched off, the skill still shows what it is for and the file it now lies in.
  EXPECT_EQ(report["switchedOffFile"], (digest / "SKILL.md.disabled").string());
  EXPECT_EQ(report["switchedOffFacts"][0], "Sums up the week: \"highlights\" first") << report.dump(2);
  EXPECT_EQ(report["switchedOffEditable"], false);

  // Deleted from the page: gone from disk and from the list.
  EXPECT_FALSE(fs::exists(user_skills / "from-disk"));
  EXPECT_EQ(report["ownSkills"], Json::array({"weekly-digest"}));

  // The app itself sees the skill as switched off.
  const auto login = app.api_send("POST", "/auth/login", Json{{"email", email}, {"password", password}}.dump(), {});
  ASSERT_TRUE(login.has_value());
  const auto listed = app.api_get("/extensions", Json::parse(login->body)["token"]);
  ASSERT_TRUE(listed.has_value());
  const Json extensions = Json::parse(listed->body)["extensions"];
  Json digest_entry;
  for (const auto& extension : extensions) {
    if (extension["name"] == "weekly-digest") digest_entry = extension;
  }
  EXPECT_EQ(digest_entry.value("enabled", true), false) << listed->body;
}

}  // namespace
}  // namespace vexo::test::e2e
