/*
 * Turns the YAML configuration text into one Config record. Each section has a reader that starts
 * from a record holding its defaults, binds key names to that record's members and lets the shared
 * record walker store the values that occur. The root reader does the same one level up, with the
 * section readers as its field readers. Config::from_yaml runs the stages in a fixed order: expand
 * placeholders, parse, read, complete empty values, then let environment variables win. The first
 * failure ends the run and its message travels up through std::expected, so a caller gets a
 * complete record or an error.
 */
#include "config/app_config.hpp"

#include <functional>
#include <initializer_list>

#include "common/embedded.hpp"
#include "common/random.hpp"
#include "common/text.hpp"
#include "common/yaml.hpp"
#include "config/data_dir.hpp"
#include "config/embedded_files.hpp"
#include "config/env_placeholders.hpp"
#include "platform/env.hpp"

namespace vexo::config {

namespace {

namespace yaml = common::yaml;

using AppConfigStep = std::expected<void, std::string>;

// One key of a record and how its value is stored.
struct AppConfigField {
  // A view, not a copy: the text must outlive the field, which holds for the string literals used
  // here.
  std::string_view key;
  // Stores the value in its target or returns the reader's error. The std::function hides the
  // target's type, so one list can mix strings, numbers and whole sections.
  std::function<AppConfigStep(const yaml::Node&)> read;
};

// Binds a key to a target through a reader that returns std::expected. The reader's value type
// only has to be assignable to T, which is how read_text can fill an optional string.
template <typename T, typename Reader>
AppConfigField app_config_field(std::string_view key, T& target, Reader reader) {
  // The target is held by reference, so the field must not outlive the record it points into. The
  // callers here build the list inside the app_config_record call, while their record is a local.
  return {key, [&target, reader](const yaml::Node& node) -> AppConfigStep {
            auto value = reader(node);
            // Leaves before the assignment, so a value that fails to read does not disturb the
            // default in the target.
            if (!value) return std::unexpected(value.error());
            target = std::move(*value);
            return {};
          }};
}

// Takes any scalar as written, so an unquoted true in a switch such as CSRFEnabled is stored as
// the text "true", not as a boolean.
AppConfigField app_config_text(std::string_view key, std::string& target) {
  return app_config_field(key, target, yaml::read_text);
}
// Values outside 0 to 65535 are errors, not wrapped: 70000 for SMTPPort fails as an invalid value
// that names u16.
AppConfigField app_config_u16(std::string_view key, std::uint16_t& target) {
  return app_config_field(key, target, yaml::read_u16);
}
AppConfigField app_config_u32(std::string_view key, std::uint32_t& target) {
  return app_config_field(key, target, yaml::read_u32);
}
AppConfigField app_config_u64(std::string_view key, std::uint64_t& target) {
  return app_config_field(key, target, yaml::read_u64);
}
// Signed, so a negative number is stored here, while the u16, u32 and u64 fields refuse it.
AppConfigField app_config_i64(std::string_view key, std::int64_t& target) {
  return app_config_field(key, target, yaml::read_i64);
}
AppConfigField app_config_bool(std::string_view key, bool& target) {
  return app_config_field(key, target, yaml::read_bool);
}

// Reads a record's keys into the targets; keys that did not occur keep what the targets held (the
// defaults). Unknown keys are skipped, a repeated key fails.
AppConfigStep app_config_record(const yaml::Node& node, std::string_view record,
                                std::initializer_list<AppConfigField> fields) {
  // Capturing the list by reference is enough because the handler is used only during this call.
  return yaml::read_record(
      node, record, [&fields](std::string_view key, const yaml::Node& value) -> std::expected<bool, std::string> {
        for (const auto& field : fields) {
          if (field.key != key) continue;
          if (auto done = field.read(value); !done) return std::unexpected(done.error());
          return true;
        }
        // False tells the walker that the key is not one of the record's own, so it is passed over
        // and may even repeat without an error.
        return false;
      });
}

// ---- Sections ----

std::expected<AppConfig, std::string> app_config_read_app(const yaml::Node& node) {
  AppConfig app;
  auto done = app_config_record(
      node, "struct AppConfig",
      {app_config_text("BaseURL", app.base_url), app_config_text("Domain", app.domain),
       app_config_text("ProductionMode", app.production_mode), app_config_text("AdminEmail", app.admin_email)});
  if (!done) return std::unexpected(done.error());
  return app;
}

std::expected<AuthConfig, std::string> app_config_read_auth(const yaml::Node& node) {
  // Constructing the record already puts the per-process secret in place, so a section without
  // AccessSecret keeps that one.
  AuthConfig auth;
  auto done = app_config_record(
      node, "struct AuthConfig",
      {app_config_text("AccessSecret", auth.access_secret), app_config_i64("AccessExpire", auth.access_expire),
       app_config_i64("RefreshTokenExpire", auth.refresh_token_expire)});
  if (!done) return std::unexpected(done.error());
  return auth;
}

std::expected<DatabaseConfig, std::string> app_config_read_database(const yaml::Node& node) {
  DatabaseConfig database;
  // Remembers whether the key occurred. The fresh DatabaseConfig replaces the whole section in
  // Config and starts with an empty path, so an absent key needs the default filled in again here.
  // A key given with empty text passes through and is filled by app_config_complete.
  std::optional<std::string> path;
  auto done = app_config_record(node, "struct DatabaseConfig", {app_config_field("SQLitePath", path, yaml::read_text)});
  if (!done) return std::unexpected(done.error());
  database.sqlite_path = path ? std::move(*path) : default_sqlite_path();
  return database;
}

std::expected<FeaturesConfig, std::string> app_config_read_features(const yaml::Node& node) {
  FeaturesConfig features;
  auto done = app_config_record(node, "struct FeaturesConfig",
                                {app_config_text("NotificationsEnabled", features.notifications_enabled),
                                 app_config_text("OAuthEnabled", features.oauth_enabled)});
  if (!done) return std::unexpected(done.error());
  return features;
}

std::expected<CorvanetConfig, std::string> app_config_read_corvanet(const yaml::Node& node) {
  CorvanetConfig corvanet;
  auto done = app_config_record(
      node, "struct CorvanetConfig",
      {app_config_text("Enabled", corvanet.enabled), app_config_text("ApiURL", corvanet.api_url),
       app_config_text("QuorlURL", corvanet.quorl_url), app_config_text("CommsURL", corvanet.comms_url)});
  if (!done) return std::unexpected(done.error());
  return corvanet;
}

std::expected<AppOAuthProviderConfig, std::string> app_config_read_provider(const yaml::Node& node) {
  AppOAuthProviderConfig provider;
  auto done = app_config_record(
      node, "struct AppOAuthProviderConfig",
      {app_config_text("ClientID", provider.client_id), app_config_text("ClientSecret", provider.client_secret),
       app_config_text("TenantID", provider.tenant_id)});
  if (!done) return std::unexpected(done.error());
  return provider;
}

// A map from provider name to credentials; a name given twice keeps its later entry.
std::expected<std::map<std::string, AppOAuthProviderConfig>, std::string> app_config_read_app_oauth(
    const yaml::Node& node) {
  std::map<std::string, AppOAuthProviderConfig> providers;
  // A bare "AppOAuth:" means no providers. A "~" is a scalar with text, so it falls through to the
  // invalid-type error below.
  if (node.is_plain_empty()) return providers;
  if (node.kind != yaml::Node::Kind::Mapping) return std::unexpected(yaml::invalid_type(node, "a map"));
  for (const auto& [key, value] : node.entries) {
    // The keys are provider names chosen by the configuration, so they are read as data, not
    // matched against a field list. A key that is a mapping or sequence is therefore an error
    // here, whereas read_record skips it.
    auto name = yaml::read_text(key);
    if (!name) return std::unexpected(name.error());
    auto provider = app_config_read_provider(value);
    if (!provider) return std::unexpected(provider.error());
    // insert would keep the first entry of a repeated name. The earlier entry is still read in
    // full, so a bad value in it fails the whole map.
    providers.insert_or_assign(std::move(*name), std::move(*provider));
  }
  return providers;
}

std::expected<LogConfig, std::string> app_config_read_log(const yaml::Node& node) {
  LogConfig log;
  auto done = app_config_record(node, "struct LogConfig",
                                {app_config_text("Mode", log.mode), app_config_text("Encoding", log.encoding),
                                 app_config_text("Level", log.level), app_config_bool("Stat", log.stat)});
  if (!done) return std::unexpected(done.error());
  return log;
}

std::expected<OAuthConfig, std::string> app_config_read_oauth(const yaml::Node& node) {
  OAuthConfig oauth;
  auto done = app_config_record(node, "struct OAuthConfig",
                                {app_config_text("GoogleEnabled", oauth.google_enabled),
                                 app_config_text("GoogleClientID", oauth.google_client_id),
                                 app_config_text("GoogleClientSecret", oauth.google_client_secret),
                                 app_config_text("GitHubEnabled", oauth.github_enabled),
                                 app_config_text("GitHubClientID", oauth.github_client_id),
                                 app_config_text("GitHubClientSecret", oauth.github_client_secret),
                                 app_config_text("CallbackBaseURL", oauth.callback_base_url)});
  if (!done) return std::unexpected(done.error());
  return oauth;
}

std::expected<EmailConfig, std::string> app_config_read_email(const yaml::Node& node) {
  EmailConfig email;
  auto done = app_config_record(
      node, "struct EmailConfig",
      {app_config_text("SMTPHost", email.smtp_host), app_config_u16("SMTPPort", email.smtp_port),
       app_config_text("SMTPUser", email.smtp_user), app_config_text("SMTPPass", email.smtp_pass),
       app_config_text("FromAddress", email.from_address), app_config_text("FromName", email.from_name),
       app_config_text("ReplyTo", email.reply_to), app_config_text("BaseURL", email.base_url)});
  if (!done) return std::unexpected(done.error());
  return email;
}

std::expected<SecurityConfig, std::string> app_config_read_security(const yaml::Node& node) {
  SecurityConfig s;
  auto done = app_config_record(
      node, "struct SecurityConfig",
      {app_config_text("CSRFEnabled", s.csrf_enabled), app_config_text("CSRFSecret", s.csrf_secret),
       app_config_i64("CSRFTokenExpiry", s.csrf_token_expiry),
       app_config_text("CSRFSecureCookie", s.csrf_secure_cookie),
       app_config_text("RateLimitEnabled", s.rate_limit_enabled),
       app_config_u32("RateLimitRequests", s.rate_limit_requests),
       app_config_u32("RateLimitInterval", s.rate_limit_interval), app_config_u32("RateLimitBurst", s.rate_limit_burst),
       app_config_u32("AuthRateLimitRequests", s.auth_rate_limit_requests),
       app_config_u32("AuthRateLimitInterval", s.auth_rate_limit_interval),
       app_config_text("EnableSecurityHeaders", s.enable_security_headers),
       app_config_text("ContentSecurityPolicy", s.content_security_policy),
       app_config_text("AllowedOrigins", s.allowed_origins), app_config_text("ForceHTTPS", s.force_https),
       app_config_i64("MaxRequestBodySize", s.max_request_body_size),
       app_config_u32("MaxURLLength", s.max_url_length)});
  if (!done) return std::unexpected(done.error());
  return s;
}

// Absent for a plain empty, ~, null, Null or NULL; any other scalar is the id text.
std::expected<std::optional<std::string>, std::string> app_config_read_extension_id(const yaml::Node& node) {
  // Tested before reading as text, since read_text would turn ~ into an id of that one character.
  // A quoted '' is not null and gives an id that is present but empty.
  if (node.is_null()) return std::optional<std::string>();
  auto text = yaml::read_text(node);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

// ---- The whole record ----

std::expected<Config, std::string> app_config_read(const yaml::Node& root) {
  // Sections missing from the text keep these values. A section that occurs is replaced as a whole
  // by its reader's record, which begins from the same member defaults.
  Config config = Config::defaults();
  auto done = app_config_record(
      root, "struct Config",
      {app_config_text("Name", config.name), app_config_text("Host", config.host), app_config_u16("Port", config.port),
       app_config_u64("Timeout", config.timeout), app_config_field("App", config.app, app_config_read_app),
       app_config_field("Auth", config.auth, app_config_read_auth),
       app_config_field("Database", config.database, app_config_read_database),
       app_config_field("Security", config.security, app_config_read_security),
       app_config_field("Email", config.email, app_config_read_email),
       app_config_field("OAuth", config.oauth, app_config_read_oauth),
       app_config_field("Features", config.features, app_config_read_features),
       app_config_field("Corvanet", config.corvanet, app_config_read_corvanet),
       app_config_field("AppOAuth", config.app_oauth, app_config_read_app_oauth),
       app_config_field("Log", config.log, app_config_read_log),
       app_config_field("BrowserExtensionId", config.browser_extension_id, app_config_read_extension_id)});
  if (!done) return std::unexpected(done.error());
  return config;
}

// Fills values that are still empty or zero after reading, whether the text gave them so or no
// default was available.
void app_config_complete(Config& config) {
  if (config.host.empty()) config.host = std::string(kDefaultHost);
  if (config.port == 0) config.port = kDefaultPort;
  if (config.app.domain.empty()) config.app.domain = std::string(kDefaultDomain);
  if (config.app.base_url.empty()) config.app.base_url = "http://localhost:" + std::to_string(config.port);
  if (config.database.sqlite_path.empty()) config.database.sqlite_path = default_sqlite_path();
  // No process may sign tokens with a secret that anyone can read in the program or that is empty.
  if (config.auth.access_secret.empty() || config.auth.access_secret == kAccessSecretPlaceholder) {
    // The same value that a default AuthConfig holds, so all records completed in one process
    // agree on it.
    config.auth.access_secret = AuthConfig::process_secret();
  }
}

// A variable that is set to valid UTF-8 replaces the value, even when empty.
void app_config_override(std::string& target, std::string_view variable) {
  if (auto value = platform::env::var(variable)) target = std::move(*value);
}

}  // namespace

std::string AuthConfig::process_secret() {
  // A function-local static is initialized once even when threads race for the first call. Drawing
  // anew on each call would make two default records compare unequal and give each its own signing
  // secret.
  static const std::string secret = common::random::hex_token(32);
  return secret;
}

bool CorvanetConfig::is_enabled() const {
  // Invalid bytes are replaced before trimming and lower-casing. " YES " becomes "yes" and counts
  // as on, while "on" or "enabled" match nothing in the list and count as off.
  const std::string valid = common::text::to_utf8_lossy(enabled);
  const std::string value = common::text::to_lower(common::text::trim(valid));
  return value.empty() || value == "1" || value == "yes" || value == "true";
}

Config Config::defaults() {
  Config config;
  config.database.sqlite_path = default_sqlite_path();
  return config;
}

std::expected<Config, common::AppError> Config::from_yaml(std::string_view text) {
  // Runs on the raw text before parsing, so the line and column in later messages refer to the
  // expanded text.
  auto expanded = expand_env_placeholders(text);
  if (!expanded) return std::unexpected(common::AppError::config("env expansion: " + expanded.error()));
  auto document = yaml::parse_document(*expanded);
  if (!document) return std::unexpected(common::AppError::config("yaml parse: " + document.error()));
  auto config = app_config_read(*document);
  // Carries the same "yaml parse" prefix as a syntax error, so a wrong type or a repeated key
  // looks like a parse failure to the caller.
  if (!config) return std::unexpected(common::AppError::config("yaml parse: " + config.error()));
  app_config_complete(*config);
  // The overrides come after completion and nothing refills them, so a variable set to empty text
  // leaves that URL empty.
  app_config_override(config->corvanet.api_url, "CORVANET_API_URL");
  app_config_override(config->corvanet.quorl_url, "CORVANET_QUORL_URL");
  app_config_override(config->corvanet.comms_url, "CORVANET_COMMS_URL");
  // The local is an expected with a string error, a different type from the result, so the Config
  // is moved out of it.
  return std::move(*config);
}

std::string default_sqlite_path() {
  auto dir = data_dir();
  // Having no data directory is not an error here. The path stays empty through
  // app_config_complete too, so from_yaml can succeed with an empty database path.
  if (!dir) return {};
  return common::text::to_utf8_lossy((*dir / "data" / "vexo.db").string());
}

std::string embedded_config_text() {
  // A missing entry gives empty text and no error of its own. from_yaml then reports it, because
  // parse_document demands exactly one document.
  return common::embedded::read(embedded_files(), "config.yaml").value_or(std::string());
}

}  // namespace vexo::config
