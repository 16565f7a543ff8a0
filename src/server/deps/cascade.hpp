#pragma once
// The cascade installer: each dependency is looked for on this machine, held for approval or redeemed at the
// cloud, and a redeemed workflow's own dependencies are handled one level deeper. Every step is announced to
// the UI ("dep_pending", "dep_installed", "dep_failed", "dep_cascade_complete").
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "db/pool.hpp"
#include "server/deps/dep_ref.hpp"
#include "server/deps/redeemer.hpp"

namespace vexo::server {
struct AppState;
}

namespace vexo::server::deps {

struct InstallStatus {
  struct AlreadyInstalled {};
  struct Installed {};
  struct PendingApproval {};
  struct Failed {
    std::string error;
  };
  struct Unresolvable {
    std::string reason;
  };
  std::variant<AlreadyInstalled, Installed, PendingApproval, Failed, Unresolvable> value;
};

struct InstallResult {
  DepRef dep;
  InstallStatus status;
  std::vector<InstallResult> children;  // the nested level of an installed dependency
};

struct InstallResults {
  std::vector<InstallResult> results;
  std::uint64_t installed_count = 0;  // this level and all below
  std::uint64_t pending_count = 0;
  std::uint64_t failed_count = 0;
};

// What a cascade works with.
struct CascadeServices {
  db::DbPool pool;
  std::function<void(const std::string& type, const nlohmann::json& data)> publish;  // UI events
  std::shared_ptr<Redeemer> redeemer;
  std::optional<std::filesystem::path> user_skills_dir;   // <data>/user/skills
  std::optional<std::filesystem::path> store_skills_dir;  // <data>/vexo/skills
};

// The services of the running server: its pool, its hub, the configured directories and the cloud redeemer.
CascadeServices cascade_services(const AppState& state);

// Keys "Skill:<reference>" / "Workflow:<reference>" of the dependencies one cascade has handled.
using VisitedSet = std::set<std::string>;

// One level; nested levels inherit the approval.
InstallResults install_cascade(std::vector<DepRef> deps, const CascadeServices& services, VisitedSet& visited,
                               bool approved);
InstallResults install_dependencies(std::vector<DepRef> deps, const CascadeServices& services, VisitedSet& visited);
InstallResults install_approved_dependencies(std::vector<DepRef> deps, const CascadeServices& services,
                                             VisitedSet& visited);

// The local short name of a reference: "@org/skills/pdf@1.2.0" gives "pdf"; other references are returned whole.
std::string_view short_name(std::string_view reference);

// The results document: members sorted by key, "children" only when not empty.
nlohmann::json to_json(const InstallResults& results);

}  // namespace vexo::server::deps
