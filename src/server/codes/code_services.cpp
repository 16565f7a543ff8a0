#include "server/codes/code_services.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "pakt/registry.hpp"
#include "server/codes/activate_cloud.hpp"
#include "server/deps/cascade.hpp"

namespace vexo::server::codes {
namespace {

// The signing-key cache of a cloud when the server runs without an app registry (whose cache is the one
// normally used): one per API URL for the life of the process.
pakt::SigningKeyCache& standalone_signing_keys(const std::string& api_url) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<pakt::SigningKeyCache>> caches;
  std::lock_guard lock(mutex);
  auto& cache = caches[api_url];
  if (!cache) cache = std::make_unique<pakt::SigningKeyCache>(api_url);
  return *cache;
}

}  // namespace

CodeServices code_services(const AppState& state) {
  CodeServices services;
  services.start_job = [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
  services.install_dependencies = [state](std::vector<deps::DepRef> refs) {
    deps::VisitedSet visited;
    deps::install_dependencies(std::move(refs), deps::cascade_services(state), visited);
  };
  services.connect = connect_with_code;
  auto* registry_keys = state.app_registry ? state.app_registry->signing_keys() : nullptr;
  services.signing_keys = registry_keys ? registry_keys : &standalone_signing_keys(state.config.corvanet.api_url);
  return services;
}

}  // namespace vexo::server::codes
