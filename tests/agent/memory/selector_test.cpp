/*
 * Checks how loose model names and chat messages are turned into a provider/model id. The fuzzy
 * tests build an index from providers, aliases and per-provider flags, then look at which keys it
 * holds and which source wins a clash. The selector tests run a small catalogue through
 * classification, routing, cooldowns and name lookup, with a hand-driven clock where time matters.
 * Order counts in the routing test: loaded providers and cooldowns set by earlier calls stay in
 * the selector and narrow what later calls return.
 */
#include "agent/memory/selector.hpp"

#include <gtest/gtest.h>

#include <set>

#include "agent/memory/fuzzy.hpp"
#include "support/temp_dir.hpp"

namespace vexo::agent::memory {
namespace {

using config::models::ModelDef;
using namespace std::chrono_literals;

// Builds a catalogue entry without its provider, which the tests supply as the map key; the
// expected ids join the two as provider/id. The defaults give an active, non-preferred model with
// no capabilities and no display name.
ModelDef model(std::string id, std::vector<std::string> capabilities = {}, bool active = true, bool preferred = false,
               std::string display = "") {
  ModelDef m;
  m.id = std::move(id);
  m.display_name = std::move(display);
  m.capabilities = std::move(capabilities);
  m.preferred = preferred;
  m.active = active;
  return m;
}

TEST(FuzzyIndex, IndexesNamesPiecesAndCapabilitiesOfActiveModels) {
  const std::map<std::string, std::vector<ModelDef>> providers = {
      {"anthropic",
       {model("claude-sonnet-4-5-20250929", {"vision", "code"}, true, false, "Claude Sonnet 4.5"),
        model("claude-haiku-4-5", {}, false)}}};
  const auto index = fuzzy::build_index(providers, {}, {{"anthropic", true}});
  std::set<std::string> keys;
  for (const auto& [key, target] : index) {
    keys.insert(key);
    EXPECT_EQ(target, "anthropic/claude-sonnet-4-5-20250929") << key;
  }
  // Comparing the whole set makes a surplus key fail too. The inactive haiku model adds no key,
  // and of the id's pieces just sonnet is kept: claude, the version digits and the date are
  // absent.
  EXPECT_EQ(keys,
            (std::set<std::string>{"anthropic", "claude-sonnet-4-5-20250929", "anthropic/claude-sonnet-4-5-20250929",
                                   "claude sonnet 4.5", "sonnet", "vision", "code", "api"}));
}

TEST(FuzzyIndex, ModelNamesOverwriteAliasesButPiecesAndCapabilitiesDoNot) {
  // The clashes are deliberate: gpt-4o-mini and other-mini both offer the piece mini, which an
  // alias holds already, and two models offer vision, of which the later one is preferred.
  const std::map<std::string, std::vector<ModelDef>> providers = {
      {"local", {model("fast"), model("gpt-4o-mini", {"vision"}), model("other-mini")}},
      {"remote", {model("eye", {"vision"}, true, true)}}};
  const std::map<std::string, std::string> aliases = {
      {"Fast", "openai/gpt-4o-mini"}, {"mini", "x/pinned"}, {"api", "x/own"}};
  const auto index = fuzzy::build_index(providers, aliases, {{"local", false}, {"remote", false}});
  EXPECT_EQ(index.at("fast"), "local/fast");    // a model id replaces the alias
  EXPECT_EQ(index.at("mini"), "x/pinned");      // a piece only fills a free key
  EXPECT_EQ(index.at("api"), "x/own");          // no live provider: no default of its own
  EXPECT_EQ(index.at("vision"), "remote/eye");  // the preferred model wins
  // None of local's three models is preferred, and the bare provider name yields the first one
  // listed.
  EXPECT_EQ(index.at("local"), "local/fast");
}

TEST(FuzzyComparisons, NormalizeQualifiersTokensAndDistance) {
  EXPECT_EQ(fuzzy::normalize("GPT-4.1 mini_x"), "gpt41minix");
  // The result does not follow the order in the id, where pro stands before preview.
  EXPECT_EQ(fuzzy::qualifiers("o3-pro-preview"), (std::vector<std::string>{"preview", "pro"}));
  // The qualifier mini is found inside the word gemini, so a match need not be a whole piece;
  // flash does not count as a qualifier.
  EXPECT_EQ(fuzzy::qualifiers("gemini-2.5-flash"), (std::vector<std::string>{"mini"}));
  // Tokens leave out claude, gpt and pieces with digits such as 4o, while gemini is kept.
  EXPECT_EQ(fuzzy::id_tokens("claude-sonnet-4-5-20250929"), (std::vector<std::string>{"sonnet"}));
  EXPECT_EQ(fuzzy::id_tokens("gemini-2.5-flash"), (std::vector<std::string>{"gemini", "flash"}));
  EXPECT_EQ(fuzzy::id_tokens("gpt-4o-mini"), (std::vector<std::string>{"mini"}));
  struct Case {
    std::string a, b;
    std::optional<std::size_t> want;
  };
  // An empty result means too far apart, and the distance alone does not decide that: abc against
  // an empty string and kitten against sitting are both 3 edits, yet just the second gives a
  // number. Distance counts characters, not bytes: é takes two bytes in UTF-8, so a byte count
  // would give 2 for héllo.
  const Case cases[] = {{"sonnet", "sonet", 1},       {"opus", "sonnet", std::nullopt},
                        {"abc", "", std::nullopt},    {"", "", 0},
                        {"a", "abcde", std::nullopt}, {"héllo", "hello", 1},
                        {"kitten", "sitting", 3}};
  for (const auto& c : cases) EXPECT_EQ(fuzzy::within_edit_distance(c.a, c.b), c.want) << c.a << "/" << c.b;
}

// Turns are listed oldest first, so the last pair is the newest message.
std::vector<db::queries::ChatMessage> said(std::vector<std::pair<std::string, std::string>> turns) {
  std::vector<db::queries::ChatMessage> out;
  for (auto& [role, content] : turns) {
    db::queries::ChatMessage m;
    m.role = role;
    m.content = content;
    out.push_back(m);
  }
  return out;
}

TEST(ModelSelector, ClassifiesTheNewestUserMessage) {
  using selector::TaskKind;
  struct Case {
    std::vector<std::pair<std::string, std::string>> turns;
    TaskKind want;
  };
  // With no user message the result is General, even if an assistant said something. The image
  // marker outranks "prove it" in the same text. A trailing assistant reply is passed over to
  // reach "refactor this", but an older user message is not consulted: "write SQL" has no effect
  // once "hello there" follows.
  const Case cases[] = {
      {{}, TaskKind::General},
      {{{"assistant", "prove it"}}, TaskKind::General},
      {{{"user", "Look: data:image/png;base64,AA and prove it"}}, TaskKind::Vision},
      {{{"user", R"([{"type": "image"}])"}}, TaskKind::Vision},
      {{{"user", R"([{"type": "audio"}])"}}, TaskKind::General},  // audio needs the colon without a blank
      {{{"user", R"([{"TYPE":"AUDIO"}])"}}, TaskKind::Audio},
      {{{"user", "Compare and contrast the Python options"}}, TaskKind::Reasoning},
      {{{"user", "refactor this"}, {"assistant", "done"}}, TaskKind::Code},
      {{{"user", "write SQL"}, {"user", "hello there"}}, TaskKind::General},
  };
  for (const auto& c : cases) EXPECT_EQ(selector::classify_messages(said(c.turns)), c.want);
}

// For a code request this gives the order openai/coder, local/coder, anthropic/backup, then the
// general route anthropic/main. The default primary is that same model, so the last resort and the
// general route look alike in the results.
config::ModelsConfig routed_catalogue() {
  config::ModelsConfig catalogue;
  catalogue.defaults = config::models::Defaults{.primary = "anthropic/main", .fallbacks = {}};
  config::models::TaskRouting routing;
  routing.code = "openai/coder";
  routing.general = "anthropic/main";
  routing.fallbacks = {{"code", {"local/coder", "anthropic/backup"}}};
  catalogue.task_routing = routing;
  catalogue.providers = {{"anthropic", {model("main", {"thinking"}), model("backup")}},
                         {"openai", {model("coder")}},
                         {"local", {model("coder")}}};
  return catalogue;
}

TEST(ModelSelector, RoutesPastUnloadedProvidersAndCooldowns) {
  common::ManualClock clock;
  selector::ModelSelector selector(routed_catalogue(), clock);
  const auto code = said({{"user", "debug my function"}});
  EXPECT_EQ(selector.select_for_messages(code), "openai/coder");
  // Until this call no provider is ruled out. Afterwards openai counts as not loaded, so its route
  // is passed over without any cooldown.
  selector.set_provider_ids({"anthropic", "local"});
  EXPECT_EQ(selector.select_for_messages(code), "local/coder");
  selector.mark_cooldown("local/coder");
  // The free function goes through the same selector and so sees the cooldown just set.
  EXPECT_EQ(selector::classify_task(selector, code), "anthropic/backup");
  selector.mark_cooldown("anthropic/backup");
  EXPECT_EQ(selector.select_for_messages(code), "anthropic/main");  // the general route
  selector.mark_cooldown("anthropic/main");
  EXPECT_EQ(selector.select_for_messages(code), "anthropic/main");  // nothing left: the default anyway
  // The clock stood still during the three marks, so their first cooldowns of 5 seconds end
  // together. The highest loaded choice comes back, which is local/coder, as openai is still not
  // loaded.
  clock.advance(5s);
  EXPECT_EQ(selector.select_for_messages(code), "local/coder");
}

TEST(ModelSelector, CooldownsDoubleUpToAnHour) {
  common::ManualClock clock;
  selector::ModelSelector selector(routed_catalogue(), clock);
  // The nth wait is 5 * 2^(n-1) seconds: the tenth is 5 * 512 = 2560, and the eleventh would be
  // 5120 but is held at 3600. The count of marks must outlast an expired cooldown, since each mark
  // here comes after the previous wait has run out.
  const std::int64_t want[] = {5, 10, 20, 40, 80, 160, 320, 640, 1280, 2560, 3600, 3600};
  for (std::int64_t seconds : want) {
    selector.mark_cooldown("openai/coder");
    // Stopping one millisecond short pins the boundary: still blocked just before the end,
    // available exactly at it.
    clock.advance(std::chrono::seconds(seconds) - 1ms);
    EXPECT_FALSE(selector.is_available("openai/coder")) << seconds;
    clock.advance(1ms);
    EXPECT_TRUE(selector.is_available("openai/coder")) << seconds;
  }
}

TEST(ModelSelector, ThinkingSupportFromCapabilitiesOrName) {
  selector::ModelSelector selector(routed_catalogue());
  // Main qualifies through its thinking capability. The other positive cases are not in the
  // catalogue, so their names decide, whatever the letter case and with or without a provider
  // prefix.
  const std::pair<const char*, bool> cases[] = {{"anthropic/main", true},      {"anthropic/backup", false},
                                                {"other/Claude-OPUS-9", true}, {"gpt-o1x", true},
                                                {"vendor/o3-mini", true},      {"openai/coder", false}};
  for (const auto& [model, want] : cases) EXPECT_EQ(selector::supports_thinking(selector, model), want) << model;
}

TEST(ModelSelector, ResolvesLooseNamesAndListsShortNames) {
  config::ModelsConfig catalogue;
  catalogue.providers = {{"anthropic",
                          {model("claude-sonnet-4-5-20250929", {}, true, false, "Claude Sonnet 4.5"),
                           model("claude-opus-4-1", {"vision"})}},
                         {"openai", {model("gpt-4o"), model("gpt-4o-mini")}}};
  selector::ModelSelector selector(catalogue);
  selector.set_aliases({{"favourite", "anthropic/claude-opus-4-1"}});
  struct Case {
    const char* requested;
    std::optional<std::string> want;
  };
  // Outer blanks are ignored, and "Sonet" is one edit away from sonnet. "gpt-4o mini" equals
  // gpt-4o-mini once punctuation and blanks are dropped, while the exact id gpt-4o must not drift
  // to its longer neighbour. Blank or distant input gives no model rather than a default.
  const Case cases[] = {
      {"sonnet", "anthropic/claude-sonnet-4-5-20250929"},
      {"  Sonet ", "anthropic/claude-sonnet-4-5-20250929"},
      {"claude sonnet 4.5", "anthropic/claude-sonnet-4-5-20250929"},
      {"favourite", "anthropic/claude-opus-4-1"},
      {"gpt-4o mini", "openai/gpt-4o-mini"},
      {"gpt-4o", "openai/gpt-4o"},
      {"   ", std::nullopt},
      {"zzzzzzzzzzzzzz", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(selector.select_model(c.requested), c.want) << c.requested;

  const std::string list = selector.model_list_text();
  // Lines are sorted by short name and the last has no newline. A model without a usable piece,
  // such as gpt-4o, is listed under its id; the alias favourite does not appear.
  EXPECT_EQ(list,
            "- gpt-4o: openai/gpt-4o\n"
            "- mini: openai/gpt-4o-mini\n"
            "- opus: anthropic/claude-opus-4-1\n"
            "- sonnet: anthropic/claude-sonnet-4-5-20250929");
}

TEST(ModelSelector, CheapModelComesFromTheDefaultFallbacks) {
  struct Case {
    std::optional<std::vector<std::string>> fallbacks;
    std::string want;
  };
  // The first fallback counts, cut after its last slash, so gw/vendor/small becomes small. An
  // empty list and absent defaults both lead to the built-in id, not to the primary.
  const Case cases[] = {{std::vector<std::string>{"anthropic/claude-x", "b"}, "claude-x"},
                        {std::vector<std::string>{"gw/vendor/small"}, "small"},
                        {std::vector<std::string>{"bare"}, "bare"},
                        {std::vector<std::string>{}, "claude-haiku-4-5-20251001"},
                        {std::nullopt, "claude-haiku-4-5-20251001"}};
  for (const auto& c : cases) {
    config::ModelsConfig catalogue;
    if (c.fallbacks) catalogue.defaults = config::models::Defaults{.primary = "p", .fallbacks = *c.fallbacks};
    EXPECT_EQ(selector::cheap_model_from(catalogue), c.want);
  }
}

TEST(ModelSelector, CheapModelReadsTheCatalogueFileEachCall) {
  test::TempDataDir dir;
  dir.write("models.yaml", "version: \"1\"\ndefaults:\n  primary: a/b\n  fallbacks:\n    - openai/tiny-1\n");
  EXPECT_EQ(selector::cheap_model(), "tiny-1");
  // Rewriting the file between the calls would expose a remembered first answer, which would still
  // be tiny-1.
  dir.write("models.yaml", "version: \"1\"\ndefaults:\n  primary: a/b\n  fallbacks:\n    - local/other\n");
  EXPECT_EQ(selector::cheap_model(), "other");
}

}  // namespace
}  // namespace vexo::agent::memory
