/*
 * Forwards execute and resource_kind to callables given by the test, and falls back to a plain
 * answer when one is empty, so a test supplies just the parts it needs. Nothing here takes a lock,
 * so a callable used from several threads must guard its own state.
 */
#pragma once
// A tool whose answers the test decides: a fixed name, an optional resource rule and a body to run.
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "tools/tool.hpp"

namespace vexo::tools::test {

class FakeTool final : public Tool {
 public:
  using Body = std::function<ToolResult(const ToolContext&, const nlohmann::json&, std::stop_token)>;
  using Kind = std::function<std::optional<ToolResourceKind>(const nlohmann::json&)>;

  explicit FakeTool(std::string name, Body body = {}, Kind kind = {}, std::string description = "fake tool")
      : name_(std::move(name)), description_(std::move(description)), body_(std::move(body)), kind_(std::move(kind)) {}

  // The view points into name_ and is valid as long as the tool lives.
  std::string_view name() const override { return name_; }
  std::string description() const override { return description_; }
  nlohmann::json schema() const override { return {{"type", "object"}, {"properties", nlohmann::json::object()}}; }
  bool requires_approval() const override { return false; }
  // Without a rule the tool reports no resource kind.
  std::optional<ToolResourceKind> resource_kind(const nlohmann::json& input) const override {
    return kind_ ? kind_(input) : std::nullopt;
  }
  // With no body a tool named "x" answers "ran x".
  ToolResult execute(const ToolContext& context, nlohmann::json input, std::stop_token stop) const override {
    return body_ ? body_(context, input, stop) : ToolResult::ok("ran " + name_);
  }

 private:
  std::string name_;
  std::string description_;
  Body body_;
  Kind kind_;
};

}  // namespace vexo::tools::test
