/*
 * Covers the model catalogue through its whole life: the built-in one, loading models.yaml from
 * the data directory, choosing a model for a provider, and saving. Loading falls back to the
 * built-in catalogue when the file is missing or unusable, and otherwise fills in the gateway
 * models and command-line providers if the file has none. Saving writes the whole catalogue,
 * including keys the program does not read, so most save tests load the result again and compare
 * it with what went in. Each test that touches the disk uses its own data directory.
 */
#include "config/models.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "common/embedded.hpp"
#include "common/log.hpp"
#include "common/yaml.hpp"
#include "config/embedded_files.hpp"
#include "config/models_io.hpp"
#include "support/temp_dir.hpp"

namespace vexo::config::models {
namespace {

namespace yaml = common::yaml;

// A comma is written only when there is text before it, so empty items at the front leave no
// trace.
std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ",") + item;
  return out;
}

void write_text(const std::filesystem::path& path, const std::string& content) {
  // Binary mode keeps line ends as given. The stream is a temporary that closes at the end of the
  // statement, so the file is complete on return.
  std::ofstream(path, std::ios::binary) << content;
}

std::size_t model_count(const ModelsConfig& config) {
  std::size_t count = 0;
  for (const auto& [provider, models] : config.providers) count += models.size();
  return count;
}

// The value node of a top-level key in an emitted document.
const yaml::Node* top_level_value(const yaml::Node& document, std::string_view key) {
  // The first match wins. The pointer leads into the document, so it is valid only as long as the
  // document is, and it is null when the key is absent.
  for (const auto& [k, v] : document.entries) {
    if (k.text == key) return &v;
  }
  return nullptr;
}

std::vector<common::log::Record> model_warnings(const common::log::Capture& capture) {
  std::vector<common::log::Record> out;
  for (const auto& record : capture.records()) {
    // Both level and target are tested, so warnings from other parts of the program do not disturb
    // the counts.
    if (record.level == common::log::Level::Warn && record.target == "vexo_config::models") out.push_back(record);
  }
  return out;
}

// A catalogue with one of everything, so that no loading merge applies to it.
ModelsConfig small_catalogue() {
  ModelsConfig config;
  config.version = "2";
  // The presence of this provider keeps the loader from adding the built-in gateway models, and
  // the entry in the next line does the same for the command-line providers. A saved copy
  // therefore loads back equal.
  config.providers["quorl"] = {ModelDef{.id = "vexo-1"}};
  config.cli_providers = {CliProviderDef{.id = "tool", .command = "tool"}};
  return config;
}

TEST(ModelsDefaultTest, MissingFileGivesBuiltInCatalogueAndCreatesNothing) {
  test::TempDataDir dir;
  const auto config = load_models_config();

  EXPECT_EQ(config.version, "1.0");
  EXPECT_EQ(config.providers.size(), 6u);
  // The 22 models are 3 for anthropic, 6 for openai, 3 for google, 2 for deepseek, 3 for quorl and
  // 5 for ollama.
  EXPECT_EQ(model_count(config), 22u);
  ASSERT_EQ(config.cli_providers.size(), 3u);
  ASSERT_TRUE(config.defaults.has_value());
  EXPECT_EQ(config.defaults->primary, "anthropic/claude-sonnet-4-5-20250929");
  EXPECT_EQ(join(config.defaults->fallbacks), "anthropic/claude-haiku-4-5-20251001");
  ASSERT_TRUE(config.task_routing.has_value());
  const auto& routing = *config.task_routing;
  EXPECT_EQ(routing.vision, "anthropic/claude-sonnet-4-5-20250929");
  EXPECT_EQ(routing.audio, "openai/gpt-5.2");
  EXPECT_EQ(routing.reasoning, "anthropic/claude-opus-4-6");
  EXPECT_EQ(routing.code, "anthropic/claude-sonnet-4-5-20250929");
  EXPECT_EQ(routing.general, "anthropic/claude-sonnet-4-5-20250929");
  // The comparison covers the whole map, so it also shows that audio has a model but no list of
  // fallbacks.
  const std::map<std::string, std::vector<std::string>> fallbacks = {
      {"vision", {"anthropic/claude-opus-4-6", "openai/gpt-5.2"}},
      {"reasoning", {"openai/gpt-5.2-pro", "openai/gpt-5.2", "anthropic/claude-sonnet-4-5-20250929"}},
      {"code", {"anthropic/claude-opus-4-6", "openai/gpt-5.3-codex", "openai/codex-mini-latest"}},
      {"general", {"anthropic/claude-haiku-4-5-20251001", "openai/gpt-5-nano"}},
  };
  EXPECT_EQ(routing.fallbacks, fallbacks);
  EXPECT_FALSE(config.lane_routing.has_value());
  EXPECT_TRUE(config.aliases.empty());

  // Loading must not leave a file behind, or a later start would take it for the user's own
  // catalogue.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "models.yaml"));
  EXPECT_EQ(config, default_models_config());
}

