// The rebuild of the live provider list from stored profiles, models.yaml and the programs on PATH, and how it
// installs the list without holding up status readers or new runs.
#include "server/handlers/providers/provider_reload.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ai/providers/anthropic.hpp"
#include "ai/providers/ollama_provider.hpp"
#include "ai/providers/openai_provider.hpp"
#include "common/log.hpp"
#include "platform/env.hpp"
#include "server/handlers/agent/agent_status.hpp"
#include "server/handlers/providers/provider_fixture.hpp"
#include "support/fake_http_server.hpp"
#include "support/temp_dir.hpp"

namespace vexo::server::handlers::provider {
namespace {

using common::log::Capture;
using common::log::Level;
using test::ProfileRow;
using test::ProviderState;
using namespace std::chrono_literals;

// A PATH holding only stub programs the test writes, so detection finds exactly those.
class StubPath {
 public:
  // The stub directory comes first, so a stub wins over a program of the same name elsewhere. The
  // system directories stay because the stubs themselves run commands such as touch and cat.
  StubPath() : guard_("PATH", dir_.path().string() + ":/usr/bin:/bin") {}
  // A program that prints a version, after running `before` (shell text).
  void program(const std::string& name, const std::string& before = "") const {
    // The version is printed only after `before` has finished, so a command that blocks there
    // holds up whoever is waiting for the version.
    const auto file = dir_.write(name, "#!/bin/sh\n" + before + "\necho 1.0.0\n");
    ::chmod(file.c_str(), 0755);
  }
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  // Must be declared before guard_: members are built in this order and the guard's value needs
  // the directory's path. Destruction runs the other way, so the directory outlives the guard.
  test::TempDir dir_;
  test::EnvGuard guard_;
};

// Changes the switch in models.yaml, not in the catalogue held by the app state, so it shows only
// at the next reload_providers. A command without an entry changes nothing.
void reload_switch_cli(const std::string& command, bool active) {
  auto catalogue = config::models::load_models_config();
  for (auto& entry : catalogue.cli_providers) {
    if (entry.command == command) entry.active = active;
  }
  // A fatal assertion returns from this helper only; the calling test carries on.
  ASSERT_TRUE(config::models::save_models_config(catalogue).has_value());
}

// The model is not part of the common provider interface, so the concrete types are tried in turn.
// A null pointer fails every cast and gives "?", so an index past the end of the live list shows
// up as a mismatch, not a crash.
std::string reload_model_of(const ai::ProviderPtr& provider) {
  if (auto* anthropic = dynamic_cast<ai::providers::AnthropicProvider*>(provider.get())) return anthropic->model();
  if (auto* openai = dynamic_cast<ai::providers::OpenAiProvider*>(provider.get())) return openai->model();
  if (auto* ollama = dynamic_cast<ai::providers::OllamaProvider*>(provider.get())) return ollama->model();
  return "?";
}

// Returns the value from the earliest record that has both the message and the key. When one
// capture spans several rebuilds, that is the first matching one and not the latest.
std::optional<std::string> reload_field(const Capture& capture, std::string_view message, std::string_view key) {
  for (const auto& record : capture.records()) {
    if (record.message != message) continue;
    for (const auto& field : record.fields) {
      if (field.key == key) return field.value;
    }
  }
  return std::nullopt;
}

TEST(ProviderReloadTest, ProfilesBecomeTheLiveListInQueryOrderWithCatalogueDefaults) {
  StubPath path;
  ProviderState app;
  // The lower priority is stored first, so the expected order cannot come from the order of
  // insertion.
  app.profile({.id = "a10", .provider = "anthropic", .model = "low", .priority = 10});
  app.profile({.id = "a90", .provider = "anthropic", .model = "high", .priority = 90});
  app.profile({.id = "off", .provider = "openai", .is_active = 0});
  // A null is_active counts as switched off, like the 0 above.
  app.profile({.id = "unset", .provider = "openai", .is_active = std::nullopt});
  app.profile({.id = "cased", .provider = "Anthropic"});
  app.profile({.id = "unknown", .provider = "mistral"});
  app.profile({.id = "oa", .provider = "openai", .base_url = "http://127.0.0.1:9/v1"});
  app.profile({.id = "ds", .provider = "deepseek"});
  app.profile({.id = "ol", .provider = "ollama", .model = ""});
  Capture capture;
  reload_providers(app.state());
  // Nine profiles go in and five come out, by provider name and then by falling priority: 90
  // stands before 10 for anthropic. The inactive, unset, capitalised and unknown ones are gone.
  EXPECT_EQ(app.live_ids(), (std::vector<std::string>{"anthropic", "anthropic", "deepseek", "ollama", "openai"}));
  EXPECT_EQ(reload_model_of(app.live(0)), "high");
  EXPECT_EQ(reload_model_of(app.live(1)), "low");
  EXPECT_EQ(reload_model_of(app.live(2)), "deepseek-chat");
  EXPECT_EQ(reload_model_of(app.live(3)), "qwen3:4b");  // an empty model is the provider's own default
  // The live list keeps the provider alive after the temporary shared pointer is gone, so this raw
  // pointer holds until the next rebuild.
  const auto* openai = dynamic_cast<ai::providers::OpenAiProvider*>(app.live(4).get());
  ASSERT_TRUE(openai);
  EXPECT_EQ(openai->base_url(), ai::providers::kOpenAiDefaultBaseUrl);  // the profile's base URL is not used
  EXPECT_EQ(openai->model(), app.state().models->resolve_model("openai").value_or("?"));
  // A rebuild names no skipped profile and counts what it installs.
  EXPECT_FALSE(capture.contains(Level::Warn, "unknown provider type"));
  // Both counts are 5, not 9: the skipped profiles are already left out when the rebuild starts.
  EXPECT_EQ(reload_field(capture, "reloading providers", "count"), "5");
  EXPECT_EQ(reload_field(capture, "reloaded AI providers", "count"), "5");
}

TEST(ProviderReloadTest, CatalogueOfTheFileDecidesTheDefaultModelAtEachRebuild) {
  StubPath path;
  ProviderState app;
  app.profile({.id = "g", .provider = "google"});
  app.profile({.id = "a", .provider = "anthropic"});
  auto catalogue = config::models::load_models_config();
  // Written to the file only. The catalogue in the app state stays as it was, so the model found
  // below must have been read from disk during the rebuild. The provider prefix is dropped on the
  // way: "anthropic/claude-from-file" becomes "claude-from-file".
  catalogue.defaults = config::models::Defaults{.primary = "anthropic/claude-from-file", .fallbacks = {}};
  ASSERT_TRUE(config::models::save_models_config(catalogue).has_value());
  reload_providers(app.state());
  ASSERT_EQ(app.live_ids(), (std::vector<std::string>{"anthropic", "google"}));
  EXPECT_EQ(reload_model_of(app.live(0)), "claude-from-file");
}

TEST(ProviderReloadTest, GatewayNeedsTheStringTrueAndAFullLengthIdentity) {
  StubPath path;
  test::FakeHttpServer gateway(
      [](const test::RecordedRequest&) { return test::ScriptedResponse::event_stream({"data: [DONE]\n\n"}); });
  // An identity is 36 characters long. The last case cuts off one, and 35 is enough to lose both
  // headers although the provider is still built.
  const std::string id36 = "0f0e0d0c-0b0a-4908-8706-050403020100";
  struct Case {
    const char* name;
    std::string metadata;
    std::string bot_file;
    bool built;
    std::string authorization;  // expected header ("" for none)
    std::string bot_header;
  };
  // The second case pads the identity with spaces and a newline, and the headers must carry it
  // without them.
  const Case cases[] = {
      {"literal true leaves it off", R"({"quorl_provider":true})", id36, false, "", ""},
      {"identity as key and bot id", R"({"quorl_provider":"true"})", "  " + id36 + "\n", true, "Bearer " + id36, id36},
      {"short identity: none at all", R"({"quorl_provider":"true"})", id36.substr(1), true, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProviderState app;
    // Has to be set before the rebuild, which builds the provider with this address.
    app.state().config.corvanet.quorl_url = gateway.base_url();
    std::ofstream(app.data_dir() / "bot_id") << c.bot_file;
    app.profile({.id = "cloud", .provider = "corvanet", .api_key = "", .metadata = c.metadata});
    Capture capture;
    reload_providers(app.state());
    // A JSON true is not the string "true", so the profile is skipped, and the log still reports
    // that it had metadata.
    if (!c.built) {
      EXPECT_TRUE(app.live_ids().empty());
      EXPECT_EQ(reload_field(capture, "corvanet profile found but quorl_provider not enabled, skipping AI provider",
                             "has_metadata"),
                "true");
      continue;
    }
    ASSERT_EQ(app.live_ids(), std::vector<std::string>{"quorl"});
    // The fake is shared by the cases, so the wait below needs the number of requests seen so far.
    const std::size_t before = gateway.requests().size();
    ai::ChatRequest request;
    ai::ChatMessage message;
    message.role = "user";
    message.content = "hi";
    request.messages.push_back(std::move(message));
    // The credentials cannot be read from the provider itself, so a real request is sent and its
    // headers are checked at the fake.
    auto stream = app.live(0)->stream(request);
    ASSERT_TRUE(stream.has_value()) << stream.error().message();
    // The fake runs apart from the test, so its record of the request is waited for before it is
    // read.
    ASSERT_TRUE(gateway.wait_for_requests(before + 1));
    const auto seen = gateway.requests().back();
    EXPECT_EQ(seen.target, "/v1/chat/completions");
    EXPECT_EQ(seen.header("authorization"), c.authorization);
    EXPECT_EQ(seen.header("x-bot-id"), c.bot_header);
    EXPECT_NE(seen.body.find(R"("model":"vexo-1")"), std::string::npos);
  }
}

TEST(ProviderReloadTest, ProgramsCountOnceSwitchedOnAndInstalled) {
  StubPath path;
  ProviderState app;
  reload_switch_cli("claude", true);
  // This capture covers the rebuilds that follow; only the second one installs a program, so the
  // record found below is from that one.
  Capture capture;
  reload_providers(app.state());
  EXPECT_TRUE(app.live_ids().empty());  // switched on, not installed
  // The program appears between two rebuilds of the same state, which shows that detection is
  // repeated and not remembered.
  path.program("claude");
  reload_providers(app.state());
  EXPECT_EQ(app.live_ids(), std::vector<std::string>{"claude-code"});
  EXPECT_EQ(reload_field(capture, "reloaded CLI provider", "cli"), "claude");
  // An entry without the switch never counts, even with its program there.
  path.program("codex");
  // Now claude is installed but switched off, and codex is installed but was never switched on, so
  // neither may count.
  reload_switch_cli("claude", false);
  reload_providers(app.state());
  EXPECT_TRUE(app.live_ids().empty());
}

TEST(ProviderReloadTest, EmptyResultReplacesTheListAndUnreadableProfilesKeepIt) {
  StubPath path;
  ProviderState app;
  app.profile({.id = "ds", .provider = "deepseek"});
  reload_providers(app.state());
  ASSERT_EQ(app.live_ids().size(), 1u);
  // The query still works and finds nothing, which is a valid result: the list must become empty
  // instead of keeping the old provider.
  app.exec("UPDATE auth_profiles SET is_active = 0");
  {
    // Kept in its own block so that these records do not mix with those of the capture further
    // down.
    Capture capture;
    reload_providers(app.state());
    EXPECT_TRUE(app.live_ids().empty());
    EXPECT_EQ(reload_field(capture, "reloading providers", "count"), "0");
  }
  app.exec("UPDATE auth_profiles SET is_active = 1");
  // Fills the list again, since the failing rebuild needs something to preserve.
  reload_providers(app.state());
  // Without the table the query itself fails. That differs from finding no rows: the old list
  // stays and a warning is logged.
  app.exec("DROP TABLE auth_profiles");
  Capture capture;
  reload_providers(app.state());
  EXPECT_EQ(app.live_ids(), std::vector<std::string>{"deepseek"});
  EXPECT_TRUE(capture.contains(Level::Warn, "failed to load auth profiles for reload: "));
}

TEST(ProviderReloadTest, AliasesOfTheStartUpCatalogueStillResolveAfterARebuild) {
  StubPath path;
  ProviderState app;
  // The alias goes into the start-up catalogue and the selector but not into models.yaml, so a
  // rebuild that took its aliases from the file alone would lose it.
  auto catalogue = *app.state().models;
  catalogue.aliases.push_back({"zebra-fast", "anthropic/claude-sonnet-4-5-20250929"});
  app.state().models = std::make_shared<const config::ModelsConfig>(catalogue);
  app.state().selector->set_aliases({{"zebra-fast", "anthropic/claude-sonnet-4-5-20250929"}});
  // Checked before the rebuild as well, so that the later check proves the alias survived.
  ASSERT_TRUE(app.state().selector->resolve_model_name("zebra-fast").has_value());
  app.profile({.id = "a", .provider = "anthropic"});
  reload_providers(app.state());
  const auto resolved = app.state().selector->resolve_model_name("zebra-fast");
  ASSERT_TRUE(resolved.has_value());
  EXPECT_NE(resolved->find("claude-sonnet-4-5"), std::string::npos);
}

// A provider whose streams stay open until the test ends them; it counts how many were opened.
class HeldProvider final : public ai::Provider {
 public:
  std::string_view id() const override { return "held"; }
  bool handles_tools() const override { return false; }
  bool supports_tool_result_images() const override { return false; }
  std::expected<ai::StreamReceiver, ai::ProviderError> stream(const ai::ChatRequest&, std::stop_token) override {
    // Text and end are both sent before the receiver is handed out, so a run can read a complete
    // answer with no other thread feeding it.
    auto [sender, receiver] = ai::stream_channel();
    (void)sender.send(ai::StreamEvent::text_delta("ok"));
    (void)sender.send(ai::StreamEvent::done());
    // Atomic because the run may open the stream on a different thread from the one that reads the
    // count.
    opened_.fetch_add(1);
    // A structured binding is not moved implicitly on return, so the move has to be written out.
    return std::move(receiver);
  }
  int opened() const { return opened_.load(); }

 private:
  std::atomic<int> opened_{0};
};

TEST(ProviderReloadTest, StatusAndNewRunsUseTheOldListWhileARebuildProbesAProgram) {
  StubPath path;
  // The marker tells the test that the probe has begun, and the fifo keeps it from ending.
  const auto marker = path.dir() / "probing";
  const auto fifo = path.dir() / "hold";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a fifo for reading blocks until a writer opens it, so cat stops the stub before it
  // prints its version.
  path.program("claude", "touch '" + marker.string() + "'; cat '" + fifo.string() + "' >/dev/null");
  auto held = std::make_shared<HeldProvider>();
  // The held provider is the old list: it is live before the rebuild starts and must serve until
  // the rebuild installs its own.
  ProviderState app({held});
  reload_switch_cli("claude", true);
  // Runs on its own thread because the call does not return while the probe is held.
  std::thread rebuild([&] { reload_providers(app.state()); });
  // The wait has an end, so a probe that never starts fails the assertion below instead of hanging
  // the test.
  const auto give_up = std::chrono::steady_clock::now() + 5s;
  while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(std::filesystem::exists(marker));

  const auto asked = std::chrono::steady_clock::now();
  const auto answer = agent::status(app.state());
  // The probe is still stuck on the fifo here, so a status call that waited for the rebuild would
  // go past this limit.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 500ms);
  // The one provider counted is the held one, since the new list is not installed yet.
  EXPECT_EQ(test::body_json(answer)["providers"], 1);
  EXPECT_EQ(test::body_json(answer)["status"], "ready");

  vexo::agent::RunRequest run;
  run.session_key = "during-rebuild";
  run.prompt = "hello";
  auto events = app.state().runner->run(std::move(run));
  ASSERT_TRUE(events.has_value()) << events.error().message();
  // Reads the run to its end, giving up after 10 s without an event, so the count below is taken
  // once the run is over.
  while (events->receive({}, 10s)) {
  }
  // Exactly one stream: the new run went to the old list, and nothing else asked the provider.
  EXPECT_EQ(held->opened(), 1);

  // Lets the probe finish (without blocking when its time limit already ended it).
  if (const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
  // The rebuild must have ended before the list is read; only then has the program taken the held
  // provider's place.
  rebuild.join();
  EXPECT_EQ(app.live_ids(), std::vector<std::string>{"claude-code"});
}

}  // namespace
}  // namespace vexo::server::handlers::provider
