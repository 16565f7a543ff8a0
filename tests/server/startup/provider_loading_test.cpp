// Building the start-up provider list from stored profiles, the catalogue and the detected programs.
#include "server/startup/provider_loading.hpp"

#include <gtest/gtest.h>

#include "ai/providers/ollama_provider.hpp"
#include "ai/providers/openai_provider.hpp"
#include "common/log.hpp"
#include "support/migrated_db.hpp"

namespace vexo::server {
namespace {

using common::log::Capture;
using common::log::Level;
using db::queries::AuthProfile;

// With the defaults this is an active profile that has a key but no model or metadata. The id must
// be built before provider is moved from. Two profiles for one provider get the same id.
AuthProfile loading_profile(std::string provider, std::optional<std::int64_t> active = 1,
                            std::optional<std::string> model = std::nullopt,
                            std::optional<std::string> metadata = std::nullopt, std::string api_key = "key") {
  AuthProfile profile;
  profile.id = "p-" + provider;
  profile.provider = std::move(provider);
  profile.is_active = active;
  profile.model = std::move(model);
  profile.metadata = std::move(metadata);
  profile.api_key = std::move(api_key);
  return profile;
}

// Stands in for detection, so the tests do not depend on what is installed on the machine.
config::cli_detect::DetectedClis loading_claude_found() {
  config::cli_detect::DetectedClis clis;
  clis.claude.installed = true;
  clis.claude.path = "/usr/local/bin/claude";
  return clis;
}

// Sets the switch on every program entry, so the result does not depend on which ones the default
// catalogue has on. With true, only the entry whose command is "claude" is active.
config::ModelsConfig loading_catalogue(bool claude_active) {
  auto catalogue = config::models::default_models_config();
  for (auto& entry : catalogue.cli_providers) entry.active = claude_active && entry.command == "claude";
  return catalogue;
}

// Keeps the list's order, so comparing the ids also checks the order of the providers.
std::vector<std::string> loading_ids(const std::vector<ai::ProviderPtr>& list) {
  std::vector<std::string> ids;
  for (const auto& provider : list) ids.emplace_back(provider->id());
  return ids;
}

// The logged line may be given in part: "no active AI providers configured" also matches the
// longer message of the first case.
struct LoadingCase {
  const char* name;
  std::vector<AuthProfile> profiles;
  bool claude_found;
  bool claude_active;
  std::vector<std::string> ids;
  const char* line;  // a line that must be logged (nullptr: none checked)
  Level level;
};

// Providers from profiles come first, in the order of the profiles, and detected programs follow:
// five profiles plus claude give "anthropic" to "openai" and then "claude-code". A program needs
// both to be found and to have its catalogue entry on.
TEST(ProviderLoadingTest, ProfilesAndDetectedProgramsBecomeProvidersInOrder) {
  // The flag counts only as the JSON string "true"; a case below passes the boolean and gets no
  // provider.
  const std::string gateway_on = R"({"quorl_provider":"true"})";
  const LoadingCase cases[] = {
      {"nothing configured",
       {},
       false,
       false,
       {},
       "no active AI providers configured — agent will be unavailable until providers are added",
       Level::Warn},
      {"claude found and switched on", {}, true, true, {"claude-code"}, "loaded CLI provider", Level::Info},
      {"claude found but its entry is off", {}, true, false, {}, "no active AI providers configured", Level::Warn},
      {"inactive and unset profiles give nothing",
       {loading_profile("openai", 0), loading_profile("openai", std::nullopt)},
       false,
       false,
       {},
       nullptr,
       Level::Info},
      {"type compared exactly",
       {loading_profile("Anthropic")},
       false,
       false,
       {},
       "unknown provider type, skipping",
       Level::Warn},
      {"every known type, in profile order",
       {loading_profile("anthropic"), loading_profile("deepseek"), loading_profile("google"), loading_profile("ollama"),
        loading_profile("openai")},
       true,
       true,
       {"anthropic", "deepseek", "google", "ollama", "openai", "claude-code"},
       "loaded AI provider",
       Level::Info},
      {"gateway flag as a JSON boolean does not count",
       {loading_profile("corvanet", 1, std::nullopt, R"({"quorl_provider":true})")},
       false,
       false,
       {},
       "corvanet profile found but quorl_provider not enabled, skipping AI provider",
       Level::Info},
      {"gateway switched on",
       {loading_profile("corvanet", 1, std::nullopt, gateway_on)},
       false,
       false,
       {"quorl"},
       "loaded Quorl provider via Corvanet",
       Level::Info},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case keeps lines logged by an earlier one from satisfying this check.
    Capture capture;
    const auto clis = c.claude_found ? loading_claude_found() : config::cli_detect::DetectedClis{};
    const auto list =
        build_providers(c.profiles, loading_catalogue(c.claude_active), config::Config::defaults(), clis, "");
    EXPECT_EQ(loading_ids(list), c.ids);
    if (c.line) {
      EXPECT_TRUE(capture.contains(c.level, c.line));
    }
    // One provider of any kind is enough to keep the warning about having none out of the log.
    if (!c.ids.empty()) {
      EXPECT_FALSE(capture.contains(Level::Warn, "no active AI providers configured"));
    }
  }
}

// The two openai profiles differ only in their model: the first has none and takes the
// catalogue's, the second has an empty one, which counts as set.
TEST(ProviderLoadingTest, ModelComesFromProfileThenCatalogueThenFixedDefault) {
  auto catalogue = loading_catalogue(false);
  Capture capture;
  const auto list = build_providers(
      {loading_profile("openai"), loading_profile("openai", 1, std::string("")), loading_profile("ollama")}, catalogue,
      config::Config::defaults(), {}, "");
  ASSERT_EQ(list.size(), 3u);
  // The list holds base pointers, and model() and base_url() are read from the concrete classes. A
  // provider of another type gives a null pointer, which the assertion below stops before it is
  // used.
  const auto* first = dynamic_cast<const ai::providers::OpenAiProvider*>(list[0].get());
  const auto* second = dynamic_cast<const ai::providers::OpenAiProvider*>(list[1].get());
  const auto* ollama = dynamic_cast<const ai::providers::OllamaProvider*>(list[2].get());
  ASSERT_TRUE(first && second && ollama);
  EXPECT_EQ(first->model(), catalogue.resolve_model("openai").value_or(std::string(kOpenAiFallbackModel)));
  EXPECT_EQ(second->model(), "");  // the profile's own model wins even when empty
  EXPECT_EQ(ollama->base_url(), ai::providers::kOllamaDefaultBaseUrl);
  // A profile without a model is logged with "-" in the model field. The first openai profile and
  // ollama have none, which makes 2; the empty model of the second openai profile is not counted.
  std::size_t dashes = 0;
  for (const auto& record : capture.records()) {
    for (const auto& field : record.fields) dashes += field.key == "model" && field.value == "-";
  }
  EXPECT_EQ(dashes, 2u);  // the chosen default is not logged
}

TEST(ProviderLoadingTest, GatewayKeyFallsBackToTheInstallationIdentity) {
  const std::string id = "0f0e0d0c-0b0a-4908-8706-050403020100";
  auto cfg = config::Config::defaults();
  Capture capture;
  // The profile's key is empty, so the identity passed as the last argument is the only thing left
  // to serve as key.
  const auto list = build_providers({loading_profile("corvanet", 1, std::nullopt, R"({"quorl_provider":"true"})", "")},
                                    loading_catalogue(false), cfg, {}, id);
  ASSERT_EQ(list.size(), 1u);
  const auto* gateway = dynamic_cast<const ai::providers::OpenAiProvider*>(list[0].get());
  ASSERT_TRUE(gateway);
  // The gateway is reached through the OpenAI provider class, with "/v1" added to the configured
  // address and its own fixed model.
  EXPECT_EQ(gateway->base_url(), cfg.corvanet.quorl_url + "/v1");
  EXPECT_EQ(gateway->model(), kGatewayModel);
  // Since the identity can act as a key, it must not appear in the value of any logged field.
  for (const auto& record : capture.records()) {
    for (const auto& field : record.fields) EXPECT_EQ(field.value.find(id), std::string::npos) << field.key;
  }
}

TEST(ProviderLoadingTest, UnreadableProfileTableGivesAnEmptyListWithoutProgramProviders) {
  test::MigratedDb db;
  ASSERT_TRUE(db.ok());
  // With the table gone the profile query fails, which is a different case from a query that finds
  // no profiles.
  db.exec("DROP TABLE auth_profiles");
  Capture capture;
  // A detected program is passed in, yet a failed read must give no providers at all. It logs its
  // own warning and not the one about nothing being configured, so the two causes can be told
  // apart in the log.
  const auto list = load_providers(db.pool(), config::Config::defaults(), loading_claude_found());
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(capture.contains(Level::Warn, "failed to load auth profiles: "));
  EXPECT_FALSE(capture.contains(Level::Warn, "no active AI providers configured"));
}

}  // namespace
}  // namespace vexo::server