// Every model of the built-in catalogue, in provider order, as the catalogue defines it.
TEST(ModelsDefaultTest, BuiltInModelsAreExact) {
  struct Row {
    const char* provider;
    const char* id;
    const char* display_name;
    std::int64_t context_window;
    const char* capabilities;
    std::optional<ModelPricing> pricing;
    bool active;
  };
  // The order of rows matters within one provider, where the position in the list is compared, but
  // not between providers.
  const std::vector<Row> rows = {
      {"anthropic", "claude-opus-4-6", "Claude Opus 4.6", 200000, "vision,tools,streaming,code,reasoning,thinking",
       ModelPricing{5.0, 25.0, 0.5}, false},
      {"anthropic", "claude-sonnet-4-5-20250929", "Claude Sonnet 4.5", 200000, "vision,tools,streaming,code,thinking",
       ModelPricing{3.0, 15.0, 0.3}, false},
      {"anthropic", "claude-haiku-4-5-20251001", "Claude Haiku 4.5", 200000, "vision,tools,streaming,code",
       ModelPricing{1.0, 5.0, 0.1}, false},
      {"openai", "gpt-5.3-codex", "GPT-5.3 Codex", 400000, "vision,tools,streaming,code,reasoning",
       ModelPricing{1.75, 14.0, 0}, false},
      {"openai", "gpt-5.2", "GPT-5.2", 400000, "vision,tools,streaming,code,reasoning", std::nullopt, false},
      {"openai", "gpt-5.2-pro", "GPT-5.2 Pro", 400000, "vision,tools,streaming,code,reasoning", std::nullopt, false},
      {"openai", "gpt-5", "GPT-5", 196000, "vision,tools,streaming,code,thinking", std::nullopt, false},
      {"openai", "gpt-5-nano", "GPT-5 Nano", 128000, "vision,tools,streaming,code", std::nullopt, false},
      {"openai", "codex-mini-latest", "Codex", 256000, "tools,streaming,code,reasoning", std::nullopt, false},
      {"google", "gemini-3-flash", "Gemini 3 Flash", 1000000, "vision,tools,streaming,code", ModelPricing{0.1, 0.4, 0},
       false},
      {"google", "gemini-3-pro", "Gemini 3 Pro", 1000000, "vision,tools,streaming,code,reasoning",
       ModelPricing{1.25, 5.0, 0}, false},
      {"google", "gemini-3-deep-think", "Gemini 3 Deep Think", 1000000,
       "vision,tools,streaming,code,reasoning,thinking", ModelPricing{2.5, 10.0, 0}, false},
      {"deepseek", "deepseek-chat", "DeepSeek Chat", 128000, "tools,streaming,code", std::nullopt, false},
      {"deepseek", "deepseek-reasoner", "DeepSeek Reasoner", 128000, "reasoning,code", std::nullopt, false},
      {"quorl", "vexo-1", "Vexo 1", 200000, "vision,tools,streaming,code,reasoning", std::nullopt, true},
      {"quorl", "vexo-embed-small", "Vexo Embeddings (Small)", 8191, "embeddings", std::nullopt, true},
      {"quorl", "vexo-embed-large", "Vexo Embeddings (Large)", 8191, "embeddings", std::nullopt, true},
      {"ollama", "qwen3:4b", "Qwen 3 4B", 128000, "streaming,tools,code,reasoning", std::nullopt, false},
      {"ollama", "qwen3", "Qwen 3", 128000, "streaming,tools,code,reasoning", std::nullopt, false},
      {"ollama", "qwen3:8b", "Qwen 3 8B", 128000, "streaming,tools,code,reasoning", std::nullopt, false},
      {"ollama", "mistral-small", "Mistral Small 3", 128000, "streaming,tools,code", std::nullopt, false},
      {"ollama", "deepseek-r1", "DeepSeek R1", 128000, "streaming,reasoning,code", std::nullopt, false},
  };
  const auto config = default_models_config();
  // Counts the rows seen so far for each provider, starting at zero on first use. The third openai
  // row is thus compared with the model at index 2.
  std::map<std::string, std::size_t> next_index;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    const auto it = config.providers.find(row.provider);
    // The iterator and the index are used right below, so both checks are assertions that end the
    // test rather than go on with an invalid access.
    ASSERT_NE(it, config.providers.end());
    const auto index = next_index[row.provider]++;
    ASSERT_LT(index, it->second.size());
    const auto& model = it->second[index];
    EXPECT_EQ(model.id, row.id);
    EXPECT_EQ(model.display_name, row.display_name);
    EXPECT_EQ(model.context_window, row.context_window);
    EXPECT_EQ(join(model.capabilities), row.capabilities);
    EXPECT_EQ(model.pricing, row.pricing);
    // Wrapping the value makes the comparison demand that the flag is present; an absent flag
    // would not equal false.
    EXPECT_EQ(model.active, std::optional<bool>(row.active));
    EXPECT_TRUE(model.kind.empty());
    EXPECT_FALSE(model.preferred);
  }
  // The rows alone would not notice additional models, so the totals are compared as well.
  EXPECT_EQ(model_count(config), rows.size());
}

TEST(ModelsDefaultTest, BuiltInCommandLineProvidersAreExact) {
  const auto config = default_models_config();
  // The values follow the order id, display name, command, install hint, models, default model,
  // active. The active flag is an explicit false here, which differs from leaving it out.
  const std::vector<CliProviderDef> expected = {
      {"claude-code", "Claude Agent", "claude", "brew install claude-code", {"opus", "sonnet", "haiku"}, "opus", false},
      {"codex-cli",
       "OpenAI Codex CLI",
       "codex",
       "npm i -g @openai/codex",
       {"gpt-5.3-codex", "gpt-5.2-codex", "gpt-5.2"},
       "gpt-5.3-codex",
       false},
      {"gemini-cli",
       "Gemini CLI",
       "gemini",
       "npm i -g @google/gemini-cli",
       {"gemini-3-flash", "gemini-3-pro"},
       "gemini-3-pro",
       false},
  };
  EXPECT_EQ(config.cli_providers, expected);
}

