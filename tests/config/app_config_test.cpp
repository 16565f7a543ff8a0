/*
 * Tests how configuration text becomes a Config. Config::from_yaml fills placeholders from the
 * environment, reads the YAML sections on top of the built-in defaults, completes certain values
 * left empty and lets some variables override the cloud addresses; a failure comes back as an
 * AppError with a message. Config::defaults gives the values that several tests compare with.
 * Because results depend on environment variables and on the data directory, the fixture pins both
 * before a test body runs, and tests that need a variable set it with a further guard.
 */
#include "config/app_config.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/yaml.hpp"
#include "support/temp_dir.hpp"

namespace vexo::config {
namespace {

// A temporary data directory and none of the variables that the configuration reads.
class AppConfigTest : public ::testing::Test {
 protected:
  // Built from the fixture's own directory, so a match shows that the data directory was looked up
  // at run time and is not fixed in the defaults.
  std::string default_db() const { return (data_.path() / "data" / "vexo.db").string(); }

  test::TempDataDir data_;
  // std::nullopt stands for a variable that isn't set, which differs from one set to an empty
  // text. gtest builds a new fixture object for each test, so the guards are in place before the
  // body starts. Without them, a variable from the developer's shell could change the results.
  test::EnvGuard base_url_{"APP_BASE_URL", std::nullopt};
  test::EnvGuard domain_{"APP_DOMAIN", std::nullopt};
  test::EnvGuard api_{"CORVANET_API_URL", std::nullopt};
  test::EnvGuard quorl_{"CORVANET_QUORL_URL", std::nullopt};
  test::EnvGuard comms_{"CORVANET_COMMS_URL", std::nullopt};
};

// Keeps an absent value apart from an empty one in the comparison.
std::string app_config_test_show(const std::optional<std::string>& value) { return value ? *value : "<absent>"; }

TEST_F(AppConfigTest, EmbeddedTextHoldsExactlyTheListedKeysAndYieldsTheDefaults) {
  const std::string text = embedded_config_text();
  ASSERT_FALSE(text.empty());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    // The check i > 0 has to come first: for a line feed at byte 0, i - 1 would wrap around, since
    // size_t is unsigned.
    ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "line end without CR at byte " << i;
  }
  EXPECT_TRUE(text.starts_with("#"));

  auto document = common::yaml::parse_document(text);
  ASSERT_TRUE(document.has_value()) << document.error();
  std::vector<std::string> keys;
  for (const auto& entry : document->entries) keys.push_back(entry.first.text);
  // The order counts too, as vectors are compared element by element. Security, Email and OAuth
  // are not in the embedded text, so their values in the comparison below come from the defaults
  // alone.
  EXPECT_EQ(keys, (std::vector<std::string>{"Name", "Host", "Port", "Timeout", "App", "Log", "Auth", "Database",
                                            "Corvanet"}));

