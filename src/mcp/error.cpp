/*
 * Builds the display text of an error by putting a prefix chosen by its kind before the stored
 * text, which itself stays unprefixed.
 */
#include "mcp/error.hpp"

namespace vexo::mcp {

std::string McpError::message() const {
  switch (kind_) {
    case Kind::Http:
      return "HTTP error: " + text_;
    case Kind::Io:
      return "IO error: " + text_;
    case Kind::Json:
      return "JSON error: " + text_;
    case Kind::Crypto:
      return "crypto error: " + text_;
    case Kind::NotFound:
      return "not found: " + text_;
    case Kind::Auth:
      return "auth error: " + text_;
    // Leaves the switch for the return below, which adds no prefix.
    case Kind::Protocol:
      break;
  }
  return text_;
}

}  // namespace vexo::mcp
