/*
 * Checks how calls pass through the tool registry: the tool is found by name or alias, the call is
 * judged against safeguards, origin, permissions and grants, and it waits for a shared resource if
 * it needs one before the tool's body runs. Fake tools with scripted bodies stand at the end of
 * that path. The concurrency tests hold a body at a gate, wait until a second call is counted as
 * waiting, and only then go on, so their order does not depend on timing. Proxy tools are tested
 * against a fake bridge.
 */
#include "tools/registry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/log.hpp"
#include "tools/fake_tool.hpp"
#include "tools/resources.hpp"

namespace vexo::tools {
namespace {

using test::FakeTool;

// Bounded waiting for a condition another thread makes true; a broken test fails instead of hanging.
template <class Pred>
bool registry_eventually(Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    // Yields instead of sleeping because the awaited change is made by another thread of this
    // process and is due soon.
    std::this_thread::yield();
  }
  return true;
}

// A gate a test opens once; tool bodies block on it.
struct RegistryGate {
  // Must be declared before the future, which is obtained from it while the members are
  // initialised in order.
  std::promise<void> open_promise;
  // A shared future lets several tool bodies wait on the same gate, and wait() can be const.
  std::shared_future<void> opened = open_promise.get_future().share();
  // Opening twice would throw, because a promise takes its value once. After opening, later waits
  // return at once.
  void open() { open_promise.set_value(); }
  void wait() const { opened.wait(); }
};

// The empty body makes the fake answer "ran" and its name, while the real os_resource_kind decides
// which shared resource a call needs. Window calls are thus treated as they are for the real tool.
std::shared_ptr<FakeTool> registry_os_like(const std::string& name = "os") {
  return std::make_shared<FakeTool>(name, FakeTool::Body{},
                                    [](const nlohmann::json& input) { return os_resource_kind(input); });
}

TEST(ToolRegistry, EveryRefusalReturnsItsExactText) {
  ToolRegistry registry(ToolPolicy::defaults());
  // The fakes answer "ran" and their name, so such a result in the table proves that a call got
  // past the checks and reached the body.
  registry.register_tool(registry_os_like());
  registry.register_tool(std::make_shared<FakeTool>("web"));
  registry.register_tool(std::make_shared<FakeTool>("shell"));
  registry.register_tool(std::make_shared<FakeTool>("agent"));
  registry.register_tool(std::make_shared<FakeTool>("skill"));
  registry.register_tool(std::make_shared<FakeTool>("work"));

  ToolContext comm;
  comm.origin = Origin::Comm;
  ToolContext desktop_off;
  // Keys are tool categories, not tool names: "desktop" set to false blocks the tool "os".
  desktop_off.permissions = std::map<std::string, bool>{{"desktop", false}};
  ToolContext empty_permissions;
  // A map that is present but empty must behave like no map; a missing key does not mean denied.
  empty_permissions.permissions = std::map<std::string, bool>{};
  ToolContext web_off_only;
  web_off_only.permissions = std::map<std::string, bool>{{"web", false}, {"desktop", true}};
  ToolContext screen_denied;
  // The grant is keyed by the shared resource a call needs, not by the input's own word, so a call
  // with the resource "window" is refused as "screen".
  screen_denied.resource_grants = std::map<std::string, std::string>{{"screen", "deny"}};
  ToolContext screen_capital;
  // Differs from the previous value in one capital letter, which is enough for the grant not to
  // count as a deny.
  screen_capital.resource_grants = std::map<std::string, std::string>{{"screen", "Deny"}};
  // Breaks two rules at once, so the text of the refusal tells which check runs first.
  ToolContext comm_desktop_off = desktop_off;
  comm_desktop_off.origin = Origin::Comm;

  const std::string sudo_refusal =
      "BLOCKED: sudo is not permitted. Vexo must never run commands with elevated privileges. This is a hard safety "
      "limit that cannot be overridden. If you need root access, run the command manually in a terminal";
  // The contexts are held by pointer, so they must be declared before the table and outlive it.
  struct Case {
    const char* label;
    const ToolContext* context;
    const char* name;
    const char* input;
    ToolResult expected;
  };
  const ToolContext user;
  // The rows with two reasons for refusal fix the order: the safeguard speaks before the origin,
  // and the origin before the category. When no resource is given it is worked out from the
  // action, so "exec" and "poll" are refused from Comm like an explicit "shell", while "recall"
  // passes. An alias such as mcp__any__os is judged as the tool it reaches, but the message
  // repeats the name the caller used.
  const Case cases[] = {
      {"origin deny, explicit resource", &comm, "os", R"({"resource": "shell", "action": "exec", "command": "ls"})",
       ToolResult::error("Tool 'os' is not permitted from Comm origin")},
      {"origin deny, resource from action", &comm, "os", R"({"action": "exec", "command": "ls"})",
       ToolResult::error("Tool 'os' is not permitted from Comm origin")},
      {"origin deny through an alias", &comm, "mcp__any__os", R"({"action": "poll"})",
       ToolResult::error("Tool 'mcp__any__os' is not permitted from Comm origin")},
      {"origin deny of a whole tool", &comm, "shell", R"({})",
       ToolResult::error("Tool 'shell' is not permitted from Comm origin")},
      {"other resource from Comm passes", &comm, "os", R"({"resource": "file", "action": "read"})",
       ToolResult::ok("ran os")},
      {"User origin passes", &user, "os", R"({"action": "exec", "command": "ls"})", ToolResult::ok("ran os")},
      {"category denied", &desktop_off, "os", R"({"resource": "file", "action": "read"})",
       ToolResult::error("Tool 'os' is denied for this entity (category 'desktop')")},
      {"category judged by the reached tool", &desktop_off, "mcp__x__os", R"({"action": "read"})",
       ToolResult::error("Tool 'mcp__x__os' is denied for this entity (category 'desktop')")},
      {"empty permission map allows", &empty_permissions, "os", R"({"action": "read"})", ToolResult::ok("ran os")},
      {"other category denied only", &web_off_only, "os", R"({"action": "read"})", ToolResult::ok("ran os")},
      {"web category", &web_off_only, "web", R"({})",
       ToolResult::error("Tool 'web' is denied for this entity (category 'web')")},
      {"grant deny", &screen_denied, "os", R"({"resource": "window", "action": "list"})",
       ToolResult::error("Resource 'screen' is denied for this entity")},
      {"grant deny spares calls without resource", &screen_denied, "os", R"({"action": "read"})",
       ToolResult::ok("ran os")},
      {"grant comparison is exact", &screen_capital, "os", R"({"resource": "window", "action": "list"})",
       ToolResult::ok("ran os")},
      {"safeguard first", &comm_desktop_off, "os", R"({"resource": "shell", "action": "exec", "command": "sudo ls"})",
       ToolResult::error(sudo_refusal)},
      {"safeguard through an alias", &user, "mcp__srv__os", R"({"action": "exec", "command": "sudo ls"})",
       ToolResult::error(sudo_refusal)},
      {"origin before category", &comm_desktop_off, "os", R"({"action": "exec", "command": "ls"})",
       ToolResult::error("Tool 'os' is not permitted from Comm origin")},
      {"skill from Comm", &comm, "skill", R"({"action": "catalog"})",
       ToolResult::error("Tool 'skill' is not permitted from Comm origin")},
      {"sub-agent from Comm, resource from action", &comm, "agent", R"({"action": "spawn", "prompt": "p"})",
       ToolResult::error("Tool 'agent' is not permitted from Comm origin")},
      {"other sessions from Comm", &comm, "agent", R"({"resource": "session", "action": "list"})",
       ToolResult::error("Tool 'agent' is not permitted from Comm origin")},
      {"memory from Comm passes", &comm, "agent", R"({"action": "recall", "key": "k"})", ToolResult::ok("ran agent")},
      {"work from Comm passes", &comm, "work", R"({"action": "list"})", ToolResult::ok("ran work")},
      {"sub-agent from User passes", &user, "agent", R"({"action": "spawn", "prompt": "p"})",
       ToolResult::ok("ran agent")},
      {"skill from User passes", &user, "skill", R"({"action": "catalog"})", ToolResult::ok("ran skill")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(registry.execute(*c.context, c.name, nlohmann::json::parse(c.input)), c.expected) << c.label;
  }
}

TEST(ToolRegistry, UnknownToolListsToolsAndHint) {
  ToolRegistry empty(ToolPolicy::defaults());
  common::log::Capture capture;
  // With nothing registered the list of tools is empty and the text ends right after the colon.
  // The spelling "Bash" still finds its hint.
  EXPECT_EQ(empty.execute({}, "Bash", nlohmann::json::object()),
            ToolResult::error("TOOL ERROR: Bash does not exist. You do NOT have that tool. Do NOT call it again.\n\n"
                              "INSTEAD USE: os(resource: \"shell\", action: \"exec\", command: \"...\")\n"
                              "Your available tools are: "));
  EXPECT_TRUE(capture.contains(common::log::Level::Warn, "unknown tool"));

  ToolRegistry registry(ToolPolicy::defaults());
  registry.register_tool(std::make_shared<FakeTool>("os"));
  registry.register_tool(std::make_shared<FakeTool>("web"));
  // The capital M keeps this from being read as an alias, and no special hint fits, so the general
  // text with the caller's name must appear.
  const ToolResult result = registry.execute({}, "Mcp__x", nlohmann::json::object());
  EXPECT_TRUE(result.is_error);
  EXPECT_NE(result.content.find("'Mcp__x' is not a tool. If this is from an MCP server, use: mcp(server: "
                                "\"<server_name>\", resource: \"Mcp__x\", action: \"list\"). Otherwise check your "
                                "available tools.\nYour available tools are: "),
            std::string::npos);
  // The order of the listed names is not fixed, so both are accepted.
  EXPECT_TRUE(result.content.ends_with("os, web") || result.content.ends_with("web, os")) << result.content;
}

TEST(ToolRegistry, LegacyHints) {
  const std::pair<const char*, std::string> cases[] = {
      {"READ", "INSTEAD USE: os(resource: \"file\", action: \"read\", path: \"/path/to/file\")"},
      {"web_search", "INSTEAD USE: web(action: \"search\", query: \"your search query\")"},
      {"System",
       "INSTEAD USE: os(resource: \"file\", action: \"read\", ...) or os(resource: \"shell\", action: \"exec\", ...) "
       "\u2014 system is now os"},
      {"Todos",
       "INSTEAD USE: mcp(server: \"projects.example.com\", resource: \"todo\", action: \"list\") or similar "
       "MCP call"},
      {"mcp__srv__tool",
       "INSTEAD USE: mcp(server: \"<server>\", resource: \"<tool>\", action: \"<action>\") \u2014 call MCP tools via "
       "the mcp VAZER tool, not by their namespaced name"},
  };
  for (const auto& [name, hint] : cases) {
    EXPECT_EQ(ToolRegistry::legacy_tool_hint(name), hint) << name;
  }
}

TEST(ToolRegistry, StripMcpPrefixAndCategories) {
  // The prefix goes only when a server part and a second double underscore follow: mcp__a__b__c
  // loses "mcp__a__" and leaves b__c. mcp__x has no second separator and stays whole, and so does
  // Mcp__a__b, because the comparison is case-sensitive.
  const std::pair<const char*, const char*> strips[] = {{"mcp__files__read", "read"}, {"mcp__a__b__c", "b__c"},
                                                        {"mcp__x", "mcp__x"},         {"mcp_", "mcp_"},
                                                        {"Mcp__a__b", "Mcp__a__b"},   {"os", "os"}};
  for (const auto& [name, stripped] : strips) {
    EXPECT_EQ(strip_mcp_prefix(name), stripped) << name;
  }
  // Tool names are matched exactly here, so "OS" falls into "other", the category for names
  // without an entry.
  const std::pair<const char*, const char*> categories[] = {
      {"os", "desktop"},       {"web", "web"},      {"loop", "web"}, {"work", "filesystem"},
      {"skill", "filesystem"}, {"agent", "memory"}, {"OS", "other"}, {"mcp", "other"}};
  for (const auto& [name, category] : categories) {
    EXPECT_EQ(tool_category(name), category) << name;
  }
}

TEST(ToolRegistry, ReplaceUnregisterAndDefinitions) {
  ToolRegistry registry(ToolPolicy::defaults());
  EXPECT_TRUE(registry.definitions().empty());
  EXPECT_TRUE(registry.tool_names().empty());
  common::log::Capture capture;
  registry.register_tool(std::make_shared<FakeTool>("t", FakeTool::Body{}, FakeTool::Kind{}, "first"));
  // The second registration under the same name takes the first one's place, so a single
  // definition with the later description remains.
  registry.register_tool(std::make_shared<FakeTool>("t", FakeTool::Body{}, FakeTool::Kind{}, "second"));
  const auto definitions = registry.definitions();
  ASSERT_EQ(definitions.size(), 1u);
  EXPECT_EQ(definitions[0].name, "t");
  EXPECT_EQ(definitions[0].description, "second");
  EXPECT_EQ(definitions[0].input_schema["type"], "object");
  // Counts the warnings instead of asking whether one exists, because the first registration must
  // not warn.
  int warnings = 0;
  for (const auto& record : capture.records()) {
    warnings += record.message == "tool already registered, overwriting" ? 1 : 0;
  }
  EXPECT_EQ(warnings, 1);

  // Removing an unknown name must be silent, so the number of log records may not grow.
  const std::size_t before = capture.records().size();
  registry.unregister("missing");
  EXPECT_EQ(capture.records().size(), before);
  registry.unregister("t");
  EXPECT_TRUE(registry.tool_names().empty());
  // Registering, replacing and removing tools leaves the policy as it was passed in.
  EXPECT_EQ(registry.policy(), ToolPolicy::defaults());
}

TEST(ToolRegistry, ScreenCallsSerialiseWhileOtherCallsOverlap) {
  ToolRegistry registry(ToolPolicy::defaults());
  // Counts the bodies working on the screen at this moment; the next variable keeps the highest
  // count seen. Two overlapping window calls would raise it to 2.
  std::atomic<int> on_screen{0};
  std::atomic<int> most_on_screen{0};
  std::latch first_entered(1);
  RegistryGate release_first;
  std::atomic<int> entries{0};
  registry.register_tool(std::make_shared<FakeTool>(
      "os",
      [&](const ToolContext&, const nlohmann::json& input, std::stop_token) {
        // Calls for other resources leave before the counting, so they do not disturb the highest
        // value.
        if (input.value("resource", "") != "window") {
          return ToolResult::ok("file read");
        }
        const int now = ++on_screen;
        most_on_screen = std::max(most_on_screen.load(), now);
        // Only the first window call finds 0 here and stops at the gate. The second one runs
        // straight through once it gets the screen.
        if (entries++ == 0) {
          first_entered.count_down();
          release_first.wait();
        }
        --on_screen;
        return ToolResult::ok("window");
      },
      [](const nlohmann::json& input) { return os_resource_kind(input); }));

  const nlohmann::json window = {{"resource", "window"}, {"action", "list"}};
  // The async policy forces a thread of its own; a deferred call would not start until get() and
  // the wait below would never end.
  auto first = std::async(std::launch::async, [&] { return registry.execute({}, "os", window); });
  // Makes certain that the first call holds the screen before the second is started.
  first_entered.wait();
  auto second = std::async(std::launch::async, [&] { return registry.execute({}, "os", window); });
  // A waiting count of 1 proves that the second call has reached the queue. Without this, the
  // calls below could pass merely because the second had not started yet.
  ASSERT_TRUE(registry_eventually([&] { return registry.permit(ToolResourceKind::Screen).waiting() == 1; }));
  // A call that needs no screen runs to its end while the screen is held and another call waits for it.
  EXPECT_EQ(registry.execute({}, "os", {{"resource", "file"}, {"action", "read"}}), ToolResult::ok("file read"));
  // So does a browser call: the two resources do not wait for each other.
  registry.register_tool(std::make_shared<FakeTool>(
      "web", FakeTool::Body{}, [](const nlohmann::json& input) { return web_resource_kind(input); }));
  EXPECT_EQ(registry.execute({}, "web", {{"action", "navigate"}}), ToolResult::ok("ran web"));
  // Still one entry: the second window call has not slipped into the body while the other calls
  // ran.
  EXPECT_EQ(entries.load(), 1);
  release_first.open();
  EXPECT_EQ(first.get(), ToolResult::ok("window"));
  EXPECT_EQ(second.get(), ToolResult::ok("window"));
  EXPECT_EQ(most_on_screen.load(), 1);
}

TEST(ToolRegistry, ToolRemovedWhileWaitingForTheScreenFreesIt) {
  ToolRegistry registry(ToolPolicy::defaults());
  std::latch holder_entered(1);
  RegistryGate release_holder;
  // Claims the screen for whatever input it gets, so the screen can be occupied without "os", the
  // tool that is about to be removed.
  registry.register_tool(std::make_shared<FakeTool>(
      "holder",
      [&](const ToolContext&, const nlohmann::json&, std::stop_token) {
        holder_entered.count_down();
        release_holder.wait();
        return ToolResult::ok("held");
      },
      [](const nlohmann::json&) { return ToolResourceKind::Screen; }));
  registry.register_tool(registry_os_like());
  auto holder = std::async(std::launch::async, [&] { return registry.execute({}, "holder", {}); });
  holder_entered.wait();
  // Calls through an alias, so the error expected below also shows that the caller's name is kept.
  auto waiter = std::async(std::launch::async, [&] {
    return registry.execute({}, "mcp__s__os", {{"resource", "window"}, {"action", "list"}});
  });
  // The tool may be removed only after the waiter is queued; earlier, the call would end as an
  // unknown tool instead.
  ASSERT_TRUE(registry_eventually([&] { return registry.permit(ToolResourceKind::Screen).waiting() == 1; }));
  registry.unregister("os");  // returns at once although calls are running
  release_holder.open();
  EXPECT_EQ(holder.get(), ToolResult::ok("held"));
  // The waiter gets its turn after the tool has gone. It must answer with this error and not run
  // the removed tool.
  EXPECT_EQ(waiter.get(), ToolResult::error("Tool 'mcp__s__os' was unregistered during permit acquisition"));
  // The screen is free again.
  EXPECT_EQ(registry.execute({}, "holder", {}).content, "held");
}

TEST(ToolRegistry, StoppedCallsReleaseTheirPermits) {
  ToolRegistry registry(ToolPolicy::defaults());
  std::latch entered(1);
  registry.register_tool(std::make_shared<FakeTool>(
      "screen",
      [&](const ToolContext&, const nlohmann::json& input, std::stop_token stop) {
        if (input.value("block", false)) {
          entered.count_down();
          std::mutex m;
          std::condition_variable_any cv;
          std::unique_lock lock(m);
          // The condition is never true, so a stop request is the only way out of this wait. The
          // wait that accepts a stop token belongs to condition_variable_any; the plain condition
          // variable has none.
          cv.wait(lock, stop, [] { return false; });  // works until the caller abandons the call
          return ToolResult::error("abandoned");
        }
        return ToolResult::ok("quick");
      },
      [](const nlohmann::json&) { return ToolResourceKind::Screen; }));

  // Each call has its own stop source, so the waiting one can be cancelled while the other keeps
  // the screen.
  std::stop_source running_stop;
  auto running = std::async(std::launch::async, [&] {
    return registry.execute({}, "screen", {{"block", true}}, running_stop.get_token());
  });
  entered.wait();
  std::stop_source waiting_stop;
  auto waiting = std::async(std::launch::async, [&] {
    return registry.execute({}, "screen", nlohmann::json::object(), waiting_stop.get_token());
  });
  ASSERT_TRUE(registry_eventually([&] { return registry.permit(ToolResourceKind::Screen).waiting() == 1; }));
  waiting_stop.request_stop();
  // The cancelled call never reached the body, which would have answered "quick" for this input.
  // The registry supplies the text itself.
  EXPECT_EQ(waiting.get(), ToolResult::error("Tool 'screen' was cancelled"));
  // The cancelled call must also leave the queue, not just return.
  EXPECT_EQ(registry.permit(ToolResourceKind::Screen).waiting(), 0u);
  running_stop.request_stop();
  // Here the body sees the stop request and ends by itself, and its own result is passed on
  // instead of the registry's cancellation text.
  EXPECT_EQ(running.get(), ToolResult::error("abandoned"));
  // Can finish only if both stopped calls gave up their claim on the screen; a permit left behind
  // would block it.
  EXPECT_EQ(registry.execute({}, "screen", nlohmann::json::object()), ToolResult::ok("quick"));
}

// Knows one session, "live", and reports another id as not found. Its answer echoes the tool name
// and arguments it received, so a test can see what the proxy passed on. The "fail" argument
// becomes the output's error flag; value() throws on something other than an object, so the calls
// that get this far pass one.
struct RegistryFakeBridge final : McpCaller {
  std::expected<McpCallOutput, std::string> call_tool(std::string_view integration_id, std::string_view tool_name,
                                                      nlohmann::json arguments, std::stop_token) override {
    if (integration_id != "live") {
      return std::unexpected("not found: session " + std::string(integration_id));
    }
    return McpCallOutput{std::string(tool_name) + " got " + arguments.dump(), arguments.value("fail", false)};
  }
};

TEST(ToolRegistry, ProxyToolsComeAndGoWhileCallsRun) {
  ToolRegistry registry(ToolPolicy::defaults());
  // A proxy needs a bridge to forward to, so registration before set_bridge() is refused, and the
  // next check shows that no entry is left behind.
  EXPECT_EQ(registry.register_proxy_tool("mcp__srv__early", "early", "d", std::nullopt, "live"),
            std::unexpected(std::string("bridge not set")));
  EXPECT_TRUE(registry.tool_names().empty());
  registry.set_bridge(std::make_shared<RegistryFakeBridge>());

  std::latch entered(1);
  RegistryGate release;
  // Has no resource function and simply stays in its body until the gate opens, so everything up
  // to that point happens during a running call.
  registry.register_tool(
      std::make_shared<FakeTool>("long", [&](const ToolContext&, const nlohmann::json&, std::stop_token) {
        entered.count_down();
        release.wait();
        return ToolResult::ok("long done");
      }));
  auto long_call = std::async(std::launch::async, [&] { return registry.execute({}, "long", {}); });
  entered.wait();

  // Neither registration nor removal waits for the running call.
  ToolRegistrar& registrar = registry;
  ASSERT_TRUE(registrar.register_proxy_tool("mcp__srv__search", "search", "Search things", std::nullopt, "live"));
  // Registration succeeds although the session "dead" does not exist; the id matters only when the
  // tool is called.
  ASSERT_TRUE(registrar.register_proxy_tool("mcp__srv__gone", "gone", "d",
                                            nlohmann::json{{"type", "object"}, {"required", {"q"}}}, "dead"));
  const auto definitions = registry.definitions();
  // The long-running tool and the two proxies. The refused early one is not among them.
  EXPECT_EQ(definitions.size(), 3u);
  for (const auto& definition : definitions) {
    if (definition.name == "mcp__srv__search") {
      // A proxy registered without a schema is offered with an empty object schema, while a given
      // schema is passed on unchanged, as the other branch checks.
      EXPECT_EQ(definition.input_schema,
                (nlohmann::json{{"type", "object"}, {"properties", nlohmann::json::object()}}));
      EXPECT_EQ(definition.description, "Search things");
    }
    if (definition.name == "mcp__srv__gone") {
      EXPECT_EQ(definition.input_schema, (nlohmann::json{{"type", "object"}, {"required", {"q"}}}));
    }
  }
  // The tool is called by its registered name, but the bridge receives the original one, "search",
  // with the arguments untouched.
  EXPECT_EQ(registry.execute({}, "mcp__srv__search", {{"q", 1}}), ToolResult::ok("search got {\"q\":1}"));
  // A failure reported by the tool keeps the tool's own text and only turns the result into an
  // error. A failed call, as for "gone" below, gets a prefix before the bridge's message.
  EXPECT_EQ(registry.execute({}, "mcp__srv__search", {{"fail", true}}),
            ToolResult::error("search got {\"fail\":true}"));
  EXPECT_EQ(registry.execute({}, "mcp__srv__gone", {}),
            ToolResult::error("MCP tool call failed: not found: session dead"));
  registrar.unregister_tool("mcp__srv__search");
  // After removal the name is treated like one that was never registered.
  EXPECT_TRUE(registry.execute({}, "mcp__srv__search", {}).content.starts_with("TOOL ERROR: "));
  // A wait of zero only asks for the state. A timeout shows that the steps above really took place
  // during the call.
  EXPECT_EQ(long_call.wait_for(std::chrono::seconds(0)), std::future_status::timeout);  // still running

  release.open();
  EXPECT_EQ(long_call.get(), ToolResult::ok("long done"));
}

TEST(ToolRegistry, ProxyAndLoopToolAnswers) {
  // Built without a registry and with a null bridge, which is enough because these checks do not
  // execute it.
  const ProxyTool proxy("mcp__s__t", "t", "d", std::nullopt, "i", nullptr);
  EXPECT_TRUE(proxy.requires_approval());
  EXPECT_TRUE(proxy.requires_approval_for(nlohmann::json::object()));
  // A proxy's input belongs to the remote tool, so the word "browser" in it must not make the call
  // wait for the local browser.
  EXPECT_EQ(proxy.resource_kind({{"resource", "browser"}}), std::nullopt);

  const UnconnectedLoopTool loop;
  const ToolResult expected =
      ToolResult::error("Corvanet is not connected. Connect to Corvanet first to use communication features.");
  // A null input and a complete call get the same answer, so the tool must not depend on the shape
  // of its input.
  EXPECT_EQ(loop.execute({}, nlohmann::json(), {}), expected);
  EXPECT_EQ(loop.execute({}, {{"resource", "dm"}, {"action", "send"}}, {}), expected);
  EXPECT_FALSE(loop.requires_approval_for({}));
  // The schema is offered although the tool cannot act yet. Only "action" is required, and the
  // resource names are compared in order, since JSON arrays are ordered.
  EXPECT_EQ(loop.schema()["required"], nlohmann::json::array({"action"}));
  EXPECT_EQ(loop.schema()["properties"]["resource"]["enum"], nlohmann::json({"dm", "channel", "group", "topic"}));
}

}  // namespace
}  // namespace vexo::tools
