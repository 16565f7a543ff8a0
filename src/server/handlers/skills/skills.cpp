/*
 * Serves the skills routes by working on files in the user skills directory, apart from the
 * listing, which reads the loader. A skill is either a directory holding SKILL.md or a single yaml
 * file, and being switched off is expressed by a ".disabled" ending. The public handlers parse the
 * body where there is one, call an internal function that returns JSON or an error, and turn that
 * outcome into an answer. No lock is taken here, so checks and the file operations after them are
 * separate steps.
 */
#include "server/handlers/skills/skills.hpp"

#include <nlohmann/json.hpp>
#include <system_error>

#include "common/fs.hpp"
#include "common/path_component.hpp"
#include "common/text.hpp"
#include "config/defaults.hpp"

namespace vexo::server::handlers::skills {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Outcome = std::expected<Json, common::AppError>;

// Toggling both appends this ending and cuts off its length, so the literal file names below must
// end in the same text.
constexpr std::string_view kDisabledSuffix = ".disabled";

// The name is checked before a path is built from it, because the callers join it straight onto
// the returned directory. The directory itself need not exist yet.
std::expected<fs::path, common::AppError> skills_checked_dir(std::string_view name) {
  if (!common::is_safe_path_component(name)) return std::unexpected(common::AppError::validation("invalid skill name"));
  return user_skills_dir();
}

Json skills_extension_json(const tools::skills::Skill& skill) {
  Json out{{"name", skill.name},
           {"enabled", skill.enabled},
           {"source", skill.source == tools::skills::SkillSource::User ? "user" : "installed"}};
  // Empty or unset fields are left out of the object instead of being sent as null or "".
  if (!skill.description.empty()) out["description"] = skill.description;
  if (!skill.version.empty()) out["version"] = skill.version;
  if (!skill.triggers.empty()) out["triggers"] = skill.triggers;
  if (skill.path) out["path"] = skill.path->string();
  return out;
}

// Leading whitespace is ignored, so content that begins with a blank line before "---" still
// counts as a SKILL.md.
bool skills_starts_with_marker(std::string_view content) {
  return common::text::trim_start(common::text::to_utf8_lossy(content)).starts_with("---");
}

// The failure text is put directly in front of the system's message, so it has to bring its own ":
// ".
std::expected<void, common::AppError> skills_write(const fs::path& file, std::string_view content,
                                                   std::string_view failure) {
  auto written = common::fs::write_file_atomic(file, content);
  if (!written) return std::unexpected(common::AppError::message(std::string(failure) + written.error().message()));
  return {};
}

Outcome skills_create(const common::json_record::Value& value) {
  const auto name = string_member(value, "name");
  if (!name) return std::unexpected(common::AppError::validation("name required"));
  // Missing content is treated as empty, which has no marker and therefore creates an empty yaml
  // file.
  const std::string content = string_member(value, "content").value_or("");
  auto dir = skills_checked_dir(*name);
  if (!dir) return std::unexpected(dir.error());
  std::error_code ec;
  // A directory that already exists is no error here, so this also serves every later creation.
  fs::create_directories(*dir, ec);
  if (ec) return std::unexpected(common::AppError::message("failed to create skills dir: " + ec.message()));
  fs::path file;
  // For the name "notes", content starting with "---" goes to notes/SKILL.md and anything else to
  // notes.yaml.
  if (skills_starts_with_marker(content)) {
    fs::create_directories(*dir / *name, ec);
    if (ec) return std::unexpected(common::AppError::message("failed to create skill dir: " + ec.message()));
    file = *dir / *name / "SKILL.md";
    if (auto done = skills_write(file, content, "failed to write SKILL.md: "); !done) {
      return std::unexpected(done.error());
    }
  } else {
    file = *dir / (*name + ".yaml");
    if (auto done = skills_write(file, content, "failed to write skill yaml: "); !done) {
      return std::unexpected(done.error());
    }
  }
  return Json{{"name", *name}, {"path", file.string()}};
}

Outcome skills_content(std::string_view name) {
  auto dir = skills_checked_dir(name);
  if (!dir) return std::unexpected(dir.error());
  const auto file = tools::skills::read_skill_source(*dir, name);
  if (!file) return std::unexpected(common::AppError::not_found());
  auto text = common::fs::read_file(*file);
  if (!text) return std::unexpected(common::AppError::io(text.error()));
  // Checked here because the text goes into a JSON answer, and nlohmann's dump throws by default
  // on invalid UTF-8.
  if (!common::text::is_valid_utf8(*text)) {
    return std::unexpected(common::AppError::io(std::string("stream did not contain valid UTF-8")));
  }
  return Json{{"name", name}, {"content", std::move(*text)}};
}

Outcome skills_update(std::string_view name, const common::json_record::Value& value) {
  auto dir = skills_checked_dir(name);
  if (!dir) return std::unexpected(dir.error());
  const auto file = tools::skills::read_skill_source(*dir, name);
  if (!file) return std::unexpected(common::AppError::not_found());
  // Without a string "content" nothing is written and the answer is still success; the skill must
  // exist in either case.
  if (const auto content = string_member(value, "content")) {
    if (auto written = common::fs::write_file_atomic(*file, *content); !written) {
      return std::unexpected(common::AppError::io(written.error()));
    }
  }
  return Json{{"name", name}, {"success", true}};
}

Outcome skills_delete(std::string_view name) {
  auto dir = skills_checked_dir(name);
  if (!dir) return std::unexpected(dir.error());
  const fs::path entry = *dir / std::string(name);
  std::error_code ec;
  // symlink_status does not follow links, so a link named like the skill is not taken for a
  // directory.
  if (fs::is_directory(fs::symlink_status(entry, ec))) {
    fs::remove_all(entry, ec);
    if (ec) return std::unexpected(common::AppError::io(ec));
  }
  // Removing a file that does not exist is not an error, so both yaml forms are tried without
  // looking first.
  fs::remove(*dir / (std::string(name) + ".yaml"), ec);
  fs::remove(*dir / (std::string(name) + ".yaml.disabled"), ec);
  return Json{{"success", true}};
}

std::expected<void, common::AppError> skills_rename(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return std::unexpected(common::AppError::io(ec));
  return {};
}

// The rename has already run when this is called, since it is passed as an argument. The enabled
// flag is the state after the switch, not before it.
Outcome skills_toggled(std::string_view name, bool enabled, std::expected<void, common::AppError> renamed) {
  if (!renamed) return std::unexpected(renamed.error());
  return Json{{"name", name}, {"enabled", enabled}};
}

// A directory skill switches by its definition file's name, the form the loader reads as disabled; a
// directory N.disabled (switched off by an older form of this route) is renamed back to N.
Outcome skills_toggle(std::string_view name) {
  auto dir = skills_checked_dir(name);
  if (!dir) return std::unexpected(dir.error());
  const std::string base(name);
  const fs::path entry = *dir / base;
  std::error_code ec;
  // The forms are tried in a fixed order and the first match decides: directory, N.disabled,
  // N.yaml, N.yaml.disabled. If both a directory N and N.yaml exist, the yaml file is left alone.
  if (fs::is_directory(entry, ec)) {
    // SKILL.md is looked for first, so a directory holding both files counts as enabled. The
    // ending is added to the path that was found.
    if (auto active = tools::skills::find_named_entry(entry, "SKILL.md")) {
      return skills_toggled(name, false, skills_rename(*active, active->string() + std::string(kDisabledSuffix)));
    }
    if (auto disabled = tools::skills::find_named_entry(entry, "SKILL.md.disabled")) {
      std::string enabled_name = disabled->string();
      // Cuts the nine characters of ".disabled", so ".../SKILL.md.disabled" becomes
      // ".../SKILL.md".
      enabled_name.resize(enabled_name.size() - kDisabledSuffix.size());
      return skills_toggled(name, true, skills_rename(*disabled, enabled_name));
    }
    // A directory with neither file ends the search here; the yaml forms are not tried.
    return std::unexpected(common::AppError::not_found());
  }
  // Reached only when N is no directory, since the branch above returns on every path.
  if (const fs::path old_form = *dir / (base + ".disabled"); fs::is_directory(old_form, ec)) {
    return skills_toggled(name, true, skills_rename(old_form, entry));
  }
  if (const fs::path yaml = *dir / (base + ".yaml"); fs::exists(yaml, ec)) {
    return skills_toggled(name, false, skills_rename(yaml, *dir / (base + ".yaml.disabled")));
  }
  if (const fs::path off = *dir / (base + ".yaml.disabled"); fs::exists(off, ec)) {
    return skills_toggled(name, true, skills_rename(off, *dir / (base + ".yaml")));
  }
  return std::unexpected(common::AppError::not_found());
}

}  // namespace