  auto config = Config::from_yaml(text);
  ASSERT_TRUE(config.has_value()) << config.error().message();
  EXPECT_EQ(*config, Config::defaults());
  EXPECT_EQ(config->app.base_url, "http://localhost:27895");
  EXPECT_EQ(config->app.domain, "localhost");
  EXPECT_EQ(config->database.sqlite_path, default_db());
  EXPECT_EQ(config->corvanet.api_url, "https://api.corvanet.com");
  EXPECT_EQ(config->corvanet.quorl_url, "https://quorl.corvanet.com");
  EXPECT_EQ(config->corvanet.comms_url, "wss://comms.corvanet.com/ws");
}

TEST_F(AppConfigTest, DefaultsHoldTheBuiltInValues) {
  const Config c = Config::defaults();
  EXPECT_EQ(c.name, "vexo");
  EXPECT_EQ(c.host, "127.0.0.1");
  EXPECT_EQ(c.port, 27895);
  EXPECT_EQ(c.timeout, 60000u);
  // The braces fill fields by position. Swapping two fields of the same type in the struct would
  // still compile, yet compare values with the wrong fields. The same goes for the log, email and
  // security checks below.
  EXPECT_EQ(c.app, (AppConfig{"http://localhost:27895", "localhost", "", ""}));
  EXPECT_EQ(c.auth.access_expire, 31536000);
  EXPECT_EQ(c.auth.refresh_token_expire, 31536000);
  EXPECT_EQ(c.database.sqlite_path, default_db());
  EXPECT_EQ(c.features, (FeaturesConfig{"true", ""}));
  EXPECT_EQ(c.corvanet.enabled, "true");
  EXPECT_TRUE(c.app_oauth.empty());
  EXPECT_EQ(c.log, (LogConfig{"console", "plain", "info", false}));
  EXPECT_EQ(c.oauth, OAuthConfig{});
  EXPECT_TRUE(c.oauth.google_client_id.empty() && c.oauth.callback_base_url.empty());
  EXPECT_EQ(c.email, (EmailConfig{"", 587, "", "", "", "vexo", "", "http://localhost:27458"}));
  EXPECT_EQ(c.security, (SecurityConfig{"true", "", 43200, "true", "true", 100, 60, 20, 5, 60, "true", "", "", "",
                                        10485760, 2048}));
  EXPECT_FALSE(c.browser_extension_id.has_value());
}

// The built-in token secret is never a value that can be read in the program, nor empty.
TEST_F(AppConfigTest, TheSecretPlaceholderNeverSurvivesReading) {
  // The expected secret is taken from defaults() because it is not a fixed text. It has to stay
  // the same from call to call within the process, or the readings below could not match it.
  const std::string secret = Config::defaults().auth.access_secret;
  EXPECT_EQ(secret.size(), 64u);
  EXPECT_NE(secret, kAccessSecretPlaceholder);
  // Three ways to leave the secret unset: the placeholder, an empty value and no Auth section. The
  // replacement must therefore look at values written in the text as well as at missing keys.
  for (const std::string text :
       {"Auth:\n  AccessSecret: stubkey-filled-in-by-the-app-ok\n", "Auth:\n  AccessSecret: ''\n", "Name: x\n"}) {
    auto config = Config::from_yaml(text);
    ASSERT_TRUE(config.has_value()) << config.error().message();
    EXPECT_EQ(config->auth.access_secret, secret) << text;
  }
  // A value of the user's own is kept as written, even one of four characters.
  auto chosen = Config::from_yaml("Auth:\n  AccessSecret: mine\n");
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->auth.access_secret, "mine");
}

TEST_F(AppConfigTest, PlaceholdersAndCompletionFillEmptyValues) {
  // The row with Port 0 and an empty BaseURL shows the order of completion: the port first becomes
  // 27895 and the URL is then built from it; the other way round it would end in port 0. With Port
  // 8080 the same step gives localhost with 8080.
  const struct {
    std::optional<std::string> base_url_env;
    std::optional<std::string> domain_env;
    std::string text;  // empty: the embedded text
    std::string host;
    std::uint16_t port;
    std::string base_url;
    std::string domain;
  } cases[] = {
      {std::nullopt, std::nullopt, "", "127.0.0.1", 27895, "http://localhost:27895", "localhost"},
      {"", "", "", "127.0.0.1", 27895, "http://localhost:27895", "localhost"},
      {"https://vexo.example", "vexo.example", "", "127.0.0.1", 27895, "https://vexo.example", "vexo.example"},
      {std::nullopt, std::nullopt, "Port: 0\nApp:\n  BaseURL: ''\n", "127.0.0.1", 27895, "http://localhost:27895",
       "localhost"},
      {std::nullopt, std::nullopt, "Port: 8080\nApp:\n  BaseURL:\n", "127.0.0.1", 8080, "http://localhost:8080",
       "localhost"},
      // The App default is built from 27895, not from Port; only an empty BaseURL follows Port.
      {std::nullopt, std::nullopt, "Port: 9000\n", "127.0.0.1", 9000, "http://localhost:27895", "localhost"},
      {std::nullopt, std::nullopt, "Host: ''\nApp:\n  Domain: ''\n", "127.0.0.1", 27895, "http://localhost:27895",
       "localhost"},
      {std::nullopt, std::nullopt, "Host: 0.0.0.0\nApp:\n  Domain: d\n", "0.0.0.0", 27895, "http://localhost:27895",
       "d"},
  };
  for (const auto& c : cases) {
    // These replace the fixture's guards for one pass of the loop. They must come before
    // from_yaml, which reads the variables. Only the embedded text has placeholders for them to
    // act on; the rows with a text of their own contain none.
    test::EnvGuard base_url("APP_BASE_URL", c.base_url_env);
    test::EnvGuard domain("APP_DOMAIN", c.domain_env);
    auto config = Config::from_yaml(c.text.empty() ? embedded_config_text() : c.text);
    ASSERT_TRUE(config.has_value()) << c.text << config.error().message();
    EXPECT_EQ(config->host, c.host) << c.text;
    EXPECT_EQ(config->port, c.port) << c.text;
    EXPECT_EQ(config->app.base_url, c.base_url) << c.text;
    EXPECT_EQ(config->app.domain, c.domain) << c.text;
  }
}

