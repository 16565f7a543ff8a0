// vexo-config-check: runs the configuration half of start-up against the data directory (VEXO_DATA_DIR, or
// the default one) and prints what it resolved. Secrets are never printed.
#include <cstdio>
#include <iostream>
#include <string>

#include "auth/credential.hpp"
#include "auth/keyring.hpp"
#include "common/log.hpp"
#include "config/app_config.hpp"
#include "config/cli_detect.hpp"
#include "config/data_dir.hpp"
#include "config/defaults.hpp"
#include "config/models.hpp"
#include "config/settings.hpp"
#include "db/pool.hpp"
#include "mcp/crypto.hpp"

namespace {

using namespace vexo;

void line(const std::string& key, const std::string& value) { std::cout << "  " << key << ": " << value << "\n"; }

// A program that is installed but fails its version probe still shows its path, so it can be told
// apart from one that is absent.
std::string cli_summary(const config::cli_detect::CliStatus& status) {
  if (!status.installed) return "not installed";
  return status.path.string() + (status.version_ok ? " (" + status.version + ")" : " (version probe failed)");
}

}  // namespace

// Failures in config, settings, data directory or layout end the run at once with status 1 and a
// message on stderr. A database failure does not: the remaining checks are still reported, and it
// only decides the exit status at the end.
int main() {
  common::log::init_from_env();

  auto loaded = config::Config::from_yaml(config::embedded_config_text());
  if (!loaded) {
    std::cerr << "failed to load config: " << loaded.error().debug() << "\n";
    return 1;
  }
  config::Config cfg = std::move(*loaded);
  auto settings = config::Settings::load();
  if (!settings) {
    std::cerr << "failed to load settings: " << settings.error().debug() << "\n";
    return 1;
  }
  // These three values from the settings replace whatever the YAML held, so this must happen
  // before the report prints them.
  cfg.auth.access_secret = settings->access_secret;
  cfg.auth.access_expire = settings->access_expire;
  cfg.auth.refresh_token_expire = settings->refresh_token_expire;

  // The directory is dereferenced for the report and again when the key is loaded, so it has to be
  // checked first.
  const auto dir = config::data_dir();
  if (!dir) {
    std::cerr << dir.error().message() << "\n";
    return 1;
  }
  if (auto layout = config::defaults::ensure_layout(); !layout) {
    std::cerr << "layout: " << layout.error().message() << "\n";
    return 1;
  }

  std::cout << "data directory: " << dir->string() << "\n";
  std::cout << "configuration:\n";
  line("Name", cfg.name);
  line("Host", cfg.host);
  line("Port", std::to_string(cfg.port));
  line("Timeout", std::to_string(cfg.timeout));
  line("App.BaseURL", cfg.app.base_url);
  line("App.Domain", cfg.app.domain);
  // Only the length is shown; a secret of 32 characters prints as "32 characters (hidden)".
  line("Auth.AccessSecret", std::to_string(cfg.auth.access_secret.size()) + " characters (hidden)");
  line("Auth.AccessExpire", std::to_string(cfg.auth.access_expire));
  line("Auth.RefreshTokenExpire", std::to_string(cfg.auth.refresh_token_expire));
  line("Database.SQLitePath", cfg.database.sqlite_path);
  // Prints the configured text beside the on or off decision that is_enabled() reaches, so an
  // unexpected reading of the value is visible.
  line("Corvanet.Enabled", cfg.corvanet.enabled + (cfg.corvanet.is_enabled() ? " (on)" : " (off)"));
  line("Corvanet.ApiURL", cfg.corvanet.api_url);
  line("Corvanet.QuorlURL", cfg.corvanet.quorl_url);
  line("Corvanet.CommsURL", cfg.corvanet.comms_url);
  line("Log.Level", cfg.log.level);

  auto pool = db::open_database(cfg.database.sqlite_path);
  std::cout << "database: " << (pool ? "ready" : pool.error().message()) << "\n";

  std::cout << "bot id: " << config::defaults::ensure_bot_id() << "\n";
  // A failed lookup prints "no", just like a setup that is not complete.
  const auto setup = config::defaults::is_setup_complete();
  std::cout << "setup complete: " << (setup && *setup ? "yes" : "no") << "\n";

  const auto clis = config::cli_detect::detect_clis();
  std::cout << "agent programs:\n";
  line("claude", cli_summary(clis.claude));
  line("codex", cli_summary(clis.codex));
  line("gemini", cli_summary(clis.gemini));

  // Passing a callable leaves it to resolve_master_key whether and when load_key runs.
  const auto master = auth::keyring::resolve_master_key([&] { return mcp::crypto::load_key(*dir); });
  auth::credential::init_encryptor(master);
  std::cout << "master key: ready (hidden)\n";

  const auto models = config::models::load_models_config();
  // Adds up the list sizes, so a model listed under two providers counts twice. Lists of 3 and 2
  // print as 2 providers, 5 models.
  std::size_t model_count = 0;
  for (const auto& [provider, list] : models.providers) model_count += list.size();
  std::cout << "model catalogue: " << models.providers.size() << " providers, " << model_count << " models, "
            << models.cli_providers.size() << " command-line providers\n";
  // The pool is kept until here so that scripts can detect a database failure from the exit
  // status.
  return pool ? 0 : 1;
}
