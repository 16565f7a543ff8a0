#include "server/startup/startup.hpp"

#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent/lanes.hpp"
#include "agent/memory/selector.hpp"
#include "agent/orchestration/advisors/loader.hpp"
#include "agent/orchestration/advisors/runner.hpp"
#include "agent/orchestration/concurrency.hpp"
#include "agent/orchestration/orchestrator.hpp"
#include "auth/cloud_credentials.hpp"
#include "auth/credential.hpp"
#include "auth/keyring.hpp"
#include "auth/local_token.hpp"
#include "browser/manager.hpp"
#include "browser/native_host.hpp"
#include "browser/settings.hpp"
#include "comm/comm_manager.hpp"
#include "comm/corvanet/corvanet_plugin.hpp"
#include "comm/loopback_plugin.hpp"
#include "common/background_result.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "common/version.hpp"
#include "config/cli_detect.hpp"
#include "config/data_dir.hpp"
#include "config/defaults.hpp"
#include "config/models.hpp"
#include "db/layout_migrations.hpp"
#include "db/queries/memories.hpp"
#include "db/queries/workflows.hpp"
#include "mcp/bridge.hpp"
#include "mcp/crypto.hpp"
#include "net/http_server.hpp"
#include "pakt/reader.hpp"
#include "pakt/signing_key_cache.hpp"
#include "sandbox/manager.hpp"
#include "server/app_state.hpp"
#include "server/chat/identity.hpp"
#include "server/cloud/comm_inbound.hpp"
#include "server/http/http_app.hpp"
#include "server/startup/active_roles.hpp"
#include "server/startup/agent_mcp_access.hpp"
#include "server/startup/app_packages.hpp"
#include "server/startup/bot_tool_services.hpp"
#include "server/startup/control_tools.hpp"
#include "server/startup/default_tools.hpp"
#include "server/startup/mcp_reconnect.hpp"
#include "server/startup/model_seeding.hpp"
#include "server/startup/provider_loading.hpp"
#include "server/startup/role_workers.hpp"
#include "server/startup/startup_paths.hpp"
#include "server/startup/startup_workflows.hpp"
#include "server/startup/update_notifier.hpp"
#include "server/workflows/workflow_manager.hpp"
#include "tools/execute/execute_tool.hpp"
#include "tools/mcp/mcp_tool.hpp"
#include "tools/role/cloud_installer.hpp"
#include "tools/role/role_tool.hpp"
#include "tools/skill_tool/skill_tool.hpp"
#include "tools/skills/watcher.hpp"
#include "tools/workflows/work_tool.hpp"