TEST_F(AppConfigTest, CloudUrlVariablesOverrideWhenSetToValidUtf8) {
  // Each row checks all three addresses, so an override that lands in the wrong field shows up. A
  // variable set to an empty text still wins over the file, while one with the byte ff is not
  // valid UTF-8 and is passed over, which leaves the file's value.
  const struct {
    std::string variable;
    std::optional<std::string> value;
    std::string api, quorl, comms;
  } cases[] = {
      {"CORVANET_API_URL", std::nullopt, "https://a.test", "https://q.test", "wss://c.test/ws"},
      {"CORVANET_API_URL", "", "", "https://q.test", "wss://c.test/ws"},
      {"CORVANET_API_URL", "http://127.0.0.1:1", "http://127.0.0.1:1", "https://q.test", "wss://c.test/ws"},
      {"CORVANET_API_URL", "http://\xff", "https://a.test", "https://q.test", "wss://c.test/ws"},
      {"CORVANET_QUORL_URL", "http://q", "https://a.test", "http://q", "wss://c.test/ws"},
      {"CORVANET_COMMS_URL", "ws://c/ws", "https://a.test", "https://q.test", "ws://c/ws"},
  };
  const std::string text =
      "Corvanet:\n  ApiURL: https://a.test\n  QuorlURL: https://q.test\n  CommsURL: wss://c.test/ws\n";
  for (const auto& c : cases) {
    // The guard has to be undone at the end of each pass: the CORVANET_QUORL_URL row expects the
    // file's ApiURL again, although earlier rows changed CORVANET_API_URL.
    test::EnvGuard guard(c.variable, c.value);
    auto config = Config::from_yaml(text);
    ASSERT_TRUE(config.has_value()) << config.error().message();
    EXPECT_EQ(config->corvanet.api_url, c.api) << c.variable;
    EXPECT_EQ(config->corvanet.quorl_url, c.quorl) << c.variable;
    EXPECT_EQ(config->corvanet.comms_url, c.comms) << c.variable;
  }
}