// The compiled-in text keeps Windows line ends and its unexpanded credential placeholders.
TEST(ModelsDefaultTest, EmbeddedTextHasCrlfLineEndsAndPlaceholders) {
  const auto text = common::embedded::read(embedded_files(), "models.yaml");
  ASSERT_TRUE(text.has_value());
  std::size_t bare_line_feeds = 0;
  for (std::size_t i = 0; i < text->size(); ++i) {
    // The test for index 0 comes first so that the character before it is never read.
    if ((*text)[i] == '\n' && (i == 0 || (*text)[i - 1] != '\r')) ++bare_line_feeds;
  }
  EXPECT_EQ(bare_line_feeds, 0u);
  EXPECT_TRUE(text->starts_with("# Vexo Model Configuration\r\n"));
  for (const char* placeholder :
       {"${ANTHROPIC_API_KEY}", "${OPENAI_API_KEY}", "${GOOGLE_API_KEY}", "${DEEPSEEK_API_KEY}"}) {
    EXPECT_NE(text->find(placeholder), std::string::npos) << placeholder;
  }
}

// Only two parts are filled in from the built-in catalogue: the gateway's models and the
// command-line providers. Defaults, routing and the other providers stay absent, so a short file
// does not silently bring back the rest.
TEST(ModelsLoadTest, VersionOnlyFileGetsGatewayModelsAndCommandLineProviders) {
  test::TempDataDir dir;
  dir.write("models.yaml", "version: \"1.0\"\n");
  const auto config = load_models_config();
  const auto builtin = default_models_config();

  EXPECT_EQ(config.version, "1.0");
  EXPECT_FALSE(config.defaults.has_value());
  EXPECT_FALSE(config.task_routing.has_value());
  EXPECT_FALSE(config.lane_routing.has_value());
  EXPECT_TRUE(config.aliases.empty());
  ASSERT_EQ(config.providers.size(), 1u);
  EXPECT_EQ(config.providers.at("quorl"), builtin.providers.at("quorl"));
  EXPECT_EQ(config.cli_providers, builtin.cli_providers);
  EXPECT_EQ(dir.read("models.yaml"), "version: \"1.0\"\n");  // loading never writes
}

// For the gateway the presence of the key decides, not the number of its models. An empty list is
// therefore kept and no built-in model is added.
TEST(ModelsLoadTest, MergesOnlyWhatIsMissing) {
  test::TempDataDir dir;
  // An empty gateway list is the user's choice; own command-line providers replace the built-in ones.
  dir.write("models.yaml",
            "providers:\n"
            "  quorl: []\n"
            "cli_providers:\n"
            "  - id: mine\n");
  const auto config = load_models_config();
  ASSERT_EQ(config.providers.size(), 1u);
  EXPECT_TRUE(config.providers.at("quorl").empty());
  ASSERT_EQ(config.cli_providers.size(), 1u);
  EXPECT_EQ(config.cli_providers[0].id, "mine");
  // An absent flag stays absent on loading and is not turned into false.
  EXPECT_FALSE(config.cli_providers[0].active.has_value());
  // With neither defaults nor a listed model there is nothing to choose, even though the provider
  // itself is known.
  EXPECT_EQ(config.resolve_model("quorl"), std::nullopt);
}

TEST(ModelsLoadTest, GatewayModelIdsAreRewritten) {
  struct Case {
    const char* id;
    const char* display_name;
    const char* want_id;
    const char* want_display_name;
  };
  // In the first case "quorl/" is removed, then "corvanet/", and the remaining "quorl" becomes
  // "vexo-1". In the third only one "quorl/" goes, which leaves "quorl/x". The display name
  // "Quorl" changes only along with an id that ends up as "vexo-1": in the seventh case the id
  // does not match, so the name stays too.
  const Case cases[] = {
      {"quorl/corvanet/quorl", "Quorl", "vexo-1", "Vexo 1"},
      {"corvanet/quorl/x", "X", "quorl/x", "X"},  // the quorl/ prefix is tested once, before corvanet/
      {"quorl/quorl/x", "X", "quorl/x", "X"},
      {"corvanet/quorl", "Quorl", "vexo-1", "Vexo 1"},
      {"quorl", "Gateway", "vexo-1", "Gateway"},
      {"quorl", "quorl", "vexo-1", "quorl"},  // display names compare case-sensitively
      {"Quorl", "Quorl", "Quorl", "Quorl"},   // and so do ids
      {"vexo-2", "Vexo 2", "vexo-2", "Vexo 2"},
  };
  // The same entries are written under two providers, so the second list shows what loading does
  // without the gateway's rewriting.
  std::string text = "providers:\n  quorl:\n";
  std::string other = "  other:\n";
  for (const auto& c : cases) {
    const std::string entry =
        std::string("    - id: \"") + c.id + "\"\n      displayName: \"" + c.display_name + "\"\n";
    text += entry;
    other += entry;
  }
  test::TempDataDir dir;
  dir.write("models.yaml", text + other);
  const auto config = load_models_config();

  const auto& gateway = config.providers.at("quorl");
  const auto& untouched = config.providers.at("other");
  // Equal sizes prove that no entry was merged or dropped, even though several ids end up the
  // same, and they make the indexing below valid.
  ASSERT_EQ(gateway.size(), std::size(cases));
  ASSERT_EQ(untouched.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].id);
    EXPECT_EQ(gateway[i].id, cases[i].want_id);
    EXPECT_EQ(gateway[i].display_name, cases[i].want_display_name);
    EXPECT_EQ(untouched[i].id, cases[i].id);  // only the gateway's models are rewritten
  }
}

