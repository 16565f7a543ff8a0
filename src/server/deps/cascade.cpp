/*
 * Installs a list of dependencies and, recursively, those of each workflow it installs. Every
 * reference passes the same gates in order: seen before, already present, a marketplace reference,
 * allowed to install, then connect and redeem. The visited set is shared by all levels, which
 * stops cycles, and the counts of nested levels are added to their parent's. Events go to the hub
 * along the way, and to_json turns the result tree into the answer.
 */
#include "server/deps/cascade.hpp"

#include <nlohmann/json.hpp>

#include "common/text.hpp"
#include "config/defaults.hpp"
#include "db/queries/settings.hpp"
#include "db/queries/workflows.hpp"
#include "server/app_state.hpp"
#include "server/deps/collectors.hpp"
#include "server/deps/presence.hpp"
#include "workflow/definition.hpp"

namespace vexo::server::deps {
namespace {

bool is_marketplace_reference(std::string_view reference) {
  if (reference.empty()) return false;
  return reference.starts_with('@') || reference.starts_with("SKIL-") || reference.starts_with("WORK-") ||
         reference.starts_with("ROLE-");
}

// Settings that cannot be read or do not exist count as not autonomous, so dependencies then wait
// for approval.
bool autonomous_mode(const db::DbPool& pool) {
  auto settings = db::queries::get_settings(pool);
  return settings && *settings && (*settings)->autonomous_mode == 1;
}

// Only workflows are followed further. The definition comes from the database under the redeemed
// artifact's id, so the redeemer must have stored it by then. A missing or unreadable definition
// means no children; the workflow itself still counts as installed.
std::vector<DepRef> children_of(const DepRef& dep, const RedeemAnswer& answer, const db::DbPool& pool) {
  if (dep.dep_type != DepType::Workflow) return {};
  auto row = db::queries::get_workflow(pool, answer.artifact_id);
  if (!row || !*row) return {};
  auto definition = workflow::WorkflowDef::parse((*row)->definition);
  if (!definition) return {};
  return collect_workflow_dependencies(*definition);
}

nlohmann::json dep_event(const DepRef& dep) {
  return nlohmann::json{{"depType", std::string(text_form(dep.dep_type))}, {"reference", dep.reference}};
}

// States without details become plain strings, while the two that carry text become an object with
// one key, so a reader of the JSON must handle both forms.
nlohmann::json status_json(const InstallStatus& status) {
  struct Visitor {
    nlohmann::json operator()(const InstallStatus::AlreadyInstalled&) const { return "already_installed"; }
    nlohmann::json operator()(const InstallStatus::Installed&) const { return "installed"; }
    nlohmann::json operator()(const InstallStatus::PendingApproval&) const { return "pending_approval"; }
    nlohmann::json operator()(const InstallStatus::Failed& f) const { return {{"failed", {{"error", f.error}}}}; }
    nlohmann::json operator()(const InstallStatus::Unresolvable& u) const {
      return {{"unresolvable", {{"reason", u.reason}}}};
    }
  };
  return std::visit(Visitor{}, status.value);
}

nlohmann::json result_json(const InstallResult& result) {
  nlohmann::json out = {{"dep", to_json(result.dep)}, {"status", status_json(result.status)}};
  // The children key is left out when there are none, not written as an empty array.
  if (!result.children.empty()) {
    auto children = nlohmann::json::array();
    for (const auto& child : result.children) children.push_back(result_json(child));
    out["children"] = std::move(children);
  }
  return out;
}

}  // namespace

CascadeServices cascade_services(const AppState& state) {
  CascadeServices services{state.db, {}, cloud_redeemer(state), std::nullopt, std::nullopt};
  if (auto hub = state.hub) {
    // The callback captures its own copy of the hub pointer and does not refer back to the state.
    // Without a hub, publish stays unset and the cascade skips its events.
    services.publish = [hub](const std::string& type, const nlohmann::json& data) { hub->send(type, data); };
  }
  if (auto user = config::defaults::user_dir()) services.user_skills_dir = *user / "skills";
  if (auto store = config::defaults::vexo_dir()) services.store_skills_dir = *store / "skills";
  return services;
}

// Works through one level and calls itself for the children of each installed entry. Entries
// already present or unresolvable appear in the results but change no counter.
InstallResults install_cascade(std::vector<DepRef> deps, const CascadeServices& services, VisitedSet& visited,
                               bool approved) {
  // An explicit approval short-circuits the settings query; otherwise each level reads the setting
  // afresh.
  const bool auto_install = approved || autonomous_mode(services.pool);
  const auto publish = [&](const std::string& type, const nlohmann::json& data) {
    if (services.publish) services.publish(type, data);
  };
  InstallResults level;
  for (auto& dep : deps) {
    // The type is part of the key, so a skill and a workflow with the same reference are distinct.
    // The key is inserted before any work, so a workflow that leads back to itself ends here. A
    // repeat is dropped without a result entry.
    if (!visited.insert(std::string(text_form(dep.dep_type)) + ":" + dep.reference).second) continue;
    if (is_present(dep, services)) {
      level.results.push_back({std::move(dep), {InstallStatus::AlreadyInstalled{}}, {}});
      continue;
    }
    // Tested after the presence check, so a simple name that is present is reported as installed,
    // and only an absent one as unresolvable.
    if (!is_marketplace_reference(dep.reference)) {
      std::string reason = "'" + dep.reference + "' is a built-in or simple name, not a marketplace ref";
      level.results.push_back({std::move(dep), {InstallStatus::Unresolvable{std::move(reason)}}, {}});
      continue;
    }
    if (!auto_install) {
      // The event is built before dep is moved into the result; the branches below keep the same
      // order.
      publish("dep_pending", dep_event(dep));
      level.pending_count += 1;
      level.results.push_back({std::move(dep), {InstallStatus::PendingApproval{}}, {}});
      continue;
    }

    const std::string prefix = dep.dep_type == DepType::Skill ? "install_skill: " : "install_workflow: ";
    std::optional<std::string> failure;
    std::optional<RedeemAnswer> answer;
    // The first obstacle in the chain sets failure, and connect has to succeed before redeem is
    // tried. Exactly one of failure and answer is set afterwards, which is why answer can be
    // dereferenced below.
    if (!services.redeemer) {
      failure = "cloud client not available yet";
    } else if (auto connected = services.redeemer->connect(); !connected) {
      failure = connected.error();
    } else if (auto redeemed = services.redeemer->redeem(dep.reference); !redeemed) {
      failure = prefix + redeemed.error();
    } else if (redeemed->status == "payment_required") {
      // A redeem that asks for payment installs nothing.
      failure = prefix + "requires payment. Checkout: " + redeemed->checkout_url.value_or("");
    } else {
      answer = std::move(*redeemed);
    }
    if (failure) {
      auto data = dep_event(dep);
      data["error"] = *failure;
      publish("dep_failed", data);
      level.failed_count += 1;
      level.results.push_back({std::move(dep), {InstallStatus::Failed{std::move(*failure)}}, {}});
      continue;
    }

    publish("dep_installed", dep_event(dep));
    level.installed_count += 1;
    // Must run before dep is moved into the results, since children_of reads it. The parent's
    // event has already gone out, so listeners hear of a workflow before its children.
    auto nested = install_cascade(children_of(dep, *answer, services.pool), services, visited, approved);
    // A workflow with one installed and one failed child adds 2 to installed and 1 to failed at
    // this level.
    level.installed_count += nested.installed_count;
    level.pending_count += nested.pending_count;
    level.failed_count += nested.failed_count;
    level.results.push_back({std::move(dep), {InstallStatus::Installed{}}, std::move(nested.results)});
  }
  // Each level publishes this, even one without entries, so listeners get several per cascade; the
  // outermost comes last and holds the full totals.
  publish("dep_cascade_complete",
          nlohmann::json{
              {"installed", level.installed_count}, {"pending", level.pending_count}, {"failed", level.failed_count}});
  return level;
}

InstallResults install_dependencies(std::vector<DepRef> deps, const CascadeServices& services, VisitedSet& visited) {
  return install_cascade(std::move(deps), services, visited, false);
}

InstallResults install_approved_dependencies(std::vector<DepRef> deps, const CascadeServices& services,
                                             VisitedSet& visited) {
  return install_cascade(std::move(deps), services, visited, true);
}

// "@user/pack/lint@2" is cut at the second "@" and then after the last slash, giving "lint". The
// search starts at 1 to pass over the leading "@". Without a slash the "@" stays, so "@lint" is
// returned as it is. The result is a view into the argument and must not outlive its text.
std::string_view short_name(std::string_view reference) {
  if (reference.empty() || !reference.starts_with('@')) return reference;
  std::string_view cut = reference;
  if (const auto at = reference.find('@', 1); at != std::string_view::npos) cut = reference.substr(0, at);
  const auto slash = cut.rfind('/');
  return slash == std::string_view::npos ? cut : cut.substr(slash + 1);
}

nlohmann::json to_json(const InstallResults& results) {
  auto list = nlohmann::json::array();
  for (const auto& result : results.results) list.push_back(result_json(result));
  return nlohmann::json{{"results", std::move(list)},
                        {"installed_count", results.installed_count},
                        {"pending_count", results.pending_count},
                        {"failed_count", results.failed_count}};
}

}  // namespace vexo::server::deps
