#pragma once
// The interface every agent tool implements, the result every call ends in, and the per-call context the
// caller hands down. Tools never fail a run: every failure or refusal is a ToolResult with is_error set.
#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace vexo::tools {

// The outcome of one tool call, as the model reads it.
struct ToolResult {
  std::string content;               // UTF-8 text
  std::optional<std::string> image;  // an attached image as data-URL text
  bool is_error = false;             // the call failed or was refused

  static ToolResult ok(std::string content);
  static ToolResult error(std::string content);
  bool operator==(const ToolResult&) const = default;
};

// Exclusive desktop resources; a call that needs one is serialised with every other call needing it.
enum class ToolResourceKind : std::uint8_t { Screen = 0, Browser = 1 };

// Where a tool call comes from; the policy keeps one deny set per origin.
enum class Origin : std::uint8_t { User = 0, Comm = 1, App = 2, Skill = 3, System = 4 };

// "Screen", "Browser": the name written in log fields.
std::string_view to_string(ToolResourceKind kind);
// "screen", "browser": the key of an entity's resource grants.
std::string_view grant_key(ToolResourceKind kind);
// "User", "Comm", "App", "Skill", "System".
std::string_view to_string(Origin origin);

// What the caller knows about the run a call belongs to. The registry reads only the maps and the origin;
// the texts are the runner's and the tools' business.
struct ToolContext {
  std::string session_key;  // the run's session key (also the origin text of events a tool raises)
  std::string session_id;
  std::string user_id;
  // Permission category -> allowed; absent when the entity has no overrides. false forbids the category.
  std::optional<std::map<std::string, bool>> permissions;
  // Resource key ("screen", "browser") -> grant text; exactly "deny" forbids the resource.
  std::optional<std::map<std::string, std::string>> resource_grants;
  Origin origin = Origin::User;
};

// An agent tool. One object serves every caller at once, so implementations keep mutable state behind
// their own locks. The first three operations describe the tool to the model.
class Tool {
 public:
  virtual ~Tool() = default;

  // The name the registry keys the tool by and the model calls it with; stable for the tool's life.
  virtual std::string_view name() const = 0;
  // The description shown to the model.
  virtual std::string description() const = 0;
  // The JSON Schema of the input object ({"type": "object", "properties": ..., "required": ...}).
  virtual nlohmann::json schema() const = 0;
  // Fixed for the tool type; kept for callers that offer approval, not consulted by the registry.
  virtual bool requires_approval() const = 0;
  // The same flag for one input; defaults to requires_approval().
  virtual bool requires_approval_for(const nlohmann::json& input) const;
  // The exclusive resource this input needs; none by default. Must stay cheap: no I/O.
  virtual std::optional<ToolResourceKind> resource_kind(const nlohmann::json& input) const;
  // Runs the call to its end and returns its one result. When stop is requested the tool abandons its work
  // and returns promptly (the result is then not read).
  virtual ToolResult execute(const ToolContext& context, nlohmann::json input, std::stop_token stop) const = 0;
};

}  // namespace vexo::tools