// Keys a record does not read are kept with it, as the file has them.
OtherKeys other_keys(std::vector<std::pair<std::string, std::string>> entries) {
  OtherKeys out;
  // The list was passed by value, so its strings can be moved out without touching anything of the
  // caller.
  for (auto& [key, value] : entries) out.entries.emplace_back(std::move(key), yaml::Node::scalar(std::move(value)));
  return out;
}

// The first file gives provider "a" twice and thereby hides the model with all fields. The second
// file repeats that model alone so that its fields can be compared.
TEST(ModelsLoadTest, ReadsEveryFieldAndKeepsOtherKeys) {
  test::TempDataDir dir;
  dir.write("models.yaml",
            "version: 3\n"
            "credentials:\n  anthropic:\n    api_key: \"${ANTHROPIC_API_KEY}\"\n"
            "lane_routing:\n  heartbeat: a/h\n  events: a/e\n  comm: a/c\n  subagent: a/s\n  colour: red\n"
            "aliases:\n  - alias: fast\n    modelId: a/h\n"
            "providers:\n"
            "  a:\n"
            "    - id: m\n"
            "      displayName: M\n"
            "      contextWindow: -5\n"
            "      pricing: {input: 1, output: .inf, cachedInput: 2.5, currency: usd}\n"
            "      capabilities: [tools]\n"
            "      kind: [fast, smart]\n"
            "      preferred: true\n"
            "      active: ~\n"
            "      notes: anything\n"
            "  a:\n"  // a provider given twice keeps the later list
            "    - id: later\n"
            "      pricing: null\n"
            "      active: false\n");
  const auto config = load_models_config();
  // The file has the bare number 3, but the version is text and is read as "3".
  EXPECT_EQ(config.version, "3");
  ASSERT_TRUE(config.lane_routing.has_value());
  EXPECT_EQ(*config.lane_routing, (LaneRouting{"a/h", "a/e", "a/c", "a/s", other_keys({{"colour", "red"}})}));
  ASSERT_EQ(config.other_keys.entries.size(), 1u);
  EXPECT_EQ(config.other_keys.entries[0].first, "credentials");
  // The unread section is kept as a tree, so the nested provider name can still be reached below
  // it.
  EXPECT_EQ(config.other_keys.entries[0].second.entries.at(0).first.text, "anthropic");
  EXPECT_EQ(config.aliases, (std::vector<ModelAlias>{{"fast", "a/h"}}));
  ASSERT_EQ(config.providers.at("a").size(), 1u);
  // The earlier list is replaced as a whole and not merged: just one model is left. Its null
  // pricing equals a pricing that was never given.
  EXPECT_EQ(config.providers.at("a")[0], (ModelDef{.id = "later", .active = false}));

  dir.write("models.yaml",
            "providers:\n  a:\n"
            "    - id: m\n      displayName: M\n      contextWindow: -5\n"
            "      pricing: {input: 1, output: .inf, cachedInput: 2.5, currency: usd}\n"
            "      capabilities: [tools]\n      kind: [fast, smart]\n      preferred: true\n      active: ~\n");
  // A negative context window is accepted as it stands, the whole number 1 is read as a floating
  // point price, and "~" leaves the active flag without a value. The unknown currency key stays
  // with the pricing record it was found in.
  const ModelDef want{
      .id = "m",
      .display_name = "M",
      .context_window = -5,
      .pricing = ModelPricing{1, std::numeric_limits<double>::infinity(), 2.5, other_keys({{"currency", "usd"}})},
      .capabilities = {"tools"},
      .kind = {"fast", "smart"},
      .preferred = true,
      .active = std::nullopt};
  EXPECT_EQ(load_models_config().providers.at("a"), std::vector<ModelDef>{want});
}

// Any of these makes the whole file unusable: the built-in catalogue is returned, one warning names the
// file, and the file stays as it was.
TEST(ModelsLoadTest, BrokenFileFallsBackToBuiltInWithOneWarning) {
  struct Case {
    const char* name;
    std::string text;
  };
  // The number 9223372036854775808 is 2 to the power of 63, one more than a signed 64-bit integer
  // can hold. A repeated key is an error for a field that is read, unlike a repeated provider
  // name, where the later list wins.
  const Case cases[] = {
      {"model without id", "providers:\n  a:\n    - displayName: X\n"},
      {"command-line provider without id", "cli_providers:\n  - command: x\n"},
      {"key twice in a model", "providers:\n  a:\n    - id: x\n      id: y\n"},
      {"key twice at the top", "version: a\nversion: b\n"},
      {"key twice in defaults", "defaults:\n  primary: a/b\n  primary: a/c\n"},
      {"not YAML", "providers: [unclosed\n"},
      {"two documents", "version: a\n---\nversion: b\n"},
      {"top level is a list", "- a\n- b\n"},
      {"providers is a list", "providers:\n  - a\n"},
      {"context window is text", "providers:\n  a:\n    - id: x\n      contextWindow: big\n"},
      {"context window too large", "providers:\n  a:\n    - id: x\n      contextWindow: 9223372036854775808\n"},
      {"active is text", "providers:\n  a:\n    - id: x\n      active: maybe\n"},
      {"price is text", "providers:\n  a:\n    - id: x\n      pricing:\n        input: cheap\n"},
      {"not UTF-8", "version: \"\xff\xfe\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDataDir dir;
    const auto path = dir.write("models.yaml", c.text);
    // Recording has to begin before the load, since the warning is logged during it.
    const common::log::Capture capture;
    const auto config = load_models_config();
    EXPECT_EQ(config, default_models_config());
    const auto warnings = model_warnings(capture);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].message.find(path.string()), std::string::npos) << warnings[0].message;
    // The broken text must survive loading, because the user may still want to repair it.
    EXPECT_EQ(dir.read("models.yaml"), c.text);
  }
}

