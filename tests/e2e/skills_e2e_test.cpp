// Skills through the running application: the /skills routes change files, and the directory watcher
// brings each change into the skill map that GET /extensions shows, without a restart.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "e2e/running_app.hpp"
#include "support/temp_dir.hpp"

namespace vexo::test::e2e {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Builds a SKILL.md: front matter between two "---" lines, then a one-line body. Both values go in
// unescaped, so a line break in either would change the front matter.
std::string skills_e2e_md(const std::string& name, const std::string& description) {
  return "---\nname: " + name + "\ndescription: " + description + "\n---\nDo it.\n";
}

// GoogleTest builds a new fixture object for each test, so each test here starts its own
// application.
class SkillsE2e : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can rely on a started
  // application and a token.
  void SetUp() override {
    ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();
    token = app.access_token("user-skills");
    ASSERT_FALSE(token.empty());
  }

  // Failed checks are recorded without ending the test: no response gives null, a status other
  // than 200 still gives the parsed body, and a body that is not JSON gives a discarded value.
  Json call(const std::string& method, const std::string& path, const std::optional<Json>& body = {}) {
    auto response = app.api_call(method, path, token, body ? std::optional(body->dump()) : std::nullopt);
    EXPECT_TRUE(response.has_value());
    if (!response) return Json();
    EXPECT_EQ(response->head.status, 200) << method << " " << path << ": " << response->body;
    return Json::parse(response->body, nullptr, false);
  }

  // The extension of that name as GET /extensions lists it (null when absent), once `ready` holds for it,
  // polled for at most two seconds.
  Json extension_when(const std::string& name, const std::function<bool(const Json&)>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    Json found;
    do {
      // Cleared on each poll, so a skill that has left the list reads as null; the wait after
      // DELETE depends on it.
      found = Json();
      const Json listed = call("GET", "/extensions");
      for (const auto& extension : listed["extensions"]) {
        if (extension["name"] == name) found = extension;
      }
      if (ready(found)) return found;
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    // Records the failure and returns the last state seen, so the caller carries on with it.
    ADD_FAILURE() << "extension " << name << " did not reach the expected state: " << found.dump();
    return found;
  }

  RunningApp app{ProviderProfile{
      .provider = "deepseek", .api_key = "sk-e2e-skills", .model = "deepseek-chat", .base_url = "http://127.0.0.1:9"}};
  std::string token;
};

TEST_F(SkillsE2e, RouteChangesReachTheSkillMapWithoutARestart) {
  call("POST", "/skills", Json{{"name", "demo"}, {"content", skills_e2e_md("demo", "First")}});
  // The predicates test for null first, since indexing a const null value by key throws.
  auto shown = extension_when("demo", [](const Json& e) { return !e.is_null(); });
  EXPECT_EQ(shown["description"], "First");
  EXPECT_EQ(shown["enabled"], true);
  EXPECT_EQ(shown["source"], "user");

  EXPECT_EQ(call("POST", "/skills/demo/toggle")["enabled"], false);
  // This wait keeps the two toggles apart: without it, the wait for true below could be met by the
  // value from before the first toggle.
  extension_when("demo", [](const Json& e) { return !e.is_null() && e["enabled"] == false; });
  EXPECT_EQ(call("POST", "/skills/demo/toggle")["enabled"], true);
  extension_when("demo", [](const Json& e) { return !e.is_null() && e["enabled"] == true; });

  call("PUT", "/skills/demo", Json{{"content", skills_e2e_md("demo", "Second")}});
  // The entry still exists with "First" until the reload, so only the new description proves the
  // change arrived.
  extension_when("demo", [](const Json& e) { return !e.is_null() && e["description"] == "Second"; });

  call("DELETE", "/skills/demo");
  extension_when("demo", [](const Json& e) { return e.is_null(); });
  EXPECT_FALSE(std::filesystem::exists(app.data_dir() / "user" / "skills" / "demo"));
}

TEST_F(SkillsE2e, AStoreSkillTwoLevelsDeepReloadsOnChange) {
  const auto root = app.data_dir() / "vexo" / "skills";
  std::filesystem::create_directories(root / "org" / "deep");
  // The temporary stream closes at the end of the statement, so the whole file is written before
  // polling starts.
  std::ofstream(root / "org" / "deep" / "SKILL.md") << skills_e2e_md("deep", "One");
  // The first version must be seen before the overwrite, or "Two" could come from a first load
  // instead of a reload.
  extension_when("deep", [](const Json& e) { return !e.is_null() && e["source"] == "installed"; });
  std::ofstream(root / "org" / "deep" / "SKILL.md") << skills_e2e_md("deep", "Two");
  extension_when("deep", [](const Json& e) { return !e.is_null() && e["description"] == "Two"; });
}

// Uses api_call directly because call() expects 200. Percent-decoded, the first two names are
// "../x" and "a\b", and the last is a NUL byte.
TEST_F(SkillsE2e, RefusedNamesTouchNothing) {
  for (const std::string path : {"/skills/..%2Fx", "/skills/a%5Cb", "/skills/a:b", "/skills/%00"}) {
    auto response = app.api_call("GET", path, token);
    ASSERT_TRUE(response.has_value());
    EXPECT_NE(response->head.status, 200) << path;
  }
}

}  // namespace
}  // namespace vexo::test::e2e
