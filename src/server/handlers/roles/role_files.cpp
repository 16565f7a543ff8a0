/*
 * Chooses, finds and removes role directories and hands out one lock per role id. Creation and
 * deletion share a callback that asks the database whether another role's row names a path, so
 * that one role's files are not mixed with or deleted for another's. The locks come from a
 * process-wide table filled on first use.
 */
#include "server/handlers/roles/role_files.hpp"

#include <map>
#include <memory>
#include <string>

#include "common/log.hpp"
#include "config/data_dir.hpp"
#include "config/defaults.hpp"
#include "db/queries/roles.hpp"
#include "server/handlers/common/package_dir.hpp"
#include "server/handlers/roles/role_shapes.hpp"

namespace vexo::server::handlers::roles {

namespace {

// A failed query counts as taken, so doubt leads away from the plain directory name on creation
// and to no deletion on removal. The id is copied into the callback, but the pool is held by
// reference and must outlive it.
PathTaken files_taken_by_other(const db::DbPool& pool, std::string_view id) {
  return [&pool, id = std::string(id)](const std::string& path) {
    auto taken = db::queries::role_pakt_path_taken(pool, path, id);
    return !taken || *taken;
  };
}

}  // namespace

std::optional<std::filesystem::path> new_role_dir(const db::DbPool& pool, std::string_view name, std::string_view id) {
  auto user = config::defaults::user_dir();
  if (!user) return std::nullopt;
  return package_dir_for(*user / "roles", name, id, files_taken_by_other(pool, id));
}

std::optional<std::filesystem::path> existing_role_dir(const std::optional<std::string>& pakt_path) {
  if (!pakt_path) return std::nullopt;
  std::error_code error;
  if (!std::filesystem::is_directory(*pakt_path, error)) return std::nullopt;
  return std::filesystem::path(*pakt_path);
}

void remove_role_dir(const db::DbPool& pool, std::string_view id, const std::string& pakt_path) {
  auto data = config::data_dir();
  if (!data || !removable_package_path(pakt_path, *data, "roles", files_taken_by_other(pool, id))) return;
  std::error_code error;
  std::filesystem::remove_all(pakt_path, error);
  if (error) {
    VLOG_WARN(kRolesTarget, "failed to remove role directory",
              {{"role_id", id}, {"path", pakt_path}, {"error", error.message()}});
  }
}

std::unique_lock<std::mutex> lock_role_config(std::string_view role_id) {
  static std::mutex table_mutex;
  static std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> table;
  std::shared_ptr<std::mutex> role_mutex;
  {
    // Held for the lookup alone: waiting for a role's mutex under it would block the callers
    // locking other roles.
    std::lock_guard lock(table_mutex);
    auto& slot = table[std::string(role_id)];
    if (!slot) slot = std::make_shared<std::mutex>();
    role_mutex = slot;
  }
  // The table keeps every role's mutex alive, so the returned lock never outlives its mutex.
  return std::unique_lock(*role_mutex);
}

}  // namespace vexo::server::handlers::roles