// Having no file is the normal state of a new installation, so the built-in catalogue is used
// without a word in the log.
TEST(ModelsLoadTest, MissingFileIsNotWarnedAbout) {
  test::TempDataDir dir;
  const common::log::Capture capture;
  load_models_config();
  EXPECT_TRUE(model_warnings(capture).empty());
}

TEST(ModelsResolveTest, DefaultCatalogue) {
  const auto config = default_models_config();
  // For anthropic the first listed model would be claude-opus-4-6, so the answer shows that the
  // primary goes before the list. The defaults name no openai model, so there the list decides.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"anthropic", "claude-sonnet-4-5-20250929"},  // from the primary
      {"openai", "gpt-5.3-codex"},                  // the first listed model
      {"quorl", "vexo-1"},
      {"mistral", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [provider, want] : cases) EXPECT_EQ(config.resolve_model(provider), want) << provider;
}

// The primary is tried first, then the fallbacks in order, and last the provider's own list. An
// entry matches when the text before its first slash equals the provider.
TEST(ModelsResolveTest, PrimaryThenFallbacksThenFirstModel) {
  struct Case {
    const char* name;
    std::optional<Defaults> defaults;
    const char* provider;
    std::optional<std::string> want;
  };
  // With primary "b/x" and fallbacks "c/1", "a/two", "a/three", the first entry for "a" is the
  // second fallback, which gives "two". The text "a/org/model" is split at its first slash only.
  // For "a/" the empty model part is returned as it is, and the search does not go on to the list.
  const Case cases[] = {
      {"empty model part", Defaults{"a/", {}}, "a", ""},
      {"bare provider never matches", Defaults{"a", {}}, "a", "first-a"},
      {"fallback in order", Defaults{"b/x", {"c/1", "a/two", "a/three"}}, "a", "two"},
      {"primary before fallbacks", Defaults{"a/p", {"a/f"}}, "a", "p"},
      {"model part keeps later slashes", Defaults{"a/org/model", {}}, "a", "org/model"},
      {"provider part is compared whole", Defaults{"ab/x", {"a-b/y"}}, "a", "first-a"},
      {"case-sensitive", Defaults{"A/x", {}}, "a", "first-a"},
      {"no defaults", std::nullopt, "a", "first-a"},
      {"provider with no models", Defaults{"a/x", {}}, "empty", std::nullopt},
      {"defaults name a provider without models", Defaults{"empty/x", {}}, "empty", "x"},
      {"unknown provider", std::nullopt, "zzz", std::nullopt},
  };
  for (const auto& c : cases) {
    ModelsConfig config;
    config.defaults = c.defaults;
    // The first model is marked inactive and is still the expected answer: choosing from the list
    // does not look at that flag.
    config.providers["a"] = {ModelDef{.id = "first-a", .active = false}, ModelDef{.id = "second-a"}};
    config.providers["empty"] = {};
    EXPECT_EQ(config.resolve_model(c.provider), c.want) << c.name;
  }
}

TEST(ModelsSaveTest, WritesEveryKeyInOrderWithNullForAbsentValues) {
  test::TempDataDir dir;
  ModelsConfig config = small_catalogue();
  ASSERT_TRUE(save_models_config(config));

  // The file is read as a plain YAML tree here, because the catalogue loader would hide both the
  // order of the keys and the written nulls.
  auto document = yaml::parse_document(dir.read("models.yaml"));
  ASSERT_TRUE(document.has_value()) << document.error();
  std::vector<std::string> keys;
  for (const auto& [key, value] : document->entries) keys.push_back(key.text);
  // Every section is written, even when it has no value, so the file shows the user all that can
  // be set.
  EXPECT_EQ(join(keys), "version,defaults,task_routing,lane_routing,aliases,providers,cli_providers");
  for (const char* key : {"defaults", "task_routing", "lane_routing"}) {
    EXPECT_TRUE(top_level_value(*document, key)->is_null()) << key;
  }
  const auto* aliases = top_level_value(*document, "aliases");
  // Aliases are a list and not an optional section, so having none is written as an empty sequence
  // instead of null.
  EXPECT_EQ(aliases->kind, yaml::Node::Kind::Sequence);
  EXPECT_TRUE(aliases->items.empty());

  const auto& model = top_level_value(*document, "providers")->entries.at(0).second.items.at(0);
  keys.clear();
  for (const auto& [key, value] : model.entries) keys.push_back(key.text);
  EXPECT_EQ(join(keys), "id,displayName,contextWindow,pricing,capabilities,kind,preferred,active");

  const auto& cli = top_level_value(*document, "cli_providers")->items.at(0);
  keys.clear();
  for (const auto& [key, value] : cli.entries) keys.push_back(key.text);
  EXPECT_EQ(join(keys), "id,displayName,command,installHint,models,defaultModel,active");

  const auto loaded = load_models_config();
  // The written null must load back as an absent section and not as one with empty fields.
  EXPECT_FALSE(loaded.defaults.has_value());
  EXPECT_EQ(loaded, config);
}

