#pragma once
// The application configuration: one YAML text compiled into the program, read once at start-up into a
// plain record that is shared read-only afterwards. Every key is optional and has a built-in default.
// Switches other than Log.Stat are kept as text, exactly as written.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace vexo::config {

inline constexpr std::uint16_t kDefaultPort = 27895;
inline constexpr std::string_view kDefaultHost = "127.0.0.1";
inline constexpr std::string_view kDefaultDomain = "localhost";
inline constexpr std::string_view kDefaultApiUrl = "https://api.corvanet.com";
inline constexpr std::string_view kDefaultQuorlUrl = "https://quorl.corvanet.com";
inline constexpr std::string_view kDefaultCommsUrl = "wss://comms.corvanet.com/ws";
// The stand-in that the configuration text holds for the token secret; it is never used as a key (see
// AuthConfig).
inline constexpr std::string_view kAccessSecretPlaceholder = "stubkey-filled-in-by-the-app-ok";

// App: public base URL, domain, production switch and administrator address.
struct AppConfig {
  std::string base_url = "http://localhost:27895";  // built from the fixed 27895, not from Config::port
  std::string domain = "localhost";
  std::string production_mode;
  std::string admin_email;
  bool operator==(const AppConfig&) const = default;
};

// Auth: token secret and lifetimes in seconds, replaced at start-up by the values of settings.json.
// The secret defaults to a random per-process value, and reading replaces the placeholder text or an empty
// secret with it, so a known built-in key can never sign tokens.
struct AuthConfig {
  std::string access_secret = process_secret();
  std::int64_t access_expire = 31536000;
  std::int64_t refresh_token_expire = 31536000;
  bool operator==(const AuthConfig&) const = default;

  // 64 random hexadecimal characters, drawn once per process.
  static std::string process_secret();
};

// Database: the SQLite file. A default-constructed record has an empty path; Config::defaults() and
// reading fill in default_sqlite_path().
struct DatabaseConfig {
  std::string sqlite_path;
  bool operator==(const DatabaseConfig&) const = default;
};

struct FeaturesConfig {
  std::string notifications_enabled = "true";
  std::string oauth_enabled;
  bool operator==(const FeaturesConfig&) const = default;
};

// Corvanet: the cloud service switch and its three URLs.
struct CorvanetConfig {
  std::string enabled = "true";
  std::string api_url = std::string(kDefaultApiUrl);
  std::string quorl_url = std::string(kDefaultQuorlUrl);
  std::string comms_url = std::string(kDefaultCommsUrl);
  bool operator==(const CorvanetConfig&) const = default;

  // On when Enabled, trimmed and lower-cased, is empty, "1", "yes" or "true".
  bool is_enabled() const;
};

// One entry of AppOAuth: OAuth client credentials of a provider.
struct AppOAuthProviderConfig {
  std::string client_id;
  std::string client_secret;
  std::string tenant_id;
  bool operator==(const AppOAuthProviderConfig&) const = default;
};

struct LogConfig {
  std::string mode = "console";
  std::string encoding = "plain";
  std::string level = "info";
  bool stat = false;
  bool operator==(const LogConfig&) const = default;
};

// OAuth: sign-in through outside identity providers. A non-empty client id makes a provider available.
struct OAuthConfig {
  std::string google_enabled;
  std::string google_client_id;
  std::string google_client_secret;
  std::string github_enabled;
  std::string github_client_id;
  std::string github_client_secret;
  std::string callback_base_url;
  bool operator==(const OAuthConfig&) const = default;
};

// Email: outgoing mail settings (carried, not acted on). The base URL names port 27458 on purpose.
struct EmailConfig {
  std::string smtp_host;
  std::uint16_t smtp_port = 587;
  std::string smtp_user;
  std::string smtp_pass;
  std::string from_address;
  std::string from_name = "vexo";
  std::string reply_to;
  std::string base_url = "http://localhost:27458";
  bool operator==(const EmailConfig&) const = default;
};

// Security: protections of the local API as configured (the API keeps its own effective values).
struct SecurityConfig {
  std::string csrf_enabled = "true";
  std::string csrf_secret;
  std::int64_t csrf_token_expiry = 43200;
  std::string csrf_secure_cookie = "true";
  std::string rate_limit_enabled = "true";
  std::uint32_t rate_limit_requests = 100;
  std::uint32_t rate_limit_interval = 60;
  std::uint32_t rate_limit_burst = 20;
  std::uint32_t auth_rate_limit_requests = 5;
  std::uint32_t auth_rate_limit_interval = 60;
  std::string enable_security_headers = "true";
  std::string content_security_policy;
  std::string allowed_origins;  // one text, not a list
  std::string force_https;
  std::int64_t max_request_body_size = 10485760;
  std::uint32_t max_url_length = 2048;
  bool operator==(const SecurityConfig&) const = default;
};

// The whole configuration (YAML keys Name, Host, Port, Timeout, App, Auth, Database, Security, Email,
// OAuth, Features, Corvanet, AppOAuth, Log, BrowserExtensionId).
struct Config {
  std::string name = "vexo";
  std::string host = std::string(kDefaultHost);
  std::uint16_t port = kDefaultPort;
  std::uint64_t timeout = 60000;  // milliseconds
  AppConfig app;
  AuthConfig auth;
  DatabaseConfig database;
  SecurityConfig security;
  EmailConfig email;
  OAuthConfig oauth;
  FeaturesConfig features;
  CorvanetConfig corvanet;
  std::map<std::string, AppOAuthProviderConfig> app_oauth;  // provider name -> credentials
  LogConfig log;
  std::optional<std::string> browser_extension_id;  // one more extension allowed to use native messaging
  bool operator==(const Config&) const = default;

  // Every built-in default, with the database at default_sqlite_path(). Creates nothing; never fails.
  static Config defaults();
  // Expands environment placeholders, reads the YAML (absent keys keep their defaults), completes empty
  // Host, Port, App.Domain, App.BaseURL and Database.SQLitePath, then applies CORVANET_API_URL,
  // CORVANET_QUORL_URL and CORVANET_COMMS_URL. Fails with the config error "env expansion: ..." or
  // "yaml parse: ...".
  static std::expected<Config, common::AppError> from_yaml(std::string_view text);
};

// <data dir>/data/vexo.db as UTF-8 text (invalid parts replaced by U+FFFD); empty when there is no data
// directory.
std::string default_sqlite_path();

// The configuration text compiled into the program (config.yaml), the one text handed to from_yaml.
std::string embedded_config_text();

}  // namespace vexo::config
