// The read-only actions of the "skill" tool: catalog, help, browse, read_resource, featured and popular.
#include <algorithm>
#include <set>

#include "common/fs.hpp"
#include "common/path_component.hpp"
#include "common/text.hpp"
#include "tools/skill_tool/skill_tool.hpp"

namespace vexo::tools::skill_tool {
namespace {

// The limit shared by the featured and popular lists.
constexpr std::size_t kShownSkills = 10;

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += ", ";
    text += items[i];
  }
  return text;
}

std::string lines(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += "\n";
    text += items[i];
  }
  return text;
}

// Optional parts are left out when empty. A full line reads "- notes [enabled|user] — Takes notes
// [caps: read, write] (2 resource files) (triggers: note)".
std::string catalog_line(const skills::Skill& skill) {
  std::string line = "- " + skill.name + " [" + (skill.enabled ? "enabled" : "disabled") + "|" +
                     (skill.source == skills::SkillSource::User ? "user" : "vexo") + "] \u2014 " + skill.description;
  if (!skill.capabilities.empty()) line += " [caps: " + joined(skill.capabilities) + "]";
  if (skill.dir) {
    if (const auto count = skill.list_resources().size(); count > 0) {
      line += " (" + std::to_string(count) + " resource files)";
    }
  }
  if (!skill.triggers.empty()) line += " (triggers: " + joined(skill.triggers) + ")";
  return line;
}

std::string not_found(const std::string& name) { return "Skill '" + name + "' not found"; }

// The user's own file of a skill the loader lacks (a disabled or unparsable one), in the loader's order.
ToolResult help_from_file(const std::string& name) {
  // The name becomes part of a path below, so this check must come before the joins. execute
  // leaves it to this function for "help", because a skill the loader knows needs no path.
  if (!common::is_safe_path_component(name)) return invalid_name(name);
  auto dir = user_skills_dir();
  if (!dir) return ToolResult::error(dir.error());
  // The first existing candidate wins: the flat YAML file before the skill directory, and in both
  // forms the enabled file before its ".disabled" twin.
  for (const auto& candidate : {*dir / (name + ".yaml"), *dir / (name + ".yaml.disabled"), *dir / name / "SKILL.md",
                                *dir / name / "SKILL.md.disabled"}) {
    std::error_code ec;
    // With the error code overload, a candidate that cannot be examined is skipped instead of
    // throwing.
    if (!std::filesystem::exists(candidate, ec)) continue;
    const auto text = common::fs::read_file(candidate);
    if (!text) return ToolResult::error("Failed to read skill: cannot read " + candidate.string());
    // The file is returned as it stands, without parsing, so a skill whose file does not parse can
    // still be read and repaired.
    return ToolResult::ok("# Skill: " + name + "\n\n" + *text);
  }
  return ToolResult::error(not_found(name));
}

std::vector<skills::Skill> enabled_skills(const skills::SkillLoader& loader) {
  auto all = loader.list();
  // Erases from a local list, so the loader's own skills stay as they are.
  std::erase_if(all, [](const skills::Skill& skill) { return !skill.enabled; });
  return all;
}

}  // namespace

ToolResult catalog(const skills::SkillLoader& loader) {
  const auto all = loader.list();
  if (all.empty()) {
    return ToolResult::ok(
        "No skills installed. Create one with skill(action: \"create\", name: \"my-skill\", content: \"...\")");
  }
  std::vector<std::string> items;
  // Disabled skills are listed as well, marked by their tag, unlike in featured and popular.
  for (const auto& skill : all) items.push_back(catalog_line(skill));
  return ToolResult::ok(std::to_string(all.size()) + " skills:\n" + lines(items));
}