TEST(ModelsSaveTest, FloatsUseShortestRoundTripForm) {
  // Whole values keep a decimal part, so 5.0 does not turn into an integer on the way. Exponents
  // carry a sign and at least two digits, as in "1.5e-07".
  const std::pair<double, const char*> cases[] = {
      {5.0, "5.0"},
      {0.5, "0.5"},
      {1.75, "1.75"},
      {0.1, "0.1"},
      {0.0, "0.0"},
      {-2.0, "-2.0"},
      {1e21, "1.0e+21"},
      {1.5e-7, "1.5e-07"},
      {std::numeric_limits<double>::infinity(), ".inf"},
      {-std::numeric_limits<double>::infinity(), "-.inf"},
      {std::numeric_limits<double>::quiet_NaN(), ".nan"},
  };
  for (const auto& [value, want] : cases) {
    SCOPED_TRACE(want);
    ModelsConfig config = small_catalogue();
    config.providers["quorl"][0].pricing = ModelPricing{value, value, value};
    const auto text = emit_models_yaml(config);
    ASSERT_TRUE(text.has_value()) << text.error();
    // The line break at the end makes the match cover the whole number. The key "cachedInput"
    // cannot match by accident because of its capital letter.
    EXPECT_NE(text->find(std::string("input: ") + want + "\n"), std::string::npos) << *text;

    const auto back = parse_models_yaml(*text);
    ASSERT_TRUE(back.has_value()) << back.error();
    const double read = back->providers.at("quorl")[0].pricing->cached_input;
    // NaN is unequal to itself, so an ordinary comparison would fail even after a correct round
    // trip.
    if (std::isnan(value)) {
      EXPECT_TRUE(std::isnan(read));
    } else {
      EXPECT_EQ(read, value);
      EXPECT_EQ(std::signbit(read), std::signbit(value));
    }
  }
  // Values without a short form still come back bit for bit.
  for (const double value :
       {0.1 + 0.2, std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(), -0.0, 1.0 / 3.0}) {
    ModelsConfig config = small_catalogue();
    config.providers["quorl"][0].pricing = ModelPricing{value, 0, 0};
    const auto back = parse_models_yaml(*emit_models_yaml(config));
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(back->providers.at("quorl")[0].pricing->input, value);
    // Negative zero compares equal to zero, so a lost sign would go unnoticed without this check.
    EXPECT_EQ(std::signbit(back->providers.at("quorl")[0].pricing->input), std::signbit(value));
  }
}

// Text that would read back as something else is quoted; a plain scalar in the output is always text.
TEST(ModelsSaveTest, TextThatLooksLikeAnotherTypeIsQuoted) {
  // Each text would be read as a number, a boolean or a null if written without quotes. The
  // version is a text field, so the quotes have to preserve that.
  const char* texts[] = {"1.0", "1", "-5", "0x1F", "1e3", ".inf", "-.nan", "true", "False", "null", "~", "NULL", ""};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    ModelsConfig config = small_catalogue();
    config.version = text;
    const auto emitted = emit_models_yaml(config);
    ASSERT_TRUE(emitted.has_value()) << emitted.error();
    const auto document = yaml::parse_document(*emitted);
    ASSERT_TRUE(document.has_value()) << document.error();
    const auto* version = top_level_value(*document, "version");
    ASSERT_NE(version, nullptr);
    // Both halves matter: the style shows that quotes were written, and the text shows that they
    // did not change the content.
    EXPECT_NE(version->style, yaml::Node::Style::Plain);
    EXPECT_EQ(version->text, text);
  }
}

