#pragma once
// SandboxError: why the sandbox runtime could not do what it was asked; message() is the display text.
#include <string>

namespace vexo::sandbox {

class SandboxError {
 public:
  enum class Kind {
    UnsupportedPlatform,
    DependencyNotAvailable,
    InvalidConfiguration,
    InvalidDomainPattern,
    ShellNotFound,
    InitializationFailed,
    NetworkBridgeFailed,
    ProxyServer,
    SeccompFilter,
    Io,
    Json,
  };

  SandboxError(Kind kind, std::string text, std::string reason = {})
      : kind_(kind), text_(std::move(text)), reason_(std::move(reason)) {}

  Kind kind() const { return kind_; }
  // "unsupported platform: <text>", "invalid domain pattern: <pattern>. <reason>", and so on.
  std::string message() const;

 private:
  Kind kind_;
  std::string text_;
  std::string reason_;  // the second part of an invalid domain pattern
};

}  // namespace vexo::sandbox
