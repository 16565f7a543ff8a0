/*
 * Builds the display text of a browser error from its kind and detail; the two kinds with fixed
 * texts, ChromeNotFound and ExtensionNotConnected, ignore the detail.
 */
#include "browser/browser_error.hpp"

namespace vexo::browser {

std::string BrowserError::message() const {
  switch (kind_) {
    case Kind::ChromeNotFound:
      return "Chrome not found";
    case Kind::CdpConnection:
      return "CDP connection failed: " + detail_;
    case Kind::Timeout:
      return "timeout: " + detail_;
    case Kind::ElementNotFound:
      return "element not found: " + detail_;
    case Kind::SessionNotFound:
      return "session not found: " + detail_;
    case Kind::PageNotFound:
      return "page not found: " + detail_;
    case Kind::ExtensionNotConnected:
      return "Chrome extension not connected";
    case Kind::Http:
      return "HTTP error: " + detail_;
    case Kind::Io:
      return "IO error: " + detail_;
    case Kind::Json:
      return "JSON error: " + detail_;
    // Other leaves the switch for the bare detail below. With no default label, compilers can warn
    // about a newly added kind that lacks a case.
    case Kind::Other:
      break;
  }
  return detail_;
}

}  // namespace vexo::browser