ToolResult help(const skills::SkillLoader& loader, const std::string& name) {
  const auto skill = loader.get(name);
  if (!skill) return help_from_file(name);
  std::string text = "# Skill: " + skill->name + "\n\n**Description:** " + skill->description + "\n**Version:** " +
                     skill->version + "\n";
  if (!skill->triggers.empty()) text += "**Triggers:** " + joined(skill->triggers) + "\n";
  if (!skill->capabilities.empty()) text += "**Capabilities:** " + joined(skill->capabilities) + "\n";
  if (!skill->body.empty()) text += "\n---\n\n" + skill->body;
  const auto resources = skill->list_resources();
  if (!resources.empty()) {
    // Collects the first path segment of each resource, sorted and without duplicates:
    // "docs/a.md", "docs/b.md" and "run.sh" give only "docs", since a top-level file has no slash.
    std::set<std::string> dirs;
    for (const auto& path : resources) {
      if (const auto slash = path.find('/'); slash != std::string::npos) dirs.insert(path.substr(0, slash));
    }
    text += "\n\n---\n\n**Resources:** " + std::to_string(resources.size()) + " files\n";
    if (!dirs.empty()) text += "**Directories:** " + joined({dirs.begin(), dirs.end()}) + "\n";
    text += "\nUse skill(action: \"browse\", name: \"" + name + "\") to explore resources.";
  }
  return ToolResult::ok(std::move(text));
}

ToolResult browse(const skills::SkillLoader& loader, const std::string& name, const std::string& path) {
  const auto skill = loader.get(name);
  if (!skill) return ToolResult::error(not_found(name));
  auto resources = skill->list_resources();
  if (!path.empty()) {
    // The added slash keeps the filter to whole directory names: "docs" matches "docs/a.md" but
    // not "docs2/a.md". A path that names a single file therefore matches nothing.
    const std::string prefix = path.ends_with('/') ? path : path + "/";
    std::erase_if(resources, [&](const std::string& resource) { return !resource.starts_with(prefix); });
  }
  std::sort(resources.begin(), resources.end());
  if (resources.empty()) {
    if (!path.empty()) return ToolResult::ok("No resources found in '" + name + "/" + path + "'.");
    return ToolResult::ok("Skill '" + name + "' has no resource files.");
  }
  std::vector<std::string> items;
  for (const auto& resource : resources) {
    std::string line = "  " + resource;
    std::error_code ec;
    // Dereferencing dir requires a skill with a directory; this point is reached only when
    // list_resources returned something. A failed size lookup merely drops the size from the line.
    const auto size = std::filesystem::file_size(*skill->dir / resource, ec);
    if (!ec) line += " (" + std::to_string(size) + " bytes)";
    items.push_back(std::move(line));
  }
  return ToolResult::ok("Resources in '" + name + "':\n" + lines(items));
}

ToolResult read_resource(const skills::SkillLoader& loader, const std::string& name, const std::string& path) {
  const auto skill = loader.get(name);
  if (!skill) return ToolResult::error(not_found(name));
  auto bytes = skill->read_resource(path);
  if (!bytes) return ToolResult::error(bytes.error());
  // The result carries text, so bytes that are not valid UTF-8 are described by their size instead
  // of being returned.
  if (!common::text::is_valid_utf8(*bytes))
    return ToolResult::ok("binary file, " + std::to_string(bytes->size()) + " bytes");
  return ToolResult::ok(std::move(*bytes));
}

ToolResult featured(const skills::SkillLoader& loader) {
  std::vector<std::string> items;
  for (const auto& skill : enabled_skills(loader)) {
    // Only enabled skills that declare a capability qualify, taken in the loader's order without
    // ranking.
    if (skill.capabilities.empty()) continue;
    items.push_back("- " + skill.name + " \u2014 " + skill.description + " [caps: " + joined(skill.capabilities) + "]");
    // Tested after the push, so the list stops at exactly ten entries.
    if (items.size() == kShownSkills) break;
  }
  if (items.empty()) return ToolResult::ok("No featured skills available.");
  return ToolResult::ok("Featured skills:\n" + lines(items));
}

ToolResult popular(const skills::SkillLoader& loader) {
  auto skills = enabled_skills(loader);
  if (skills.empty()) return ToolResult::ok("No skills installed.");
  // Popularity here is the number of capabilities, highest first. The stable sort keeps the
  // loader's order among equals: skills A, B and C with 1, 3 and 3 capabilities come out as B, C,
  // A.
  std::stable_sort(skills.begin(), skills.end(), [](const skills::Skill& a, const skills::Skill& b) {
    return a.capabilities.size() > b.capabilities.size();
  });
  // The cut must follow the sort, otherwise it would keep the first ten loaded instead of the top
  // ten.
  if (skills.size() > kShownSkills) skills.resize(kShownSkills);
  std::vector<std::string> items;
  for (const auto& skill : skills) items.push_back("- " + skill.name + " \u2014 " + skill.description);
  return ToolResult::ok("Popular skills:\n" + lines(items));
}

}  // namespace vexo::tools::skill_tool
