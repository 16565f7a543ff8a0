// Roles as stored documents: the list with the role folders on disk, read, edit, delete and duplicate.
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "agent/orchestration/role_worker.hpp"
#include "common/fs.hpp"
#include "common/random.hpp"
#include "config/data_dir.hpp"
#include "db/queries/roles.hpp"
#include "pakt/role_loader.hpp"
#include "server/handlers/roles/role_document.hpp"
#include "server/handlers/roles/role_files.hpp"
#include "server/handlers/roles/role_shapes.hpp"
#include "server/handlers/roles/roles.hpp"
#include "server/http/pagination.hpp"
#include "server/startup/active_roles.hpp"
#include "workflow/triggers.hpp"

namespace vexo::server::handlers::roles {

namespace {

// Upper bound for one page of stored roles: a requested limit of 500 reads 100 rows.
constexpr std::int64_t kManageMaxPage = 100;

using Json = nlohmann::json;
using Outcome = std::expected<Json, common::AppError>;
namespace q = db::queries;

// Folds the two ways of having no row into one error: a failed query passes its error on, and a
// missing role becomes not_found. On success callers can use the row without another check.
std::expected<q::RoleRow, common::AppError> manage_existing(const db::DbPool& pool, std::string_view id) {
  auto row = q::get_role(pool, id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(common::AppError::not_found());
  // The first dereference opens the expected, the second the optional. The row is moved out
  // because the local result ends here.
  return std::move(**row);
}

// Anything but a string under the key counts as not given, including a body that is not an object.
// An empty string does count as given.
std::optional<std::string> manage_text(const Json& body, const char* key) {
  if (!body.is_object() || !body.contains(key) || !body.at(key).is_string()) return std::nullopt;
  return body.at(key).get<std::string>();
}

// The shape of a role that exists only as a folder: it carries no id, a missing version becomes
// null, and isEnabled is constant.
Json manage_fs_entry(const pakt::LoadedRole& role, const char* source) {
  return Json{{"name", role.def.name},
              {"description", role.def.description},
              {"source", source},
              {"version", role.version ? Json(*role.version) : Json(nullptr)},
              {"isEnabled", true}};
}

Outcome manage_list(const db::DbPool& pool, const Pagination& page) {
  auto rows = q::list_roles(pool, std::min(page.limit, kManageMaxPage), page.offset);
  if (!rows) return std::unexpected(rows.error());
  // A failed count does not fail the list; it enters the total as 0.
  auto count = q::count_roles(pool);
  Json roles = Json::array();
  // Names of the rows on this page, used below to leave out folders that carry the same name.
  std::set<std::string, std::less<>> page_names;
  for (const auto& row : *rows) {
    roles.push_back(role_json(row));
    page_names.insert(row.name);
  }
  Json folders = Json::array();
  // Without a data directory filesystemRoles stays an empty array and the stored roles are still
  // returned.
  if (auto data = config::data_dir()) {
    const auto add = [&](const std::vector<pakt::LoadedRole>& loaded, const char* source) {
      for (const auto& role : loaded) {
        if (!page_names.contains(role.def.name)) folders.push_back(manage_fs_entry(role, source));
      }
    };
    add(pakt::role_loader::load_installed_roles(*data / "vexo" / "roles"), "installed");
    add(pakt::role_loader::load_roles(*data / "user" / "roles"), "user");
  }
  // Adds the folders listed to the count of all stored roles, not just of this page: 12 stored
  // roles and 3 folders give 15.
  const auto total = (count ? *count : 0) + static_cast<std::int64_t>(folders.size());
  return Json{{"roles", std::move(roles)}, {"filesystemRoles", std::move(folders)}, {"total", total}};
}

// The stored configuration with the three members an edit owns replaced; every other member is kept.
Json manage_config(const std::string& stored, const RoleFrontmatter& front) {
  // Stored text that yields no configuration, or one that is not an object, starts over as an
  // empty object, since the member assignments below need one.
  auto config = stored_role_config(stored).value_or(Json::object());
  if (!config.is_object()) config = Json::object();
  // Added only when missing, so the stored workflows survive an edit of the text.
  if (!config.contains("workflows")) config["workflows"] = Json::object();
  // Skills and pricing are overwritten in any case, which makes the front matter their source:
  // taking pricing out of it writes null here.
  config["skills"] = front.skills;
  config["pricing"] = front.pricing ? pricing_json(*front.pricing) : Json(nullptr);
  return config;
}

Outcome manage_update(const AppState& state, std::string_view id, const Json& body) {
  // Taken before the row is read and held until the function returns, so that reading, merging and
  // writing the configuration to the row and to role.json all happen under it.
  const auto config_lock = lock_role_config(id);
  auto row = manage_existing(state.db, id);
  if (!row) return std::unexpected(row.error());
  const auto given_md = manage_text(body, "roleMd");
  // Without a new text the stored one is parsed again, because name, skills and pricing are
  // derived from it either way.
  const std::string source = given_md.value_or(row->role_md);
  auto parsed = parse_frontmatter(source);
  if (!parsed) return std::unexpected(parsed.error());
  const RoleFrontmatter& front = parsed->frontmatter;
  // Picks in the order body, front matter, stored row. With no name in the body, "Bot" in the
  // front matter and "Old" in the row, the result is "Bot". An empty string in the body still
  // counts as given.
  const auto pick = [&](const char* key, const std::string& from_front, const std::string& stored) {
    if (auto given = manage_text(body, key)) return *given;
    return from_front.empty() ? stored : from_front;
  };
  const std::string name = pick("name", front.name, row->name);
  const std::string description = pick("description", front.description, row->description);
  // A text sent by the caller is stored untouched. The stored text is kept too while it agrees
  // with the name and description; otherwise it is rebuilt, which loses YAML comments and keys
  // that RoleFrontmatter does not hold.
  const bool keep_text =
      (body.is_object() && body.contains("roleMd")) || (name == front.name && description == front.description);
  const std::string role_md = keep_text ? source : regenerate_role_md(name, description, *parsed);
  const Json config = manage_config(row->frontmatter, front);
  const std::optional<std::string> pricing_model = front.pricing ? std::optional(front.pricing->model) : std::nullopt;
  const std::optional<double> pricing_cost = front.pricing ? std::optional(front.pricing->cost) : std::nullopt;
  auto written =
      q::update_role(state.db, name, description, role_md, config.dump(),
                     pricing_model ? std::optional<std::string_view>(*pricing_model) : std::nullopt, pricing_cost, id);
  if (!written) return std::unexpected(written.error());
  // Read again so that the active entry, the files, the event and the answer all show what the
  // database now holds.
  auto updated = manage_existing(state.db, id);
  if (!updated) return std::unexpected(updated.error());
  {
    std::unique_lock lock(state.active_roles->mutex);
    // Only a role that is already active is refreshed; an edit does not activate one. The three
    // fields are assigned singly so that the rest of the live entry keeps its values.
    if (auto found = state.active_roles->roles.find(std::string(id)); found != state.active_roles->roles.end()) {
      const auto fresh = active_role_entry(updated->id, updated->name, updated->role_md, std::nullopt);
      found->second.name = fresh.name;
      found->second.role_md = fresh.role_md;
      found->second.role_prompt = fresh.role_prompt;
    }
  }
  // The role tool reads the directory's copy, so it must follow the row.
  if (const auto dir = existing_role_dir(updated->pakt_path)) {
    (void)common::fs::write_file_atomic(*dir / "ROLE.md", updated->role_md);
    // Writes the same merged configuration that went into the row, so the two copies agree.
    write_role_json(dir, config);
  }
  if (state.hub) {
    state.hub->send("role_updated",
                    Json{{"roleId", id}, {"name", updated->name}, {"description", updated->description}});
  }
  return Json{{"role", role_json(*updated)}};
}

Outcome manage_remove(const AppState& state, std::string_view id) {
  // The row is read before anything is removed: its path and name are still needed after the
  // delete.
  auto row = manage_existing(state.db, id);
  if (!row) return std::unexpected(row.error());
  // Runs while the role's row still exists.
  workflow::triggers::unregister_role_triggers(id, state.db);
  // A failed delete returns here, before the directory, the worker and the active entry are
  // touched.
  if (auto deleted = q::delete_role(state.db, id); !deleted) return std::unexpected(deleted.error());
  if (row->pakt_path) remove_role_dir(state.db, id, *row->pakt_path);
  // A deleted role must stop acting: its worker ends and its record goes.
  if (state.role_workers) state.role_workers->stop_role(std::string(id));
  {
    std::unique_lock lock(state.active_roles->mutex);
    state.active_roles->roles.erase(std::string(id));
  }
  if (state.hub) state.hub->send("role_uninstalled", Json{{"roleId", id}, {"name", row->name}});
  return Json{{"message", "Role deleted"}};
}

// Copies the row and its bindings under a new id and makes the copy active at once, without
// looking at whether the source is active.
Outcome manage_duplicate(const AppState& state, std::string_view id) {
  auto source = manage_existing(state.db, id);
  if (!source) return std::unexpected(source.error());
  const std::string copy_id = common::random::uuid_v4();
  const std::string name = source->name + " (Copy)";
  // Only the name inside the text changes. Description, configuration and pricing are taken over
  // as stored.
  const std::string role_md = duplicate_role_md(source->role_md, name);
  auto inserted =
      q::create_role(state.db, copy_id, source->kind ? std::optional<std::string_view>(*source->kind) : std::nullopt,
                     name, source->description, role_md, source->frontmatter,
                     source->pricing_model ? std::optional<std::string_view>(*source->pricing_model) : std::nullopt,
                     source->pricing_cost);
  if (!inserted) return std::unexpected(inserted.error());
  auto bindings = q::list_role_workflows(state.db, id);
  if (!bindings) return std::unexpected(bindings.error());
  // Returns a view into its argument, so the optional must live until the insert has finished.
  const auto view = [](const std::optional<std::string>& text) {
    return text ? std::optional<std::string_view>(*text) : std::nullopt;
  };
  for (const auto& binding : *bindings) {
    // The row holds activities as JSON, but the insert takes text. The dump needs a named local
    // because the view passed below points into it.
    const std::optional<std::string> activities =
        binding.activities ? std::optional(binding.activities->dump()) : std::nullopt;
    (void)q::create_role_workflow(state.db, q::RoleWorkflowInput{.role_id = copy_id,
                                                                 .binding_name = binding.binding_name,
                                                                 .trigger_type = binding.trigger_type,
                                                                 .trigger_config = binding.trigger_config,
                                                                 .description = view(binding.description),
                                                                 .inputs = view(binding.inputs),
                                                                 .emit = view(binding.emit),
                                                                 .activities = view(activities)});
  }
  {
    std::unique_lock lock(state.active_roles->mutex);
    // The entry must carry the new name and the rewritten text, not those of the source.
    state.active_roles->roles.insert_or_assign(copy_id, active_role_entry(copy_id, name, role_md, std::nullopt));
  }
  if (state.role_workers) state.role_workers->restart_role(copy_id, name);
  if (state.hub) {
    state.hub->send("role_installed", Json{{"roleId", copy_id}, {"name", name}});
    state.hub->send("role_activated", Json{{"roleId", copy_id}, {"name", name}});
  }
  return Json{{"role", {{"id", copy_id}, {"name", name}}}, {"activated", true}};
}

}  // namespace

middleware::Answer list(const AppState& state, std::string_view raw_query) {
  auto page = parse_pagination(raw_query);
  // A bad query string has its own kind of answer and never reaches the database.
  if (!page) return query_rejection_answer(page.error());
  return to_answer(manage_list(state.db, *page));
}

middleware::Answer get(const AppState& state, std::string_view id) {
  auto row = manage_existing(state.db, id);
  if (!row) return error_answer(row.error());
  return json_answer(Json{{"role", role_json(*row)}});
}

middleware::Answer update(const AppState& state, std::string_view id, const RequestBody& body) {
  // A body that read_json_body refuses is answered here. The parse below does not throw; it yields
  // a discarded value on bad text.
  if (auto read = read_json_body(body); !read) return read.error();
  return to_answer(manage_update(state, id, Json::parse(body.bytes, nullptr, false)));
}

middleware::Answer remove(const AppState& state, std::string_view id) { return to_answer(manage_remove(state, id)); }

middleware::Answer duplicate(const AppState& state, std::string_view id) {
  return to_answer(manage_duplicate(state, id));
}

}  // namespace vexo::server::handlers::roles
