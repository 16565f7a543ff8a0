/*
 * Runs the skill tool against a temporary tree of skill files: a test writes files under the user
 * or installed root, sends a JSON action, then compares the answer and often what is left on disk.
 * One loader and one tool serve all the calls of a test. The fixture's call helper reloads that
 * loader before it runs the action, so files written, renamed or removed between two calls are
 * seen by the second. GoogleTest builds a fresh fixture for each test, so no skill carries over
 * from one test to the next.
 */
#include "tools/skill_tool/skill_tool.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "common/log.hpp"
#include "support/temp_dir.hpp"
#include "tools/os/tool_result_print.hpp"
#include "tools/registry.hpp"

namespace vexo::tools::skill_tool {
namespace {

namespace fs = std::filesystem;

// The extra text goes in directly before the closing "---", so it must consist of whole lines that
// end in a newline. Passing "priority: 5" without one would give "priority: 5---" and leave the
// front matter unclosed.
std::string skill_md(const std::string& name, const std::string& extra = "", const std::string& body = "") {
  return "---\nname: " + name + "\ndescription: about " + name + "\n" + extra + "---\n" + body;
}

class SkillToolTest : public ::testing::Test {
 protected:
  fs::path user() const { return data.path() / "user" / "skills"; }
  fs::path builtin() const { return data.path() / "bundled"; }
  fs::path installed() const { return data.path() / "vexo" / "skills"; }

