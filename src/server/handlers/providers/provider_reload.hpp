#pragma once
// The rebuild of the live provider list after a change of what it is built from (a provider profile, a
// command-line program switch, the cloud sign-in). Everything is read and built first; the runner's list lock
// is taken only for the swap, so status readers and new runs are never held up by the building.
#include "server/app_state.hpp"
#include "server/startup/provider_factory.hpp"

namespace vexo::server::handlers::provider {

// Lists the profiles, reads models.yaml and detects the programs afresh, builds the list and installs it in
// the runner with the ids for the selector and the aliases start-up loaded (in effect until the next start).
// Never fails: a profile table that cannot be read is logged and the old list stays.
void reload_providers(const AppState& state);
// The same with other service addresses, for tests.
void reload_providers(const AppState& state, const ProviderEndpoints& endpoints);

}  // namespace vexo::server::handlers::provider
