// The actions of the "skill" tool that change the user's skill files: load and unload rename a skill's file
// to and from its ".disabled" form, create and update write one, delete removes every layout of one.
#include <fstream>

#include "common/log.hpp"
#include "common/text.hpp"
#include "tools/skill_tool/skill_tool.hpp"

namespace vexo::tools::skill_tool {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLog = "vexo_tools::skill_tool";

// An error during the lookup counts as absent, because the error_code overload returns false
// instead of throwing.
bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// Writes the whole text; the error text on failure.
std::expected<void, std::string> write_file(const fs::path& path, std::string_view text) {
  // Truncation drops the former content at opening, so a shorter text leaves no tail of a longer
  // one behind. Binary mode keeps the bytes as given.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return std::unexpected("cannot open " + path.string() + " for writing");
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing comes before the check because buffered bytes may reach the file only then. A full
  // disk can show up as late as this, and an earlier write error is still set on the stream.
  file.close();
  if (!file) return std::unexpected("cannot write " + path.string());
  return {};
}

// Shared last step of load and unload. The failure text must end in ": ", since the system's
// reason is appended to it directly.
ToolResult renamed(const fs::path& from, const fs::path& to, const std::string& failure, const std::string& success) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return ToolResult::error(failure + ec.message());
  return ToolResult::ok(success);
}

// Leading white space skipped, does the text open a front matter block?
bool is_skill_md(std::string_view content) {
  std::size_t pos = 0;
  // The position moves on only past white space; any other code point, or bytes that do not
  // decode, end the scan. For "\n  ---" it stops at 3 and the text counts as front matter, while
  // an empty or blank text leaves nothing to match.
  while (pos < content.size()) {
    std::size_t next = pos;
    const auto code_point = common::text::next_code_point(content, next);
    if (!code_point || !common::text::is_whitespace(*code_point)) break;
    pos = next;
  }
  return content.substr(pos).starts_with("---");
}

}  // namespace

ToolResult load(const skills::SkillLoader& loader, const std::string& name) {
  auto dir = user_skills_dir();
  if (!dir) return ToolResult::error(dir.error());
  // The loader also returns disabled skills, so being found is not enough: the enabled flag
  // decides. This answer comes from the map in memory, the steps below look at the disk.
  if (const auto skill = loader.get(name); skill && skill->enabled) {
    return ToolResult::ok("Skill '" + name + "' is already enabled.");
  }
  const std::string enabled = "Skill '" + name + "' enabled.";
  const std::string failure = "Failed to enable skill: ";
  // The single-file layout is tried before the directory layout, so when both hold a disabled
  // form, one call enables the YAML file and leaves the other as it is.
  if (const fs::path yaml = *dir / (name + ".yaml.disabled"); path_exists(yaml)) {
    return renamed(yaml, *dir / (name + ".yaml"), failure, enabled);
  }
  if (const fs::path md = *dir / name / "SKILL.md.disabled"; path_exists(md)) {
    return renamed(md, *dir / name / "SKILL.md", failure, enabled);
  }
  return ToolResult::error("Skill '" + name + "' not found. Use skill(action: \"catalog\") to list available skills.");
}

ToolResult unload(const std::string& name) {
  auto dir = user_skills_dir();
  if (!dir) return ToolResult::error(dir.error());
  // Both layouts are checked for a disabled form before anything is renamed. The renames below
  // therefore do not find a ".disabled" file already in place, which a rename would replace.
  if (path_exists(*dir / (name + ".yaml.disabled")) || path_exists(*dir / name / "SKILL.md.disabled")) {
    return ToolResult::ok("Skill '" + name + "' is already disabled.");
  }
  const std::string disabled = "Skill '" + name + "' disabled.";
  const std::string failure = "Failed to disable skill: ";
  if (const fs::path yaml = *dir / (name + ".yaml"); path_exists(yaml)) {
    return renamed(yaml, *dir / (name + ".yaml.disabled"), failure, disabled);
  }
  if (const fs::path md = *dir / name / "SKILL.md"; path_exists(md)) {
    return renamed(md, *dir / name / "SKILL.md.disabled", failure, disabled);
  }
  return ToolResult::error("Skill '" + name + "' not found.");
}