// The same difficult texts are put into list items, map keys, ids and plain fields, since YAML has
// different rules for what may stand unquoted in each place.
TEST(ModelsSaveTest, AwkwardCatalogueRoundTrips) {
  const std::vector<std::string> awkward = {
      "1.0",
      "true",
      "null",
      "~",
      "",
      " padded ",
      "a: b",
      "# not comment",
      "- item",
      "[flow]",
      "{map}",
      "*star",
      "&amp",
      "!bang",
      "%percent",
      "@at",
      "`tick",
      "quote ' and \"",
      "key:",
      "yes",
      "unicode é ✓",
      "tab\there",
      "two\nlines",
      "ends with newline\n",
      "\nstarts",
      "trailing  \n\n",
      "back\\slash",
      "colon:inside",
      "? question",
      "| pipe",
  };
  ModelsConfig config;
  config.version = "1.0";
  config.defaults = Defaults{"a: b/x", awkward};
  // The last part uses "null" and "1.5" as map keys, which must come back as text just like values
  // do.
  config.task_routing = TaskRouting{"two\nlines", "", "null", "1.0", " padded ", {{"null", awkward}, {"1.5", {}}}};
  config.lane_routing = LaneRouting{"", "~", "true", "key:"};
  for (const auto& text : awkward) config.aliases.push_back(ModelAlias{text, text + "!"});
  std::vector<ModelDef> models;
  for (const auto& text : awkward) {
    // The prefix makes each id different from its display name, so a mix-up of the two fields
    // would show.
    models.push_back(ModelDef{.id = "m" + text,
                              .display_name = text,
                              .context_window = std::numeric_limits<std::int64_t>::min(),
                              .pricing = ModelPricing{0.5, 1.75, 5.0},
                              .capabilities = {text},
                              .kind = {text, text},
                              .preferred = true,
                              .active = false});
  }
  // The gateway entry has to be there, or loading would add the built-in models and the comparison
  // would fail. Its id is one that the gateway's rewriting leaves alone.
  config.providers["quorl"] = {ModelDef{.id = "vexo-1", .context_window = std::numeric_limits<std::int64_t>::max()}};
  // The awkward models go under another provider, where ids are not rewritten. The name "null"
  // also tests a provider key that looks like another type.
  config.providers["null"] = models;
  config.providers["1.0"] = {};
  config.providers["a: b"] = {ModelDef{.id = "x", .active = true}};
  // The second entry sets only its id, so the fields left out must return with their default
  // values.
  config.cli_providers = {CliProviderDef{"true", "two\nlines", "~", "npm i -g @scope/pkg", awkward, "", true},
                          CliProviderDef{.id = "plain"}};

  test::TempDataDir dir;
  ASSERT_TRUE(save_models_config(config));
  EXPECT_EQ(load_models_config(), config);
}

// Unread keys are held at the level where they were found: the top, a model or a command-line
// provider. Comments are no part of the loaded catalogue and so are lost when the file is written
// anew.
TEST(ModelsSaveTest, OtherKeysSurviveASaveAndCommentsDoNot) {
  test::TempDataDir dir;
  dir.write("models.yaml",
            "# my notes\n"
            "version: \"1.0\"\n"
            "credentials:\n  openai:\n    api_key: \"${OPENAI_API_KEY}\"\n"
            "providers:\n  quorl:\n    - id: vexo-1\n      flavour: vanilla\n      flavour: mint\n"
            "cli_providers:\n  - id: tool\n    active: null\n    colour: |\n      two\n      lines\n"
            "tagged: !!str 5\n");
  const auto loaded = load_models_config();
  ASSERT_TRUE(save_models_config(loaded));
  const auto text = dir.read("models.yaml");
  EXPECT_EQ(text.find("# my notes"), std::string::npos);
  // The key "flavour" occurs twice and both values must remain, since a repeated key is refused
  // only for fields that are read. The version changes from double to single quotes because it is
  // written afresh, while the unread api_key keeps the quotes it had.
  for (const char* kept : {"credentials", "api_key: \"${OPENAI_API_KEY}\"", "flavour: vanilla", "flavour: mint",
                           "active: null", "version: '1.0'"}) {
    EXPECT_NE(text.find(kept), std::string::npos) << kept << "\n" << text;
  }
  const auto reloaded = load_models_config();
  EXPECT_EQ(reloaded, loaded);
  ASSERT_EQ(reloaded.cli_providers.size(), 1u);
  ASSERT_EQ(reloaded.cli_providers[0].other_keys.entries.size(), 1u);
  // The block text keeps its inner line break and the one at its end.
  EXPECT_EQ(reloaded.cli_providers[0].other_keys.entries[0].second.text, "two\nlines\n");
  EXPECT_FALSE(reloaded.cli_providers[0].active.has_value());
  ASSERT_EQ(reloaded.other_keys.entries.size(), 2u);
  // Unread keys stay in file order, so "tagged" follows "credentials".
  EXPECT_EQ(reloaded.other_keys.entries[1].first, "tagged");
  // The explicit tag has to be kept, because without it the plain 5 would read back as a number.
  EXPECT_EQ(reloaded.other_keys.entries[1].second.tag, "!!str");
}

// The merging belongs to loading and not to saving. A catalogue without command-line providers is
// written as it is and gains them on the next load.
TEST(ModelsSaveTest, LoadRestoresBuiltInCommandLineProvidersAndGateway) {
  test::TempDataDir dir;
  ModelsConfig config;
  config.version = "1.0";
  config.providers["anthropic"] = {ModelDef{.id = "x"}};
  ASSERT_TRUE(save_models_config(config));

  const auto loaded = load_models_config();
  const auto builtin = default_models_config();
  EXPECT_EQ(loaded.cli_providers, builtin.cli_providers);
  // The two providers are the saved anthropic and the added gateway; the other built-in ones do
  // not come back.
  ASSERT_EQ(loaded.providers.size(), 2u);
  EXPECT_EQ(loaded.providers.at("quorl"), builtin.providers.at("quorl"));
  EXPECT_EQ(loaded.providers.at("anthropic"), config.providers.at("anthropic"));
  EXPECT_FALSE(loaded.defaults.has_value());
}

