#pragma once
// The error of browser operations. Its display texts reach logs and tool results unchanged.
#include <string>

namespace vexo::browser {

class BrowserError {
 public:
  enum class Kind {
    ChromeNotFound,
    CdpConnection,
    Timeout,
    ElementNotFound,
    SessionNotFound,
    PageNotFound,
    ExtensionNotConnected,
    Http,
    Io,
    Json,
    Other,
  };

  BrowserError(Kind kind, std::string detail = {}) : kind_(kind), detail_(std::move(detail)) {}
  // The variant that shows its text unchanged.
  static BrowserError other(std::string text) { return {Kind::Other, std::move(text)}; }

  Kind kind() const { return kind_; }
  // "Chrome not found", "timeout: <detail>", ..., the detail alone for Other.
  std::string message() const;

 private:
  Kind kind_;
  std::string detail_;
};

}  // namespace vexo::browser
