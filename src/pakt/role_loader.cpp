/*
 * Turns role directories on disk into LoadedRole records, leaving the parsing to
 * role::load_role_md. User roles come from one listing of the root, installed roles from a search
 * that calls load_role_dir for each directory it finds. Failures end up in the log and not in the
 * result: a user role that fails gives a warning, an installed candidate only a debug line.
 */
#include "pakt/role_loader.hpp"

#include "common/log.hpp"
#include "common/text.hpp"
#include "pakt/walk.hpp"

namespace vexo::pakt::role_loader {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRoleLoaderLogTarget = "vexo_pakt::role_loader";

std::string display(const fs::path& path) { return common::text::to_utf8_lossy(path.native()); }

}  // namespace

std::vector<LoadedRole> load_roles(const fs::path& root) {
  std::vector<LoadedRole> roles;
  std::error_code ec;
  // A root that does not exist is normal and gives an empty list without a log line, unlike one
  // that exists but cannot be listed.
  if (!fs::exists(root, ec)) return roles;
  fs::directory_iterator it(root, ec);
  if (ec) {
    VLOG_WARN(kRoleLoaderLogTarget, "failed to read user roles directory",
              {{"error", common::text::to_utf8_lossy(ec.message())}, {"dir", display(root)}});
    return roles;
  }
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path dir = it->path();
    // Kept apart from ec, which belongs to the iteration, so that an entry that cannot be examined
    // is skipped without ending the listing.
    std::error_code entry_ec;
    if (!fs::is_directory(dir, entry_ec) || !fs::exists(dir / "ROLE.md", entry_ec)) continue;
    auto role = role::load_role_md(dir, true);
    if (!role) {
      VLOG_WARN(kRoleLoaderLogTarget, "failed to load user role",
                {{"path", display(dir)}, {"error", role.error().message()}});
      continue;
    }
    roles.push_back(std::move(*role));
  }
  return roles;
}

void load_role_dir(std::vector<LoadedRole>& roles, const fs::path& dir) {
  auto role = role::load_role_md(dir, false);
  if (!role) {
    VLOG_DEBUG(kRoleLoaderLogTarget, "skipping directory (not a role)",
               {{"path", display(dir)}, {"error", role.error().message()}});
    return;
  }
  roles.push_back(std::move(*role));
}

std::vector<LoadedRole> load_installed_roles(const fs::path& root) {
  std::vector<LoadedRole> roles;
  std::error_code ec;
  if (!fs::exists(root, ec)) return roles;
  reader::find_artifact_dirs(root, "ROLE.md", [&](const fs::path& dir) { load_role_dir(roles, dir); });
  return roles;
}

}  // namespace vexo::pakt::role_loader
