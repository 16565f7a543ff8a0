#pragma once
// The skills routes: list the loaded skills as extensions, and create, read, edit, switch on and off and
// delete the skills of the user skills directory. These routes change files only; the skill map follows
// when the directory watcher reloads it. Names from the request must be one safe path component.
#include <expected>
#include <filesystem>
#include <string_view>

#include "common/error.hpp"
#include "server/handlers/common/request.hpp"
#include "server/http/api_handler.hpp"
#include "server/http/middleware/answer.hpp"
#include "tools/skills/loader.hpp"

namespace vexo::server::handlers::skills {

// <data dir>/user/skills, or the data-directory error.
std::expected<std::filesystem::path, common::AppError> user_skills_dir();

// GET /extensions: {"extensions": [{name, enabled, source, description?, version?, triggers?, path?}]}.
middleware::Answer list_extensions(const tools::skills::SkillLoader& loader);
// POST /skills {"name", "content"}: writes N/SKILL.md (content starting with "---") or N.yaml.
middleware::Answer create_skill(const RequestBody& body);
// GET /skills/{name} and GET /skills/{name}/content: {"name", "content"} of the skill's file.
middleware::Answer get_skill(std::string_view name);
middleware::Answer get_skill_content(std::string_view name);
// PUT /skills/{name} {"content"}: overwrites the skill's file when content is a string.
middleware::Answer update_skill(std::string_view name, const RequestBody& body);
// DELETE /skills/{name}: removes directory N, N.yaml and N.yaml.disabled; success also when none existed.
middleware::Answer delete_skill(std::string_view name);
// POST /skills/{name}/toggle: N/SKILL.md <-> N/SKILL.md.disabled, N.disabled -> N, N.yaml <-> N.yaml.disabled.
middleware::Answer toggle_skill(std::string_view name);

// Registers the handlers above under their route names.
void add_routes(ApiHandlers& table);

}  // namespace vexo::server::handlers::skills