// Only builds the path; skills_create makes the directory when the first skill is written.
std::expected<fs::path, common::AppError> user_skills_dir() {
  auto user = config::defaults::user_dir();
  if (!user) return std::unexpected(user.error());
  return *user / "skills";
}

middleware::Answer list_extensions(const tools::skills::SkillLoader& loader) {
  Json list = Json::array();
  for (const auto& skill : loader.list()) list.push_back(skills_extension_json(skill));
  return json_answer(Json{{"extensions", std::move(list)}});
}

middleware::Answer create_skill(const RequestBody& body) {
  auto value = read_json_body(body);
  // The error of read_json_body is returned as the answer itself, while errors from the functions
  // above go through to_answer.
  if (!value) return value.error();
  return to_answer(skills_create(*value));
}

middleware::Answer get_skill(std::string_view name) { return to_answer(skills_content(name)); }

middleware::Answer get_skill_content(std::string_view name) { return to_answer(skills_content(name)); }

middleware::Answer update_skill(std::string_view name, const RequestBody& body) {
  auto value = read_json_body(body);
  if (!value) return value.error();
  return to_answer(skills_update(name, *value));
}

middleware::Answer delete_skill(std::string_view name) { return to_answer(skills_delete(name)); }

middleware::Answer toggle_skill(std::string_view name) { return to_answer(skills_toggle(name)); }

void add_routes(ApiHandlers& table) {
  // Copied into the lambdas that use it, because they stay in the table after this function has
  // returned.
  const auto body_of = [](const ApiCall& c) { return RequestBody{c.content_type, c.body}; };
  table["handlers::skills::list_extensions"] = [](const ApiCall& c) { return list_extensions(c.state.skills); };
  table["handlers::skills::create_skill"] = [body_of](const ApiCall& c) { return create_skill(body_of(c)); };
  table["handlers::skills::get_skill"] = [](const ApiCall& c) { return get_skill(c.param("name")); };
  table["handlers::skills::update_skill"] = [body_of](const ApiCall& c) {
    return update_skill(c.param("name"), body_of(c));
  };
  table["handlers::skills::delete_skill"] = [](const ApiCall& c) { return delete_skill(c.param("name")); };
  table["handlers::skills::get_skill_content"] = [](const ApiCall& c) { return get_skill_content(c.param("name")); };
  table["handlers::skills::toggle_skill"] = [](const ApiCall& c) { return toggle_skill(c.param("name")); };
}

}  // namespace vexo::server::handlers::skills