TEST_F(AppConfigTest, ReadsEveryKindOfValueWithDefaultsKeyByKey) {
  using Get = std::function<std::string(const Config&)>;
  const Get smtp_port = [](const Config& c) { return std::to_string(c.email.smtp_port); };
  // Writes all providers into one line in the container's order. The row with ms, gh, ms expects
  // gh first, so this is not the order of the text. The second ms replaces the first as a whole:
  // ClientID a is gone and only the secret b is left, which gives ms=/b/.
  const Get oauth_providers = [](const Config& c) {
    std::string out;
    for (const auto& [name, p] : c.app_oauth)
      out += name + "=" + p.client_id + "/" + p.client_secret + "/" + p.tenant_id + ";";
    return out;
  };
  const std::string db = default_db();
  // Text fields take a scalar as written, so true and 587 need no quotes. Numbers may use other
  // bases: 0x10 is 16 and +0o17 is 15. Unknown keys are skipped whatever their shape and may
  // repeat, yet an anchor under one can still serve a known section. A section with no value keeps
  // its defaults. For BrowserExtensionId a missing value, ~ and NULL all mean absent, while the
  // quoted 'null' is kept as text.
  const struct {
    std::string text;
    Get get;
    std::string expected;
  } cases[] = {
      {"Name: true\n", [](const Config& c) { return c.name; }, "true"},
      {"Name: 587\n", [](const Config& c) { return c.name; }, "587"},
      {"Name: '~'\n", [](const Config& c) { return c.name; }, "~"},
      {"Name: ~\n", [](const Config& c) { return c.name; }, "~"},
      {"Timeout: 0x10\n", [](const Config& c) { return std::to_string(c.timeout); }, "16"},
      {"Timeout: 18446744073709551615\n", [](const Config& c) { return std::to_string(c.timeout); },
       "18446744073709551615"},
      {"Port: +0o17\n", [](const Config& c) { return std::to_string(c.port); }, "15"},
      {"Unknown: [1, {x: y}]\nUnknown: 2\nName: n\n", [](const Config& c) { return c.name; }, "n"},
      {"---\n", [](const Config& c) { return c.name + " " + std::to_string(c.port); }, "vexo 27895"},
      {"Corvanet:\n  Enabled: false\n",
       [](const Config& c) {
         // The switch is stored as the text that was written, and is_enabled interprets it only
         // when asked. Naming Enabled alone leaves the address at its default.
         return c.corvanet.enabled + " " + (c.corvanet.is_enabled() ? "on " : "off ") + c.corvanet.api_url;
       },
       "false off https://api.corvanet.com"},
      {"Security:\n  CSRFEnabled: false\n  RateLimitEnabled: yes\n",
       [](const Config& c) { return c.security.csrf_enabled + " " + c.security.rate_limit_enabled; }, "false yes"},
      {"Security:\n  MaxRequestBodySize: -1\n  MaxURLLength: 4294967295\n",
       [](const Config& c) {
         // A negative size is kept as it is, and 4294967295, which is 2^32 - 1, must come through
         // without wrapping.
         return std::to_string(c.security.max_request_body_size) + " " + std::to_string(c.security.max_url_length);
       },
       "-1 4294967295"},
      {"Security:\n", [](const Config& c) { return c.security == SecurityConfig{} ? "default" : "changed"; },
       "default"},
      {"x: &s {CSRFSecret: s3}\nSecurity: *s\n", [](const Config& c) { return c.security.csrf_secret; }, "s3"},
      {"Email:\n  SMTPPort: 0x24B\n", smtp_port, "587"},
      {"Email:\n  SMTPHost: mail\n  SMTPTimeout: [1]\n",
       [](const Config& c) {
         // SMTPTimeout is not a known key, so its list value causes no error.
         return c.email.smtp_host + " " + std::to_string(c.email.smtp_port) + " " + c.email.from_name;
       },
       "mail 587 vexo"},
      {"Auth:\n  AccessExpire: -5\n  RefreshTokenExpire: +0x10\n",
       [](const Config& c) {
         return std::to_string(c.auth.access_expire) + " " + std::to_string(c.auth.refresh_token_expire);
       },
       "-5 16"},
      {"Log:\n  Stat: TRUE\n  Level: debug\n",
       [](const Config& c) { return std::string(c.log.stat ? "true " : "false ") + c.log.level + " " + c.log.mode; },
       "true debug console"},
      {"App:\n  Domain: d.test\n",
       [](const Config& c) {
         return c.app.base_url + "|" + c.app.domain + "|" + c.app.production_mode + "|" + c.app.admin_email;
       },
       "http://localhost:27895|d.test||"},
      {"Features:\n  OAuthEnabled: true\n",
       [](const Config& c) { return c.features.notifications_enabled + " " + c.features.oauth_enabled; }, "true true"},
      {"OAuth:\n  GoogleClientID: g\n  GitHubEnabled: on\n",
       [](const Config& c) {
         // The expected text ends in a blank because google_enabled stays empty: setting one
         // provider's switch leaves the other's alone.
         return c.oauth.google_client_id + " " + c.oauth.github_enabled + " " + c.oauth.google_enabled;
       },
       "g on "},
      {"AppOAuth:\n  ms: {ClientID: a}\n  gh:\n  ms: {ClientSecret: b, Other: x}\n", oauth_providers, "gh=//;ms=/b/;"},
      {"AppOAuth:\n", oauth_providers, ""},
      {"AppOAuth: {}\n", oauth_providers, ""},
      {"Database: {}\n", [](const Config& c) { return c.database.sqlite_path; }, db},
      {"Database:\n", [](const Config& c) { return c.database.sqlite_path; }, db},
      {"Database:\n  SQLitePath: ''\n", [](const Config& c) { return c.database.sqlite_path; }, db},
      {"Database:\n  SQLitePath: /x/y.db\n", [](const Config& c) { return c.database.sqlite_path; }, "/x/y.db"},
      {"BrowserExtensionId:\n", [](const Config& c) { return app_config_test_show(c.browser_extension_id); },
       "<absent>"},
      {"BrowserExtensionId: ~\n", [](const Config& c) { return app_config_test_show(c.browser_extension_id); },
       "<absent>"},
      {"BrowserExtensionId: NULL\n", [](const Config& c) { return app_config_test_show(c.browser_extension_id); },
       "<absent>"},
      {"BrowserExtensionId: 'null'\n", [](const Config& c) { return app_config_test_show(c.browser_extension_id); },
       "null"},
      {"BrowserExtensionId: abcdef\n", [](const Config& c) { return app_config_test_show(c.browser_extension_id); },
       "abcdef"},
  };
  for (const auto& c : cases) {
    auto config = Config::from_yaml(c.text);
    ASSERT_TRUE(config.has_value()) << c.text << config.error().message();
    EXPECT_EQ(c.get(*config), c.expected) << c.text;
  }
}

