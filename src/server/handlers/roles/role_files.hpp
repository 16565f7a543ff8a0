#pragma once
// Where a role's files live and the lock that serialises the writers of one role's configuration.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "db/pool.hpp"

namespace vexo::server::handlers::roles {

// The directory for a new role under <user dir>/roles: named after the role, or "<name>-<id prefix>" when
// another role's pakt_path names that directory; none when the name is no single safe path component or the
// user directory is unknown.
std::optional<std::filesystem::path> new_role_dir(const db::DbPool& pool, std::string_view name, std::string_view id);

// The role's directory when its pakt_path names an existing directory.
std::optional<std::filesystem::path> existing_role_dir(const std::optional<std::string>& pakt_path);

// Removes the directory of a deleted role when it lies inside the data directory's role folders and no
// other row names it; a failure is logged WARN "failed to remove role directory".
void remove_role_dir(const db::DbPool& pool, std::string_view id, const std::string& pakt_path);

// Held while a route reads, changes and writes back one role's configuration, so that two changes cannot
// each write back a configuration missing the other's.
std::unique_lock<std::mutex> lock_role_config(std::string_view role_id);

}  // namespace vexo::server::handlers::roles
