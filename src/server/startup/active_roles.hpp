#pragma once
// The active-roles registry's records: built from a role's stored texts by every writer (activation,
// creation, duplication, start-up), and the start-up pass that restores every enabled role.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "agent/runner.hpp"
#include "db/pool.hpp"

namespace vexo::server {

// The record of a role: its persona is the ROLE.md body (the whole text when the front matter does not
// read); the configuration is read from `frontmatter` when one is given and it parses.
agent::RoleEntry active_role_entry(std::string id, std::string name, std::string role_md,
                                   std::optional<std::string_view> frontmatter);

// Puts every enabled stored role (the first 1000) into the registry in one pass under its write lock, each
// with its configuration when that parses; returns how many. A failure to list the roles restores none.
std::size_t restore_active_roles(const db::DbPool& db, agent::SharedRoles& roles);

}  // namespace vexo::server