TEST(ModelsSaveTest, FailuresNameTheStep) {
  struct Case {
    const char* name;
    const char* want_prefix;
    // Builds the obstacle in the temporary folder before the data directory is pointed there, so
    // saving meets it on its first try.
    std::function<void(const std::filesystem::path&)> prepare;  // given the temporary root
    const char* data_dir;                                       // below the root
  };
  // The first two cases reach the step that writes the file. In the last one a plain file stands
  // where a parent folder would be needed, so creating the data directory already fails, and the
  // message has to say so.
  const Case cases[] = {
      {"read-only models.yaml", "failed to write models.yaml: Permission denied",
       [](const std::filesystem::path& root) {
         std::filesystem::create_directories(root / "d");
         write_text(root / "d" / "models.yaml", "version: keep\n");
         std::filesystem::permissions(root / "d" / "models.yaml", std::filesystem::perms::owner_read |
                                                                      std::filesystem::perms::group_read |
                                                                      std::filesystem::perms::others_read);
       },
       "d"},
      {"models.yaml is a directory", "failed to write models.yaml: ",
       [](const std::filesystem::path& root) { std::filesystem::create_directories(root / "d" / "models.yaml" / "x"); },
       "d"},
      {"data directory below a file", "failed to create data dir: ",
       [](const std::filesystem::path& root) { write_text(root / "file", "x"); }, "file/d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir root;
    c.prepare(root.path());
    const test::EnvGuard env("VEXO_DATA_DIR", (root.path() / c.data_dir).string());
    const auto saved = save_models_config(small_catalogue());
    ASSERT_FALSE(saved.has_value());
    EXPECT_TRUE(saved.error().starts_with(c.want_prefix)) << saved.error();
  }
}

TEST(ModelsSaveTest, ReadOnlyFileIsLeftUntouched) {
  test::TempDataDir dir;
  const auto path = dir.write("models.yaml", "version: keep\n");
  // Putting a new file in its place by renaming needs rights on the folder only, so it could
  // succeed in spite of this mode. Saving must respect the mode of the file itself.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read);
  ASSERT_FALSE(save_models_config(small_catalogue()));
  EXPECT_EQ(dir.read("models.yaml"), "version: keep\n");
}

TEST(ModelsSaveTest, CreatesMissingDataDirectory) {
  test::TempDir root;
  // Two levels are missing here, so creating only the last folder would not be enough.
  const test::EnvGuard env("VEXO_DATA_DIR", (root.path() / "a" / "b").string());
  ASSERT_TRUE(save_models_config(small_catalogue()));
  EXPECT_EQ(load_models_config(), small_catalogue());
}

// A models.yaml that links to a file elsewhere (kept with the user's other settings) stays a link.
TEST(ModelsSaveTest, LinkedFileIsWrittenThroughTheLink) {
  test::TempDataDir dir;
  const auto target = dir.write("elsewhere/real.yaml", "version: old\n");
  // Renaming a new file onto this name would replace the link itself and leave the real file
  // outdated. The checks below therefore look at both the link and its target.
  std::filesystem::create_symlink(target, dir.path() / "models.yaml");
  ASSERT_TRUE(save_models_config(small_catalogue()));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "models.yaml"));
  EXPECT_EQ(*parse_models_yaml(dir.read("elsewhere/real.yaml")), small_catalogue());
}

// Loading a broken file yields the built-in catalogue, and saving that would destroy what the user
// wrote. The old text is therefore moved aside at the moment of saving.
TEST(ModelsSaveTest, BrokenFileIsKeptAsBackup) {
  test::TempDataDir dir;
  const std::string broken = "providers:\n  a:\n    - displayName: no id\n";
  dir.write("models.yaml", broken);
  const auto loaded = load_models_config();

  ASSERT_TRUE(save_models_config(loaded));
  EXPECT_EQ(dir.read("models.yaml.bak"), broken);
  // The backup does not take part in loading: what comes back is the catalogue just saved.
  EXPECT_EQ(load_models_config(), loaded);

  // A file that reads fine is simply replaced, and the earlier backup stays as it was.
  ASSERT_TRUE(save_models_config(small_catalogue()));
  EXPECT_EQ(dir.read("models.yaml.bak"), broken);
  EXPECT_EQ(load_models_config(), small_catalogue());
}

TEST(ModelsSaveTest, ConcurrentSavesLeaveOneWholeCatalogue) {
  test::TempDataDir dir;
  std::vector<ModelsConfig> configs;
  for (int i = 0; i < 8; ++i) {
    ModelsConfig config = small_catalogue();
    // The version and the ids both carry the writer's number: writer 3 adds m3000 to m3199. A file
    // mixed from two writers would therefore equal none of the catalogues.
    config.version = "v" + std::to_string(i);
    for (int m = 0; m < 200; ++m)
      config.providers["quorl"].push_back(ModelDef{.id = "m" + std::to_string(i * 1000 + m)});
    configs.push_back(config);
  }
  {
    // The threads are joined when this block ends, so the file is read only after all 40 saves are
    // done. They hold references into the vector of catalogues, which does not change while they
    // run.
    std::vector<std::jthread> writers;
    for (const auto& config : configs) {
      writers.emplace_back([&config] {
        for (int round = 0; round < 5; ++round) EXPECT_TRUE(save_models_config(config));
      });
    }
  }
  const auto loaded = load_models_config();
  // Which writer comes last is not determined, so any one of the catalogues is accepted as long as
  // it is complete.
  EXPECT_NE(std::find(configs.begin(), configs.end(), loaded), configs.end()) << loaded.version;
  // The one entry is models.yaml itself: neither temporary files nor a backup may remain. A backup
  // would mean that some save had found an unreadable file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

}  // namespace
}  // namespace vexo::config::models