TEST_F(AppConfigTest, FailuresNameTheProblemAndWhere) {
  // Shared by the errors of the YAML layer. The first row is written out in full, because a failed
  // placeholder has a prefix of its own.
  const std::string p = "config error: yaml parse: ";
  // An error in a value points at the value: two blanks, the 17 letters of RateLimitRequests, a
  // colon and a blank put -1 at column 22. A duplicate points at the repeated key instead. A
  // section written as ~ or null is refused, though one with nothing after its colon is accepted.
  // AppOAuth holds freely named entries, so it asks for a map and not for a struct. The first row
  // relies on VX_CONFIG_UNSET not being set where the tests run.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"Name: ${VX_CONFIG_UNSET}\n",
       "config error: env expansion: error looking key 'VX_CONFIG_UNSET' up: environment variable not found"},
      {"", p + "no YAML document in the text"},
      {"Name: a\n---\nName: b\n", p + "more than one YAML document in the text at line 2 column 1"},
      {"- Name\n", p + "invalid type: sequence, expected struct Config at line 1 column 1"},
      {"~\n", p + "invalid type: unit value, expected struct Config at line 1 column 1"},
      {"Port: 1\nPort: 2\n", p + "duplicate field `Port` at line 2 column 1"},
      {"Port: 70000\n", p + "invalid value: integer `70000`, expected u16 at line 1 column 7"},
      {"Port: -1\n", p + "invalid value: integer `-1`, expected u16 at line 1 column 7"},
      {"Port: 80.5\n", p + "invalid type: floating point `80.5`, expected u16 at line 1 column 7"},
      {"Port: '80'\n", p + "invalid type: string \"80\", expected u16 at line 1 column 7"},
      {"Timeout: -1\n", p + "invalid value: integer `-1`, expected u64 at line 1 column 10"},
      {"Name: [a]\n", p + "invalid type: sequence, expected a string at line 1 column 7"},
      {"Security: ~\n", p + "invalid type: unit value, expected struct SecurityConfig at line 1 column 11"},
      {"Security: null\n", p + "invalid type: unit value, expected struct SecurityConfig at line 1 column 11"},
      {"Security:\n  RateLimitRequests: -1\n", p + "invalid value: integer `-1`, expected u32 at line 2 column 22"},
      {"Email:\n  SMTPPort: 0587\n", p + "invalid type: string \"0587\", expected u16 at line 2 column 13"},
      {"Email:\n  SMTPPort: 70000\n", p + "invalid value: integer `70000`, expected u16 at line 2 column 13"},
      {"Email:\n  SMTPPort: 1\n  SMTPPort: 2\n", p + "duplicate field `SMTPPort` at line 3 column 3"},
      {"OAuth: text\n", p + "invalid type: string \"text\", expected struct OAuthConfig at line 1 column 8"},
      {"App: [a]\n", p + "invalid type: sequence, expected struct AppConfig at line 1 column 6"},
      {"Auth:\n  AccessExpire: 1.5\n", p + "invalid type: floating point `1.5`, expected i64 at line 2 column 17"},
      {"Database: ~\n", p + "invalid type: unit value, expected struct DatabaseConfig at line 1 column 11"},
      {"Features: 1\n", p + "invalid type: integer `1`, expected struct FeaturesConfig at line 1 column 11"},
      {"Corvanet: []\n", p + "invalid type: sequence, expected struct CorvanetConfig at line 1 column 11"},
      {"Log:\n  Stat: yes\n", p + "invalid type: string \"yes\", expected a boolean at line 2 column 9"},
      {"Log:\n  Level: a\n  Level: b\n", p + "duplicate field `Level` at line 3 column 3"},
      {"Log: false\n", p + "invalid type: boolean `false`, expected struct LogConfig at line 1 column 6"},
      {"AppOAuth: [x]\n", p + "invalid type: sequence, expected a map at line 1 column 11"},
      {"AppOAuth:\n  ms: ~\n",
       p + "invalid type: unit value, expected struct AppOAuthProviderConfig at line 2 column 7"},
      {"AppOAuth: {}\nAppOAuth: {}\n", p + "duplicate field `AppOAuth` at line 2 column 1"},
      {"BrowserExtensionId: {a: b}\n", p + "invalid type: map, expected a string at line 1 column 21"},
  };
  for (const auto& c : cases) {
    auto config = Config::from_yaml(c.text);
    ASSERT_FALSE(config.has_value()) << c.text;
    // Failed placeholders and YAML errors carry the same kind, so only the message tells them
    // apart.
    EXPECT_EQ(config.error().kind(), common::AppError::Kind::Config);
    EXPECT_EQ(config.error().message(), c.error) << c.text;
  }
}