ToolResult create(const std::string& name, std::string content) {
  // Models often send line breaks as the two characters backslash and n.
  common::text::replace_all(content, "\\n", "\n");
  auto dir = user_skills_dir();
  if (!dir) return ToolResult::error(dir.error());
  fs::path target;
  std::error_code ec;
  // This test has to follow the replacement above. A text that starts with the two characters
  // backslash and n, then "---", begins with a backslash until they become a line break, and would
  // otherwise be stored as YAML.
  if (is_skill_md(content)) {
    // Existing directories are no error here, so creating a skill again gets past this step and
    // the write replaces the file's content.
    fs::create_directories(*dir / name, ec);
    if (ec) return ToolResult::error("Failed to create skill dir: " + ec.message());
    target = *dir / name / "SKILL.md";
  } else {
    fs::create_directories(*dir, ec);
    if (ec) return ToolResult::error("Failed to create skills dir: " + ec.message());
    target = *dir / (name + ".yaml");
  }
  if (auto written = write_file(target, content); !written) {
    return ToolResult::error("Failed to write skill: " + written.error());
  }
  return ToolResult::ok("Created skill '" + name + "' at " + target.string());
}

ToolResult update(const skills::SkillLoader& loader, const std::string& name, const std::string& content) {
  const auto skill = loader.get(name);
  // Skills from the built-in directory are refused here as well, because the loader marks them as
  // Installed too.
  if (skill && skill->source == skills::SkillSource::Installed) {
    return ToolResult::error("Cannot update marketplace skill '" + name +
                             "'. It was installed from Corvanet and is read-only.");
  }
  fs::path target;
  // The loader's path names the file the skill was read from. For a disabled skill that is the
  // ".disabled" file, so an update changes the text and leaves the skill disabled.
  if (skill && skill->path) {
    target = *skill->path;
  } else {
    auto dir = user_skills_dir();
    if (!dir) return ToolResult::error(dir.error());
    target = *dir / (name + ".yaml");
    // Without this check the write would create the file, and an update of an unknown name would
    // turn into a create.
    if (!path_exists(target)) return ToolResult::error("Skill '" + name + "' not found");
  }
  if (auto written = write_file(target, content); !written) {
    return ToolResult::error("Failed to update: " + written.error());
  }
  return ToolResult::ok("Updated skill '" + name + "'");
}

ToolResult remove(const skills::SkillLoader& loader, const std::string& name) {
  if (const auto skill = loader.get(name); skill && skill->source == skills::SkillSource::Installed) {
    return ToolResult::error("Cannot delete marketplace skill '" + name +
                             "'. It was installed from Corvanet and is read-only.");
  }
  auto dir = user_skills_dir();
  if (!dir) return ToolResult::error(dir.error());
  // Every layout is tried; a removal that fails is reported, so the model does not believe the skill gone.
  std::string failure;
  std::error_code ec;
  if (fs::is_directory(*dir / name, ec)) {
    // The whole directory goes, resource files included, whichever of SKILL.md and
    // SKILL.md.disabled it holds.
    fs::remove_all(*dir / name, ec);
    if (ec) {
      VLOG_WARN(kLog, "failed to remove skill directory", {{"skill", name}, {"error", ec.message()}});
      failure = ec.message();
    }
  }
  for (const auto& [file, message] :
       {std::pair{*dir / (name + ".yaml"), "failed to remove skill yaml"},
        std::pair{*dir / (name + ".yaml.disabled"), "failed to remove disabled skill yaml"}}) {
    if (!path_exists(file)) continue;
    // The error code is shared with the directory step above, but fs::remove clears it on success,
    // so an earlier failure is not counted again for this file.
    fs::remove(file, ec);
    if (ec) {
      VLOG_WARN(kLog, message, {{"path", file.string()}, {"error", ec.message()}});
      // The first failure is the one returned to the model; later ones appear just in the log.
      if (failure.empty()) failure = ec.message();
    }
  }
  if (!failure.empty()) return ToolResult::error("Failed to delete skill '" + name + "': " + failure);
  return ToolResult::ok("Deleted skill '" + name + "'");
}

}  // namespace vexo::tools::skill_tool
