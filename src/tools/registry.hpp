#pragma once
// ToolRegistry: the one table of agent tools and the single road by which a tool call reaches a tool.
// A call is looked up (also behind an "mcp__<server>__" prefix), checked by the safeguard, the origin deny
// sets, the entity's permission categories and resource grants, serialised on the screen or browser
// permit when it needs one, and run. Every refusal is an error ToolResult, never a failure of the caller.
//
// Tools are held by shared handle: a call takes its handle under a short lock and runs the tool with no
// lock held, so registering or removing tools never waits for running calls (a removed tool lives on
// until the calls already running it have finished).
#include <expected>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ai/types.hpp"
#include "tools/mcp/proxy_tool.hpp"
#include "tools/permit.hpp"
#include "tools/policy.hpp"
#include "tools/process_manager.hpp"
#include "tools/tool.hpp"

namespace vexo::tools {

// How the MCP bridge adds and removes the tools of remote servers without knowing the registry type.
// Both return once the change is visible in the table.
class ToolRegistrar {
 public:
  virtual ~ToolRegistrar() = default;
  // Registers a ProxyTool under `name` forwarding to `tool_name` of the integration. Fails with
  // "bridge not set" before the registry has been given its bridge.
  virtual std::expected<void, std::string> register_proxy_tool(std::string name, std::string tool_name,
                                                               std::string description,
                                                               std::optional<nlohmann::json> input_schema,
                                                               std::string integration_id) = 0;
  virtual void unregister_tool(std::string_view name) = 0;
};

// The permission category of a tool name: "desktop", "web", "filesystem", "memory" or "other".
std::string_view tool_category(std::string_view name);
// "mcp__<server>__<tool>" gives "<tool>" (split at the first two "__"); any other name is returned as is.
std::string_view strip_mcp_prefix(std::string_view name);

class ToolRegistry final : public ToolRegistrar {
 public:
  // An empty table, the policy (never changed afterwards), an empty process manager, no bridge.
  explicit ToolRegistry(ToolPolicy policy);

  // Stores the MCP bridge that proxy tools forward to (replacing any earlier one).
  void set_bridge(std::shared_ptr<McpCaller> bridge);

  // Puts the tool in the table under its name; an existing tool of that name is replaced (WARN logged).
  void register_tool(std::shared_ptr<const Tool> tool);
  // Removes the tool of that name, if any.
  void unregister(std::string_view name);

  // One definition per registered tool, in table order.
  std::vector<ai::ToolDefinition> definitions() const;
  std::vector<std::string> tool_names() const;
  // A copy of the policy.
  ToolPolicy policy() const;
  // A handle to the shared background-session manager (for the "os" tool's shell resource).
  ProcessManager process_manager() const;

  // Runs one tool call through every check and returns the tool's result unchanged, or a refusal. When
  // stop is requested the call stops waiting for its permit, the tool abandons its work, and every permit
  // the call holds is released.
  ToolResult execute(const ToolContext& context, std::string_view name, nlohmann::json input,
                     std::stop_token stop = {}) const;

  // The hint of the unknown-tool message for a requested name (retired names point at their replacement).
  static std::string legacy_tool_hint(std::string_view name);

  // The permit of an exclusive resource (exposed so tests and callers can observe queueing).
  const ResourcePermit& permit(ToolResourceKind kind) const;

  std::expected<void, std::string> register_proxy_tool(std::string name, std::string tool_name, std::string description,
                                                       std::optional<nlohmann::json> input_schema,
                                                       std::string integration_id) override;
  void unregister_tool(std::string_view name) override;

 private:
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  using Table = std::unordered_map<std::string, std::shared_ptr<const Tool>, NameHash, std::equal_to<>>;

  // The tool under the name or its stripped form, with the name it was found under.
  std::pair<std::shared_ptr<const Tool>, std::string_view> find(std::string_view name) const;
  ResourcePermit& permit_for(ToolResourceKind kind) const;

  mutable std::shared_mutex tools_mutex_;
  Table tools_;
  const ToolPolicy policy_;
  ProcessManager process_manager_;
  mutable std::mutex bridge_mutex_;
  std::shared_ptr<McpCaller> bridge_;
  mutable ResourcePermit screen_permit_;
  mutable ResourcePermit browser_permit_;
};

}  // namespace vexo::tools
