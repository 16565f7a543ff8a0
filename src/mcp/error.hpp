#pragma once
// McpError: the one error of the MCP module (client, bridge, credential encryption). Its display text is
// what callers store, log and show.
#include <string>

namespace vexo::mcp {

class McpError {
 public:
  enum class Kind { Http, Io, Json, Crypto, NotFound, Auth, Protocol };

  static McpError http(std::string text) { return McpError(Kind::Http, std::move(text)); }
  static McpError io(std::string text) { return McpError(Kind::Io, std::move(text)); }
  static McpError json(std::string text) { return McpError(Kind::Json, std::move(text)); }
  static McpError crypto(std::string text) { return McpError(Kind::Crypto, std::move(text)); }
  static McpError not_found(std::string text) { return McpError(Kind::NotFound, std::move(text)); }
  static McpError auth(std::string text) { return McpError(Kind::Auth, std::move(text)); }
  static McpError protocol(std::string text) { return McpError(Kind::Protocol, std::move(text)); }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  // "HTTP error: ...", "IO error: ...", "JSON error: ...", "crypto error: ...", "not found: ...",
  // "auth error: ...", or the protocol text alone.
  std::string message() const;

  bool operator==(const McpError&) const = default;

 private:
  McpError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

}  // namespace vexo::mcp
