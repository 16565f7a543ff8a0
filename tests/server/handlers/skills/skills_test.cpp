/*
 * Calls the skill handlers directly, without HTTP, on a temporary data directory and checks both
 * their answers and the files they leave. A skill is either a directory with a SKILL.md or a
 * single .yaml file, and a .disabled suffix switches it off. Reading, editing, toggling and
 * deleting work on the files by name, while the extension list shows what a SkillLoader holds. The
 * last test joins the two sides: a handler changes the files, a watcher reloads the loader, and
 * the list follows.
 */
#include "server/handlers/skills/skills.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "common/clock.hpp"
#include "platform/fs_watch.hpp"
#include "support/temp_dir.hpp"
#include "tools/skills/watcher.hpp"

namespace vexo::server::handlers::skills {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

struct SkillsRoutes : ::testing::Test {
  // The handlers take no directory argument, so this has to be in place before any of them is
  // called. It is also declared before dir, which is computed from its path.
  test::TempDataDir data;
  fs::path dir = data.path() / "user" / "skills";

  static RequestBody body(const std::string& text) { return RequestBody{"application/json", text}; }
  static Json json_of(const middleware::Answer& answer) { return Json::parse(answer.body); }
  bool exists(const std::string& relative) const { return fs::exists(dir / relative); }
};

TEST_F(SkillsRoutes, CreateWritesSkillMdOrLegacyYamlByTheMarker) {
  // The front matter marker is recognised after leading blank space and selects the directory
  // form, yet the content is stored with that space untouched.
  auto md = create_skill(body(R"({"name":"x","content":"  \n\n---\nname: x\n---\n"})"));
  ASSERT_EQ(md.status, 200) << md.body;
  EXPECT_EQ(json_of(md), (Json{{"name", "x"}, {"path", (dir / "x" / "SKILL.md").string()}}));
  EXPECT_EQ(data.read("user/skills/x/SKILL.md"), "  \n\n---\nname: x\n---\n");

  auto yaml = create_skill(body(R"({"name":"y","content":"steps: 1"})"));
  EXPECT_EQ(json_of(yaml)["path"], (dir / "y.yaml").string());
  // Missing content is no error. It has no marker, so an empty .yaml file is written.
  create_skill(body(R"({"name":"empty"})"));
  EXPECT_EQ(data.read("user/skills/empty.yaml"), "");
  create_skill(body(R"({"name":"y","content":"again"})"));  // overwritten without notice
  EXPECT_EQ(data.read("user/skills/y.yaml"), "again");

  // A name that is not a string is treated like a missing one.
  auto unnamed = create_skill(body(R"({"name":5,"content":"x"})"));
  EXPECT_EQ(unnamed.status, 500);
  EXPECT_EQ(json_of(unnamed)["error"], "validation error: name required");
}

TEST_F(SkillsRoutes, ReadEditAndDelete) {
  data.write("user/skills/off.yaml.disabled", "off text");
  // Here the directory itself carries the suffix. Reading does not find such a skill, although
  // toggling can bring it back.
  data.write("user/skills/old.disabled/SKILL.md", "x");
  data.write("user/skills/d/skill.md", "dir text");
  data.write("user/skills/d/scripts/run.py", "print(1)");

  EXPECT_EQ(json_of(get_skill("off")), (Json{{"name", "off"}, {"content", "off text"}}));
  EXPECT_EQ(json_of(get_skill_content("d")), (Json{{"name", "d"}, {"content", "dir text"}}));
  EXPECT_EQ(get_skill("old").status, 404);
  EXPECT_EQ(json_of(get_skill("nothing"))["error"], "not found");

  // Without a content field the edit succeeds and writes nothing, so the text must still be the
  // old one.
  EXPECT_EQ(json_of(update_skill("d", body("{}"))), (Json{{"name", "d"}, {"success", true}}));
  EXPECT_EQ(data.read("user/skills/d/skill.md"), "dir text");
  // The edit goes into the switched-off file, which keeps its suffix, so changing a skill does not
  // enable it.
  update_skill("off", body(R"({"content":"new"})"));
  EXPECT_EQ(data.read("user/skills/off.yaml.disabled"), "new");
  EXPECT_EQ(update_skill("nothing", body(R"({"content":"new"})")).status, 404);

  // Now the name d exists in both forms, and one deletion has to remove both. Deleting a name that
  // does not exist also reports success.
  data.write("user/skills/d.yaml", "also");
  EXPECT_EQ(json_of(delete_skill("d")), (Json{{"success", true}}));
  EXPECT_FALSE(exists("d"));
  EXPECT_FALSE(exists("d.yaml"));
  EXPECT_EQ(json_of(delete_skill("nowhere")), (Json{{"success", true}}));
}

TEST_F(SkillsRoutes, ToggleSwitchesTheFormTheLoaderReads) {
  data.write("user/skills/d/SKILL.md", "x");
  data.write("user/skills/l.yaml", "y");
  data.write("user/skills/old.disabled/SKILL.md", "z");
  struct Step {
    std::string name;
    bool enabled;
    std::string present;
  };
  // The steps build on each other, so their order matters: each toggle starts from the state the
  // one before left. Switching off d renames the SKILL.md inside the directory, while old comes
  // back by renaming the directory.
  const Step steps[] = {
      {"d", false, "d/SKILL.md.disabled"}, {"d", true, "d/SKILL.md"},
      {"l", false, "l.yaml.disabled"},     {"l", true, "l.yaml"},
      {"old", true, "old/SKILL.md"},
  };
  for (const auto& step : steps) {
    auto answer = toggle_skill(step.name);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(json_of(answer), (Json{{"name", step.name}, {"enabled", step.enabled}}));
    EXPECT_TRUE(exists(step.present)) << step.present;
  }
  EXPECT_FALSE(exists("d.disabled"));
  EXPECT_EQ(toggle_skill("missing").status, 404);
  // Switched off by file name, the directory is still one skill that DELETE removes whole.
  toggle_skill("d");
  delete_skill("d");
  EXPECT_FALSE(exists("d"));
}

TEST_F(SkillsRoutes, NamesThatAreNotOnePlainComponentAreRefusedEverywhere) {
  data.write("user/skills/a.yaml", "keep");
  using Route = std::function<middleware::Answer(std::string_view)>;
  const std::vector<std::pair<std::string, Route>> routes = {
      {"get", [](std::string_view n) { return get_skill(n); }},
      {"content", [](std::string_view n) { return get_skill_content(n); }},
      {"update", [](std::string_view n) { return update_skill(n, body(R"({"content":"x"})")); }},
      {"delete", [](std::string_view n) { return delete_skill(n); }},
      {"toggle", [](std::string_view n) { return toggle_skill(n); }},
      {"create",
       [](std::string_view n) {
         // Built through Json so that the backslash and the zero byte are escaped; pasted into a
         // literal they would break the body before the name check was reached.
         return create_skill(body(Json{{"name", n}, {"content", "x"}}.dump()));
       }},
  };
  // The explicit length keeps the zero byte in the name. CON is a reserved device name on Windows,
  // refused here on every platform.
  const std::vector<std::string> names = {"..", ".", "a/b", "a\\b", "a:b", std::string("a\0", 2), "../skills", "CON"};
  for (const auto& name : names) {
    for (const auto& [route, call] : routes) {
      SCOPED_TRACE(route + " " + name);
      auto answer = call(name);
      EXPECT_EQ(answer.status, 500);
      EXPECT_EQ(json_of(answer)["error"], "validation error: invalid skill name");
    }
  }
  // Names such as ".." and "../skills" lead to real directories, so the refused delete and toggle
  // calls must have left the files alone.
  EXPECT_EQ(data.read("user/skills/a.yaml"), "keep");
  EXPECT_TRUE(fs::exists(data.path()));
}

TEST_F(SkillsRoutes, ExtensionsListTheLoadedSkills) {
  data.write("vexo/skills/i/SKILL.md", "---\nname: i\ndescription: Installed one\n---\n");
  tools::skills::SkillLoader loader(data.path() / "bundled" / "skills", data.path() / "vexo" / "skills", dir);
  loader.load_all();
  // The loaded skill is copied out and put back beside a hand-made one, because replace_all swaps
  // the whole set.
  auto skills = tools::skills::SkillMap{{"i", *loader.get("i")}};
  // A skill without description, version or path (as a record another component could publish).
  tools::skills::Skill bare{.name = "u", .version = "", .triggers = {"go"}, .enabled = true};
  skills.emplace("u", bare);
  loader.replace_all(std::move(skills));
  const Json listed = json_of(list_extensions(loader));
  // Empty fields are left out rather than sent as empty strings: u has no description, version or
  // path, and i has no triggers. The 1.0.0 is filled in on loading, since the file of i states no
  // version.
  EXPECT_EQ(listed, (Json{{"extensions",
                           {{{"name", "i"},
                             {"enabled", true},
                             {"source", "installed"},
                             {"description", "Installed one"},
                             {"version", "1.0.0"},
                             {"path", (data.path() / "vexo/skills/i/SKILL.md").string()}},
                            {{"name", "u"}, {"enabled", true}, {"source", "user"}, {"triggers", {"go"}}}}}}));
}

TEST_F(SkillsRoutes, ADeletedSkillLeavesTheListWhetherItWasSwitchedOffOrNot) {
  using namespace std::chrono_literals;
  for (const bool switched_off : {true, false}) {
    SCOPED_TRACE(switched_off ? "switched off" : "enabled");
    data.write("user/skills/s/SKILL.md", "---\nname: s\ndescription: d\n---\n");
    data.write("user/skills/s/scripts/run.py", "print(1)");
    tools::skills::SkillLoader loader(data.path() / "bundled" / "skills", data.path() / "vexo" / "skills", dir);
    loader.load_all();
    common::ManualClock clock;
    // Declared after the loader and the clock it works with, so it is destroyed before them.
    tools::skills::SkillWatcher watcher(loader, platform::fs_watch::create_notifier, {&clock, 1s});
    clock.advance(1s);  // past the first interval: a change that counts reloads at once
    // Returns no value once the skill is gone from the list, which sets removal apart from a skill
    // that is listed but disabled.
    const auto listed = [&]() -> std::optional<Json> {
      const Json listing = json_of(list_extensions(loader));
      for (const auto& skill : listing["extensions"]) {
        if (skill["name"] == "s") return skill;
      }
      return std::nullopt;
    };
    // The watcher's steps are what the listing waits on; the bound only keeps a broken run from hanging.
    const auto listing_becomes = [&](const std::function<bool(const std::optional<Json>&)>& wanted) {
      return watcher.wait_until([&](const auto&) { return wanted(listed()); }, 20s);
    };

    if (switched_off) {
      ASSERT_EQ(json_of(toggle_skill("s")), (Json{{"name", "s"}, {"enabled", false}}));
      // Switching off must be seen by the loader before the deletion, otherwise this pass would
      // test the same path as the enabled one.
      ASSERT_TRUE(listing_becomes([](const std::optional<Json>& s) { return s && (*s)["enabled"] == false; }));
      EXPECT_EQ((*listed())["path"], (dir / "s" / "SKILL.md.disabled").string());
    }
    // Moves the manual clock past the 1s interval again, so the deletion is not held back by the
    // previous reload.
    clock.advance(3s);  // deleted a few seconds later
    ASSERT_EQ(json_of(delete_skill("s")), (Json{{"success", true}}));
    ASSERT_FALSE(exists("s"));
    EXPECT_TRUE(listing_becomes([](const std::optional<Json>& s) { return !s.has_value(); }))
        << listed().value_or(Json()).dump();
  }
}

}  // namespace
}  // namespace vexo::server::handlers::skills