  // Creates the missing parent folders first, because opening an ofstream does not. Binary mode
  // keeps the bytes as given, and a second write to the same path replaces the old content.
  void write(const fs::path& file, const std::string& text) const {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  // A file that can't be opened reads as an empty string, so a comparison with non-empty text also
  // fails when the file is missing.
  std::string read(const fs::path& file) const {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The reload comes first, so an action sees the disk as it was just before the call. What the
  // action itself writes reaches the loader at the next call, which is how a create can be
  // followed by a help on the same name.
  ToolResult call(const nlohmann::json& input) const {
    loader.load_all();
    return tool.execute({}, input, {});
  }

  // The order of these three members matters: they are initialized top to bottom, the loader takes
  // its paths from data, and the tool is given the loader. Moving data down would make the path
  // helpers read an object that does not exist yet.
  test::TempDataDir data;
  skills::SkillLoader loader{builtin(), installed(), user()};
  // With nullopt as second argument the tool has no store, so an install whose code passes the
  // prefix check ends in the "store not configured" error.
  SkillTool tool{loader, std::nullopt};
};

TEST_F(SkillToolTest, DescribesItselfToTheModel) {
  EXPECT_EQ(tool.name(), "skill");
  // The size is in bytes, and the dash in the text takes three of them in UTF-8. Any edit to the
  // description has to update this number.
  EXPECT_EQ(tool.description().size(), 1140u);
  EXPECT_TRUE(tool.description().starts_with("Manage skills \u2014 browsable catalog"));
  EXPECT_TRUE(tool.description().ends_with("skill(action: \"reviews\", name: \"coding-assistant\")"));
  const auto schema = tool.schema();
  EXPECT_EQ(schema["required"], nlohmann::json::array({"action"}));
  // Thirteen is also the number of actions that the unknown-action error lists in the next test.
  // The "list" action is answered too, although that error text does not name it.
  EXPECT_EQ(schema["properties"]["action"]["enum"].size(), 13u);
  EXPECT_EQ(schema["properties"]["code"]["description"], "Marketplace code for install (e.g. SKIL-XXXX-XXXX)");
  EXPECT_FALSE(tool.requires_approval());
  EXPECT_EQ(tool_category("skill"), "filesystem");
}

TEST_F(SkillToolTest, RefusesMissingMembersUnknownActionsAndUnsafeNames) {
  // This tail repeats the tool's list word for word, so adding, removing or reordering an action
  // there means changing it here.
  const std::string unknown_tail =
      ". Available: catalog, help, browse, read_resource, load, unload, create, update, delete, install, featured, "
      "popular, reviews";
  const std::string bad_code = "'code' is required and must start with SKIL- (e.g. SKIL-XXXX-XXXX)";
  struct Case {
    const char* input;
    ToolResult expected;
  };
  // Several rows sit on an edge. Action names are case-sensitive, so "LIST" fails where "list"
  // works. A name of the wrong type (3) or an empty one counts as missing. For install only the
  // prefix is checked: "SKIL" lacks the hyphen and lower case does not match, while
  // "SKIL-anything" gets through to the store step.
  const Case cases[] = {
      {R"({"name": "x"})", ToolResult::error("Failed to parse input: missing field `action`")},
      {R"({"action": "Catalog"})", ToolResult::error("Unknown action: Catalog" + unknown_tail)},
      {R"({"action": "LIST"})", ToolResult::error("Unknown action: LIST" + unknown_tail)},
      {R"({"action": "help", "name": 3})", ToolResult::error("name is required")},
      {R"({"action": "read_resource", "name": "x"})", ToolResult::error("name and path are required")},
      {R"({"action": "reviews", "name": ""})", ToolResult::error("name is required for reviews")},
      {R"({"action": "reviews", "name": "x"})",
       ToolResult::ok("No reviews available for skill 'x'. Reviews are synced from the Corvanet marketplace.")},
      {R"({"action": "create", "name": "x"})", ToolResult::error("name and content are required")},
      {R"({"action": "update", "content": "c"})", ToolResult::error("name and content are required")},
      {R"({"action": "install"})", ToolResult::error(bad_code)},
      {R"({"action": "install", "code": "skil-AAAA-BBBB"})", ToolResult::error(bad_code)},
      {R"({"action": "install", "code": "SKIL"})", ToolResult::error(bad_code)},
      {R"({"action": "install", "code": "SKIL-anything"})",
       ToolResult::error("install not available \u2014 store not configured")},
  };
  for (const Case& c : cases) EXPECT_EQ(call(nlohmann::json::parse(c.input)), c.expected) << c.input;

  // A name that would leave the skills directory (or be cut short at a NUL) touches nothing.
  write(data.path() / "user" / "victim.yaml", "keep");
  // The length 6 is needed for the last name: built from the bare literal, the string would stop
  // at the NUL and become the valid name "evil".
  for (const std::string& name :
       std::vector<std::string>{"../victim", "a/b", "a\\b", "..", std::string("evil\0x", 6)}) {
    // Content is sent with all six actions, so create and update can't fail for missing content
    // and the error has to come from the name.
    for (const char* action : {"create", "delete", "load", "unload", "update", "help"}) {
      const auto result = call({{"action", action}, {"name", name}, {"content", "x: 1"}});
      EXPECT_TRUE(result.is_error) << action << " " << name;
      EXPECT_TRUE(result.content.starts_with("Invalid skill name")) << action << " " << result.content;
    }
  }
  EXPECT_EQ(read(data.path() / "user" / "victim.yaml"), "keep");
  EXPECT_FALSE(fs::exists(data.path() / "user" / "b"));
}

TEST_F(SkillToolTest, CatalogFeaturedAndPopular) {
  EXPECT_EQ(call({{"action", "catalog"}}),
            ToolResult::ok("No skills installed. Create one with skill(action: \"create\", name: \"my-skill\", "
                           "content: \"...\")"));
  // The alpha folder holds two files but is reported with one resource file, as its SKILL.md is
  // the definition and does not count.
  write(user() / "alpha" / "SKILL.md", skill_md("alpha", "priority: 5\ntriggers: [pdf, doc]\ncapabilities: [net]\n"));
  write(user() / "alpha" / "scripts" / "run.py", "print(1)");
  write(installed() / "beta" / "SKILL.md", skill_md("beta"));
  // Only SKILL.md.disabled lies in this folder, and the listing below still shows one resource
  // file for gamma: the disabled name is not left out of the resources as SKILL.md is.
  write(user() / "gamma" / "SKILL.md.disabled", skill_md("gamma", "capabilities: [x, y, z]\n"));
  EXPECT_EQ(
      call({{"action", "list"}}),
      ToolResult::ok(
          "3 skills:\n- alpha [enabled|user] \u2014 about alpha [caps: net] (1 resource files) "
          "(triggers: pdf, doc)\n- beta [enabled|vexo] \u2014 about beta\n- gamma [disabled|user] \u2014 about gamma "
          "[caps: x, y, z] (1 resource files)"));
  // Of the three skills only alpha is featured: beta declares no capabilities and gamma is
  // disabled.
  EXPECT_EQ(call({{"action", "featured"}}), ToolResult::ok("Featured skills:\n- alpha \u2014 about alpha [caps: net]"));

  // The names run from s10 to s21, two digits each, so their alphabetical order is also their
  // numeric order. Only the last one, s21, has two capabilities.
  for (int i = 0; i < 12; ++i) {
    const std::string name = "s" + std::to_string(10 + i);
    write(user() / name / "SKILL.md", skill_md(name, i == 11 ? "capabilities: [a, b]\n" : "capabilities: [a]\n"));
  }
  const auto featured = call({{"action", "featured"}}).content;
  // The heading is followed by one line per skill with no newline at the end, so ten newlines mean
  // ten skills. Thirteen could qualify here, alpha and the twelve new ones, which shows the list
  // is cut at ten.
  EXPECT_EQ(std::count(featured.begin(), featured.end(), '\n'), 10);
  const auto popular = call({{"action", "popular"}}).content;
  EXPECT_EQ(std::count(popular.begin(), popular.end(), '\n'), 10);
  // More capabilities rank higher: s21 has two and leads although its name sorts last. Alpha ties
  // with s10 to s20 at one capability and comes before them, as its priority of 5 puts it first in
  // the loader's order.
  EXPECT_TRUE(popular.starts_with("Popular skills:\n- s21 \u2014 about s21\n- alpha \u2014")) << popular;
  // With three capabilities gamma would top the list if disabled skills were counted.
  EXPECT_EQ(popular.find("gamma"), std::string::npos);
  EXPECT_EQ(featured.find("gamma"), std::string::npos);

  // After this only a disabled skill remains, which must give the same answers as having no skill
  // to show.
  fs::remove_all(installed());
  fs::remove_all(user());
  write(user() / "gamma" / "SKILL.md.disabled", skill_md("gamma", "capabilities: [x, y, z]\n"));
  EXPECT_EQ(call({{"action", "popular"}}), ToolResult::ok("No skills installed."));
  EXPECT_EQ(call({{"action", "featured"}}), ToolResult::ok("No featured skills available."));
}

TEST_F(SkillToolTest, HelpShowsTheSkillOrTheUsersFile) {
  write(user() / "plain" / "SKILL.md", skill_md("plain"));
  // This skill fills the optional parts of the help text. It has two resource files, but only a.py
  // lies in a folder, so "scripts" is the one directory named.
  write(user() / "full" / "SKILL.md",
        skill_md("full", "version: 2.1.0\ntriggers: [t]\ncapabilities: [c1, c2]\n", "Body."));
  write(user() / "full" / "top.txt", "x");
  write(user() / "full" / "scripts" / "a.py", "y");
  // Its single resource lies at the top of the folder, so the help text has a resource count but
  // no "Directories" line.
  write(user() / "flat" / "SKILL.md", skill_md("flat"));
  write(user() / "flat" / "one.txt", "z");
  write(user() / "old" / "SKILL.md.disabled", "no front matter\n");  // the loader skips it
  // Without triggers, capabilities, body or resources the text stops after the version, and the
  // version falls back to 1.0.0.
  EXPECT_EQ(call({{"action", "help"}, {"name", "plain"}}),
            ToolResult::ok("# Skill: plain\n\n**Description:** about plain\n**Version:** 1.0.0\n"));
  EXPECT_EQ(call({{"action", "help"}, {"name", "full"}}),
            ToolResult::ok("# Skill: full\n\n**Description:** about full\n**Version:** 2.1.0\n**Triggers:** t\n"
                           "**Capabilities:** c1, c2\n\n---\n\nBody.\n\n---\n\n**Resources:** 2 files\n"
                           "**Directories:** scripts\n\nUse skill(action: \"browse\", name: \"full\") to explore "
                           "resources."));
  EXPECT_TRUE(call({{"action", "help"}, {"name", "flat"}})
                  .content.ends_with(
                      "**Resources:** 1 files\n\nUse skill(action: \"browse\", name: \"flat\") to explore resources."));
  // When the loader has no such skill, help falls back to the user's file and shows its raw text
  // under the heading. This works for a SKILL.md.disabled too, a name for which read_skill_source
  // returns nothing in the loader tests.
  EXPECT_EQ(call({{"action", "help"}, {"name", "old"}}), ToolResult::ok("# Skill: old\n\nno front matter\n"));
  EXPECT_EQ(call({{"action", "help"}, {"name", "none"}}), ToolResult::error("Skill 'none' not found"));
}

TEST_F(SkillToolTest, BrowseAndReadResourceStayInsideTheSkill) {
  write(user() / "res" / "SKILL.md", skill_md("res"));
  write(user() / "res" / "scripts" / "run.py", "print('hi')\n");
  write(user() / "res" / "notes.md", "notes");
  // The bytes 0x89, 0xff and 0xfe make this invalid as UTF-8, so reading it returns a short note
  // with the size, here 10 bytes, in place of the content.
  write(user() / "res" / "icon.png", std::string("\x89PNG\r\n\x1a\n\xff\xfe", 10));
  write(user() / "empty" / "SKILL.md", skill_md("empty"));
  write(data.path() / "secret.txt", "secret");
  // The link's own path lies inside the skill, but its target does not. It must be refused on
  // where it leads, not on how it is spelled.
  fs::create_symlink(data.path() / "secret.txt", user() / "res" / "escape.txt");

  // The 12 bytes are the eleven characters of print('hi') and the newline. A trailing slash on the
  // requested path must not change the answer.
  const ToolResult scripts = ToolResult::ok("Resources in 'res':\n  scripts/run.py (12 bytes)");
  EXPECT_EQ(call({{"action", "browse"}, {"name", "res"}, {"path", "scripts"}}), scripts);
  EXPECT_EQ(call({{"action", "browse"}, {"name", "res"}, {"path", "scripts/"}}), scripts);
  // The path is taken as a folder to look in, so naming a file finds nothing under it. That is an
  // ok result, not an error, and its wording differs from that of a skill without resources.
  EXPECT_EQ(call({{"action", "browse"}, {"name", "res"}, {"path", "notes.md"}}),
            ToolResult::ok("No resources found in 'res/notes.md'."));
  EXPECT_EQ(call({{"action", "browse"}, {"name", "empty"}}), ToolResult::ok("Skill 'empty' has no resource files."));
  EXPECT_EQ(call({{"action", "browse"}, {"name", "gone"}}), ToolResult::error("Skill 'gone' not found"));

  struct Case {
    const char* path;
    ToolResult expected;
  };
  // A ".." anywhere in the path is refused, even inside a harmless file name such as "notes..txt".
  const Case cases[] = {
      {"scripts/run.py", ToolResult::ok("print('hi')\n")},
      {"icon.png", ToolResult::ok("binary file, 10 bytes")},
      {"notes..txt", ToolResult::error("path traversal not allowed")},
      {"../x", ToolResult::error("path traversal not allowed")},
      {"escape.txt", ToolResult::error("path traversal not allowed")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call({{"action", "read_resource"}, {"name", "res"}, {"path", c.path}}), c.expected) << c.path;
  }
}

// Absent, enabled and disabled, in both layouts: what load and unload answer and leave on disk.
TEST_F(SkillToolTest, LoadAndUnloadMoveBetweenStates) {
  struct Case {
    const char* label;
    std::vector<std::string> files;  // relative to the user skills directory, before the call
    const char* action;
    ToolResult expected;
    std::vector<std::string> after;  // files that exist after the call
  };
  // Two rows hold both an enabled and a disabled file. On unload an existing s.yaml.disabled
  // settles the answer and s.yaml stays. On load the loader already has the enabled s/SKILL.md, so
  // the old s.yaml.disabled is left alone. In both, the files after the call equal those before
  // it.
  const Case cases[] = {
      {"disable a directory skill",
       {"s/SKILL.md"},
       "unload",
       ToolResult::ok("Skill 's' disabled."),
       {"s/SKILL.md.disabled"}},
      {"disable a legacy skill", {"s.yaml"}, "unload", ToolResult::ok("Skill 's' disabled."), {"s.yaml.disabled"}},
      {"already disabled wins",
       {"s.yaml", "s.yaml.disabled"},
       "unload",
       ToolResult::ok("Skill 's' is already disabled."),
       {"s.yaml", "s.yaml.disabled"}},
      {"unload of nothing", {}, "unload", ToolResult::error("Skill 's' not found."), {}},
      {"enable a directory skill",
       {"s/SKILL.md.disabled"},
       "load",
       ToolResult::ok("Skill 's' enabled."),
       {"s/SKILL.md"}},
      {"enable a legacy skill", {"s.yaml.disabled"}, "load", ToolResult::ok("Skill 's' enabled."), {"s.yaml"}},
      {"already enabled in the loader",
       {"s/SKILL.md", "s.yaml.disabled"},
       "load",
       ToolResult::ok("Skill 's' is already enabled."),
       {"s/SKILL.md", "s.yaml.disabled"}},
      {"load of nothing",
       {},
       "load",
       ToolResult::error("Skill 's' not found. Use skill(action: \"catalog\") to list available skills."),
       {}},
  };
  for (const Case& c : cases) {
    // Each row starts from an empty user directory, as files left by the row before would change
    // the state under test.
    fs::remove_all(user());
    // The file name decides the content: the yaml layouts get bare YAML, the SKILL.md layouts get
    // front matter, without which the loader would skip them.
    for (const auto& file : c.files)
      write(user() / file,
            file.ends_with(".yaml") || file.ends_with("yaml.disabled") ? "name: s\ndescription: d\n" : skill_md("s"));
    EXPECT_EQ(call({{"action", c.action}, {"name", "s"}}), c.expected) << c.label;
    std::vector<std::string> present;
    // All four possible names are checked, so a file that should have gone fails the row just as a
    // missing one does.
    for (const char* file : {"s/SKILL.md", "s/SKILL.md.disabled", "s.yaml", "s.yaml.disabled"}) {
      if (fs::exists(user() / file)) present.emplace_back(file);
    }
    std::vector<std::string> expected = c.after;
    std::sort(expected.begin(), expected.end());
    std::sort(present.begin(), present.end());
    EXPECT_EQ(present, expected) << c.label;
  }
}

TEST_F(SkillToolTest, CreateAndUpdateWriteTheUsersFiles) {
  // The content holds a backslash and an "n", not real line breaks. Create turns each pair into a
  // newline, and picks the folder layout because the text starts with "---" once its leading
  // blanks are passed over. The two blanks themselves stay in the file.
  const auto created = call({{"action", "create"},
                             {"name", "notes"},
                             {"content", "  ---\\nname: notes\\ndescription: Takes notes\\n---\\nWrite them down."}});
  EXPECT_EQ(created, ToolResult::ok("Created skill 'notes' at " + (user() / "notes" / "SKILL.md").string()));
  EXPECT_EQ(read(user() / "notes" / "SKILL.md"), "  ---\nname: notes\ndescription: Takes notes\n---\nWrite them down.");
  EXPECT_TRUE(call({{"action", "help"}, {"name", "notes"}}).content.ends_with("\n---\n\nWrite them down."));

  // Content that does not start with "---" is stored in the flat layout, as legacy.yaml.
  EXPECT_EQ(call({{"action", "create"}, {"name", "legacy"}, {"content", "name: legacy"}}),
            ToolResult::ok("Created skill 'legacy' at " + (user() / "legacy.yaml").string()));
  // Creating a name that exists is not an error: the new content replaces the old.
  EXPECT_EQ(call({{"action", "create"}, {"name", "legacy"}, {"content", "name: again"}}).is_error, false);
  EXPECT_EQ(read(user() / "legacy.yaml"), "name: again");

  // Update writes as sent, to the file the loader read the skill from.
  EXPECT_EQ(call({{"action", "update"}, {"name", "notes"}, {"content", skill_md("notes") + "New\\n"}}),
            ToolResult::ok("Updated skill 'notes'"));
  EXPECT_EQ(read(user() / "notes" / "SKILL.md"), skill_md("notes") + "New\\n");
  fs::rename(user() / "notes" / "SKILL.md", user() / "notes" / "SKILL.md.disabled");
  // The file exists but has no front matter, so the loader skips it and update finds no skill to
  // change.
  write(user() / "off" / "SKILL.md", "not a skill");
  EXPECT_EQ(call({{"action", "update"}, {"name", "off"}, {"content", "x"}}),
            ToolResult::error("Skill 'off' not found"));
  // A flat file does not need to be valid YAML to be updated, which lets a broken one be repaired
  // through the tool.
  write(user() / "raw.yaml", "unparsed: [");
  EXPECT_EQ(call({{"action", "update"}, {"name", "raw"}, {"content", "name: raw"}}),
            ToolResult::ok("Updated skill 'raw'"));
  EXPECT_EQ(read(user() / "raw.yaml"), "name: raw");
}

TEST_F(SkillToolTest, StoreSkillsAreReadOnlyAndDeleteReportsFailures) {
  write(installed() / "bought" / "SKILL.md", skill_md("bought"));
  EXPECT_EQ(call({{"action", "update"}, {"name", "bought"}, {"content", "x"}}),
            ToolResult::error("Cannot update marketplace skill 'bought'. It was installed from Corvanet and is "
                              "read-only."));
  EXPECT_EQ(call({{"action", "delete"}, {"name", "bought"}}),
            ToolResult::error("Cannot delete marketplace skill 'bought'. It was installed from Corvanet and is "
                              "read-only."));
  // The error alone would not prove that the refusal came before any change on disk.
  EXPECT_EQ(read(installed() / "bought" / "SKILL.md"), skill_md("bought"));

  // One name is present in three forms, and a single delete has to clear them all. If one were
  // left, the skill would show up again at the next load.
  write(user() / "mine" / "SKILL.md.disabled", skill_md("mine"));
  write(user() / "mine.yaml", "name: mine");
  write(user() / "mine.yaml.disabled", "name: mine");
  EXPECT_EQ(call({{"action", "delete"}, {"name", "mine"}}), ToolResult::ok("Deleted skill 'mine'"));
  EXPECT_FALSE(fs::exists(user() / "mine"));
  EXPECT_FALSE(fs::exists(user() / "mine.yaml"));
  EXPECT_FALSE(fs::exists(user() / "mine.yaml.disabled"));
  // Deleting a name that has no files succeeds, so a repeated delete does no harm.
  EXPECT_EQ(call({{"action", "delete"}, {"name", "nothing"}}), ToolResult::ok("Deleted skill 'nothing'"));

  // A "stuck.yaml" that is a non-empty directory cannot be removed as a file: the other removals still run.
  write(user() / "stuck.yaml" / "inner", "x");
  write(user() / "stuck.yaml.disabled", "name: stuck");
  // The capture has to exist before the call, or the warning would be logged with nothing
  // recording it.
  common::log::Capture capture;
  const auto result = call({{"action", "delete"}, {"name", "stuck"}});
  EXPECT_TRUE(result.is_error);
  // Only the start is compared, because the rest is the reason for the failure.
  EXPECT_TRUE(result.content.starts_with("Failed to delete skill 'stuck': ")) << result.content;
  EXPECT_TRUE(capture.contains(common::log::Level::Warn, "failed to remove skill yaml"));
  EXPECT_FALSE(fs::exists(user() / "stuck.yaml.disabled"));
}

}  // namespace
}  // namespace vexo::tools::skill_tool
