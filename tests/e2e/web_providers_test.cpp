// The provider form in a real browser: it offers exactly the kinds the server builds, each with the fields it
// uses; every kind added there answers Test with something the server could build; the OpenAI-compatible entry
// is stored as the address-bearing type and reaches the local model service with the model it names; and the
// cloud account's row cannot be changed from there.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "db/pool.hpp"
#include "db/queries/provider_profiles.hpp"
#include "e2e/fake_completions.hpp"
#include "e2e/running_app.hpp"
#include "e2e/web_flow.hpp"
#include "server/startup/provider_factory.hpp"

namespace vexo::test::e2e {
namespace {

using Json = nlohmann::json;

constexpr const char* kCompatibleModel = "local-model-7b";

TEST(WebUiProvidersTest, EveryKindOfferedIsBuiltAndTheCompatibleEntryReachesItsAddress) {
  if (!web_ui_built()) GTEST_SKIP() << "built without the web UI (VEXO_WEB_UI=OFF)";
  CompletionScript script;
  script.prompt_marker = "marker-providers";
  script.answer_deltas = {"OK"};
  FakeCompletions model(script);
  RunningApp app(std::nullopt);
  ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();
  ASSERT_EQ(finish_first_run(app, kWebEmail, kWebPassword), "");
  // The cloud account's own row, as a sign-in to the cloud leaves it.
  auto pool = db::open_database((app.data_dir() / "data" / "vexo.db").string());
  ASSERT_TRUE(pool.has_value());
  ASSERT_TRUE(db::queries::create_auth_profile(*pool, "cloud-row", "ada@example.com", "corvanet", "", std::nullopt,
                                               "http://127.0.0.1:9", 0, "oauth", std::nullopt));

  const Json report = run_web_flow("providers", app, {kWebEmail, kWebPassword, model.base_url(), kCompatibleModel});
  ASSERT_TRUE(report.value("ok", false)) << report.dump(2) << "\n" << app.output_tail();

  // Offered: the kinds the server builds, under readable names, and the compatible entry.
  std::vector<std::string> values;
  for (const auto& option : report["offered"]) values.push_back(option["value"]);
  EXPECT_EQ(values, (std::vector<std::string>{"anthropic", "openai", "google", "ollama", "deepseek", "compatible"}))
      << report.dump(2);
  EXPECT_EQ(report["added"], Json::array({"Anthropic", "OpenAI", "Gemini", "Ollama (on this machine)", "DeepSeek",
                                          "OpenAI-compatible"}));

  // The address only where the server uses it; a key where one is sent; a model where no default fits.
  struct Fields {
    const char* kind;
    bool api_key;
    bool address;
    bool model_required;
  };
  const Fields fields[] = {{"anthropic", true, false, false}, {"openai", true, false, false},
                           {"google", true, false, false},    {"ollama", false, true, false},
                           {"deepseek", true, true, false},   {"compatible", true, true, true}};
  for (const auto& f : fields) {
    const Json& shown = report["fields"][f.kind];
    EXPECT_EQ(shown["apiKey"], f.api_key) << f.kind;
    EXPECT_EQ(shown["address"], f.address) << f.kind;
    EXPECT_EQ(shown["modelRequired"], f.model_required) << f.kind;
  }
  EXPECT_EQ(report["presetAddress"], "https://openrouter.ai/api/v1");

  // Every kind answers Test as a provider the server built (or one it cannot call without a key).
  for (const auto& [kind, answer] : report["tests"].items()) {
    EXPECT_EQ(answer.get<std::string>().find("Unknown provider type"), std::string::npos) << kind << ": " << answer;
  }
  EXPECT_EQ(report["tests"]["compatible"], "Connection successful — provider responded") << report.dump(2);
  for (const char* keyless : {"anthropic", "openai", "google", "deepseek"}) {
    EXPECT_EQ(report["tests"][keyless], "Missing API key") << keyless;
  }

  // The compatible entry's test went to the local service with the model it names.
  bool reached = false;
  for (const auto& request : model.server().requests()) {
    const Json body = Json::parse(request.body, nullptr, false);
    if (request.target == "/chat/completions" && body.is_object() && body.value("model", "") == kCompatibleModel) {
      reached = true;
    }
  }
  EXPECT_TRUE(reached) << "the local service never got the compatible entry's request";

  // Stored: every row the page made is of a type the server builds, the compatible one as the address type.
  const auto stored = db::queries::list_auth_profiles(*pool);
  ASSERT_TRUE(stored.has_value());
  std::set<std::string> types;
  for (const auto& profile : *stored) {
    if (profile.id == "cloud-row") continue;
    types.insert(profile.provider);
    EXPECT_NE(server::build_profile_provider(profile, "any-model", {}), nullptr)
        << profile.name << " is stored as " << profile.provider;
    if (profile.name == "Kind compatible") {
      EXPECT_EQ(profile.provider, "deepseek");
      EXPECT_EQ(profile.base_url.value_or(""), model.base_url());
      EXPECT_EQ(profile.model.value_or(""), kCompatibleModel);
    }
    if (profile.name == "Kind anthropic" || profile.name == "Kind openai" || profile.name == "Kind google") {
      EXPECT_FALSE(profile.base_url.has_value()) << profile.name;
    }
  }
  EXPECT_EQ(types, (std::set<std::string>{"anthropic", "openai", "google", "ollama", "deepseek"}));

  // Read back: a DeepSeek row without an address of its own stays DeepSeek, one pointed elsewhere is the
  // compatible entry, with its address and model.
  EXPECT_EQ(report["kinds"]["deepseek"], "DeepSeek");
  EXPECT_EQ(report["kinds"]["compatible"], std::string("OpenAI-compatible · ") + kCompatibleModel);
  EXPECT_EQ(report["compatibleEdit"]["type"], "compatible");
  EXPECT_EQ(report["compatibleEdit"]["address"], model.base_url());
  EXPECT_EQ(report["compatibleEdit"]["model"], kCompatibleModel);
  // The cloud account's row can be tested, not edited or deleted.
  EXPECT_EQ(report["cloudButtons"], Json::array({"Test ada@example.com"}));
}

}  // namespace
}  // namespace vexo::test::e2e
