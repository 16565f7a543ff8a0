#pragma once
// Whether a dependency is already on this machine: a workflow in the database, a skill among the user's or
// the store's skill files.
#include "server/deps/cascade.hpp"

namespace vexo::server::deps {

// Lookup errors count as absent; names that could leave the skill folders ("..", a leading "/", NUL, an
// empty component) count as absent too.
bool is_present(const DepRef& dep, const CascadeServices& services);

}  // namespace vexo::server::deps
