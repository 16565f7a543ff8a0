/*
 * Turns an error's kind into a fixed prefix followed by the stored text; only an invalid domain
 * pattern also shows the reason.
 */
#include "sandbox/error.hpp"

namespace vexo::sandbox {

std::string SandboxError::message() const {
  switch (kind_) {
    case Kind::UnsupportedPlatform:
      return "unsupported platform: " + text_;
    case Kind::DependencyNotAvailable:
      return "sandbox dependency not available: " + text_;
    case Kind::InvalidConfiguration:
      return "invalid configuration: " + text_;
    case Kind::InvalidDomainPattern:
      // Text "a" with reason "b" gives "invalid domain pattern: a. b".
      return "invalid domain pattern: " + text_ + ". " + reason_;
    case Kind::ShellNotFound:
      return "shell not found: " + text_;
    case Kind::InitializationFailed:
      return "sandbox initialization failed: " + text_;
    case Kind::NetworkBridgeFailed:
      return "network bridge failed: " + text_;
    case Kind::ProxyServer:
      return "proxy server error: " + text_;
    case Kind::SeccompFilter:
      return "seccomp filter error: " + text_;
    case Kind::Io:
      return "io error: " + text_;
    case Kind::Json:
      return "json error: " + text_;
  }
  // Reached only by a value outside the enumerators; without a default label, compilers can warn
  // about a kind that has no case.
  return text_;
}

}  // namespace vexo::sandbox
