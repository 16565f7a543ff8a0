#include "config/models.hpp"

#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "common/embedded.hpp"
#include "common/error.hpp"
#include "common/fs.hpp"
#include "common/log.hpp"
#include "config/data_dir.hpp"
#include "config/embedded_files.hpp"
#include "config/models_io.hpp"

namespace vexo::config::models {

namespace {

constexpr const char* kModelsTarget = "vexo_config::models";
constexpr const char* kModelsFileName = "models.yaml";
constexpr const char* kGatewayProvider = "quorl";

// Fills what a saved catalogue may not lose for good: the command-line providers when the file has none,
// and the gateway's models when the file has no gateway entry at all (an empty list is the user's choice).
void models_merge_builtin(ModelsConfig& config, const ModelsConfig& builtin) {
  if (config.cli_providers.empty() && !builtin.cli_providers.empty()) config.cli_providers = builtin.cli_providers;
  if (!config.providers.contains(kGatewayProvider)) {
    if (auto it = builtin.providers.find(kGatewayProvider); it != builtin.providers.end()) {
      config.providers.emplace(kGatewayProvider, it->second);
    }
  }
}

void models_strip_prefix(std::string& id, std::string_view prefix) {
  if (id.starts_with(prefix)) id.erase(0, prefix.size());
}

// Older files name gateway models with routing prefixes and by the gateway's own name; the gateway now
// expects the bare model ids.
void models_rewrite_gateway_ids(ModelsConfig& config) {
  auto it = config.providers.find(kGatewayProvider);
  if (it == config.providers.end()) return;
  for (auto& model : it->second) {
    models_strip_prefix(model.id, "quorl/");
    models_strip_prefix(model.id, "corvanet/");
    if (model.id == "quorl") {
      model.id = "vexo-1";
      if (model.display_name == "Quorl") model.display_name = "Vexo 1";
    }
  }
}

// A file with every write permission bit cleared is read-only to us too, even where the process could
// replace it (the atomic write renames over the file, and a privileged user may write anyway).
std::expected<void, std::error_code> models_check_writable(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::is_regular_file(status)) return {};
  using std::filesystem::perms;
  const auto write_bits = perms::owner_write | perms::group_write | perms::others_write;
  if ((status.permissions() & write_bits) == perms::none) {
    return std::unexpected(std::make_error_code(std::errc::permission_denied));
  }
  return {};
}

// A models.yaml that does not parse is the user's hand-edited file gone wrong: move it aside to
// models.yaml.bak rather than overwrite it.
std::expected<void, std::error_code> models_keep_broken_file(const std::filesystem::path& path) {
  auto bytes = common::fs::read_file(path);
  if (!bytes) return {};
  if (parse_models_yaml(*bytes)) return {};
  auto backup = path;
  backup += ".bak";
  std::error_code ec;
  std::filesystem::rename(path, backup, ec);
  if (ec) return std::unexpected(ec);
  VLOG_INFO(kModelsTarget, "kept the unparsable models.yaml as models.yaml.bak", {{"path", backup.string()}});
  return {};
}

// The file that a save replaces: the target of a symbolic link, so that a linked models.yaml stays linked.
std::filesystem::path models_write_target(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_symlink(path, ec)) return path;
  auto target = std::filesystem::canonical(path, ec);
  return ec ? path : target;
}

}  // namespace

std::optional<std::string> ModelsConfig::resolve_model(std::string_view provider_id) const {
  if (defaults) {
    auto matches = [&](const std::string& reference) -> std::optional<std::string> {
      const auto slash = reference.find('/');
      if (slash == std::string::npos || std::string_view(reference).substr(0, slash) != provider_id) return {};
      return reference.substr(slash + 1);
    };
    if (auto found = matches(defaults->primary)) return found;
    for (const auto& fallback : defaults->fallbacks) {
      if (auto found = matches(fallback)) return found;
    }
  }
  if (auto it = providers.find(std::string(provider_id)); it != providers.end() && !it->second.empty()) {
    return it->second.front().id;
  }
  return std::nullopt;
}

ModelsConfig default_models_config() {
  if (auto text = common::embedded::read(embedded_files(), kModelsFileName)) {
    if (auto parsed = parse_models_yaml(*text)) return std::move(*parsed);
  }
  ModelsConfig minimal;
  minimal.version = "1.0";
  return minimal;
}

ModelsConfig load_models_config() {
  auto dir = data_dir();
  if (!dir) return default_models_config();
  const auto path = *dir / kModelsFileName;
  auto bytes = common::fs::read_file(path);
  if (!bytes) return default_models_config();
  auto parsed = parse_models_yaml(*bytes);
  if (!parsed) {
    VLOG_WARN(kModelsTarget,
              "ignoring unparsable " + path.string() + " (using the built-in catalogue): " + parsed.error(),
              {{"path", path.string()}, {"error", parsed.error()}});
    return default_models_config();
  }
  models_merge_builtin(*parsed, default_models_config());
  models_rewrite_gateway_ids(*parsed);
  return std::move(*parsed);
}

std::expected<void, std::string> save_models_config(const ModelsConfig& config) {
  // Two saves in this process never interleave their check, backup and write.
  static std::mutex save_mutex;
  const std::lock_guard lock(save_mutex);

  auto dir = data_dir();
  if (!dir) return std::unexpected(dir.error().message());
  if (!dir->empty()) {
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (ec) return std::unexpected("failed to create data dir: " + common::system_error_text(ec));
  }
  auto document = emit_models_yaml(config);
  if (!document) return std::unexpected("failed to serialize: " + document.error());

  const auto path = models_write_target(*dir / kModelsFileName);
  const auto write_failed = [](std::error_code ec) {
    return std::unexpected("failed to write models.yaml: " + common::system_error_text(ec));
  };
  if (auto writable = models_check_writable(path); !writable) return write_failed(writable.error());
  if (auto kept = models_keep_broken_file(path); !kept) return write_failed(kept.error());
  if (auto written = common::fs::write_file_atomic(path, *document); !written) return write_failed(written.error());
  return {};
}

}  // namespace vexo::config::models
