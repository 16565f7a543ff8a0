#pragma once
// Lists the roles that exist as files: user roles are the immediate subdirectories of the user roles root
// holding "ROLE.md"; installed roles are found at any depth below the installed root by the caller, with
// load_role_dir as the visitor of reader::find_artifact_dirs. Nothing fails: a role that does not load is
// logged and left out.
#include <filesystem>
#include <vector>

#include "pakt/role.hpp"

namespace vexo::pakt::role_loader {

// The user roles below root, in listing order (is_user true).
std::vector<LoadedRole> load_roles(const std::filesystem::path& root);

// Loads the candidate directory as an installed role (is_user false) and appends it, or logs at DEBUG.
void load_role_dir(std::vector<LoadedRole>& roles, const std::filesystem::path& dir);

// The installed roles below root: every directory holding ROLE.md (any letter case), found depth first.
std::vector<LoadedRole> load_installed_roles(const std::filesystem::path& root);

}  // namespace vexo::pakt::role_loader
