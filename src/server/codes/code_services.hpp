#pragma once
// What the install-code steps hand work to: background jobs that outlive the request and are never awaited, the
// dependency cascade, the connect step, and the package signing key. The server's are built from its state;
// tests put recorders and fakes in their place.
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "pakt/signing_key_cache.hpp"
#include "server/app_state.hpp"
#include "server/deps/dep_ref.hpp"

namespace vexo::server::codes {

// The log target of the install-code steps.
inline constexpr std::string_view kCodesTarget = "vexo_server::codes";

// Starts a job that runs on its own and is never awaited.
using JobStarter = std::function<void(std::function<void()>)>;
// Installs the dependencies of a product that was just installed (the cascade without approval).
using DependencyInstaller = std::function<void(std::vector<deps::DepRef>)>;
// Connects this installation to the cloud account of a connect code; returns the bot id.
using ConnectStep = std::function<std::expected<std::string, common::AppError>(const AppState&, std::string_view)>;

struct CodeServices {
  JobStarter start_job;
  DependencyInstaller install_dependencies;
  ConnectStep connect;
  pakt::SigningKeyCache* signing_keys = nullptr;  // never null in a built value
};

// The server's: a detached thread per job, deps::install_dependencies over a copy of the state, the connect
// step, and the app registry's signing-key cache (or one for the configured cloud when no registry exists).
CodeServices code_services(const AppState& state);

}  // namespace vexo::server::codes