TEST(CorvanetConfigTest, EnabledSwitchReading) {
  // Blanks around the value are ignored, including the Unicode ones U+00A0 and U+3000, and so is
  // letter case. Of the words tried, 1, yes and true switch it on, and so does a value of blanks
  // alone, but on and enabled do not. A blank inside, as in "t rue", is not removed.
  const struct {
    std::string enabled;
    bool on;
  } cases[] = {
      {"", true},
      {"1", true},
      {"yes", true},
      {"YeS", true},
      {"true", true},
      {"  TRUE \t", true},
      {"\u00a0True\u3000", true},
      {"   ", true},
      {"0", false},
      {"no", false},
      {"on", false},
      {"enabled", false},
      {"false", false},
      {"t rue", false},
      {"2", false},
  };
  for (const auto& c : cases) {
    CorvanetConfig corvanet;
    corvanet.enabled = c.enabled;
    EXPECT_EQ(corvanet.is_enabled(), c.on) << "'" << c.enabled << "'";
  }
}

TEST(DefaultSqlitePathTest, FollowsTheDataDirectory) {
  // This test has no fixture and sets the directory itself. The path must be worked out at each
  // call: a cached one would still show /some/where in the second check.
  test::EnvGuard data_dir("VEXO_DATA_DIR", "/some/where");
  EXPECT_EQ(default_sqlite_path(), "/some/where/data/vexo.db");
  // Covers the first guard while both are alive. Locals are destroyed in reverse order, so this
  // one is undone first. With an empty directory the path becomes a relative one.
  test::EnvGuard relative("VEXO_DATA_DIR", "");
  EXPECT_EQ(default_sqlite_path(), "data/vexo.db");
}

}  // namespace
}  // namespace vexo::config