namespace vexo::server {

namespace {

// Tells the selector which providers were loaded (it then routes only to their models) and the catalogue's
// aliases (later entries win).
void startup_configure_selector(agent::memory::selector::ModelSelector& selector,
                                const std::vector<ai::ProviderPtr>& providers, const config::ModelsConfig& catalogue) {
  std::vector<std::string> ids;
  for (const auto& provider : providers) ids.emplace_back(provider->id());
  selector.set_provider_ids(std::move(ids));
  std::map<std::string, std::string> aliases;
  for (const auto& alias : catalogue.aliases) aliases.insert_or_assign(alias.alias, alias.model_id);
  selector.set_aliases(aliases);
}

std::uint64_t startup_model_count(const config::ModelsConfig& catalogue) {
  std::uint64_t count = 0;
  for (const auto& [provider, models] : catalogue.providers) count += models.size();
  return count;
}

// Everything the first phase hands to the second.
struct StartupContext {
  config::Config config;
  db::DbPool db;
  std::shared_ptr<const ServiceContext> service_context{};
  std::shared_ptr<ClientHub> hub{};
  // Opens once the server listens: the side work of start-up waits behind it (see run()).
  std::shared_ptr<common::StartGate> side_work{};
  // Program detection and the provider list built on it run in the background (a version probe per program
  // found is slow); whoever needs them waits.
  std::optional<common::BackgroundResult<config::cli_detect::DetectedClis>> clis{};
  std::optional<common::BackgroundResult<std::vector<ai::ProviderPtr>>> providers{};
  // The model catalogue, read while the database opens.
  std::optional<common::BackgroundResult<config::ModelsConfig>> catalogue{};
  // The full-text index of the memories is checked (and rebuilt when broken) in the background: the check reads
  // every memory, which a large store makes slow.
  std::jthread memory_index_check{};
  std::filesystem::path data_dir{};
  auth::keyring::MasterKey master_key{};  // settled before anything reads a sealed credential
  std::shared_ptr<tools::ToolRegistry> tools{};
  tools::skills::SkillLoader skills{};
  std::unique_ptr<tools::skills::SkillWatcher> skills_watcher{};  // reloads the skill map while the server runs
  std::shared_ptr<browser::BrowserManager> browser{};             // the extension bridge's owner
  std::jthread native_host_check{};                               // the registration check, in the background
  std::shared_ptr<agent::orchestration::OrchestratorSlot> orchestrator_slot{};  // filled by the second phase
  std::shared_ptr<agent::orchestration::advisors::AdvisorLoader> advisors{};    // loaded, and watching its dir
  // Last, so first to go: however the context ends, the side work it holds is let go before its threads are
  // waited for.
  std::optional<common::StartGate::OpenOnExit> release_side_work{};
};

void startup_check_memory_index(const db::DbPool& pool) {
  if (auto fts = db::queries::check_memories_fts(pool); !fts) {
    VLOG_WARN(kStartupTarget, "FTS health check failed — memory search may be degraded",
              {{"error", fts.error().message()}});
  }
}

// Runs before anyone is served: a run left "running" by the previous process is over.
void startup_cancel_orphaned_runs(const db::DbPool& pool) {
  auto cancelled = db::queries::cancel_orphaned_runs(pool);
  if (!cancelled) {
    VLOG_WARN(kStartupTarget, "failed to clean up orphaned workflow runs", {{"error", cancelled.error().message()}});
  } else if (*cancelled > 0) {
    VLOG_INFO(kStartupTarget, "cancelled orphaned workflow runs from previous session", {{"count", *cancelled}});
  }
}

// The browser manager with its extension bridge, then the native-messaging registration, written again
// when it is missing or stale.
void startup_browser(StartupContext& context) {
  auto settings = browser::default_profiles();
  const std::string browser_dir = common::text::to_utf8_lossy((context.data_dir / "browser").string());
  context.browser = std::make_shared<browser::BrowserManager>(std::move(settings), browser_dir);
  std::string host_path = native_host_path_or_default(native_host_path(current_executable()));
  std::string extension_id = context.config.browser_extension_id.value_or("");
  // Reading (and rarely writing) the browsers' manifest folders needs nothing of the rest of start-up.
  context.native_host_check = std::jthread(
      [gate = context.side_work, host_path = std::move(host_path), extension_id = std::move(extension_id)] {
        gate->wait();
        if (!browser::native_host::verify(host_path, extension_id)) return;
        if (auto installed = browser::native_host::install(host_path, extension_id); !installed) {
          VLOG_WARN(kStartupTarget, "failed to install native messaging manifest: " + installed.error().message());
        }
      });
}

void startup_housekeeping(const StartupContext& context) {
  if (auto layout = config::defaults::ensure_layout(); !layout) {
    VLOG_WARN(kStartupTarget, "failed to create artifact directories: " + layout.error().message());
  }
  db::layout_migrations::migrate_v2(context.data_dir);
  db::layout_migrations::migrate_v3(context.data_dir, [](const std::filesystem::path& package) {
    auto unpacked = pakt::reader::ensure_extracted(package);
    if (!unpacked) return std::expected<void, std::string>(std::unexpect, unpacked.error().message());
    return std::expected<void, std::string>();
  });
}

// The skill loader over the built-in, installed and user directories, loaded once and then watched.
void startup_skills(StartupContext& context) {
  const auto builtin = bundled_skills_dir(config::defaults::bundled_skills_dir(), context.data_dir);
  std::error_code ignored;
  std::filesystem::create_directories(builtin, ignored);
  context.skills =
      tools::skills::SkillLoader(builtin, context.data_dir / "vexo" / "skills", context.data_dir / "user" / "skills");
  context.skills.load_all();
  context.skills_watcher = context.skills.watch();
}

// The first phase: storage, identity and the core shared services. Errors are the fatal ones.
std::expected<StartupContext, common::AppError> startup_first_phase(config::Config config,
                                                                    std::shared_ptr<common::StartGate> side_work,
                                                                    db::PoolSettings database) {
  auto catalogue = common::BackgroundResult<config::ModelsConfig>::start(config::models::load_models_config);
  config::defaults::tighten_permissions(config.database.sqlite_path);
  auto pool = db::open_database(config.database.sqlite_path, std::move(database));
  if (!pool) return std::unexpected(pool.error());
  startup_cancel_orphaned_runs(*pool);

  if (auto identity = settle_bot_id(*pool); !identity) return std::unexpected(identity.error());
  mirror_bot_id(*pool);
  mark_setup_when_ready();

  StartupContext context{.config = std::move(config), .db = *pool, .side_work = std::move(side_work)};
  context.release_side_work.emplace(context.side_work);
  context.catalogue = std::move(catalogue);
  context.memory_index_check = std::jthread([gate = context.side_work, pool = context.db] {
    gate->wait();
    startup_check_memory_index(pool);
  });
  context.service_context = std::make_shared<const ServiceContext>(ServiceContext{context.config, context.db});
  context.hub = std::make_shared<ClientHub>();
  auto dir = config::data_dir();
  context.data_dir = dir ? *dir : std::filesystem::path(".");
  // The gateway provider signs in with a sealed cloud token: the key comes before the provider load, and tokens
  // an older version stored in the clear are sealed now.
  context.master_key = auth::keyring::resolve_master_key([&] { return mcp::crypto::load_key(context.data_dir); });
  auth::credential::init_encryptor(context.master_key);
  auth::cloud_credentials::seal_clear_rows(context.db);

  context.clis = common::BackgroundResult<config::cli_detect::DetectedClis>::after(context.side_work, [] {
    auto clis = config::cli_detect::detect_clis();
    VLOG_INFO(kStartupTarget, "CLI detection complete",
              {{"claude", clis.claude.installed}, {"codex", clis.codex.installed}, {"gemini", clis.gemini.installed}});
    return clis;
  });
  context.providers = common::BackgroundResult<std::vector<ai::ProviderPtr>>::after(
      context.side_work, [db = context.db, config = context.config, clis = *context.clis] {
        return load_providers(db, config, clis.get());
      });

  auto policy = tools::ToolPolicy::defaults();
  context.tools = std::make_shared<tools::ToolRegistry>(std::move(policy));
  context.orchestrator_slot = std::make_shared<agent::orchestration::OrchestratorSlot>();

  startup_browser(context);
  startup_housekeeping(context);
  startup_skills(context);
  context.advisors = std::make_shared<agent::orchestration::advisors::AdvisorLoader>(context.data_dir, context.db);
  return context;
}

// The sandbox runtime, started with an empty policy; none when it cannot run here (scripts then run
// unconfined).
std::shared_ptr<sandbox::SandboxManager> startup_sandbox() {
  auto manager = std::make_shared<sandbox::SandboxManager>();
  if (auto started = manager->initialize(sandbox::SandboxPolicy{}); !started) {
    VLOG_WARN(kStartupTarget, "sandbox init failed, scripts will run unsandboxed: " + started.error().message());
    return nullptr;
  }
  VLOG_INFO(kStartupTarget, "sandbox runtime initialized");
  return manager;
}

void startup_register_execute(const StartupContext& context, tools::execute::SandboxProbe sandbox) {
  tools::execute::register_execute_tool(*context.tools, context.skills, std::move(sandbox));
}

// The agent's generic entrance to the connected MCP servers.
void register_mcp_tool(tools::ToolRegistry& registry, std::shared_ptr<mcp::McpBridge> bridge) {
  registry.register_tool(std::make_shared<tools::McpTool>(std::move(bridge)));
}

// The MCP client and bridge on the credential key, the bridge handed to the registry for its proxy tools, the
// "mcp" tool, the endpoint's token, and the one-shot reconnection of the stored integrations.
void startup_mcp(const StartupContext& context, AppState& state, const auth::keyring::MasterKey& master) {
  auto client = std::make_shared<mcp::McpClient>(std::make_shared<const mcp::crypto::Key>(master));
  state.mcp_bridge = std::make_shared<mcp::McpBridge>(std::move(client), context.tools);
  context.tools->set_bridge(state.mcp_bridge);
  register_mcp_tool(*context.tools, state.mcp_bridge);
  if (auto token = ensure_agent_mcp_token(context.data_dir)) {
    state.agent_mcp_token = std::make_shared<const std::string>(std::move(*token));
  } else {
    VLOG_WARN(kStartupTarget, "MCP endpoint token unavailable, the endpoint refuses every caller: " + token.error());
  }
  std::jthread(reconnect_mcp_integrations, context.db, state.mcp_bridge).detach();
}

// The token the extension relay presents on /ws/extension (<data dir>/.extension-token, made once); without
// it the socket admits nobody.
void startup_extension_token(const std::filesystem::path& data_dir, AppState& state) {
  if (auto token = auth::local_token::ensure(data_dir / ".extension-token")) {
    state.extension_token = std::make_shared<const std::string>(std::move(*token));
  } else {
    VLOG_WARN(kStartupTarget,
              "extension token unavailable, the extension socket refuses every relay: " + token.error());
  }
}

// The orchestrator in its slot; the unfinished sub-agent work of the previous process is settled or queued
// again before the server accepts anyone.
void startup_orchestrator(const AppState& state) {
  auto orchestrator = std::make_shared<agent::orchestration::Orchestrator>(
      agent::orchestration::OrchestratorServices{state.runner, state.db, state.lanes, nullptr});
  if (auto set = state.orchestrator->set(orchestrator); !set) {
    VLOG_ERROR(kStartupTarget, set.error());
    return;
  }
  orchestrator->recover_pending_tasks();
}

// The services of the second phase that exist so far, in their fixed order, gathered into the state.
struct Services {
  std::shared_ptr<AppState> state;
  std::jthread event_dispatcher;  // owns the event bus's receiving side; stopped and joined when the server ends
  std::unique_ptr<AppPackages> app_packages;  // app discovery and supervision; stops the apps when reset
  std::shared_ptr<void> update_checker;       // the background update checker, stopped when the server ends
  std::jthread provider_fill;                 // hands start-up's provider list to the runner once it is loaded
};

Services startup_second_phase(StartupContext& context) {
  Services services;
  auto state = std::make_shared<AppState>(context.config, context.db);

  state->plan = std::make_shared<PlanName>();
  state->gateway_usage = std::make_shared<GatewayUsageSlot>();
  // The probe starts a sandboxed process: "execute" waits for it, nothing else does.
  auto sandbox = tools::execute::SandboxProbe::after(context.side_work, startup_sandbox);
  state->active_roles = std::make_shared<agent::SharedRoles>();
  register_default_tools(*context.tools, DefaultToolParts{context.data_dir, context.db, context.browser, std::nullopt});
  register_event_tool(*context.tools, context.db, state);
  // The install actions of "skill" and "role" check sealed packages against one cached signing key.
  const auto install_keys = std::make_shared<pakt::SigningKeyCache>(context.config.corvanet.api_url);
  context.tools->register_tool(std::make_shared<const tools::skill_tool::SkillTool>(
      context.skills, context.db, tools::skill_tool::SkillInstallCloud{context.config.corvanet.api_url, install_keys}));
  startup_register_execute(context, std::move(sandbox));
  register_message_tool(*context.tools, context.db);
  // The role tool reaches the role workers through this link, connected once the workers exist.
  auto role_workers_link = std::make_shared<tools::role_tool::RoleWorkerLink>();
  context.tools->register_tool(std::make_shared<const tools::role_tool::RoleTool>(tools::role_tool::RoleToolParts{
      context.db, state->active_roles, context.data_dir, role_workers_link,
      tools::role_tool::cloud_role_installer(context.db, context.config.corvanet.api_url, install_keys)}));
  register_loop_tool(*context.tools, state);

  startup_mcp(context, *state, context.master_key);
  state->app_registry = std::make_shared<pakt::AppRegistry>(
      pakt::AppRegistry::options_for(context.data_dir, context.config.corvanet.api_url));
  services.app_packages = std::make_unique<AppPackages>(state->app_registry, context.hub);
  state->comms = std::make_shared<comm::CommManager>();  // no plugin is active until the cloud is activated
  state->comms->register_plugin(std::make_shared<comm::corvanet::CorvanetPlugin>());
  state->comms->register_plugin(std::make_shared<comm::LoopbackPlugin>());
  state->comms->set_message_handler(comm_message_handler(state));

  state->lanes = std::make_shared<agent::LaneManager>();
  state->concurrency = std::make_shared<agent::orchestration::ConcurrencyController>();

  auto catalogue = std::make_shared<const config::ModelsConfig>(context.catalogue->get());
  VLOG_INFO(kStartupTarget, "loaded models catalog",
            {{"providers", static_cast<std::uint64_t>(catalogue->providers.size())},
             {"models", startup_model_count(*catalogue)}});
  state->models = catalogue;
  state->selector = std::make_shared<agent::memory::selector::ModelSelector>(*catalogue);
  state->memory_searcher = std::make_shared<agent::memory::SearchAdapter>(context.db);

  state->current_run = std::make_shared<agent::CurrentRun>();
  state->app_hooks = std::make_shared<pakt::HookDispatcher>();
  state->skills = context.skills;
  agent::RunServices run_services{agent::SessionStore(context.db),
                                  std::make_shared<agent::ProviderList>(agent::ProviderList::FilledLater{}),
                                  context.tools,
                                  context.db,
                                  state->selector,
                                  state->concurrency,
                                  state->app_hooks,
                                  state->active_roles,
                                  context.skills,
                                  nullptr,
                                  agent::RunExtensions{}};
  const auto live_providers = run_services.providers;
  // The selector learns the providers before the list is filled, so that whoever waited for the list finds both.
  services.provider_fill = std::jthread([gate = context.side_work, selector = state->selector, list = live_providers,
                                         providers = *context.providers, catalogue] {
    gate->wait();  // asking for the list earlier would let the side work compete with the start
    auto loaded = providers.get();
    startup_configure_selector(*selector, loaded, *catalogue);
    list->replace(std::move(loaded));
  });
  state->runner = std::make_shared<agent::Runner>(std::move(run_services), state->current_run);
  // Deliberation asks the runner's live providers, so a provider added in the settings serves it at once.
  state->advisors = context.advisors;
  state->deliberation =
      std::make_shared<agent::orchestration::advisors::AdvisorRunner>(context.advisors, live_providers);
  // The tool table is unordered, so registering "agent" once its services exist changes nothing it shows.
  const auto bot_orchestrator_cell = std::make_shared<tools::bot::OrchestratorCell>();
  register_bot_tool(*context.tools, context.db, bot_orchestrator_cell, state->deliberation, state->memory_searcher);
  auto [bus, receiver] = tools::EventBus::create();
  state->events = std::move(bus);
  register_event_tools(*context.tools, *state->events);
  state->workflows = WorkflowManagerImpl::create(WorkflowManagerServices{
      context.config, context.db, live_providers, context.tools, context.hub, state->events, context.skills});
  context.tools->register_tool(std::make_shared<const tools::workflows::WorkTool>(state->workflows));
  state->event_subscriptions = std::make_shared<workflow::EventSubscriptions>();
  state->role_workers = make_role_workers(context.db, state->workflows, state->event_subscriptions);
  start_enabled_role_workers(context.db, *state->role_workers);
  // Weakly: the workers reach the tool registry through the workflow manager, and the registry holds the role tool.
  const std::weak_ptr<agent::orchestration::RoleWorkerManager> workers = state->role_workers;
  role_workers_link->connect(
      [workers](const std::string& id) {
        if (const auto live = workers.lock()) live->stop_role(id);
      },
      [workers](const std::string& id, const std::string& name) {
        if (const auto live = workers.lock()) live->restart_running(id, name);
      });
  restore_active_roles(context.db, *state->active_roles);
  services.event_dispatcher = start_event_dispatcher(std::move(receiver), state->event_subscriptions, state->workflows);
  state->orchestrator = context.orchestrator_slot;
  startup_orchestrator(*state);
  bot_orchestrator_cell->set(bot_orchestrator(state->orchestrator->get()));

  seed_provider_models(context.db, *catalogue);

  state->service_context = context.service_context;
  state->hub = context.hub;
  state->tools = context.tools;
  state->clis = *context.clis;
  state->browser_snapshots = std::make_shared<BrowserSnapshots>();
  state->browser = context.browser;
  state->extension_bridge = context.browser->bridge();
  startup_extension_token(context.data_dir, *state);
  state->pending_approvals = std::make_shared<PendingRequests<bool>>();
  state->pending_questions = std::make_shared<PendingRequests<std::string>>();
  state->update_slot = std::make_shared<UpdateSlot>();
  state->chat_run = std::make_shared<ChatRunSlot>();

  services.update_checker = start_update_checker(UpdateServices{context.db, context.hub, state->update_slot},
                                                 std::string(common::kAppVersion));
  services.state = std::move(state);
  return services;
}

}  // namespace

std::expected<void, common::AppError> check_port(const std::string& host, std::uint16_t port) {
  if (!net::probe_bind(host, port)) return std::unexpected(common::AppError::port_in_use(port));
  return {};
}

std::string start_banner(std::uint16_t port) { return "Starting server on http://localhost:" + std::to_string(port); }

std::optional<std::string> non_local_warning(const std::string& host, std::uint16_t port) {
  if (host == "127.0.0.1" || host == "localhost" || host == "::1") return std::nullopt;
  return "WARNING: Server binding to " + host + ":" + std::to_string(port) +
         " — Vexo is designed for localhost-only access";
}

std::expected<void, common::AppError> run(config::Config config, RunOptions options) {
  const std::string host = config.host;
  const std::uint16_t port = config.port;
  if (auto free = check_port(host, port); !free) return free;
  if (!options.quiet) std::cout << start_banner(port) << std::endl;

  // The side work of start-up (program detection with the provider list, the native-messaging host check, the
  // memories' index check, the sandbox probe) starts once the server listens; it is let go on every way out too,
  // as the services' threads wait for it.
  const auto side_work = std::make_shared<common::StartGate>();
  auto context = startup_first_phase(std::move(config), side_work, std::move(options.database));
  if (!context) return std::unexpected(context.error());
  Services services = startup_second_phase(*context);
  const common::StartGate::OpenOnExit release_side_work(side_work);
  std::vector<std::shared_ptr<void>> background;
  for (const auto& start : options.background_services) background.push_back(start(services.state));

  HttpApp app(services.state, context->config.auth.access_secret, options.development_origins, options.api_handlers,
              options.ws_handlers);
  if (!options.quiet) VLOG_INFO(kStartupTarget, "Server ready at http://localhost:" + std::to_string(port));
  if (auto warning = non_local_warning(host, port)) std::cerr << *warning << std::endl;

  // The MCP configuration names the port, so it is written before the server accepts anyone when the port is
  // known: whoever sees the server up finds the file in place.
  const auto write_mcp_config = [&](std::uint16_t bound_port) {
    if (!services.state->agent_mcp_token) return;
    if (auto written = write_agent_mcp_config(context->data_dir, bound_port, *services.state->agent_mcp_token);
        !written) {
      VLOG_WARN(kStartupTarget, "failed to write the agent MCP configuration: " + written.error());
    }
  };
  if (port != 0) write_mcp_config(port);

  net::ServerOptions server_options;
  server_options.host = host;
  server_options.port = port;
  server_options.body_policy = app.body_policy();
  auto server = net::HttpServer::start(std::move(server_options), app.handler());
  if (!server) return std::unexpected(common::AppError::message("failed to bind: " + server.error().message));
  app.set_port((*server)->port());
  side_work->open();
  if (port == 0) write_mcp_config((*server)->port());
  if (options.on_listening) options.on_listening((*server)->port(), services.state);

  (*server)->wait(options.stop);
  (*server)->stop();
  services.app_packages.reset();
  background.clear();
  services.state->hub->close();
  return {};
}

}  // namespace vexo::server
